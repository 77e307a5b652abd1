// The built program, started as users start it: its own XDG folders (those of the test process),
// offscreen. Every wait is bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "common/small_disk.h"
#include "common/test_support.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"

namespace {

// A bound for conditions, reached at once unless something hangs. A signed-out program ends
// after its sign-in browsers have closed and the browser engine has stopped, each wait bounded by
// a few seconds: on a busy machine, or under the sanitizers, that takes its while.
constexpr int kProcessWaitMs = 60000;

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::unique_ptr<QProcess> start_vello(const QStringList& args = {}) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p->setProcessEnvironment(env);
  p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p->start(testsupport::binary_dir() + QStringLiteral("/vello"), args);
  EXPECT_TRUE(p->waitForStarted(kProcessWaitMs));
  return p;
}

// The first instance has opened its store once the file carries an encrypted header.
bool store_ready() {
  const QByteArray head = read_all(db_file_path()).left(16);
  return head.size() == 16 && !head.startsWith("SQLite format 3");
}

void expect_clean_exit(QProcess& p) {
  ASSERT_TRUE(p.waitForFinished(kProcessWaitMs));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

void stop(QProcess& p) {
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  expect_clean_exit(p);
}

std::unique_ptr<TSQLite3Database> open_keyed() {
  auto conn = std::make_unique<TSQLite3Database>();
  conn->open(db_file_path(), SQLITE_OPEN_READWRITE);
  conn->key(plat::deploy_setting(QStringLiteral("db_key")).toUtf8());
  conn->set_busy_timeout(kProcessWaitMs);  // the program may still be writing its schema
  return conn;
}

QString sheet_need_sync(const QString& guid) {
  auto conn = open_keyed();
  TznResults rows;
  run_query(conn.get(), QStringLiteral("SELECT need_sync FROM sheets WHERE guid = ?"), {guid}, rows);
  return rows.isEmpty() ? QStringLiteral("(none)") : rows.first().value(0);
}

int analytics_rows() {
  if (!store_ready()) return 0;
  try {
    auto conn = open_keyed();
    TznResults rows;
    run_query(conn.get(), QStringLiteral("SELECT COUNT(*) FROM countly"), {}, rows);
    return rows.isEmpty() ? 0 : rows.first().value(0).toInt();
  } catch (...) {
    return 0;  // the schema is still being made
  }
}

TEST(VelloProcess, EmptyDataFolderGetsAnEncryptedStoreWithTheSchema) {
  auto p = start_vello();
  ASSERT_TRUE(testsupport::wait_until(store_ready, kProcessWaitMs));
  stop(*p);

  const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
  if (cli.isEmpty()) GTEST_SKIP() << "no sqlcipher command-line tool";
  QProcess sql;
  sql.start(cli, {db_file_path()});
  ASSERT_TRUE(sql.waitForStarted(kProcessWaitMs));
  sql.write("PRAGMA key = '" + plat::deploy_setting(QStringLiteral("db_key")).toUtf8() + "';\n.tables\n.indexes\n");
  sql.closeWriteChannel();
  ASSERT_TRUE(sql.waitForFinished(kProcessWaitMs));
  const QString out = QString::fromUtf8(sql.readAllStandardOutput());
  for (const char* name : {"info", "groups", "sheets", "countly", "messages", "idx_folders_parent_folder_rank",
                           "idx_sheets_folder_rank_create_time", "idx_countly_processed", "idx_messages_time"})
    EXPECT_TRUE(out.contains(QLatin1String(name))) << name << "\n" << qPrintable(out);
}

// A plain store is encrypted in place; a sheet whose creation was sent stays marked so (it is sent
// again as a creation), since the service may hold it already.
TEST(VelloProcess, PlainStoreIsEncryptedOnStartKeepingSentCreations) {
  ASSERT_TRUE(ensure_dir(get_user_data_dir()));
  {
    TSQLite3Database plain;
    plain.open(db_file_path());
    for (const QString& sql : TznDB::schema_statements()) plain.execute(sql);
    TznResults rows;
    run_query(&plain, QStringLiteral("INSERT INTO sheets (guid, content, need_sync) VALUES ('s1', 'text', 3)"), {}, rows);
  }
  auto p = start_vello();
  ASSERT_TRUE(testsupport::wait_until(store_ready, kProcessWaitMs));
  stop(*p);
  EXPECT_EQ(sheet_need_sync(QStringLiteral("s1")), QStringLiteral("3"));
}

// A library that cannot be opened (damaged, or encrypted with another key: not ours) ends the
// program, which says on standard error (no display here) what is wrong and where the file is,
// and leaves the file as it was.
TEST(VelloProcess, LibraryThatCannotOpenIsReportedAndStaysUntouched) {
  ASSERT_TRUE(ensure_dir(get_user_data_dir()));
  QByteArray garbage;
  for (int i = 0; i < 4096; ++i) garbage.append(char((i * 131 + 7) % 256));
  QByteArray foreign;  // a sound library under another key
  {
    const QString other = testsupport::test_root() + QStringLiteral("/other.db");
    {
      TSQLite3Database conn;
      conn.open(other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      conn.key("another key");
      conn.execute(QStringLiteral("CREATE TABLE sheets (id INTEGER PRIMARY KEY, content TEXT)"));
    }
    foreign = read_all(other);
    ASSERT_GT(foreign.size(), 1000);
  }
  for (const QByteArray& library : {garbage, foreign}) {
    {
      QFile f(db_file_path());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(library);
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(testsupport::binary_dir() + QStringLiteral("/vello"));
    ASSERT_TRUE(p.waitForFinished(kProcessWaitMs));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(p.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(said.contains(db_file_path())) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("not a database"))) << said.toStdString();
    EXPECT_EQ(read_all(db_file_path()), library);
  }
}

TEST(VelloProcess, SecondInstanceEndsAtOnceAndTouchesNothing) {
  auto first = start_vello();
  ASSERT_TRUE(testsupport::wait_until(store_ready, kProcessWaitMs));
  // The running instance has queued the start of its analytics session (its sender finds no
  // service here, so nothing is marked sent): from now on its file stays as it is.
  ASSERT_TRUE(testsupport::wait_until([] { return analytics_rows() >= 2; }, kProcessWaitMs));
  {
    // An upload in flight in the running instance.
    auto conn = open_keyed();
    TznResults rows;
    run_query(conn.get(), QStringLiteral("INSERT INTO sheets (guid, content, need_sync) VALUES ('s1', 'text', 3)"), {}, rows);
  }
  const QByteArray before = read_all(db_file_path());
  const QString file = testsupport::test_root() + QStringLiteral("/pass.vello");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  auto second = start_vello({file});
  expect_clean_exit(*second);
  EXPECT_EQ(read_all(db_file_path()), before);
  EXPECT_EQ(sheet_need_sync(QStringLiteral("s1")), QStringLiteral("3"));
  EXPECT_EQ(first->state(), QProcess::Running);
  stop(*first);
}

// A second program on the same library, started where the runtime folder differs (a login
// without XDG_RUNTIME_DIR, another TMPDIR): the lock beside the library stops it, so it ends at
// once and touches nothing, as when both share the runtime folder.
TEST(VelloProcess, SecondInstanceWithAnotherRuntimeFolderEndsAtOnce) {
  auto first = start_vello();
  ASSERT_TRUE(testsupport::wait_until([] { return analytics_rows() >= 2; }, kProcessWaitMs));
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), testsupport::test_root() + QStringLiteral("/run2"));
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  second.start(testsupport::binary_dir() + QStringLiteral("/vello"));
  ASSERT_TRUE(second.waitForStarted(kProcessWaitMs));
  // Either it ends, or it opens the library and its main window listens for files.
  const auto listens = [&] {
    QDirIterator it(testsupport::test_root() + QStringLiteral("/run2"), {QStringLiteral("*.sock")}, QDir::System,
                    QDirIterator::Subdirectories);
    return it.hasNext();
  };
  testsupport::wait_until([&] { return second.state() == QProcess::NotRunning || listens(); }, kProcessWaitMs);
  EXPECT_EQ(second.state(), QProcess::NotRunning) << "a second program works on the library";
  EXPECT_FALSE(listens());
  if (second.state() != QProcess::NotRunning) stop(second);
  stop(*first);
}

// The data folder's disk is full when the program ends: the window's place and the other
// settings stored on the way out are refused ("database or disk is full"); each is given up and
// logged, the rest of the shut-down runs and the program ends normally (no abort from a
// destructor).
TEST(VelloProcess, EndsNormallyWhenTheDataDiskIsFull) {
  testsupport::SmallDisk disk(get_user_data_dir(), "1536k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem for the data folder";
  auto p = start_vello();
  ASSERT_TRUE(testsupport::wait_until([] { return analytics_rows() >= 2; }, kProcessWaitMs));
  ASSERT_TRUE(disk.fill());
  stop(*p);
}

}  // namespace
