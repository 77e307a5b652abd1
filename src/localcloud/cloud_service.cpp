#include "localcloud/cloud_service.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <QByteArray>
#include <QDateTime>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "localcloud/cloud_pages.h"

using nlohmann::json;

namespace localcloud {

namespace {

using Int = std::int64_t;
constexpr size_t kMaxIdLength = 128;
constexpr Int kPresenceMs = 15000;

Int now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
Int now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The date text the program reads: local "yyyy-MM-dd hh:mm:ss:z", the date alone at midnight.
std::string now_text() {
  const QDateTime t = QDateTime::currentDateTime();
  QString s = t.toString(QStringLiteral("yyyy-MM-dd"));
  if (t.time() != QTime(0, 0)) s += t.toString(QStringLiteral(" hh:mm:ss:")) + QString::number(t.time().msec());
  return s.toStdString();
}

std::string random_hex(int bytes) {
  std::vector<unsigned char> b(static_cast<size_t>(bytes));
  RAND_bytes(b.data(), bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string md5_hex(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

Int to_int(const std::string& s) {
  try {
    size_t used = 0;
    const long long v = std::stoll(s, &used);
    return v;
  } catch (...) {
    return 0;
  }
}

// A reference: a form field may hold a sheet of tens of megabytes.
const std::string& form_value(const ServiceRequest& r, const std::string& key) {
  static const std::string none;
  const auto it = r.form.find(key);
  return it == r.form.end() ? none : it->second;
}
bool has_form(const ServiceRequest& r, const std::string& key) { return r.form.count(key) > 0; }
std::string query_value(const ServiceRequest& r, const std::string& key) {
  const auto it = r.query.find(key);
  return it == r.query.end() ? std::string() : it->second;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    const std::string part = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!part.empty()) out.push_back(part);
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no sequence cut short.
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) n = 2, lo = 0xA0;
    else if (c == 0xED) n = 2, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) n = 2;
    else if (c == 0xF0) n = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) n = 3, hi = 0x8F;
    else return false;
    if (static_cast<size_t>(end - p) <= n || p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i)
      if ((p[i] & 0xC0) != 0x80) return false;
    p += n + 1;
  }
  return true;
}

// Lengths of the short texts an account keeps, in bytes of UTF-8: what the program lets the
// user type, with room to spare (a line edit takes 32767 characters of up to three bytes; the
// export footer is cut to 128 characters; a published page's password has four).
constexpr size_t kMaxNameBytes = 3 * 32767;  // a user's or a folder's name, a folder's icon
constexpr size_t kMaxFooterBytes = 4096;
constexpr size_t kMaxPasswordBytes = 256;

// The ids of a comma-separated list ("local_id" of the deletions): false when it holds more
// than a list of records may, told before it is taken apart. Each id once.
bool id_list(const std::string& s, std::vector<std::string>& ids) {
  if (static_cast<size_t>(std::count(s.begin(), s.end(), ',')) >= kMaxListRecords) return false;
  std::set<std::string> seen;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(',', start);
    std::string part = s.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!part.empty() && seen.insert(part).second) ids.push_back(std::move(part));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return true;
}

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdLength) return false;
  for (unsigned char c : id)
    if (c < 0x21 || c == ',' || c == 0x7F) return false;
  return true;
}

// A list the program sends ("data" of the batch and check requests): a JSON array of flat
// records. It is read event by event, keeping of each record only the fields asked for, so a
// request takes memory in proportion to what those fields carry, never a document of every value
// it holds; a list of more records than kMaxListRecords, or whose records hold arrays or objects,
// is refused when that shows, before the rest is read. Elements that are no records are passed
// over.
class RecordList : public nlohmann::json_sax<json> {
 public:
  enum class Outcome { ok, malformed, too_many };

  explicit RecordList(std::vector<std::string> fields) : m_fields(std::move(fields)) {}

  Outcome read(const std::string& text) {
    m_records.clear();
    m_outcome = Outcome::ok;
    m_depth = 0;
    m_was_array = false;
    const bool parsed = json::sax_parse(text.begin(), text.end(), this);
    if (m_outcome == Outcome::ok && (!parsed || !m_was_array)) m_outcome = Outcome::malformed;
    if (m_outcome != Outcome::ok) std::vector<Record>().swap(m_records);
    return m_outcome;
  }

  size_t size() const { return m_records.size(); }
  bool has(size_t record, size_t field) const { return (m_records[record].present >> field) & 1u; }
  const std::string& get(size_t record, size_t field) const { return m_records[record].values[field]; }
  // The fields present in a record, by name.
  std::map<std::string, std::string> fields_of(size_t record) const {
    std::map<std::string, std::string> d;
    for (size_t f = 0; f < m_fields.size(); ++f)
      if (has(record, f)) d[m_fields[f]] = get(record, f);
    return d;
  }

  // Every scalar as the decimal or plain text the program sends; null and Booleans as empty text.
  bool null() override { return scalar({}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(number_integer_t v) override { return scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(std::to_string(v)); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return refuse(Outcome::malformed); }
  bool start_object(std::size_t) override {
    if (m_depth != 1) return refuse(Outcome::malformed);
    if (m_records.size() >= kMaxListRecords) return refuse(Outcome::too_many);
    m_records.emplace_back();
    m_records.back().values.resize(m_fields.size());
    m_depth = 2;
    m_field = -1;
    return true;
  }
  bool key(string_t& k) override {
    const auto it = std::find(m_fields.begin(), m_fields.end(), k);
    m_field = it == m_fields.end() ? -1 : static_cast<int>(it - m_fields.begin());
    return true;
  }
  bool end_object() override {
    m_depth = 1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (m_depth != 0) return refuse(Outcome::malformed);
    m_was_array = true;
    m_depth = 1;
    return true;
  }
  bool end_array() override {
    m_depth = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return refuse(Outcome::malformed);
  }

 private:
  struct Record {
    std::vector<std::string> values;
    std::uint32_t present = 0;
  };
  bool refuse(Outcome o) {
    m_outcome = o;
    return false;
  }
  bool scalar(std::string v) {
    if (m_depth == 0) return refuse(Outcome::malformed);  // a list that is no array
    if (m_depth == 2 && m_field >= 0) {
      Record& r = m_records.back();
      r.values[static_cast<size_t>(m_field)] = std::move(v);
      r.present |= 1u << m_field;
    }
    return true;
  }

  std::vector<std::string> m_fields;  // at most 32
  std::vector<Record> m_records;
  Outcome m_outcome = Outcome::ok;
  int m_depth = 0;
  int m_field = -1;
  bool m_was_array = false;
};

// The answer to a list refused by RecordList.
ServiceResponse list_refused(RecordList::Outcome o);

ServiceResponse success() { return envelope(200, "success"); }
ServiceResponse success(const json& data) { return envelope(200, "success", &data); }
ServiceResponse http_error(int status, const std::string& msg) { return envelope(status, msg, nullptr, status); }

ServiceResponse too_many_ids() {
  return http_error(413, "the list holds more than " + std::to_string(kMaxListRecords) + " ids");
}

ServiceResponse text_too_large(size_t limit) {
  return http_error(413, "the text is larger than the service takes (" + std::to_string(limit >> 20) +
                             " MB unpacked)");
}

ServiceResponse list_refused(RecordList::Outcome o) {
  if (o == RecordList::Outcome::too_many)
    return http_error(413, "the list holds more than " + std::to_string(kMaxListRecords) + " records");
  return envelope(422, "data is no list of records");
}

ServiceResponse html(int status, const std::string& body) {
  ServiceResponse r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = body;
  return r;
}

ServiceResponse redirect(const std::string& location) {
  ServiceResponse r;
  r.status = 302;
  r.content_type = "text/plain";
  r.body = "moved";
  r.location = location;
  return r;
}

json folder_json(const DbRow& f) {
  // local_id, name, icon, parent, history_parent, sort, sort_type, usn, created_at, updated_at
  return {{"local_id", f[0]},
          {"name", f[1]},
          {"icon", f[2]},
          {"primary_directory_local_id", f[3]},
          {"history_primary_directory_id", f[4]},
          {"sort", to_int(f[5])},
          {"sort_type", to_int(f[6])},
          {"usn", to_int(f[7])},
          {"created_at", f[8]},
          {"updated_at", f[9]}};
}
const char* kFolderCols = "local_id, name, icon, parent, history_parent, sort, sort_type, usn, created_at, updated_at";

json sheet_json(const DbRow& s) {
  // local_id, folder, history_folder, sort, usn, content_usn, created_at, modified_at
  return {{"local_id", s[0]},         {"directory_local_id", s[1]}, {"history_directory_local_id", s[2]},
          {"sort", to_int(s[3])},     {"usn", to_int(s[4])},        {"content_usn", to_int(s[5])},
          {"created_at", s[6]},       {"modified_at", s[7]}};
}
const char* kSheetCols =
    "local_id, folder, history_folder, sort, usn, content_usn, created_at, modified_at, zip_content, zip_md5";

const char* const kGuideIds[] = {"e23acc04-7456-429e-800f-923e4a82ee01", "17007251-7dbe-4cc2-a60d-74e31b561c02",
                                 "23a6b745-466d-4cf4-9999-db69dc2e0b03", "90904f5e-0dcf-4b8e-a0d1-e7d6212fb304",
                                 "92904f5e-0dcf-4b8e-a0d1-e7d6212fb3bf"};
const char* const kGuideTexts[] = {
    "# Welcome to Vello\n\nWrite in Markdown: the markup stays in the text, and the editor styles it as you type.\n",
    "# Folders and sheets\n\n- Every sheet lives in a folder\n- Drag sheets and folders to order them\n",
    "# Mind maps\n\n## A topic\n- A branch\n  - A leaf\n- Another branch\n",
    "# Export and publishing\n\nExport a sheet as **JPEG**, PDF, DOCX or Markdown, or publish it as a web page.\n",
    "# Synchronisation\n\nThis library is kept by the local Vello service on this computer and follows your "
    "account to every Vello program signed in to it.\n"};

const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY, user_id TEXT, kind TEXT, name TEXT, avatar TEXT DEFAULT '',
  sex INTEGER DEFAULT 0, unionid_id TEXT DEFAULT '', apple_id TEXT DEFAULT '', footer TEXT DEFAULT '',
  readingspeed INTEGER DEFAULT 300, usn INTEGER DEFAULT 0, created_at TEXT);
CREATE TABLE IF NOT EXISTS tokens(token TEXT PRIMARY KEY, account INTEGER NOT NULL, expires INTEGER);
CREATE TABLE IF NOT EXISTS folders(account INTEGER NOT NULL, local_id TEXT NOT NULL, name TEXT, icon TEXT, parent TEXT,
  history_parent TEXT, sort INTEGER, sort_type INTEGER, usn INTEGER, created_at TEXT, updated_at TEXT,
  deleted INTEGER DEFAULT 0, PRIMARY KEY(account, local_id));
CREATE TABLE IF NOT EXISTS sheets(account INTEGER NOT NULL, local_id TEXT NOT NULL, folder TEXT, history_folder TEXT,
  sort INTEGER, usn INTEGER, content_usn INTEGER, created_at TEXT, modified_at TEXT, zip_content TEXT, zip_md5 TEXT,
  deleted INTEGER DEFAULT 0, PRIMARY KEY(account, local_id));
CREATE TABLE IF NOT EXISTS shares(hash_id TEXT PRIMARY KEY, account INTEGER, content TEXT, password TEXT,
  expires INTEGER, is_private INTEGER, author TEXT, created INTEGER);
CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, received INTEGER, query TEXT);
CREATE TABLE IF NOT EXISTS avatars(name TEXT PRIMARY KEY, data BLOB);
CREATE TABLE IF NOT EXISTS scans(uuid TEXT PRIMARY KEY, redirect TEXT, created INTEGER, confirmed INTEGER DEFAULT 0,
  new_account INTEGER DEFAULT 0, code TEXT, account TEXT DEFAULT '');
CREATE TABLE IF NOT EXISTS codes(code TEXT PRIMARY KEY, account INTEGER, created INTEGER);
CREATE TABLE IF NOT EXISTS presence(device TEXT PRIMARY KEY, account INTEGER, seen INTEGER);
CREATE TABLE IF NOT EXISTS creations(account INTEGER NOT NULL, local_id TEXT NOT NULL, content_usn INTEGER,
  zip_md5 TEXT, PRIMARY KEY(account, local_id));
)SQL";

}  // namespace

ServiceResponse envelope(int code, const std::string& msg, const json* data, int status) {
  json j = {{"code", code}, {"msg", msg}};
  if (data) j["data"] = *data;
  ServiceResponse r;
  r.status = status;
  // Replaced, not thrown: a text stored before its bytes were checked must not leave every
  // later answer that holds it an internal error.
  r.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

// ---------------------------------------------------------------- packing

std::vector<std::string> guide_sheet_ids() { return {std::begin(kGuideIds), std::end(kGuideIds)}; }

std::string pack_content(const std::string& utf8) {
  if (utf8.empty()) return {};
  z_stream zs{};
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(utf8.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(utf8.data()));
  zs.avail_in = static_cast<uInt>(utf8.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  return QByteArray::fromStdString(out).toBase64().toStdString();
}

bool unpack_content(const std::string& packed, std::string& utf8, bool* too_large, size_t limit) {
  utf8.clear();
  if (too_large) *too_large = false;
  if (packed.empty()) return true;
  QByteArray b64 = QByteArray::fromStdString(packed);
  b64.replace(' ', '+').replace("\r", "").replace("\n", "");
  const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  z_stream zs{};
  if (inflateInit2(&zs, MAX_WBITS + 16) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(decoded.decoded.constData()));
  zs.avail_in = static_cast<uInt>(decoded.decoded.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    utf8.append(buf, sizeof buf - zs.avail_out);
    if (utf8.size() > limit) {  // a packed bomb stops here
      rc = Z_MEM_ERROR;
      if (too_large) *too_large = true;
    }
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) utf8.clear();
  return rc == Z_STREAM_END;
}

// ---------------------------------------------------------------- service

CloudService::CloudService(ServiceOptions options) : m_opt(std::move(options)) {}

bool CloudService::open(const std::string& db_path, std::string& error) {
  if (!m_db.open(db_path)) {
    error = m_db.error();
    return false;
  }
  try {
    for (const std::string& stmt : split(kSchema, ';')) {
      bool blank = true;
      for (char c : stmt) blank = blank && (c == ' ' || c == '\n');
      if (!blank) m_db.exec(stmt);
    }
    // A state made before a scan named the account chosen on the phone's page.
    if (m_db.scalar("SELECT COUNT(*) FROM pragma_table_info('scans') WHERE name = 'account'").value_or("0") == "0")
      m_db.exec("ALTER TABLE scans ADD COLUMN account TEXT DEFAULT ''");
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> CloudService::client_settings() const {
  const std::string& b = m_opt.base_url;
  return {{"api_base", b + "/cloud"},
          {"share_api_base", b + "/share"},
          {"share_site_base", b + "/s/"},
          {"analytics_base", b + "/stats"},
          {"wechat_address", b + "/wechat"},
          {"wechat_appid", "vello-local"},
          {"apple_auth_address", b + "/apple"},
          {"apple_service_id", "vello-local"},
          {"privacy_page", b + "/privacy/"},
          {"website", b + "/"}};
}

bool CloudService::own_address(const std::string& url, const std::string& prefix) const {
  const QUrl u(QString::fromStdString(url));
  const QUrl b(QString::fromStdString(m_opt.base_url));
  if (!u.isValid() || u.scheme() != b.scheme() || u.host() != b.host() || u.port(443) != b.port(443) ||
      !u.userInfo().isEmpty())
    return false;
  const std::string path = u.path(QUrl::FullyEncoded).toStdString();
  return path.rfind(prefix, 0) == 0;
}

ServiceResponse CloudService::handle(const ServiceRequest& req) {
  // Texts are stored as they come and handed out in JSON, which holds only UTF-8: a field that
  // is none (a value cut inside an escape) is refused before it is stored anywhere. The program
  // sends nothing else.
  for (const auto& [k, v] : req.form)
    if (!valid_utf8(k) || !valid_utf8(v)) return http_error(400, "a field is not UTF-8 text");
  for (const auto& [k, v] : req.query)
    if (!valid_utf8(k) || !valid_utf8(v)) return http_error(400, "the query is not UTF-8 text");
  std::lock_guard g(m_lock);
  try {
    return route(req);
  } catch (const std::exception& e) {
    return http_error(500, std::string("internal error: ") + e.what());
  }
}

ServiceResponse CloudService::route(const ServiceRequest& req) {
  const std::string& p = req.path;
  auto starts = [&](const char* prefix) { return p.rfind(prefix, 0) == 0; };
  if (p == "/cloud/app/v1/login/weixin/callback") return weixin_callback(req);
  if (p == "/cloud/api/v1/login/web/apple") return apple_callback(req);
  if (starts("/cloud/api/v1/")) return api(req, p.substr(14));
  if (starts("/share/api/v1/")) return share(req);
  if (starts("/s/")) return shared_page(req);
  if (p == "/stats/i") {
    json items = json::object();
    for (const auto& [k, v] : req.query) items[k] = v;
    m_db.exec("INSERT INTO events(received, query) VALUES(?, ?)", {now_s(), items.dump(-1, ' ', false, json::error_handler_t::replace)});
    return envelope(200, "Success");
  }
  if (starts("/wechat/")) return wechat(req);
  if (starts("/apple/")) return apple(req);
  if (starts("/avatars/")) {
    const auto data = m_db.scalar("SELECT data FROM avatars WHERE name = ?", {p.substr(9)});
    if (!data) return http_error(404, "not found");
    ServiceResponse r;
    r.content_type = "image/jpeg";
    r.body = *data;
    return r;
  }
  if (p == "/privacy/" || p == "/privacy") return html(200, privacy_page());
  if (p == "/") return html(200, home_page());
  return http_error(404, "not found");
}

// ---------------------------------------------------------------- accounts and tokens

std::int64_t CloudService::account_of_token(const std::string& authorization) {
  if (authorization.rfind("Bearer ", 0) != 0) return 0;
  const auto acc = m_db.scalar("SELECT account FROM tokens WHERE token = ? AND expires > ?",
                               {authorization.substr(7), now_s()});
  return acc ? to_int(*acc) : 0;
}

std::string CloudService::new_token(std::int64_t account) {
  const std::string token = random_hex(24);
  m_db.exec("INSERT INTO tokens(token, account, expires) VALUES(?, ?, ?)", {token, account, now_s() + m_opt.token_seconds});
  return token;
}

std::int64_t CloudService::next_usn(std::int64_t account) {
  m_db.exec("UPDATE accounts SET usn = usn + 1 WHERE id = ?", {account});
  return to_int(m_db.scalar("SELECT usn FROM accounts WHERE id = ?", {account}).value_or("0"));
}

void CloudService::seed_account(std::int64_t account) {
  const std::string created = now_text();
  const char* const names[] = {"Inbox", "Trash", "Introduction"};
  for (int i = 0; i < 3; ++i) {
    m_db.exec("INSERT INTO folders(account, local_id, name, icon, parent, history_parent, sort, sort_type, usn, "
              "created_at, updated_at) VALUES(?, ?, ?, '', '', '', ?, 0, ?, ?, ?)",
              {account, std::to_string(i), std::string(names[i]), Int(i), next_usn(account), created, created});
  }
  for (int i = 0; i < 5; ++i) {
    const std::string zip = pack_content(kGuideTexts[i]);
    const Int usn = next_usn(account);
    m_db.exec("INSERT INTO sheets(account, local_id, folder, history_folder, sort, usn, content_usn, created_at, "
              "modified_at, zip_content, zip_md5) VALUES(?, ?, '2', '2', ?, ?, ?, ?, ?, ?, ?)",
              {account, std::string(kGuideIds[i]), Int(i), usn, usn, created, created, zip, md5_hex(zip)});
  }
}

// The account this computer used last: the one of the last sign-in, or, in a state kept from
// before it was remembered, the one whose token was given out last. 0 when there is none.
static std::int64_t last_account_of(CloudDb& db) {
  const auto last = db.scalar("SELECT value FROM meta WHERE key = 'last_account'");
  if (last && db.scalar("SELECT id FROM accounts WHERE id = ?", {to_int(*last)})) return to_int(*last);
  const auto newest_token =
      db.scalar("SELECT account FROM tokens WHERE account IN (SELECT id FROM accounts) ORDER BY expires DESC LIMIT 1");
  if (newest_token) return to_int(*newest_token);
  return to_int(db.scalar("SELECT id FROM accounts ORDER BY id DESC LIMIT 1").value_or("0"));
}

std::vector<AccountChoice> CloudService::account_choices() {
  const Int last = last_account_of(m_db);
  std::vector<AccountChoice> out;
  for (const DbRow& a : m_db.query("SELECT id, user_id, name FROM accounts ORDER BY id"))
    out.push_back({a[1], a[2], to_int(a[0]) == last});
  // The one used last comes first: it is what "Continue" and the scan take.
  std::stable_partition(out.begin(), out.end(), [](const AccountChoice& c) { return c.last; });
  return out;
}

// The account a sign-in page hands over: the one the user chose on the page, else the one this
// computer used last; a new one when asked or when there is none yet. Whichever it is becomes the
// one used last, so that signing out and in again with "Continue" comes back to it.
std::int64_t CloudService::sign_in_account(bool new_account, const std::string& kind, const std::string& chosen_user_id) {
  auto remember = [&](Int account) {
    m_db.exec("INSERT OR REPLACE INTO meta(key, value) VALUES('last_account', ?)", {std::to_string(account)});
    return account;
  };
  if (!new_account) {
    if (!chosen_user_id.empty()) {
      if (const auto chosen = m_db.scalar("SELECT id FROM accounts WHERE user_id = ?", {chosen_user_id}))
        return remember(to_int(*chosen));
    }
    if (const Int last = last_account_of(m_db)) return remember(last);
  }
  Transaction t(m_db);
  const Int serial = to_int(m_db.scalar("SELECT COUNT(*) FROM accounts").value_or("0")) + 1;
  const std::string user_id = random_hex(12);
  m_db.exec("INSERT INTO accounts(user_id, kind, name, unionid_id, apple_id, footer, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
            {user_id, kind, "Local user " + std::to_string(serial), kind == "wechat" ? "local-" + user_id : std::string(),
             kind == "apple" ? "local-" + user_id : std::string(), std::string("Written with Vello"), now_text()});
  const Int account = to_int(m_db.scalar("SELECT last_insert_rowid()").value_or("0"));
  seed_account(account);
  remember(account);
  t.commit();
  return account;
}

// ---------------------------------------------------------------- sign-in pages

ServiceResponse CloudService::wechat(const ServiceRequest& req) {
  const std::string& p = req.path;
  m_db.exec("DELETE FROM scans WHERE created < ?", {now_ms() - 3600 * 1000});
  if (p == "/wechat/connect/qrconnect") {
    const std::string redirect_uri = query_value(req, "redirect_uri");
    if (!own_address(redirect_uri, "/cloud/")) return html(400, message_page("Sign-in", "The sign-in request names an address of another site."));
    const std::string uuid = random_hex(8);
    m_db.exec("INSERT INTO scans(uuid, redirect, created) VALUES(?, ?, ?)", {uuid, redirect_uri, now_ms()});
    return html(200, wechat_qr_page(uuid));
  }
  if (p.rfind("/wechat/connect/qrcode/", 0) == 0) {
    ServiceResponse r;
    r.content_type = "image/svg+xml";
    r.body = qr_placeholder_svg();
    return r;
  }
  const std::string uuid = query_value(req, "uuid");
  const auto scan = m_db.query("SELECT redirect, created, confirmed, new_account, account FROM scans WHERE uuid = ?", {uuid});
  if (p == "/wechat/connect/confirm") {
    // What a phone would show after the scan: this local account has no phone, so the page can
    // be opened in any browser; it completes the scan at once.
    if (scan.empty()) return html(404, message_page("Sign-in", "This code has expired. Show a new one in Vello."));
    const std::string choice = query_value(req, "account");
    if (choice.empty()) return html(200, wechat_confirm_page(uuid, account_choices()));
    m_db.exec("UPDATE scans SET confirmed = 1, new_account = ?, account = ? WHERE uuid = ?",
              {Int(choice == "new"), choice == "new" || choice == "last" ? std::string() : choice, uuid});
    return html(200, message_page("Sign-in", "Confirmed. Vello signs in now."));
  }
  if (p == "/wechat/connect/l/qrconnect") {
    ServiceResponse r;
    r.content_type = "text/plain";
    if (scan.empty()) return r;
    const bool due = to_int(scan[0][2]) != 0 || now_ms() - to_int(scan[0][1]) >= m_opt.scan_delay_ms;
    if (!due) return r;
    const Int account = sign_in_account(to_int(scan[0][3]) != 0, "wechat", scan[0][4]);
    const std::string code = random_hex(16);
    m_db.exec("INSERT INTO codes(code, account, created) VALUES(?, ?, ?)", {code, account, now_s()});
    m_db.exec("DELETE FROM scans WHERE uuid = ?", {uuid});
    r.body = scan[0][0] + "?code=" + code + "&state=";
    return r;
  }
  return http_error(404, "not found");
}

ServiceResponse CloudService::weixin_callback(const ServiceRequest& req) {
  // The scan's redirect brings a code, traded once for a token that the service hands over in
  // the address of its own page.
  if (!query_value(req, "token").empty()) return html(200, message_page("Vello", "Signed in. You can return to Vello."));
  const std::string code = query_value(req, "code");
  m_db.exec("DELETE FROM codes WHERE created < ?", {now_s() - 600});
  const auto account = code.empty() ? std::nullopt : m_db.scalar("SELECT account FROM codes WHERE code = ?", {code});
  if (!account) return html(400, message_page("Vello", "This sign-in has expired. Try again."));
  m_db.exec("DELETE FROM codes WHERE code = ?", {code});
  return redirect(m_opt.base_url + "/cloud/app/v1/login/weixin/callback?code=" + code + "&token=" + new_token(to_int(*account)));
}

ServiceResponse CloudService::apple(const ServiceRequest& req) {
  if (req.path != "/apple/auth/authorize") return http_error(404, "not found");
  const std::string redirect_uri = query_value(req, "redirect_uri");
  if (!own_address(redirect_uri, "/cloud/"))
    return html(400, message_page("Sign in with Apple", "The sign-in request names an address of another site."));
  const std::string code = random_hex(16);
  m_db.exec("DELETE FROM codes WHERE created < ?", {now_s() - 600});
  // The account is chosen when the form comes back (account 0 = decide then).
  m_db.exec("INSERT INTO codes(code, account, created) VALUES(?, 0, ?)", {code, now_s()});
  return html(200, apple_page(redirect_uri, code, query_value(req, "state"), account_choices()));
}

ServiceResponse CloudService::apple_callback(const ServiceRequest& req) {
  const std::string code = form_value(req, "code");
  const bool known = !code.empty() && m_db.scalar("SELECT code FROM codes WHERE code = ?", {code}).has_value();
  if (req.method != "POST" || !known) return html(400, token_page("", "the sign-in has expired"));
  m_db.exec("DELETE FROM codes WHERE code = ?", {code});
  const Int account = sign_in_account(form_value(req, "new_account") == "1", "apple", form_value(req, "account"));
  return html(200, token_page(new_token(account), ""));
}

// ---------------------------------------------------------------- publishing

ServiceResponse CloudService::share(const ServiceRequest& req) {
  if (req.path != "/share/api/v1/article" || req.method != "POST") return http_error(404, "not found");
  const Int account = account_of_token(req.authorization);
  if (!account) return envelope(-401, "invalid token", nullptr, 401);
  if (form_value(req, "password").size() > kMaxPasswordBytes) return http_error(400, "the password is too long");
  if (form_value(req, "name").size() > kMaxNameBytes) return http_error(400, "the name is too long");
  std::string content;
  bool too_large = false;
  if (!unpack_content(form_value(req, "content"), content, &too_large, m_opt.max_text_bytes) || content.empty())
    return too_large ? text_too_large(m_opt.max_text_bytes) : http_error(400, "content is not packed");
  const Int days = std::max<Int>(0, std::min<Int>(to_int(form_value(req, "ended_at")), 3650));
  const std::string hash = random_hex(10);
  m_db.exec("INSERT INTO shares(hash_id, account, content, password, expires, is_private, author, created) "
            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
            {hash, account, content, form_value(req, "password"), days ? now_s() + days * 86400 : Int(0),
             Int(form_value(req, "is_private") == "1"), form_value(req, "name"), now_s()});
  return success(json{{"hash_id", hash}});
}

ServiceResponse CloudService::shared_page(const ServiceRequest& req) {
  const std::string hash = req.path.substr(3);
  const auto rows = m_db.query("SELECT content, password, expires, author FROM shares WHERE hash_id = ?", {hash});
  if (rows.empty()) return html(404, message_page("Vello", "There is no published page at this address."));
  const DbRow& s = rows[0];
  if (to_int(s[2]) != 0 && to_int(s[2]) <= now_s()) return html(410, message_page("Vello", "This page has expired."));
  if (!s[1].empty()) {
    std::string given = form_value(req, "password");
    if (given.empty()) given = query_value(req, "password");
    if (given != s[1]) return html(given.empty() ? 200 : 403, password_page(hash, !given.empty()));
  }
  return html(200, published_page(s[0], s[3]));
}

// ---------------------------------------------------------------- the API

ServiceResponse CloudService::api(const ServiceRequest& req, const std::string& act) {
  if (req.method != "GET" && req.method != "POST") return http_error(405, "method not allowed");
  if (act == "getkey") {
    ServiceResponse r;
    r.content_type = "text/plain";
    r.body = m_opt.latest_build;
    return r;
  }
  const Int account = account_of_token(req.authorization);
  if (!account) return envelope(-401, "invalid token", nullptr, 401);
  const bool post = req.method == "POST";
  if (act.rfind("sync/", 0) == 0) {
    const std::string device = act.substr(5);
    if (!valid_id(device)) return http_error(400, "bad device id");
    m_db.exec("INSERT OR REPLACE INTO presence(device, account, seen) VALUES(?, ?, ?)", {device, account, now_ms()});
    const Int count = to_int(m_db.scalar("SELECT COUNT(*) FROM presence WHERE account = ? AND seen > ?",
                                         {account, now_ms() - 3 * kPresenceMs}).value_or("1"));
    return success(json{{"count", count}, {"time", kPresenceMs}});
  }
  if (act == "jwt/validity") {
    const Int expires = to_int(m_db.scalar("SELECT expires FROM tokens WHERE token = ?", {req.authorization.substr(7)}).value_or("0"));
    return success(json{{"validity_period", std::max<Int>(0, expires - now_s())}});
  }
  if (act == "jwt/refresh") return success(json{{"token", new_token(account)}});
  if (act == "user/logout") {
    m_db.exec("DELETE FROM tokens WHERE token = ?", {req.authorization.substr(7)});
    return success();
  }
  if (act.rfind("user/", 0) == 0) return api_account(req, act, account);
  if (act == "alldata/directory" || act == "directory" || act == "directory/batch" || act == "directory/delete" ||
      act == "rubbish/delete")
    return api_folders(req, act, account);
  if (act == "article" || act.rfind("article/", 0) == 0 || act == "alldata/article") {
    if (!post && act.rfind("article/", 0) != 0) return http_error(405, "method not allowed");
    return api_sheets(req, act, account);
  }
  return http_error(404, "unknown act");
}

ServiceResponse CloudService::api_account(const ServiceRequest& req, const std::string& act, std::int64_t account) {
  const bool post = req.method == "POST";
  auto profile = [&] {
    const auto r = m_db.query("SELECT name, avatar, sex, unionid_id, apple_id, user_id, footer, readingspeed "
                              "FROM accounts WHERE id = ?", {account});
    return r.empty() ? DbRow(8) : r[0];
  };
  if (act == "user/info") {
    const DbRow p = profile();
    return success(json{{"name", p[0]}, {"avatar", p[1]}, {"sex", to_int(p[2])}, {"unionid_id", p[3]},
                        {"apple_id", p[4]}, {"_id", p[5]}});
  }
  if (act == "user/set") {
    if (post) {
      if (form_value(req, "footer").size() > kMaxFooterBytes) return http_error(400, "the footer is too long");
      if (has_form(req, "footer")) m_db.exec("UPDATE accounts SET footer = ? WHERE id = ?", {form_value(req, "footer"), account});
      if (has_form(req, "readingspeed"))
        m_db.exec("UPDATE accounts SET readingspeed = ? WHERE id = ?", {to_int(form_value(req, "readingspeed")), account});
    }
    const DbRow p = profile();
    return success(json{{"footer", p[6]}, {"readingspeed", to_int(p[7])}});
  }
  if (act == "user/update" && post) {
    if (form_value(req, "name").size() > kMaxNameBytes) return http_error(400, "the name is too long");
    if (has_form(req, "name")) m_db.exec("UPDATE accounts SET name = ? WHERE id = ?", {form_value(req, "name"), account});
    for (const UploadedFile& f : req.files) {
      if (f.field != "avatar" || f.data.empty()) continue;
      const std::string name = md5_hex(f.data) + ".jpg";
      m_db.exec("INSERT OR REPLACE INTO avatars(name, data) VALUES(?, ?)", {name, Blob{f.data}});
      m_db.exec("UPDATE accounts SET avatar = ? WHERE id = ?", {m_opt.base_url + "/avatars/" + name, account});
    }
    const DbRow p = profile();
    return success(json{{"name", p[0]}, {"avatar", p[1]}});
  }
  if (act == "user/notice" && post) return success(json::array());
  return http_error(404, "unknown act");
}

std::string CloudService::folder_list(std::int64_t account) {
  json list = json::array();
  for (const DbRow& f : m_db.query(std::string("SELECT ") + kFolderCols +
                                   " FROM folders WHERE account = ? AND deleted = 0 ORDER BY local_id", {account}))
    list.push_back(folder_json(f));
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool CloudService::live_folder(std::int64_t account, const std::string& id) {
  return m_db.scalar("SELECT 1 FROM folders WHERE account = ? AND local_id = ? AND deleted = 0", {account, id}).has_value();
}

// Whether folder `id` is `folder` or one of its ancestors: a move of `id` under `folder` would
// make a cycle. The walk stops at a folder seen before, so a cycle already stored cannot hang it.
bool CloudService::inside_folder(std::int64_t account, const std::string& folder, const std::string& id) {
  std::set<std::string> seen;
  for (std::string at = folder; !at.empty() && seen.insert(at).second;) {
    if (at == id) return true;
    at = m_db.scalar("SELECT parent FROM folders WHERE account = ? AND local_id = ? AND deleted = 0", {account, at}).value_or("");
  }
  return false;
}

// A folder goes with everything in it: its sub-folders and its sheets become tombstones. The
// walk keeps its own list, so no depth of folders can exhaust the stack.
void CloudService::delete_folder(std::int64_t account, const std::string& id) {
  std::vector<std::string> todo{id};
  while (!todo.empty()) {
    const std::string f = todo.back();
    todo.pop_back();
    if (f == "0" || f == "1" || f == "2" || !live_folder(account, f)) continue;
    m_db.exec("UPDATE folders SET deleted = 1, usn = ? WHERE account = ? AND local_id = ?", {next_usn(account), account, f});
    for (const DbRow& s : m_db.query("SELECT local_id FROM sheets WHERE account = ? AND folder = ? AND deleted = 0", {account, f}))
      m_db.exec("UPDATE sheets SET deleted = 1, usn = ? WHERE account = ? AND local_id = ?", {next_usn(account), account, s[0]});
    for (const DbRow& c : m_db.query("SELECT local_id FROM folders WHERE account = ? AND parent = ? AND deleted = 0", {account, f}))
      todo.push_back(c[0]);
  }
}

ServiceResponse CloudService::api_folders(const ServiceRequest& req, const std::string& act, std::int64_t account) {
  const bool post = req.method == "POST";
  auto list = [&] { return success(json::parse(folder_list(account))); };
  // Writes the fields present in d over the folder's, with a new usn. A folder put under a folder
  // that is gone (deleted by another device before this one heard of it) goes to the top level
  // instead: under a tombstone it would be out of sight everywhere. The answer's list tells the
  // sender where it went.
  auto apply = [&](const std::string& id, std::map<std::string, std::string> d) {
    if (const auto to = d.find("primary_directory_local_id");
        to != d.end() && !to->second.empty() && !live_folder(account, to->second))
      to->second.clear();
    auto set = [&](const char* key, const char* col, bool number) {
      const auto it = d.find(key);
      if (it == d.end()) return;
      const std::string sql = std::string("UPDATE folders SET ") + col + " = ? WHERE account = ? AND local_id = ?";
      if (number)
        m_db.exec(sql, {to_int(it->second), account, id});
      else
        m_db.exec(sql, {it->second, account, id});
    };
    set("name", "name", false);
    set("icon", "icon", false);
    set("primary_directory_local_id", "parent", false);
    set("history_primary_directory_id", "history_parent", false);
    set("sort", "sort", true);
    set("sort_type", "sort_type", true);
    m_db.exec("UPDATE folders SET usn = ?, updated_at = ? WHERE account = ? AND local_id = ?",
              {next_usn(account), now_text(), account, id});
  };
  if (act == "alldata/directory") return list();
  Transaction t(m_db);
  if (act == "rubbish/delete") {  // a GET: empties the trash
    for (const DbRow& f : m_db.query("SELECT local_id FROM folders WHERE account = ? AND parent = '1' AND deleted = 0", {account}))
      delete_folder(account, f[0]);
    for (const DbRow& s : m_db.query("SELECT local_id FROM sheets WHERE account = ? AND folder = '1' AND deleted = 0", {account}))
      m_db.exec("UPDATE sheets SET deleted = 1, usn = ? WHERE account = ? AND local_id = ?", {next_usn(account), account, s[0]});
    t.commit();
    return list();
  }
  if (!post) return http_error(405, "method not allowed");
  if (act == "directory") {
    const std::string id = form_value(req, "local_id");
    if (!valid_id(id)) return envelope(422, "local_id missing");
    if (form_value(req, "name").size() > kMaxNameBytes || form_value(req, "icon").size() > kMaxNameBytes)
      return http_error(400, "the name is too long");
    const auto deleted = m_db.scalar("SELECT deleted FROM folders WHERE account = ? AND local_id = ?", {account, id});
    if (deleted) {
      if (deleted == "1") m_db.exec("UPDATE folders SET deleted = 0, created_at = ? WHERE account = ? AND local_id = ?",
                                    {now_text(), account, id});
    } else {
      m_db.exec("INSERT INTO folders(account, local_id, name, icon, parent, history_parent, sort, sort_type, usn, "
                "created_at, updated_at) VALUES(?, ?, '', '', '', '', 0, 0, 0, ?, ?)", {account, id, now_text(), now_text()});
    }
    apply(id, req.form);
  } else if (act == "directory/batch") {
    RecordList data({"local_id", "name", "icon", "primary_directory_local_id", "history_primary_directory_id", "sort",
                     "sort_type", "usn"});
    if (const auto o = data.read(form_value(req, "data")); o != RecordList::Outcome::ok) return list_refused(o);
    for (size_t i = 0; i < data.size(); ++i)
      if (data.get(i, 1).size() > kMaxNameBytes || data.get(i, 2).size() > kMaxNameBytes)
        return http_error(400, "the name is too long");
    bool refused = false;
    for (size_t i = 0; i < data.size(); ++i) {
      const std::string id = data.get(i, 0);
      if (!live_folder(account, id)) continue;
      const std::map<std::string, std::string> d = data.fields_of(i);
      // A move written over an older state of the folder than the service holds, or one that
      // would put the folder inside itself (two devices moving two folders into each other), is
      // left out: the program gets the service's list to fetch and the tree stays a tree.
      const auto to = d.find("primary_directory_local_id");
      const std::string parent =
          m_db.scalar("SELECT parent FROM folders WHERE account = ? AND local_id = ?", {account, id}).value_or("");
      if (to != d.end() && to->second != parent) {
        const auto usn = d.find("usn");
        const Int held = to_int(m_db.scalar("SELECT usn FROM folders WHERE account = ? AND local_id = ?", {account, id}).value_or("0"));
        if ((usn != d.end() && to_int(usn->second) < held) || inside_folder(account, to->second, id)) {
          refused = true;
          continue;
        }
      }
      apply(id, d);
    }
    if (refused) {
      t.commit();
      const json folders = json::parse(folder_list(account));
      return envelope(400, "need sync", &folders);
    }
  } else if (act == "directory/delete") {
    std::vector<std::string> ids;
    if (!id_list(form_value(req, "local_id"), ids)) return too_many_ids();
    for (const std::string& id : ids) delete_folder(account, id);
  } else {
    return http_error(404, "unknown act");
  }
  t.commit();
  return list();
}

ServiceResponse CloudService::api_sheets(const ServiceRequest& req, const std::string& act, std::int64_t account) {
  const bool post = req.method == "POST";
  const std::string id = form_value(req, "local_id");
  auto sheet_row = [&](const std::string& sid, bool with_deleted = false) -> std::optional<DbRow> {
    const auto rows = m_db.query(std::string("SELECT ") + kSheetCols + " FROM sheets WHERE account = ? AND local_id = ?" +
                                     (with_deleted ? "" : " AND deleted = 0"), {account, sid});
    if (rows.empty()) return std::nullopt;
    return rows[0];
  };
  // The text a request carries: nullopt when it is fine, else the answer that refuses it.
  auto packed_refusal = [&](std::string& text) -> std::optional<ServiceResponse> {
    const std::string& zip = form_value(req, "zip_content");
    bool too_large = false;
    if (!unpack_content(zip, text, &too_large, m_opt.max_text_bytes)) {
      if (too_large) return text_too_large(m_opt.max_text_bytes);
      return envelope(422, "content does not match its md5");
    }
    if (md5_hex(zip) != form_value(req, "zip_md5")) return envelope(422, "content does not match its md5");
    return std::nullopt;
  };

  if (act == "article" && post) {
    if (!valid_id(id)) return envelope(422, "local_id missing");
    if (const auto gone = sheet_row(id, true); gone && !sheet_row(id)) {
      // A creation sent again (its first answer was lost) after the sheet was deleted: it stays
      // deleted. The answer says so and names the text the deletion took, so that the creator
      // keeps as a new sheet only a text the deletion never saw.
      json data = sheet_json(*gone);
      data["zip_md5"] = (*gone)[9];
      data["deleted"] = 1;
      return success(data);
    }
    if (!live_folder(account, form_value(req, "directory_local_id"))) return http_error(400, "folder does not exist");
    std::string text;
    if (auto refused = packed_refusal(text)) return *refused;
    Transaction t(m_db);
    const std::string& zip = form_value(req, "zip_content");
    const std::string& md5 = form_value(req, "zip_md5");
    // What the last creation of this sheet wrote: a creation sent again tells by it whether the
    // service's text is still the creator's own.
    auto remember_creation = [&](Int content_usn) {
      m_db.exec("INSERT OR REPLACE INTO creations(account, local_id, content_usn, zip_md5) VALUES(?, ?, ?, ?)",
                {account, id, content_usn, md5});
    };
    if (auto s = sheet_row(id)) {
      // Sent again (the first answer was lost): never a second sheet.
      const auto created = m_db.query("SELECT content_usn, zip_md5 FROM creations WHERE account = ? AND local_id = ?",
                                      {account, id});
      const bool own_text = !created.empty() && to_int(created[0][0]) == to_int((*s)[5]);
      if ((*s)[9] == md5) {
        // The same text: nothing to do.
      } else if (own_text) {
        // Only the creator has written the text (its device could not update a sheet it never
        // heard back about): its later text replaces its earlier one.
        const Int content_usn = next_usn(account);
        m_db.exec("UPDATE sheets SET zip_content = ?, zip_md5 = ?, content_usn = ? WHERE account = ? AND local_id = ?",
                  {zip, md5, content_usn, account, id});
        remember_creation(content_usn);
      } else {
        // Another device wrote over the sheet since it was created: its text stays, the creator's
        // (unless it is still the first one) is kept beside it as a conflict copy, and the
        // answer names the text of the creation, so the creator fetches the newer one.
        if (created.empty() || created[0][1] != md5) {
          const std::string when = form_value(req, "modified_at").empty() ? now_text() : form_value(req, "modified_at");
          const std::string copy = "%% Copy of the sheet edited on another device on " + when + "\n\n" + text;
          const std::string copy_zip = pack_content(copy);
          const Int usn = next_usn(account);
          m_db.exec("INSERT INTO sheets(account, local_id, folder, history_folder, sort, usn, content_usn, created_at, "
                    "modified_at, zip_content, zip_md5) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {account, QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(), (*s)[1],
                     (*s)[2], to_int((*s)[3]) + 1, usn, usn, when, when, copy_zip, md5_hex(copy_zip)});
        }
        json data = sheet_json(*s);
        data["content_usn"] = created.empty() ? 0 : to_int(created[0][0]);
        t.commit();
        return success(data);
      }
    } else {
      const Int usn = next_usn(account);
      const std::string modified = form_value(req, "modified_at");
      m_db.exec("INSERT INTO sheets(account, local_id, folder, history_folder, sort, usn, content_usn, created_at, "
                "modified_at, zip_content, zip_md5) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {account, id, form_value(req, "directory_local_id"), form_value(req, "history_directory_local_id"),
                 to_int(form_value(req, "sort")), usn, usn, modified.empty() ? now_text() : modified,
                 modified.empty() ? now_text() : modified, zip, form_value(req, "zip_md5")});
      remember_creation(usn);
    }
    t.commit();
    return success(sheet_json(*sheet_row(id)));
  }
  if (act == "article/update" && post) {
    auto s = sheet_row(id);
    if (!s) return envelope(404, "article not found");
    // A text written over an older one than the service holds is a conflict: the service's
    // sheet goes back, and the program keeps both texts.
    if (to_int(form_value(req, "content_usn")) < to_int((*s)[5])) {
      const json data = sheet_json(*s);
      return envelope(400, "conflict", &data);
    }
    std::string text;
    if (auto refused = packed_refusal(text)) return *refused;
    Transaction t(m_db);
    m_db.exec("UPDATE sheets SET zip_content = ?, zip_md5 = ?, modified_at = ?, content_usn = ? WHERE account = ? AND local_id = ?",
              {form_value(req, "zip_content"), form_value(req, "zip_md5"), form_value(req, "modified_at"),
               next_usn(account), account, id});
    t.commit();
    return success(sheet_json(*sheet_row(id)));
  }
  if (act == "article/batch" && post) {
    enum { kId, kUsn, kFolder, kHistory, kSort };
    RecordList data({"local_id", "usn", "directory_local_id", "history_directory_local_id", "sort"});
    if (const auto o = data.read(form_value(req, "data")); o != RecordList::Outcome::ok) return list_refused(o);
    Transaction t(m_db);
    json errors = json::array(), done = json::array();
    for (size_t i = 0; i < data.size(); ++i) {
      const std::string& sid = data.get(i, kId);
      const auto s = sheet_row(sid);
      const std::string& folder = data.get(i, kFolder);
      // Metadata written over an older state than the service holds, or into a folder that is
      // gone, is refused: the program fetches the sheet again.
      if (!s || to_int(data.get(i, kUsn)) < to_int((*s)[4]) || (!folder.empty() && !live_folder(account, folder))) {
        errors.push_back(sid);
        continue;
      }
      if (!folder.empty()) m_db.exec("UPDATE sheets SET folder = ? WHERE account = ? AND local_id = ?", {folder, account, sid});
      if (data.has(i, kHistory))
        m_db.exec("UPDATE sheets SET history_folder = ? WHERE account = ? AND local_id = ?",
                  {data.get(i, kHistory), account, sid});
      if (data.has(i, kSort))
        m_db.exec("UPDATE sheets SET sort = ? WHERE account = ? AND local_id = ?", {to_int(data.get(i, kSort)), account, sid});
      const Int usn = next_usn(account);
      m_db.exec("UPDATE sheets SET usn = ? WHERE account = ? AND local_id = ?", {usn, account, sid});
      done.push_back({{"local_id", sid}, {"usn", usn}});
    }
    t.commit();
    return success(json{{"error_arr", errors}, {"success_arr", done}});
  }
  if (act == "article/delete" && post) {
    std::vector<std::string> ids;
    if (!id_list(id, ids)) return too_many_ids();
    Transaction t(m_db);
    for (const std::string& sid : ids)
      if (m_db.scalar("SELECT 1 FROM sheets WHERE account = ? AND local_id = ? AND deleted = 0", {account, sid}))
        m_db.exec("UPDATE sheets SET deleted = 1, usn = ? WHERE account = ? AND local_id = ?", {next_usn(account), account, sid});
    t.commit();
    return success();
  }
  if (act.rfind("article/", 0) == 0 && !post) {
    const auto s = sheet_row(act.substr(8));
    if (!s) return success();  // no data: the sheet is gone
    json j = sheet_json(*s);
    j["zip_content"] = (*s)[8];
    j["zip_md5"] = (*s)[9];
    return success(j);
  }
  if (act == "alldata/article" && post) {
    RecordList data({"local_id", "usn", "content_usn"});
    if (const auto o = data.read(form_value(req, "data")); o != RecordList::Outcome::ok) return list_refused(o);
    json changed = json::array(), gone = json::array();
    // The sheets without their contents: a check of a large library reads only what it compares.
    const auto rows = m_db.query("SELECT local_id, folder, history_folder, sort, usn, content_usn, created_at, "
                                 "modified_at, zip_md5, deleted FROM sheets WHERE account = ?", {account});
    if (data.size() == 0) {  // the full check: every live sheet with the MD5 of its content
      for (const DbRow& s : rows) {
        if (s[9] == "1") continue;
        json j = sheet_json(s);
        j["zip_md5"] = s[8];
        changed.push_back(j);
      }
    } else {
      std::map<std::string, std::pair<Int, Int>> local;
      for (size_t i = 0; i < data.size(); ++i) local[data.get(i, 0)] = {to_int(data.get(i, 1)), to_int(data.get(i, 2))};
      for (const DbRow& s : rows) {
        const auto it = local.find(s[0]);
        if (s[9] == "1") {
          if (it != local.end()) gone.push_back({{"local_id", s[0]}});
        } else if (it == local.end() || to_int(s[4]) > it->second.first || to_int(s[5]) > it->second.second) {
          changed.push_back(sheet_json(s));
        }
      }
    }
    return success(json{{"article", changed}, {"delete", gone}});
  }
  return http_error(404, "unknown act");
}

}  // namespace localcloud
