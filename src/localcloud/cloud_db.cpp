/*
 * Forwards each SQLite call through a table of function pointers that lib() fills on first use.
 * open() must succeed before any statement runs, because it sets the m_db handle that the later
 * calls share. Statements then go through query(), which prepares, binds, steps to the end and
 * finalizes in one call, so no statement stays open between calls. open() turns failures into
 * false plus m_error, while query() throws.
 */
#include "localcloud/cloud_db.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <stdexcept>
#include <type_traits>

namespace localcloud {

namespace {

// The entries of libsqlite3 the service uses, looked up in its own handle.
struct Sqlite {
  decltype(&sqlite3_open_v2) open_v2 = nullptr;
  decltype(&sqlite3_close_v2) close_v2 = nullptr;
  decltype(&sqlite3_errmsg) errmsg = nullptr;
  decltype(&sqlite3_busy_timeout) busy_timeout = nullptr;
  decltype(&sqlite3_prepare_v2) prepare_v2 = nullptr;
  decltype(&sqlite3_bind_int64) bind_int64 = nullptr;
  decltype(&sqlite3_bind_text) bind_text = nullptr;
  decltype(&sqlite3_bind_blob) bind_blob = nullptr;
  decltype(&sqlite3_bind_null) bind_null = nullptr;
  decltype(&sqlite3_step) step = nullptr;
  decltype(&sqlite3_finalize) finalize = nullptr;
  decltype(&sqlite3_column_count) column_count = nullptr;
  decltype(&sqlite3_column_blob) column_blob = nullptr;
  decltype(&sqlite3_column_bytes) column_bytes = nullptr;
  decltype(&sqlite3_changes64) changes64 = nullptr;
  bool ok = false;
};

// Loaded once per process, and a failed load is remembered as well, so later calls don't retry.
// The library handle is never closed, which keeps the pointers valid until exit.
const Sqlite& lib() {
  static const Sqlite s = [] {
    Sqlite l;
    // A bare soname: the system's library folders, never the current one. RTLD_LOCAL keeps its
    // names out of the lookups of every other library.
    void* h = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return l;
    auto bind = [h](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(h, name));
    };
    bind(l.open_v2, "sqlite3_open_v2");
    bind(l.close_v2, "sqlite3_close_v2");
    bind(l.errmsg, "sqlite3_errmsg");
    bind(l.busy_timeout, "sqlite3_busy_timeout");
    bind(l.prepare_v2, "sqlite3_prepare_v2");
    bind(l.bind_int64, "sqlite3_bind_int64");
    bind(l.bind_text, "sqlite3_bind_text");
    bind(l.bind_blob, "sqlite3_bind_blob");
    bind(l.bind_null, "sqlite3_bind_null");
    bind(l.step, "sqlite3_step");
    bind(l.finalize, "sqlite3_finalize");
    bind(l.column_count, "sqlite3_column_count");
    bind(l.column_blob, "sqlite3_column_blob");
    bind(l.column_bytes, "sqlite3_column_bytes");
    bind(l.changes64, "sqlite3_changes64");
    // One missing name disables the whole table, so code that has seen ok set can call any entry
    // without a null test.
    l.ok = l.open_v2 && l.close_v2 && l.errmsg && l.busy_timeout && l.prepare_v2 && l.bind_int64 && l.bind_text &&
           l.bind_blob && l.bind_null && l.step && l.finalize && l.column_count && l.column_blob && l.column_bytes &&
           l.changes64;
    return l;
  }();
  return s;
}

}  // namespace

// Also closes the handle that a failed open() left behind.
CloudDb::~CloudDb() {
  if (m_db) lib().close_v2(m_db);
}

bool CloudDb::open(const std::string& path) {
  const Sqlite& sq = lib();
  if (!sq.ok) {
    m_error = "the SQLite library (libsqlite3.so.0) could not be loaded";
    return false;
  }
  if (sq.open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite normally hands back a handle even when opening fails, and the reason is read from it;
    // a null handle means it could not be allocated.
    m_error = m_db ? sq.errmsg(m_db) : "out of memory";
    return false;
  }
  sq.busy_timeout(m_db, 5000);
  try {
    exec("PRAGMA journal_mode = WAL");
    // SQLite keeps this setting per connection, not in the file, so it has to be repeated at every
    // open.
    exec("PRAGMA foreign_keys = ON");
  } catch (const std::exception& e) {
    m_error = e.what();
    return false;
  }
  return true;
}

std::vector<DbRow> CloudDb::query(const std::string& sql, const std::vector<DbValue>& binds) {
  const Sqlite& sq = lib();
  sqlite3_stmt* st = nullptr;
  if (sq.prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("SQL: ") + sq.errmsg(m_db));
  for (size_t i = 0; i < binds.size(); ++i) {
    // SQLite numbers parameters from 1, so binds[0] goes to parameter 1.
    const int n = static_cast<int>(i + 1);
    const DbValue& v = binds[i];
    if (std::holds_alternative<std::int64_t>(v)) {
      sq.bind_int64(st, n, std::get<std::int64_t>(v));
    } else if (std::holds_alternative<std::string>(v)) {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
      sq.bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else if (std::holds_alternative<Blob>(v)) {
      const auto& b = std::get<Blob>(v).bytes;
      sq.bind_blob(st, n, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    } else {
      sq.bind_null(st, n);
    }
  }
  std::vector<DbRow> rows;
  for (;;) {
    const int rc = sq.step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      // Copied before finalize, which may replace the connection's message.
      const std::string msg = sq.errmsg(m_db);
      sq.finalize(st);
      throw std::runtime_error("SQL: " + msg);
    }
    DbRow row;
    const int cols = sq.column_count(st);
    for (int c = 0; c < cols; ++c) {
      // Read the blob before its length, since the first call may convert the value: the integer
      // 42 becomes the two bytes "42". NULL and a zero-length blob both come out as an empty
      // string.
      const void* p = sq.column_blob(st, c);
      const int len = sq.column_bytes(st, c);
      row.emplace_back(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(len)) : std::string());
    }
    rows.push_back(std::move(row));
  }
  sq.finalize(st);
  return rows;
}

// A NULL in the first column gives an empty string, not nullopt, which means that no row came
// back. The whole result is fetched first, so keep the statement narrow.
std::optional<std::string> CloudDb::scalar(const std::string& sql, const std::vector<DbValue>& binds) {
  auto rows = query(sql, binds);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::int64_t CloudDb::changes() const { return lib().changes64(m_db); }

}  // namespace localcloud
