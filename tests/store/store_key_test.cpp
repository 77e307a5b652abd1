#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <atomic>
#include <thread>

#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"

namespace {

QByteArray read_bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QString scratch(const QString& name) {
  ensure_dir(testsupport::test_root());
  return testsupport::test_root() + QLatin1Char('/') + name;
}

// What the sqlcipher command prints for a script on a file (trimmed), or nothing.
QByteArray sqlcipher_tool(const QString& file, const QByteArray& script) {
  QProcess p;
  p.start(QStandardPaths::findExecutable(QStringLiteral("sqlcipher")), {file});
  p.write(script);
  p.closeWriteChannel();
  p.waitForFinished(30000);
  return p.readAllStandardOutput().trimmed();
}

// The password handed to the library as it is: its own derivation (what earlier builds and the
// command-line tool do).
void library_key(TSQLite3Database& db, const QByteArray& password) {
  ASSERT_EQ(sqlite_api().sqlite3_key(db.handle(), password.constData(), int(password.size())), SQLITE_OK);
}

QString first_value(TSQLite3Database& db, const QString& sql) {
  TznResults rows;
  run_query(&db, sql, {}, rows);
  return rows.isEmpty() ? QString() : rows.first().value(0);
}

// The key is derived by the program, not by the library: it must be the library's own, so that a
// file stays the one the password alone opens (the command-line tool, an older build).
TEST(StoreKey, TheDerivedKeyIsTheLibrarysOwnAndFilesOpenWithThePasswordAlone) {
  const QByteArray salt = QByteArray::fromHex("00ff102030405060708090a0b0c0d0e0");
  for (const QByteArray& password : {QByteArray("k"), QByteArray(64, 'x'), QByteArray(65, 'y'), QByteArray(200, 'z'),
                                     QStringLiteral("密钥 ключ").toUtf8()}) {
    QByteArray expected(32, '\0');
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                                     reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), 64000,
                                     32, reinterpret_cast<unsigned char*>(expected.data())),
              1);
    EXPECT_EQ(sqlcipher3_page_key(password, salt).toHex(), expected.toHex()) << password.size();
  }

  const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
  if (cli.isEmpty()) GTEST_SKIP() << "no sqlcipher command";
  ensure_dir(get_user_data_dir());
  const QString ours = get_user_data_dir() + QStringLiteral("/ours.db");
  const QString theirs = get_user_data_dir() + QStringLiteral("/theirs.db");
  {
    TSQLite3Database db;  // a new file: the salt is chosen here and written by the library
    db.open(ours);
    db.key("secret");
    db.execute(QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES ('ours')"));
  }
  EXPECT_EQ(sqlcipher_tool(ours, "PRAGMA key='secret';\nSELECT a FROM t;\n"), QByteArray("ours"));
  sqlcipher_tool(theirs, "PRAGMA key='secret';\nCREATE TABLE t(a);\nINSERT INTO t VALUES ('theirs');\n");
  for (const QString& file : {ours, theirs}) {
    TSQLite3Database db;  // twice each: the second key comes from the process's memory
    db.open(file, SQLITE_OPEN_READWRITE);
    db.key("secret");
    EXPECT_EQ(first_value(db, QStringLiteral("SELECT a FROM t")),
              file == ours ? QStringLiteral("ours") : QStringLiteral("theirs"));
    TSQLite3Database again;
    again.open(file, SQLITE_OPEN_READWRITE);
    again.key("secret");
    EXPECT_EQ(first_value(again, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
    TSQLite3Database wrong;
    wrong.open(file, SQLITE_OPEN_READONLY);
    wrong.key("Secret");
    EXPECT_THROW(first_value(wrong, QStringLiteral("SELECT count(*) FROM t")), ESQLite3Error);
  }
}

// The library takes a password of the form x'<64 hex>' (or x'<96 hex>', key and salt) as a raw
// key, not as a passphrase: key() must not derive one from that text, or a library written by an
// earlier build (or the command-line tool) with such a configured "db_key" would no longer open,
// and one written now would open nowhere else.
TEST(StoreKey, RawHexPasswordsOpenTheSameFilesAsBefore) {
  struct Case { const char* name; QByteArray password; };
  const Case cases[] = {
      {"raw hex key", "x'" + QByteArray(32, '\x5a').toHex() + "'"},
      {"raw hex key and salt", "x'" + QByteArray(48, '\x3c').toHex() + "'"},
  };
  for (const Case& c : cases) {
    const QString theirs = scratch(QStringLiteral("theirs.db"));
    const QString ours = scratch(QStringLiteral("ours.db"));
    QFile::remove(theirs);
    QFile::remove(ours);
    {
      TSQLite3Database db;
      db.open(theirs);
      library_key(db, c.password);
      db.execute(QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES ('theirs')"));
    }
    {
      TSQLite3Database db;
      db.open(ours);
      db.key(c.password);
      db.execute(QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES ('ours')"));
    }
    {
      TSQLite3Database db;
      db.open(theirs, SQLITE_OPEN_READWRITE);
      db.key(c.password);
      QString got;
      try { got = first_value(db, QStringLiteral("SELECT a FROM t")); } catch (const ESQLite3Error& e) { got = e.message(); }
      EXPECT_EQ(got.toStdString(), "theirs") << c.name << ": a file the library wrote, opened through key()";
    }
    {
      TSQLite3Database db;
      db.open(ours, SQLITE_OPEN_READWRITE);
      library_key(db, c.password);
      QString got;
      try { got = first_value(db, QStringLiteral("SELECT a FROM t")); } catch (const ESQLite3Error& e) { got = e.message(); }
      EXPECT_EQ(got.toStdString(), "ours") << c.name << ": a file key() wrote, opened by the library";
    }
  }

  // The same through the store: a library of an earlier build, the key configured in this form.
  const QByteArray key = cases[0].password;
  testsupport::set_deploy_setting(QStringLiteral("db_key"), QString::fromLatin1(key));
  ensure_dir(get_user_data_dir());
  const QString path = db_file_path();
  QFile::remove(path);
  {
    TSQLite3Database db;
    db.open(path);
    library_key(db, key);
    for (const QString& sql : TznDB::schema_statements()) db.execute(sql);
    db.execute(QStringLiteral("INSERT INTO info (key, value) VALUES ('token', 'abc')"));
  }
  TznDB store;
  EXPECT_TRUE(store.working()) << "an existing library does not open";
  EXPECT_EQ(store.load_info(QStringLiteral("token")), QStringLiteral("abc"));
}

// Files that are no database of this key fail through key() exactly as through the library, and
// are left as they were.
TEST(StoreKey, ShortGarbageAndPlainFilesFailAndStayUntouched) {
  const QString path = scratch(QStringLiteral("foreign.db"));
  QList<QByteArray> contents;
  for (int n = 1; n <= 16; ++n) {
    QByteArray b(n, '\0');
    for (char& ch : b) ch = char(QRandomGenerator::global()->bounded(256));
    contents << b;
  }
  {
    QFile::remove(path);
    TSQLite3Database plain;
    plain.open(path);
    plain.execute(QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES (1)"));
    plain.close();
    contents << read_bytes(path);
  }
  for (const QByteArray& bytes : contents) {
    // The outcome through key() is the library's own.
    QString outcome[2];
    for (const bool through_key : {false, true}) {
      write_bytes(path, bytes);
      TSQLite3Database db;
      db.open(path, SQLITE_OPEN_READWRITE);
      if (through_key) db.key("secret"); else library_key(db, "secret");
      try {
        outcome[through_key] = QStringLiteral("read ") + first_value(db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
      } catch (const ESQLite3Error& e) {
        outcome[through_key] = e.message();
      }
      db.close();
      EXPECT_EQ(read_bytes(path), bytes) << bytes.size();
    }
    EXPECT_EQ(outcome[1].toStdString(), outcome[0].toStdString()) << bytes.size() << " bytes";
  }
}

// What the store writes (a plain library encrypted, a library emptied and compacted) opens again
// with the configured key: through the store, and through the command-line tool (the password
// alone); many passwords and salts at once from several threads do not mix up their keys.
TEST(StoreKey, StoreFilesReopenEverywhere) {
  const QByteArray key = plat::deploy_setting(QStringLiteral("db_key")).toUtf8();
  const QString cli = QStandardPaths::findExecutable(QStringLiteral("sqlcipher"));
  auto tool = [&](const QString& file, const QByteArray& sql) {
    return sqlcipher_tool(file, "PRAGMA key='" + key + "';\n" + sql + "\n");
  };
  const QString path = db_file_path();
  ensure_dir(get_user_data_dir());
  {
    TSQLite3Database plain;
    plain.open(path);
    for (const QString& sql : TznDB::schema_statements()) plain.execute(sql);
    plain.execute(QStringLiteral("INSERT INTO info (key, value) VALUES ('token', 'abc')"));
  }
  {
    TznDB store;
    ASSERT_TRUE(store.working());
    EXPECT_EQ(store.load_info(QStringLiteral("token")), QStringLiteral("abc"));
  }
  if (!cli.isEmpty()) {
    EXPECT_EQ(tool(path, "SELECT value FROM info WHERE key='token';"), QByteArray("abc"));
  }
  const QByteArray salt = read_bytes(path).left(16);
  {
    TznDB store;
    ASSERT_TRUE(store.working());
    store.query(QStringLiteral("INSERT INTO sheets (guid, content) VALUES ('s', ?)"), {QString(50000, QLatin1Char('x'))});
    store.clear();
    store.save_info(QStringLiteral("after"), QStringLiteral("clear"));
  }
  EXPECT_EQ(read_bytes(path).left(16), salt);
  {
    TznDB store;
    ASSERT_TRUE(store.working());
    EXPECT_EQ(store.load_info(QStringLiteral("after")), QStringLiteral("clear"));
  }
  if (!cli.isEmpty()) {
    EXPECT_EQ(tool(path, "SELECT value FROM info WHERE key='after';"), QByteArray("clear"));
  }

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 5; ++i) {
        const QString file = scratch(QStringLiteral("t%1_%2.db").arg(t).arg(i));
        const QByteArray password = "pw" + QByteArray::number(i);  // the same passwords, other salts
        QFile::remove(file);
        try {
          {
            TSQLite3Database db;
            db.open(file);
            db.key(password);
            db.execute(QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES (%1)").arg(i));
          }
          TSQLite3Database db;
          db.open(file, SQLITE_OPEN_READWRITE);
          library_key(db, password);
          if (first_value(db, QStringLiteral("SELECT a FROM t")) != QString::number(i)) ++wrong;
        } catch (const ESQLite3Error&) {
          ++wrong;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}


// The library refuses an empty password (sqlite3_key fails, and the file stays plain); key("")
// must not derive a page key from nothing: a plain file would no longer read, and a new file
// would be encrypted with a key anyone has.
TEST(StoreKey, EmptyPasswordIsRefusedAsByTheLibrary) {
  const QString path = scratch(QStringLiteral("plain.db"));
  QFile::remove(path);
  {
    TSQLite3Database db;
    db.open(path);
    db.execute(QStringLiteral("CREATE TABLE t(a); INSERT INTO t VALUES ('p')"));
  }
  const QByteArray before = read_bytes(path);
  {
    TSQLite3Database db;
    db.open(path, SQLITE_OPEN_READWRITE);
    EXPECT_NE(sqlite_api().sqlite3_key(db.handle(), "", 0), SQLITE_OK);  // the library's own answer
  }
  const QString fresh = scratch(QStringLiteral("fresh.db"));
  for (const QString& file : {path, fresh}) {
    TSQLite3Database db;
    db.open(file);
    EXPECT_THROW(db.key(""), ESQLite3Error) << qPrintable(file);
  }
  EXPECT_EQ(read_bytes(path), before);
}

}  // namespace
