// The editor view over a real store: its empty states, edits that reach the edited sheet only,
// restored caret and scroll positions, the routing of edit commands to the find bar, presses in
// the margins, the strip that shows the scroll bar, the column width and the link rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>
#include <vector>

#include "common/test_support.h"
#include "editor/editor_view.h"
#include "editor/insight_form.h"
#include "editor/rv_editor.h"
#include "editor/rv_escroll_bar.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/timer_driver.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/support/store_fixture.h"
#include "editor_view/editor_view_fixture.h"

namespace {

using testsupport::wait_until;
using editorviewtest::Recorder;

class EditorViewTest : public editorviewtest::EditorViewFixture {
 protected:
  void open_folder() {
    sheet_model()->open_groups({"A"});
    ASSERT_TRUE(wait_until([] { return !sheet_model()->loading(); }));
  }
  void select(const QStringList& ids) {
    sheet_model()->set_cur_selected_sheets(ids);
    view->selected_sheets();
  }
  int caret() const {
    int s = 0, e = 0;
    bool inv = false;
    ed()->get_sel_bounds(s, e, inv);
    return e;
  }

};

TEST_F(EditorViewTest, TheFourSelectionStates) {
  add_sheet("S", "A", 1, 0, 0, "# One");
  add_sheet("T", "A", 2, 0, 0, "two");
  open_folder();
  struct Case {
    QStringList select;
    bool not_downloaded;
    bool enabled;
    QString text;
    bool button;
  } cases[] = {
      {{}, false, false, lang_res()->get("no_sheet_sel"), true},
      {{"S", "T"}, false, false, lang_res()->get("multiple_sheets_sel"), false},
      {{"T"}, true, false, QString(), false},
      {{"S"}, false, true, QString(), false},
  };
  for (const Case& c : cases) {
    for (TznSheet* s : sheet_model()->get_sheet_list()) s->set_content_ready(!c.not_downloaded);
    select(c.select);
    EXPECT_EQ(ed()->isEnabled(), c.enabled) << c.select.join(",").toStdString();
    EXPECT_EQ(ed()->disabled_text(), c.text);
    EXPECT_EQ(ed()->newsheet_show(), c.button);
    EXPECT_EQ(ed()->get_content(), c.enabled ? QStringLiteral("# One") : QString());
    EXPECT_FALSE(ed()->doc().can_undo());
    EXPECT_FALSE(view->finding());
  }
  EXPECT_EQ(rec.loaded, 4);
  EXPECT_EQ(view->color(), colors()->editor_background());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the wait cursor is gone
}

TEST_F(EditorViewTest, TypingReachesOnlyTheHeldSheet600MsAfterTheLastKey) {
  add_sheet("S", "A", 1, 0, 0, "s");
  add_sheet("T", "A", 2, 0, 0, "t");
  open_folder();
  select({"S"});
  ed()->setFocus();
  ed()->set_sel_bounds(2, 2, false);
  QTest::keyClicks(ed()->viewport(), "xy");
  vt.advance(599);
  EXPECT_EQ(row("S").content, "s");
  vt.advance(100);
  EXPECT_EQ(row("S").content, "sxy");
  EXPECT_GE(rec.changed, 2);

  // Typing, then a switch: the pending edit still lands in S.
  QTest::keyClicks(ed()->viewport(), "z");
  sheet_model()->set_cur_selected_sheets({"T"});
  // A report that comes after the model switched, before the editor was reloaded.
  view->editor_do_changed(1);
  view->editor_should_save_pos(5, 7);
  view->selected_sheets();
  vt.advance(1000);
  EXPECT_EQ(row("S").content, "sxyz");
  EXPECT_EQ(row("T").content, "t");
  EXPECT_EQ(sheet_model()->editing_sheet()->pos(), 0);
  EXPECT_EQ(ed()->get_content(), "t");

  // Losing the application's focus saves at once.
  ed()->set_sel_bounds(2, 2, false);
  QTest::keyClicks(ed()->viewport(), "u");
  view->app_deactivate();
  EXPECT_EQ(row("T").content, "tu");
}

// The caret the sheet keeps for its next visit follows every edit: after a line break and after
// a paste too (the edit moves the caret inside the editor's update, which reports no move), so
// that keys typed on the next visit go where the caret was left.
TEST_F(EditorViewTest, TheSheetKeepsTheCaretOfEveryEditForTheNextVisit) {
  add_sheet("S", "A", 1, 0, 0, "s");
  add_sheet("T", "A", 2, 0, 0, "t");
  open_folder();
  select({"S"});
  ed()->setFocus();
  ed()->set_sel_bounds(2, 2, false);
  QApplication::clipboard()->setText(QStringLiteral("p"));
  for (const char* step : {"letter", "line break", "paste"}) {
    if (QLatin1String(step) == QLatin1String("letter")) QTest::keyClicks(ed()->viewport(), "a");
    else if (QLatin1String(step) == QLatin1String("line break")) QTest::keyClick(ed()->viewport(), Qt::Key_Return);
    else QTest::keyClick(ed()->viewport(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(sheet_model()->editing_sheet()->pos(), caret()) << step;
  }
  select({"T"});
  select({"S"});
  ed()->setFocus();
  QTest::keyClicks(ed()->viewport(), "b");
  view->app_deactivate();
  EXPECT_EQ(row("S").content, "sa\npb");
}

// The sheet reads its edited text from the editor only when it needs it. An edit whose save the
// store refuses must keep its own text when the editor goes on to hold another sheet, and a
// save of a text the store holds already writes nothing new.
TEST_F(EditorViewTest, AnUnsavedEditKeepsItsTextWhenTheEditorLoadsAnotherSheet) {
  add_sheet("S", "A", 1, 0, 0, "s");
  add_sheet("T", "A", 2, 0, 0, "t");
  open_folder();
  select({"S"});
  ed()->setFocus();
  ed()->set_sel_bounds(2, 2, false);
  db()->query("CREATE TRIGGER break_sheets BEFORE UPDATE OF content ON sheets BEGIN "
              "SELECT RAISE(ABORT, 'refused'); END");
  QTest::keyClicks(ed()->viewport(), "xy");
  TznSheet* s = sheet_model()->editing_sheet();
  ASSERT_TRUE(s);
  sheet_model()->set_cur_selected_sheets({"T"});
  view->selected_sheets();
  EXPECT_EQ(ed()->get_content(), "t");
  EXPECT_EQ(row("S").content, "s");  // refused so far
  ed()->set_sel_bounds(2, 2, false);
  QTest::keyClicks(ed()->viewport(), "q");  // T's edit, refused as well
  db()->query("DROP TRIGGER break_sheets");
  vt.advance(2000);  // the retries of both land
  EXPECT_EQ(row("S").content, "sxy");
  EXPECT_EQ(row("T").content, "tq");

  // Typed and taken back: the text the store holds; only the positions are written.
  db()->query("CREATE TRIGGER count_saves AFTER UPDATE OF content ON sheets BEGIN "
              "UPDATE sheets SET rank = rank + 100 WHERE id = NEW.id; END");
  QTest::keyClicks(ed()->viewport(), "w");
  QTest::keyClick(ed()->viewport(), Qt::Key_Backspace);
  vt.advance(1000);
  EXPECT_FALSE(sheet_model()->editing_sheet()->modified());
  EXPECT_EQ(row("T").content, "tq");
  EXPECT_EQ(row("T").rank, 2);  // no second write of the same text
  db()->query("DROP TRIGGER count_saves");
}

TEST_F(EditorViewTest, TouchpadStepsAddUpToNotches) {
  QString tall;
  for (int i = 0; i < 200; ++i) tall += QStringLiteral("line %1\n").arg(i);
  add_sheet("S", "A", 1, 0, 0, tall);
  open_folder();
  select({"S"});
  cursor = view->mapToGlobal(QPoint(10, 100));
  auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(10, 100), QPointF(cursor), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &e);
  };
  wheel(-40);
  wheel(-40);
  EXPECT_EQ(ed()->v_scroll_pos(), 0);
  wheel(-40);
  const int one_notch = ed()->v_scroll_pos();
  EXPECT_GT(one_notch, 0);
  wheel(-120);
  EXPECT_EQ(ed()->v_scroll_pos(), 2 * one_notch);
  wheel(120);
  EXPECT_EQ(ed()->v_scroll_pos(), one_notch);
}

TEST_F(EditorViewTest, CaretBeyondTheEndAndScrollBeyondTheRange) {
  add_sheet("S", "A", 1, 0, 0, "abc\ndef");
  open_folder();
  sheet_model()->set_cur_selected_sheets({"S"});
  TznSheet* s = sheet_model()->editing_sheet();
  ASSERT_TRUE(s);
  s->set_pos(999);
  s->set_scroll_pos(99999);
  view->selected_sheets();
  EXPECT_EQ(caret(), ed()->get_last_pos());
  EXPECT_EQ(ed()->v_scroll_pos(), 0);
  s->set_pos(-3);
  view->refresh_sheet("S", false);
  EXPECT_EQ(caret(), 1);
  // Another sheet's refresh leaves the editor alone.
  ed()->insert_text_w("q");
  view->refresh_sheet("other", true);
  EXPECT_TRUE(ed()->doc().can_undo());
}

TEST_F(EditorViewTest, EditCommandsFollowTheFocusedFindBox) {
  add_sheet("S", "A", 1, 0, 0, "text");
  open_folder();
  select({"S"});
  ed()->setFocus();
  ed()->select_all();
  EXPECT_TRUE(view->can_copy());
  view->find();
  ASSERT_TRUE(view->finding());
  TznRVSingleLineEditor* box = view->find_panel()->focused_box();
  ASSERT_TRUE(box);
  QTest::keyClicks(box->viewport(), "ab");
  EXPECT_FALSE(view->can_copy());  // the box has no selection
  view->select_all();
  EXPECT_TRUE(view->can_copy());
  view->undo();
  EXPECT_EQ(box->get_content(), "a");
  EXPECT_TRUE(view->can_redo());
  view->redo();
  EXPECT_EQ(box->get_content(), "ab");
  view->select_all();
  view->delete_selection();
  EXPECT_EQ(box->get_content(), "");
  EXPECT_EQ(ed()->get_content(), "text");
  // Hidden, the bar's box no longer counts.
  view->hide_finding();
  ed()->setFocus();
  view->undo();
  EXPECT_EQ(ed()->get_content(), "text");
  EXPECT_FALSE(view->can_redo());
}

TEST_F(EditorViewTest, PressesInTheMarginsPlaceTheCaretAtTheLineEnds) {
  add_sheet("S", "A", 1, 0, 0, "abc\ndefgh\nxyz");
  open_folder();
  select({"S"});
  const int y = ed()->y() + ed()->para_top(1) - ed()->v_scroll_pos() + 3;
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, y));
  EXPECT_EQ(caret(), 5);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() - 5, y));
  EXPECT_EQ(caret(), 10);
  QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, QPoint(5, y));
  EXPECT_EQ(ed()->get_sel_text(), "defgh");
  EXPECT_EQ(QApplication::mouseButtons(), Qt::NoButton);
}

TEST_F(EditorViewTest, NewSheetButtonOfTheEmptyEditor) {
  open_folder();
  select({});
  ASSERT_TRUE(ed()->newsheet_show());
  ed()->repaint();  // lays out the button
  const QRect r = ed()->newsheet_rect().translated(ed()->pos());
  ASSERT_FALSE(r.isEmpty());
  // The disabled editor leaves the pointer to the view.
  QTest::mouseMove(view, r.center());
  EXPECT_TRUE(ed()->newsheet_in());
  EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(view, Qt::LeftButton, {}, r.center());
  EXPECT_EQ(rec.new_sheet, 1);
  QTest::mousePress(view, Qt::LeftButton, {}, r.center());
  QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(rec.new_sheet, 1);
  EXPECT_FALSE(ed()->newsheet_down());
}

TEST_F(EditorViewTest, TheRightStripShowsTheBarAfter60Ms) {
  QString tall;
  for (int i = 0; i < 200; ++i) tall += QStringLiteral("line %1\n").arg(i);
  add_sheet("S", "A", 1, 0, 0, tall);
  open_folder();
  select({"S"});
  ASSERT_FALSE(view->editor_scrollbar()->isVisible());
  const QPoint strip(view->width() - 3, 100);
  cursor = view->mapToGlobal(strip);
  QTest::mouseMove(view, strip);
  vt.advance(50);
  EXPECT_FALSE(view->editor_scrollbar()->isVisible());
  vt.advance(200);
  EXPECT_TRUE(view->editor_scrollbar()->isVisible());
  vt.advance(3000);
  ASSERT_FALSE(view->editor_scrollbar()->isVisible());
  // Away again within the 60 ms: nothing shows.
  QTest::mouseMove(view, strip);
  cursor = view->mapToGlobal(QPoint(300, 100));
  vt.advance(300);
  EXPECT_FALSE(view->editor_scrollbar()->isVisible());
}

TEST_F(EditorViewTest, ColumnIsCentredAndKept50PxInsideTheView) {
  view->resize(600, 500);
  EXPECT_GT(view->prefer_min_width(), 550);
  EXPECT_EQ(ed()->geometry(), QRect(25, 0, 550, 500));
  view->resize(2000, 500);
  const int c = view->prefer_min_width();
  EXPECT_EQ(ed()->width(), c);
  EXPECT_EQ(ed()->x(), (2000 - c) / 2);
  view->resize(40, 500);  // held at the view's least width
  EXPECT_EQ(ed()->geometry(), QRect(25, 0, 250, 500));
}

TEST_F(EditorViewTest, OnlyWebAndMailLinksOpen) {
  std::vector<QUrl> opened;
  TznEditorView::set_link_opener([&](const QUrl& u) { opened.push_back(u); });
  const struct {
    const char* link;
    bool opens;
  } cases[] = {
      {"http://a.org/x", true},    {"HTTPS://a.org", true},     {"mailto:me@a.org", true},
      {"me@a.org", true},          {"ftp://a.org", false},      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"smb://host/share", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TznEditorView::open_link(c.link), c.opens) << c.link;
  ASSERT_EQ(opened.size(), size_t(4));
  EXPECT_EQ(opened[3].toString(), "mailto:me@a.org");

  // The menu shows its open item only for such a link at the caret.
  add_sheet("S", "A", 1, 0, 0, "see http://a.org and ftp://b.org end");
  open_folder();
  select({"S"});
  QMenu menu;
  for (int i = 0; i < 8; ++i) i == 1 || i == 5 ? (void)menu.addSeparator() : (void)menu.addAction(QString::number(i));
  view->set_editor_menu(&menu);
  EXPECT_EQ(menu.actions()[0]->text(), lang_res()->get("editor_open_link"));
  const struct {
    int pos;
    bool visible;
  } at[] = {{8, true}, {26, false}, {2, false}};
  for (const auto& a : at) {
    ed()->set_sel_bounds(a.pos, a.pos, false);
    Q_EMIT menu.aboutToShow();
    EXPECT_EQ(menu.actions()[0]->isVisible(), a.visible) << a.pos;
  }
  // Cut and copy need a selection in the focused editor; paste the focused editor.
  ed()->clearFocus();
  Q_EMIT menu.aboutToShow();
  EXPECT_FALSE(menu.actions()[2]->isEnabled());
  EXPECT_FALSE(menu.actions()[4]->isEnabled());
  ed()->setFocus();
  ed()->set_sel_bounds(1, 4, false);
  Q_EMIT menu.aboutToShow();
  EXPECT_TRUE(menu.actions()[2]->isEnabled());
  EXPECT_TRUE(menu.actions()[3]->isEnabled());
  EXPECT_TRUE(menu.actions()[4]->isEnabled());
  EXPECT_FALSE(menu.actions()[6]->isEnabled());  // no list item at the caret
  TznEditorView::set_link_opener({});
}

}  // namespace

namespace {

// The "/" popup that the view makes for its editor: typed open, driven by the editor's keys.
TEST_F(EditorViewTest, TheSlashPopupOpensAtTheCaretAndAppliesTheChosenCell) {
  add_sheet("S", "A", 1, 0, 0, "item");
  open_folder();
  select({"S"});
  ed()->setFocus();
  ed()->set_sel_bounds(5, 5, false);
  option()->set_show_insight(true);
  QTest::keyClicks(ed()->viewport(), " /");
  auto* popup = window.findChild<TInsightForm*>();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->isVisible());
  for (Qt::Key k : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Return}) QTest::keyClick(ed()->viewport(), k);
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(ed()->get_content(), "1. item ");

  // Any other key hides it and acts as usual; so does a resize of the view.
  QTest::keyClicks(ed()->viewport(), "/");
  ASSERT_TRUE(popup->isVisible());
  QTest::keyClicks(ed()->viewport(), "x");
  EXPECT_FALSE(popup->isVisible());
  EXPECT_EQ(ed()->get_content(), "1. item /x");
}

}  // namespace

// The Tab and Shift+Tab commands are the editor's own handling: a pending closing mark at the
// caret is accepted instead of the item being indented.
TEST_F(EditorViewTest, TabCommandsAcceptAPendingMarkOrMoveTheItem) {
  add_sheet("S", "A", 1, 0, 0, "- a\n- b");
  open_folder();
  select({"S"});
  ed()->setFocus();
  ed()->set_sel_bounds(8, 8, false);
  view->inc_list_level();
  EXPECT_EQ(ed()->get_content(), QStringLiteral("- a\n\t- b"));
  view->dec_list_level();
  EXPECT_EQ(ed()->get_content(), QStringLiteral("- a\n- b"));
  QTest::keyClicks(ed()->viewport(), "**w");
  ASSERT_EQ(ed()->pending_mark(), QStringLiteral("**"));
  view->inc_list_level();
  EXPECT_EQ(ed()->get_content(), QStringLiteral("- a\n- b**w**"));
  EXPECT_TRUE(ed()->pending_mark().isEmpty());
  EXPECT_EQ(caret(), 13);
}
