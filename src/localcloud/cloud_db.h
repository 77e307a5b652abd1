// A small layer over SQLite for the local service's state: statements with bound values only,
// rows handed back as texts.
//
// Plain SQLite is opened at run time and kept out of the process's global symbols, so the
// service can run inside a program that has SQLCipher loaded (the client's own library exports
// the same names; bound at link time, one library's internal calls would land in the other).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

namespace localcloud {

struct Blob {
  std::string bytes;
};
using DbValue = std::variant<std::nullptr_t, std::int64_t, std::string, Blob>;
using DbRow = std::vector<std::string>;

class CloudDb {
 public:
  CloudDb() = default;
  ~CloudDb();
  CloudDb(const CloudDb&) = delete;
  CloudDb& operator=(const CloudDb&) = delete;

  // Opens (and creates) the file; false with error() set when it cannot be used.
  bool open(const std::string& path);
  const std::string& error() const { return m_error; }

  // Runs one statement with its values bound; the rows of a query, each column as text (a
  // blob's bytes unchanged). Throws std::runtime_error on an SQL error.
  std::vector<DbRow> query(const std::string& sql, const std::vector<DbValue>& binds = {});
  void exec(const std::string& sql, const std::vector<DbValue>& binds = {}) { query(sql, binds); }
  // The first column of the first row, or nothing.
  std::optional<std::string> scalar(const std::string& sql, const std::vector<DbValue>& binds = {});
  std::int64_t changes() const;

 private:
  sqlite3* m_db = nullptr;
  std::string m_error;
};

// Runs a transaction that is rolled back unless commit() was called.
class Transaction {
 public:
  explicit Transaction(CloudDb& db) : m_db(db) { m_db.exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!m_done) {
      try {
        m_db.exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  void commit() {
    m_db.exec("COMMIT");
    m_done = true;
  }

 private:
  CloudDb& m_db;
  bool m_done = false;
};

}  // namespace localcloud
