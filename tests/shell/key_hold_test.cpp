// The key hold on its own, offscreen: keys of its window wait in order from begin() until the
// caller says the command has settled, then reach whatever has the focus; a key that starts
// another command holds the keys after it again; a command that never settles gives its keys up
// after the bound, on the virtual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

#include "common/test_support.h"
#include "foundation/ui/timer_driver.h"
#include "shell/key_hold.h"

namespace {

// A line edit that runs a command on Ctrl+N, as the window's shortcuts would.
class Field : public QLineEdit {
 public:
  std::function<void()> on_ctrl_n;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_N && (e->modifiers() & Qt::ControlModifier)) {
      if (on_ctrl_n) on_ctrl_n();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

struct Held {
  QWidget window;
  Field* field = new Field;
  QLineEdit* elsewhere = new QLineEdit;
  bool settled = false;
  TznKeyHold hold{&window, [this] { return settled; }};
  Held() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addWidget(elsewhere);
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
  }
  void type(const QString& text) { QTest::keyClicks(QApplication::focusWidget(), text); }
  void settle_now() {
    settled = true;
    hold.check();
    QCoreApplication::processEvents();  // the confirmation comes after the events already posted
  }
};

TEST(KeyHold, KeysWaitInOrderUntilSettledThenReachTheFocus) {
  Held h;
  h.hold.begin();
  h.type(QStringLiteral("ab"));
  QTest::keyClick(h.field, Qt::Key_Left, Qt::ShiftModifier);  // a key with a modifier waits as well
  h.type(QStringLiteral("c"));
  QInputMethodEvent committed;  // an input method's text is typing as well
  committed.setCommitString(QStringLiteral("中"));
  QCoreApplication::sendEvent(h.field, &committed);
  EXPECT_EQ(h.field->text(), QString());
  EXPECT_EQ(h.hold.waiting_keys(), 11);  // presses and releases, Shift's own ones, the committed text
  h.hold.check();
  QCoreApplication::processEvents();
  EXPECT_TRUE(h.hold.holding()) << "released before the command settled";
  // The command moved the focus: the keys go where they would have gone after it.
  h.elsewhere->setFocus();
  h.settle_now();
  EXPECT_FALSE(h.hold.holding());
  EXPECT_EQ(h.elsewhere->text(), QStringLiteral("ac中"));
  EXPECT_EQ(h.field->text(), QString());
  // Not holding: keys pass at once.
  h.type(QStringLiteral("d"));
  EXPECT_EQ(h.elsewhere->text(), QStringLiteral("ac中d"));
}

// A click while keys wait waits among them: the keys before it reach the place they were typed
// for, the click moves the focus after them, and the keys after it follow the click.
TEST(KeyHold, AClickWhileKeysWaitActsInItsPlaceAmongThem) {
  Held h;
  h.hold.begin();
  h.type(QStringLiteral("ab"));
  QTest::mouseClick(h.elsewhere, Qt::LeftButton);
  EXPECT_EQ(QApplication::focusWidget(), h.field) << "the click acted while keys waited";
  QTest::keyClicks(h.field, QStringLiteral("c"));
  h.settle_now();
  EXPECT_EQ(h.field->text(), QStringLiteral("ab"));
  EXPECT_EQ(h.elsewhere->text(), QStringLiteral("c"));
  EXPECT_EQ(QApplication::focusWidget(), h.elsewhere);
}

TEST(KeyHold, AHeldKeyThatStartsAnotherCommandHoldsTheKeysAfterIt) {
  Held h;
  h.field->on_ctrl_n = [&h] {
    h.settled = false;
    h.hold.begin();
    h.elsewhere->setFocus();  // the next command's own place for the keys
  };
  h.hold.begin();
  h.type(QStringLiteral("a"));
  QTest::keyClick(h.field, Qt::Key_N, Qt::ControlModifier);
  h.type(QStringLiteral("b"));
  h.settle_now();
  EXPECT_EQ(h.field->text(), QStringLiteral("a"));
  EXPECT_TRUE(h.hold.holding());
  EXPECT_EQ(h.elsewhere->text(), QString());
  h.settle_now();
  EXPECT_EQ(h.elsewhere->text(), QStringLiteral("b"));
  EXPECT_FALSE(h.hold.holding());
}

TEST(KeyHold, KeysOfACommandThatLeftASheetAndLedToNoneGoNowhere) {
  Held h;
  bool sheet = true;
  h.hold.set_holds_sheet([&sheet] { return sheet; });
  h.hold.begin();
  sheet = false;
  h.type(QStringLiteral("ab"));
  h.settle_now();
  EXPECT_FALSE(h.hold.holding());
  EXPECT_EQ(h.field->text(), QString());
  // Where no sheet was left either (a workspace opening on an empty library), they go on.
  h.hold.begin();
  h.type(QStringLiteral("cd"));
  h.settle_now();
  EXPECT_EQ(h.field->text(), QStringLiteral("cd"));
}

TEST(KeyHold, ACommandThatNeverSettlesGivesItsKeysUpAfterTheBound) {
  Held h;
  TznVirtualTime clock;
  h.hold.begin();
  h.type(QStringLiteral("ab"));
  clock.advance(TznKeyHold::kGiveUpMs - 50);
  EXPECT_TRUE(h.hold.holding());
  EXPECT_EQ(h.hold.waiting_keys(), 4);
  clock.advance(100);
  EXPECT_FALSE(h.hold.holding());
  EXPECT_EQ(h.field->text(), QString());
  h.type(QStringLiteral("c"));
  EXPECT_EQ(h.field->text(), QStringLiteral("c"));
}

}  // namespace
