#include "platform/sqlite3/sqlite3_wrapper.h"

#include "platform/sqlite3/sqlite3_loader.h"

namespace {

// The bound entry point, or an error when the library is not loaded or does not export it.
template <class F>
F need(F f, const char* name) {
  if (!f) throw ESQLite3Error(QStringLiteral("SQLite3 error: entry point %1 is not available").arg(QLatin1String(name)));
  return f;
}
#define API(name) need(sqlite_api().name, #name)

QString prefixed(const QString& msg) { return QStringLiteral("SQLite3 error: ") + msg; }

}  // namespace

ESQLite3Error::ESQLite3Error(const QString& message, int code)
    : std::runtime_error(message.toStdString()), m_message(message), m_code(code) {}

// ---------------------------------------------------------------- connection

TSQLite3Database::~TSQLite3Database() {
  try {
    close();
  } catch (...) {
  }
}

void TSQLite3Database::raise(int code) const {
  QString msg;
  if (m_handle && sqlite_api().sqlite3_errmsg) msg = QString::fromUtf8(sqlite_api().sqlite3_errmsg(m_handle));
  if (msg.isEmpty() && sqlite_api().sqlite3_errstr) msg = QString::fromUtf8(sqlite_api().sqlite3_errstr(code));
  if (msg.isEmpty()) msg = QStringLiteral("error %1").arg(code);
  throw ESQLite3Error(prefixed(msg), code);
}

void TSQLite3Database::open(const QString& file_name, int flags) {
  close();
  init_sqlite_library();  // normally loaded at start-up already
  const QByteArray name = file_name.toUtf8();
  sqlite3* h = nullptr;
  const int rc = flags == 0 ? API(sqlite3_open)(name.constData(), &h)
                            : API(sqlite3_open_v2)(name.constData(), &h, flags, nullptr);
  m_handle = h;
  if (rc != SQLITE_OK) {
    QString msg = h && sqlite_api().sqlite3_errmsg ? QString::fromUtf8(sqlite_api().sqlite3_errmsg(h)) : QString();
    if (h && sqlite_api().sqlite3_close) sqlite_api().sqlite3_close(h);
    m_handle = nullptr;
    if (msg.isEmpty()) msg = QStringLiteral("cannot open %1").arg(file_name);
    throw ESQLite3Error(prefixed(msg), rc);
  }
}

void TSQLite3Database::close() {
  if (!m_handle) return;
  if (in_transaction()) {
    try {
      rollback();
    } catch (...) {
    }
  }
  for (TSQLite3Statement* s : QSet<TSQLite3Statement*>(m_statements)) s->finalize();
  m_statements.clear();
  if (sqlite_api().sqlite3_close) sqlite_api().sqlite3_close(m_handle);
  m_handle = nullptr;
}

void TSQLite3Database::key(const QByteArray& password) {
  const int rc = API(sqlite3_key)(m_handle, password.constData(), static_cast<int>(password.size()));
  if (rc != SQLITE_OK) raise(rc);
}

void TSQLite3Database::rekey(const QByteArray& password) {
  const int rc = API(sqlite3_rekey)(m_handle, password.constData(), static_cast<int>(password.size()));
  if (rc != SQLITE_OK) raise(rc);
}

void TSQLite3Database::execute(const QString& sql) {
  if (!m_handle) throw ESQLite3Error(prefixed(QStringLiteral("the database is not open")));
  char* err = nullptr;
  const int rc = API(sqlite3_exec)(m_handle, sql.toUtf8().constData(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    QString msg = err ? QString::fromUtf8(err) : QString();
    if (err && sqlite_api().sqlite3_free) sqlite_api().sqlite3_free(err);
    if (msg.isEmpty()) raise(rc);
    throw ESQLite3Error(prefixed(msg), rc);
  }
}

std::unique_ptr<TSQLite3Statement> TSQLite3Database::prepare(const QString& sql) {
  if (!m_handle) throw ESQLite3Error(prefixed(QStringLiteral("the database is not open")));
  const QByteArray text = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const int rc = API(sqlite3_prepare_v2)(m_handle, text.constData(), static_cast<int>(text.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt && sqlite_api().sqlite3_finalize) sqlite_api().sqlite3_finalize(stmt);
    raise(rc);
  }
  if (!stmt) throw ESQLite3Error(prefixed(QStringLiteral("empty statement")));
  return std::unique_ptr<TSQLite3Statement>(new TSQLite3Statement(this, stmt));
}

void TSQLite3Database::set_busy_timeout(int ms) {
  if (m_handle) API(sqlite3_busy_timeout)(m_handle, ms);
}

namespace {

void call_text_function(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const auto* fn = static_cast<const TSQLite3Database::TextFunction*>(sqlite_api().sqlite3_user_data(ctx));
  const unsigned char* text = argc == 1 ? sqlite_api().sqlite3_value_text(argv[0]) : nullptr;
  if (!text) {
    sqlite_api().sqlite3_result_null(ctx);
    return;
  }
  try {
    const QByteArray out =
        (*fn)(QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite_api().sqlite3_value_bytes(argv[0]))).toUtf8();
    sqlite_api().sqlite3_result_text(ctx, out.constData(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  } catch (...) {
    sqlite_api().sqlite3_result_error(ctx, "the function failed", -1);
  }
}

void free_text_function(void* p) { delete static_cast<TSQLite3Database::TextFunction*>(p); }

}  // namespace

void TSQLite3Database::create_text_function(const QString& name, TextFunction fn) {
  if (!m_handle) throw ESQLite3Error(prefixed(QStringLiteral("the database is not open")));
  // The entry points the callback uses are checked here, so that it never meets an unbound one.
  API(sqlite3_user_data);
  API(sqlite3_value_text);
  API(sqlite3_value_bytes);
  API(sqlite3_result_text);
  API(sqlite3_result_null);
  API(sqlite3_result_error);
  auto* held = new TextFunction(std::move(fn));
  // On failure SQLite calls the destructor itself.
  const int rc = API(sqlite3_create_function_v2)(m_handle, name.toUtf8().constData(), 1,
                                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC, held, &call_text_function,
                                                 nullptr, nullptr, &free_text_function);
  if (rc != SQLITE_OK) raise(rc);
}

bool TSQLite3Database::in_transaction() const {
  return m_handle && sqlite_api().sqlite3_get_autocommit && sqlite_api().sqlite3_get_autocommit(m_handle) == 0;
}

void TSQLite3Database::begin_transaction() {
  if (in_transaction()) throw ESQLite3Error(QStringLiteral("Transaction is already opened."));
  execute(QStringLiteral("BEGIN TRANSACTION;"));
}

void TSQLite3Database::commit() {
  if (!in_transaction()) throw ESQLite3Error(QStringLiteral("No transaction is open"));
  execute(QStringLiteral("COMMIT;"));
}

void TSQLite3Database::rollback() {
  if (in_transaction()) execute(QStringLiteral("ROLLBACK;"));
}

QString TSQLite3Database::error_message() const {
  if (!m_handle || !sqlite_api().sqlite3_errmsg) return {};
  return QString::fromUtf8(sqlite_api().sqlite3_errmsg(m_handle));
}

qint64 TSQLite3Database::last_insert_rowid() const {
  return m_handle ? API(sqlite3_last_insert_rowid)(m_handle) : 0;
}

int TSQLite3Database::changes() const { return m_handle ? API(sqlite3_changes)(m_handle) : 0; }

// ---------------------------------------------------------------- statement

TSQLite3Statement::TSQLite3Statement(TSQLite3Database* owner, sqlite3_stmt* stmt) : m_owner(owner), m_stmt(stmt) {
  m_owner->m_statements.insert(this);
}

TSQLite3Statement::~TSQLite3Statement() { finalize(); }

void TSQLite3Statement::finalize() {
  if (m_stmt && sqlite_api().sqlite3_finalize) sqlite_api().sqlite3_finalize(m_stmt);
  m_stmt = nullptr;
  if (m_owner) m_owner->m_statements.remove(this);
  m_owner = nullptr;
}

void TSQLite3Statement::bind_text(int position, const QString& value) {
  if (!m_stmt) throw ESQLite3Error(prefixed(QStringLiteral("the statement is finalised")));
  const QByteArray utf8 = value.toUtf8();
  const int rc = API(sqlite3_bind_text)(m_stmt, position, utf8.constData(), static_cast<int>(utf8.size()),
                                        SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) m_owner->raise(rc);
}

int TSQLite3Statement::step() {
  if (!m_stmt) throw ESQLite3Error(prefixed(QStringLiteral("the statement is finalised")));
  return API(sqlite3_step)(m_stmt);
}

void TSQLite3Statement::reset() {
  if (m_stmt) API(sqlite3_reset)(m_stmt);
}

int TSQLite3Statement::column_count() const { return m_stmt ? API(sqlite3_column_count)(m_stmt) : 0; }

QString TSQLite3Statement::column_text(int column) const {
  if (!m_stmt) return {};
  const unsigned char* text = API(sqlite3_column_text)(m_stmt, column);
  if (!text) return {};
  const int bytes = API(sqlite3_column_bytes)(m_stmt, column);
  return QString::fromUtf8(reinterpret_cast<const char*>(text), bytes);
}

QByteArray TSQLite3Statement::column_bytes(int column) const {
  if (!m_stmt) return {};
  const unsigned char* text = API(sqlite3_column_text)(m_stmt, column);
  if (!text) return {};
  return QByteArray(reinterpret_cast<const char*>(text), API(sqlite3_column_bytes)(m_stmt, column));
}

bool TSQLite3Statement::column_is_integer(int column) const {
  return m_stmt && API(sqlite3_column_type)(m_stmt, column) == SQLITE_INTEGER;
}

qint64 TSQLite3Statement::column_int64(int column) const {
  return m_stmt ? API(sqlite3_column_int64)(m_stmt, column) : 0;
}

const char* TSQLite3Statement::column_utf8(int column, int& size) const {
  size = 0;
  if (!m_stmt) return nullptr;
  const unsigned char* text = API(sqlite3_column_text)(m_stmt, column);
  if (!text) return nullptr;
  size = API(sqlite3_column_bytes)(m_stmt, column);
  return reinterpret_cast<const char*>(text);
}

bool TSQLite3Statement::column_is_null(int column) const {
  return !m_stmt || API(sqlite3_column_type)(m_stmt, column) == SQLITE_NULL;
}
