#include "store/user_mgr.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QThread>
#include <QtDebug>

#include "cloud/api_caller.h"
#include "cloud/api_engine.h"
#include "cloud/https_setup.h"
#include "foundation/cipher.h"
#include "foundation/image_utils.h"
#include "foundation/images.h"
#include "foundation/messages.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "store/db.h"
#include "store/sync_requests.h"
#include "store/token_cipher.h"

namespace {

const QString kTokenPrefix = QStringLiteral("token");
const QString kLibraryHeldKey = QStringLiteral("library_held");   // the library waits for its account
const QString kHeldUserIdKey = QStringLiteral("library_held_user");
// An import of the older database that failed is tried again at every start of this account.
const QString kBetaImportPending = QStringLiteral("beta_import_pending");
// The older client's migration program blocks the start-up; one that hangs must not block it for ever.
constexpr int kMigrationTimeoutMs = 120000;

QString https_address(const QString& url, Qt::CaseSensitivity cs) {
  QString out = url;
  return out.replace(QStringLiteral("http://"), QStringLiteral("https://"), cs);
}

bool is_avatar_kind(int kind) { return kind == IMAGE_BMP || kind == IMAGE_JPEG || kind == IMAGE_PNG; }

const char* qt_format_of(int kind) {
  switch (kind) {
    case IMAGE_BMP: return "BMP";
    case IMAGE_JPEG: return "JPEG";
    default: return "PNG";
  }
}

// Writes the file readable by this user only, replacing it in one step.
bool write_private_file(const QString& path, const QByteArray& bytes) {
  if (!ensure_dir(QFileInfo(path).absolutePath())) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  if (!f.commit()) return false;
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  return true;
}

std::mutex g_create_lock;
TznUserMgr* g_user_mgr = nullptr;

}  // namespace

// ---------------------------------------------------------------- the older client's places

QString beta_local_storage_dir() {
  const QString dir = plat::deploy_setting(QStringLiteral("beta_data_dir"));
  return dir.isEmpty() ? QString() : include_trailing_backslash(dir) + QStringLiteral("Local Storage/leveldb/");
}

QString beta_db_file() {
  const QString dir = plat::deploy_setting(QStringLiteral("beta_data_dir"));
  return dir.isEmpty() ? QString() : include_trailing_backslash(dir) + QStringLiteral("Vello/vellodb.db");
}

QString beta_program_path() {
  const QString program = plat::deploy_setting(QStringLiteral("beta_program"));
  if (program.isEmpty()) return {};
  return QDir::isAbsolutePath(program) ? program : get_exe_dir() + program;
}

// ---------------------------------------------------------------- the manager

TznUserMgr::TznUserMgr() : m_context(std::make_unique<QObject>()) {
  // Hand-offs are queued to the context: it must live on the main thread, also when a worker
  // happens to create the manager.
  if (QCoreApplication::instance() && m_context->thread() != QCoreApplication::instance()->thread())
    m_context->moveToThread(QCoreApplication::instance()->thread());
  reload();
}

TznUserMgr::~TznUserMgr() = default;

QString TznUserMgr::token() const {
  std::lock_guard g(m_lock);
  return m_token;
}
QString TznUserMgr::name() const {
  std::lock_guard g(m_lock);
  return m_name;
}
QString TznUserMgr::device_uuid() const {
  std::lock_guard g(m_lock);
  return m_device_uuid;
}
int TznUserMgr::gender() const {
  std::lock_guard g(m_lock);
  return m_gender;
}
QString TznUserMgr::avatar_url() const {
  std::lock_guard g(m_lock);
  return m_avatar_url;
}
QString TznUserMgr::unionid_id() const {
  std::lock_guard g(m_lock);
  return m_unionid_id;
}
QString TznUserMgr::apple_id() const {
  std::lock_guard g(m_lock);
  return m_apple_id;
}
QString TznUserMgr::user_id() const {
  std::lock_guard g(m_lock);
  return m_user_id;
}
bool TznUserMgr::signed_in() const {
  std::lock_guard g(m_lock);
  return !m_token.isEmpty();
}

TznAPIAccount TznUserMgr::api_account() const {
  std::lock_guard g(m_lock);
  return TznAPIAccount{m_token, m_device_uuid, m_name, m_avatar_url, m_unionid_id, m_apple_id, m_user_id};
}

// The token's cipher key is derived at run time from the device id and this installation's
// secret salt and never stored: neither the device id (which leaves the machine with every
// analytics request) nor a store copied to another installation gives the session.
QString TznUserMgr::token_key() const {
  std::lock_guard g(m_lock);
  return m_token_key;
}

QString TznUserMgr::read_stored_token(const QString& device_id, bool* unreadable) {
  *unreadable = false;
  bool made_now = false;
  const QByteArray salt = token_cipher::load_or_make_salt(&made_now);
  const QString key = token_cipher::derive_key(device_id, salt);
  {
    std::lock_guard g(m_lock);
    m_token_key = key;
  }
  if (!db()->working()) return {};
  const QString stored = db()->load_info(QStringLiteral("token"));
  if (stored.isEmpty()) return {};
  *unreadable = true;  // until it is read below
  if (device_id.isEmpty()) return {};
  if (!key.isEmpty()) {
    const QString plain = decrypt_string(stored, key);
    if (plain.startsWith(kTokenPrefix)) {
      *unreadable = false;
      return plain.mid(kTokenPrefix.size());
    }
  }
  // A token stored before this installation had a salt was enciphered under the device id
  // alone. It is taken over once, at the start that makes the salt, and stored again under the
  // new key; later such a form is no session.
  if (!made_now && !salt.isEmpty()) return {};
  const QString plain = decrypt_string(stored, device_id);
  if (!plain.startsWith(kTokenPrefix)) return {};
  const QString token = plain.mid(kTokenPrefix.size());
  *unreadable = false;
  if (!key.isEmpty()) write_stored_token(token);
  return token;
}

void TznUserMgr::hold_library_of_unreadable_session() {
  // The session ends as when the service refuses the token, not by the user's choice: the
  // library with its unsent work is held for the account that wrote it, so that another
  // account signing in does not take it over. The token that cannot be read goes with the
  // profile; the owner stays named in the hold.
  TznDB* store = db();
  qWarning("account: the stored token cannot be read; the library is held for its account");
  if (!store->load_info_bool(kLibraryHeldKey, false)) {
    store->save_info(kHeldUserIdKey, store->load_info(QStringLiteral("user_id")));
    store->save_info(kLibraryHeldKey, true);
  }
  write_profile({}, {}, 0, {}, {}, {});
  store->save_info(QStringLiteral("token"), QString());
}

void TznUserMgr::write_stored_token(const QString& token) {
  // Without a key (no device id or no salt this run) nothing readable is stored: the session
  // lasts for this run only.
  const QString key = token_key();
  db()->save_info(QStringLiteral("token"), key.isEmpty() ? QString() : encrypt_string(kTokenPrefix + token, key));
}

void TznUserMgr::reload() {
  QString uuid = plat::reg_read(QStringLiteral("uuid")).toString();
  if (uuid.isEmpty()) {
    uuid = new_guid_string();
    // Without the settings file this run has no device id; a new one is tried at the next start.
    if (!plat::reg_write(QStringLiteral("uuid"), uuid)) uuid.clear();
  }
  {
    std::lock_guard g(m_lock);
    m_device_uuid = uuid;
  }

  TznDB* store = db();
  QString token;
  bool has_token = false;
  bool unreadable = false;
  token = read_stored_token(uuid, &unreadable);
  has_token = !token.isEmpty();
  if (unreadable && store->working()) hold_library_of_unreadable_session();
  {
    std::lock_guard g(m_lock);
    m_token = has_token ? token : QString();
  }
  if (!has_token)
    migrate_old_client();
  else
    import_beta_db_if_pending();

  if (store->working()) {
    std::lock_guard g(m_lock);
    m_name = store->load_info(QStringLiteral("name"));
    m_avatar_url = https_address(store->load_info(QStringLiteral("avatar_url")), Qt::CaseInsensitive);
    m_gender = store->load_info_int(QStringLiteral("gender"), 0);
    m_unionid_id = store->load_info(QStringLiteral("unionid_id"));
    m_apple_id = store->load_info(QStringLiteral("apple_id"));
    m_user_id = store->load_info(QStringLiteral("user_id"));
    m_library_held = store->load_info_bool(kLibraryHeldKey, false);
  }
  TznThread::ensure_in_main_thread(m_context.get(), [this] { check_avatar(); });
}

void TznUserMgr::save_token(const QString& token) {
  // A token that cannot go into a header would leave the user signed in with every request
  // refused before it is sent, for good: such a token is no session, and the one held stays.
  if (!token.isEmpty() && !TznAPICallerEngine::is_valid_token(token)) {
    qWarning("account: a token that cannot be sent was not taken");
    return;
  }
  write_stored_token(token);
  std::lock_guard g(m_lock);
  m_token = token;
}

void TznUserMgr::write_profile(const QString& name, const QString& avatar_url, int gender, const QString& unionid_id,
                               const QString& apple_id, const QString& user_id) {
  TznDB* store = db();
  store->save_info(QStringLiteral("name"), name);
  store->save_info(QStringLiteral("avatar_url"), avatar_url);
  store->save_info(QStringLiteral("gender"), gender);
  store->save_info(QStringLiteral("unionid_id"), unionid_id);
  store->save_info(QStringLiteral("apple_id"), apple_id);
  store->save_info(QStringLiteral("user_id"), user_id);
  std::lock_guard g(m_lock);
  m_name = name;
  m_avatar_url = https_address(avatar_url, Qt::CaseSensitive);
  m_gender = gender;
  m_unionid_id = unionid_id;
  m_apple_id = apple_id;
  m_user_id = user_id;
}

void TznUserMgr::save(const QString& name, const QString& avatar_url, int gender, const QString& unionid_id,
                      const QString& apple_id, const QString& user_id) {
  if (!signed_in()) return;
  write_profile(name, avatar_url, gender, unionid_id, apple_id, user_id);
  TznThread::ensure_in_main_thread(m_context.get(), [this] {
    message_bus().post_message(MSG_USER_INFO_CHANGED);
    check_avatar();
  });
}

void TznUserMgr::save_name(const QString& name) {
  if (!signed_in()) return;
  db()->save_info(QStringLiteral("name"), name);
  {
    std::lock_guard g(m_lock);
    m_name = name;
  }
  message_bus().post_message(MSG_USER_INFO_CHANGED);
}

void TznUserMgr::save_avatar_url(const QString& avatar_url) {
  if (!signed_in()) return;
  const QString old_url = this->avatar_url();
  if (!old_url.isEmpty() && old_url != avatar_url) QFile::remove(get_avatar_local_file());
  db()->save_info(QStringLiteral("avatar_url"), avatar_url);
  {
    std::lock_guard g(m_lock);
    m_avatar_url = avatar_url;
  }
  TznThread::ensure_in_main_thread(m_context.get(), [this] { check_avatar(); });
}

void TznUserMgr::update_name(const QString& name) {
  if (name.isEmpty()) return;
  db()->save_info(QStringLiteral("name"), name);
  {
    std::lock_guard g(m_lock);
    m_name = name;
  }
  request_sync(&IznSyncRequests::set_need_upload_username);
  message_bus().post_message(MSG_USER_INFO_CHANGED);
}

void TznUserMgr::update_avatar(const QByteArray& file) {
  const QImage picture = QImage::fromData(file);
  if (picture.isNull()) return;
  if (!write_private_file(get_avatar_local_file(), file)) return;
  m_avatar = picture;
  request_sync(&IznSyncRequests::set_need_upload_avatar);
  message_bus().post_message(MSG_USER_AVATAR_CHANGED);
}

QString TznUserMgr::get_avatar_local_file() const { return get_user_data_dir() + md5_hex(avatar_url()); }

void TznUserMgr::sign_out(bool keep_library) {
  if (keep_library) {
    // Written before the token goes: a restart in between still finds the library held. A
    // library already held keeps the owner it was held for (a sign-in that did not claim it
    // never learnt whose it is).
    if (!library_held()) {
      db()->save_info(kHeldUserIdKey, user_id());
      db()->save_info(kLibraryHeldKey, true);
    }
    std::lock_guard g(m_lock);
    m_library_held = true;
  } else {
    std::lock_guard g(m_lock);
    m_library_held = false;
  }
  if (!avatar_url().isEmpty()) QFile::remove(get_avatar_local_file());
  save({}, {}, 0, {}, {}, {});  // clears the profile while the token is still held
  save_token({});
  if (TznThread::is_in_main_thread()) m_avatar = QImage();
}

bool TznUserMgr::library_held() const {
  std::lock_guard g(m_lock);
  return m_library_held;
}

QString TznUserMgr::held_user_id() const { return db()->load_info(kHeldUserIdKey); }

void TznUserMgr::release_held_library() {
  db()->save_info(kLibraryHeldKey, false);
  db()->save_info(kHeldUserIdKey, QString());
  std::lock_guard g(m_lock);
  m_library_held = false;
}

// ---------------------------------------------------------------- avatar

void TznUserMgr::check_avatar() {
  m_avatar = QImage();
  const QString url = avatar_url();
  const QImage fallback = TznImages::load_image(QStringLiteral("default_avatar"), nullptr);
  if (url.isEmpty()) {
    m_avatar = fallback;
    return;
  }
  const QString file = get_avatar_local_file();
  if (QFileInfo::exists(file)) {
    // The kind is taken from the first bytes before anything decodes the file.
    const int kind = image_type_of_file(file);
    QImage picture;
    if (is_avatar_kind(kind) && picture.load(file, qt_format_of(kind)) && !picture.isNull()) {
      m_avatar = picture;
      message_bus().post_message(MSG_USER_AVATAR_CHANGED);
      return;
    }
    // Unreadable, or no picture at all: drop it, so the next address change fetches it anew.
    m_avatar = fallback;
    QFile::remove(file);
    return;
  }
  m_avatar = fallback;
  download_avatar(url, file);
}

void TznUserMgr::download_avatar(const QString& url, const QString& file) {
  if (m_downloading.contains(file)) return;
  m_downloading.insert(file);
  auto saved = std::make_shared<bool>(false);
  TznThread::execute_in_thread(
      [url, file, saved] {
        QByteArray body;
        if (!https_get(url, "Vello/XMLRPC", kMaxAvatarBytes, body) || body.isEmpty()) return;
        QBuffer buffer(&body);
        buffer.open(QIODevice::ReadOnly);
        if (!is_avatar_kind(image_type_of_stream(buffer))) return;  // never store what is no picture
        *saved = write_private_file(file, body);
      },
      // Queued to the application and checked there: the manager may be gone by the time a
      // slow download ends, and it is freed on the main thread, where this runs.
      [this, alive = QPointer<QObject>(m_context.get()), file, saved] {
        if (!alive) return;
        m_downloading.remove(file);
        if (*saved && file == get_avatar_local_file()) check_avatar();
      });
}

// ---------------------------------------------------------------- older client

void TznUserMgr::migrate_old_client() {
  const QString storage = beta_local_storage_dir();
  const QString program = beta_program_path();
  if (storage.isEmpty() || program.isEmpty()) return;
  if (QFileInfo(storage).isDir() && QFileInfo(program).isFile()) {
    // Never through a shell: the folder goes to the program as one argument.
    run_and_wait(program, {QDir::toNativeSeparators(QDir(storage).absolutePath())}, kMigrationTimeoutMs);
  }
  const QVariant handed = plat::reg_read(QStringLiteral("qx"));
  if (!handed.isValid()) return;
  plat::reg_remove(QStringLiteral("qx"));
  const QString token = handed.toString();
  // The value comes from outside: one that could not travel in a header is no session.
  if (token.isEmpty() || !TznAPICallerEngine::is_valid_token(token)) return;

  const QString dbfile = beta_db_file();
  if (QFileInfo::exists(dbfile)) {
    if (db()->import_beta_db(dbfile)) {
      QFile::remove(dbfile);
    } else {
      // Keep the older database and try again at the next start of this account.
      db()->save_info(kBetaImportPending, QStringLiteral("1"));
    }
  }
  save_token(token);
  delete_dir_tree(storage);
  request_sync(&IznSyncRequests::set_sync_groups_at_first);
}

void TznUserMgr::import_beta_db_if_pending() {
  TznDB* store = db();
  if (!store->working() || store->load_info(kBetaImportPending) != QLatin1String("1")) return;
  const QString dbfile = beta_db_file();
  if (dbfile.isEmpty() || !QFileInfo::exists(dbfile)) {
    store->save_info(kBetaImportPending, QStringLiteral("0"));
    return;
  }
  if (!store->import_beta_db(dbfile)) return;
  QFile::remove(dbfile);
  store->save_info(kBetaImportPending, QStringLiteral("0"));
  request_sync(&IznSyncRequests::set_need_sync_groups_and_sheets);
}

// ---------------------------------------------------------------- accessors

TznUserMgr* user_mgr() {
  std::lock_guard guard(g_create_lock);
  if (!g_user_mgr) {
    g_user_mgr = new TznUserMgr();
    TznAPICaller::set_account_provider([] {
      std::lock_guard inner(g_create_lock);
      return g_user_mgr ? g_user_mgr->api_account() : TznAPIAccount{};
    });
  }
  return g_user_mgr;
}

void init_user_mgr() { user_mgr(); }

void free_user_mgr() {
  TznAPICaller::set_account_provider({});
  std::lock_guard guard(g_create_lock);
  delete g_user_mgr;
  g_user_mgr = nullptr;
}
