#include "platform/sqlite3/sqlite3_wrapper.h"

#include "platform/sqlite3/sqlite3_loader.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <cctype>
#include <cstring>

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
  m_file_name = file_name;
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

// SQLCipher 3 derives the page key on every opening with PBKDF2-HMAC-SHA1 (64,000 rounds) through
// OpenSSL calls that allocate twice a round: about 50 ms an opening, and most of a second where
// allocation is checked (the sanitizer builds). The same derivation is done here once per password
// and salt, with the HMAC's inner and outer states hashed once, and the key goes to the library
// raw with the salt ("x'<key><salt>'"), which SQLCipher takes as the result of its own derivation:
// the file does not change.
namespace {

constexpr int kCipher3KeyBytes = 32;
constexpr int kCipher3SaltBytes = 16;
constexpr int kCipher3Rounds = 64000;

// The library's major version 3 (whose derivation is the one above), asked once per process on a
// connection to memory. Another version, or a library without encryption, gets the password itself.
bool library_is_sqlcipher3() {
  static const bool v3 = [] {
    sqlite3* db = nullptr;
    if (!sqlite_api().sqlite3_open || !sqlite_api().sqlite3_exec || !sqlite_api().sqlite3_close) return false;
    if (sqlite_api().sqlite3_open(":memory:", &db) != SQLITE_OK) {
      if (db) sqlite_api().sqlite3_close(db);
      return false;
    }
    QByteArray version;
    sqlite_api().sqlite3_exec(
        db, "PRAGMA cipher_version",
        [](void* out, int n, char** values, char**) {
          if (n > 0 && values[0]) *static_cast<QByteArray*>(out) = values[0];
          return 0;
        },
        &version, nullptr);
    sqlite_api().sqlite3_close(db);
    return version.startsWith("3.");
  }();
  return v3;
}

// The salt SQLCipher uses for the file: its first 16 bytes, or a new one for a file not written
// yet. Empty when the file is shorter than a salt (the library then fails on it as before).
QByteArray salt_of(const QString& file_name) {
  QFile f(file_name);
  if (!f.exists() || f.size() == 0) {
    QByteArray salt(kCipher3SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kCipher3SaltBytes) != 1) return {};
    return salt;
  }
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = f.read(kCipher3SaltBytes);
  return head.size() == kCipher3SaltBytes ? head : QByteArray();
}

// The low-level SHA-1 calls are deprecated in OpenSSL 3 but are the only ones whose state can be
// copied without an allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void hmac_sha1_round(const SHA_CTX& inner, const SHA_CTX& outer, const unsigned char* in, size_t in_size,
                     unsigned char out[SHA_DIGEST_LENGTH]) {
  SHA_CTX c = inner;
  SHA1_Update(&c, in, in_size);
  SHA1_Final(out, &c);
  c = outer;
  SHA1_Update(&c, out, SHA_DIGEST_LENGTH);
  SHA1_Final(out, &c);
}

QByteArray pbkdf2_hmac_sha1(const QByteArray& password, const QByteArray& salt, int rounds, int size) {
  unsigned char k[SHA_CBLOCK] = {};
  if (password.size() > SHA_CBLOCK)
    SHA1(reinterpret_cast<const unsigned char*>(password.constData()), size_t(password.size()), k);
  else
    std::memcpy(k, password.constData(), size_t(password.size()));
  unsigned char pad[SHA_CBLOCK];
  SHA_CTX inner, outer;
  for (int i = 0; i < SHA_CBLOCK; ++i) pad[i] = k[i] ^ 0x36;
  SHA1_Init(&inner);
  SHA1_Update(&inner, pad, SHA_CBLOCK);
  for (int i = 0; i < SHA_CBLOCK; ++i) pad[i] = k[i] ^ 0x5c;
  SHA1_Init(&outer);
  SHA1_Update(&outer, pad, SHA_CBLOCK);
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(pad, sizeof pad);

  QByteArray out;
  QByteArray first = salt + QByteArray(4, '\0');
  for (quint32 block = 1; out.size() < size; ++block) {
    first[salt.size()] = char(block >> 24);
    first[salt.size() + 1] = char(block >> 16);
    first[salt.size() + 2] = char(block >> 8);
    first[salt.size() + 3] = char(block);
    unsigned char u[SHA_DIGEST_LENGTH], t[SHA_DIGEST_LENGTH];
    hmac_sha1_round(inner, outer, reinterpret_cast<const unsigned char*>(first.constData()), size_t(first.size()), u);
    std::memcpy(t, u, sizeof t);
    for (int r = 1; r < rounds; ++r) {
      hmac_sha1_round(inner, outer, u, sizeof u, u);
      for (int j = 0; j < SHA_DIGEST_LENGTH; ++j) t[j] ^= u[j];
    }
    out.append(reinterpret_cast<const char*>(t), std::min<int>(SHA_DIGEST_LENGTH, size - int(out.size())));
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
  }
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  return out;
}
#pragma GCC diagnostic pop

// Keys derived in this process, by a hash of the password and the salt (a program opens its one
// store on every start-up and after every sign-in; a few entries are enough).
QByteArray cached_cipher3_key(const QByteArray& password, const QByteArray& salt) {
  static QMutex mutex;
  static QHash<QByteArray, QByteArray> keys;
  unsigned char id[SHA256_DIGEST_LENGTH];
  const QByteArray both = password + '\0' + salt;
  SHA256(reinterpret_cast<const unsigned char*>(both.constData()), size_t(both.size()), id);
  const QByteArray name(reinterpret_cast<const char*>(id), sizeof id);
  {
    QMutexLocker lock(&mutex);
    const auto it = keys.constFind(name);
    if (it != keys.constEnd()) return *it;
  }
  const QByteArray key = sqlcipher3_page_key(password, salt);
  QMutexLocker lock(&mutex);
  if (keys.size() >= 8) keys.clear();
  keys.insert(name, key);
  return key;
}

// A password SQLCipher takes as a raw key itself (x'<64 hex>', or x'<96 hex>' with the salt): it
// goes to the library as it is.
bool is_raw_key_text(const QByteArray& password) {
  if (password.size() != 67 && password.size() != 99) return false;
  if (!(password.startsWith("x'") || password.startsWith("X'")) || !password.endsWith('\'')) return false;
  for (int i = 2; i < password.size() - 1; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(password[i]))) return false;
  return true;
}

}  // namespace

QByteArray sqlcipher3_page_key(const QByteArray& password, const QByteArray& salt) {
  return pbkdf2_hmac_sha1(password, salt, kCipher3Rounds, kCipher3KeyBytes);
}

void TSQLite3Database::key(const QByteArray& password) {
  QByteArray raw;
  // An empty password is the library's to refuse.
  const bool on_disk = !m_file_name.isEmpty() && m_file_name != QLatin1String(":memory:") &&
                       !m_file_name.startsWith(QLatin1String("file:"));
  if (!password.isEmpty() && !is_raw_key_text(password) && on_disk && library_is_sqlcipher3()) {
    const QByteArray salt = salt_of(m_file_name);
    if (!salt.isEmpty()) {
      QByteArray key_and_salt = cached_cipher3_key(password, salt);
      key_and_salt.append(salt);
      raw = "x'" + key_and_salt.toHex() + "'";
      OPENSSL_cleanse(key_and_salt.data(), size_t(key_and_salt.size()));
    }
  }
  const QByteArray& given = raw.isEmpty() ? password : raw;
  const int rc = API(sqlite3_key)(m_handle, given.constData(), static_cast<int>(given.size()));
  if (!raw.isEmpty()) OPENSSL_cleanse(raw.data(), size_t(raw.size()));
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
