/*
 * Exercises the store on real files: creation, encryption in place, refusal of unreadable files,
 * settings, notices, the analytics queue, transactions, error reporting and date text.
 * Constructing a TznDB opens the library, and working() tells whether that succeeded, so tests
 * check it before they go on. Several tests also open the same file on a direct connection with
 * the same key, to inspect it, prepare it or hold a lock independently of the store. Exact counts
 * of tables and rows assume that a test starts without a library file. The last test swaps the
 * SQLite library of the whole process and loads the encrypting one back at its end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <thread>

#include "common/test_support.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"

namespace {

// Direct connections must present the same key as the store; with another one their first read of
// the file fails.
QByteArray db_key() { return plat::deploy_setting(QStringLiteral("db_key")).toUtf8(); }

// A file that cannot be opened reads as empty bytes instead of failing the test, so absent and
// empty look alike to the caller.
QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes) {
  // No store may have been constructed yet, so the directory may still be missing.
  ensure_dir(get_user_data_dir());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Errors come out as ESQLite3Error, as they do from the store's own query(), so tests can expect
// the same exception from both.
TznResults raw_query(TSQLite3Database& conn, const QString& sql, const TznStringArray& params = {}) {
  TznResults rows;
  run_query(&conn, sql, params, rows);
  return rows;
}

// Opens the store's file on a connection of its own, with the configured key.
std::unique_ptr<TSQLite3Database> open_keyed(const QString& path) {
  auto conn = std::make_unique<TSQLite3Database>();
  conn->open(path, SQLITE_OPEN_READWRITE);
  // The key has to be set before the first statement reads the file. Setting it does not prove it
  // right: a wrong key shows only at that first read.
  conn->key(db_key());
  return conn;
}

QStringList names_of(TSQLite3Database& conn, const char* type) {
  QStringList names;
  // Names starting with sqlite_ belong to SQLite itself, such as the automatic indexes behind
  // UNIQUE columns. Leaving them out and sorting by name lets callers compare against a fixed
  // list.
  for (const auto& r : raw_query(conn, QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name"),
                                 {QString::fromLatin1(type)}))
    names << r.value(0);
  return names;
}

// Keeps only the permission bits, without the file type. A path that cannot be examined gives -1,
// which equals no real mode, so a missing file fails the comparison.
int mode_of(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

TEST(Store, FirstStartCreatesAnEncryptedPrivateFileThatReopens) {
  {
    // The inner scope closes the store before its file is read and reopened below.
    TznDB store;
    ASSERT_TRUE(store.working());
    store.save_info(QStringLiteral("k"), QStringLiteral("v"));
  }
  const QString path = db_file_path();
  // An unencrypted SQLite file starts with this readable header; in an encrypted one the first
  // page hides it.
  EXPECT_FALSE(read_all(path).startsWith("SQLite format 3"));
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(mode_of(get_user_data_dir()), 0700);

  auto conn = open_keyed(path);
  EXPECT_EQ(names_of(*conn, "table"),
            QStringList({"countly", "groups", "info", "messages", "sheets"}));
  EXPECT_EQ(names_of(*conn, "index"),
            QStringList({"idx_countly_processed", "idx_folders_parent_folder", "idx_folders_parent_folder_rank",
                         "idx_messages_time", "idx_sheets_card", "idx_sheets_date", "idx_sheets_folder_rank_create_time",
                         "idx_sheets_folder_rank_date", "idx_sheets_sync", "idx_sheets_sync_content", "idx_sheets_version"}));
  conn.reset();

  TSQLite3Database without_key;
  // Opening succeeds even without the key, because SQLite does not read the file until a statement
  // needs it; the query is what must throw.
  without_key.open(path, SQLITE_OPEN_READONLY);
  EXPECT_THROW(raw_query(without_key, QStringLiteral("SELECT count(*) FROM sqlite_master")), ESQLite3Error);

  TznDB again;  // a second opening keeps the data and the schema
  ASSERT_TRUE(again.working());
  EXPECT_EQ(again.load_info(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(Store, PlainFileIsEncryptedInPlaceKeepingRowsAndSentCreations) {
  const QString path = db_file_path();
  ensure_dir(get_user_data_dir());
  {
    TSQLite3Database plain;
    plain.open(path);
    // Uses the store's own schema, so the only thing that sets this file apart from a normal
    // library is the absence of a key.
    for (const QString& sql : TznDB::schema_statements()) plain.execute(sql);
    raw_query(plain, QStringLiteral("INSERT INTO sheets (guid, content, need_sync) VALUES ('s1', 'hello', 3), ('s2', 'x', 1)"));
    raw_query(plain, QStringLiteral("INSERT INTO info (key, value) VALUES ('token', 'abc')"));
  }
  ASSERT_TRUE(read_all(path).startsWith("SQLite format 3"));

  // The conversion happens in the constructor: by the time working() can be asked, the file must
  // already be encrypted under its old name.
  TznDB store;
  ASSERT_TRUE(store.working());
  EXPECT_FALSE(read_all(path).startsWith("SQLite format 3"));
  // The file with this suffix must not outlive a finished conversion.
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".encrypting")));
  EXPECT_EQ(mode_of(path), 0600);
  EXPECT_EQ(store.load_info(QStringLiteral("token")), QStringLiteral("abc"));
  const TznResults rows = store.query(QStringLiteral("SELECT guid, content, need_sync FROM sheets ORDER BY guid"));
  ASSERT_EQ(rows.size(), 2);
  // A creation sent before the program ended may have reached the service: it stays sent.
  EXPECT_EQ(rows[0], QStringList({"s1", "hello", "3"}));
  EXPECT_EQ(rows[1], QStringList({"s2", "x", "1"}));
}

TEST(Store, ForeignFilesLeaveTheStoreNotWorkingAndUntouched) {
  const QString path = db_file_path();
  // Large enough to span whole database pages, so the refusal cannot rest on the file merely being
  // too short.
  QByteArray garbage(8192, '\0');
  for (char& c : garbage) c = char(QRandomGenerator::global()->bounded(256));

  QByteArray other_key_file;
  {
    const QString tmp = testsupport::test_root() + QStringLiteral("/other.db");
    TSQLite3Database conn;
    conn.open(tmp);
    // A valid encrypted database, but under a key other than the configured one: from outside it
    // is as unreadable as the random bytes.
    conn.key("another-key");
    conn.execute(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    conn.close();
    other_key_file = read_all(tmp);
  }
  struct Case { const char* name; QByteArray bytes; };
  const Case cases[] = {{"garbage", garbage}, {"another key", other_key_file}, {"text", QByteArray("not a database\n")}};
  for (const Case& c : cases) {
    write_all(path, c.bytes);
    {
      TznDB store;
      EXPECT_FALSE(store.working()) << c.name;
      // On a store that is not working the info accessors stay quiet and hand back defaults, while
      // query() below raises an error. Callers of query() therefore have to expect the exception.
      store.save_info(QStringLiteral("k"), QStringLiteral("v"));  // does nothing
      EXPECT_EQ(store.load_info(QStringLiteral("k")), QString()) << c.name;
      EXPECT_EQ(store.load_info_int(QStringLiteral("k"), 7), 7);
      EXPECT_THROW(store.query(QStringLiteral("SELECT 1")), ESQLite3Error);
    }
    // Compared after the store is destroyed, so a write made while closing would be caught too. A
    // foreign file may be somebody's data and must stay byte for byte the same.
    EXPECT_EQ(read_all(path), c.bytes) << c.name;
    QFile::remove(path);
  }
}

TEST(Store, InfoAccessors) {
  TznDB store;
  ASSERT_TRUE(store.working());
  EXPECT_EQ(store.load_info(QStringLiteral("absent")), QString());
  EXPECT_EQ(store.load_info_def(QStringLiteral("absent"), QStringLiteral("d")), QStringLiteral("d"));
  store.save_info(QStringLiteral("a"), QStringLiteral("one"));
  store.save_info(QStringLiteral("a"), QStringLiteral("two"));  // replaces
  // A plain literal is a pointer, and C++ prefers turning a pointer into a bool over building a
  // QString from it. This checks that the words are stored.
  store.save_info(QStringLiteral("c"), "plain text");  // text, not a Boolean
  EXPECT_EQ(store.load_info(QStringLiteral("c")), QStringLiteral("plain text"));
  EXPECT_EQ(store.load_info(QStringLiteral("a")), QStringLiteral("two"));
  EXPECT_EQ(store.query(QStringLiteral("SELECT count(*) FROM info WHERE key = 'a'")).first().first(), QStringLiteral("1"));

  EXPECT_EQ(store.load_info_int(QStringLiteral("a")), 0);
  // A value that is present but not numeric counts like an absent one: the caller's default comes
  // back, and that is 0 when none is given.
  EXPECT_EQ(store.load_info_int(QStringLiteral("a"), 7), 7);  // not a number
  store.save_info(QStringLiteral("n"), 42);
  EXPECT_EQ(store.load_info_int(QStringLiteral("n"), 7), 42);
  store.save_info(QStringLiteral("n"), -3);
  EXPECT_EQ(store.load_info_int(QStringLiteral("n")), -3);

  EXPECT_TRUE(store.load_info_bool(QStringLiteral("flag"), true));  // absent
  EXPECT_FALSE(store.load_info_bool(QStringLiteral("flag")));
  store.save_info(QStringLiteral("flag"), false);
  // Booleans are stored as digits, so a stored false must win over a default of true in the next
  // check.
  EXPECT_EQ(store.load_info(QStringLiteral("flag")), QStringLiteral("0"));
  EXPECT_FALSE(store.load_info_bool(QStringLiteral("flag"), true));
  store.save_info(QStringLiteral("flag"), true);
  EXPECT_TRUE(store.load_info_bool(QStringLiteral("flag")));
  EXPECT_TRUE(store.load_info_bool(QStringLiteral("a"), true));  // not a number: the default
  EXPECT_FALSE(store.load_info_bool(QStringLiteral("a"), false));

  // Stored as left, top, width and height. Writing the right and bottom edges instead would give
  // 309 and 419 for the last two numbers.
  store.save_info(QStringLiteral("window_pos"), QRect(10, 20, 300, 400));
  EXPECT_EQ(store.load_info(QStringLiteral("window_pos")), QStringLiteral("10,20,300,400"));

  // Quotes, a statement separator and a comment mark serve as both key and value: they come back
  // unchanged only if both are bound as parameters and not pasted into the SQL.
  const QString odd = QStringLiteral("it's \"quoted\"; DROP TABLE info; -- 漢字");
  store.save_info(odd, odd);
  EXPECT_EQ(store.load_info(odd), odd);
}

TEST(Store, NoticesAreStoredOnceAndTheNewestForALaterBuildIsShown) {
  TznDB store;
  ASSERT_TRUE(store.working());
  // Builds are given relative to the running one, so the test does not depend on the build number.
  const int build = get_build_number().toInt();
  auto notice = [&](const char* id, int b, const char* created, const char* content, const char* format = "0",
                    const char* system = "win") {
    return TznStringDict{{"_id", id}, {"system", system}, {"build", QString::number(b)}, {"created_at", created},
                         {"content", content}, {"format", format}};
  };
  QString format;
  EXPECT_EQ(store.message_get(format), QString());
  EXPECT_EQ(format, QString());

  EXPECT_TRUE(store.message_add(notice("m1", build + 1, "2023-01-01 10:00:00:0", "older")));
  EXPECT_FALSE(store.message_add(notice("m1", build + 1, "2023-01-01 10:00:00:0", "older")));
  EXPECT_TRUE(store.message_add(notice("m2", build + 1, "2023-05-01", "newer", "1")));
  // Accepted and stored, although it is not for a later build; that condition applies when a
  // notice is picked, not when it is added.
  EXPECT_TRUE(store.message_add(notice("m3", build, "2024-01-01", "same build")));
  EXPECT_FALSE(store.message_add(notice("m4", build + 5, "2025-01-01", "mac", "0", "mac")));
  EXPECT_FALSE(store.message_add(notice("", build + 5, "2025-01-01", "no id")));
  // An unreadable date does not refuse the notice. It is stored with the zero date and so ranks
  // behind every dated one.
  EXPECT_TRUE(store.message_add(notice("m5", build + 1, "not a date", "zero date")));

  // m3 has the latest date but is for the running build, so it is passed over. Of m1, m2 and m5,
  // all for the next build, m2 has the newest date.
  EXPECT_EQ(store.message_get(format), QStringLiteral("newer"));
  EXPECT_EQ(format, QStringLiteral("url"));
  // m1, m2, m3 and m5; the repeated m1, the notice for another system and the one without an id
  // left no row.
  EXPECT_EQ(store.query(QStringLiteral("SELECT count(*) FROM messages")).first().first(), QStringLiteral("4"));
  EXPECT_EQ(store.query(QStringLiteral("SELECT timestamp FROM messages WHERE msg_id = 'm5'")).first().first(),
            QString::number(to_unix_time(zero_date_time())));
}

TEST(Store, AnalyticsQueueHandsOutTheOldestUnsentEvent) {
  TznDB store;
  ASSERT_TRUE(store.working());
  // Starts with leftover values to show that an empty queue clears the event name as well as
  // returning -1.
  QString event = QStringLiteral("x");
  double sum = 9;
  int ts = 0;
  EXPECT_EQ(store.countly_process_event(event, sum, ts), -1);
  EXPECT_EQ(event, QString());

  const qint64 before = QDateTime::currentSecsSinceEpoch();
  // Both events usually fall within the same second, so their time alone cannot tell which is
  // older.
  store.countly_record_event(QStringLiteral("s"), QStringLiteral("first"), 1.5);
  store.countly_record_event(QStringLiteral("s"), QStringLiteral("second"), 0);
  const int id = store.countly_process_event(event, sum, ts);
  EXPECT_GT(id, 0);
  EXPECT_EQ(event, QStringLiteral("first"));
  EXPECT_DOUBLE_EQ(sum, 1.5);
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, QDateTime::currentSecsSinceEpoch());
  // Handing out an event does not take it off the queue. Until countly_processed_event() is called
  // with its id, the same event comes back, so a failed sending can be repeated.
  EXPECT_EQ(store.countly_process_event(event, sum, ts), id);  // still unsent
  store.countly_processed_event(id);
  EXPECT_GT(store.countly_process_event(event, sum, ts), id);
  EXPECT_EQ(event, QStringLiteral("second"));
}

TEST(Store, ClearEmptiesEveryTableAndStaysWorking) {
  TznDB store;
  ASSERT_TRUE(store.working());
  store.save_info(QStringLiteral("k"), QStringLiteral("v"));
  store.query(QStringLiteral("INSERT INTO groups (guid) VALUES ('g')"));
  // The long text takes up extra pages. Deleting the row puts them on the free list, and only
  // compacting the file brings the count checked at the end to 0.
  store.query(QStringLiteral("INSERT INTO sheets (guid, content) VALUES ('s', ?)"), {QString(20000, QLatin1Char('x'))});
  store.countly_record_event(QStringLiteral("s"), QStringLiteral("e"), 1);
  store.message_add({{"_id", "m"}, {"system", "win"}});
  store.clear();
  EXPECT_TRUE(store.working());
  for (const char* t : {"info", "groups", "sheets", "countly", "messages"})
    EXPECT_EQ(store.query(QStringLiteral("SELECT count(*) FROM ") + QLatin1String(t)).first().first(), QStringLiteral("0")) << t;
  EXPECT_EQ(store.query(QStringLiteral("PRAGMA freelist_count")).first().first(), QStringLiteral("0"));  // compacted
}

// Whether another thread can run a store operation now (the lock is free).
bool other_thread_gets_in(TznDB& store) {
  bool done = false;
  // The probe needs a second thread: the thread that holds the lock can enter the store again, as
  // the nested begin in the next test shows, so a call from it would prove nothing.
  std::thread t([&] {
    store.load_info(QStringLiteral("k"));
    done = true;
  });
  // Must come before done is read: it waits for the worker and makes its write visible here.
  t.join();
  return done;
}

TEST(Store, TransactionGuardRollsBackOnErrorAndReleasesTheLock) {
  TznDB store;
  ASSERT_TRUE(store.working());
  try {
    TznTransaction tx(&store);
    store.save_info(QStringLiteral("k"), QStringLiteral("lost"));
    // Throws, so commit() is skipped. Unwinding destroys the guard before the catch block runs,
    // and that rolls back the save above and gives up the lock.
    store.query(QStringLiteral("SELECT * FROM no_such_table"));
    tx.commit();
    FAIL() << "no error";
  } catch (const ESQLite3Error& e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("SQLite3 error: no such table"))) << qPrintable(e.message());
  }
  EXPECT_FALSE(store.connection()->in_transaction());
  EXPECT_EQ(store.load_info(QStringLiteral("k")), QString());
  EXPECT_TRUE(other_thread_gets_in(store));

  {
    TznTransaction tx(&store);
    store.save_info(QStringLiteral("k"), QStringLiteral("kept"));
    try {
      // The refused begin must leave the outer transaction usable and the lock balanced: the
      // commit below still has to succeed, and another thread has to get in afterwards.
      store.begin_transaction();  // transactions do not nest
      FAIL() << "nested begin accepted";
    } catch (const ESQLite3Error& e) {
      EXPECT_EQ(e.message(), QStringLiteral("Transaction is already opened."));
    }
    tx.commit();
  }
  EXPECT_FALSE(store.connection()->in_transaction());
  EXPECT_EQ(store.load_info(QStringLiteral("k")), QStringLiteral("kept"));
  EXPECT_TRUE(other_thread_gets_in(store));
  EXPECT_THROW(store.end_transaction(), ESQLite3Error);  // nothing open: "No transaction is open"
  EXPECT_TRUE(other_thread_gets_in(store));
}

TEST(Store, StatementFailingWhileItRunsRaisesButConstraintViolationIsSilent) {
  TznDB store;
  ASSERT_TRUE(store.working());
  store.save_info(QStringLiteral("k"), QStringLiteral("v"));
  // A UNIQUE violation of an insert ends the statement quietly.
  EXPECT_NO_THROW(store.query(QStringLiteral("INSERT INTO info (key, value) VALUES ('k', 'dup')")));
  EXPECT_EQ(store.load_info(QStringLiteral("k")), QStringLiteral("v"));

  // Another connection holds the write lock: the statement fails while it runs (busy).
  auto other = open_keyed(db_file_path());
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and leave
  // nothing in the way of the other connection.
  other->execute(QStringLiteral("BEGIN IMMEDIATE"));
  auto mine = open_keyed(db_file_path());
  try {
    raw_query(*mine, QStringLiteral("INSERT INTO info (key, value) VALUES ('x', 'y')"));
    FAIL() << "busy reported as success";
  } catch (const ESQLite3Error& e) {
    // The low byte is the primary result code. Extended codes add detail above it: 517, a busy
    // snapshot, is 2 * 256 + 5, and masking leaves 5, SQLITE_BUSY.
    EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("SQLite3 error: "))) << qPrintable(e.message());
  }
  other->rollback();
  // The same connection must work again once the lock is gone, so the failed statement may not
  // leave anything open on it.
  EXPECT_NO_THROW(raw_query(*mine, QStringLiteral("INSERT INTO info (key, value) VALUES ('x', 'y')")));
  EXPECT_THROW(raw_query(*mine, QStringLiteral("SELEC nothing")), ESQLite3Error);
}

// Milliseconds follow a colon without leading zeros: 9 ms is written ":9" and read back as 9, not
// 900. Each text must parse to the exact time it was made from.
TEST(Store, ServiceDateText) {
  struct Case { QDateTime when; const char* text; };
  const Case cases[] = {
      {QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8, 9)), "2023-04-05 06:07:08:9"},
      {QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59, 120)), "2023-12-31 23:59:59:120"},
      {QDateTime(QDate(2023, 1, 2), QTime(0, 0, 0, 1)), "2023-01-02 00:00:00:1"},
      {QDateTime(QDate(2023, 1, 2), QTime(0, 0)), "2023-01-02"},  // midnight: the date alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_service_date(c.when), QString::fromLatin1(c.text));
    QDateTime parsed;
    ASSERT_TRUE(parse_service_date(QString::fromLatin1(c.text), parsed)) << c.text;
    EXPECT_EQ(parsed, c.when) << c.text;
  }
  QDateTime parsed;
  // The milliseconds may be missing and then count as 0.
  EXPECT_TRUE(parse_service_date(QStringLiteral("2023-04-05 06:07:08"), parsed));
  EXPECT_EQ(parsed, QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8)));
  for (const char* bad : {"", "2023-13-01", "2023-02-30 10:00:00:0", "yesterday", "2023-04-05 25:00:00:0"})
    EXPECT_FALSE(parse_service_date(QString::fromLatin1(bad), parsed)) << bad;
  // Unix time holds whole seconds, so the 9 ms of the first case are lost on the way there and
  // back.
  EXPECT_EQ(from_unix_time(to_unix_time(cases[0].when)), cases[0].when.addMSecs(-9));
}

TEST(Store, MissingLibraryOrEntryPointIsAnErrorNotACrash) {
  // A failed load also lets go of the library that was bound before, so nothing is loaded after
  // it.
  EXPECT_FALSE(load_sqlite_library(QStringLiteral("/nonexistent/libsqlcipher.so.0")));
  EXPECT_FALSE(sqlite_library_loaded());
  // The plain SQLite library has no encryption entry points: they stay unbound and the
  // operation that needs one fails as an error.
  if (!load_sqlite_library(QStringLiteral("libsqlite3.so.0"))) GTEST_SKIP() << "no plain SQLite library";
  EXPECT_EQ(sqlite_api().sqlite3_key, nullptr);
  TSQLite3Database conn;
  // A database in memory needs no file and no key, so the connection opens normally and key() is
  // the first call to meet the unbound entry point.
  conn.open(QStringLiteral(":memory:"));
  try {
    conn.key("k");
    FAIL() << "unbound entry point called";
  } catch (const ESQLite3Error& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("sqlite3_key"))) << qPrintable(e.message());
  }
  // Closing calls into the library, so it has to happen before the library is freed.
  conn.close();
  free_sqlite_library();
  // The library is shared by the whole process: tests that run after this one need the encrypting
  // one bound again.
  ASSERT_TRUE(init_sqlite_library());
  EXPECT_NE(sqlite_api().sqlite3_key, nullptr);
  EXPECT_NE(sqlite_api().sqlite3_rekey, nullptr);
}

}  // namespace
