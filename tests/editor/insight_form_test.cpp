// The "/" markup popup: keys, clicks, its size in both languages and its highlight pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <vector>

#include "editor/insight_form.h"
#include "foundation/ui/controls.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

// Drives the popup with synthetic Qt key and mouse events and checks what reaches its delegate,
// which cell is highlighted, its size and its painted colors. Every test starts from a fresh,
// visible form with nothing highlighted; choosing a cell hides it, so a test shows it again before
// the next choice. Choices are recorded as QPoint(column, row), the reverse of the callback's
// (row, col), so expected points read column first.
struct Chosen : IznInsightFormDelegate {
  std::vector<QPoint> cells;  // (column, row)
  void insight_form_chosen(int row, int col) override { cells.emplace_back(col, row); }
};

class InsightFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form.reset(TznBaseForm::create<TInsightForm>());
    form->set_delegate(&chosen);
    form->show_noactive();
    QApplication::processEvents();
  }
  // The ppi override outlives the form, so it goes back to 96 here, also after a failed assertion,
  // and the 192 of the pixel test can't reach later tests.
  void TearDown() override { plat::set_ppi_override(96); }
  // Events go straight to the form, because it refuses the focus and would get no keys through the
  // window system.
  void keys(std::initializer_list<int> ks, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    for (int k : ks) QTest::keyClick(form.get(), Qt::Key(k), mods);
  }
  void click_cell(int row, int col) { QTest::mouseClick(form.get(), Qt::LeftButton, {}, form->cell_rect(row, col).center()); }
  // Declared before the form, hence destroyed after it: the form holds a pointer to this object.
  Chosen chosen;
  std::unique_ptr<TInsightForm> form;
};

TEST_F(InsightFormTest, ArrowsThenEnterChooseTheHighlightedCellAndHide) {
  // Shown on top without taking the activation or the focus (the editor forwards its keys).
  EXPECT_TRUE(form->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(form->focusPolicy(), Qt::NoFocus);
  EXPECT_FALSE(form->close_btn()->isVisible());
  EXPECT_TRUE(form->isVisible());
  keys({Qt::Key_Up});  // from no row, Up does nothing
  EXPECT_EQ(form->cur_row(), -1);
  // Row goes -1, 0, 1 and column 0, 1, so Enter reports row 1, column 1.
  keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Return});
  ASSERT_EQ(chosen.cells.size(), 1u);
  EXPECT_EQ(chosen.cells[0], QPoint(1, 1));  // the ordered list
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->cur_row(), -1);  // hiding resets the highlight
  EXPECT_EQ(form->cur_col(), 0);

  form->show_noactive();
  // Five steps from column 0 stop at 4, the last column, without wrapping.
  keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right});
  EXPECT_EQ(form->cur_col(), 4);
  // Down enters row 0; the two Ups stay there and don't go back to -1.
  keys({Qt::Key_Down, Qt::Key_Up, Qt::Key_Up});
  EXPECT_EQ(form->cur_row(), 0);
  keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down});
  EXPECT_EQ(form->cur_row(), 3);
  // Left moves from column 4 to 3, and Space chooses just as Enter does.
  keys({Qt::Key_Left, Qt::Key_Space});
  EXPECT_EQ(chosen.cells.back(), QPoint(3, 3));

  form->show_noactive();
  keys({Qt::Key_Down, Qt::Key_Escape});
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(chosen.cells.size(), 2u);  // Escape chooses nothing
}

TEST_F(InsightFormTest, DigitsChooseAColumnEvenWithoutARow) {
  // A digit names column digit - 1, and the row is downs - 1: key 4 after three Downs gives column
  // 3, row 2.
  struct Case { int key; Qt::KeyboardModifiers mods; int downs; QPoint cell; };
  const Case cases[] = {
      {Qt::Key_3, Qt::NoModifier, 0, {2, -1}},    // at once: the editor ignores row -1
      {Qt::Key_5, Qt::KeypadModifier, 0, {4, -1}},
      {Qt::Key_1, Qt::NoModifier, 2, {0, 1}},
      {Qt::Key_4, Qt::KeypadModifier, 3, {3, 2}},
  };
  for (const Case& c : cases) {
    form->show_noactive();
    for (int i = 0; i < c.downs; ++i) keys({Qt::Key_Down});
    QTest::keyClick(form.get(), Qt::Key(c.key), c.mods);
    // Fatal on purpose, since back() on an empty vector is undefined.
    ASSERT_FALSE(chosen.cells.empty());
    EXPECT_EQ(chosen.cells.back(), c.cell) << c.key;
    EXPECT_FALSE(form->isVisible());
  }
  const size_t n = chosen.cells.size();
  form->show_noactive();
  keys({Qt::Key_6, Qt::Key_0, Qt::Key_A});
  // Direct calls check the 1 to 5 range in key_number itself, apart from the key handling.
  form->key_number(0);
  form->key_number(6);
  EXPECT_EQ(chosen.cells.size(), n);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(InsightFormTest, AClickHighlightsAndASecondOneChooses) {
  click_cell(2, 3);
  EXPECT_TRUE(chosen.cells.empty());
  EXPECT_EQ(form->cur_row(), 2);
  EXPECT_EQ(form->cur_col(), 3);
  click_cell(2, 3);
  ASSERT_EQ(chosen.cells.size(), 1u);
  EXPECT_EQ(chosen.cells[0], QPoint(3, 2));
  EXPECT_FALSE(form->isVisible());

  // One click on the cell the keyboard highlighted chooses it.
  form->show_noactive();
  // Highlights row 0, column 1, the very cell clicked next, so that click counts as the second
  // one.
  keys({Qt::Key_Down, Qt::Key_Right});
  click_cell(0, 1);
  EXPECT_EQ(chosen.cells.back(), QPoint(1, 0));
}

TEST_F(InsightFormTest, PressesAtTheEdgesNameACellOfTheGrid) {
  const int w = form->width(), h = form->height();
  struct Case { QPoint at; QPoint cell; };
  // Points past the grid clamp to the nearest cell; x = w / 5 is the first pixel of column 1, as
  // the width is a multiple of five.
  const Case cases[] = {
      {{0, 0}, {0, 0}},  // on the border band above the grid
      {{w - 1, h - 1}, {4, 3}},
      {{w + 7, h + 30}, {4, 3}},
      {{w / 5, form->cell_rect(1, 0).top()}, {1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(form->cell_at(c.at), c.cell) << c.at.x() << "," << c.at.y();
}

TEST_F(InsightFormTest, SizeFollowsTheWidestNameOfTheLanguage) {
  const QSize english = form->size();
  EXPECT_EQ(english.height(), 240 + form->top_border() + 1);
  EXPECT_EQ(english.width() % 5, 0);
  option()->set_language(QStringLiteral("zh_cn"));
  QApplication::processEvents();
  const QSize chinese = form->size();
  // The language is shared by the whole program, so it must be restored for later tests as well as
  // for the last check here.
  option()->set_language(QStringLiteral("en_us"));
  QApplication::processEvents();
  EXPECT_NE(chinese.width(), english.width());
  EXPECT_EQ(form->size(), english);
}

TEST_F(InsightFormTest, HighlightPixelsAtBothPpi) {
  for (const int ppi : {96, 192}) {
    plat::set_ppi_override(ppi);
    // Built after the override is set. This form gets no delegate, so the keys below just move the
    // highlight and choose nothing.
    form.reset(TznBaseForm::create<TInsightForm>());
    form->do_ppi_changed();
    form->show_noactive();
    keys({Qt::Key_Down, Qt::Key_Right});
    QApplication::processEvents();
    const QImage img = form->grab().toImage();
    // One cell for each background: the highlighted cell, another in its row, and one in a row
    // without highlight.
    const QRect cell = form->cell_rect(0, 1), other = form->cell_rect(0, 3), below = form->cell_rect(2, 1);
    const QPoint in(scale(4, form.get()), scale(30, form.get()));
    EXPECT_EQ(QColor(img.pixel(cell.topLeft() + in)), colors()->sheet_card_selected_focus_background()) << ppi;
    EXPECT_EQ(QColor(img.pixel(other.topLeft() + in)), colors()->insight_selected_row_background()) << ppi;
    EXPECT_EQ(QColor(img.pixel(below.topLeft() + in)), colors()->editor_background()) << ppi;
    EXPECT_EQ(form->height(), scale(240, form.get()) + form->top_border() + scale(1, form.get())) << ppi;
  }
}

}  // namespace
