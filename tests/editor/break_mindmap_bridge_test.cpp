// Attacks on the edits a mind map sends to the editor: random sequences of inserts, deletes,
// moves, renames and folds, each compared with the same edit done on the plain lines, with a
// fresh load of the resulting text, and with its undo and redo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMap>
#include <QRandomGenerator>
#include <functional>

#include "editor_fixture.h"

using namespace edtest;

namespace {

// Plays the side of the editor that owns the open mind maps. It keeps the paragraphs last sent for
// each map under the id of the map's leading paragraph, so the tests can compare them with a fresh
// collection after an edit.
struct MapHost : IznEditorDelegate {
  QMap<QString, TznMindmapParaList> maps;
  // Ids of the maps the editor asked to close since the list was last cleared. The checks judge it
  // against the present sheet, so it has to be cleared before each edit, undo or redo.
  QStringList closed;
  // Change reports since the last reset; a map edit that changes the text has to make exactly one.
  int reports = 0;
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int) override { ++reports; }
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override {}
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) override {
    if (paras && !paras->isEmpty()) maps.insert(paras->first().para_id, *paras);
  }
  void editor_get_mindmap_para_ids(TznStringArray& ids) override { ids = maps.keys(); }
  void editor_refresh_mindmap(const QString& id, std::unique_ptr<TznMindmapParaList> paras) override {
    // A list leading with another id carries the map over to it.
    if (!paras->isEmpty() && paras->first().para_id != id) {
      maps.remove(id);
      maps.insert(paras->first().para_id, *paras);
      return;
    }
    // An empty list, or one still led by id, replaces what is stored under id; an entry is made
    // when there is none.
    maps[id] = *paras;
  }
  void editor_need_close_mindmap(const QString& id) override {
    maps.remove(id);
    closed.append(id);
  }
};

// ---- the same edits on plain lines
int line_level(const QString& l) {
  // The level is the number of leading tabs of a bullet, -1 for a heading and -2 for other lines:
  // "\t\t- a11" gives 2, "# A" gives -1, and a blank line or "plain" gives -2.
  int t = 0;
  while (t < l.size() && l[t] == QLatin1Char('\t')) ++t;
  if (l.mid(t).startsWith(QLatin1String("- "))) return t;
  if (l.startsWith(QLatin1String("# "))) return -1;
  return -2;
}
bool is_bullet(const QStringList& L, int q) { return q >= 0 && q < L.size() && line_level(L[q]) >= 0; }
// Answers the index after the last line that belongs to line p. A heading owns the run of bullets
// below it, a bullet the deeper lines right after it. In the starting sheet of run(), "# B" at 6
// ends at 11, before "plain", and "- a" at 1 ends at 5, before "- b".
int block_end(const QStringList& L, int p, int level) {
  int q = p + 1;
  if (level < 0) {
    // One blank line between a heading and its list belongs to the block, but only when a bullet
    // follows it.
    if (q < L.size() && L[q].isEmpty() && is_bullet(L, q + 1)) ++q;
    while (is_bullet(L, q)) ++q;
  } else {
    while (q < L.size() && line_level(L[q]) > level) ++q;
  }
  return q;
}
QString one_line(QString s) {
  // The pair is replaced first, so that "\r\n" becomes one space and not two.
  return s.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

struct LevelEditor : TestEditor {
  int para_level(int para) const { return ulist_level(doc().para_first_item(para)); }
};

struct Fixture : ::testing::Test {
  LevelEditor e;
  MapHost host;
  void SetUp() override { e.set_delegate(&host); }
  int item(int para) const { return e.doc().para_first_item(para); }
  QString id(int para) const { return para_tag(e, para); }
  QStringList paras() const {
    QStringList out;
    for (int p = 0; p < e.doc().para_count(); ++p) out << e.doc().para_text(p);
    return out;
  }
  QStringList tags() const {
    QStringList out;
    for (int p = 0; p < e.doc().para_count(); ++p) out << id(p);
    return out;
  }
  // Every open map shows what a fresh collection of its block gives; no map closed while its
  // leading paragraph still leads a block.
  void expect_maps_in_step(const char* what) {
    for (auto it = host.maps.begin(); it != host.maps.end(); ++it) {
      // The map's key is looked up among the present ids, since edits move paragraphs and an index
      // would go stale.
      int p = 0;
      while (p < e.doc().para_count() && id(p) != it.key()) ++p;
      ASSERT_LT(p, e.doc().para_count()) << what << ": open map without its paragraph " << it.key().toStdString();
      QStringList want, got;
      const auto fresh = e.collect_mindmap_paras(item(p));
      for (const auto& r : *fresh) want << r.text;
      for (const auto& r : it.value()) got << r.text;
      EXPECT_EQ(got, want) << what << ": map " << it.key().toStdString();
    }
    // A block of a single paragraph is no map, so closing is right there; it is a failure only
    // while the paragraph still leads at least one other.
    for (const QString& c : host.closed)
      for (int p = 0; p < e.doc().para_count(); ++p)
        if (id(p) == c && e.collect_mindmap_paras(item(p))->size() > 1)
          ADD_FAILURE() << what << ": the map of para " << p << " (" << e.doc().para_text(p).toStdString()
                        << ") was closed though its block is still there";
  }
  void open_all() {
    host.maps.clear();
    host.closed.clear();
    for (int p = 0; p < e.doc().para_count(); ++p) {
      const QString t = e.doc().para_text(p);
      // Above the first line it answers "x", which is neither blank, bullet nor heading, so a list
      // at the very top still counts as one without a heading.
      auto txt = [&](int q) { return q >= 0 ? e.doc().para_text(q) : QStringLiteral("x"); };
      // A top-level bullet leads a map of its own only when no bullet and no heading stands before
      // it, a blank line under a heading included. In the starting sheet of run() "- e" below
      // "plain" qualifies, while "- a" and "- c" belong to their headings.
      const bool root_bullet = t.startsWith("- ") && !txt(p - 1).contains("- ") && !txt(p - 1).startsWith("# ") &&
                               !(txt(p - 1).isEmpty() && txt(p - 2).startsWith("# "));
      if (t.startsWith("# ") || root_bullet)
        if (e.collect_mindmap_paras(item(p))->size() > 1) host.editor_open_mindmap(e.collect_mindmap_paras(item(p)));
    }
  }
  // Hidden paragraphs are exactly the ones under a folded item.
  void expect_folds_consistent(const char* what) {
    const int n = e.doc().para_count();
    for (int p = 0; p < n; ++p) {
      const int lv = e.para_level(p);
      bool under_fold = false;
      if (lv > 0) {
        // Walks up through the ancestors: the nearest earlier item one level up is the parent,
        // then the search goes on for the parent's parent. For "\t\t- a11" it finds "\t- a1" at
        // level 1, then "- a" at level 0; a fold on either one must hide it.
        int want = lv - 1;
        for (int q = p - 1; q >= 0 && want >= 0; --q) {
          const int l = e.para_level(q);
          // A line that is no bullet ends the list, so nothing above it can be an ancestor.
          if (l < 0) break;
          if (l == want) {
            if (e.is_folded(item(q))) under_fold = true;
            --want;
          }
        }
      }
      const bool hidden = e.doc().get_item_style(item(p)) == TS_HIDDEN;
      // Top-level bullets are checked too: under_fold stays false for them, so a hidden one fails.
      // Paragraphs outside lists are left out.
      if (lv >= 0 && hidden != under_fold)
        ADD_FAILURE() << what << ": para " << p << " (" << e.doc().para_text(p).toStdString() << ") is "
                      << (hidden ? "hidden" : "shown") << " but " << (under_fold ? "under" : "not under")
                      << " a folded item\n" << e.get_content().toStdString();
    }
  }
  // What a fresh load of the editor's text gives: the same paragraphs, of the same kinds.
  void expect_fresh_load_same(const char* what) {
    TestEditor f;
    load(f, e.get_content());
    // The count has to stop the check, since the loop below reads both editors with the same
    // index.
    ASSERT_EQ(f.doc().para_count(), e.doc().para_count()) << what;
    for (int p = 0; p < e.doc().para_count(); ++p) {
      EXPECT_EQ(f.doc().para_text(p), e.doc().para_text(p)) << what << " para " << p;
      const QString a = para_tag(f, p), b = id(p);
      // The first 36 characters are the GUID, which each load makes anew, so only the suffix that
      // tells the kind is compared.
      EXPECT_EQ(a.mid(36), b.mid(36)) << what << " kind of para " << p << ": " << e.doc().para_text(p).toStdString();
    }
  }
};

// Titles that look like markup, headings, list items or line breaks. After the "- " of a topic
// none of them may turn the paragraph into another kind or split it, and the empty one leaves a
// bare "- ".
const QStringList kTitles = {
    "x", "**bold**", "`code`", "a\tb", "emoji 😋🎉", "שלום עולם", "# not a heading", "- dash", "1. one", "[link](u)",
    "<b>x</b>", "trailing ", "line\nbreak", "cr\rlf", "\\", "~~s~~", "> q", "",
};

// One random edit on the text's lines and through the bridge. Answers false when the edit was
// not sent (nothing to do it on).
struct Step {
  QString name;
  std::function<void()> bridge;
  QStringList want;
  // False for a fold and for a rename to the text already there: the text must then stay as it
  // was, and neither a change report nor undo and redo is checked.
  bool text_edit = true;
};

// With ids the maps of the starting sheet are opened first, and the checks also cover those maps
// and the return of the same paragraph ids after undo and redo.
void run(Fixture& t, bool ids);
TEST_F(Fixture, RandomMapEditsMatchLinesFreshLoadAndUndo) { run(*this, false); }
TEST_F(Fixture, RandomMapEditsKeepOpenMapsAndIds) { run(*this, true); }
// Each step picks a line and an edit, works out the expected lines in W from the present lines L,
// sends the same edit through the bridge and compares. The bridge call is only stored in s while W
// is built, so items and ids are those from before the edit.
void run(Fixture& t, bool ids) {
  auto& e = t.e;
  auto& host = t.host;
  // Some branches below declare an int t that hides the fixture; these two lambdas still reach it
  // there.
  auto item = [&](int p) { return t.item(p); };
  auto id = [&](int p) { return t.id(p); };
  QMap<QString, int> done;
  // Unset, zero, negative or unreadable values all fall back to 60 seeds.
  const int seeds = qEnvironmentVariableIntValue("BREAK_SEEDS") > 0 ? qEnvironmentVariableIntValue("BREAK_SEEDS") : 60;
  for (int seed = 1; seed <= seeds; ++seed) {
    // The seed alone decides the sequence of edits, so a seed named in a failure replays the same
    // steps.
    QRandomGenerator rng{quint32(seed)};
    SCOPED_TRACE(seed);
    load(e, QStringLiteral("# A\n- a\n\t- a1\n\t\t- a11\n\t- a2\n- b\n# B\n\n- c\n\t- c1\n- d\nplain\n- e\n\t- e1"));
    e.doc().clear_undo();
    if (ids) t.open_all();
    // Line p of L is paragraph p of the editor; the code below uses one index for both, which
    // holds only while each paragraph is one line of the text.
    QStringList L = e.get_content().split('\n');
    for (int step = 0; step < 25; ++step) {
      const QStringList before_text = L;
      const int n = e.doc().para_count();
      const int p = int(rng.bounded(n));
      const int lv = line_level(L[p]);
      if (lv < -1) continue;
      // A map shows no child of a folded item: it cannot name one.
      auto hidden = [&](int q) { return e.doc().get_item_style(item(q)) == TS_HIDDEN; };
      if (hidden(p)) continue;
      // The map's leading paragraph of p's block.
      int lead = p;
      // Climbs to the first bullet of the run, then on to a heading right above it or above one
      // blank line. For "\t- c1" at 9 it reaches "- c" at 8 and, past the blank line, "# B" at 6.
      if (lv >= 0) {
        while (is_bullet(L, lead - 1)) --lead;
        if (lead - 1 >= 0 && line_level(L[lead - 1]) == -1) --lead;
        else if (lead - 2 >= 0 && L[lead - 1].isEmpty() && line_level(L[lead - 2]) == -1) lead -= 2;
      } else if (!is_bullet(L, p + 1) && !(p + 2 < L.size() && L[p + 1].isEmpty() && is_bullet(L, p + 2))) {
        continue;  // a heading without a list is no map
      }
      const QString title = kTitles[int(rng.bounded(kTitles.size()))];
      // 0 renames, 1 adds a topic, 2 a subtopic, 3 deletes, 4 folds, 5 moves above or below a
      // target and 6 moves into one.
      const int op = int(rng.bounded(7));
      Step s;
      QStringList W = L;
      const int ip = item(p);
      const QString pid = id(p);
      if (op == 0) {  // rename with the prefix the map keeps
        int t = 0;
        while (t < L[p].size() && L[p][t] == '\t') ++t;
        const QString prefix = lv < 0 ? QStringLiteral("# ") : L[p].left(t) + QStringLiteral("- ");
        const QString text = prefix + title;
        s.name = "rename " + QString::number(p) + " to " + text;
        s.bridge = [=, &e] { e.update_para(ip, pid, text); };
        W[p] = one_line(text);
        if (W[p] == L[p]) s.text_edit = false;
      } else if (op == 1 || op == 2) {  // topic / subtopic
        // The new line is placed relative to q. For a heading that is the first bullet of its
        // list, which the check above has made sure exists.
        int q = p;
        if (lv < 0) {
          q = p + 1;
          while (q < L.size() - 1 && !is_bullet(L, q)) ++q;
        }
        const int lq = line_level(L[q]);
        const bool sub = op == 2, at_last = lv < 0;
        // The new line goes after q's whole subtree, or, for a topic added on a heading, after the
        // last top-level item. On the starting sheet a subtopic of "- a" lands at 5, before "- b",
        // with one tab; a topic on "# A" lands at 6, before "# B", with none.
        int r = q + 1;
        if (sub || !at_last)
          while (r < L.size() && line_level(L[r]) > lq) ++r;
        else
          while (r < L.size() && line_level(L[r]) >= lq) ++r;
        W.insert(r, QString(sub ? lq + 1 : lq, '\t') + "- " + one_line(title));
        s.name = QString(sub ? "subtopic " : "topic ") + QString::number(p) + " " + title;
        s.bridge = [=, &e] {
          if (sub) e.insert_subtopic(ip, pid, title);
          else e.insert_topic(ip, pid, title, at_last);
        };
      } else if (op == 3) {  // delete
        const int end = block_end(L, p, lv < 0 ? -1 : lv);
        for (int k = end - 1; k >= p; --k) W.removeAt(k);
        s.name = "delete " + QString::number(p);
        s.bridge = [=, &e] { e.delete_para(ip, pid); };
      } else if (op == 4) {  // fold: no text change
        s.name = "fold " + QString::number(p);
        s.bridge = [=, &e] { e.switch_fold_para(ip, pid); };
        s.text_edit = false;
      } else {  // moves within the block: above, below, parent
        if (lv < 0) continue;
        // Level -1 is passed for a leading bullet as well, so that the block takes in its siblings
        // and not just its children.
        const int lend = block_end(L, lead, line_level(L[lead]) < 0 ? -1 : -1);
        QList<int> cand;
        const int pend = block_end(L, p, lv);
        // A target may not lie in the moved subtree, as a topic cannot go next to or into its own
        // child. The heading is allowed only for a move into it, since nothing of the list can
        // stand above it.
        for (int q = lead; q < lend; ++q)
          if ((q < p || q >= pend) && !hidden(q) && (line_level(L[q]) >= 0 || (op == 6 && q == lead && line_level(L[q]) == -1))) cand << q;
        if (cand.isEmpty()) continue;
        const int t = cand[int(rng.bounded(cand.size()))];
        const int tl = line_level(L[t]);
        const int kind = op == 5 ? int(rng.bounded(2)) : 2;  // 0 above, 1 below, 2 parent
        QStringList moved = L.mid(p, pend - p);
        QStringList rest = L;
        for (int k = pend - 1; k >= p; --k) rest.removeAt(k);
        // Index of the target once the moved lines are taken out. Moving "\t- a1" at 2 with its
        // child (pend is 4) to "- b" at 5 gives 3.
        int tt = t < p ? t : t - (pend - p);
        int pos, level;
        if (kind == 0) {
          pos = tt;
          level = tl;
        } else {
          // Measured on the lines without the moved ones: below means after the target's subtree,
          // into means as its last child, and into the heading means at the end of its list on
          // level 0.
          pos = block_end(rest, tt, kind == 1 ? tl : (tl < 0 ? -1 : tl));
          level = kind == 1 ? tl : tl + 1;
          if (tl < 0) level = 0;
        }
        // The whole subtree shifts by the same number of tabs and keeps its shape. Each of its
        // lines has at least lv tabs, so removing lv - level characters takes tabs only. "\t- a1"
        // moved into "# A" becomes "- a1", and its child "\t- a11".
        for (QString& m : moved) {
          if (level > lv) m.prepend(QString(level - lv, '\t'));
          else if (level < lv) m.remove(0, lv - level);
        }
        W = rest;
        for (int k = 0; k < moved.size(); ++k) W.insert(pos + k, moved[k]);
        const int it = item(t), il = item(lead);
        const QString tid = id(t), lid = id(lead);
        s.name = QString("move %1 %2 %3").arg(p).arg(kind == 0 ? "above" : kind == 1 ? "below" : "into").arg(t);
        s.bridge = [=, &e] {
          if (kind == 0) e.move_para_above(ip, pid, it, tid, il, lid);
          else if (kind == 1) e.move_para_below(ip, pid, it, tid, il, lid);
          else e.move_para_parent(ip, pid, it, tid, il, lid);
        };
      }
      SCOPED_TRACE(QString("step " + QString::number(step) + ": " + s.name + "\non:\n" + L.join(QLatin1Char(10))).toStdString());
      done[s.name.section(' ', 0, 0) + (s.name.contains("above") ? " above" : s.name.contains("below") ? " below" : s.name.contains("into") ? " into" : "")]++;
      const QString text_before = e.get_content();
      host.reports = 0;
      const QStringList tags_before = t.tags();
      host.closed.clear();
      s.bridge();
      const QString after = e.get_content();
      if (s.text_edit) {
        EXPECT_EQ(after, W.join('\n'));
        EXPECT_EQ(host.reports, 1);
        t.expect_fresh_load_same("after the edit");
        t.expect_folds_consistent("after the edit");
        if (ids) t.expect_maps_in_step("after the edit");
        const QStringList tags_after = t.tags();
        // Cleared again before undo, and later before redo, so that a map rightly closed by the
        // edit is not held against the sheet that undo brings back.
        host.closed.clear();
        e.undo();
        EXPECT_EQ(e.get_content(), text_before) << "undo";
        t.expect_folds_consistent("after undo");
        if (ids) {
          // Undo has to bring back the same ids, not new ones, as the open maps are found by them.
          EXPECT_EQ(t.tags(), tags_before) << "ids after undo";
          t.expect_maps_in_step("after undo");
        }
        host.closed.clear();
        e.redo();
        EXPECT_EQ(e.get_content(), after) << "redo";
        t.expect_folds_consistent("after redo");
        t.expect_fresh_load_same("after undo and redo");
        if (ids) {
          EXPECT_EQ(t.tags(), tags_after) << "ids after redo";
          t.expect_maps_in_step("after redo");
        }
      } else {
        // The fold is not taken back, so later steps of the seed run on a partly folded sheet.
        EXPECT_EQ(after, text_before);
        t.expect_folds_consistent("after the fold");
        if (ids) t.expect_maps_in_step("after the fold");
      }
      // A failed ASSERT in a helper leaves only that helper, so the run is stopped here; later
      // steps would only repeat the first difference.
      if (::testing::Test::HasFailure()) return;
      L = e.get_content().split('\n');
    }
  }
}

}  // namespace

namespace {

// Typing in the editor and a map edit right after each other stay two undo steps, in either
// order.
TEST_F(Fixture, TypingAndAMapEditAreSeparateUndoSteps) {
  using Op = std::function<void(Fixture&)>;
  // Items and ids are looked up when the edit runs, after the load and any typing, since each load
  // makes new ids.
  const struct {
    const char* name;
    Op map_edit;
  } edits[] = {
      {"rename", [](Fixture& t) { t.e.update_para(t.item(1), t.id(1), "- renamed"); }},
      {"topic", [](Fixture& t) { t.e.insert_topic(t.item(1), t.id(1), "new", false); }},
      {"subtopic", [](Fixture& t) { t.e.insert_subtopic(t.item(1), t.id(1), "new"); }},
      {"delete", [](Fixture& t) { t.e.delete_para(t.item(2), t.id(2)); }},
      {"move", [](Fixture& t) { t.e.move_para_above(t.item(2), t.id(2), t.item(1), t.id(1), t.item(0), t.id(0)); }},
  };
  e.show();
  e.activateWindow();
  e.setFocus();
  QApplication::processEvents();
  for (const auto& c : edits) {
    for (const bool typing_first : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (typing_first ? " after typing" : " before typing"));
      load(e, QStringLiteral("# A\n- a\n- b\nend"));
      e.doc().clear_undo();
      const QString start = e.get_content();
      auto type = [&] {
        // The caret goes to the end of the text, so the letters join "end" and stay clear of the
        // topics the map edits.
        e.set_sel_bounds(e.get_last_pos(), e.get_last_pos(), false);
        press(e, "xy");
      };
      QString middle;
      if (typing_first) {
        type();
        middle = e.get_content();
        c.map_edit(*this);
      } else {
        c.map_edit(*this);
        middle = e.get_content();
        type();
      }
      // An edit that did nothing would make the undo checks below meaningless.
      ASSERT_NE(middle, start);
      // The first undo takes back only the later of the two edits; the two typed letters count as
      // one step.
      e.undo();
      EXPECT_EQ(e.get_content(), middle);
      e.undo();
      EXPECT_EQ(e.get_content(), start);
    }
  }
}

}  // namespace

namespace {

// Separators and control characters in a topic's text: the edit stays one paragraph, and the
// text loads back as it is shown.
TEST_F(Fixture, ControlCharactersInATopicStayOneParagraph) {
  // The literals with \x1c and \x85 are split because a hex escape runs on over following hex
  // digits, and b is one.
  const QString nasties[] = {QStringLiteral("a\u2029b"), QStringLiteral("a\u2028b"), QStringLiteral("a\vb"),
                             QStringLiteral("a\fb"),     QStringLiteral("a\x1c" "b"),  QString(QChar(0)) + "z",
                             QStringLiteral("a\x85" "b"), QStringLiteral("a\tb")};
  for (const QString& n : nasties) {
    // The characters do not print, so the trace shows their UTF-8 bytes: "a\tb" reads 610962.
    SCOPED_TRACE(n.toUtf8().toHex().toStdString());
    for (int op = 0; op < 3; ++op) {
      load(e, QStringLiteral("# A\n- a\n- b"));
      e.doc().clear_undo();
      if (op == 0) e.update_para(item(1), id(1), "- " + n);
      else if (op == 1) e.insert_topic(item(1), id(1), n, false);
      else e.insert_subtopic(item(1), id(1), n);
      // A rename keeps the three paragraphs and an insert adds one; a character taken as a break
      // would add another.
      EXPECT_EQ(e.doc().para_count(), op == 0 ? 3 : 4) << op;
      expect_fresh_load_same("after the edit");
      e.undo();
      EXPECT_EQ(e.get_content(), "# A\n- a\n- b") << op;
    }
  }
}

}  // namespace

namespace {

// A list without heading: its map leads with the first item. A drag that moves another topic
// above that first topic, or the first topic below another (both children of the substitute
// root), or deleting that first topic, must keep every topic of the list in the map.
TEST_F(Fixture, EditsOfTheFirstTopicOfAListWithoutHeadingKeepEveryTopicInTheMap) {
  using Op = std::function<void(Fixture&)>;
  // Paragraph 0 is "intro" and 1 to 3 are a, b and c. The last pair of each move names the
  // paragraph leading the map, here the first topic itself.
  const struct {
    const char* name;
    Op move;
    const char* want;
  } cases[] = {
      {"c above the first", [](Fixture& t) { t.e.move_para_above(t.item(3), t.id(3), t.item(1), t.id(1), t.item(1), t.id(1)); },
       "intro\n- c\n- a\n- b"},
      {"the first below c", [](Fixture& t) { t.e.move_para_below(t.item(1), t.id(1), t.item(3), t.id(3), t.item(1), t.id(1)); },
       "intro\n- b\n- c\n- a"},
      {"the first deleted", [](Fixture& t) { t.e.delete_para(t.item(1), t.id(1)); }, "intro\n- b\n- c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(e, QStringLiteral("intro\n- a\n- b\n- c"));
    // Drops what the case before left, so the map opened next is the only one.
    host.maps.clear();
    host.closed.clear();
    host.editor_open_mindmap(e.collect_mindmap_paras(item(1)));
    c.move(*this);
    ASSERT_EQ(e.get_content(), c.want);
    QStringList shown;
    for (const QString& key : host.maps.keys())
      for (const auto& r : host.maps[key]) shown << r.text;
    // Sorted on both sides, since the topics are gathered over all open maps: this finds one that
    // is missing or shown twice, while their order is checked by expect_maps_in_step.
    shown.sort();
    // "intro" is no topic and is left out.
    QStringList want = QString::fromUtf8(c.want).split('\n').mid(1);
    want.sort();
    EXPECT_EQ(shown.join('|').toStdString(), want.join('|').toStdString()) << "closed: " << host.closed.join(' ').toStdString();
    expect_maps_in_step("after the edit");
    // Undone, the map leads with the first topic again and shows the whole list.
    e.undo();
    ASSERT_EQ(e.get_content(), "intro\n- a\n- b\n- c");
    ASSERT_EQ(host.maps.size(), 1);
    EXPECT_EQ(host.maps.firstKey(), id(1));
    expect_maps_in_step("after undo");
  }
}

}  // namespace
