#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <memory>

#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/ui/menu_utils.h"

namespace {

// A window that answers the full-screen question and counts full-screen toggles.
class Window : public QWidget {
 public:
  bool full_screen = false;
  int toggles = 0;

 protected:
  // Bus messages arrive as a Qt event of their own type, which makes the cast valid. The answer
  // travels back in the event's result field. Returning true ends the handling for all bus
  // messages, including those not named here; other events take the normal path.
  bool event(QEvent* e) override {
    if (e->type() == TznBusEvent::event_type()) {
      auto* be = static_cast<TznBusEvent*>(e);
      if (be->msg == MSG_QUERY_FULL_SCREEN) be->result = full_screen ? 1 : 0;
      if (be->msg == MSG_TOGGLE_FULL_SCREEN) ++toggles;
      return true;
    }
    return QWidget::event(e);
  }
};

class MenuBar : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_cursor_source([this] { return cursor; });
    form.resize(600, 300);
    // The form is the parent of both menus and frees them, unless a test deletes one first.
    file = new QMenu(&form);
    file->addAction(QStringLiteral("New"));
    edit = new QMenu(&form);
    edit->addAction(QStringLiteral("Undo"));
    menu_utils()->init_menu(file);
    menu_utils()->init_menu(edit);
    bar = new TznMenuBar(&form, &form, &form);
    bar->setGeometry(0, 0, 600, 30);
    // The two lists belong together by index: the first caption goes with the first menu.
    bar->set_menus({file, edit}, {QStringLiteral("&File"), QStringLiteral("&Edit")});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The pointer is put on the bar before it appears, so it has no reason to hide while a test
    // sets up.
    cursor = at(300, 15);
    bar->show_me_immediatelly();
  }
  void TearDown() override {
    set_ui_cursor_source({});
    delay().cancel();
    theme_mgr()->set_cur_theme(QString());
  }
  QPoint at(int x, int y) const { return form.mapToGlobal(QPoint(x, y)); }
  void leave_to(QPoint global) {
    // The cursor moves first: a plain leave event carries no position, so the bar has to ask the
    // cursor source while handling it.
    cursor = global;
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &e);
  }
  // Does not move the cursor member; a test sets that itself before calling this.
  void enter() {
    QEnterEvent e(QPointF(300, 15), QPointF(300, 15), QPointF(at(300, 15)));
    QCoreApplication::sendEvent(bar, &e);
  }
  QColor pixel(QPoint p) { return QColor(bar->grab().toImage().pixel(p)); }

  // Declared first, so it is destroyed last and outlives the form with the bar and its timers.
  TznVirtualTime vt;
  QPoint cursor;
  Window form;
  QMenu* file = nullptr;
  QMenu* edit = nullptr;
  TznMenuBar* bar = nullptr;
};

TEST_F(MenuBar, CaptionButtonsHoveredAndPressedInBothThemes) {
  // Three buttons of 40 px, laid out from the right edge of the 600 px bar: 560, 520 and 480.
  EXPECT_EQ(bar->close_rect(), QRect(560, 0, 40, 30));
  EXPECT_EQ(bar->max_rect(), QRect(520, 0, 40, 30));
  EXPECT_EQ(bar->min_rect(), QRect(480, 0, 40, 30));
  for (const char* theme : {"", "dark"}) {
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    TznColors* c = colors();
    QTest::mouseMove(bar, QPoint(540, 15));
    // Three px in from the button's corner, clear of the glyph, so this reads the bare background.
    EXPECT_EQ(pixel(QPoint(523, 3)), c->menu_highlight_background()) << theme;
    EXPECT_EQ(pixel(QPoint(563, 3)), c->window_background()) << theme;
    // The maximise glyph: a 10 px square centred in its button.
    EXPECT_NE(pixel(QPoint(535, 15)), c->menu_highlight_background()) << theme;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(570, 15));
    QTest::mouseMove(bar, QPoint(540, 15), -1);  // still held on close: pressed beats hovered
    EXPECT_EQ(pixel(QPoint(563, 3)), c->menu_mousedown_background()) << theme;
    EXPECT_EQ(pixel(QPoint(523, 3)), c->window_background()) << theme;
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(540, 15));  // released outside: no close
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    QTest::mouseMove(bar, QPoint(300, 15));
    EXPECT_EQ(pixel(QPoint(523, 3)), c->window_background()) << theme;
  }
}

TEST_F(MenuBar, ADropDownButtonLooksSelectedWhileHoveredOrOpen) {
  TznToolButton* b = bar->buttons().at(0);
  // A leave event clears any hover, so the plain look is read first.
  QEvent away(QEvent::Leave);  // the pointer may start over the button
  QCoreApplication::sendEvent(b, &away);
  EXPECT_EQ(b->geometry().x(), 0);
  EXPECT_EQ(b->height(), 25);
  const QColor plain = QColor(b->grab().toImage().pixel(2, 2));
  EXPECT_EQ(plain, colors()->window_background());
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(b->mapToGlobal(QPoint(2, 2))));
  QCoreApplication::sendEvent(b, &e);
  EXPECT_EQ(QColor(b->grab().toImage().pixel(2, 2)), colors()->sheet_card_selected_focus_background());
}

TEST_F(MenuBar, ADoubleClickOnMaximiseTogglesOnce) {
  form.full_screen = true;
  // Sent through the window, so that Qt produces the whole series of presses and releases. Both
  // clicks land on the button, and yet just one toggle may come out.
  QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(540, 15));
  QApplication::processEvents();
  EXPECT_EQ(form.toggles, 1);
  // Elsewhere a double click toggles too (the first click of it started a drag).
  QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(300, 15));
  QApplication::processEvents();
  EXPECT_EQ(form.toggles, 2);
}

TEST_F(MenuBar, LeavingDownwardHidesAfterASecondAndTheSlide) {
  leave_to(at(300, 100));
  EXPECT_TRUE(bar->hiding());
  vt.advance(999);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->y(), 0);
  // The slide happens inside this single call and moves the virtual clock on by itself, which is
  // why the total below is 1000 + 150 = 1150.
  vt.advance(1);  // hide_me: the 150 ms slide runs in its own pump
  EXPECT_FALSE(bar->isVisible());
  // The bar's height of 30 plus one more pixel above the window.
  EXPECT_EQ(bar->y(), -31);
  EXPECT_FALSE(bar->hiding());
  EXPECT_FALSE(bar->timer().is_active());
  EXPECT_EQ(vt.now() - 1'000'000, 1150);
}

TEST_F(MenuBar, LeavingOnePixelUpwardDoesNotHideAndComingBackCancels) {
  leave_to(at(300, -1));
  EXPECT_FALSE(bar->hiding());
  vt.advance(3000);  // the 500 ms check finds the pointer in the hot area
  EXPECT_TRUE(bar->isVisible());
  // Three px above is outside the hot area, while one px above was still part of it.
  leave_to(at(300, -3));
  EXPECT_TRUE(bar->hiding());
  // Less than the full second, so hiding is scheduled but has not begun.
  vt.advance(600);
  cursor = at(300, 15);
  enter();
  EXPECT_FALSE(bar->hiding());
  vt.advance(3000);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->y(), 0);
}

TEST_F(MenuBar, AnOpenDropDownOrADragKeepsItShown) {
  QTest::mouseClick(bar->buttons().at(0), Qt::LeftButton, {}, QPoint(5, 5));
  // Waits for the real window system; the virtual clock has no part in this.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
  EXPECT_TRUE(menu_utils()->is_menu_opened(file));
  leave_to(at(300, 200));
  EXPECT_FALSE(bar->hiding());
  vt.advance(3000);
  EXPECT_TRUE(bar->isVisible());
  QTest::keyClick(file, Qt::Key_Escape);  // closed with the pointer outside: hiding scheduled
  EXPECT_TRUE(bar->hiding());
  // Enough for the second of waiting and the 150 ms slide.
  vt.advance(1200);
  EXPECT_FALSE(bar->isVisible());

  bar->show_me();
  EXPECT_EQ(bar->y(), 0);
  EXPECT_TRUE(bar->timer().is_active());
  // x = 300 lies on the empty part of the bar, between the menus and the caption buttons.
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(300, 15));  // a window drag
  EXPECT_TRUE(bar->ignore_mouseout());
  leave_to(at(300, 200));
  vt.advance(3000);
  EXPECT_TRUE(bar->isVisible());
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(300, 15));
  EXPECT_FALSE(bar->ignore_mouseout());
  // No further leave event is sent. Even if the 500 ms check has to notice the pointer first, 500
  // + 1000 + 150 = 1650 fits into 2000.
  vt.advance(2000);
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(MenuBar, FreedDuringItsOwnSlide) {
  leave_to(at(300, 100));
  // 1070 falls between the start of the slide at 1000 and its end at 1150, so the bar is deleted
  // while its own slide code is still on the stack.
  TznUiTimer killer(nullptr, 1070);  // a close handled in the slide's pump
  killer.set_on_timer([&] {
    killer.stop();
    delete bar;
    bar = nullptr;
  });
  killer.start();
  vt.advance(1200);
  EXPECT_EQ(bar, nullptr);
  // The bar's destructor also has to take back the callback registered for its menu, because the
  // menu lives on.
  EXPECT_FALSE(menu_utils()->has_callback(file));
}

// Shut-down and sign-out disable the deferred calls; freeing the bar then must not end that.
TEST_F(MenuBar, FreeingTheBarLeavesTheDeferredCallsDisabled) {
  leave_to(at(300, 100));
  // The scheduled hiding is the one pending call, and freeing the bar must remove it.
  ASSERT_EQ(delay().pending_count(), 1);
  delay().begin_disable();
  delete bar;
  bar = nullptr;
  EXPECT_TRUE(delay().disabled());
  EXPECT_EQ(delay().pending_count(), 0);
  // Matches begin_disable above; without it the tests that follow would start with deferred calls
  // switched off.
  delay().end_disable();
}

TEST_F(MenuBar, TheOwnerCanDropAMenu) {
  // Cuts the tie in both directions: the button forgets the menu, and the menu loses its callback.
  bar->drop_menu(file);
  EXPECT_EQ(bar->buttons().at(0)->drop_down_menu(), nullptr);
  EXPECT_FALSE(menu_utils()->has_callback(file));
  QTest::mouseClick(bar->buttons().at(0), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(file->isVisible());
  // Allowed because neither the bar nor TearDown uses the menu any more, and the form drops a
  // deleted child by itself.
  delete file;  // and free it
  // The other button has to keep working after its neighbour lost its menu.
  QTest::mouseClick(bar->buttons().at(1), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(edit->isVisible());
  edit->hide();
}

}  // namespace
