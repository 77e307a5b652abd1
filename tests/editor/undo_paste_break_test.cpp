// Adversarial checks of Undo/Redo grouping and of pastes: random keys, markup commands and
// Undo/Redo under a clock the test moves, and hostile clipboards in both editors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <functional>

#include "foundation/ui/rv_single_line_editor.h"
#include "editor_fixture.h"
#include "platform/clock.h"

using namespace edtest;

namespace {

qint64 g_now = 1'000'000;

struct FakeClock {
  FakeClock() { plat::set_tick_source([] { return g_now; }); }
  ~FakeClock() { plat::set_tick_source({}); }
};

// A one-line editor (mind-map topic, search box) on a form of its own, shown and focused.
struct OneLineBox {
  OneLineBox() {
    box.resize(300, 30);
    box.reset_rvs(12);
    box.show();
    box.setFocus();
  }
  QWidget form;
  TznRVSingleLineEditor box{&form, &form};
};

// A key of the random runs; "@N" moves the clock by N ms.
void act(TestEditor& e, const QString& k) {
  if (k.startsWith(QLatin1Char('@'))) {
    g_now += k.mid(1).toLongLong();
    return;
  }
  send_key(e, k, Typing::OneEvent);
}

void run_keys(TestEditor& e, const QStringList& keys) {
  for (const QString& k : keys) act(e, k);
}

struct Outcome {
  QString final_text, partly, undone, redone;
  int undos = 0;
  QString mismatch;
};

// Runs the keys, then n Undos and as many Redos, then Undo of everything and Redo of
// everything.
Outcome round_trip(TestEditor& e, const QStringList& keys, int n) {
  Outcome o;
  run_keys(e, keys);
  // A sequence that ends with Undos has Redos left: the newest state is where they lead.
  for (int i = 0; i < 300 && e.doc().can_redo(); ++i) act(e, "Redo");
  o.final_text = e.get_content();
  for (; o.undos < n && e.doc().can_undo(); ++o.undos) act(e, "Undo");
  for (int i = 0; i < o.undos; ++i) act(e, "Redo");
  o.partly = e.get_content();
  QStringList states{e.get_content()};
  for (int i = 0; i < 300 && e.doc().can_undo(); ++i) {
    act(e, "Undo");
    states << e.get_content();
  }
  o.undone = e.get_content();
  for (int i = int(states.size()) - 2; i >= 0 && e.doc().can_redo(); --i) {
    act(e, "RedoY");
    if (e.get_content() != states[i] && o.mismatch.isEmpty())
      o.mismatch = QStringLiteral("redo %1 of %2 gave <<%3>> not <<%4>>").arg(int(states.size()) - 1 - i).arg(int(states.size()) - 1).arg(e.get_content(), states[i]);
  }
  if (e.doc().can_redo() && o.mismatch.isEmpty()) o.mismatch = QStringLiteral("redo left over");
  o.redone = e.get_content();
  return o;
}

}  // namespace

// Random keys, markup commands, Undo/Redo in the middle, CJK, emoji and combining characters,
// pastes, with the clock moved by random pauses (some past the typing-run limit).
TEST(UndoPasteBreak, Fuzz) {
  FakeClock clock;
  const QStringList starts = {"", "- a\n\t- b\n- c", "# H\n1. x\n2. y", "> q\n`` c\n%% m", "**b** _i_ `c` ~~d~~ ==e==",
                              "中文 😀 e\u0301"};
  const QStringList keys = {"a", " ", "-", "*", "**", "`", "~~", "==", "#", "1", ".", ">", "_", "\t", "中", "文", "😀",
                            "e\u0301", "\u0301", "Enter", "BS", "Del", "Left", "Right", "Up", "Down", "Home", "End",
                            "SLeft", "SRight", "SUp", "SDown", "Tab", "BackTab", "Undo", "Redo", "RedoY", "UndoCmd",
                            "RedoCmd", "Paste", "Cut", "Copy", "All", "Strong", "Emph", "Code", "Marked", "Strike", "H1",
                            "H3", "OList", "UList", "Quote", "Clear", "Divider", "@100", "@3000", "@2400", "@2600"};
  const QStringList clips = {"- p\n\tq", "a **b\nc** d\n", "中😀\u0301", "x `y\n> z` ~~w\n1. v", "==h==\n"};
  fuzz_seeds({.salt = 5555u, .seeds = 100, .max_failures = 8, .starts = starts, .select_empty_start = false, .clips = clips},
             [&](FuzzRun& r) {
    const int len = 1 + int(r.rng.bounded(qEnvironmentVariableIntValue("BREAK_LEN") > 0 ? qEnvironmentVariableIntValue("BREAK_LEN") : 30));
    for (int i = 0; i < len; ++i) r.done << r.draw(keys);
    if (r.rng.bounded(2)) r.done << "End" << r.draw({"*", "**", "`", "~~", "=="}) << "w";
    const Outcome o = round_trip(r.e, r.done, 1 + int(r.rng.bounded(4)));
    if (o.partly != o.final_text || o.undone != r.start || o.redone != o.final_text || !o.mismatch.isEmpty()) {
      ADD_FAILURE() << r.where() << "\nfinal  " << o.final_text.toStdString() << "\n" << o.undos << " undos+redos " << o.partly.toStdString()
                    << "\nundone " << o.undone.toStdString() << "\nredone " << o.redone.toStdString() << "\n" << o.mismatch.toStdString();
      return false;
    }
    return true;
  });
}

TEST(UndoPasteBreak, DISABLED_Probe) {
  FakeClock clock;
  TestEditor e;
  e.show();
  e.setFocus();
  load(e, qEnvironmentVariable("PROBE_START").replace(QLatin1String("\\n"), QLatin1String("\n")).replace(QLatin1String("\\r"), QLatin1String("\r")));
  e.doc().clear_undo();
  QGuiApplication::clipboard()->setText(qEnvironmentVariable("PROBE_CLIP", QStringLiteral("- p\n\tq")));
  for (const QString& k : qEnvironmentVariable("PROBE_KEYS").split(QLatin1Char(','))) {
    act(e, k == QLatin1String("TAB") ? QStringLiteral("\t") : k == QLatin1String("COMMA") ? QStringLiteral(",") : k);
    printf("%-8s undo %d redo %d pending '%s' text <<%s>>\n", qPrintable(k), int(e.doc().can_undo()), int(e.doc().can_redo()),
           qPrintable(e.pending_mark()), qPrintable(QString(e.get_content()).replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"))));
  }
}

namespace {

QString all_controls() {
  QString s;
  for (char16_t u = 0; u <= 0x9F; ++u) s += QChar(u);
  return s;
}

bool only_allowed_controls(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u < 0x20 || (u >= 0x7F && u <= 0x9F)) && u != u'\n' && u != u'\t') return false;
  }
  return true;
}

// Every control of U+0000-U+009F, lone surrogates, line and paragraph separators, CR and CRLF.
QStringList hostile_clips() {
  return {QStringLiteral("a") + all_controls() + QStringLiteral("b"),
          QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("c"),
          QStringLiteral("a\u2028b\u2029c"), QStringLiteral("one\rtwo"), QStringLiteral("one\r\ntwo\r\n")};
}

QString visible(const QString& s) {
  QString out;
  for (QChar c : s) {
    if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0xA0) || c.isSurrogate() || c.unicode() == 0x2028 || c.unicode() == 0x2029)
      out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

}  // namespace

// Every control of U+0000-U+009F, lone surrogates, line and paragraph separators, CR and CRLF
// pasted at the end of a line: no control but TAB and LF lands, and Undo and Redo take the paste.
TEST(UndoPasteBreak, HostileClipboardsInTheEditor) {
  for (const QString& clip : hostile_clips()) {
    TestEditor e;
    e.show();
    e.setFocus();
    load(e, QStringLiteral("x"));
    e.doc().clear_undo();
    QGuiApplication::clipboard()->setText(clip);
    act(e, "End");
    act(e, "Paste");
    const QString text = e.get_content();
    EXPECT_TRUE(only_allowed_controls(text)) << visible(text).toStdString();
    act(e, "Undo");
    EXPECT_EQ(e.get_content(), QStringLiteral("x"));
    act(e, "Redo");
    EXPECT_EQ(e.get_content(), text);
  }
}

// The same clipboards in the one-line editor (mind-map topic, search box): no control but TAB.
TEST(UndoPasteBreak, HostileClipboardsInTheOneLineEditor) {
  for (const QString& clip : hostile_clips()) {
    OneLineBox one;
    TznRVSingleLineEditor& box = one.box;
    QGuiApplication::clipboard()->setText(clip);
    QTest::keyClick(box.viewport(), Qt::Key_V, Qt::ControlModifier);
    const QString text = box.get_content();
    EXPECT_TRUE(only_allowed_controls(text)) << visible(text).toStdString();
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
  }
}

// A line break given as a lone CR (the clipboard of older Mac programs, or a sheet's own text
// holding one, cut and pasted back) is dropped with the other controls: "one\rtwo" lands as
// "onetwo". Sound: CR and CRLF break the line as LF does (a blank in the one-line editor).
TEST(UndoPasteBreak, APastedCarriageReturnBreaksTheLine) {
  TestEditor e;
  e.show();
  e.setFocus();
  load(e, QStringLiteral("x "));
  QGuiApplication::clipboard()->setText(QStringLiteral("one\rtwo\r\nthree"));
  act(e, "End");
  act(e, "Paste");
  EXPECT_EQ(e.get_content(), QStringLiteral("x one\ntwo\nthree"));
  load(e, QStringLiteral("four\rfive"));
  act(e, "All");
  act(e, "Cut");
  act(e, "Paste");
  EXPECT_FALSE(e.get_content().contains(QStringLiteral("fourfive"))) << e.get_content().toStdString();
  OneLineBox one;
  TznRVSingleLineEditor& box = one.box;
  QGuiApplication::clipboard()->setText(QStringLiteral("one\rtwo\r\nthree"));
  QTest::keyClick(box.viewport(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(box.get_content(), QStringLiteral("one two three"));
}

// A paste keeps lone surrogates (no character at all), in the editor and the one-line editor;
// the store keeps UTF-8, which cannot hold them, so what is stored differs from what the editor
// holds. Sound: a paste leaves only whole characters (a lone surrogate dropped or made U+FFFD).
TEST(UndoPasteBreak, APasteLeavesNoLoneSurrogate) {
  const QString clip = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("c");
  QGuiApplication::clipboard()->setText(clip);
  TestEditor e;
  e.show();
  e.setFocus();
  load(e, QStringLiteral("x"));
  act(e, "End");
  act(e, "Paste");
  const QString text = e.get_content();
  EXPECT_TRUE(text.isValidUtf16()) << visible(text).toStdString();
  EXPECT_EQ(QString::fromUtf8(text.toUtf8()), text) << "stored as " << visible(QString::fromUtf8(text.toUtf8())).toStdString();
  OneLineBox one;
  TznRVSingleLineEditor& box = one.box;
  QTest::keyClick(box.viewport(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(box.get_content().isValidUtf16()) << visible(box.get_content()).toStdString();
}

// Random keys in the one-line editor (the mind-map topic and the search box): Undo of
// everything gives the opening text, Redo of everything the newest text, each Redo the text
// its Undo took back.
TEST(UndoPasteBreak, OneLineFuzz) {
  FakeClock clock;
  const QStringList keys = {"a", " ", "*", "**", "`", "~~", "==", "_", "中", "😀", "e\u0301", "\t", "BS", "Del", "Left",
                            "Right", "Home", "End", "SLeft", "SRight", "Undo", "Redo", "RedoY", "Paste", "Cut", "Copy",
                            "All", "Enter", "@100", "@3000"};
  const QStringList clips = {"x **y\nz** w", "中😀", "`c`\t", "a\r\nb"};
  const int seeds = qEnvironmentVariableIntValue("BREAK_SEEDS") > 0 ? qEnvironmentVariableIntValue("BREAK_SEEDS") : 100;
  int failures = 0;
  for (int seed = qEnvironmentVariableIntValue("BREAK_FROM"); seed < seeds && failures < 8; ++seed) {
    QRandomGenerator rng{quint32(seed) + 999u};
    OneLineBox one;
    TznRVSingleLineEditor& box = one.box;
    QWidget* w = box.viewport();
    QGuiApplication::clipboard()->setText(clips[int(rng.bounded(int(clips.size())))]);
    QStringList done;
    const int len = 1 + int(rng.bounded(40));
    auto key = [&](const QString& k) {
      if (k.startsWith(QLatin1Char('@'))) g_now += k.mid(1).toLongLong();
      else if (!send_named_key(w, k)) type_text(w, k);
    };
    for (int i = 0; i < len; ++i) {
      done << keys[int(rng.bounded(int(keys.size())))];
      key(done.back());
    }
    for (int i = 0; i < 300 && box.doc().can_redo(); ++i) key("Redo");
    const QString final_text = box.get_content();
    QStringList states{final_text};
    for (int i = 0; i < 300 && box.doc().can_undo(); ++i) {
      key("Undo");
      states << box.get_content();
    }
    QString mismatch;
    for (int i = int(states.size()) - 2; i >= 0 && box.doc().can_redo(); --i) {
      key("RedoY");
      if (box.get_content() != states[i] && mismatch.isEmpty())
        mismatch = QStringLiteral("redo %1 gave <<%2>> not <<%3>>").arg(int(states.size()) - 1 - i).arg(box.get_content(), states[i]);
    }
    if (states.back() != QString() || box.get_content() != final_text || !mismatch.isEmpty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << " keys " << done.join(QLatin1Char(',')).toStdString() << "\nfinal  "
                    << final_text.toStdString() << "\nundone " << states.back().toStdString() << "\nredone "
                    << box.get_content().toStdString() << "\n" << mismatch.toStdString();
    }
  }
}

// Replace All over several lines, some marked, is one Undo and one Redo, also right after typing.
TEST(UndoPasteBreak, ReplaceAllIsOneStepAfterTyping) {
  FakeClock clock;
  TestEditor e;
  e.show();
  e.setFocus();
  load(e, QStringLiteral("a **a** a\n- a\n\t- `a`\n> a"));
  e.doc().clear_undo();
  act(e, "End");
  act(e, "*");
  act(e, "a");
  const QString typed = e.get_content();
  e.replace_all(QStringLiteral("a"), QStringLiteral("中😀"));
  const QString replaced = e.get_content();
  ASSERT_NE(replaced, typed);
  act(e, "Undo");
  EXPECT_EQ(e.get_content(), typed);
  act(e, "RedoY");
  EXPECT_EQ(e.get_content(), replaced);
  act(e, "Undo");
  act(e, "Undo");
  EXPECT_EQ(e.get_content(), QStringLiteral("a **a** a\n- a\n\t- `a`\n> a"));
  act(e, "Redo");
  act(e, "Redo");
  EXPECT_EQ(e.get_content(), replaced);
}
