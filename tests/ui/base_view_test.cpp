/*
 * Drives a scrolling view base through a recording subclass and checks its hooks, offset clamping,
 * input handling and clipped drawing. Most checks turn on one sum: the largest offset M is the
 * drawn content height plus 10, plus any fixed header and footer, minus the view's height. The
 * fixture replaces the cursor source and holds a virtual clock, so pointer positions and deferred
 * calls are set by the test and not by the desktop. A height reaches the view through a paint,
 * which is why tests set the content before they scroll. The pixel tests render the view into an
 * image with a chosen draw callback and sample single points.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>

#include "foundation/delay.h"
#include "foundation/ui/base_view.h"
#include "foundation/ui/cursor.h"

namespace {

// A view of configurable content height that records its hooks.
class TestView : public TznBaseView {
 public:
  TestView(QWidget* owner, QWidget* form) : TznBaseView(owner, form) {}
  int content = 100;
  int draws = 0, scrolls = 0, lefts = 0, doubles = 0, presses = 0, moves = 0;
  QStringList order;
  // Runs inside draw_content, so a test can call the protected drawing methods, made public below,
  // at the moment the view is painting.
  std::function<void(TestView&)> draw;

  using TznBaseView::draw_line;
  using TznBaseView::draw_text;
  using TznBaseView::fill_round_rect;
  using TznBaseView::draw_graphic;
  using TznBaseView::set_fixed_footer;
  using TznBaseView::set_fixed_header;

 protected:
  void create_controls(QWidget*) override { order << QStringLiteral("create"); }
  void apply_theme() override {
    order << QStringLiteral("theme");
    set_color(Qt::white);
  }
  void arrange_controls() override { order << QStringLiteral("arrange"); }
  // The return value is the content height the view learns from this paint. It is reported
  // whatever the draw callback did, so a test can claim more height than it really draws.
  int draw_content() override {
    ++draws;
    if (draw) draw(*this);
    return content;
  }
  void scrolled() override { ++scrolls; }
  void mouse_left() override { ++lefts; }
  void double_clicked() override {
    ++doubles;
    order << QStringLiteral("double");
  }
  void do_after_mousedown(int, int, bool, bool, bool) override {
    ++presses;
    order << QStringLiteral("press");
  }
  void do_after_mouseup(int, int, bool, bool, bool) override { order << QStringLiteral("release"); }
  void do_after_mousemove(int, int) override { ++moves; }
};

class BaseView : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures the fixture, so TearDown has to remove it before the fixture is gone.
    set_ui_cursor_source([this] { return cursor; });
    form.resize(400, 300);
    view = TznBaseView::create<TestView>(&form, &form);
    view->setGeometry(0, 0, 200, 200);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Showing and sizing the view may already have counted a scroll; tests count from zero.
    view->scrolls = 0;
  }
  void TearDown() override {
    set_ui_cursor_source({});
    // Drops calls a test left pending, so that none can run against a view that is about to be
    // freed.
    delay().cancel();
  }
  // The content height is learnt when the view paints.
  void set_content(int h) {
    view->content = h;
    view->repaint();
  }
  void wheel(int delta) {
    // The event position is fixed at (50, 50), inside the view. Tests move the cursor member
    // instead, and that is what decides whether the view takes the wheel.
    QWheelEvent e(QPointF(50, 50), QPointF(view->mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Cleared first, so that the flag read back afterwards shows a deliberate accept by a receiver
    // and not a default.
    e.setAccepted(false);
    QCoreApplication::sendEvent(view, &e);
    wheel_accepted = e.isAccepted();
  }
  // Declared before the form and therefore destroyed after it: the view, a child of the form,
  // still has the virtual clock while it is being freed.
  TznVirtualTime vt;
  // Far outside the form, so the pointer counts as away until a test places it.
  QPoint cursor{-1000, -1000};
  QWidget form;
  TestView* view = nullptr;
  bool wheel_accepted = false;
};

TEST_F(BaseView, ConstructionRunsTheHooksOnTheSubclassInOrder) {
  // A base class constructor can't reach overrides of a subclass, so these entries appear only
  // because the create function runs the hooks once the TestView exists.
  EXPECT_EQ(view->order, (QStringList{"create", "theme", "arrange"}));
  EXPECT_EQ(view->scrollbar()->parentWidget(), view);
}

TEST_F(BaseView, BeforeItsFirstPaintTheSetterRendersOnceToLearnTheHeight) {
  QWidget hidden;
  auto* v = TznBaseView::create<TestView>(&hidden, &hidden);
  v->setGeometry(0, 0, 200, 200);
  v->content = 390;
  v->set_top_offset(1000);  // never shown: rendered once into a buffer, then clamped
  EXPECT_EQ(v->draws, 1);
  EXPECT_EQ(v->content_height(), 400);  // content + 10
  // M = 400 − 200 = 200, so the requested 1000 is cut to 200.
  EXPECT_EQ(v->top_offset(), 200);
  EXPECT_EQ(v->scrolls, 1);
}

TEST_F(BaseView, ShortContentKeepsTheOffsetAtZero) {
  set_content(50);
  view->set_top_offset(40);
  EXPECT_EQ(view->top_offset(), 0);
  // With 50 + 10 = 60 rows in a 200 high view M is negative and counts as 0. The request for 40
  // becomes 0, which is the old value, so no scroll is reported.
  EXPECT_EQ(view->scrolls, 0);  // unchanged
  cursor = view->mapToGlobal(QPoint(50, 50));
  wheel(-120);
  // A pointer inside is enough for the wheel to be taken, even when there is nothing to scroll.
  EXPECT_TRUE(wheel_accepted);
  EXPECT_EQ(view->top_offset(), 0);
}

TEST_F(BaseView, TheSetterClampsAndAnUnchangedValueDoesNothing) {
  set_content(490);  // M = 500 − 200
  view->set_top_offset(1000);
  EXPECT_EQ(view->top_offset(), 300);
  EXPECT_EQ(view->scrolls, 1);
  const int draws = view->draws;
  view->set_top_offset(300);
  view->set_top_offset(400);  // clamps to the same value
  EXPECT_EQ(view->draws, draws);
  EXPECT_EQ(view->scrolls, 1);
  // Values below zero are clamped as well: 300 goes to 0, a real change, so it counts as the
  // second scroll and repaints.
  view->set_top_offset(-5);
  EXPECT_EQ(view->top_offset(), 0);
  EXPECT_EQ(view->scrolls, 2);
  EXPECT_GT(view->draws, draws);
  // Scroll bar shown only once loaded.
  EXPECT_FALSE(view->scrollbar()->isVisible());
  view->set_loaded(true);
  view->set_top_offset(20);
  EXPECT_TRUE(view->scrollbar()->isVisible());
}

TEST_F(BaseView, TheWheelStepsPer120UnitsOnlyWithTheCursorInside) {
  set_content(490);
  // Already the current offset, so it adds nothing to the scroll count checked below.
  view->set_top_offset(0);
  cursor = view->mapToGlobal(QPoint(201, 50));  // outside: left to others
  wheel(-120);
  EXPECT_FALSE(wheel_accepted);
  EXPECT_EQ(view->top_offset(), 0);
  cursor = view->mapToGlobal(QPoint(200, 200));  // the edge counts as inside
  // Two notches of 120 give two steps of 10 px. Each step reports its own scroll and its own mouse
  // move, hence the two counts of 2 below.
  wheel(-240);
  EXPECT_EQ(view->top_offset(), 20);
  EXPECT_EQ(view->scrolls, 2);
  EXPECT_EQ(view->moves, 2);
  wheel(-60);  // a touchpad: half a notch, then the other half
  EXPECT_EQ(view->top_offset(), 20);
  wheel(-60);
  EXPECT_EQ(view->top_offset(), 30);
  // Three notches back take 30 to exactly 0.
  wheel(360);
  EXPECT_EQ(view->top_offset(), 0);
  EXPECT_TRUE(view->scrollbar()->isVisible());  // the wheel shows it, loaded or not
}

TEST_F(BaseView, AHeightChangeClampsWithTheBandsAndAWidthChangeDoesNothing) {
  view->set_fixed_header(20);
  view->set_fixed_footer(30);
  set_content(490);  // M = 500 + 50 − 200 = 350
  view->set_top_offset(1000);
  EXPECT_EQ(view->top_offset(), 350);
  const int scrolls = view->scrolls;
  // M depends on the height alone, so a wider view keeps its offset and reports no scroll.
  view->resize(300, 200);
  EXPECT_EQ(view->scrolls, scrolls);
  // The new M is 550 − 250 = 300. The old offset of 350 would leave 50 empty rows at the bottom,
  // so it is cut and reported once.
  view->resize(300, 250);  // M = 300: the last rows stay in view
  EXPECT_EQ(view->top_offset(), 300);
  EXPECT_EQ(view->scrolls, scrolls + 1);
}

TEST_F(BaseView, MakeRectVisibleScrollsBothWays) {
  // The rectangles below are in client coordinates, as seen at the current offset. Between the
  // bands the view shows y 20 to 170.
  view->set_fixed_header(20);
  view->set_fixed_footer(30);
  set_content(990);
  view->set_top_offset(100);
  view->make_rect_visible(QRect(0, 160, 10, 20));  // bottom 180 + 20 > 170: by 180 + 30 − 200
  EXPECT_EQ(view->top_offset(), 110);
  // The test for "too low" keeps a 20 px reserve, but the move puts the bottom exactly on the
  // footer line at 170. A rectangle ending at 155 was already in view and still gets moved, from
  // offset 110 to 95.
  view->make_rect_visible(QRect(0, 130, 10, 25));  // bottom 155 + 20 > 170: by −15, the content moves down
  EXPECT_EQ(view->top_offset(), 95);
  view->make_rect_visible(QRect(0, 5, 10, 10));  // above the header: by 5 − 20
  EXPECT_EQ(view->top_offset(), 80);
  // 70 + 20 = 90 stays under 170 and 60 is below the header, so neither rule applies.
  view->make_rect_visible(QRect(0, 60, 10, 10));  // visible: unchanged
  EXPECT_EQ(view->top_offset(), 80);
}

TEST_F(BaseView, DraggingTheBarAndPanningScrollTheView) {
  set_content(390);  // M = 200
  view->set_loaded(true);
  view->set_top_offset(0);
  // The bar has to be on screen before it can take the mouse press.
  view->scrollbar()->start_showing(0);
  QTest::mousePress(view->scrollbar(), Qt::LeftButton, {}, QPoint(4, 10));
  QTest::mouseMove(view->scrollbar(), QPoint(4, 60));  // 50 × 200 / 100
  EXPECT_EQ(view->top_offset(), 100);
  // The drag is now 110 px from the press, which asks for 220; the clamp leaves 200.
  QTest::mouseMove(view->scrollbar(), QPoint(4, 120));  // beyond M
  QTest::mouseRelease(view->scrollbar(), Qt::LeftButton, {}, QPoint(4, 120));
  EXPECT_EQ(view->top_offset(), 200);

  // Qt leaves the simulated device to its caller.
  const std::unique_ptr<QPointingDevice> owned_touch(QTest::createTouchDevice());
  QPointingDevice* touch = owned_touch.get();
  // Sent to the form, so the touch has to find its way to the view under the point. The temporary
  // sequence object delivers its event when the statement ends, so each line is one separate
  // event.
  QTest::touchEvent(&form, touch).press(0, QPoint(50, 100));
  QTest::touchEvent(&form, touch).move(0, QPoint(50, 130));  // finger down: content follows
  EXPECT_EQ(view->top_offset(), 170);
  QTest::touchEvent(&form, touch).move(0, QPoint(50, 120));
  EXPECT_EQ(view->top_offset(), 180);
  // A release 100 px higher would have pushed the offset on to M = 200, so staying at 180 proves
  // that its position is ignored.
  QTest::touchEvent(&form, touch).release(0, QPoint(50, 20));  // the last event moves nothing
  EXPECT_EQ(view->top_offset(), 180);
}

TEST_F(BaseView, LeavingOntoTheScrollBarIsNoLeave) {
  set_content(490);
  view->set_top_offset(10);
  view->scrollbar()->start_showing(10);
  QEvent leave(QEvent::Leave);
  // x 195 also lies in the 10 px margin at the right edge, so it is the bar alone that stops this
  // from counting as a leave.
  cursor = view->mapToGlobal(QPoint(195, 100));  // on the bar, 5 px from the edge
  QCoreApplication::sendEvent(view, &leave);
  EXPECT_EQ(view->lefts, 0);
  // y 191 is still inside the 200 high view, but past 190, where the margin begins.
  cursor = view->mapToGlobal(QPoint(100, 191));  // inside the 10 px margin
  QCoreApplication::sendEvent(view, &leave);
  EXPECT_EQ(view->lefts, 1);
}

TEST_F(BaseView, ThePointerNearTheRightEdgeShowsTheBarAfter60Ms) {
  set_content(490);
  view->set_top_offset(40);
  // Both the event and the cursor source must agree: the move starts the deferred call, and the
  // call asks the cursor source again when it runs.
  cursor = view->mapToGlobal(QPoint(194, 50));
  QTest::mouseMove(view, QPoint(194, 50));
  EXPECT_FALSE(view->scrollbar()->isVisible());
  vt.advance(100);  // the deferred-call pass
  EXPECT_TRUE(view->scrollbar()->isVisible());
  EXPECT_EQ(view->scrollbar()->offset(), 40);

  // Moved away meanwhile: nothing; a view freed meanwhile drops the call.
  cursor = view->mapToGlobal(QPoint(100, 50));
  vt.advance(1000);
  ASSERT_FALSE(view->scrollbar()->isVisible());
  QTest::mouseMove(view, QPoint(194, 50));
  cursor = view->mapToGlobal(QPoint(100, 50));
  vt.advance(100);
  EXPECT_FALSE(view->scrollbar()->isVisible());
  QTest::mouseMove(view, QPoint(194, 50));
  // The form drops a deleted child from its list, so it won't free the view a second time. The
  // view pointer is stale from here on and TearDown does not use it.
  delete view;
  vt.advance(100);
  EXPECT_EQ(delay().pending_count(), 0);
}

TEST_F(BaseView, ADoubleClickIsADoubleClickThenAPress) {
  // Forgets the entries made during construction.
  view->order.clear();
  // Through the window system, as a real double click arrives.
  QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_EQ(view->order, (QStringList{"press", "release", "double", "press", "release"}));
}

// Pixels: header 20 and footer 20 on a 200 × 200 white view scrolled by 30.
class BaseViewPixels : public BaseView {
 protected:
  // M becomes 1000 + 40 − 200 = 840, which leaves room for the offset of 30. The scrolling area is
  // client y 20 to 180, and client y is content y minus the offset; the header height is not
  // added.
  void SetUp() override {
    BaseView::SetUp();
    view->set_fixed_header(20);
    view->set_fixed_footer(20);
    set_content(990);
  }
  QImage render(std::function<void(TestView&)> draw, int offset = 30) {
    // Stored before scrolling, because a changed offset repaints. The callback stays in the view
    // until the next render, so whatever it captures by reference has to live through any repaint
    // until then.
    view->draw = std::move(draw);
    view->set_top_offset(offset);
    return view->render_view();
  }
  static bool dark(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 100; }
};

TEST_F(BaseViewPixels, AScrolledLineNeedsItsFirstPointStrictlyBetweenTheBands) {
  auto line_at = [](int y) {
    return [y](TestView& v) { v.draw_line(QPointF(0, y), QPointF(199, y), 1, Qt::black, 255); };
  };
  // Content y 50 − 30 = 20 falls on the band's edge and the whole line is dropped; 51 gives 21 and
  // is drawn. The footer mirrors this with 210 and 209.
  EXPECT_FALSE(dark(render(line_at(50)), 100, 20));  // y 20: on the header line
  EXPECT_TRUE(dark(render(line_at(51)), 100, 21));
  EXPECT_FALSE(dark(render(line_at(210)), 100, 180));  // on the footer line
  EXPECT_TRUE(dark(render(line_at(209)), 100, 179));
  // Fixed: client coordinates, never clipped.
  EXPECT_TRUE(dark(render([](TestView& v) { v.draw_line(QPointF(0, 5), QPointF(199, 5), 1, Qt::black, 255, true); }),
                   100, 5));
}

TEST_F(BaseViewPixels, RectanglesCutByABandGetSquareCorners) {
  // Content 10..110 × 0..60 → client −30..30: cut by the header at 20.
  const QImage top = render([](TestView& v) { v.fill_round_rect(QRect(10, 0, 100, 60), Qt::black, 255, 8, true); });
  // What remains is client y 20..30, so its last row is 29. The cut edge gets full corners, while
  // the uncut bottom keeps its radius of 8 and leaves (10, 29) white.
  EXPECT_TRUE(dark(top, 10, 20));     // square top-left corner on the header line
  EXPECT_FALSE(dark(top, 10, 19));    // nothing over the header
  EXPECT_FALSE(dark(top, 10, 29));    // the bottom corners stay round
  EXPECT_TRUE(dark(top, 60, 29));
  // Content 10..110 × 180..260 → client 150..230: cut by the footer at 180.
  const QImage bottom =
      render([](TestView& v) { v.fill_round_rect(QRect(10, 180, 100, 80), Qt::black, 255, 8, true); });
  EXPECT_TRUE(dark(bottom, 10, 179));
  EXPECT_FALSE(dark(bottom, 10, 180));
  EXPECT_FALSE(dark(bottom, 10, 150));  // the top corners stay round
  // Outside the scrolling area: nothing.
  const QImage none = render([](TestView& v) { v.fill_round_rect(QRect(10, 0, 100, 50), Qt::black, 255, 8, true); });
  // Content 0..50 maps to client −30..20 and ends where the header does, so no row is left to
  // draw.
  EXPECT_FALSE(dark(none, 60, 10));
}

TEST_F(BaseViewPixels, PartlyVisibleTextAndPicturesShowOnlyTheirScrollingPart) {
  QImage pic(40, 40, QImage::Format_ARGB32);
  pic.fill(Qt::black);
  // Picture at content y 30..70 → client 0..40; text block likewise.
  const QImage img = render([&](TestView& v) {
    v.draw_graphic(pic, 10, 30, QColor(), 0);
    // Full blocks fill most of their cell, so text spilling over the header line would show up
    // clearly.
    v.draw_text(QStringLiteral("██████"), v.font(), Qt::black, 255, QRect(100, 30, 80, 40), Qt::white, 255, false);
  });
  EXPECT_FALSE(dark(img, 20, 10));
  EXPECT_FALSE(dark(img, 20, 19));
  EXPECT_TRUE(dark(img, 20, 20));
  EXPECT_TRUE(dark(img, 20, 39));
  for (int y = 0; y < 20; ++y)
    for (int x = 100; x < 180; ++x) ASSERT_FALSE(dark(img, x, y)) << x << "," << y;
  // Which pixels are inked depends on the font, so it is enough that some of them below the header
  // are dark.
  bool text_below = false;
  for (int y = 20; y < 40; ++y)
    for (int x = 100; x < 180; ++x) text_below = text_below || dark(img, x, y);
  EXPECT_TRUE(text_below);
}

TEST_F(BaseViewPixels, TextWithAChineseCharacterSitsTwoPixelsLower) {
  const QRect box(10, 60, 180, 40);
  auto first_dark_row = [](const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (qGray(img.pixel(x, y)) < 128) return y;
    // Stands for an image without any dark pixel.
    return -1;
  };
  for (const QString& text : {QStringLiteral("中文"), QStringLiteral("Ab")}) {
    // At offset 0 content and client coordinates are the same, and the box at 60..100 lies clear
    // of both bands.
    const QImage drawn = render(
        [&](TestView& v) { v.draw_text(text, v.font(), Qt::black, 255, box, QColor(), 0, false, true); }, 0);
    // The same text drawn by a bare QPainter in the same box is the yardstick. Only the difference
    // between the two first rows is compared, so the test holds for whichever font is installed.
    QImage ref(view->size(), QImage::Format_ARGB32_Premultiplied);
    ref.fill(Qt::white);
    {
      QPainter p(&ref);
      p.setRenderHint(QPainter::TextAntialiasing);
      p.setFont(view->font());
      p.setPen(Qt::black);
      p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text);
    }
    // U+4E00 opens the block of CJK unified ideographs. 中 is U+4E2D and expects 2, "A" is U+0041
    // and expects 0.
    const int shift = text.at(0).unicode() >= 0x4E00 ? 2 : 0;
    EXPECT_EQ(first_dark_row(drawn), first_dark_row(ref) + shift) << text.toStdString();
  }
}

}  // namespace
