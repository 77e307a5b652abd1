#include "localcloud/cloud_db.h"

#include <stdexcept>

namespace localcloud {

CloudDb::~CloudDb() {
  if (m_db) sqlite3_close_v2(m_db);
}

bool CloudDb::open(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    m_error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    return false;
  }
  sqlite3_busy_timeout(m_db, 5000);
  try {
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA foreign_keys = ON");
  } catch (const std::exception& e) {
    m_error = e.what();
    return false;
  }
  return true;
}

std::vector<DbRow> CloudDb::query(const std::string& sql, const std::vector<DbValue>& binds) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("SQL: ") + sqlite3_errmsg(m_db));
  for (size_t i = 0; i < binds.size(); ++i) {
    const int n = static_cast<int>(i + 1);
    const DbValue& v = binds[i];
    if (std::holds_alternative<std::int64_t>(v)) {
      sqlite3_bind_int64(st, n, std::get<std::int64_t>(v));
    } else if (std::holds_alternative<std::string>(v)) {
      const auto& s = std::get<std::string>(v);
      sqlite3_bind_text(st, n, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else if (std::holds_alternative<Blob>(v)) {
      const auto& b = std::get<Blob>(v).bytes;
      sqlite3_bind_blob(st, n, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(st, n);
    }
  }
  std::vector<DbRow> rows;
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      const std::string msg = sqlite3_errmsg(m_db);
      sqlite3_finalize(st);
      throw std::runtime_error("SQL: " + msg);
    }
    DbRow row;
    const int cols = sqlite3_column_count(st);
    for (int c = 0; c < cols; ++c) {
      const void* p = sqlite3_column_blob(st, c);
      const int len = sqlite3_column_bytes(st, c);
      row.emplace_back(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(len)) : std::string());
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

std::optional<std::string> CloudDb::scalar(const std::string& sql, const std::vector<DbValue>& binds) {
  auto rows = query(sql, binds);
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::int64_t CloudDb::changes() const { return sqlite3_changes64(m_db); }

}  // namespace localcloud
