// The local deployment of the cloud service: everything the program talks to, answered from an
// SQLite file. One host serves all of it, told apart by the first path segment:
//   /cloud/api/v1/<act>          the API ("getkey" is the update check)
//   /cloud/app/v1/login/weixin/callback, /cloud/api/v1/login/web/apple   sign-in hand-overs
//   /share/api/v1/article        publishing;  /s/<hash_id>  the published page
//   /stats/i                     analytics (events are kept)
//   /wechat/connect/...          stand-in of the WeChat QR page;  /apple/auth/...  of Apple's
//   /avatars/<name>              avatar files;  /privacy/  and  /  small pages
// The HTTP layer (cloud_server.h) turns requests into ServiceRequest and back; everything here
// runs under one lock, so requests never interleave.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "localcloud/cloud_db.h"

namespace localcloud {

// The most records one list of a request may hold (sheets of a check, changes of a batch): a
// library of a hundred thousand sheets is checked in one request.
constexpr size_t kMaxListRecords = 100000;

struct AccountChoice;

struct UploadedFile {
  std::string field, filename, content_type, data;
};

struct ServiceRequest {
  std::string method;                             // "GET", "POST", ...
  std::string path;                               // decoded path, no query
  std::multimap<std::string, std::string> query;  // decoded query items
  std::map<std::string, std::string> form;        // decoded form fields (url-encoded or multipart texts)
  std::vector<UploadedFile> files;                // multipart file parts
  std::string authorization;                      // the Authorization header
};

struct ServiceResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string location;  // for redirects
};

// The largest sheet text the service takes, unpacked: the program's own largest sheet.
constexpr size_t kMaxTextBytes = 64u << 20;

struct ServiceOptions {
  std::string base_url;               // https://127.0.0.1:<port>, for addresses the service hands out
  // A QR page is "scanned" this long after it was served. The program loads the page as soon as
  // its sign-in screen shows, before anyone chooses a way in, so the wait leaves time to choose
  // Apple instead (or to confirm the code at once by opening its address).
  int scan_delay_ms = 20000;
  // The program asks for a new token whenever its own has less than 360 days left: a token lasts
  // longer than that, or every check of it would end in a refresh.
  std::int64_t token_seconds = 400LL * 24 * 3600;
  std::string latest_build = "0";     // the update check's answer
  // The largest sheet text taken, unpacked (a test gives a smaller one, with the request limit).
  size_t max_text_bytes = kMaxTextBytes;
};

class CloudService {
 public:
  explicit CloudService(ServiceOptions options);
  // Opens or creates the state file; false with error set.
  bool open(const std::string& db_path, std::string& error);
  ServiceResponse handle(const ServiceRequest& req);
  void set_base_url(const std::string& base) { m_opt.base_url = base; }

  // The addresses of the program's deployment settings that point at this service.
  std::vector<std::pair<std::string, std::string>> client_settings() const;

 private:
  ServiceResponse route(const ServiceRequest& req);
  ServiceResponse api(const ServiceRequest& req, const std::string& act);
  ServiceResponse api_account(const ServiceRequest& req, const std::string& act, std::int64_t account);
  ServiceResponse api_folders(const ServiceRequest& req, const std::string& act, std::int64_t account);
  ServiceResponse api_sheets(const ServiceRequest& req, const std::string& act, std::int64_t account);
  ServiceResponse share(const ServiceRequest& req);
  ServiceResponse shared_page(const ServiceRequest& req);
  ServiceResponse wechat(const ServiceRequest& req);
  ServiceResponse apple(const ServiceRequest& req);
  ServiceResponse weixin_callback(const ServiceRequest& req);
  ServiceResponse apple_callback(const ServiceRequest& req);

  std::int64_t account_of_token(const std::string& authorization);
  // The account a sign-in hands over, remembered as the one this computer used last.
  std::int64_t sign_in_account(bool new_account, const std::string& kind, const std::string& chosen_user_id);
  std::vector<AccountChoice> account_choices();
  std::string new_token(std::int64_t account);
  std::int64_t next_usn(std::int64_t account);
  std::string folder_list(std::int64_t account);
  bool inside_folder(std::int64_t account, const std::string& folder, const std::string& id);
  bool live_folder(std::int64_t account, const std::string& id);
  void delete_folder(std::int64_t account, const std::string& id);
  void seed_account(std::int64_t account);
  bool own_address(const std::string& url, const std::string& prefix) const;

  ServiceOptions m_opt;
  CloudDb m_db;
  std::mutex m_lock;
};

// The API's answer: {"code", "msg"} and "data" when given, with that HTTP status.
ServiceResponse envelope(int code, const std::string& msg, const nlohmann::json* data = nullptr, int status = 200);

// Packing of sheet contents as the program expects it: gzip, then Base64 (line breaks and
// blanks for plus signs tolerated when unpacking). Unpacking gives false on any fault.
std::string pack_content(const std::string& utf8);
// The ids of the guide sheets every new account starts with.
std::vector<std::string> guide_sheet_ids();
// A text that unpacks past limit bytes is refused as well, with too_large set when given.
bool unpack_content(const std::string& packed, std::string& utf8, bool* too_large = nullptr,
                    size_t limit = kMaxTextBytes);

}  // namespace localcloud
