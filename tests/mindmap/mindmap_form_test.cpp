// The mind-map window: its menu table reached by real keys, the undo items following the bus,
// registration under the first paragraph's id, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>

#include "foundation/langres.h"
#include "foundation/ui/msgbox.h"
#include "foundation/utils.h"

#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/ui/timer_driver.h"
#include "mindmap/mindmap_form.h"
#include "mindmap_fixture.h"
#include "foundation/ui/ui_common.h"
#include "foundation/ui/menu_bar.h"
#include "platform/ppi.h"
#include <QMenu>
#include <QScreen>

using namespace mindmap_fixture;

namespace {

// Edits are logged as strings in the order they arrive, so a test can compare a whole sequence of
// keys at once. Selections only raise a counter, which keeps arrow keys out of that log. The two
// flags are what the form gets back when it asks for the undo state.
struct FormRecorder : IznMindmapFormDelegate {
  QStringList calls;  // the edits; selections are counted apart
  int selects = 0;
  bool can_undo = false, can_redo = false;
  void mindmap_form_select_para(const QString&, int) override { ++selects; }
  void mindmap_form_switch_fold_para(const QString& id, int) override { calls << "fold " + id; }
  void mindmap_form_update_para(const QString& id, int, const QString& t) override { calls << "update " + id + " " + t; }
  void mindmap_form_get_undo_state(bool& u, bool& r) override {
    u = can_undo;
    r = can_redo;
  }
  void mindmap_form_undo() override { calls << "undo"; }
  void mindmap_form_redo() override { calls << "redo"; }
  // The bool goes through arg() as a number, so a heading ends in 1 and any other paragraph in 0:
  // "topic h_heading 1".
  void mindmap_form_insert_topic(const QString& id, int, const QString&, bool heading) override {
    calls << QStringLiteral("topic %1 %2").arg(id).arg(heading);
  }
  void mindmap_form_insert_subtopic(const QString& id, int, const QString&) override { calls << "subtopic " + id; }
  void mindmap_form_delete_para(const QString& id, int) override { calls << "delete " + id; }
  // The three moves leave no trace, so an empty calls list does not prove that nothing was moved.
  void mindmap_form_move_para_parent(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_form_move_para_above(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_form_move_para_below(const QString&, int, const QString&, int, const QString&, int) override {}
};

// Levels make the tree: a and c hang under the root, b under a. That gives a test a node with a
// child (a) and one without (c). Another first_id yields the same tree under a different root id.
// Each call builds a new list, whose ownership passes to the form.
std::unique_ptr<TznMindmapParaList> map_list(const char* first_id = "h_heading") {
  return std::make_unique<TznMindmapParaList>(para_list({{first_id, "# Root", -1},
                                                         {"a_0_unorderlist", "- a", 0},
                                                         {"b_1_unorderlist", "\t- b", 1},
                                                         {"c_0_unorderlist", "- c", 0}}));
}

// The clock and the recorder are members, so they exist before SetUp creates the form and outlive
// its deletion in TearDown. The form keeps a bare pointer to the recorder and depends on that
// order.
struct MindmapFormTest : ::testing::Test {
  void SetUp() override {
    form = new TMindmapForm();
    form->set_delegate(&rec);
    form->init_with_mindmap(map_list());
    form->show();
    form->activateWindow();
    form->mindmap_panel()->setFocus();
    QApplication::processEvents();
  }
  // The QPointer turns null once the form has been destroyed, so this delete does nothing after a
  // test in which the window freed itself.
  void TearDown() override { delete form.data(); }
  // The focus widget is looked up anew for each key, so the key takes the same way through the
  // window as a typed one. With no focus widget it goes to the form.
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.data(), k, mods);
  }
  TznVirtualTime vt;
  FormRecorder rec;
  QPointer<TMindmapForm> form;
};

TEST_F(MindmapFormTest, TheMenuTableIsReachedByKeys) {
  ASSERT_TRUE(form->isActiveWindow());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), form.data());
  // Nothing selected, then the root: delete stays disabled on the root.
  key(Qt::Key_Right);
  ASSERT_NE(form->mindmap_panel()->selected_node(), nullptr);
  EXPECT_EQ(form->mindmap_panel()->selected_node()->para_id, "h_heading");
  EXPECT_FALSE(form->menu_del()->isEnabled());
  key(Qt::Key_Delete);
  EXPECT_TRUE(rec.calls.isEmpty());
  // The first Right, with nothing selected, picked the root and reported it once; Delete on the
  // root added no call.
  EXPECT_EQ(rec.selects, 1);
  // Tab inserts a subtopic of the root (a topic at the list's end), Enter a topic.
  key(Qt::Key_Tab);
  key(Qt::Key_Return);
  // The size is asserted first because the next lines index into the list.
  ASSERT_EQ(rec.calls.size(), 2);
  EXPECT_EQ(rec.calls[0], "topic h_heading 1");
  EXPECT_EQ(rec.calls[1], "topic h_heading 1");
  rec.calls.clear();
  // Down to a, which has a child: Ctrl+/ folds it, Del deletes it.
  key(Qt::Key_Right);
  ASSERT_EQ(form->mindmap_panel()->selected_node()->para_id, "a_0_unorderlist");
  EXPECT_TRUE(form->menu_fold()->isEnabled());
  key(Qt::Key_Slash, Qt::ControlModifier);
  key(Qt::Key_Tab);
  key(Qt::Key_Delete);
  // The recorder changes nothing in the map, so a stays selected after the fold and the subtopic,
  // and all three keys act on the same node.
  EXPECT_EQ(rec.calls, (QStringList{"fold a_0_unorderlist", "subtopic a_0_unorderlist", "delete a_0_unorderlist"}));
}

TEST_F(MindmapFormTest, UndoItemsFollowTheBus) {
  EXPECT_FALSE(form->menu_undo()->isEnabled());
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(rec.calls.isEmpty());
  rec.can_undo = true;
  // Setting can_undo does not tell the form anything. The message makes it ask the delegate again,
  // and events are processed before the menu items are read.
  message_bus().post_message(MSG_UNDO_STATE_CHANGED);
  QApplication::processEvents();
  EXPECT_TRUE(form->menu_undo()->isEnabled());
  EXPECT_FALSE(form->menu_redo()->isEnabled());
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(rec.calls, QStringList{"undo"});
}

TEST_F(MindmapFormTest, StylesAndZoomFromTheMenu) {
  form->menu_style(3)->trigger();
  EXPECT_EQ(form->mindmap_panel()->style(), 3);
  EXPECT_TRUE(form->menu_style(3)->isChecked());
  // This is the scale the window opened with, and Ctrl+0 has to bring back exactly this value
  // after zooming in.
  const double scale = form->mindmap_panel()->scale();
  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_GT(form->mindmap_panel()->scale(), scale);
  key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form->mindmap_panel()->scale(), scale);
}

// The id of the first paragraph decides. A new list that still starts with h_heading keeps the
// window open, while one starting with other_heading closes it and removes the entry under the old
// id.
TEST_F(MindmapFormTest, ARefreshWithAnotherRootClosesAndUnregisters) {
  form->refresh_mindmap(map_list());
  EXPECT_TRUE(form->isVisible());
  form->refresh_mindmap(map_list("other_heading"));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), nullptr);
}

TEST_F(MindmapFormTest, AUserCloseFreesAfterTheDelay) {
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), nullptr);
  // The two steps bracket the delay: the form must still exist 200 ms before it ends and be gone
  // 200 ms after it (-200 + 400). Deferred deletes are flushed by hand both times, so a deletion
  // that came too early would show up in the first check.
  vt.advance(TMindmapForm::free_delay_ms - 200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form.isNull());
  vt.advance(400);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

// Neither the clock is advanced nor deferred deletes are flushed here, so the form must be
// destroyed within the call itself.
TEST_F(MindmapFormTest, ForceClosedWindowsAreGoneWhenCloseMindmapsReturns) {
  navi_mgr()->close_mindmaps();
  EXPECT_TRUE(form.isNull());
  EXPECT_TRUE(navi_mgr()->get_mindmap_paras().isEmpty());
}

}  // namespace

namespace {

TEST(SaveTargets, SystemFoldersAreRefusedByWholeComponents) {
  EXPECT_TRUE(is_system_folder("/"));
  EXPECT_TRUE(is_system_folder("/usr"));
  EXPECT_TRUE(is_system_folder("/usr/share/x"));
  EXPECT_TRUE(is_system_folder("/etc/../etc"));
  // This path shares the leading characters of /usr but not the folder, so a plain prefix
  // comparison would wrongly refuse it.
  EXPECT_FALSE(is_system_folder("/usrdata/maps"));
  EXPECT_FALSE(is_system_folder(QDir::tempPath()));
  EXPECT_EQ(qt_file_filter("JPEG files|*.jpeg"), "JPEG files (*.jpeg)");
}

TEST_F(MindmapFormTest, SaveAsImageAsksWritesAndRefuses) {
  QTemporaryDir dir;
  TznSaveDialogQuestion asked;
  QString answer = dir.filePath("map.jpeg");
  // The lambda holds answer by reference, so assigning a new path further down changes what the
  // next dialog returns without installing another responder.
  set_save_dialog_responder([&](const TznSaveDialogQuestion& q) {
    asked = q;
    return answer;
  });
  TznTestMsgBoxResponder boxes;
  key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(asked.default_name, sanitize_file_name(form->title()));
  EXPECT_EQ(asked.default_suffix, "jpeg");
  EXPECT_EQ(asked.filter, lang_res()->get("export_image_filter"));
  EXPECT_TRUE(QFileInfo(answer).size() > 0);
  EXPECT_EQ(boxes.count(), 0);

  answer = "/usr/map.jpeg";
  form->save_as_image();
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get("cannot_save"));
  // The refusal has to come before anything is written.
  EXPECT_FALSE(QFileInfo::exists(answer));
  // The responder refers to locals of this test and must be removed before they go out of scope.
  set_save_dialog_responder({});
}

}  // namespace

namespace {

// An open QMenu is a top-level widget and not found among the form's children, hence the search
// through the whole application. The result is null when no menu is showing.
QMenu* open_popup_menu() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) return m;
  return nullptr;
}

void close_popup_menus() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) m->close();
}

TEST_F(MindmapFormTest, AltAloneOpensTheFirstMenuAndAltWithAKeyOnlyShowsTheBar) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, form->mindmap_panel());
  EXPECT_FALSE(form->menubar_shown());
  // Alt held while X is pressed: no menu when Alt comes up.
  QTest::keyClick(focus, Qt::Key_X, Qt::AltModifier);
  // keyClick with AltModifier also sends the press and release of Alt itself around X, so the
  // release that could open the menu has already happened here.
  EXPECT_EQ(open_popup_menu(), nullptr);
  EXPECT_FALSE(form->menubar_shown());
  // Alt+E shows the hidden bar without opening a menu.
  QTest::keyClick(focus, Qt::Key_E, Qt::AltModifier);
  EXPECT_TRUE(form->menubar_shown());
  EXPECT_EQ(open_popup_menu(), nullptr);
  // The bar is hidden again so that the next step proves Alt alone can show it. The two asserts
  // below make sure hiding it moved neither focus nor activation.
  form->menubar()->hide();
  ASSERT_EQ(QApplication::focusWidget(), focus);
  ASSERT_TRUE(form->isActiveWindow());
  // Alt alone: the bar and its first menu, the File menu.
  QTest::keyPress(focus, Qt::Key_Alt, Qt::AltModifier);
  QTest::keyRelease(focus, Qt::Key_Alt, Qt::NoModifier);
  EXPECT_TRUE(form->menubar_shown());
  QApplication::processEvents();
  ASSERT_FALSE(form->menubar()->buttons().isEmpty());
  QMenu* menu = form->menubar()->buttons().first()->drop_down_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().first()->text(), lang_res()->get("mindmapmenu_exportimg"));
  close_popup_menus();
}

// The same keys are sent twice, first while another window is active and then with this one
// active, so activation is what makes the difference.
TEST_F(MindmapFormTest, AltF4ClosesThisWindowAndKeysWaitWhileAnotherWindowIsActive) {
  QWidget other;
  other.show();
  other.activateWindow();
  QApplication::setActiveWindow(&other);
  ASSERT_FALSE(form->isActiveWindow());
  rec.can_undo = true;
  // Undo is enabled first; otherwise the missing "undo" call could be put down to a disabled item.
  form->update_undo_redo();
  // The keys go straight to the panel because key() would follow the focus, which may have left
  // this window.
  QTest::keyClick(form->mindmap_panel(), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(form->mindmap_panel(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_TRUE(rec.calls.isEmpty());
  EXPECT_TRUE(form->isVisible());

  form->activateWindow();
  QApplication::setActiveWindow(form);
  form->mindmap_panel()->setFocus();
  QTest::keyClick(form->mindmap_panel(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), nullptr);
}

TEST_F(MindmapFormTest, BothPlusAndBothMinusKeysZoom) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int direction;  // 1 in, -1 out
  } cases[] = {
      {Qt::Key_Equal, Qt::ControlModifier, 1},
      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, 1},
      {Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 1},
      {Qt::Key_Minus, Qt::ControlModifier, -1},
      {Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, -1},
  };
  for (const Case& c : cases) {
    // Each case starts from the reset scale, so the zoom of earlier cases does not add up.
    key(Qt::Key_0, Qt::ControlModifier);
    const double before = form->mindmap_panel()->scale();
    key(c.key, c.mods);
    const double after = form->mindmap_panel()->scale();
    // Just the sign of the change is compared, not the zoom step. A key that is ignored gives 0
    // and fails in either direction.
    EXPECT_EQ(after > before ? 1 : after < before ? -1 : 0, c.direction) << int(c.key) << " " << int(c.mods);
  }
}

TEST_F(MindmapFormTest, ArrowsMoveTheSelectionOnlyWhileThePanelHasTheFocus) {
  form->setFocus();
  key(Qt::Key_Right);
  EXPECT_EQ(form->mindmap_panel()->selected_node(), nullptr);
  form->mindmap_panel()->setFocus();
  key(Qt::Key_Right);
  EXPECT_NE(form->mindmap_panel()->selected_node(), nullptr);
}

// The bands are 5 device pixels at every PPI; a maximised window is client everywhere.
TEST_F(MindmapFormTest, ResizeBandsAndTheMaximisedPlace) {
  form->setGeometry(100, 100, 600, 400);
  // In a window 600 wide, x = 4 is still the left band and 5 is client; on the other side 595 is
  // client and 596 the right band. The corners win over the edges they join.
  const struct {
    int x, y;
    TznHitTest ht;
  } cases[] = {{0, 0, TznHitTest::topleft},     {599, 0, TznHitTest::topright},  {599, 399, TznHitTest::bottomright},
               {0, 399, TznHitTest::bottomleft}, {4, 200, TznHitTest::left},     {5, 200, TznHitTest::client},
               {300, 4, TznHitTest::top},        {596, 200, TznHitTest::right},  {595, 200, TznHitTest::client},
               {300, 396, TznHitTest::bottom},   {300, 395, TznHitTest::client}};
  // The same coordinates are checked at both values, so a band that scaled with the PPI would fail
  // at 192, where x = 5 would fall inside it.
  for (int ppi : {96, 192}) {
    plat::set_ppi_override(ppi);
    for (const auto& c : cases) EXPECT_EQ(int(form->hit_test({c.x, c.y})), int(c.ht)) << ppi << " " << c.x << "," << c.y;
  }
  plat::set_ppi_override(96);

  // Without a window manager the band resizes by hand.
  QWidget* panel = form->childAt(598, 200);
  ASSERT_NE(panel, nullptr);
  // The panel covers this spot and receives the mouse, so the point is converted from form to
  // panel coordinates.
  const QPoint edge = panel->mapFrom(form.data(), QPoint(598, 200));
  QTest::mousePress(panel, Qt::LeftButton, {}, edge);
  // The move is built by hand because it has to carry the held left button, which QTest::mouseMove
  // has no argument for.
  QMouseEvent move(QEvent::MouseMove, QPointF(edge + QPoint(40, 0)), QPointF(panel->mapToGlobal(edge + QPoint(40, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(panel, &move);
  QTest::mouseRelease(panel, Qt::LeftButton, {}, edge + QPoint(40, 0));
  // Dragging the right edge by 40 turns 600 into 640.
  EXPECT_EQ(form->width(), 640);

  set_monitor_work_area_override(QRect(0, 0, 700, 500));
  bool full = false;
  // The query reads the local flag by reference, so flipping it switches between the work area and
  // the whole screen. It is cleared at the end of the test, before the flag goes away.
  TznNaviMgr::set_fullscreen_query([&] { return full; });
  EXPECT_EQ(form->maximized_rect(), QRect(0, 0, 700, 500));
  full = true;
  EXPECT_EQ(form->maximized_rect(), form->screen()->geometry());
  full = false;
  form->showMaximized();
  QApplication::processEvents();
  EXPECT_TRUE(form->isMaximized());
  EXPECT_EQ(form->hit_test({0, 0}), TznHitTest::client);
  // Fitting leaves a maximised window alone; a normal one takes at most 90 % of the work area.
  form->showNormal();
  form->mindmap_panel_fit_window(2000, 100);
  // The width asked for, 2000, is cut to 90 % of 700, which is 630, and 2 are added for the frame:
  // 632. The height of 100 fits below 450 and becomes 102. The window is then centred at (34,
  // 199).
  EXPECT_EQ(form->geometry(), QRect((700 - 632) / 2, (500 - 102) / 2, 632, 102));
  TznNaviMgr::set_fullscreen_query({});
  set_monitor_work_area_override({});
}

TEST_F(MindmapFormTest, TheBorderIsFainterWhileInactive) {
  form->setGeometry(100, 100, 300, 200);
  QApplication::processEvents();
  ASSERT_TRUE(form->isActiveWindow());
  const QImage active = form->grab().toImage();
  // The samples lie on the outermost pixels: column 0 is the left edge, and row 199 is the bottom
  // edge of a window 200 high.
  EXPECT_EQ(QColor(active.pixel(0, 100)), QColor::fromRgba(window_frame_color()));
  EXPECT_EQ(QColor(active.pixel(150, 199)), QColor::fromRgba(window_frame_color()));
  QWidget other;
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_FALSE(form->isActiveWindow());
  const QImage inactive = form->grab().toImage();
  EXPECT_NE(QColor(inactive.pixel(0, 100)), QColor::fromRgba(window_frame_color()));
  EXPECT_EQ(form->border_color().alpha(), 210);
}

TEST_F(MindmapFormTest, APpiChangeScalesTheBar) {
  form->show_menubar();
  EXPECT_EQ(form->menubar()->height(), 25);
  plat::set_ppi_override(192);
  // The form is told of the change explicitly; the bar then follows the ratio, 25 * 192 / 96 = 50,
  // and must come back to 25 without drift.
  form->ppi_changed();
  EXPECT_EQ(form->menubar()->height(), 50);
  plat::set_ppi_override(96);
  form->ppi_changed();
  EXPECT_EQ(form->menubar()->height(), 25);
}

TEST_F(MindmapFormTest, AMapTooLargeToDrawIsNotSaved) {
  // The measure is replaced before the refresh so that the new titles are laid out by the sizes
  // written in them. Its pattern is anchored, so "# 40000x20" measures 40000 by 20 once the "# "
  // is stripped.
  form->mindmap_panel()->mindmap()->set_measure(fake_measure);
  // The first id stays h_heading, because a different one would close the window.
  form->refresh_mindmap(std::make_unique<TznMindmapParaList>(
      para_list({{"h_heading", "# 40000x20", -1}, {"a_0_unorderlist", "- 10x10", 0}})));
  QTemporaryDir dir;
  const QString answer = dir.filePath("big.jpeg");
  set_save_dialog_responder([&](const TznSaveDialogQuestion&) { return answer; });
  TznTestMsgBoxResponder boxes;
  form->save_as_image();
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get("mindmap_cannot_save"));
  EXPECT_EQ(boxes.questions()[0].caption, lang_res()->get("mindmapmenu_exportimg"));
  EXPECT_FALSE(QFileInfo::exists(answer));
  set_save_dialog_responder({});
}

}  // namespace

namespace {

TEST_F(MindmapFormTest, ThePointerNearTheTopShowsTheBar) {
  form->setGeometry(100, 100, 600, 400);
  QWidget* panel = form->mindmap_panel();
  // No button is held in this move, so it is plain hovering and not a drag.
  auto move_to = [&](int y) {
    const QPoint p(300, y);
    QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(panel->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(panel, &e);
  };
  // The far position comes first, while the bar is still hidden: y = 100 must leave it so, and y =
  // 20 must show it.
  move_to(100);
  EXPECT_FALSE(form->menubar_shown());
  move_to(20);
  EXPECT_TRUE(form->menubar_shown());
  // The bar is 2 narrower than the window, 600 - 2 = 598, which leaves the frame visible on both
  // sides.
  EXPECT_EQ(form->menubar()->geometry(), QRect(0, 0, 598, 25));
}

}  // namespace
