// Temporary in-memory stand-in for the store's key/value calls, until the store lands.
#include <QMap>
#include <mutex>

#include "store/db.h"

class TSQLite3Database {};

namespace {
std::mutex g_info_lock;
// The values live at file scope, not in TznDB, so they survive free_db and a later db() sees them
// again.
QMap<QString, QString> g_info;
TznDB* g_db = nullptr;
}  // namespace

TznDB::TznDB() = default;
TznDB::~TznDB() = default;

bool TznDB::working() const { return true; }

void TznDB::clear() {
  std::lock_guard<std::mutex> lock(g_info_lock);
  g_info.clear();
}

void TznDB::save_info(const QString& key, const QString& value) {
  std::lock_guard<std::mutex> lock(g_info_lock);
  g_info.insert(key, value);
}
// The explicit QString matters: a bare "1" is a const char*, which converts to bool before
// QString, so the call would pick this overload again and never end. No lock is taken here,
// because the QString overload takes it and the mutex is not recursive.
void TznDB::save_info(const QString& key, bool value) { save_info(key, QString::fromLatin1(value ? "1" : "0")); }
void TznDB::save_info(const QString& key, int value) { save_info(key, QString::number(value)); }
// QRect(10, 20, 300, 200) is stored as "10,20,300,200": position, then size, not the right and
// bottom edges.
void TznDB::save_info(const QString& key, const QRect& r) {
  save_info(key, QStringLiteral("%1,%2,%3,%4").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height()));
}

QString TznDB::load_info(const QString& key) {
  std::lock_guard<std::mutex> lock(g_info_lock);
  return g_info.value(key);
}
QString TznDB::load_info_def(const QString& key, const QString& def_val) {
  const QString v = load_info(key);
  return v.isEmpty() ? def_val : v;
}
int TznDB::load_info_int(const QString& key) { return load_info_int(key, 0); }
// A missing key, empty text or text that is not a whole number, such as "12a", gives def_val.
int TznDB::load_info_int(const QString& key, int def_val) {
  bool ok = false;
  const int v = load_info(key).toInt(&ok);
  return ok ? v : def_val;
}
bool TznDB::load_info_bool(const QString& key) { return load_info_int(key) != 0; }
bool TznDB::load_info_bool(const QString& key, bool def_val) {
  if (load_info(key).isEmpty()) return def_val;
  return load_info_int(key, def_val ? 1 : 0) != 0;
}

TznDB* db() {
  if (!g_db) g_db = new TznDB();
  return g_db;
}
void init_db() { db(); }
void free_db() {
  delete g_db;
  g_db = nullptr;
}
