// The editor's overlay scroll bar: when it shows and fades, its thumb at 96 and 192 PPI, drags
// and the guards against empty documents.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <vector>

#include "editor/rv_escroll_bar.h"
#include "foundation/ui/timer_driver.h"
#include "platform/ppi.h"

namespace {

// Fixture holding a 400 × 300 view with the bar laid over it. Drags end in the callback, which
// only records the offsets in reported, so no test scrolls anything for real. Fades run on vt,
// which moves only when a test advances it; it is declared before view so that it exists before
// the widgets do and outlives them.
class EScrollBar : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(400, 300);
    bar = new TznRVEScrollBar(&view, &view);
    bar->set_on_dragging_scroll([this](QWidget*, int offset) { reported.push_back(offset); });
    // A white background gives the pixel checks a known colour beside the thumb.
    QPalette pal = bar->palette();
    pal.setColor(bar->backgroundRole(), Qt::white);
    bar->setPalette(pal);
    view.show();
  }
  // The override is global, so the 192 PPI case would otherwise carry over into the next test.
  void TearDown() override { plat::set_ppi_override(96); }
  TznVirtualTime vt{0};
  QWidget view;
  TznRVEScrollBar* bar = nullptr;
  std::vector<int> reported;
};

TEST_F(EScrollBar, ShowsWhileScrollingAndFadesBetween1500And2000Ms) {
  bar->start_showing(3000, 2700, 0);
  // Eight pixels wide with one pixel left free at the right edge: x = 400 − 8 − 1 = 391, over the
  // full height of the view.
  EXPECT_EQ(bar->geometry(), QRect(400 - 8 - 1, 0, 8, 300));
  EXPECT_TRUE(bar->isVisible());
  vt.advance(1400);
  EXPECT_TRUE(bar->isVisible());
  vt.advance(600);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(bar->timer().enabled());
  EXPECT_EQ(bar->start_time(), 0);
  // A drag holds it.
  bar->start_showing(3000, 2700, 0);
  // y = 10 is on the thumb: 300 × 300 / 3000 gives 30 px, held at 40, so at position 0 it covers y
  // 0 to 39. A press beside it would not hold the bar.
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(4, 10));
  vt.advance(5000);
  EXPECT_TRUE(bar->isVisible());
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(4, 10));
  // The 5000 ms of holding already exceed the 2000 ms limit, so 500 ms after the release are
  // enough; letting go does not grant a new 1500 ms.
  vt.advance(500);
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(EScrollBar, ADocumentThatFitsNeverShowsAndResetHides) {
  // The limit is the view height: 300 px of document in 300 px of view has nothing to scroll,
  // while 301 px leaves one pixel and shows the bar.
  bar->start_showing(300, 0, 0);
  EXPECT_FALSE(bar->isVisible());
  bar->start_showing(301, 1, 0);
  EXPECT_TRUE(bar->isVisible());
  bar->reset();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(bar->doc_height(), 0);
  // With the document height back at 0, an update must not bring the bar back.
  bar->update_scrollbar();
  EXPECT_FALSE(bar->isVisible());
}

TEST_F(EScrollBar, TaggedBarKeepsItsGeometry) {
  // Without the tag, start_showing would move the bar to the right edge of the view, as the first
  // test checks.
  bar->set_tag(TznRVEScrollBar::fixed_geometry_tag);
  bar->setGeometry(10, 20, 8, 100);
  bar->start_showing(3000, 2700, 0);
  EXPECT_EQ(bar->geometry(), QRect(10, 20, 8, 100));
  EXPECT_TRUE(bar->isVisible());
}

TEST_F(EScrollBar, ThumbPixelsAt96And192Ppi) {
  // With bar height H = 300, the thumb length is T = H × H / doc_height, held at a minimum that
  // grows with the PPI, and its top is pos × (H − T) / max. The fourth case gives 1 px, held at
  // 40, so at the end the top is 300 − 40 = 260.
  struct Case {
    int ppi, doc_height, max, pos;
    QRect thumb;
  } cases[] = {
      {96, 600, 300, 0, {0, 0, 8, 150}},        // T = 300 × 300 / 600
      {96, 600, 300, 300, {0, 150, 8, 150}},    // at the end
      {96, 600, 300, 100, {0, 50, 8, 150}},     // 100 × 150 / 300
      {96, 90000, 89700, 89700, {0, 260, 8, 40}},  // held at 40 px
      {192, 90000, 89700, 44850, {0, 110, 16, 80}},  // 80 px at 192 PPI; 44850 × 220 / 89700
  };
  for (const Case& c : cases) {
    plat::set_ppi_override(c.ppi);
    bar->ppi_changed();
    bar->start_showing(c.doc_height, c.max, c.pos);
    EXPECT_EQ(bar->thumb_rect(), c.thumb) << c.ppi << " " << c.pos;
    // Painting and hit testing must agree, so the drag area is compared with the same rectangle as
    // the pixels.
    const QImage img = bar->grab().toImage();
    EXPECT_EQ(bar->drag_rect(), c.thumb);
    const QPoint mid = c.thumb.center();
    EXPECT_EQ(img.pixelColor(mid).rgb(), QColor(0xA2, 0xA2, 0xA2).rgb());
    // Samples two pixels above the thumb, or below it when it touches the top. A thumb from 0 to
    // 149 is sampled at 151, one starting at 260 at 258.
    const int outside_y = c.thumb.top() > 0 ? c.thumb.top() - 2 : c.thumb.bottom() + 2;
    EXPECT_EQ(img.pixelColor(mid.x(), outside_y).rgb(), QColor(Qt::white).rgb());
  }
}

TEST_F(EScrollBar, DragsReportTheExactFormula) {
  // H 300, doc 90000: T would be 1 px, so the divisor is 300 − 1 = 299, not 300 − 40.
  bar->start_showing(90000, 89700, 0);
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(4, 10));  // grip 10 px into the thumb
  QTest::mouseMove(bar, QPoint(4, 110));
  ASSERT_EQ(reported.size(), size_t(1));
  // The pointer went from 10 to 110, so the offset is 100 × 89700 / 299 = 30000; dividing by 260
  // would give 34500.
  EXPECT_EQ(reported.back(), qint64(100) * 89700 / 299);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(4, 110));
  QTest::mouseMove(bar, QPoint(4, 150));
  EXPECT_EQ(reported.size(), size_t(1));
  // A press beside the thumb does not start a drag.
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(4, 200));
  QTest::mouseMove(bar, QPoint(4, 250));
  EXPECT_EQ(reported.size(), size_t(1));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(4, 250));
}

TEST_F(EScrollBar, LongSheetsAndEmptyValuesDoNotOverflowOrDivideByZero) {
  // pos × (H − T) passes 2^31 for a very long sheet.
  view.resize(400, 3000);
  // The product is about 1,999,997,000 × 2960, near 5.9 × 10^12, which needs 64-bit arithmetic.
  // The thumb is held at 40 px and ends at 2960.
  bar->start_showing(2'000'000'000, 1'999'997'000, 1'999'997'000);
  EXPECT_EQ(bar->thumb_rect(), QRect(0, 2960, 8, 40));
  bar->start_showing(5000, 0, 10);  // max 0
  EXPECT_EQ(bar->thumb_rect().top(), 0);
  // A zero height would be the divisor of the thumb length, so painting, pressing and moving are
  // each tried, and none may report an offset.
  bar->start_showing(0, 0, 0);
  bar->grab();
  QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(4, 5));
  QTest::mouseMove(bar, QPoint(4, 50));
  EXPECT_TRUE(reported.empty());
  QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(4, 50));
}

}  // namespace
