// The workspace panel with recording views: the library's width and place, the slide on the
// virtual clock, automatic hiding, the horizontal wheel, menu states and the delegates.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "common/test_support.h"
#include "foundation/ui/timer_driver.h"
#include "shell/main_form.h"
#include "shell/main_panel.h"
#include "shell/shell_test_support.h"
#include "store/db.h"
#include "store/user_mgr.h"

namespace {

using shelltest::FakeViews;

// The token is stored before the panel is built. The form owns the panel as its child, so the raw
// pointer lives as long as the form. Values the panel is to restore must be in the store before
// this constructor runs.
struct Workspace {
  explicit Workspace(int width = 1200) {
    user_mgr()->save_token(QStringLiteral("t"));
    form.resize(width, 800);
    panel = new TznMainPanel(&form);
    panel->setGeometry(0, 0, width, 800);
    panel->init(&form);
    form.show();
  }
  QWidget form;
  TznMainPanel* panel;
};

// The event is sent, not posted, so the widget has handled it when this returns.
void wheel(QWidget* w, int d) {
  // d is positive to the right; Qt counts a tilt to the left as positive.
  QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(-d, 0), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

TEST(MainPanel, StoredLibraryWidthWithinBounds) {
  // At a width of 1200, numbers under 440 rise to 440, and 1300, wider than the panel, gives 440
  // too. Text that is no number counts as a missing value and gives 600.
  const struct {
    const char* stored;
    int expected;
  } cases[] = {{nullptr, 600}, {"300", 440}, {"439", 440}, {"500", 500}, {"1300", 440}, {"oops", 600}};
  for (const auto& c : cases) {
    FakeViews views;
    // The case without a value has to come first: the store outlives the round, so a later one
    // would find a width left there.
    if (c.stored) db()->save_info(QStringLiteral("def_libwidth"), QString::fromLatin1(c.stored));
    Workspace ws;
    EXPECT_EQ(ws.panel->library_width(), c.expected) << (c.stored ? c.stored : "none");
    EXPECT_EQ(views.library->widget()->width(), c.expected);
    EXPECT_EQ(views.editor->widget()->x(), c.expected + 4);
    ws.panel->uninit();
  }
  // The last round stored "oops"; finding 600 here shows that the panel wrote its own width back.
  EXPECT_EQ(db()->load_info(QStringLiteral("def_libwidth")), QStringLiteral("600"));
}

TEST(MainPanel, HiddenLibraryStaysHiddenAtFirstShowing) {
  FakeViews views;
  db()->save_info(QStringLiteral("def_showlib"), false);
  Workspace ws;
  ws.panel->hide();
  ws.panel->library_view_loaded();
  EXPECT_FALSE(ws.panel->isVisible());  // queued to the next turn
  QCoreApplication::processEvents();
  EXPECT_TRUE(ws.panel->isVisible());
  EXPECT_FALSE(ws.panel->library_visible());
  EXPECT_FALSE(views.library->widget()->isVisible());
  EXPECT_EQ(views.editor->widget()->geometry(), QRect(0, 0, 1200, 800));
}

TEST(MainPanel, SlideIsSteppedFrameByFrameAndRefusesCommandsMeanwhile) {
  FakeViews views;
  db()->save_info(QStringLiteral("def_libwidth"), 500);
  // Made before the workspace; the slide then moves only when the test drives this clock.
  TznVirtualTime clock;
  Workspace ws;
  TznMainPanel* p = ws.panel;
  ASSERT_TRUE(p->library_visible());
  p->switch_library();
  ASSERT_TRUE(p->animating());
  EXPECT_FALSE(views.library->widget()->isVisible());
  // 500 for the library and 4 for the gap; the text column begins 10 further in, at 514.
  EXPECT_EQ(p->animating_view_left(), 504);
  EXPECT_EQ(p->animating_editor_left(), 514);  // the text column's offset in the view
  // About half of the way: 504 / 2 = 252, with a tolerance of 10 for the frame on which the clock
  // stops.
  clock.advance(150);
  EXPECT_NEAR(p->animating_view_left(), 252, 10);
  // The column moves towards the middle of the whole panel: (1200 - 200) / 2.
  EXPECT_NEAR(p->animating_editor_left(), (514 + 500) / 2, 10);
  const QImage frame = p->grab().toImage();
  EXPECT_EQ(frame.pixelColor(p->animating_editor_left() + 5, 50), QColor(Qt::red));
  // A switch that was queued instead of dropped could bring the library back after the slide, and
  // the checks below would fail.
  p->switch_library();  // refused
  p->show_libview(false);
  clock.advance(160);
  EXPECT_FALSE(p->animating());
  EXPECT_FALSE(p->library_visible());
  EXPECT_FALSE(views.library->widget()->isVisible());
  EXPECT_EQ(views.editor->widget()->geometry(), QRect(0, 0, 1200, 800));

  p->switch_library();
  clock.advance(100);
  EXPECT_TRUE(p->animating());
  EXPECT_GT(p->animating_view_left(), 0);
  EXPECT_LT(p->animating_view_left(), 504);
  clock.finish();
  EXPECT_TRUE(p->library_visible());
  EXPECT_TRUE(views.library->widget()->isVisible());
  EXPECT_EQ(views.editor->widget()->x(), 504);
}

TEST(MainPanel, NarrowingHidesTheLibraryAndWideningShowsItOnlyWhenHiddenAutomatically) {
  FakeViews views;
  db()->save_info(QStringLiteral("def_libwidth"), 480);
  TznVirtualTime clock;
  Workspace ws;
  TznMainPanel* p = ws.panel;
  // At 890 the editor keeps 890 - 480 - 4 = 406, enough for the limit of 400; at 880 it keeps 396
  // and the library goes.
  views.editor->min_width = 500;  // 80 %: 400
  p->resize(890, 800);             // editor 406
  p->check_sizing_width_dec();
  EXPECT_FALSE(p->animating());
  p->resize(880, 800);  // editor 396
  p->check_sizing_width_dec();
  clock.finish();
  EXPECT_FALSE(p->library_visible());
  EXPECT_TRUE(p->last_auto_hide_lib());
  p->resize(880, 800);
  p->check_sizing_width_inc();  // 880 - 480 = 400: not more than 400
  EXPECT_FALSE(p->animating());
  p->resize(881, 800);
  p->check_sizing_width_inc();
  clock.finish();
  EXPECT_TRUE(p->library_visible());
  EXPECT_FALSE(p->last_auto_hide_lib());

  // Hiding by hand must not count as automatic: at 1200 there is ample room, 1200 - 480 = 720, and
  // the library still stays away.
  p->switch_library();  // by hand
  clock.finish();
  ASSERT_FALSE(p->library_visible());
  p->resize(1200, 800);
  p->check_sizing_width_inc();
  clock.finish();
  EXPECT_FALSE(p->library_visible());
}

TEST(MainPanel, HorizontalWheelBeyondSixtyMovesTheLibrary) {
  FakeViews views;
  TznVirtualTime clock;
  Workspace ws;
  TznMainPanel* p = ws.panel;
  // The steps build on each other: a step starts from the state the one before left. Exactly 60
  // does nothing either way, -61 hides, 61 shows, and -100 on a hidden library changes nothing.
  const struct {
    int d;
    bool visible_after;
  } steps[] = {{-60, true}, {60, true}, {61, true}, {-61, false}, {-100, false}, {-60, false}, {60, false}, {61, true}};
  for (const auto& s : steps) {
    wheel(views.editor->widget(), s.d);
    // The slide has to end before the next step, since commands are refused while it runs.
    clock.finish();
    EXPECT_EQ(p->library_visible(), s.visible_after) << s.d;
  }
}

TEST(MainPanel, SelectAllFollowsTheFocusedPart) {
  FakeViews views;
  auto form = std::make_unique<TMainForm>();
  user_mgr()->save_token(QStringLiteral("t"));
  form->show_main_panel();
  TznMainPanel* p = form->main_panel();
  QAction* selall = form->item(QStringLiteral("menu_selall"));
  ASSERT_TRUE(p && selall);
  EXPECT_EQ(p->menu_item("selall"), selall);
  views.library->card_list = true;  // focused card list, empty sheet list
  p->update_edit_menu();
  EXPECT_FALSE(selall->isEnabled());
  EXPECT_FALSE(form->item(QStringLiteral("menu_find"))->isEnabled());
  views.library->focused_edit = true;
  p->update_edit_menu();
  EXPECT_TRUE(selall->isEnabled());
  // Drops what the log has gathered so far, so that the list below holds just the two commands,
  // both sent to the library.
  views.log.calls.clear();
  p->select_all();
  p->undo();
  EXPECT_EQ(views.log.calls, (QStringList{"lib.select_all", "lib.undo"}));
  views.library->focused_edit = false;
  views.library->card_list = false;
  views.editor->enabled = false;
  p->update_edit_menu();
  p->update_markup_menu();
  EXPECT_FALSE(selall->isEnabled());
  EXPECT_FALSE(form->item(QStringLiteral("menu_strong"))->isEnabled());
}

TEST(MainPanel, MindMapMovesReachTheEditorWithTheItemNumberFirst) {
  FakeViews views;
  Workspace ws;
  // The log puts each number ahead of its text; the flag before them is 1 for a move above and 0
  // for a move to a parent.
  ws.panel->mindmap_form_move_para_above(QStringLiteral("p"), 1, QStringLiteral("t"), 2, QStringLiteral("l"), 3);
  ws.panel->mindmap_form_move_para_parent(QStringLiteral("p"), 4, QStringLiteral("t"), 5, QStringLiteral("l"), 6);
  EXPECT_EQ(views.log.calls, (QStringList{"ed.move:1:1,p,2,t,3,l", "ed.move:0:4,p,5,t,6,l"}));
}

}  // namespace
