// The browser layer against an engine that misbehaves or is left behind: pages of browsers that
// went while they were being made, an engine that stops reading, answers too large to relay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include "browser/browser_test_support.h"
#include "common/test_support.h"
#include "platform/browser/browser_child.h"
#include "platform/browser/browser_process.h"
#include "platform/browser/chromium_pipe.h"
#include "platform/browser/process_message.h"

using namespace browsertest;
using plat::Json;
using plat::TznWindowlessBrowser;

namespace {

// Every living process below this one (the child program, Chromium and its helpers).
int descendant_count() {
  QHash<int, int> parent_of;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const int pid = entry.toInt(&ok);
    if (!ok) continue;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray stat = f.readAll();
    // "pid (name) state ppid ...": the name may hold blanks and brackets.
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (rest.size() < 2 || rest[0] == "Z") continue;
    parent_of.insert(pid, rest[1].toInt());
  }
  int count = 0;
  for (auto it = parent_of.cbegin(); it != parent_of.cend(); ++it) {
    for (int p = it.value(); p > 1; p = parent_of.value(p, 0)) {
      if (p == int(::getpid())) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The engine's page targets, asked of the engine itself; -1 when it does not answer.
int page_targets() {
  int pages = -2;
  plat::TznBrowserProcess::instance()->command("Target.getTargets", Json::object(), {},
                                               [&](const Json& r, const QString& e) {
    if (!e.isEmpty() || !r.contains("targetInfos")) {
      pages = -1;
      return;
    }
    pages = 0;
    for (const Json& t : r["targetInfos"]) pages += t.value("type", std::string()) == "page";
  });
  testsupport::wait_until([&] { return pages != -2; }, 30000);
  return pages;
}

}  // namespace

// A browser destroyed while its page is being made leaves no page and no renderer behind.
TEST(HostileEngine, PagesOfBrowsersDestroyedWhileBeingMadeAreClosed) {
  use_built_subprocess();
  TznWindowlessBrowser keeper;
  ASSERT_TRUE(create_browser(keeper));
  ASSERT_EQ(load_and_wait(keeper, QUrl::fromLocalFile(write_page(QStringLiteral("keep.html"), "<p>kept</p>")).toString()), 200);
  const int pages_before = page_targets();
  ASSERT_GE(pages_before, 1);
  const int processes_before = descendant_count();

  // Five browsers ask for their pages at once and go before the engine answers: their start
  // runs on the next turn of the loop, and the deletion is queued right behind it.
  QList<TznWindowlessBrowser*> doomed;
  for (int i = 0; i < 5; ++i) {
    doomed << new TznWindowlessBrowser;
    doomed.back()->create();
  }
  bool deleted = false;
  QTimer::singleShot(0, [&] {
    qDeleteAll(doomed);
    deleted = true;
  });
  ASSERT_TRUE(testsupport::wait_until([&] { return deleted; }));

  EXPECT_TRUE(testsupport::wait_until([&] { return page_targets() == pages_before; }, 15000))
      << "pages now: " << page_targets() << ", before: " << pages_before;
  EXPECT_TRUE(testsupport::wait_until([&] { return descendant_count() <= processes_before; }, 15000))
      << "processes now: " << descendant_count() << ", before: " << processes_before;
  // The browser that stayed is untouched.
  EXPECT_TRUE(keeper.is_created());
  EXPECT_EQ(load_and_wait(keeper, QUrl::fromLocalFile(write_page(QStringLiteral("again.html"), "<p>again</p>")).toString()), 200);
}

// A Chromium that stops reading its commands cannot hold the child program: a termination
// signal still ends the child and the engine.
TEST(HostileEngine, ChildEndsWhenChromiumStopsReading) {
  // The stand-in answers the child's first question, then sleeps without reading.
  const QString stand_in = testsupport::test_root() + QStringLiteral("/tmp/deaf-chromium");
  {
    QFile f(stand_in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho $$ > \"$0.pid\"\n"
            "printf '{\"id\":1073741824,\"result\":{\"product\":\"Deaf/1\"}}\\0' >&4\nsleep 600\nexit 0\n");
  }
  QFile::setPermissions(stand_in, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString profile = testsupport::test_root() + QStringLiteral("/tmp/browser-profile-deaf");
  QProcess child;
  child.start(testsupport::binary_dir() + QStringLiteral("/subprocess"),
              {QStringLiteral("--user-data-dir=") + profile, QStringLiteral("--chromium=") + stand_in});
  ASSERT_TRUE(child.waitForStarted());

  plat::TznProcessMessageReader reader;
  std::optional<plat::TznProcessMessage> ready;
  ASSERT_TRUE(testsupport::wait_until([&] {
    reader.feed(child.readAllStandardOutput());
    if (!ready) ready = reader.next();
    return ready.has_value();
  }, 20000));
  EXPECT_EQ(ready->name, QString::fromLatin1(plat::kMsgReady));

  // Far more than a pipe holds: the child's writes to the engine can no longer all go.
  const std::string big(4 * 1024 * 1024, 'x');
  for (int i = 0; i < 4; ++i) {
    const Json cmd = {{"id", 10 + i}, {"method", "Runtime.evaluate"}, {"params", {{"expression", big}}}};
    child.write(plat::encode_process_message({QString(), QString::fromLatin1(plat::kMsgDevTools),
                                              {QString::fromStdString(cmd.dump())}}));
  }
  testsupport::wait_until([&] { return child.bytesToWrite() == 0; }, 5000);
  ASSERT_FALSE(processes_mentioning(stand_in).isEmpty());

  ::kill(pid_t(child.processId()), SIGTERM);
  const bool ended = child.waitForFinished(15000);
  EXPECT_TRUE(ended) << "the child hangs in a write to the engine";
  if (!ended) {
    child.kill();
    child.waitForFinished();
  }
  EXPECT_TRUE(testsupport::wait_until([&] { return processes_mentioning(stand_in).isEmpty(); }, 5000));
  // Whatever happened, nothing of the stand-in's process group outlives the test.
  QFile pid_file(stand_in + QStringLiteral(".pid"));
  if (pid_file.open(QIODevice::ReadOnly)) {
    const pid_t group = pid_t(pid_file.readAll().trimmed().toInt());
    if (group > 1) ::kill(-group, SIGKILL);
  }
}

// An answer too large for one frame to the main program fails only its own command.
TEST(HostileEngine, AnAnswerTooLargeToRelayFailsItsCommand) {
  const qint64 cap = 1000;
  const QByteArray small = R"({"id":7,"result":{"data":"abc"}})";
  EXPECT_EQ(plat::relayed_devtools_message(small, cap), small);

  const QByteArray pdf = R"({"id":40,"result":{"data":")" + QByteArray(2000, 'A') + R"("}})";
  const auto relayed = plat::relayed_devtools_message(pdf, cap);
  ASSERT_TRUE(relayed.has_value());
  ASSERT_LE(relayed->size(), cap);
  const Json answer = Json::parse(relayed->toStdString());
  EXPECT_EQ(answer["id"], 40);
  EXPECT_TRUE(answer.contains("error"));

  // The main program's client ends that command with an error, and only that one.
  QString error;
  bool other_pending = true;
  plat::TznDevToolsClient client(40, [](const QByteArray&) {});
  client.send("Page.printToPDF", Json::object(), {}, [&](const Json&, const QString& e) { error = e; });
  client.send("Page.printToPDF", Json::object(), {}, [&](const Json&, const QString&) { other_pending = false; });
  EXPECT_TRUE(client.handle(Json::parse(relayed->toStdString())));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(other_pending);

  // An event too large is dropped.
  const QByteArray event = R"({"method":"Page.screencastFrame","params":{"data":")" + QByteArray(2000, 'A') + R"("}})";
  EXPECT_FALSE(plat::relayed_devtools_message(event, cap).has_value());
}

// A message longer than the pipe takes is skipped as it arrives; its start still names the
// command it answers, and the messages after it arrive as ever.
TEST(HostileEngine, AMessageTooLargeToTakeIsSkippedAsItArrives) {
  const QString stand_in = testsupport::test_root() + QStringLiteral("/tmp/wordy-chromium");
  {
    QFile f(stand_in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\nprintf '{\"id\":7,\"result\":{\"data\":\"' >&4\n"
            "head -c 3000000 /dev/zero | tr '\\0' A >&4\n"
            "printf '\"}}\\0{\"id\":8,\"result\":{}}\\0' >&4\nsleep 600\nexit 0\n");
  }
  QFile::setPermissions(stand_in, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  plat::TznChromiumPipe pipe;
  pipe.set_max_message_bytes(1000);
  QList<QByteArray> taken, skipped;
  QObject::connect(&pipe, &plat::TznChromiumPipe::message_received, [&](const QByteArray& m) { taken << m; });
  QObject::connect(&pipe, &plat::TznChromiumPipe::message_too_large, [&](const QByteArray& h) { skipped << h; });
  QString error;
  ASSERT_TRUE(pipe.start(stand_in, {}, &error)) << error.toStdString();
  ASSERT_TRUE(testsupport::wait_until([&] { return !taken.isEmpty(); }, 20000));
  ASSERT_EQ(skipped.size(), 1);
  EXPECT_TRUE(skipped[0].startsWith(R"({"id":7,"result":{"data":"AAA)"));
  EXPECT_EQ(skipped[0].size(), plat::TznChromiumPipe::kTooLargeHeadBytes);
  EXPECT_EQ(taken, QList<QByteArray>{R"({"id":8,"result":{}})"});
  pipe.stop(0);
  EXPECT_TRUE(processes_mentioning(stand_in).isEmpty());
}
