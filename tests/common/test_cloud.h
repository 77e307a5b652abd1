// The local service (src/localcloud) run inside the test process: its own request handling and
// HTTP layer on an ephemeral 127.0.0.1 port, its SQLite state in a temporary folder, its
// certificates from one certificate authority per test program. An account is signed in when
// the fixture starts; token() is the program's device token, another device of the same account
// acts through the service's API with a token of its own.
//
// What the service has no reason to do lives at its door: a log of every request, and faults
// for the next `times` requests whose key matches (an empty key matches every request). Keys are
// the act for the API ("user/info", "article/<id>"), "share/<act>" for the publishing host and
// the path for anything else; a key ending in "*" matches every key it begins. Delays hold back
// whatever answer a request gets; other faults apply in the order they were set, standing ones
// (kAlways) after the rest.
//
// The account is read back from the service's API or its database, never recomputed here.
#pragma once

#include <QMap>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "foundation/types.h"

namespace testsupport {

// Writes one deployment setting into registry.ini's [deploy] section (read by plat::deploy_setting).
void set_deploy_setting(const QString& name, const QString& value);

// The test program's certificate authority (made once per program) and the server certificate
// it signed for 127.0.0.1 and localhost.
QString tls_ca_file();
QString tls_cert_file();
QString tls_key_file();

// One request as it came to the door.
struct CloudRequest {
  struct File {
    QString field, filename, content_type;
    QByteArray data;
  };
  bool tls = true;  // false: arrived on the plain-HTTP listener
  QString method;
  QString target;  // as sent: path and query
  QString path;    // decoded, without the query
  QString key;     // the fault/log key described above
  bool share = false;
  QMap<QString, QString> headers;  // lower-case names
  QByteArray body;
  TznStringDict form;
  QList<File> files;
  int answer_status = 0;  // what the peer was sent (0: nothing)
  QByteArray answer;

  QString header(const QString& name) const { return headers.value(name.toLower()); }
  bool has_header(const QString& name) const { return headers.contains(name.toLower()); }
};

class TestCloud {
 public:
  // The ids of the five guide sheets the service gives a new account.
  static const QStringList& guide_sheet_ids();

  TestCloud();
  ~TestCloud();
  TestCloud(const TestCloud&) = delete;
  TestCloud& operator=(const TestCloud&) = delete;

  QString base() const;             // https://127.0.0.1:<port>
  QString api_base() const;         // <base>/cloud
  QString share_api_base() const;   // <base>/share
  QString share_site_base() const;  // <base>/s/
  // http://127.0.0.1:<port> of a plain-HTTP listener: every request there is logged (tls false)
  // and refused; a client that follows a way there has left https.
  QString plain_base() const;
  QString ca_file() const;
  void configure_client() const;  // points the deployment settings at this service

  QString token() const;  // the program's device: a sign-in's token
  bool token_valid(const QString& token) const;  // the service knows it (a refresh's, say)
  QString sign_in_again();                        // a new sign-in to the account: its token

  // ---- faults at the door
  static constexpr int kAlways = 1 << 30;  // `times` for an answer that stays
  void fail_http(const QString& key, int status, int times = 1, const QByteArray& body = {});
  void answer_raw(const QString& key, int status, const QByteArray& body, int times = 1);
  void answer_envelope(const QString& key, int code, const QString& msg,
                       const std::optional<nlohmann::json>& data = std::nullopt, int times = 1);
  void drop(const QString& key, int times = 1);          // close without answering
  void lose_answer(const QString& key, int times = 1);   // served, then closed without the answer
  void delay(const QString& key, int ms, int times = 1); // served at once, answered after ms
  void redirect(const QString& key, const QString& location, int status = 302, int times = 1);
  void force_unauthorized(int times = 1) { fail_http(QString(), 401, times); }
  // "directory/batch" is answered code 400 with the service's folder list, "article/update"
  // code 400 with the service's sheet: the answers of a conflict, without another device.
  void force_conflict(const QString& key, int times = 1);
  // The next request matching key after `skip` others is served and its answer held back until
  // release_answer(), which also drops a hold no request met yet. clear_faults() keeps a held
  // answer held, and the standing answers.
  void hold_answer(const QString& key, int skip = 0);
  bool answer_held() const;
  bool wait_for_held_answer(int timeout_ms = 5000) const;
  void release_answer();
  void clear_faults();
  // Standing answers: "user/info" as the service answers it with these fields over it (the ids
  // it hands out cannot be chosen), and the update check's build number.
  void set_profile(const TznStringDict& fields);
  void set_latest_build(const QString& build);

  // ---- request log
  QList<CloudRequest> requests() const;
  QList<CloudRequest> requests_for(const QString& key) const;
  CloudRequest last_request() const;
  int count(const QString& key) const;
  void clear_log();

  // ---- the account as the service holds it
  TznDictArray folders() const;                                  // as the API lists them
  std::optional<TznStringDict> folder(const QString& id) const;  // also tombstones ("deleted" "1")
  QStringList sheet_ids(bool with_deleted = false) const;
  // The sheet's fields as the API names them plus "content" (unpacked) and "deleted" ("1" for a
  // tombstone); nullopt when it never existed.
  std::optional<TznStringDict> sheet(const QString& id) const;
  // Pages the service published: the fields sent ("content" unpacked) and the "hash_id" answered.
  QList<TznStringDict> shares() const;
  TznStringDict profile() const;         // "user/info"
  QPair<QString, int> settings() const;  // "user/set": footer and reading speed
  QByteArray avatar_data() const;        // the file at the profile's avatar address
  // Opens an address of the service as a browser would (GET, past the door); the status.
  int visit(const QString& url) const;

  // ---- another device of the account, through the API (each change takes a new usn)
  // One API call with the token of another device signed in to the account; the envelope the
  // service answers.
  nlohmann::json call(const QString& act, const TznStringDict& form = {}, bool post = true) const;
  void server_put_folder(const TznStringDict& fields);  // "directory": create or rewrite
  void server_delete_folder(const QString& id);
  void server_put_sheet(const QString& id, const QString& folder, const QString& content);  // create or rewrite
  void server_edit_sheet(const QString& id, const QString& content);
  void server_move_sheet(const QString& id, const QString& folder);
  void server_delete_sheet(const QString& id);
  void set_settings(const QString& footer, int reading_speed);

  // Packing as the service does it.
  static QString pack(const QString& text);
  static std::optional<QString> unpack(const QString& packed);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace testsupport
