// The search box on its own: when it searches, clears and cancels, on the injected clock, and
// where it draws when its row is cut by the tree's header.
#include <gtest/gtest.h>

#include <QTest>

#include "foundation/delay.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/timer_driver.h"
#include "shell/library/search_panel.h"

namespace {

class Recorder : public IznSearchPanelDelegate {
 public:
  void search_panel_search(const QString& k) override { calls << "search:" + k; }
  void search_panel_cleared() override { calls << "cleared"; }
  void search_panel_cancelled() override { calls << "cancelled"; }
  void search_panel_focus_changed() override {}
  QStringList calls;
};

class SearchPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(300, 60);
    panel = TznBaseView::create<TznSearchPanel>(&window, &window);
    panel->setGeometry(5, 10, 280, 28);
    panel->set_should_height(28);
    panel->set_delegate(&rec);
    panel->enable(true);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    panel->focus_search();
  }
  void key(int k, const QString& text = {}) {
    QTest::keyClick(panel->editor(), Qt::Key(k), Qt::NoModifier);
    (void)text;
  }
  TznVirtualTime vt;
  Recorder rec;  // outlives the window: the editor's focus leaving as the window closes is told to it
  QWidget window;
  TznSearchPanel* panel = nullptr;
};

TEST_F(SearchPanelTest, TypingSearchesOnceASecondAfterTheLastKey) {
  QTest::keyClick(panel->editor(), Qt::Key_A);
  vt.advance(300);
  QTest::keyClick(panel->editor(), Qt::Key_B);
  vt.advance(300);
  QTest::keyClick(panel->editor(), Qt::Key_C);
  EXPECT_TRUE(panel->clear_button()->isVisible());
  vt.advance(999);
  EXPECT_TRUE(rec.calls.isEmpty()) << rec.calls.join(' ').toStdString();
  vt.advance(101);  // deferred calls run within one 100 ms pass of their time
  EXPECT_EQ(rec.calls, QStringList{"search:abc"});
  vt.advance(3000);
  EXPECT_EQ(rec.calls, QStringList{"search:abc"});
}

TEST_F(SearchPanelTest, EnterSearchesAtOnceAndNothingFollows) {
  QTest::keyClick(panel->editor(), Qt::Key_X);
  QTest::keyClick(panel->editor(), Qt::Key_Return);
  EXPECT_EQ(rec.calls, QStringList{"search:x"});
  vt.advance(3000);
  EXPECT_EQ(rec.calls, QStringList{"search:x"});
}

TEST_F(SearchPanelTest, EmptyingClearsAtOnceEnterOnEmptyDoesNothingEscapeKeepsTheText) {
  QTest::keyClick(panel->editor(), Qt::Key_Q);
  QTest::keyClick(panel->editor(), Qt::Key_Backspace);
  EXPECT_EQ(rec.calls, QStringList{"cleared"});
  EXPECT_FALSE(panel->clear_button()->isVisible());
  QTest::keyClick(panel->editor(), Qt::Key_Return);
  vt.advance(3000);
  EXPECT_EQ(rec.calls, QStringList{"cleared"});

  QTest::keyClick(panel->editor(), Qt::Key_K);
  QTest::keyClick(panel->editor(), Qt::Key_Escape);
  EXPECT_EQ(rec.calls.last(), "cancelled");
  EXPECT_EQ(panel->text(), "k");
  // The clear button empties the field and reports it at once.
  rec.calls.clear();
  QTest::mouseClick(panel->clear_button(), Qt::LeftButton);
  EXPECT_EQ(panel->text(), "");
  EXPECT_EQ(rec.calls.first(), "cleared");
  vt.advance(3000);
  EXPECT_FALSE(rec.calls.contains("search:k"));
}

TEST_F(SearchPanelTest, DrawsAndPlacesEverythingShiftedByTheHiddenPart) {
  const QColor bg = Qt::red;
  panel->set_color(bg);
  const QImage whole = panel->render_view();
  // A row of 28 px scrolled 14 px under the header: the owner shows the bottom half.
  panel->setGeometry(5, 10, 280, 14);
  panel->set_offset_y(-14);
  const QImage cut = panel->render_view();
  ASSERT_EQ(cut.height(), 14);
  for (int x : {1, 40, 140, 278})
    for (int y : {0, 6, 13}) EXPECT_EQ(cut.pixel(x, y), whole.pixel(x, y + 14)) << x << "," << y;
  EXPECT_EQ(panel->editor()->geometry().top() + panel->editor()->height() / 2,
            (28 - panel->editor()->height()) / 2 - 14 + panel->editor()->height() / 2);
}

}  // namespace
