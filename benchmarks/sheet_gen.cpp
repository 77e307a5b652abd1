/*
 * Builds pseudo-random Markdown in English and Chinese for the benchmarks, and can fill the
 * program's store with folders and sheets of it. A seeded Rng is passed by reference down from the
 * sheet functions through block and prose to the word pickers, so the text follows from the seed
 * and the order of the draws. Adding, removing or moving a draw, or editing a word table, changes
 * the text generated after it and makes timings incomparable with earlier ones.
 */
#include "sheet_gen.h"

#include "store/db.h"
#include "store/user_mgr.h"

namespace benchgen {

// A SplitMix64 step: the state only moves on by a fixed odd constant, and the shifts and
// multiplications scramble a copy of it. Unsigned overflow wraps by definition and is part of the
// method.
std::uint64_t Rng::next() {
  std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

namespace {

const char* const kWords[] = {
    "the", "morning", "light", "fell", "across", "a", "desk", "of", "notes", "and", "half", "finished", "drafts",
    "she", "wrote", "every", "day", "before", "reading", "anything", "else", "because", "thinking", "comes",
    "first", "chapter", "outline", "river", "winter", "garden", "letter", "question", "answer", "reason", "story",
    "under", "while", "never", "always", "quietly", "quickly", "between", "through", "without", "within", "paper",
    "ink", "window", "train", "station", "library", "editor", "sentence", "paragraph", "idea", "plan", "meeting",
    "project", "summer", "evening", "memory", "travel", "history", "method", "result", "draft", "review", "is",
    "was", "to", "in", "on", "with", "for", "that", "this", "it", "we", "they", "not", "but", "or", "then"};
constexpr int kWordCount = int(sizeof(kWords) / sizeof(kWords[0]));

// Common characters of running Chinese prose.
const char16_t kHan[] =
    u"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可也你说年着过家十用发天如然作"
    u"学而时习之不亦说乎有朋自远方来乐温故知新三行必师焉满纸荒唐言把辛酸泪都云者痴谁解其味春夏秋冬山水风雨花"
    u"读书笔记写字思想文章段落标题列表引用代码今日明天早晨晚上朋友老师城市河流道路时间问题答案方法结果计划会议";
// Less one for the terminating null of the literal, which han_run would otherwise pick now and
// then.
constexpr int kHanCount = int(sizeof(kHan) / sizeof(kHan[0])) - 1;

const char* const kCode[] = {"int main() { return 0; }", "for (auto& x : items) total += x.size();",
                             "if (!file.open()) throw std::runtime_error(\"cannot open\");",
                             "def walk(tree):", "    yield from tree.children", "SELECT title FROM sheets WHERE id = ?;",
                             "const char* name = argv[1];", "git commit -m \"Fix the outline\""};
constexpr int kCodeCount = int(sizeof(kCode) / sizeof(kCode[0]));

QString word(Rng& rng) { return QLatin1String(kWords[rng.below(kWordCount)]); }

QString han_run(Rng& rng, int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += QChar(kHan[rng.below(kHanCount)]);
  return s;
}

// A few words (or characters) that a mark may wrap.
QString phrase(Rng& rng, bool chinese) {
  // Two to six characters in Chinese; the English branch gives one to three words.
  if (chinese) return han_run(rng, 2 + rng.below(5));
  QString s = word(rng);
  for (int i = rng.below(3); i > 0; --i) s += QLatin1Char(' ') + word(rng);
  return s;
}

// Prose of about `chars` characters; inline marks every dozen words or so.
QString prose(Rng& rng, int chars, bool chinese) {
  QString s;
  // The length is tested before a piece is added, so the result may overshoot `chars` by the last
  // piece; mark characters count too.
  while (s.size() < chars) {
    // One roll against rising limits: 6 in 100 pieces are bold, 4 have single asterisks, 2 are
    // code, 1 each is a link, ++ or ~~, and the other 85 are plain. A roll of 11, for example,
    // gives code.
    const int r = rng.below(100);
    QString piece;
    if (r < 6)
      piece = QStringLiteral("**") + phrase(rng, chinese) + QStringLiteral("**");
    else if (r < 10)
      piece = QStringLiteral("*") + phrase(rng, chinese) + QStringLiteral("*");
    else if (r < 12)
      piece = QStringLiteral("`") + word(rng) + QStringLiteral("()`");
    else if (r < 13)
      piece = QStringLiteral("https://example.org/") + word(rng) + QStringLiteral("/") + QString::number(rng.below(1000));
    else if (r < 14)
      piece = QStringLiteral("++") + phrase(rng, chinese) + QStringLiteral("++");
    else if (r < 15)
      piece = QStringLiteral("~~") + phrase(rng, chinese) + QStringLiteral("~~");
    else
      piece = chinese ? han_run(rng, 3 + rng.below(8)) : word(rng);
    if (chinese) {
      s += piece;
      if (rng.chance(12)) s += rng.chance(70) ? QStringLiteral("，") : QStringLiteral("。");
    } else {
      if (!s.isEmpty()) s += QLatin1Char(' ');
      s += piece;
      if (rng.chance(8)) s += QLatin1Char(rng.chance(80) ? '.' : ',');
    }
  }
  // Has no visible effect when the text opens with a mark, as an asterisk or backtick has no upper
  // case.
  if (!chinese && !s.isEmpty()) s[0] = s[0].toUpper();
  // Added on every call, which is why callers that want a title cut one character off with
  // chopped(1).
  s += chinese ? QStringLiteral("。") : QStringLiteral(".");
  return s;
}

// Appends one block (with the blank line after it) to `out`.
void block(Rng& rng, QStringList& out) {
  const bool chinese = rng.below(3) == 0;
  const int r = rng.below(100);
  if (r < 6) {
    out << QString(QLatin1Char('#')).repeated(1 + rng.below(3)) + QLatin1Char(' ') +
               (chinese ? han_run(rng, 4 + rng.below(6)) : prose(rng, 20, false).chopped(1));
  } else if (r < 30) {
    out << prose(rng, 200 + rng.below(700), chinese);  // wraps over several lines at 800 pixels
  } else if (r < 45) {
    out << prose(rng, 40 + rng.below(80), chinese);
  } else if (r < 65) {
    int level = 0;
    for (int i = 3 + rng.below(10); i > 0; --i) {
      out << QString(QLatin1Char('\t')).repeated(level) + QStringLiteral("- ") + prose(rng, 15 + rng.below(70), chinese);
      const int next = rng.below(10);
      // Three in ten go one level deeper (at most 2), three in ten one level back (at least 0),
      // the rest stay. An item is thus never more than one level below the item before it.
      level = next < 3 ? std::min(level + 1, 2) : next < 6 ? std::max(level - 1, 0) : level;
    }
  } else if (r < 75) {
    // The item count, 3 to 8, is drawn once in the initializer; in the condition it would be drawn
    // again for each item.
    for (int i = 1, n = 3 + rng.below(6); i <= n; ++i)
      out << QString::number(i) + QStringLiteral(". ") + prose(rng, 15 + rng.below(60), chinese);
  } else if (r < 83) {
    for (int i = 1 + rng.below(3); i > 0; --i) out << QStringLiteral("> ") + prose(rng, 30 + rng.below(120), chinese);
  } else if (r < 92) {
    for (int i = 2 + rng.below(5); i > 0; --i) out << QStringLiteral("`` ") + QLatin1String(kCode[rng.below(kCodeCount)]);
  } else if (r < 96) {
    out << QStringLiteral("%% ") + prose(rng, 20 + rng.below(60), chinese);
  } else {
    out << QStringLiteral("***");
  }
  // The editor benchmarks rely on this blank line to find the end of a block and paragraphs they
  // can join.
  out << QString();
}

}  // namespace

QString long_paragraph(Rng& rng, int chars, bool chinese) { return prose(rng, chars, chinese); }

QString sheet_of_lines(std::uint64_t seed, int lines) {
  Rng rng(seed);
  QStringList out;
  out << QStringLiteral("# ") + prose(rng, 24, false).chopped(1) << QString();
  while (out.size() < lines) block(rng, out);
  // Whole blocks overshoot the count, so the last one may be cut short here; a count of 1 leaves
  // just the heading. For one seed, a shorter sheet is therefore the beginning of a longer one.
  out.resize(lines);
  return out.join(QLatin1Char('\n'));
}

QString sheet_of_bytes(std::uint64_t seed, qint64 utf8_bytes) {
  Rng rng(seed);
  QStringList out;
  out << QStringLiteral("# ") + prose(rng, 24, false).chopped(1) << QString();
  qint64 bytes = 0;
  // Index of the first line not yet measured, so that each line is converted to UTF-8 once for the
  // count. The 1 added per line stands for its line break.
  qsizetype counted = 0;
  while (bytes < utf8_bytes) {
    block(rng, out);
    for (; counted < out.size(); ++counted) bytes += out[counted].toUtf8().size() + 1;
  }
  return out.join(QLatin1Char('\n'));
}

// Gives exactly one line per item and no blank lines, which the editor benchmark needs to place
// its caret by line number.
QString bullet_list(std::uint64_t seed, int items) {
  Rng rng(seed);
  QStringList out;
  int level = 0;
  for (int i = 0; i < items; ++i) {
    out << QString(QLatin1Char('\t')).repeated(level) + QStringLiteral("- ") + prose(rng, 15 + rng.below(60), rng.below(3) == 0);
    const int next = rng.below(10);
    level = next < 3 ? std::min(level + 1, 2) : next < 6 ? std::max(level - 1, 0) : level;
  }
  return out.join(QLatin1Char('\n'));
}

// Gives a heading and then one line per topic, so 2,000 topics make the 2,001 nodes the mind map
// benchmark checks for. Levels run from 0 to depth - 1, and a depth of 1 gives a flat list.
QString outline(std::uint64_t seed, int topics, int depth) {
  Rng rng(seed);
  QStringList out;
  out << QStringLiteral("# ") + prose(rng, 20, false).chopped(1);
  int level = 0;
  for (int i = 0; i < topics; ++i) {
    const bool chinese = rng.below(3) == 0;
    out << QString(QLatin1Char('\t')).repeated(level) + QStringLiteral("- ") +
               (chinese ? han_run(rng, 3 + rng.below(10)) : prose(rng, 8 + rng.below(30), false).chopped(1));
    const int next = rng.below(10);
    level = next < 4 ? std::min(level + 1, depth - 1) : next < 7 ? std::max(level - 1, 0) : level;
  }
  return out.join(QLatin1Char('\n'));
}

// The number is padded to twelve decimal digits, so folder 7 ends in 000000000007. The different
// first letter keeps folder and sheet ids apart.
QString folder_id(int n) { return QStringLiteral("b0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }
QString sheet_id(int n) { return QStringLiteral("c0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')); }

QString write_library(const LibraryShape& shape) {
  Rng rng(shape.seed);
  TznDB* store = db();
  TznTransaction tx(store);
  store->query(QStringLiteral("DELETE FROM groups"));
  store->query(QStringLiteral("DELETE FROM sheets"));
  // A fixed base instead of the clock, so that the same shape writes the same times on each run.
  const qint64 base = 1700000000;
  const int folders = std::max(1, shape.folders);
  // Folder 7 goes under folder 5 (7 - 7 % 5). A parent has a lower number than its children, so
  // its row is inserted first.
  for (int f = 0; f < folders; ++f) {
    // A few levels of nesting: every fifth folder is a top-level one, the rest sit under it.
    const QString parent = f % 5 == 0 ? QString() : folder_id(f - f % 5);
    const QString title = rng.below(3) == 0 ? han_run(rng, 2 + rng.below(4)) : prose(rng, 10, false).chopped(1);
    store->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, "
                                "original_rank, can_delete, create_time, update_time, expanded, selected, icon, need_sync, "
                                "usn, cur_sheet) VALUES (?, ?, ?, ?, 0, ?, ?, 1, ?, ?, ?, ?, '', 0, 1, ?)"),
                 {folder_id(f), parent, parent, title, QString::number(f), QString::number(f),
                  QString::number(base + f), QString::number(base + f), f % 5 == 0 ? QStringLiteral("1") : QStringLiteral("0"),
                  f == 0 ? QStringLiteral("1") : QStringLiteral("0"), f == 0 ? sheet_id(0) : QString()});
  }
  // A negative first_folder means an even share: 100 sheets in 10 folders put sheets 0 to 9 into
  // folder 0. The rest go round the other folders, sheet 10 into folder 1, sheet 18 into folder 9
  // and sheet 19 into folder 1 again.
  const int first = shape.first_folder >= 0 ? std::min(shape.first_folder, shape.sheets) : shape.sheets / folders;
  for (int s = 0; s < shape.sheets; ++s) {
    // With a single folder this yields 1 for the sheets past the first share; the std::min in the
    // insert brings them back to folder 0.
    const int f = s < first ? 0 : 1 + (s - first) % std::max(1, folders - 1);
    // From half to one and a half times sheet_lines: 100 gives 50 to 150.
    const int varied = std::max(1, shape.sheet_lines / 2 + rng.below(shape.sheet_lines + 1));
    const int lines = shape.exact_lines ? std::max(1, shape.sheet_lines) : varied;
    // Each sheet has a seed of its own, so its text does not depend on the sheets before it; seed
    // 1 and sheet 2 give 1000005.
    const QString content = sheet_of_lines(shape.seed * 1000003u + std::uint64_t(s), lines);
    const QString when = QString::number(base + 1000 + s);
    store->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                                "update_time, need_sync, need_sync_content, content, version, version_content, pos, "
                                "scroll_pos) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 1, 1, 0, 0)"),
                 {sheet_id(s), folder_id(std::min(f, folders - 1)), folder_id(std::min(f, folders - 1)),
                  QString::number(s), QString::number(s), when, when, content});
    // The insert stores position 0 for each sheet, so only a positive first_pos needs this update.
    if (s == 0 && shape.first_pos > 0)
      store->query(QStringLiteral("UPDATE sheets SET pos = ? WHERE guid = ?"), {QString::number(shape.first_pos), sheet_id(0)});
  }
  tx.commit();
  user_mgr()->save_token(QStringLiteral("bench-token-0001"));
  user_mgr()->save_name(QStringLiteral("Bench Writer"));
  return folder_id(0);
}

}  // namespace benchgen
