// The signed-in user's session: the token every request carries (kept enciphered in the store),
// the profile the service reports, the avatar with its local cache file, the device id of this
// installation, and the one-time take-over from the product's older client.
#pragma once

#include <QImage>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

class QObject;
struct TznAPIAccount;

class TznUserMgr {
 public:
  TznUserMgr();  // loads the session (and may run the older client's migration)
  ~TznUserMgr();
  TznUserMgr(const TznUserMgr&) = delete;
  TznUserMgr& operator=(const TznUserMgr&) = delete;

  // Readers may run on any thread; each returns a copy.
  QString token() const;
  QString name() const;
  QString device_uuid() const;
  int gender() const;
  QString avatar_url() const;
  QString unionid_id() const;
  QString apple_id() const;
  QString user_id() const;
  bool signed_in() const;
  // The session as the API client reads it for every request.
  TznAPIAccount api_account() const;

  // The avatar picture (main thread): the cached picture, the built-in default, or none.
  QImage avatar() const { return m_avatar; }

  // Stores "token" + token enciphered under the key derived from the device id and the
  // installation's secret salt, and holds the token. A token with blanks or control
  // characters (one no request can carry) is refused: the held one stays.
  void save_token(const QString& token);
  // The profile from the service; only while signed in.
  void save(const QString& name, const QString& avatar_url, int gender, const QString& unionid_id,
            const QString& apple_id, const QString& user_id);
  void save_name(const QString& name);              // the service's copy; only while signed in
  void save_avatar_url(const QString& avatar_url);  // the service's answer to an upload; only while signed in
  void update_name(const QString& name);            // changed by the user; uploaded by the scheduler
  // Chosen by the user: the picture file as it is stored and uploaded by the scheduler (the
  // preferences hand over a JPEG); data that is no picture changes nothing.
  void update_avatar(const QByteArray& file);
  // The cache file of the current avatar address: the data folder + MD5 of the address.
  QString get_avatar_local_file() const;
  // Ends the session. By default the library goes with it (the caller empties the store). With
  // keep_library (the service refused the token, not the user's choice) the library stays, held
  // for the account that left: nothing of it is synchronised until a sign-in confirms the
  // account (release_held_library) or the store is emptied for another one.
  void sign_out(bool keep_library = false);
  // The store holds a library left by an involuntary sign-out, not yet claimed by a sign-in.
  bool library_held() const;
  // The service's user id of the account that left it (empty when never learnt).
  QString held_user_id() const;
  void release_held_library();

  // Largest avatar download accepted.
  static constexpr qint64 kMaxAvatarBytes = 10 * 1024 * 1024;

 private:
  void reload();
  void check_avatar();  // main thread
  void migrate_old_client();
  void import_beta_db_if_pending();
  void download_avatar(const QString& url, const QString& file);
  QString token_key() const;
  // The token kept in the store, deciphered (an old form is taken over); empty when none.
  // unreadable: a token is stored but cannot be deciphered (salt or device id lost).
  QString read_stored_token(const QString& device_id, bool* unreadable);
  void hold_library_of_unreadable_session();
  void write_stored_token(const QString& token);
  void write_profile(const QString& name, const QString& avatar_url, int gender, const QString& unionid_id,
                     const QString& apple_id, const QString& user_id);

  mutable std::mutex m_lock;  // the fields below are read by the API client's workers
  QString m_token;
  QString m_name;
  QImage m_avatar;  // main thread only
  QString m_device_uuid;
  QString m_token_key;  // derived from the device id and the installation's salt
  int m_gender = 0;
  QString m_avatar_url;
  QString m_unionid_id;
  QString m_apple_id;
  QString m_user_id;
  bool m_library_held = false;

  QSet<QString> m_downloading;  // cache files being downloaded (main thread)
  std::unique_ptr<QObject> m_context;  // main-thread hand-offs die with the manager
};

// The process-wide manager, created on the first call (which loads the session). Creating it
// also makes it the API client's source of the session.
TznUserMgr* user_mgr();
void init_user_mgr();
void free_user_mgr();

// Where the older client kept its data on this platform: the deployment settings "beta_data_dir"
// (its data folder) and "beta_program" (its migration program); empty means no older client.
QString beta_local_storage_dir();  // data folder + "Local Storage/leveldb/", or empty
QString beta_db_file();            // data folder + "Vello/vellodb.db", or empty
QString beta_program_path();       // absolute, relative names taken from the program folder, or empty
