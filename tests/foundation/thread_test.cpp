/*
 * Checks how calls are handed to the main thread and how background work is started, awaited and
 * stopped. The tests run on the main thread, so a queued call runs only when they let events
 * through, with wait_until() or processEvents(). Each such call is tied to a QObject and is
 * dropped once that object is destroyed. Flags that a worker writes or polls are atomic; the plain
 * ones are written on the main thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <thread>

#include "common/test_support.h"
#include "foundation/thread.h"

namespace {

TEST(Thread, EnsureRunsAtOnceOnMainThreadDispatchNever) {
  QObject ctx;
  EXPECT_TRUE(TznThread::is_in_main_thread());
  QStringList order;
  // Queued first yet run second: dispatch waits for the event loop even on the main thread, while
  // ensure calls straight away there.
  TznThread::dispatch_to_main_thread(&ctx, [&] { order << QStringLiteral("dispatched"); });
  TznThread::ensure_in_main_thread(&ctx, [&] { order << QStringLiteral("ensured"); });
  EXPECT_EQ(order, QStringList{QStringLiteral("ensured")});
  EXPECT_TRUE(testsupport::wait_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order.last(), QStringLiteral("dispatched"));
}

TEST(Thread, HandOffFromWorkerRunsOnMainThreadAndDropsDeadContext) {
  auto live = std::make_unique<QObject>();
  auto doomed = std::make_unique<QObject>();
  // Starts as true, so the false expected at the end proves that the worker ran and got that
  // answer.
  std::atomic<bool> worker_saw_main{true};
  bool live_ran_on_main = false;
  bool doomed_ran = false;
  std::thread worker([&] {
    worker_saw_main = TznThread::is_in_main_thread();
    TznThread::ensure_in_main_thread(live.get(), [&] { live_ran_on_main = TznThread::is_in_main_thread(); });
    TznThread::dispatch_to_main_thread(doomed.get(), [&] { doomed_ran = true; });
  });
  worker.join();
  doomed.reset();  // its owner is gone before the main thread gets to the call
  EXPECT_TRUE(testsupport::wait_until([&] { return live_ran_on_main; }));
  // One more round of events gives a wrongly kept call its chance to run; without it the check
  // below could pass too early.
  QCoreApplication::processEvents();
  EXPECT_FALSE(worker_saw_main);
  EXPECT_FALSE(doomed_ran);
}

TEST(Thread, ExecuteInThreadTerminatesOnMainThreadAndRegistryWaits) {
  QObject owner;
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  bool terminated_on_main = false;
  // The termination callback clears this variable, but cannot do so before the assignment: the
  // work waits for release, and the callback needs the main thread to process events.
  TznWorker* busy = TznThread::execute_in_thread(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
      },
      [&] {
        terminated_on_main = TznThread::is_in_main_thread();
        busy = nullptr;
      },
      &owner);
  EXPECT_NE(busy, nullptr);
  EXPECT_EQ(TznThread::running_workers(), 1);
  EXPECT_FALSE(TznThread::wait_for_all_workers(30));  // still running: times out
  release = true;
  EXPECT_TRUE(TznThread::wait_for_all_workers(5000));
  EXPECT_EQ(done, 1);
  EXPECT_EQ(TznThread::running_workers(), 0);
  // The registry can be empty while the termination callback is still queued for the main thread,
  // so that needs a wait of its own.
  EXPECT_TRUE(testsupport::wait_until([&] { return busy == nullptr; }));
  EXPECT_TRUE(terminated_on_main);
}

TEST(Thread, WorkerErrorStillTerminatesAndDeadOwnerDropsTermination) {
  bool terminated = false;
  QObject owner;
  // The exception must not escape the worker, and the termination callback is still due after it.
  TznThread::execute_in_thread([] { throw std::runtime_error("boom"); }, [&] { terminated = true; }, &owner);
  auto gone = std::make_unique<QObject>();
  bool gone_terminated = false;
  TznThread::execute_in_thread([] {}, [&] { gone_terminated = true; }, gone.get());
  ASSERT_TRUE(TznThread::wait_for_all_workers(5000));
  // The work has finished, but no events have been processed, so the owner dies with its
  // termination still pending.
  gone.reset();
  EXPECT_TRUE(testsupport::wait_until([&] { return terminated; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(gone_terminated);

  // An owner destroyed while its worker still runs: the termination is dropped, not delivered
  // to freed memory.
  std::atomic<bool> release{false};
  auto early = std::make_unique<QObject>();
  bool early_terminated = false;
  TznThread::execute_in_thread([&] { while (!release) std::this_thread::yield(); },
                               [&] { early_terminated = true; }, early.get());
  // The worker spins until release is set, so the owner is certain to die while the work is
  // running.
  early.reset();
  release = true;
  ASSERT_TRUE(TznThread::wait_for_all_workers(5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(early_terminated);
}

// A worker hands work to the context it was started with after the main thread destroyed that
// context: the call is dropped, and the worker never touches the freed object (which an
// AddressSanitizer build would report).
TEST(Thread, WorkerHandsOffToItsContextAfterItWasDestroyed) {
  auto ctx = std::make_unique<QObject>();
  // Kept because ctx.get() is null after the reset, while the worker still has to name the old
  // context.
  QObject* const raw = ctx.get();
  std::atomic<bool> destroyed{false};
  bool ran = false;
  bool ensured = false;
  TznThread::execute_in_thread(
      [&] {
        while (!destroyed) std::this_thread::yield();
        TznThread::dispatch_to_main_thread(raw, [&] { ran = true; });
        TznThread::ensure_in_main_thread(raw, [&] { ensured = true; });
      },
      {}, raw);
  ctx.reset();
  // Set only after the reset, so both hand-offs are certain to come after the destruction.
  destroyed = true;
  ASSERT_TRUE(TznThread::wait_for_all_workers(5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ensured);
}

TEST(Thread, StopRequestIsSeenByWorkers) {
  std::atomic<bool> stopped{false};
  TznThread::execute_in_thread([&] {
    while (!TznThread::stop_requested()) std::this_thread::yield();
    stopped = true;
  });
  // Timing out shows that the worker keeps looping while no stop has been requested.
  EXPECT_FALSE(TznThread::wait_for_all_workers(20));
  TznThread::request_stop();
  EXPECT_TRUE(TznThread::wait_for_all_workers(5000));
  EXPECT_TRUE(stopped);
  // The request is shared by all workers and has to be withdrawn, or loops in later tests would
  // end at once.
  TznThread::request_stop(false);
  EXPECT_FALSE(TznThread::stop_requested());
}

TEST(Thread, CloneDictArrayReplacesTarget) {
  const TznDictArray src{{{QStringLiteral("a"), QStringLiteral("1")}}, {{QStringLiteral("b"), QStringLiteral("2")}}};
  // Starts with an entry of its own, so a copy that appended instead of replacing would fail.
  TznDictArray dst{{{QStringLiteral("old"), QStringLiteral("x")}}};
  clone_dict_array(src, dst);
  EXPECT_EQ(dst, src);
}

}  // namespace
