// The client of the cloud API service: one synchronous call per operation of the service.
//
// Every operation returns true on success (result code 200, msg "success" and, where the
// service must send it, "data") and hands its results back in out parameters; on any other
// outcome it returns false with the out parameters emptied (the documented exceptions:
// batch_update_directory's need_sync, new_sheet's folder_not_exists and update_sheet's
// conflict). Answers reach callers as string dictionaries in which every JSON scalar is text.
// Operations may run on any thread; each builds its own request (see api_engine.h).
//
// The signed-in user's session (token, device id, profile) belongs to the account manager,
// which hands it in through set_account_provider(); without a provider the client is signed out.
#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

#include "cloud/api_engine.h"
#include "foundation/types.h"

// What the client reads of the account session at the time of each call.
struct TznAPIAccount {
  QString token;        // empty: signed out (no Authorization / platform headers)
  QString device_uuid;  // presence requests
  QString name;         // the publishing request names its author
  QString avatar_url;
  QString unionid_id;
  QString apple_id;
  QString user_id;
};

class TznAPICaller {
 public:
  using AccountProvider = std::function<TznAPIAccount()>;
  // Installs (or, with an empty function, removes) the source of the session. The provider is
  // called on the calling thread of every operation, so it must be thread-safe.
  static void set_account_provider(AccountProvider provider);
  static TznAPIAccount account();

  // ---- account
  bool sync_alive(int& client_count, int& interval);
  bool token_seconds_left(qint64& seconds);
  bool refresh_token(QString& new_token);
  bool get_user_info(QString& name, QString& avatar, int& gender, QString& unionid, QString& apple_id,
                     QString& user_id);
  bool get_settings(QString& footer, int& reading_speed);
  bool update_settings(const QString& export_footer, int reading_speed, QString& sync_export_footer,
                       int& sync_reading_speed);
  bool update_username_and_avatar(const QString& username, const QString& avatar_filename, QString& sync_username,
                                  QString& sync_avatar_url);
  bool notice(TznDictArray& results);
  bool logout();

  // ---- folders (every answer is the account's whole live folder list)
  bool get_directory(TznDictArray& sync_groups);
  bool new_directory(const TznStringDict& group_dict, TznDictArray& sync_groups);
  bool batch_update_directory(const TznDictArray& update_groups, TznDictArray& sync_groups, bool& need_sync);
  bool delete_groups(const TznStringArray& group_guids, TznDictArray& sync_groups);
  bool empty_trash(TznDictArray& sync_groups);

  // ---- sheets
  bool new_sheet(const TznStringDict& sheet_dict, TznStringDict& sync_dict, bool& folder_not_exists);
  bool update_sheet(const TznStringDict& sheet_dict, TznStringDict& sync_dict, bool& conflict);
  bool batch_update_sheets(const TznDictArray& update_sheets, TznStringArray& err_guids, TznDictArray& succ_list);
  bool delete_sheets(const TznStringArray& sheet_guids);
  // True with an empty sync_dict when the service no longer has the sheet. A packed content
  // that cannot be unpacked fails the download (the sheet is not stored empty).
  bool get_sheet(const QString& guid, TznStringDict& sync_dict);
  bool get_sheets(const TznDictArray& local_sheets, TznDictArray& sync_sheets, TznDictArray& deleted_sheets);

  // ---- publishing (sharing host); params carries "content", "password", "ended_at", "is_private"
  bool create_share_link(const TznStringDict& params, QString& hash_id);

  // ---- wire format
  static QString gzip_string(const QString& text);    // UTF-8, one gzip member, Base64 with CR LF / 76
  static QString ungzip_string(const QString& text);  // the reverse; blanks count as "+"; "" on error
  // The same, telling a damaged content (false) from a packed empty text (true with "").
  static bool ungzip_string(const QString& text, QString& out);
  static int running_engine_count();
  static int last_result();
  static QString dict_array_to_json(const TznDictArray& list);  // ASCII JSON, every value a string
  static TznStringDict json_to_dict(const nlohmann::json& value);
  static TznDictArray json_to_dict_array(const nlohmann::json& value);
  static QString scalar_text(const nlohmann::json& value);  // one JSON value as dictionary text
};

// The process-wide client; created on first use.
TznAPICaller* api_caller();
void init_api_caller();
void free_api_caller();
