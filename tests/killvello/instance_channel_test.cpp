#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QWidget>

#include "common/test_support.h"
#include "foundation/utils.h"
#include "platform/instance_lock.h"
#include "shell/instance_channel.h"
#include "shell/main_block.h"

namespace {

TEST(InstanceChannel, FileListEncodingRoundTrips) {
  const QList<QStringList> cases = {
      {QStringLiteral("/home/u/a.vello"), QStringLiteral("/home/u/b.vello")},
      {QStringLiteral("/tmp/star*name.vello"), QStringLiteral("/tmp/100%25 done%.vello")},
      {QStringLiteral("/tmp/%2A.vello")},
      {QStringLiteral("/tmp/\u4e2d\u6587 \u00e9.vello")},
  };
  for (const QStringList& paths : cases) EXPECT_EQ(decode_open_file_list(encode_open_file_list(paths)), paths);
  // Plain paths keep the simple "*"-joined form.
  EXPECT_EQ(encode_open_file_list({QStringLiteral("/a.vello"), QStringLiteral("/b.vello")}),
            QStringLiteral("/a.vello*/b.vello"));
  EXPECT_EQ(decode_open_file_list(QStringLiteral("/a.vello*/b.vello")),
            (QStringList{QStringLiteral("/a.vello"), QStringLiteral("/b.vello")}));
  EXPECT_TRUE(decode_open_file_list(QString()).isEmpty());
}

TEST(InstanceChannel, ListenerHandlesOpenFileShowAndQuit) {
  QWidget window;
  window.show();
  TznInstanceListener listener(&window);
  QStringList announced;
  QObject::connect(&listener, &TznInstanceListener::files_received, [&](const QStringList& f) { announced += f; });

  const QStringList paths{QStringLiteral("/x/a*b.vello"), QStringLiteral("/x/c.vello")};
  EXPECT_EQ(send_open_files(paths), 1);
  EXPECT_EQ(listener.pending_files(), paths);
  EXPECT_EQ(announced, paths);
  EXPECT_EQ(send_open_files({}), 0);  // nothing to hand over: nothing sent

  listener.handle_text(QStringLiteral("show"));
  listener.handle_text(QStringLiteral("open-file:"));
  listener.handle_text(QStringLiteral("Open-file:/y.vello"));  // the prefix is case-sensitive
  EXPECT_EQ(listener.take_pending_files(), paths);
  EXPECT_TRUE(listener.pending_files().isEmpty());
  EXPECT_TRUE(window.isVisible());

  bool quit_seen = false;
  QObject::connect(&listener, &TznInstanceListener::quit_requested, [&] { quit_seen = true; });
  listener.handle_text(QStringLiteral("quit"));
  EXPECT_TRUE(quit_seen);
  EXPECT_FALSE(window.isVisible());
}

TEST(InstanceChannel, CommandLineTakesExistingExchangeFilesOnly) {
  const QString dir = testsupport::test_root() + QStringLiteral("/tmp/");
  for (const char* name : {"a.vello", "b.txt", "c*d.vello"}) {
    QFile f(dir + QString::fromUtf8(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QDir().mkpath(dir + QStringLiteral("folder.vello"));
  const QStringList found = collect_open_files({dir + QStringLiteral("a.vello"), dir + QStringLiteral("b.txt"),
                                                 dir + QStringLiteral("missing.vello"), dir + QStringLiteral("folder.vello"),
                                                 dir + QStringLiteral("c*d.vello"), QStringLiteral("-x")});
  EXPECT_EQ(found, (QStringList{dir + QStringLiteral("a.vello"), dir + QStringLiteral("c*d.vello")}));
}

// A second main program started with exchange files hands them to the running one and ends.
TEST(InstanceChannel, SecondInstanceHandsFilesToTheFirst) {
  // This test process plays the running instance: it holds the lock and listens.
  ASSERT_EQ(take_library_lock(), 0);
  TznInstanceListener listener(nullptr);
  const QString dir = testsupport::test_root() + QStringLiteral("/tmp/");
  const QStringList files{dir + QStringLiteral("one.vello"), dir + QStringLiteral("two*three.vello")};
  for (const QString& f : files) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QProcess second;
  second.start(testsupport::binary_dir() + QStringLiteral("/vello"), files + QStringList{dir + QStringLiteral("no.vello")});
  ASSERT_TRUE(second.waitForStarted());
  // Serve the channel while the second instance runs.
  EXPECT_TRUE(testsupport::wait_until([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(listener.pending_files(), files);
}

// Two first instances started at once: the one that lost the lock hands its file over once the
// winner listens, however late that is.
TEST(InstanceChannel, FilesReachAFirstInstanceThatListensLate) {
  // This test process plays the winner: it holds the lock but does not listen yet.
  ASSERT_EQ(take_library_lock(), 0);
  const QString file = testsupport::test_root() + QStringLiteral("/tmp/late.vello");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QProcess second;
  second.start(testsupport::binary_dir() + QStringLiteral("/vello"), {file});
  ASSERT_TRUE(second.waitForStarted());
  // Without a listener the file has nowhere to go: the second instance must not end with it.
  EXPECT_FALSE(testsupport::wait_until([&] { return second.state() == QProcess::NotRunning; }, 1500));
  TznInstanceListener listener(nullptr);
  EXPECT_TRUE(testsupport::wait_until([&] { return second.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(listener.pending_files(), QStringList{file});
}

// A second instance whose winner ends without ever listening does not wait on.
TEST(InstanceChannel, HandOverStopsWhenTheWinnerIsGone) {
  int tries = 0;
  EXPECT_FALSE(hand_over_open_files({QStringLiteral("/x.vello")}, [&] { return ++tries < 3; }, 60000));
  EXPECT_EQ(tries, 3);
}

}  // namespace
