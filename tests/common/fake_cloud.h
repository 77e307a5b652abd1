// The local fake of the cloud service: the API host, the publishing host, the update check and
// the avatar files, all on one HTTPS server on 127.0.0.1 (see fake_https_server.h).
//
// Start one in a test, call configure_client() so the program's deployment settings
// (registry.ini [deploy]: api_base, share_api_base, share_site_base, ca_bundle) point at it, and
// hand the client the accepted token (kToken, or token()). Paths:
//   <base>/api/v1/<act>         the API ("sync/<device>", "jwt/validity", "jwt/refresh",
//                               "user/info", "user/set", "user/update", "user/notice",
//                               "user/logout", "alldata/directory", "directory",
//                               "directory/batch", "directory/delete", "rubbish/delete",
//                               "article", "article/update", "article/batch", "article/delete",
//                               "article/<id>", "alldata/article"); every act but "getkey"
//                               needs "Authorization: Bearer <accepted token>", else HTTP 401
//   <base>/api/v1/getkey        the newest build number as plain text (set_latest_build)
//   <base>/share/api/v1/article the publishing request (share_api_base() = <base>/share)
//   <base>/avatars/<name>       avatar files uploaded through "user/update"
//   <base>/app/v1/login/weixin/callback?code=<c>   the end of a WeChat scan: redirected to the
//                               same address with "&token=<newest accepted token>" added
//   <base>/i                    the analytics service (answers success)
//
// The account is stateful: it starts with the folders "0" (inbox), "1" (trash), "2"
// (introduction) and the five guide sheets in "2"; one usn counter numbers every change;
// deleted folders and sheets stay as tombstones (sheets deleted on the service are reported in
// the "delete" list of "alldata/article"); every folder answer is the full live folder list;
// creating a sheet that exists answers the existing sheet, and creating one that was deleted
// answers its tombstone with "deleted" 1 and its "zip_md5" (it is not made again); an "article/update" whose
// "content_usn" is older than the service's is answered as a conflict (code 400 with the
// service's sheet); an "article/batch" entry with an older "usn" or an unknown folder goes to
// "error_arr". The server_* methods change the account as another device would.
//
// Faults (the next `times` requests whose key matches; an empty key matches every request):
// keys are the act for the API ("user/info", "article/<id>"), "share/<act>" for the
// publishing host and the path for anything else. Every request, answered or not, is logged.
#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "fake_https_server.h"
#include "test_cloud.h"
#include "foundation/types.h"

namespace testsupport {


struct FakeCloudRequest : FakeHttpRequest {
  QString key;         // the fault/log key described above
  bool share = false;  // arrived at the publishing host
};

class FakeCloud {
 public:
  static constexpr const char* kToken = "fake-token-1";
  // The ids of the five guide sheets, seeded into folder "2".
  static const QStringList& guide_sheet_ids();

  FakeCloud();
  ~FakeCloud();

  QString api_base() const;        // https://127.0.0.1:<port>
  QString share_api_base() const;  // https://127.0.0.1:<port>/share
  QString share_site_base() const;  // https://127.0.0.1:<port>/s/
  QString plain_base() const;      // http://127.0.0.1:<plain port>: the same routes without TLS
  QString ca_file() const;
  void configure_client() const;   // points the deployment settings at this fake

  // ---- session
  QString token() const;                 // the newest accepted token
  void set_token(const QString& token);  // accept only this token from now on
  void set_require_token(bool on);       // off: requests without a valid token are served too

  // ---- faults
  void fail_http(const QString& key, int status, int times = 1, const QByteArray& body = {});
  void answer_raw(const QString& key, int status, const QByteArray& body, int times = 1);
  void answer_envelope(const QString& key, int code, const QString& msg,
                       const std::optional<nlohmann::json>& data = std::nullopt, int times = 1);
  void drop(const QString& key, int times = 1);          // close without answering
  void lose_answer(const QString& key, int times = 1);   // serve the request, then close without answering
  void delay(const QString& key, int ms, int times = 1); // answer normally after ms
  void redirect(const QString& key, const QString& location, int status = 302, int times = 1);
  void force_unauthorized(int times = 1) { fail_http(QString(), 401, times); }
  // "directory/batch" answers code 400 with the folder list; "article/update" answers code 400
  // with the service's sheet (as for a stale content_usn).
  void force_conflict(const QString& key, int times = 1);
  // The next request matching key after `skip` others is served, and its answer held back
  // until release_answer(), which also drops a hold no request met yet: what happens meanwhile
  // happens while the request is in flight. Other requests are answered meanwhile;
  // clear_faults() keeps a held answer held.
  void hold_answer(const QString& key, int skip = 0);
  bool answer_held() const;
  bool wait_for_held_answer(int timeout_ms = 5000) const;
  void release_answer();
  void clear_faults();

  // ---- request log
  QList<FakeCloudRequest> requests() const;
  QList<FakeCloudRequest> requests_for(const QString& key) const;
  FakeCloudRequest last_request() const;
  int count(const QString& key) const;
  void clear_log();

  // ---- the account as the service holds it
  qint64 usn() const;
  TznDictArray folders() const;                       // live folders, as the API lists them
  std::optional<TznStringDict> folder(const QString& id) const;  // also tombstones ("deleted" "1")
  QStringList sheet_ids(bool with_deleted = false) const;
  // The service's sheet: its fields as the API sends them plus "content" (plain text) and
  // "deleted" ("1" for a tombstone); nullopt when it never existed.
  std::optional<TznStringDict> sheet(const QString& id) const;
  QList<TznStringDict> shares() const;  // publishing requests received, "content" unpacked

  // Changes "from another device"; each takes a new usn.
  void server_put_folder(const TznStringDict& fields);  // create or replace ("local_id" names it)
  void server_delete_folder(const QString& id);
  void server_put_sheet(const QString& id, const QString& folder, const QString& content, bool plain = false);
  void server_edit_sheet(const QString& id, const QString& content);
  void server_move_sheet(const QString& id, const QString& folder);
  void server_delete_sheet(const QString& id);

  void add_notice(const TznStringDict& notice);
  void set_profile(const TznStringDict& profile);  // "name", "avatar", "sex", "unionid_id", "apple_id", "_id"
  TznStringDict profile() const;
  void set_settings(const QString& footer, int reading_speed);
  QPair<QString, int> settings() const;
  void set_presence(int count, qint64 interval_ms);
  void set_validity(qint64 seconds);
  void set_latest_build(const QString& body);
  QByteArray avatar_data() const;  // the last uploaded avatar

  // Packing as the service does it (gzip with a Unix header, plain Base64), independent of
  // the client's own routine.
  static QString pack(const QString& text);
  static std::optional<QString> unpack(const QString& packed);

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace testsupport
