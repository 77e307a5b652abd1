// An error raised by an event handler is caught where the event is delivered: the program goes
// on, a store error is told to the user once, and the event counts as not handled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <stdexcept>

#include "foundation/langres.h"
#include "foundation/ui/msgbox.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "shell/guarded_application.h"

TEST(GuardedApplication, HandlerErrorsAreCaughtAndAStoreErrorToldOnce) {
  TznTestMsgBoxResponder boxes;
  EXPECT_TRUE(deliver_guarded([] { return true; }));
  EXPECT_FALSE(deliver_guarded([]() -> bool { throw std::runtime_error("plain"); }));
  EXPECT_FALSE(deliver_guarded([]() -> bool { throw 7; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.count(), 0) << "only a store error is told";

  // Three failed writes in a row give one notice.
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(deliver_guarded([]() -> bool { throw ESQLite3Error(QStringLiteral("SQLite3 error: readonly")); }));
  EXPECT_EQ(boxes.count(), 0) << "the box opens after the delivery, not inside it";
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get(QStringLiteral("save_failed")));
  EXPECT_EQ(boxes.questions()[0].type, TznMsgDlgType::error);

  // A later failure is told again.
  deliver_guarded([]() -> bool { throw ESQLite3Error(QStringLiteral("SQLite3 error: readonly")); });
  QCoreApplication::processEvents();
  EXPECT_EQ(boxes.count(), 2);
}
