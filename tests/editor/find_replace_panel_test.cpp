// The find and replace bar: when searches start, continue, reset or never happen, on the
// interface clock; the replace row, the buttons on an empty box and the frame colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <memory>

#include "editor/find_replace_panel.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

// Drives the bar with simulated keys, clicks and mouse moves and compares the delegate calls it
// makes, logged as strings in order, with the expected list. SetUp gives each test a fresh host
// and bar, and take() empties the log as it reads it, so an expectation covers only the calls
// since the last take(). Delayed searches are provoked by advancing the clock member, not by
// sleeping. Focus changes are not logged, so they cannot upset the exact comparisons.
struct Recorder : IznFindReplacePanelDelegate {
  QStringList calls;
  void find_panel_find_start(const QString& t) override { calls << "start:" + t; }
  void find_panel_find_next(const QString& t) override { calls << "next:" + t; }
  void find_panel_find_prior(const QString& t) override { calls << "prior:" + t; }
  void find_panel_find_reset() override { calls << "reset"; }
  void find_panel_replace(const QString& t, const QString& r) override { calls << "replace:" + t + ">" + r; }
  void find_panel_replace_all(const QString& t, const QString& r) override { calls << "all:" + t + ">" + r; }
  void find_panel_closed() override { calls << "closed"; }
  void find_panel_focus_changed() override {}
  void find_panel_mouse_in_corner() override { calls << "corner"; }
};

class FindBarTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  // The frame test leaves its last ppi override in force, so 96 is put back for whatever runs
  // next.
  void TearDown() override {
    host.reset();
    plat::set_ppi_override(96);
  }
  // Also called in mid-test to rebuild at another ppi. Assigning host destroys the previous
  // widget, so bar must be set again before use, as must any rectangle or pointer taken from the
  // old one.
  void make() {
    host = std::make_unique<QWidget>();
    host->resize(scale(900, host.get()), scale(400, host.get()));
    bar = new TznFindReplacePanel(host.get(), host.get());
    bar->set_delegate(&rec);
    // A child hidden explicitly stays hidden when its parent is shown, so the bar appears only
    // once a test opens it.
    bar->hide();
    bar->resize(host->width(), bar->height());
    bar->set_margin(scale(100, host.get()), scale(600, host.get()));
    host->show();
    host->activateWindow();
    QApplication::processEvents();
  }
  void type(const QString& s) { QTest::keyClicks(bar->search_edit()->viewport(), s); }
  // The cast is unchecked: box must really be a TznRVSingleLineEditor.
  void key(QWidget* box, Qt::Key k) { QTest::keyClick(static_cast<TznRVSingleLineEditor*>(box)->viewport(), k); }
  QStringList take() { return std::exchange(rec.calls, {}); }

  // The clock and rec stand before host, so they exist before the bar is built and outlive it; the
  // bar is handed the address of rec.
  TznVirtualTime clock;
  Recorder rec;
  std::unique_ptr<QWidget> host;
  TznFindReplacePanel* bar = nullptr;
};

TEST_F(FindBarTest, TypingSearchesOnceAfterASecondAndEnterContinuesOrStartsAtOnce) {
  bar->open_find();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->y(), 0);
  EXPECT_TRUE(bar->search_edit()->hasFocus());
  type("abc");
  EXPECT_TRUE(take().isEmpty());
  EXPECT_TRUE(bar->btn_clear()->isVisible());
  clock.advance(1200);
  // Three keystrokes give a single start, with the whole text.
  EXPECT_EQ(take(), QStringList{"start:abc"});
  key(bar->search_edit(), Qt::Key_Return);
  EXPECT_EQ(take(), QStringList{"next:abc"});
  type("d");
  key(bar->search_edit(), Qt::Key_Return);
  // The text differs from the last one searched, so Enter starts afresh where the same key gave
  // next for "abc".
  EXPECT_EQ(take(), QStringList{"start:abcd"});
  clock.advance(3000);
  EXPECT_TRUE(take().isEmpty());  // the waiting search went with the Enter
  bar->btn_next()->click();
  EXPECT_EQ(take(), QStringList{"next:abcd"});

  // Emptying the box resets at once and schedules nothing.
  for (int i = 0; i < 4; ++i) key(bar->search_edit(), Qt::Key_Backspace);
  // Of the four Backspaces only the last empties "abcd"; the first three log nothing.
  EXPECT_EQ(take(), QStringList{"reset"});
  EXPECT_FALSE(bar->search_pending());
  EXPECT_FALSE(bar->btn_clear()->isVisible());
  clock.advance(3000);
  EXPECT_TRUE(take().isEmpty());
}

TEST_F(FindBarTest, EveryCloseDropsTheWaitingSearch) {
  bar->open_find();
  type("abc");
  key(bar->search_edit(), Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(take(), QStringList{"closed"});
  clock.advance(3000);
  EXPECT_TRUE(take().isEmpty());

  // The corner hide too.
  bar->open_find();
  type("x");
  QTest::mouseMove(bar, QPoint(bar->width() - 5, 5));
  // Looks for one entry only, so other calls logged by the move do not matter.
  EXPECT_TRUE(take().contains("corner"));
  EXPECT_FALSE(bar->search_pending());
  bar->close_immediatelly();
  clock.advance(3000);
  EXPECT_EQ(take(), QStringList{"closed"});

  // Opening forgets the remembered text: the first search starts again.
  bar->open_find();
  key(bar->search_edit(), Qt::Key_Return);
  key(bar->search_edit(), Qt::Key_Return);
  // The box kept "abc" through the close and "x" was added to it, hence "abcx".
  EXPECT_EQ(take(), (QStringList{"start:abcx", "next:abcx"}));
  bar->close_immediatelly();
  bar->open_find();
  key(bar->search_edit(), Qt::Key_Return);
  EXPECT_EQ(take(), (QStringList{"closed", "start:abcx"}));
}

TEST_F(FindBarTest, AnEmptyBoxIgnoresEverythingButPrior) {
  bar->open_replace();
  key(bar->search_edit(), Qt::Key_Return);
  bar->btn_next()->click();
  bar->btn_replace()->click();
  bar->btn_all()->click();
  EXPECT_TRUE(take().isEmpty());
  bar->btn_prior()->click();
  EXPECT_EQ(take(), QStringList{"prior:"});
}

TEST_F(FindBarTest, ReplaceStartsOnceAndThenGoesOnFromTheMatch) {
  bar->open_replace();
  EXPECT_TRUE(bar->replace_edit()->isEnabled());
  EXPECT_TRUE(bar->btn_replace()->isEnabled());
  bar->search_edit()->load_content("cat");
  bar->replace_edit()->load_content("cats");
  // Drops whatever filling the boxes logged, so the next check sees only the clicks.
  take();
  bar->btn_replace()->click();
  bar->btn_replace()->click();
  // The first click both starts the search and replaces; the second only replaces.
  EXPECT_EQ(take(), (QStringList{"start:cat", "replace:cat>cats", "replace:cat>cats"}));
  clock.advance(3000);
  EXPECT_TRUE(take().isEmpty());
  bar->btn_all()->click();
  EXPECT_EQ(take(), QStringList{"all:cat>cats"});
  // Enter in the replace box searches, it does not replace.
  bar->replace_edit()->setFocus();
  key(bar->replace_edit(), Qt::Key_Return);
  EXPECT_EQ(take(), QStringList{"next:cat"});
}

TEST_F(FindBarTest, HidingTheReplaceRowMovesTheFocusToTheSearchBox) {
  bar->open_replace();
  EXPECT_EQ(bar->height(), scale(100, host.get()));
  bar->replace_edit()->setFocus();
  // Without this the later focus check could pass with the focus never having moved.
  ASSERT_TRUE(bar->replace_edit()->hasFocus());
  bar->btn_more()->click();
  EXPECT_FALSE(bar->show_replace());
  EXPECT_EQ(bar->height(), scale(50, host.get()));
  EXPECT_TRUE(bar->search_edit()->hasFocus());
  EXPECT_FALSE(bar->replace_edit()->isEnabled());
  bar->btn_more()->click();
  EXPECT_TRUE(bar->show_replace());
  EXPECT_EQ(bar->height(), scale(100, host.get()));
}

TEST_F(FindBarTest, TheFocusedFrameTakesTheAccentOnlyInTheActiveWindow) {
  for (const int ppi : {96, 192}) {
    plat::set_ppi_override(ppi);
    // Rebuilt after the override, so that the sizes passed through scale() follow the new ppi.
    make();
    bar->open_find();
    ASSERT_TRUE(bar->search_edit()->hasFocus());
    const QRectF r = bar->search_text_rect();
    // One pixel in from the left edge, at half height, where the frame is drawn.
    const QPoint edge(int(r.x()) + 1, int(r.center().y()));
    EXPECT_EQ(QColor(bar->grab().toImage().pixel(edge)), colors()->sheet_card_selected_focus_background()) << ppi;
    bar->form_activate(false);
    EXPECT_EQ(QColor(bar->grab().toImage().pixel(edge)), colors()->editor_line()) << ppi;
    bar->form_activate(true);
    // The window counts as active again here, so only the lost focus can explain the plain line
    // colour.
    host->setFocus();
    EXPECT_EQ(QColor(bar->grab().toImage().pixel(edge)), colors()->editor_line()) << ppi;
  }
}

}  // namespace
