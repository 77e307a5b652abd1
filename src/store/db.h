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
  TznDB();
  ~TznDB();
  TznDB(const TznDB&) = delete;
  TznDB& operator=(const TznDB&) = delete;

  bool working() const;

  void begin_transaction();
  void end_transaction();
  void vacuum();
  void clear();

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

 private:
  std::unique_ptr<TSQLite3Database> m_db;
  std::recursive_mutex m_cs;
};

// The process-wide store, created (and opened) on the first call.
TznDB* db();
void init_db();
void free_db();
