#include <gtest/gtest.h>

#include <memory>
#include <QPointingDevice>
#include <QTest>
#include <QWidget>
#include <vector>

#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/scroll_bar.h"
#include "platform/ppi.h"

namespace {

// A view of 300 × 200 with both bars; the pointer is far away unless a test moves it.
class ScrollBars : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_cursor_source([this] { return cursor; });
    view.resize(300, 200);
    vbar = new TznScrollBar(&view, &view);
    hbar = new TznHScrollBar(&view, &view);
    vbar->set_on_dragging_scroll([this](QWidget*, int offset) { reported.push_back(offset); });
    hbar->set_on_dragging_scroll([this](QWidget*, int offset) { reported.push_back(offset); });
    view.show();
  }
  void TearDown() override {
    set_ui_cursor_source({});
    plat::set_ppi_override(96);
  }
  TznVirtualTime vt{0};  // 0 is a valid time for the fading rule
  QPoint cursor{-1000, -1000};
  QWidget view;
  TznScrollBar* vbar = nullptr;
  TznHScrollBar* hbar = nullptr;
  std::vector<int> reported;
};

TEST_F(ScrollBars, AlignedToTheParentsEdgesAtScaledThickness) {
  EXPECT_EQ(vbar->geometry(), QRect(292, 0, 8, 200));
  EXPECT_EQ(hbar->geometry(), QRect(0, 192, 300, 8));
  view.resize(400, 100);
  EXPECT_EQ(vbar->geometry(), QRect(392, 0, 8, 100));
  plat::set_ppi_override(192);
  vbar->ppi_changed();
  hbar->ppi_changed();
  EXPECT_EQ(vbar->geometry(), QRect(384, 0, 16, 100));
  EXPECT_EQ(hbar->geometry(), QRect(0, 84, 400, 16));
}

TEST_F(ScrollBars, ContentThatFitsNeverShowsTheBar) {
  vbar->set_content_height(200);
  hbar->set_content_width(300);
  for (int i = 0; i < 5; ++i) {
    vbar->start_showing(0);
    hbar->start_showing(0);
    vt.advance(300);
    EXPECT_FALSE(vbar->isVisible());
    EXPECT_FALSE(hbar->isVisible());
  }
  // A visible height given by the owner counts too.
  vbar->set_parent_height(150);
  EXPECT_TRUE(vbar->isVisible());
}

TEST_F(ScrollBars, AShownBarHidesAtTheFirstTickAfterASecondUnlessHovered) {
  vbar->set_content_height(1000);
  vbar->start_showing(0);  // at time 0
  EXPECT_TRUE(vbar->isVisible());
  vt.advance(500);
  EXPECT_TRUE(vbar->isVisible());  // 500 ms: too recent
  vt.advance(499);
  EXPECT_TRUE(vbar->isVisible());
  vt.advance(1);  // the tick at 1000 ms
  EXPECT_FALSE(vbar->isVisible());
  EXPECT_FALSE(vbar->timer().is_active());

  // Showing again at 1200 while the timer is off: ticks at 1700 and 2200.
  vt.advance(200);
  vbar->start_showing(40);
  vt.advance(500);
  cursor = vbar->mapToGlobal(QPoint(vbar->width(), 10));  // the bar's last column counts
  vt.advance(500);
  EXPECT_TRUE(vbar->isVisible());
  vt.advance(2000);
  EXPECT_TRUE(vbar->isVisible());
  cursor = QPoint(-1000, -1000);
  vt.advance(500);
  EXPECT_FALSE(vbar->isVisible());
  EXPECT_FALSE(vbar->started());
}

// An owner that hands its bar the content height while it paints, as the library's views do.
class SizingOwner : public QWidget {
 public:
  int paints = 0;
  TznScrollBar* bar = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++paints;
    if (bar) bar->set_content_height(1000);
  }
};

TEST_F(ScrollBars, AShownBarDoesNotKeepItsOwnerRepainting) {
  SizingOwner owner;
  owner.resize(300, 200);
  owner.bar = new TznScrollBar(&owner, &owner);
  owner.show();
  owner.bar->start_showing(0);  // the time stands still: the bar stays shown
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const int settled = owner.paints;
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(owner.paints, settled);
  EXPECT_TRUE(owner.bar->isVisible());

  // A moved thumb is painted.
  owner.bar->start_showing(400);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(owner.bar->drag_rect(), owner.bar->thumb_rect());
  EXPECT_GT(owner.bar->drag_rect().top(), 0);
}

TEST_F(ScrollBars, ThumbLengthAndPosition) {
  struct Case { int ppi, content, offset; QRect thumb; };
  const Case cases[] = {
      {96, 400, 0, QRect(0, 0, 8, 100)},         // 200 × 200 / 400
      {96, 400, 200, QRect(0, 100, 8, 100)},     // at the end
      {96, 400, 100, QRect(0, 50, 8, 100)},
      {96, 100000, 0, QRect(0, 0, 8, 40)},       // very long: scale(40)
      {96, 100000, 99800, QRect(0, 160, 8, 40)},
      {192, 100000, 0, QRect(0, 0, 16, 80)},
  };
  for (const Case& c : cases) {
    plat::set_ppi_override(c.ppi);
    vbar->ppi_changed();
    vbar->set_content_height(c.content);
    vbar->start_showing(c.offset);
    EXPECT_EQ(vbar->thumb_rect(), c.thumb) << c.ppi << " " << c.content << " " << c.offset;
  }
  hbar->set_content_width(900);
  hbar->start_showing(600);
  EXPECT_EQ(hbar->thumb_rect(), QRect(200, 0, 100, 8));  // 300 × 300 / 900, at the end
}

TEST_F(ScrollBars, DraggingTheThumbReportsUnclampedOffsets) {
  vbar->set_content_height(400);  // thumb 100 px, 200 px of travel for 200 px of content
  vbar->start_showing(0);
  QTest::mousePress(vbar, Qt::LeftButton, {}, QPoint(4, 150));  // below the thumb: nothing
  QTest::mouseMove(vbar, QPoint(4, 170));
  QTest::mouseRelease(vbar, Qt::LeftButton, {}, QPoint(4, 170));
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(vbar->dragging());

  QTest::mousePress(vbar, Qt::LeftButton, {}, QPoint(4, 50));
  EXPECT_TRUE(vbar->dragging());
  QTest::mouseMove(vbar, QPoint(4, 60));  // 10 × 200 / (200 − 100)
  QTest::mouseMove(vbar, QPoint(4, 45));
  QTest::mouseMove(vbar, QPoint(4, 199));  // beyond the end: the owner clamps
  // The content shrank to fit during the drag: nothing to report (no division by zero).
  vbar->set_content_height(200);
  QTest::mouseMove(vbar, QPoint(4, 100));
  vbar->set_content_height(150);
  QTest::mouseMove(vbar, QPoint(4, 101));
  QTest::mouseRelease(vbar, Qt::LeftButton, {}, QPoint(4, 101));
  EXPECT_EQ(reported, (std::vector<int>{20, -10, 298}));

  // Long content: the divisor is the unclamped thumb, not scale(40).
  reported.clear();
  vbar->set_content_height(100000);  // exact thumb 200 × 200 / 100000 = 0
  vbar->start_showing(0);
  QTest::mousePress(vbar, Qt::LeftButton, {}, QPoint(4, 10));
  QTest::mouseMove(vbar, QPoint(4, 11));
  QTest::mouseRelease(vbar, Qt::LeftButton, {}, QPoint(4, 11));
  EXPECT_EQ(reported, std::vector<int>{(100000 - 200) / 200});

  reported.clear();
  hbar->set_content_width(600);  // thumb 150, travel 150 for 300
  hbar->start_showing(0);
  QTest::mousePress(hbar, Qt::LeftButton, {}, QPoint(10, 4));
  QTest::mouseMove(hbar, QPoint(25, 4));
  QTest::mouseRelease(hbar, Qt::LeftButton, {}, QPoint(25, 4));
  EXPECT_EQ(reported, std::vector<int>{30});
}

TEST_F(ScrollBars, ADragKeepsTheBarShown) {
  vbar->set_content_height(400);
  vbar->start_showing(0);
  QTest::mousePress(vbar, Qt::LeftButton, {}, QPoint(4, 5));
  vt.advance(3000);
  EXPECT_TRUE(vbar->isVisible());
  QTest::mouseRelease(vbar, Qt::LeftButton, {}, QPoint(4, 5));
  vt.advance(500);
  EXPECT_FALSE(vbar->isVisible());
}

TEST_F(ScrollBars, ATouchPanReportsOnlyBetweenItsFirstAndLastEvents) {
  // Qt leaves the simulated device to its caller.
  const std::unique_ptr<QPointingDevice> owned_touch(QTest::createTouchDevice());
  QPointingDevice* touch = owned_touch.get();
  // An owner that scrolls at once, as views do: the bar remembers the offset it then has.
  vbar->set_on_dragging_scroll([this](QWidget*, int offset) {
    reported.push_back(offset);
    vbar->start_showing(offset);
  });
  vbar->set_content_height(400);
  vbar->start_showing(0);
  QTest::touchEvent(&view, touch).press(0, vbar->mapTo(&view, QPoint(4, 10)));
  EXPECT_TRUE(reported.empty());
  QTest::touchEvent(&view, touch).move(0, vbar->mapTo(&view, QPoint(4, 20)));
  EXPECT_EQ(reported, std::vector<int>{20});
  QTest::touchEvent(&view, touch).move(0, vbar->mapTo(&view, QPoint(4, 25)));
  EXPECT_EQ(reported, (std::vector<int>{20, 30}));
  QTest::touchEvent(&view, touch).release(0, vbar->mapTo(&view, QPoint(4, 90)));
  EXPECT_EQ(reported.size(), 2u);  // the last event moves nothing

  // Two fingers: no pan.
  reported.clear();
  QTest::touchEvent(&view, touch).press(0, vbar->mapTo(&view, QPoint(2, 10))).press(1, vbar->mapTo(&view, QPoint(6, 10)));
  QTest::touchEvent(&view, touch).move(0, vbar->mapTo(&view, QPoint(2, 50))).move(1, vbar->mapTo(&view, QPoint(6, 50)));
  QTest::touchEvent(&view, touch).release(0, vbar->mapTo(&view, QPoint(2, 50))).release(1, vbar->mapTo(&view, QPoint(6, 50)));
  EXPECT_TRUE(reported.empty());
}

TEST_F(ScrollBars, PaintedThumbAndBackgroundInBothThemes) {
  for (const char* theme : {"", "dark"}) {
    theme_mgr()->set_cur_theme(QString::fromLatin1(theme));
    vbar->set_color(QColor(theme[0] ? 0x20 : 0xF0, 0x30, 0x40));
    vbar->set_content_height(400);
    vbar->start_showing(100);  // thumb from 50 to 150
    const QImage img = vbar->grab().toImage();
    EXPECT_EQ(QColor(img.pixel(0, 100)), vbar->color()) << theme;  // narrowed by scale(1)
    EXPECT_EQ(QColor(img.pixel(4, 100)), QColor(0xA2, 0xA2, 0xA2)) << theme;
    EXPECT_EQ(QColor(img.pixel(4, 20)), vbar->color()) << theme;
    EXPECT_EQ(vbar->drag_rect(), QRect(0, 50, 8, 100));

    // With blur the mask of the theme is drawn instead of the colour.
    vbar->set_blur(true);
    EXPECT_TRUE(vbar->mask_loaded());
    const QImage masked = vbar->grab().toImage();
    EXPECT_NE(QColor(masked.pixel(4, 20)), vbar->color()) << theme;
    vbar->set_blur(false);
  }
  theme_mgr()->set_cur_theme(QString());
}

}  // namespace
