// Typing that is at once followed by something else: a search, a move to the trash, an undo
// of what was just saved. The text typed a moment ago must be what the store and the list see.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "common/test_support.h"
#include "editor/editor_view.h"
#include "editor/rv_editor.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/timer_driver.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/support/store_fixture.h"
#include "editor_view/editor_view_fixture.h"

namespace {

using testsupport::wait_until;

class TypingThenTest : public editorviewtest::EditorViewFixture {
 protected:
  void open_and_edit(const QString& guid, int caret) {
    sheet_model()->open_groups({"A"});
    ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
    sheet_model()->set_cur_selected_sheets({guid});
    view->selected_sheets();
    ed()->setFocus();
    ed()->set_sel_bounds(caret, caret, false);
  }
  static bool listed(const QString& guid) {
    for (TznSheet* s : sheet_model()->get_sheet_list())
      if (s->guid() == guid) return true;
    return false;
  }
};

TEST_F(TypingThenTest, ASearchRightAfterTypingFindsTheTypedWord) {
  add_sheet("S", "A", 1, 0, 0, "plain ");
  add_sheet("T", "A", 2, 0, 0, "other");
  open_and_edit("S", 7);
  QTest::keyClicks(ed()->viewport(), "zebra");
  sheet_model()->open_groups({GROUP_SEARCH});
  sheet_model()->filter_by_keyword("zebra");
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  EXPECT_TRUE(listed("S"));
  EXPECT_FALSE(listed("T"));
  vt.advance(1000);
  EXPECT_EQ(row("S").content, "plain zebra");
}

// A new keyword searched within the save's wait after a word was typed: the list is read from the
// store before the edit is saved, and the sheet holding the word drops out. It should be listed.
TEST_F(TypingThenTest, ASearchInTheSearchListRightAfterTypingFindsTheTypedWord) {
  add_sheet("S", "A", 1, 0, 0, "plain ");
  add_sheet("T", "A", 2, 0, 0, "plain other");
  sheet_model()->open_groups({GROUP_SEARCH});
  sheet_model()->filter_by_keyword("plain");
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  ASSERT_TRUE(listed("S"));
  sheet_model()->set_cur_selected_sheets({"S"});
  view->selected_sheets();
  ed()->setFocus();
  ed()->set_sel_bounds(7, 7, false);
  QTest::keyClicks(ed()->viewport(), "zebra");
  sheet_model()->filter_by_keyword("zebra");
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  EXPECT_TRUE(listed("S"));
  EXPECT_FALSE(listed("T"));
}

TEST_F(TypingThenTest, TrashRightAfterTypingKeepsTheTypedText) {
  add_sheet("S", "A", 1, 0, 0, "s");
  add_sheet("T", "A", 2, 0, 0, "t");
  open_and_edit("S", 2);
  QTest::keyClicks(ed()->viewport(), "xy");
  sheet_model()->trash_sheets({sheet_model()->editing_sheet()});
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  vt.advance(2000);
  ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  EXPECT_EQ(row("S").content, "sxy");
}

TEST_F(TypingThenTest, UndoAndRedoAcrossSavesReachTheStore) {
  add_sheet("S", "A", 1, 0, 0, "s");
  open_and_edit("S", 2);
  QTest::keyClicks(ed()->viewport(), "x");
  vt.advance(700);
  ASSERT_EQ(row("S").content, "sx");
  QTest::keyClick(ed()->viewport(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(ed()->get_content(), "s");
  vt.advance(700);
  EXPECT_EQ(row("S").content, "s");
  QTest::keyClick(ed()->viewport(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(ed()->get_content(), "sx");
  vt.advance(700);
  EXPECT_EQ(row("S").content, "sx");
  // Typed and taken back after the save: the caret that moved is stored, the text is the same.
  QTest::keyClicks(ed()->viewport(), "w");
  QTest::keyClick(ed()->viewport(), Qt::Key_Backspace);
  ed()->set_sel_bounds(1, 1, false);
  vt.advance(700);
  EXPECT_EQ(row("S").content, "sx");
  EXPECT_EQ(db()->query("SELECT pos FROM sheets WHERE guid = 'S'").value(0).value(0), "1");
}

}  // namespace
