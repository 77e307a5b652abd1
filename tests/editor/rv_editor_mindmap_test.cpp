// The editor's side of the mind maps: which blocks open as a map, the records a map gets, the
// open maps kept in step, and the edits a map sends back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMap>
#include <functional>

#include "editor_fixture.h"

using namespace edtest;

namespace {

// Holds the open maps as the host does: by leading paragraph id, each with its last list.
struct MapHost : IznEditorDelegate {
  QMap<QString, TznMindmapParaList> maps;
  // Ids in the order the editor closed their maps; removal from maps alone would not show that
  // order.
  QStringList closed;
  int reports = 0, focus_reports = 0;
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int) override { ++reports; }
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override { ++focus_reports; }
  // A null or empty list adds no entry, so a block that cannot open leaves maps as it was. The key
  // is the id of the first record, the root of the block.
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) override {
    if (paras && !paras->isEmpty()) maps.insert(paras->first().para_id, *paras);
  }
  void editor_get_mindmap_para_ids(TznStringArray& ids) override { ids = maps.keys(); }
  // The new list replaces the old one whole, under the same key. The list is dereferenced
  // unchecked, so unlike the open call this one must get a non-null pointer.
  void editor_refresh_mindmap(const QString& id, std::unique_ptr<TznMindmapParaList> paras) override {
    maps[id] = *paras;
  }
  void editor_need_close_mindmap(const QString& id) override {
    maps.remove(id);
    closed.append(id);
  }
};

struct MapEditor : ::testing::Test {
  TestEditor e;
  MapHost host;
  void SetUp() override { e.set_delegate(&host); }
  void set(const QString& text) { load(e, text); }
  // Edits speak in item numbers, not paragraph numbers. A styled line can hold several items ("#
  // A" is the mark and the title), so the number is looked up afresh from the current text at each
  // call.
  int item(int para) const { return e.doc().para_first_item(para); }
  QString id(int para) const { return para_tag(e, para); }
  // Opens the map of the block rooted at a paragraph, as the mind-map button does.
  const TznMindmapParaList& open(int para) {
    // The paragraph must be the root of its block, since the host files the list under the root's
    // id. For another paragraph, operator[] below would add and return an empty list.
    host.editor_open_mindmap(e.collect_mindmap_paras(item(para)));
    return host.maps[id(para)];
  }
  // The texts keep their list marks and TABs, so comparing them checks the nesting as well as the
  // wording.
  static QStringList texts(const TznMindmapParaList& l) {
    QStringList out;
    for (const TznMindmapParaRec& r : l) out << r.text;
    return out;
  }
};

TEST_F(MapEditor, OpeningFindsTheRootOfTheCaretsBlock) {
  struct Case {
    const char* text;
    int caret_para;
    QStringList want;  // empty: cannot open
  };
  // The root is the heading above the list or, without one, the first bullet of the block. An
  // empty line between heading and list is skipped, but one between bullets ends the block, so "-
  // b" after it is a map of its own. Plain text after the heading, a heading with no list, or an
  // ordered item gives no map.
  const Case cases[] = {
      {"# A\n\n- a\n- b", 3, {"# A", "- a", "- b"}},
      {"# A\n\n- a\n- b", 1, {"# A", "- a", "- b"}},
      {"# A\n\n- a\n- b", 0, {"# A", "- a", "- b"}},
      {"# A\nplain\n- a", 0, {}},
      {"text\n- a\n\t- b\n- c\nafter", 3, {"- a", "\t- b", "- c"}},
      {"# A\n- a\n# B", 2, {}},
      {"# A\n- a\n\n- b", 3, {"- b"}},
      {"1. one", 0, {}},
  };
  e.resize(600, 400);
  e.show();
  e.activateWindow();
  e.setFocus();
  QApplication::processEvents();
  // Stops here when the window system grants no focus, so that the cases do not run without it.
  ASSERT_TRUE(e.hasFocus());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set(QString::fromUtf8(c.text));
    host.maps.clear();
    // One character into the paragraph, or at its start when it is empty. Positions count from 1:
    // in "# A\n\n- a\n- b" paragraph 3 starts at index 9, so the caret goes to 9 + 1 + 1 = 11; the
    // empty paragraph 1 starts at index 4 and gives 5.
    const int pos = e.doc().para_start_index(c.caret_para) + 1 + (e.doc().para_length(c.caret_para) > 0 ? 1 : 0);
    e.set_sel_bounds(pos, pos, false);
    EXPECT_EQ(e.can_mindmap(), !c.want.isEmpty());
    e.open_mindmap();
    if (c.want.isEmpty()) {
      EXPECT_TRUE(host.maps.isEmpty());
      continue;
    }
    ASSERT_EQ(host.maps.size(), 1);
    EXPECT_EQ(texts(host.maps.first()), c.want);
    EXPECT_EQ(host.maps.first().first().is_heading, c.want.first().startsWith('#'));
  }
}

TEST_F(MapEditor, RecordsLeaveOutFoldedChildrenAndMarkTheFold) {
  set("# A\n- a\n\t- b\n\t\t- c\n- d\nplain");
  e.fold_list_item(item(2));
  const TznMindmapParaList l = *e.collect_mindmap_paras(item(0));
  EXPECT_EQ(texts(l), (QStringList{"# A", "- a", "\t- b", "- d"}));
  // The heading stands one level above the top bullets, which are level 0; "\t- b" is therefore
  // level 1.
  EXPECT_EQ(l[0].level, -1);
  EXPECT_EQ(l[2].level, 1);
  EXPECT_TRUE(l[2].is_folded);
  EXPECT_FALSE(l[1].is_folded);
  // The folded "c" has no record, so record 3 is paragraph 4. Its item_no still counts the items
  // of the document, hidden ones included.
  EXPECT_EQ(l[3].item_no, item(4));
  int next = -1;
  e.collect_mindmap_paras(item(0), next);
  // The second argument receives the first item after the block, here "plain", which lies beyond
  // the hidden child too.
  EXPECT_EQ(next, item(5));
}

// Each edit on a fresh text: the result, and one undo step back to the exact text.
TEST_F(MapEditor, EditsAndTheirUndo) {
  using Op = std::function<void(MapEditor&)>;
  struct Case {
    const char* name;
    const char* text;
    // Takes the fixture instead of ready values, because item numbers and ids exist only once the
    // case's text is loaded.
    Op op;
    const char* want;
  };
  // A moved or deleted item takes its subtree along, and a move shifts the whole subtree by the
  // same number of levels. In the "level 2" case "c" goes under "e" at level 0 and so from level 2
  // to 1, which takes its child "d" from 3 to 2.
  const Case cases[] = {
      {"rename", "# A\n- a1", [](MapEditor& t) { t.e.update_para(t.item(1), t.id(1), "- a1x"); }, "# A\n- a1x"},
      {"topic after the subtree", "# A\n- a\n\t- b\n- c",
       [](MapEditor& t) { t.e.insert_topic(t.item(1), t.id(1), "new", false); }, "# A\n- a\n\t- b\n- new\n- c"},
      {"topic from the heading", "# A\n- a\n\t- b\nplain",
       [](MapEditor& t) { t.e.insert_topic(t.item(0), t.id(0), "new", true); }, "# A\n- a\n\t- b\n- new\nplain"},
      {"topic at the end", "# A\n- a", [](MapEditor& t) { t.e.insert_topic(t.item(1), t.id(1), "new", false); },
       "# A\n- a\n- new"},
      {"subtopic", "# A\n- a\n\t- b\n- c", [](MapEditor& t) { t.e.insert_subtopic(t.item(1), t.id(1), "new"); },
       "# A\n- a\n\t- b\n\t- new\n- c"},
      {"delete with children", "# A\n- a\n\t- b\n- c", [](MapEditor& t) { t.e.delete_para(t.item(1), t.id(1)); },
       "# A\n- c"},
      {"delete the last", "# A\n- a\n- c", [](MapEditor& t) { t.e.delete_para(t.item(2), t.id(2)); }, "# A\n- a"},
      {"delete a heading with its list", "x\n# A\n\n- a\n- b\ny",
       [](MapEditor& t) { t.e.delete_para(t.item(1), t.id(1)); }, "x\ny"},
      {"level 2 under a top-level item", "# A\n- a\n\t- b\n\t\t- c\n\t\t\t- d\n- e",
       [](MapEditor& t) { t.e.move_para_parent(t.item(3), t.id(3), t.item(5), t.id(5), t.item(0), t.id(0)); },
       "# A\n- a\n\t- b\n- e\n\t- c\n\t\t- d"},
      {"above", "# A\n- a\n- b\n- c",
       [](MapEditor& t) { t.e.move_para_above(t.item(3), t.id(3), t.item(1), t.id(1), t.item(0), t.id(0)); },
       "# A\n- c\n- a\n- b"},
      {"below, children along", "# A\n- a\n\t- x\n- b\nend",
       [](MapEditor& t) { t.e.move_para_below(t.item(1), t.id(1), t.item(3), t.id(3), t.item(0), t.id(0)); },
       "# A\n- b\n- a\n\t- x\nend"},
      {"to the substitute root", "- a\n\t- b",
       [](MapEditor& t) {
         // Item -1 with this tag names the root of a map whose block has no heading. A child of
         // that root is a top-level bullet, so "b" loses its TAB.
         t.e.move_para_parent(t.item(1), t.id(1), -1, "DEFTITLE_unorderlist", t.item(0), t.id(0));
       },
       "- a\n- b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(QString::fromUtf8(c.text));
    // Cleared after the load, so that the count below covers the edit alone.
    host.reports = 0;
    c.op(*this);
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.want));
    // One report per edit, even when a move both removes and inserts paragraphs.
    EXPECT_EQ(host.reports, 1);
    e.undo();
    EXPECT_EQ(e.get_content(), QString::fromUtf8(c.text));
  }
}

TEST_F(MapEditor, RenameKeepsIdAndFold) {
  set("# A\n- a\n\t- b");
  e.fold_list_item(item(1));
  const QString a = id(1);
  // The new text is the whole line with its bullet. The id must survive the rewrite, as later
  // edits from a map name the paragraph by it.
  e.update_para(item(1), a, "- renamed");
  EXPECT_EQ(e.get_content(), "# A\n- renamed\n\t- b");
  EXPECT_EQ(id(1), a);
  EXPECT_TRUE(e.is_folded(item(1)));
}

// A stale number or id, or a move whose target is gone or inside the moved block: nothing.
TEST_F(MapEditor, StaleEditsChangeNothing) {
  set("# A\n- a\n\t- b\n- c");
  const QString text = e.get_content();
  host.reports = 0;
  // An edit names its paragraph twice, by item number and by id, and is dropped unless both agree.
  // Here each is valid alone, but they belong to different paragraphs.
  e.update_para(item(2), id(1), "- x");
  e.update_para(999, id(1), "- x");
  e.delete_para(item(1), "nope");
  e.insert_topic(item(1), id(2), "x", false);
  e.move_para_parent(item(1), id(1), item(2), id(2), item(0), id(0));   // into its own child
  // Item -1 is accepted with the tag of the substitute root, as in the edits above, but not with
  // the id of a paragraph that is gone.
  e.move_para_above(item(3), id(3), -1, "gone_1_unorderlist", item(0), id(0));
  e.switch_fold_para(item(1), id(3));
  EXPECT_EQ(e.get_content(), text);
  EXPECT_EQ(host.reports, 0);
  EXPECT_FALSE(e.is_folded(item(1)));
}

// Inserting before the next section's heading leaves that section's map open, and a folded
// neighbour folded.
TEST_F(MapEditor, EditsKeepOtherMapsAndFolds) {
  set("# A\n- a1\n- a2\n\t- x\n# B\n- b1");
  open(0);
  open(4);
  e.fold_list_item(item(2));
  // Taken before the edit, because the insertion moves B from paragraph 4 to 5 and the checks must
  // follow the paragraph, not its number.
  const QString b = id(4), a2 = id(2);
  // With true the topic goes to the end of the list, after "a2" and its child; with false it would
  // follow "a1" directly.
  e.insert_topic(item(1), id(1), "new", true);
  EXPECT_EQ(e.get_content(), "# A\n- a1\n- a2\n\t- x\n- new\n# B\n- b1");
  EXPECT_TRUE(host.closed.isEmpty());
  ASSERT_TRUE(host.maps.contains(b));
  EXPECT_EQ(texts(host.maps[b]), (QStringList{"# B", "- b1"}));
  EXPECT_EQ(id(5), b);
  EXPECT_EQ(id(2), a2);
  EXPECT_TRUE(e.is_folded(item(2)));
  const TznMindmapParaList& a = host.maps[id(0)];
  // "x" is missing because "a2" is folded, which makes the new topic record 3 although it is
  // paragraph 4.
  EXPECT_EQ(texts(a), (QStringList{"# A", "- a1", "- a2", "- new"}));
  EXPECT_TRUE(a[3].is_newly_created);
  EXPECT_TRUE(a[2].is_folded);

  // A move out of A's list into B's keeps the fold marks where they were, too.
  e.move_para_below(item(1), id(1), item(6), id(6), item(0), id(0));
  EXPECT_EQ(e.get_content(), "# A\n- a2\n\t- x\n- new\n# B\n- b1\n- a1");
  // "a2" is now paragraph 1, since "a1" left from above it; the fold has to travel with the
  // paragraph.
  EXPECT_TRUE(e.is_folded(item(1)));
  EXPECT_EQ(texts(host.maps[b]), (QStringList{"# B", "- b1", "- a1"}));
  EXPECT_TRUE(host.maps[b][2].is_newly_edited);
}

TEST_F(MapEditor, MapsCloseWhenTheirBlockGoes) {
  set("# A\n- a\n# B\n- b");
  open(0);
  open(2);
  const QString a = id(0), b = id(2);
  e.delete_para(item(1), id(1));  // A keeps only its heading
  EXPECT_EQ(host.closed, QStringList{a});
  // The same call hits another paragraph: with "- a" gone, paragraph 1 is now the heading B.
  e.delete_para(item(1), id(1));  // the heading B goes with its list
  EXPECT_EQ(host.closed, (QStringList{a, b}));
  EXPECT_TRUE(host.maps.isEmpty());
}

TEST_F(MapEditor, FoldFromTheMap) {
  set("# A\n- a\n\t- b\n- c");
  open(0);
  e.switch_fold_para(item(1), id(1));
  EXPECT_TRUE(e.is_folded(item(1)));
  const TznMindmapParaList& l = host.maps[id(0)];
  EXPECT_EQ(texts(l), (QStringList{"# A", "- a", "- c"}));
  EXPECT_TRUE(l[1].is_folded);
  // The fold switch marks its record as edited, though the text of the line is unchanged.
  EXPECT_TRUE(l[1].is_newly_edited);
  e.switch_fold_para(item(1), id(1));
  EXPECT_FALSE(e.is_folded(item(1)));
  // The same call opens the fold again, and the refreshed list regains "b": heading, "a", "b" and
  // "c".
  EXPECT_EQ(texts(host.maps[id(0)]).size(), 4);
}

TEST_F(MapEditor, SelectParaFocusesWithoutReport) {
  set("# A\n- a\n- b");
  e.show();
  QApplication::processEvents();
  // Showing the window may itself report focus, so the count starts after the pending events have
  // run.
  host.focus_reports = 0;
  e.select_para(item(2), id(2));
  // The selection spans the whole line, bullet included.
  EXPECT_EQ(e.get_sel_text(), "- b");
  EXPECT_EQ(host.focus_reports, 0);
}

}  // namespace
