// A small object wrapper over the run-time bound SQLite library: a connection and its prepared
// statements. Every failure raises ESQLite3Error whose text is "SQLite3 error: " followed by the
// library's message.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;
class TSQLite3Statement;

class ESQLite3Error : public std::runtime_error {
 public:
  // code: the SQLite result code, or -1 for a failure of the wrapper itself.
  ESQLite3Error(const QString& message, int code = -1);
  QString message() const { return m_message; }
  int code() const { return m_code; }

 private:
  QString m_message;
  int m_code;
};

class TSQLite3Database {
 public:
  TSQLite3Database() = default;
  ~TSQLite3Database();
  TSQLite3Database(const TSQLite3Database&) = delete;
  TSQLite3Database& operator=(const TSQLite3Database&) = delete;

  // Opens the file (loading the library first when it is not loaded yet): flags 0 is the plain open (read-write, created when missing), other flags
  // go to sqlite3_open_v2 as they are.
  void open(const QString& file_name, int flags = 0);
  void close();  // rolls back an open transaction and finalises the live statements
  bool is_open() const { return m_handle != nullptr; }

  // sqlite3_key. With SQLCipher 3 the page key is derived here from the password and the file's
  // salt and handed over raw: the file is the one the password alone would give.
  void key(const QByteArray& password);
  void rekey(const QByteArray& password);  // sqlite3_rekey

  void execute(const QString& sql);  // runs every statement of the text
  std::unique_ptr<TSQLite3Statement> prepare(const QString& sql);
  void set_busy_timeout(int ms);
  // Registers a deterministic SQL function of one text argument on this connection: NULL gives
  // NULL, any other value is passed as text and fn's result is returned as text. fn runs on the
  // thread of the statement that calls it and must not use this connection.
  using TextFunction = std::function<QString(const QString&)>;
  void create_text_function(const QString& name, TextFunction fn);

  void begin_transaction();  // raises "Transaction is already opened." when one is open
  void commit();             // raises "No transaction is open" when none is
  void rollback();           // rolls back when a transaction is open; else nothing
  bool in_transaction() const;

  QString error_message() const;
  qint64 last_insert_rowid() const;
  int changes() const;
  sqlite3* handle() const { return m_handle; }

  // Raises the error of the last failing call on this connection.
  [[noreturn]] void raise(int code) const;

 private:
  friend class TSQLite3Statement;
  sqlite3* m_handle = nullptr;
  QString m_file_name;
  QSet<TSQLite3Statement*> m_statements;
};

// SQLCipher 3's page key for a password and a file's 16-byte salt (PBKDF2-HMAC-SHA1, 64,000
// rounds, 32 bytes).
QByteArray sqlcipher3_page_key(const QByteArray& password, const QByteArray& salt);

class TSQLite3Statement {
 public:
  ~TSQLite3Statement();
  TSQLite3Statement(const TSQLite3Statement&) = delete;
  TSQLite3Statement& operator=(const TSQLite3Statement&) = delete;

  void bind_text(int position, const QString& value);  // one-based
  int step();             // the SQLite result code: SQLITE_ROW (100), SQLITE_DONE (101) or a failure
  void reset();
  int column_count() const;
  QString column_text(int column) const;  // zero-based, UTF-8 decoded; NULL gives the empty text
  QByteArray column_bytes(int column) const;  // zero-based, the text's bytes undecoded; NULL gives none
  bool column_is_null(int column) const;
  bool column_is_integer(int column) const;  // the value's storage class is INTEGER
  qint64 column_int64(int column) const;  // SQLite's own conversion of the value
  // The text's UTF-8 bytes without a copy, valid until the next step, reset or column call on
  // this column; size is set to their count. NULL gives a null pointer.
  const char* column_utf8(int column, int& size) const;
  void finalize();

 private:
  friend class TSQLite3Database;
  TSQLite3Statement(TSQLite3Database* owner, sqlite3_stmt* stmt);
  TSQLite3Database* m_owner;
  sqlite3_stmt* m_stmt;
};
