#include "store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>

#include "foundation/info_store.h"
#include "foundation/startup_steps.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/sqlite3/sqlite3_loader.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/sheet.h"

namespace {

// How long a statement waits for a lock held by another connection before it fails.
constexpr int kBusyTimeoutMs = 3000;
constexpr int kCacheKiB = 64 * 1024;

const QByteArray kPlainHeader("SQLite format 3", 15);

// A text changed by a program that does not keep the cards (an older version of this one on the
// same library) must not be listed with its former card: the library itself drops the card of
// every changed text, in plain SQL that any program runs, and a list makes a dropped ("") card
// from the text. This program makes the card again at once (sheets_card_remake below).
const QString kStaleCardSql = QStringLiteral(
    "CREATE TRIGGER IF NOT EXISTS sheets_card_stale AFTER UPDATE OF content ON sheets BEGIN "
    "UPDATE sheets SET summary = '' WHERE id = NEW.id; END");

// Every list reads the card columns through this index alone (it holds each of them), so that
// no list reads the sheets' texts. A store that lacks it (one written by an older program) gets
// it from the upgrade after its cards are written.
const QString kCardIndexSql = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS idx_sheets_card ON sheets (folder, rank, create_time, need_sync, update_time, guid, "
    "original_folder, original_rank, version, pos, need_sync_content, scroll_pos, version_content, summary)");

// Every text written to a sheet, by any statement of this program (saves, merges, imports,
// conflict copies), gets its card at once. These triggers live only on this connection (TEMP):
// the card is made by a function of this program, which another program does not have. A text
// changed by any program first loses its card to the library's own trigger below (kStaleCardSql);
// here that loss is made good at once, so the order in which SQLite fires the two never matters.
void install_card_triggers(TSQLite3Database& conn) {
  conn.create_text_function(QStringLiteral("vello_card_summary"),
                            [](const QString& content) { return card_summary::encode(content); });
  // A card reads only the text's first characters: only those are handed to it, never the whole
  // text of a long sheet. substr counts code points, each one or two UTF-16 units, so its head
  // holds every unit the card reads.
  const QString card = QStringLiteral("vello_card_summary(substr(coalesce(NEW.content, ''), 1, %1))")
                           .arg(TznSheet::kSummaryChars);
  conn.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS sheets_card_insert AFTER INSERT ON main.sheets BEGIN "
                              "UPDATE sheets SET summary = %1 WHERE id = NEW.id; END")
                   .arg(card));
  conn.execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS sheets_card_remake AFTER UPDATE OF summary ON "
                              "main.sheets WHEN NEW.summary = '' BEGIN "
                              "UPDATE sheets SET summary = %1 WHERE id = NEW.id; END")
                   .arg(card));
}

// The rows a repair left without a version are looked for on every synchronisation pass. The
// version lies behind each sheet's text (its overflow pages), so without this index every pass
// would decrypt the whole library. The upgrade makes it last: a library that has it is up to
// date, and its start reads no sheet rows for the upgrade.
const QString kVersionIndexSql = QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sheets_version ON sheets (version)");

bool has_index(TSQLite3Database& conn, const QString& name) {
  TznResults rows;
  run_query(&conn, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"), {name}, rows);
  return !rows.isEmpty();
}

QByteArray file_head(const QString& path, int bytes) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.read(bytes);
}

bool is_plain_sqlite_file(const QString& path) { return file_head(path, 15) == kPlainHeader; }

// Creates an empty file readable by this user only (SQLite takes an empty file as a new database
// and gives its journals the same permissions).
void create_private_file(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw ESQLite3Error(QStringLiteral("SQLite3 error: cannot create %1").arg(path));
  ::close(fd);
}

bool fsync_path(const QString& path, int flags) {
  const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Reads the schema: this is where a wrong key or a file that is no database fails.
int schema_object_count(TSQLite3Database& conn) {
  TznResults rows;
  run_query(&conn, QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, rows);
  return rows.isEmpty() ? 0 : rows.first().value(0).toInt();
}

// The library of this platform does not encrypt a plain file with sqlite3_rekey, so the plain
// file is exported into a new encrypted file that then replaces it in one rename. The plain file
// is not changed when anything fails on the way.
void encrypt_plain_file(const QString& path, const QByteArray& key) {
  const QString tmp = path + QStringLiteral(".encrypting");
  QFile::remove(tmp);
  create_private_file(tmp);
  try {
    int objects = 0;
    {
      TSQLite3Database plain;
      plain.open(path, SQLITE_OPEN_READWRITE);
      objects = schema_object_count(plain);
      TznResults rows;
      run_query(&plain, QStringLiteral("ATTACH DATABASE ? AS encrypted KEY ?"), {tmp, QString::fromUtf8(key)}, rows);
      run_query(&plain, QStringLiteral("SELECT sqlcipher_export('encrypted')"), {}, rows);
      run_query(&plain, QStringLiteral("DETACH DATABASE encrypted"), {}, rows);
      plain.close();
    }
    // Proof before the replacement: the new file has no plain header and opens with the key.
    if (file_head(tmp, 16).startsWith(kPlainHeader))
      throw ESQLite3Error(QStringLiteral("SQLite3 error: the exported database is not encrypted"));
    {
      TSQLite3Database check;
      check.open(tmp, SQLITE_OPEN_READONLY);
      check.key(key);
      if (schema_object_count(check) != objects)
        throw ESQLite3Error(QStringLiteral("SQLite3 error: the exported database is incomplete"));
    }
    if (!fsync_path(tmp, O_RDONLY) || ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0)
      throw ESQLite3Error(QStringLiteral("SQLite3 error: cannot replace %1").arg(path));
    fsync_path(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
  } catch (...) {
    QFile::remove(tmp);
    throw;
  }
}

std::mutex g_db_lock;  // guards only the creation of the process-wide store
std::unique_ptr<TznDB> g_db;
bool g_db_freed = false;  // under g_db_lock

}  // namespace

// ---------------------------------------------------------------- statements

namespace {

void run_rows(TSQLite3Database* conn, const QString& sql, const TznStringArray& params,
              const std::function<void(const TSQLite3Statement&)>& on_row) {
  if (!conn || !conn->is_open()) throw ESQLite3Error(QStringLiteral("SQLite3 error: the database is not open"));
  const auto st = conn->prepare(sql);
  for (int i = 0; i < params.size(); ++i) st->bind_text(i + 1, params.at(i));
  for (;;) {
    const int rc = st->step();
    if (rc == SQLITE_ROW) {
      on_row(*st);
      continue;
    }
    if (rc == SQLITE_DONE) break;
    // A constraint violation (a key that is already there) is an expected outcome of some
    // inserts; any other failure (disk full, I/O error, busy, corrupt file) is an error.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) break;
    conn->raise(rc);
  }
}

}  // namespace

void run_query(TSQLite3Database* conn, const QString& sql, const TznStringArray& params, TznResults& rows) {
  rows.clear();
  run_rows(conn, sql, params, [&rows](const TSQLite3Statement& st) {
    const int columns = st.column_count();
    TznStringArray row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.append(st.column_text(c));
    rows.append(row);
  });
}

// ---------------------------------------------------------------- dates and times

QString format_service_date(const QDateTime& when) {
  const QDateTime local = when.toLocalTime();
  const QString date = local.date().toString(QStringLiteral("yyyy-MM-dd"));
  const QTime t = local.time();
  if (t == QTime(0, 0)) return date;
  return date + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(':') + QString::number(t.msec());
}

bool parse_service_date(const QString& text, QDateTime& out) {
  static const QRegularExpression re(QStringLiteral(
      "^\\s*(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:\\s+(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[:.](\\d{1,3}))?)?)?\\s*$"));
  const QRegularExpressionMatch m = re.match(text);
  if (!m.hasMatch()) return false;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
  if (!date.isValid() || !time.isValid()) return false;
  out = QDateTime(date, time, Qt::LocalTime);
  return true;
}

QDateTime zero_date_time() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime); }
qint64 to_unix_time(const QDateTime& when) { return when.toSecsSinceEpoch(); }
QDateTime from_unix_time(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs).toLocalTime(); }

// ---------------------------------------------------------------- the store

QString db_file_path() { return get_user_data_dir() + QStringLiteral("vello") + QStringLiteral(".db"); }

const QStringList& TznDB::schema_statements() {
  static const QStringList statements = {
      QStringLiteral("CREATE TABLE IF NOT EXISTS info (id INTEGER PRIMARY KEY ASC, key, value, UNIQUE(key))"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS groups (id INTEGER PRIMARY KEY ASC, parent_folder, original_parent, "
                     "title, can_delete BOOLEAN, sort_type INTEGER default 0, rank INTEGER default 0, "
                     "original_rank INTEGER default 0, create_time INTEGER, update_time INTEGER, expanded BOOLEAN, "
                     "selected BOOLEAN, guid, icon, need_sync INTEGER, usn INTEGER, cur_sheet, UNIQUE (guid))"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_folders_parent_folder ON groups (parent_folder)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_folders_parent_folder_rank ON groups (parent_folder, rank)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS sheets (id INTEGER PRIMARY KEY ASC, content TEXT, folder, "
                     "original_folder, create_time INTEGER, update_time INTEGER, rank INTEGER default 0, "
                     "original_rank INTEGER default 0, guid, version INTEGER, version_content INTEGER, pos INTEGER, "
                     "fav BOOLEAN, scroll_pos INTEGER, tags, notes, keywords, need_sync INTEGER, "
                     "need_sync_content INTEGER, summary TEXT, UNIQUE (guid))"),
      kStaleCardSql,
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sheets_date ON sheets (update_time)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sheets_folder_rank_date ON sheets (folder, rank, update_time)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sheets_folder_rank_create_time ON sheets (folder, rank, create_time)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sheets_sync ON sheets (need_sync)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_sheets_sync_content ON sheets (need_sync_content)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS countly (id INTEGER PRIMARY KEY ASC, session_id, timestamp INTEGER, "
                     "event, sum, processed BOOLEAN)"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_countly_processed ON countly (processed)"),
      QStringLiteral("CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY ASC, msg_id, timestamp INTEGER, "
                     "build INTEGER, content, format, UNIQUE (msg_id))"),
      QStringLiteral("CREATE INDEX IF NOT EXISTS idx_messages_time ON messages (timestamp, build)"),
  };
  return statements;
}

TznDB::TznDB() { open(); }

TznDB::TznDB(Closed) {}

bool store_or_give_up(const char* what, const std::function<void()>& write) noexcept {
  try {
    write();
    return true;
  } catch (const std::exception& e) {
    qWarning("store: %s was given up: %s", what, e.what());
  } catch (...) {
    qWarning("store: %s was given up", what);
  }
  return false;
}

TznDB::~TznDB() {
  std::lock_guard guard(m_cs);
  m_db.reset();  // the wrapper rolls back an open transaction and finalises its statements
}

bool TznDB::working() const { return m_db != nullptr; }

void TznDB::open() {
  if (!plat::ensure_private_dir(get_user_data_dir())) {
    qWarning("store: the data folder cannot be made");
    m_open_error = QStringLiteral("the data folder cannot be made");
    return;
  }
  // Runs in the constructor only: no other thread can reach the store yet, so the store's lock
  // is not taken (taking it under db()'s creation lock would order the two locks both ways).
  if (!init_sqlite_library()) {
    m_open_error = QStringLiteral("the SQLite library cannot be loaded");
    return;
  }
  const QByteArray key = plat::deploy_setting(QStringLiteral("db_key")).toUtf8();
  if (key.isEmpty()) {  // an empty key would leave the library unencrypted
    qWarning("store: no database key is configured");
    m_open_error = QStringLiteral("no database key is configured");
    return;
  }
  const QString path = db_file_path();
  try {
    if (is_plain_sqlite_file(path)) {
      encrypt_plain_file(path, key);
    } else if (!QFileInfo::exists(path)) {
      create_private_file(path);
    }
    // The file exists now: open it without creating anything, so that a file that turns out to
    // be foreign (another key, no database at all) is left exactly as it was.
    auto conn = std::make_unique<TSQLite3Database>();
    conn->open(path, SQLITE_OPEN_READWRITE);
    conn->key(key);
    schema_object_count(*conn);
    conn->set_busy_timeout(kBusyTimeoutMs);
    // Every page read from the file is decrypted and checked first; pages kept in the cache
    // are not. A search reads every text, so the cache holds a large library's texts (it grows
    // only as pages are read) and the next search of the same library decrypts nothing again.
    conn->execute(QStringLiteral("PRAGMA cache_size = -%1").arg(kCacheKiB));
    for (const QString& sql : schema_statements()) conn->execute(sql);
    install_card_triggers(*conn);
    // A new (or emptied) library gets the index of the cards at once; an existing one without
    // it gets it from the upgrade on a worker, so that the first window does not wait for it.
    if (!has_index(*conn, QStringLiteral("idx_sheets_card")) || !has_index(*conn, QStringLiteral("idx_sheets_version"))) {
      TznResults rows;
      run_query(conn.get(), QStringLiteral("SELECT 1 FROM sheets LIMIT 1"), {}, rows);
      if (rows.isEmpty()) {
        conn->execute(kCardIndexSql);
        conn->execute(kVersionIndexSql);
      }
    }
    m_card_index = has_index(*conn, QStringLiteral("idx_sheets_card"));
    m_version_index = has_index(*conn, QStringLiteral("idx_sheets_version"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    m_db = std::move(conn);
  } catch (const ESQLite3Error& e) {
    qWarning("store: %s", qPrintable(e.message()));
    m_open_error = e.message();
    m_open_error.remove(QStringLiteral("SQLite3 error: "));
  }
}

bool TznDB::upgrade_library() {
  if (!working()) return false;
  // Done before: looking for cards to write would read (and decrypt) every sheet's row, since
  // the card lies behind the text. A row written since by an older program (without a card) is
  // listed from its text until its next save here.
  if (m_version_index) return true;
  // The cards first, a batch per statement, then the indexes over them, each in one go.
  for (;;) {
    if (TznThread::stop_requested()) return false;
    if (refresh_card_summaries(kUpgradeBatch) == 0) break;
  }
  if (TznThread::stop_requested()) return false;
  {
    std::lock_guard guard(m_cs);
    if (!m_db) return false;
    m_db->execute(kCardIndexSql);
    m_card_index = true;
  }
  if (TznThread::stop_requested()) return false;
  std::lock_guard guard(m_cs);
  if (!m_db) return false;
  m_db->execute(kVersionIndexSql);
  m_version_index = true;
  return true;
}

void start_library_upgrade() {
  TznThread::execute_in_thread([] {
    try {
      db()->upgrade_library();
    } catch (const ESQLite3Error& e) {
      qWarning("store: the upgrade of the library stopped: %s", qPrintable(e.message()));
    }
    startup_step_done("upgrade");
  });
}

TznResults TznDB::query(const QString& sql, const TznStringArray& params) {
  std::lock_guard guard(m_cs);
  TznResults rows;
  run_query(m_db.get(), sql, params, rows);
  return rows;
}

void TznDB::query_rows(const QString& sql, const TznStringArray& params,
                       const std::function<void(const TSQLite3Statement&)>& on_row) {
  std::lock_guard guard(m_cs);
  run_rows(m_db.get(), sql, params, on_row);
}

// ---------------------------------------------------------------- transactions

void TznDB::begin_transaction() {
  m_cs.lock();
  try {
    if (!m_db) throw ESQLite3Error(QStringLiteral("SQLite3 error: the database is not open"));
    m_db->begin_transaction();
  } catch (...) {
    m_cs.unlock();
    throw;
  }
  m_transaction_owner = std::this_thread::get_id();
}

// Ending a transaction releases the lock its beginning took; a thread that began none holds no
// such lock (or holds it for another reason), so it gets an error and the lock stays as it is.
bool TznDB::owns_transaction() const { return m_transaction_owner.load() == std::this_thread::get_id(); }

void TznDB::end_transaction() {
  if (!owns_transaction()) throw ESQLite3Error(QStringLiteral("No transaction is open"));
  m_transaction_owner = std::thread::id();
  try {
    if (!m_db) throw ESQLite3Error(QStringLiteral("SQLite3 error: the database is not open"));
    m_db->commit();
  } catch (...) {
    try {
      if (m_db) m_db->rollback();
    } catch (...) {
    }
    m_cs.unlock();
    throw;
  }
  m_cs.unlock();
}

void TznDB::rollback_transaction() {
  if (!owns_transaction()) return;
  m_transaction_owner = std::thread::id();
  try {
    if (m_db) m_db->rollback();
  } catch (const ESQLite3Error& e) {
    qWarning("store: %s", qPrintable(e.message()));
  }
  m_cs.unlock();
}

TznTransaction::TznTransaction(TznDB* store) : m_store(store) { m_store->begin_transaction(); }

TznTransaction::~TznTransaction() {
  if (!m_done) m_store->rollback_transaction();
}

void TznTransaction::commit() {
  m_done = true;  // end_transaction releases the lock whether or not the commit succeeds
  m_store->end_transaction();
}

void TznDB::vacuum() {
  std::lock_guard guard(m_cs);
  if (!m_db) return;
  try {
    m_db->execute(QStringLiteral("VACUUM"));
  } catch (const ESQLite3Error&) {
  }
}

void TznDB::clear() {
  {
    // One transaction, so a failure cannot leave half of the account's data behind.
    TznTransaction tx(this);
    for (const char* table : {"info", "groups", "sheets", "countly", "messages"})
      query(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    tx.commit();
  }
  vacuum();
}

// ---------------------------------------------------------------- info

void TznDB::save_info(const QString& key, const QString& value) {
  if (!working()) return;
  std::lock_guard guard(m_cs);
  if (query(QStringLiteral("SELECT value FROM info where key = ?"), {key}).isEmpty())
    query(QStringLiteral("INSERT INTO info (key, value) values (?, ?)"), {key, value});
  else
    query(QStringLiteral("UPDATE info set value = ? where key = ?"), {value, key});
}

void TznDB::save_info(const QString& key, bool value) { save_info(key, QString(value ? QStringLiteral("1") : QStringLiteral("0"))); }
void TznDB::save_info(const QString& key, int value) { save_info(key, QString::number(value)); }
void TznDB::save_info(const QString& key, const QRect& value) {
  save_info(key, QStringLiteral("%1,%2,%3,%4").arg(value.left()).arg(value.top()).arg(value.width()).arg(value.height()));
}

QString TznDB::load_info(const QString& key) {
  if (!working()) return {};
  const TznResults rows = query(QStringLiteral("SELECT value FROM info where key = ?"), {key});
  return rows.isEmpty() ? QString() : rows.first().value(0);
}

QString TznDB::load_info_def(const QString& key, const QString& def_val) {
  const QString v = load_info(key);
  return v.isEmpty() ? def_val : v;
}

int TznDB::load_info_int(const QString& key) { return load_info_int(key, 0); }

int TznDB::load_info_int(const QString& key, int def_val) {
  bool ok = false;
  const int v = load_info(key).toInt(&ok);
  return ok ? v : def_val;
}

bool TznDB::load_info_bool(const QString& key) { return load_info_int(key) != 0; }

bool TznDB::load_info_bool(const QString& key, bool def_val) {
  const QString text = load_info(key);
  if (text.isEmpty()) return def_val;
  bool ok = false;
  const int v = text.toInt(&ok);
  return ok ? v != 0 : def_val;
}

// ---------------------------------------------------------------- server notices

bool TznDB::message_add(const TznStringDict& notice) {
  const QString id = notice.value(QStringLiteral("_id"));
  if (notice.value(QStringLiteral("system")) != QLatin1String("win") || id.isEmpty()) return false;
  bool ok = false;
  int build = notice.value(QStringLiteral("build")).toInt(&ok);
  if (!ok) build = 0;
  const QString content = notice.value(QStringLiteral("content"));
  const QString kind = notice.value(QStringLiteral("format")).toInt() != 0 ? QStringLiteral("url") : QStringLiteral("text");
  QDateTime created;
  if (!parse_service_date(notice.value(QStringLiteral("created_at")), created)) created = zero_date_time();
  std::lock_guard guard(m_cs);
  if (!query(QStringLiteral("SELECT id FROM messages where msg_id = ?"), {id}).isEmpty()) return false;
  query(QStringLiteral("INSERT INTO messages (msg_id, timestamp, build, content, format) VALUES (?, ?, ?, ?, ?)"),
        {id, QString::number(to_unix_time(created)), QString::number(build), content, kind});
  return true;
}

QString TznDB::message_get(QString& format) {
  const TznResults rows = query(
      QStringLiteral("SELECT content, format from messages WHERE build > ? ORDER BY timestamp DESC limit 1"),
      {get_build_number()});
  if (rows.isEmpty()) {
    format.clear();
    return {};
  }
  format = rows.first().value(1);
  return rows.first().value(0);
}

// ---------------------------------------------------------------- analytics queue

void TznDB::countly_record_event(const QString& session_id, const QString& event, double sum) {
  query(QStringLiteral("INSERT INTO countly (session_id, timestamp, event, sum, processed) VALUES(?, ?, ?, ?, 0)"),
        {session_id, QString::number(QDateTime::currentSecsSinceEpoch()), event, QString::number(sum, 'g', 15)});
}

int TznDB::countly_process_event(QString& event, double& sum, int& timestamp) {
  const TznResults rows = query(QStringLiteral(
      "SELECT id, session_id, timestamp, event, sum FROM countly WHERE processed = 0 ORDER BY id LIMIT 1"));
  if (rows.isEmpty()) {
    event.clear();
    return -1;
  }
  const TznStringArray& r = rows.first();
  bool ok = false;
  int id = r.value(0).toInt(&ok);
  if (!ok) id = -1;
  timestamp = r.value(2).toInt(&ok);
  if (!ok) timestamp = 0;
  event = r.value(3);
  sum = r.value(4).toDouble(&ok);  // always "." as decimal separator
  if (!ok) sum = 0;
  return id;
}

void TznDB::countly_processed_event(int id) {
  query(QStringLiteral("UPDATE countly set processed = 1 where id = ?"), {QString::number(id)});
}

// ---------------------------------------------------------------- process-wide store

namespace {
// The preferences read and write the key/value table through this; it is installed when the
// store's module starts and opens the store on first use.
class StoreInfoTable : public IznInfoStore {
 public:
  QString load_info(const QString& key) override { return db()->load_info(key); }
  QString load_info_def(const QString& key, const QString& def_val) override { return db()->load_info_def(key, def_val); }
  int load_info_int(const QString& key, int def_val) override { return db()->load_info_int(key, def_val); }
  bool load_info_bool(const QString& key, bool def_val) override { return db()->load_info_bool(key, def_val); }
  void save_info(const QString& key, const QString& value) override { db()->save_info(key, value); }
  void save_info(const QString& key, int value) override { db()->save_info(key, value); }
  void save_info(const QString& key, bool value) override { db()->save_info(key, value); }
};
StoreInfoTable g_info_table;
const bool g_info_table_installed = (set_info_store(&g_info_table), true);
}  // namespace

TznDB* db() {
  std::lock_guard guard(g_db_lock);
  if (g_db_freed) {
    static TznDB* const closed = new TznDB(TznDB::Closed{});  // never freed: late callers may hold it
    qWarning("store: used after it was closed");
    return closed;
  }
  if (!g_db) {
    g_db = std::make_unique<TznDB>();
    set_info_store(&g_info_table);
  }
  return g_db.get();
}

void init_db() { db(); }

void free_db() {
  std::lock_guard guard(g_db_lock);
  g_db.reset();
  g_db_freed = true;
}

void allow_db_reopen() {
  std::lock_guard guard(g_db_lock);
  g_db_freed = false;
}

bool close_db_for_exit() {
  std::unique_lock guard(g_db_lock, std::try_to_lock);
  if (!guard.owns_lock()) return false;
  if (!g_db) return true;
  if (!g_db->close_for_exit()) return false;
  guard.release();  // held until the process ends, like the store's own lock
  return true;
}

bool TznDB::close_for_exit() {
  if (!m_cs.try_lock()) return false;  // a statement or transaction runs: leave it to the journal
  m_db.reset();
  return true;  // m_cs stays locked
}
