// Attacks on the mind maps of the real workspace: the sheet changing under a map that is being
// opened or edited.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "editor/editor_view.h"
#include "editor/rv_editor.h"
#include "mindmap/mindmap_form.h"
#include "mindmap/mindmap_node_editor_form.h"
#include "shell/main_form.h"
#include "shell/main_panel.h"
#include "shell/shell_test_support.h"
#include "shell/workspace_hosts.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/navi_mgr.h"

namespace {

struct BreakMindmapShell : ::testing::Test {
  void SetUp() override {
    lib = testsupport::load_sample_library();
    ASSERT_GE(lib.sheet_ids.size(), 2);
    db()->query(QStringLiteral("UPDATE sheets SET content = ? WHERE guid = ?"),
                {QStringLiteral("# A\n- a1\n- a2"), lib.selected_sheet});
    ASSERT_NO_FATAL_FAILURE(shelltest::show_real_workspace(form));
    panel = form->main_panel();
    editor = static_cast<TznEditorViewHost*>(panel->editorview())->view()->editor();
    ASSERT_EQ(editor->get_content(), "# A\n- a1\n- a2");
    panel->library_view_focus_editor();
    editor->set_sel_bounds(14, 14, false);
    ASSERT_TRUE(panel->can_mindmap());
  }
  void TearDown() override {
    navi_mgr()->close_mindmaps();
    form.reset();
  }
  testsupport::SampleLibrary lib;
  std::unique_ptr<TMainForm> form;
  TznMainPanel* panel = nullptr;
  TznRVEditor* editor = nullptr;
};

// The map is asked for, and another sheet comes into the editor before the queued open runs:
// no window of the sheet that left may stay open (its edits would go to the wrong sheet's
// editor, and nothing closes it until the new sheet changes).
TEST_F(BreakMindmapShell, AMapAskedForJustBeforeAnotherSheetLeavesNoWindowOfTheSheetThatLeft) {
  panel->open_mindmap();
  panel->next_sheet();
  ASSERT_TRUE(testsupport::wait_until([&] { return editor->get_content() != "# A\n- a1\n- a2"; }));
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_TRUE(navi_mgr()->get_mindmap_paras().isEmpty()) << "a map of the previous sheet is open";
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = dynamic_cast<TMindmapForm*>(w); m && m->isVisible())
      ADD_FAILURE() << "visible map titled " << m->title().toStdString() << " over "
                    << editor->get_content().left(40).toStdString();
}

// A list without heading: its map is known by the first item. Deleted from the map, that item
// hands the map to the item that comes first now, and the undo hands it back; the window stays
// open and the Window menu's registry follows.
TEST_F(BreakMindmapShell, TheMapOfAListWithoutHeadingFollowsItsFirstItem) {
  editor->begin_update();
  editor->clear_all();
  editor->load_content(QStringLiteral("intro\n- a\n- b\n- c"));
  editor->end_update(true);
  ASSERT_EQ(editor->get_content(), "intro\n- a\n- b\n- c");
  editor->set_sel_bounds(8, 8, false);
  ASSERT_TRUE(panel->can_mindmap());
  panel->open_mindmap();
  auto tag = [&](int para) { return editor->doc().get_item_tag(editor->doc().para_first_item(para)); };
  ASSERT_TRUE(testsupport::wait_until([&] { return navi_mgr()->get_mindmap_paras() == QStringList{tag(1)}; }));
  QPointer<TMindmapForm> map = dynamic_cast<TMindmapForm*>(navi_mgr()->get_mindmap_form(tag(1)));
  ASSERT_TRUE(map);
  auto texts = [&] {
    QStringList out;
    for (PTznMindmapNodeRec n : map->mindmap_panel()->mindmap()->all_nodes())
      if (n->para_id != QLatin1String("DEFTITLE_unorderlist")) out << n->origial_text;
    out.sort();
    return out;
  };
  ASSERT_EQ(texts(), QStringList({"- a", "- b", "- c"}));

  panel->mindmap_form_delete_para(tag(1), editor->doc().para_first_item(1));
  ASSERT_EQ(editor->get_content(), "intro\n- b\n- c");
  QApplication::processEvents();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(map->para_id(), tag(1));
  EXPECT_EQ(navi_mgr()->get_mindmap_paras(), QStringList{tag(1)});
  EXPECT_EQ(texts(), QStringList({"- b", "- c"}));

  panel->mindmap_form_undo();
  ASSERT_EQ(editor->get_content(), "intro\n- a\n- b\n- c");
  QApplication::processEvents();
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->isVisible());
  EXPECT_EQ(navi_mgr()->get_mindmap_paras(), QStringList{tag(1)});
  EXPECT_EQ(texts(), QStringList({"- a", "- b", "- c"}));
}

}  // namespace
