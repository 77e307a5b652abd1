/*
 * Drives the process-wide message bus and checks what observers receive. A post that carries a
 * dictionary or list is handled before the call returns, while a post of a bare number waits for
 * the event loop. Handlers fetch the payload from message_bus() while they run, because it is gone
 * once the broadcast ends. The tests share one bus, so observers must be destroyed within their
 * test or the exact counts of later tests would shift.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "common/test_support.h"
#include "foundation/messages.h"

namespace {

struct Received {
  QObject* who;
  int msg;
  QString guid;  // the payload as read while handling
};

TEST(Bus, MessageTableHasUniqueNumbersAndNames) {
  EXPECT_EQ(MSG_INVALID_TOKEN, 1030);
  EXPECT_EQ(MSG_SHEETS_LOADED, 1215);
  EXPECT_EQ(MSG_LANGUAGE_CHANGED, 1224);
  EXPECT_EQ(MSG_NOTICES_ARRIVED, 1229);
  EXPECT_STREQ(message_name(MSG_OPEN_PENDING_FILES), "MSG_OPEN_PENDING_FILES");
  EXPECT_STREQ(message_name(1031), "");
  QSet<QString> names;
  // The scan covers 300 numbers from WM_USER, so a message numbered beyond that range would escape
  // both the duplicate check and the total.
  for (int n = WM_USER; n < WM_USER + 300; ++n) {
    const QString name = QString::fromLatin1(message_name(n));
    if (name.isEmpty()) continue;
    EXPECT_FALSE(names.contains(name)) << n;
    names.insert(name);
  }
  // The 37 numbers of the interface and the notes of a sheet text and a library check the
  // service refuses.
  EXPECT_EQ(names.size(), 39);
  EXPECT_STREQ(message_name(MSG_SHEET_UPLOAD_REFUSED), "MSG_SHEET_UPLOAD_REFUSED");
  EXPECT_STREQ(message_name(MSG_SYNC_CHECK_REFUSED), "MSG_SYNC_CHECK_REFUSED");
}

TEST(Bus, SendReachesTwiceRegisteredObserverTwiceInOrderWithPayload) {
  std::vector<Received> log;
  TznMessageObserver* a = nullptr;
  // The handler is built before its observer exists, so it takes the address of a pointer that is
  // filled in after construction and reads it only on delivery.
  auto handler_for = [&log](QObject** self) {
    return [&log, self](int msg, qintptr, qintptr) {
      const TznStringDict* info = message_bus().userinfo();
      // The text is copied into the log because the checks run after the payload has been dropped.
      log.push_back({*self, msg, info ? info->value(QStringLiteral("guid")) : QStringLiteral("<none>")});
    };
  };
  QObject* a_ptr = nullptr;
  QObject* b_ptr = nullptr;
  a = new TznMessageObserver(handler_for(&a_ptr));
  a_ptr = a;
  auto b = std::make_unique<TznMessageObserver>(handler_for(&b_ptr));
  b_ptr = b.get();
  message_bus().add_observer(a);  // a is registered twice: a, b, a

  const TznStringDict info{{QStringLiteral("guid"), QStringLiteral("g1")}};
  message_bus().post_message(MSG_SHEET_SET, info);
  ASSERT_EQ(log.size(), 3u);  // handled before the call returned
  EXPECT_EQ(log[0].who, a_ptr);
  EXPECT_EQ(log[1].who, b_ptr);
  EXPECT_EQ(log[2].who, a_ptr);
  for (const Received& r : log) {
    EXPECT_EQ(r.msg, MSG_SHEET_SET);
    EXPECT_EQ(r.guid, QStringLiteral("g1"));
  }
  EXPECT_EQ(message_bus().userinfo(), nullptr);  // not kept after the broadcast

  // Removing once leaves one registration.
  message_bus().remove_observer(a);
  log.clear();
  message_bus().post_message(MSG_SHEET_SET, info);
  // One entry of a and one of b remain; the size alone is checked, so it stays open which of a's
  // two entries was removed.
  EXPECT_EQ(log.size(), 2u);

  // A destroyed observer leaves the list with every registration.
  message_bus().add_observer(a);
  EXPECT_EQ(message_bus().observer_count(), 3);
  delete a;
  // Three entries less the two of a leave the one of b, so no dangling pointer to a stays in the
  // list.
  EXPECT_EQ(message_bus().observer_count(), 1);
}

TEST(Bus, PostIsQueuedAndWorksFromWorkers) {
  int count = 0;
  TznMessageObserver obs([&count](int msg, qintptr w, qintptr l) {
    if (msg == MSG_GROUPS_CHANGED && w == 0 && l == 0) ++count;
  });
  message_bus().post_message(MSG_GROUPS_CHANGED);
  EXPECT_EQ(count, 0);  // asynchronous
  std::thread worker([] {
    for (int i = 0; i < 50; ++i) message_bus().post_message(MSG_GROUPS_CHANGED);
  });
  worker.join();
  // One post from the main thread and 50 from the worker make 51.
  EXPECT_TRUE(testsupport::wait_until([&] { return count == 51; }));
  // A worker posting while observers come and go on the main thread is safe.
  std::atomic<bool> stop{false};
  std::thread poster([&stop] {
    while (!stop) message_bus().post_message(MSG_THEME_CHANGED);
  });
  for (int i = 0; i < 200; ++i) {
    auto* o = new TznMessageObserver([](int, qintptr, qintptr) {});
    // Events are handled while the short-lived observer is registered, so broadcasts overlap with
    // its arrival and removal.
    QCoreApplication::processEvents();
    delete o;
  }
  stop = true;
  poster.join();
  // Delivers what the poster left queued, so it does not spill into the next test.
  QCoreApplication::processEvents();
}

TEST(Bus, BroadcastWithoutObserversAndKeepPosDefault) {
  message_bus().post_message(MSG_THEME_CHANGED);
  message_bus().post_message(MSG_SHEETS_LOADED, TznStringDict{});
  // Starts as true so that false at the end proves both that the handler ran and that a missing
  // key reads as false.
  bool keep_pos = true;
  TznMessageObserver obs([&keep_pos](int msg, qintptr, qintptr) {
    if (msg == MSG_SHEETS_LOADED) keep_pos = dict_bool(*message_bus().userinfo(), QStringLiteral("keep_pos"));
  });
  message_bus().post_message(MSG_SHEETS_LOADED, TznStringDict{{QStringLiteral("select"), QStringLiteral("x")}});
  EXPECT_FALSE(keep_pos);
}

TEST(Bus, ListPayloadAndNestedSendRestoresOuterPayload) {
  QStringList seen_list;
  QString outer_after_inner;
  TznMessageObserver obs([&](int msg, qintptr, qintptr) {
    if (msg == MSG_SHEETS_RESORTED) {
      message_bus().post_message(MSG_SHEET_SET, TznStringArray{QStringLiteral("inner")});
      // The inner post has replaced the payload and returned; this read works only if the bus put
      // the outer dictionary back, not null.
      outer_after_inner = message_bus().userinfo()->value(QStringLiteral("visible_sel"));
    } else if (msg == MSG_SHEET_SET) {
      seen_list = *message_bus().userlist();
      EXPECT_EQ(message_bus().userinfo(), nullptr);
    }
  });
  message_bus().post_message(MSG_SHEETS_RESORTED, TznStringDict{{QStringLiteral("visible_sel"), QStringLiteral("1")}});
  EXPECT_EQ(seen_list, QStringList{QStringLiteral("inner")});
  EXPECT_EQ(outer_after_inner, QStringLiteral("1"));
}

}  // namespace
