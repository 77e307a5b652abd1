/*
 * Checks the look and behaviour of the basic controls by grabbing them into images, sampling
 * pixels and sending simulated input. The parameterised tests run once with the light theme and
 * once with the dark one, and take the expected colours from the active theme where these depend
 * on it. Clicks, edits and splitter moves are counted through callbacks, so a test sees both what
 * was drawn and what was triggered. The theme and the PPI override are shared by the whole
 * process: the fixture sets the theme before each of its tests and puts the PPI back to 96
 * afterwards, while the plain tests have to undo an override themselves.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QTest>

#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/base_form.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/ui_common.h"
#include "platform/ppi.h"

namespace {

// Every call paints the widget anew, so it shows the state at that moment. The mask drops the
// alpha byte, which lets results be compared with plain 0xRRGGBB values.
QRgb pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixel(x, y) & 0xFFFFFF; }
QRgb rgb(const QColor& c) { return c.rgb() & 0xFFFFFF; }
// The darkest grey around (x, y): an anti-aliased line through a pixel corner inks its neighbours.
int darkest(const QImage& img, int x, int y) {
  // Starts at white and takes the minimum of nine pixels, so the point must lie at least 1 px
  // inside the image.
  int g = 255;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) g = std::min(g, qGray(img.pixel(x + dx, y + dy)));
  return g;
}
// The tolerance holds for each channel by itself, not for the sum of the three.
bool near(QRgb a, QRgb b, int tol) {
  return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol && std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// A dialog with a default and a plain bottom button, each counting its clicks.
class TwoButtons : public TznBaseForm {
 public:
  TznButton* ok = nullptr;
  TznButton* other = nullptr;
  int ok_clicks = 0, other_clicks = 0;
  // Sizes and positions all come from scale, so calling this again lays the form out for the PPI
  // then in force.
  void do_ppi_changed() override {
    set_client_size(scale(400), scale(120));
    ok->move(scale(20), scale(60));
    other->move(scale(200), scale(60));
  }

 protected:
  // Protected, so that test code can't construct the form directly and goes through
  // TznBaseForm::create.
  TwoButtons() {
    ok = add_button(QStringLiteral("OK"), true, false);
    other = add_button(QStringLiteral("Other"), false, true);
    ok->on_click = [this] { ++ok_clicks; };
    other->on_click = [this] { ++other_clicks; };
  }
};

class Controls : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { theme_mgr()->set_cur_theme(QString::fromLatin1(GetParam())); }
  // Runs even when an assertion has ended the test early, so a test that switched to 192 PPI does
  // not affect the next one.
  void TearDown() override { plat::set_ppi_override(96); }
  TwoButtons* make() {
    form.reset(TznBaseForm::create<TwoButtons>());
    // Called by hand, because this is where the form gets its size and the buttons their places.
    form->do_ppi_changed();
    form->show();
    form->activateWindow();
    // Lets the show and activation events arrive before a test reads focus or pixels.
    QApplication::processEvents();
    // The fixture keeps ownership; the pointer is good until the next make or the end of the test.
    return form.get();
  }
  std::unique_ptr<TwoButtons> form;
};

TEST_P(Controls, ButtonFacesFollowEveryStateInTheTheme) {
  TwoButtons* f = make();
  TznColors* c = colors();
  // Six px from the left at half height: past the rounded corner and left of the centred caption,
  // so what is read is the bare face.
  auto face = [](TznButton* b) { return pixel(b, 6, b->height() / 2); };
  // The default button shows the hover colours at rest, the other its normal face.
  EXPECT_EQ(face(f->ok), rgb(c->button_hover_background()));
  // Focus alone makes a button look hovered, so both lose it before the normal face is read.
  f->ok->clearFocus();
  f->other->clearFocus();
  EXPECT_EQ(face(f->other), rgb(c->button_background()));
  QTest::mouseMove(f->other, QPoint(10, 10));
  EXPECT_TRUE(f->other->mouseover());
  EXPECT_EQ(face(f->other), rgb(c->button_hover_background()));
  QTest::mousePress(f->other, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(face(f->other), rgb(c->button_mousedown_background()));  // pressed beats hovered
  QTest::mouseRelease(f->other, Qt::LeftButton, {}, QPoint(10, 10));
  // Now it has the focus: drawn as hovered even without the pointer.
  QTest::mouseMove(f, QPoint(5, 110));
  EXPECT_FALSE(f->other->mouseover());
  // Without the focus the next check would fail for an unrelated reason, so the test stops here
  // instead.
  ASSERT_TRUE(f->other->hasFocus());
  EXPECT_EQ(face(f->other), rgb(c->button_hover_background()));
  // Switches off only the look: the button still has the focus but shows its normal face.
  f->other->set_draw_focus(false);
  EXPECT_EQ(face(f->other), rgb(c->button_background()));
  f->other->setEnabled(false);
  EXPECT_EQ(face(f->other), rgb(c->editor_flag()));
  // Outside the rounded face the parent colour shows.
  EXPECT_TRUE(near(pixel(f->ok, 0, 0), rgb(c->window_background()), 8));
  // The corner is anti-aliased, so it may differ a little from the window colour, but it must stay
  // well away from the face colour.
  EXPECT_FALSE(near(pixel(f->ok, 0, 0), rgb(c->button_hover_background()), 30));
}

TEST_P(Controls, GlyphButtonsDrawTheirLinesInTheLineColour) {
  QWidget host;
  host.resize(200, 60);
  struct Case {
    TznCloseButton* b;
    QPointF on_line;  // a point of the glyph, as a share of width and height
  };
  const QColor line(0, 0, 0);
  auto* close = new TznCloseButton(&host, &host);
  // The arrows are sampled a tenth off the centre, on the side they point to. For the left arrow
  // that is x = 0.4 × 40 = 16.
  Case cases[] = {{close, {0.5, 0.5}},
                  {new TznClearButton(&host, &host), {0.5, 0.5}},
                  {new TznLeftArrowButton(&host, &host), {0.4, 0.5}},
                  {new TznRightArrowButton(&host, &host), {0.6, 0.5}},
                  {new TznUpArrowButton(&host, &host), {0.5, 0.4}},
                  {new TznDownArrowButton(&host, &host), {0.5, 0.6}}};
  for (Case& k : cases) {
    k.b->resize(40, 40);
    k.b->set_color(Qt::white);
    k.b->set_line_color(line);
    const QImage img = k.b->grab().toImage();
    // The cases share these lines, so the class name tells which button failed.
    EXPECT_LT(darkest(img, int(k.on_line.x() * 40), int(k.on_line.y() * 40)), 160) << typeid(*k.b).name();
    // A point near the corner has to keep the background, which rules out a glyph that simply
    // fills the button.
    EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, 0xFFFFFFu) << typeid(*k.b).name();
  }
  // The close cross spans a square of core_size: its corners are inked, the space beside it not.
  const QImage img = close->grab().toImage();
  EXPECT_LT(qGray(img.pixel(15, 15)), 200);
  EXPECT_EQ(img.pixel(10, 20) & 0xFFFFFF, 0xFFFFFFu);
  // These are defaults; the loop above changed the background and line colours but none of the
  // three.
  EXPECT_EQ(close->mouseover_color(), QColor(0xF1, 0xF1, 0xF1));
  EXPECT_EQ(close->round_corner(), 0);
  EXPECT_EQ(close->focusPolicy(), Qt::NoFocus);
}

TEST_P(Controls, CheckBoxBoxStartsAtRowTwoOfNineteen) {
  QWidget host;
  auto* cb = new TznCheckBox(&host, &host);
  cb->set_color(colors()->window_background());
  cb->setText(QStringLiteral("R&D"));
  // 19 px is the height at which the box needs no vertical shift: it covers rows 2 to 16, which is
  // 15 px, with two rows free above and below.
  cb->setGeometry(0, 0, 120, 19);
  const QRgb bg = rgb(colors()->window_background());
  const QRgb accent = rgb(colors()->sheet_card_selected_focus_background());
  cb->setChecked(true);
  // Column 7 runs through the middle of the box. Rows 1 and 17 just outside and 2 and 16 just
  // inside pin down both edges.
  EXPECT_EQ(pixel(cb, 7, 1), bg);
  EXPECT_EQ(pixel(cb, 7, 2), accent);
  EXPECT_EQ(pixel(cb, 7, 16), accent);
  EXPECT_EQ(pixel(cb, 7, 17), bg);
  cb->setChecked(false);
  // The inside of an unchecked box is white in both themes.
  EXPECT_EQ(pixel(cb, 7, 9), 0xFFFFFFu);
  // The accent outline only in the light theme.
  EXPECT_EQ(pixel(cb, 7, 2), theme_mgr()->is_dark() ? 0xFFFFFFu : accent);
  cb->setEnabled(false);
  EXPECT_EQ(pixel(cb, 7, 9), rgb(colors()->editor_flag()));
  // The caption starts at 18 and is measured for should_width; "&" is plain text.
  EXPECT_EQ(cb->should_width(), cb->fontMetrics().horizontalAdvance(QStringLiteral("R&D")) + 18);
  // A click anywhere on it toggles it.
  cb->setEnabled(true);
  host.show();
  // x = 100 is far to the right of the box. The box was unchecked before, so one click leaves it
  // checked.
  QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(100, 9));
  EXPECT_TRUE(cb->isChecked());
}

TEST_P(Controls, PageTabCaptionStartsAtFiftyWithoutAPicture) {
  QWidget host;
  auto* tab = new TznPageButton(QStringLiteral("General"), &host, &host);
  // ui_font takes the widget it is meant for as well as the size.
  tab->setFont(ui_font(12, &host));
  tab->set_color(Qt::white);
  tab->set_sel_color(QColor(0xC0, 0xC0, 0xC0));
  tab->set_bar_color(QColor(0x04, 0x79, 0xCD));
  tab->set_font_color(Qt::black);
  tab->setGeometry(0, 0, 200, 49);
  EXPECT_EQ(tab->caption_left(), 50);
  const QImage img = tab->grab().toImage();
  // Walks column by column from the left and stops at the first one holding a pixel that isn't
  // white; −1 would mean that nothing was drawn.
  int first_ink = -1;
  for (int x = 0; x < 200 && first_ink < 0; ++x)
    for (int y = 0; y < 49; ++y)
      if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFFu) {
        first_ink = x;
        break;
      }
  EXPECT_GE(first_ink, 50);
  // A glyph rarely starts exactly at its origin, so up to 3 px of bearing are allowed.
  EXPECT_LE(first_ink, 53);
  tab->set_selected(true);
  // The bar covers the columns up to x = 3, and the selection colour takes over at x = 4.
  EXPECT_EQ(pixel(tab, 3, 20), 0x0479CDu);
  EXPECT_EQ(pixel(tab, 4, 20), 0xC0C0C0u);
  // A click runs on_click and takes the focus.
  int clicks = 0;
  tab->on_click = [&] { ++clicks; };
  host.show();
  QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_EQ(clicks, 1);
  plat::set_ppi_override(192);
  // 50 × 192 / 96 = 100: the position follows the PPI at once, without a new layout.
  EXPECT_EQ(tab->caption_left(), 100);
}

TEST_P(Controls, AvatarHoverCopyDarkensTheBottomThird) {
  QImage pic(10, 60, QImage::Format_ARGB32);
  pic.fill(QColor(200, 100, 40));
  const QImage dark = TznAvatarView::darken_bottom(pic);
  // With 60 rows the bottom third is rows 40 to 59, so row 39 is the last one left alone.
  EXPECT_EQ(dark.pixel(5, 39), pic.pixel(5, 39));
  // The factor falls from 0.75 on the first darkened row to 0.25 on the last: 200 × 0.75 = 150 and
  // 200 × 0.25 = 50.
  EXPECT_EQ(QColor(dark.pixel(5, 40)), QColor(150, 75, 30));  // 0.75
  EXPECT_EQ(QColor(dark.pixel(5, 59)), QColor(50, 25, 10));   // 0.25
  // A picture of one or three rows darkens its single last row by 0.75 (no division by zero).
  for (int h : {1, 3}) {
    QImage tiny(4, h, QImage::Format_ARGB32);
    tiny.fill(QColor(200, 100, 40));
    const QImage d = TznAvatarView::darken_bottom(tiny);
    EXPECT_EQ(QColor(d.pixel(0, h - 1)), QColor(150, 75, 30)) << h;
    // A height of 3 has a row above the darkened one to compare; a height of 1 has none.
    if (h == 3) {
      EXPECT_EQ(d.pixel(0, 1), tiny.pixel(0, 1));
    }
  }
  // The view shows the hover copy and the label while the pointer is on it; a click edits.
  QWidget host;
  host.resize(200, 200);
  auto* a = new TznAvatarView(&host, &host);
  a->setGeometry(10, 10, 80, 80);
  a->set_image(pic);
  int edits = 0;
  a->on_edit = [&] { ++edits; };
  host.show();
  QApplication::processEvents();
  EXPECT_FALSE(a->edit_label()->isVisible());
  QTest::mouseMove(a, QPoint(40, 40));
  EXPECT_TRUE(a->edit_label()->isVisible());
  EXPECT_EQ(a->edit_label()->text(), lang_res()->get(QStringLiteral("edit_avatar")));
  // The picture's red is 200 and the lightest darkened row has 150, so a value below 150 can only
  // come from the hover copy.
  EXPECT_LT(qRed(a->grab().toImage().pixel(40, 75)), 150);  // darkened lower part
  QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(40, 40));
  EXPECT_EQ(edits, 1);
  QTest::mouseMove(&host, QPoint(150, 150));
  EXPECT_FALSE(a->edit_label()->isVisible());
  // Once the pointer is on the host again, the untouched picture is back.
  EXPECT_EQ(qRed(a->grab().toImage().pixel(40, 75)), 200);
}

// Each name is also the theme name passed to set_cur_theme, so a further theme needs just another
// entry here.
INSTANTIATE_TEST_SUITE_P(Themes, Controls, ::testing::Values("light", "dark"));

TEST(Buttons, LeavingCancelsAPressAndOnlyAFullClickCounts) {
  QWidget host;
  host.resize(300, 100);
  auto* b = new TznButton(&host, &host);
  b->setGeometry(10, 10, 100, 30);
  int clicks = 0;
  b->on_click = [&] { ++clicks; };
  host.show();
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 15));
  EXPECT_EQ(clicks, 1);
  // Press, out, back in, release: no click.
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(50, 15));
  EXPECT_TRUE(b->mousedown());
  // x = 150 is beyond the button's width of 100. Leaving forgets the press, and coming back with
  // the mouse button still down does not restore it.
  QTest::mouseMove(b, QPoint(150, 15));
  EXPECT_FALSE(b->mousedown());
  EXPECT_FALSE(b->mouseover());
  QTest::mouseMove(b, QPoint(50, 15));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(50, 15));
  EXPECT_EQ(clicks, 1);
  // Space clicks on its release, like Enter on a focused button without a default one.
  b->setFocus();
  QTest::keyPress(b, Qt::Key_Space);
  EXPECT_TRUE(b->mousedown());
  EXPECT_EQ(clicks, 1);
  QTest::keyRelease(b, Qt::Key_Space);
  EXPECT_EQ(clicks, 2);
  // Return needs no separate press and release check: one full key click adds one click.
  QTest::keyClick(b, Qt::Key_Return);
  EXPECT_EQ(clicks, 3);
  b->setEnabled(false);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(50, 15));
  EXPECT_EQ(clicks, 3);
}

TEST(Buttons, CaptionAndPictureAreCentredTogether) {
  // The caption is measured without any "&"; a doubled one shows once.
  QWidget host;
  auto* b = new TznButton(&host, &host);
  b->resize(200, 30);
  b->set_color(Qt::white);
  b->set_font_color(Qt::black);
  auto ink = [](const QImage& img) {
    // An empty range to start with: the first inked pixel moves both ends, and a blank image
    // returns the width and −1.
    int l = img.width(), r = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFFu) {
          l = std::min(l, x);
          r = std::max(r, x);
        }
    return std::pair<int, int>(l, r);
  };
  QImage pic(20, 10, QImage::Format_RGB32);
  pic.fill(Qt::black);
  b->set_image(pic);
  auto [l, r] = ink(b->grab().toImage());
  EXPECT_EQ(l, 90);  // a picture alone: (200 - 20) / 2, no gap
  EXPECT_EQ(r, 109);
  // An empty image takes the picture away again, so the caption is measured alone.
  b->set_image(QImage());
  b->set_caption(QStringLiteral("R&&D"));
  // The caption is placed by the width of "RD", with both ampersands left out, although one of
  // them is drawn. The left edge therefore follows this width, while the ink is wider than it.
  const int text_w = b->fontMetrics().horizontalAdvance(QStringLiteral("RD"));
  std::tie(l, r) = ink(b->grab().toImage());
  EXPECT_NEAR(l, (200 - text_w) / 2, 2);
  EXPECT_GT(r - l + 1, text_w);  // the "&" is drawn
}

TEST(Panels, GradientCacheFollowsColoursAndHeight) {
  QWidget host;
  auto* g = new TznGradientPanel(&host, &host);
  g->set_from_color(QColor(0xE4, 0xE4, 0xE4));
  g->set_to_color(QColor(0xCD, 0xCD, 0xCD));
  g->setGeometry(0, 0, 50, 100);
  const QImage img = g->grab().toImage();
  ASSERT_EQ(g->cache().height(), 100);
  EXPECT_EQ(img.pixel(10, 0) & 0xFFFFFF, 0xE4E4E4u);
  // Row y takes the share y / height of the way. For row 50 that is −23 × 0.5 = −11.5, rounded to
  // −12, so 228 becomes 216.
  EXPECT_EQ(qRed(img.pixel(10, 50)), 0xE4 + int(std::nearbyint((0xCD - 0xE4) * 0.5)));
  EXPECT_EQ(qRed(img.pixel(10, 99)), 0xE4 + int(std::nearbyint((0xCD - 0xE4) * 0.99)));
  g->set_to_color(Qt::black);
  // A new colour only drops the cache; the next paint builds it again.
  EXPECT_TRUE(g->cache().isNull());
  EXPECT_LT(qRed(g->grab().toImage().pixel(10, 99)), 10);
  g->resize(50, 200);
  // Row 100 of 200 lies halfway between 228 and black, which is 114.
  EXPECT_EQ(qRed(g->grab().toImage().pixel(10, 100)), 0xE4 / 2);
  EXPECT_EQ(g->cache().height(), 200);
  // At 192 PPI the cache is as high as the panel at 96 PPI, stretched.
  plat::set_ppi_override(192);
  g->resize(50, 201);
  // The image is not needed; grabbing forces the paint that fills the cache.
  g->grab();
  // 201 × 96 / 192 = 100.5, which gives 100 rows.
  EXPECT_EQ(g->cache().height(), 100);
  // This test has no fixture to restore the PPI, so it does so itself.
  plat::set_ppi_override(96);
}

TEST(Panels, AlphaPanelIsDrawnOverItsSiblings) {
  QWidget host;
  host.resize(100, 100);
  auto* under = new TznPanel(&host);
  under->set_color(Qt::black);
  under->setGeometry(0, 0, 100, 100);
  // Created after its sibling and therefore above it in the stacking order.
  auto* over = new TznAlphaPanel(&host);
  over->set_color(Qt::white);
  over->setGeometry(20, 20, 40, 40);
  over->set_alpha(128);
  host.show();
  const QImage img = host.grab().toImage();
  // White at 128 of 255 over black gives about 128; outside the panel the black stays as it was.
  EXPECT_NEAR(qRed(img.pixel(30, 30)), 128, 2);
  EXPECT_EQ(qRed(img.pixel(10, 10)), 0);
}

TEST(Panels, PanelLaysOutOnlyOnceInitedAndSplitterResizesItsControl) {
  // Counts how often the base class calls its two hooks.
  struct Counting : TznPanel {
    int inits = 0, places = 0;
    void do_init() override { ++inits; }
    void do_place_controls() override { ++places; }
  };
  QWidget host;
  host.resize(600, 200);
  auto* p = new Counting;
  p->setParent(&host);
  host.show();
  p->resize(100, 100);
  // The resize happened before init, so no layout was asked for yet.
  EXPECT_EQ(p->places, 0);
  p->init(&host);
  EXPECT_EQ(p->inits, 1);
  p->resize(120, 100);
  EXPECT_EQ(p->places, 1);

  auto* left = new QWidget(&host);
  left->setGeometry(0, 0, 200, 200);
  auto* sp = new TznSplitter(&host);
  sp->setGeometry(200, 0, 4, 200);
  sp->set_control(left);
  // The minimum holds for both sides: the resized control and the space left to the right of the
  // splitter.
  sp->set_min_size(100);
  int moved = 0;
  sp->on_moved = [&] { ++moved; };
  QTest::mousePress(sp, Qt::LeftButton, {}, QPoint(2, 50));
  // The press was at x = 2, so this is a drag of 50 px and the width goes from 200 to 250.
  QTest::mouseMove(sp, QPoint(52, 50));
  EXPECT_EQ(left->width(), 250);
  QTest::mouseMove(sp, QPoint(-500, 50));
  EXPECT_EQ(left->width(), 100);  // the minimum
  QTest::mouseMove(sp, QPoint(900, 50));
  EXPECT_EQ(left->width(), 600 - 4 - 100);  // leaves the minimum on the right
  QTest::mouseRelease(sp, Qt::LeftButton, {}, QPoint(900, 50));
  // One call for each of the three moves; the press and the release add none.
  EXPECT_EQ(moved, 3);
}

}  // namespace
