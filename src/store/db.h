// The encrypted library store: connection, lock, schema, key/value settings, notices and the
// analytics queue. Folder, sheet and synchronisation operations extend this class.
#pragma once

#include <QDateTime>
#include <QRect>
#include <QString>
#include <memory>
#include <mutex>

#include "foundation/types.h"

using TznResults = QList<TznStringArray>;

class TSQLite3Database;

class TznDB {
 public:
  TznDB();  // opens the database; see working()
  ~TznDB();
  TznDB(const TznDB&) = delete;
  TznDB& operator=(const TznDB&) = delete;

  bool working() const;

  // A transaction holds the store's lock from begin to end (or rollback), so the statements of
  // other threads wait for it. Prefer TznTransaction, which rolls back when an error leaves it.
  void begin_transaction();
  void end_transaction();       // commits; on failure rolls back, releases the lock and raises
  void rollback_transaction();  // rolls back (if still open) and releases the lock; never raises
  void vacuum();                // errors are ignored
  void clear();                 // empties every table, then vacuum

  void save_info(const QString& key, const QString& value);
  void save_info(const QString& key, bool value);
  void save_info(const QString& key, int value);
  void save_info(const QString& key, const QRect& value);
  QString load_info(const QString& key);
  QString load_info_def(const QString& key, const QString& def_val);
  int load_info_int(const QString& key);
  int load_info_int(const QString& key, int def_val);
  bool load_info_bool(const QString& key);
  bool load_info_bool(const QString& key, bool def_val);

  bool message_add(const TznStringDict& notice);
  QString message_get(QString& format);

  void countly_record_event(const QString& session_id, const QString& event, double sum);
  int countly_process_event(QString& event, double& sum, int& timestamp);
  void countly_processed_event(int id);

  // Runs one statement under the store's lock with every parameter bound as text and returns
  // its rows (every column as text). Raises ESQLite3Error when the store is not working, the
  // statement cannot be prepared or it fails while it runs; a constraint violation (a UNIQUE
  // key already present) ends the statement silently with the rows read so far.
  TznResults query(const QString& sql, const TznStringArray& params = {});

  // For the other store operations: the lock that serialises every statement, and the connection
  // (null while the store is not working). Hold cs() while using connection().
  std::recursive_mutex& cs() { return m_cs; }
  TSQLite3Database* connection() const { return m_db.get(); }

  // The schema statements run by every opening, in order (each with IF NOT EXISTS).
  static const QStringList& schema_statements();

 private:
  void open();

  std::unique_ptr<TSQLite3Database> m_db;
  std::recursive_mutex m_cs;
};

// Rolls the store's transaction back unless commit() was reached, so an error that leaves a
// block of store operations never leaves a transaction open or the lock held.
class TznTransaction {
 public:
  explicit TznTransaction(TznDB* store);
  ~TznTransaction();
  TznTransaction(const TznTransaction&) = delete;
  TznTransaction& operator=(const TznTransaction&) = delete;
  void commit();

 private:
  TznDB* m_store;
  bool m_done = false;
};

// The process-wide store, created (and opened) on the first call.
TznDB* db();
void init_db();
void free_db();

// The database file: get_user_data_dir() + "vello.db".
QString db_file_path();

// Prepares sql on conn, binds each parameter as text at positions 1, 2, ..., and returns every
// row with every column as text (rows is emptied first). Takes no lock. Errors as TznDB::query.
void run_query(TSQLite3Database* conn, const QString& sql, const TznStringArray& params, TznResults& rows);

// Dates exchanged with the service: local "yyyy-mm-dd hh:nn:ss:z" (milliseconds without leading
// zeros); a time of exactly midnight is written as the date alone.
QString format_service_date(const QDateTime& when);
// Parses such a text (also without milliseconds, seconds or time); false when it does not parse.
bool parse_service_date(const QString& text, QDateTime& out);
// The zero date-time of the service's clients, 30 December 1899, local midnight.
QDateTime zero_date_time();
// Times are stored as Unix seconds (the local time converted to UTC).
qint64 to_unix_time(const QDateTime& when);
QDateTime from_unix_time(qint64 secs);
