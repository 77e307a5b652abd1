/*
 * Plays the cloud service for tests: an HTTPS server answers from an in-memory library of folders
 * and sheets. Each request enters through handle, which derives a short key from the path, logs
 * it, lets the first matching fault step in, and otherwise passes it to route, which hands the
 * sheet calls on to route_sheets. The test side reads and changes the same state through the
 * FakeCloud methods, so both sides take the one mutex in Impl. A single counter, usn, numbers the
 * changes to folders and sheets; clients send back the numbers they know, and the sync answers and
 * conflicts follow from comparing them.
 */
#include "fake_cloud.h"

#include <zlib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/paths.h"
#include "platform/settings.h"

using nlohmann::json;

namespace testsupport {

namespace {

std::string s8(const QString& s) { return s.toStdString(); }
// Brings JSON scalars to the text form that form fields have, so 12 and "12" are treated alike.
// Null, booleans, arrays and objects give a null string, which reads as 0 when it is later
// converted to a number.
QString q(const json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_number_integer()) return QString::number(v.get<qint64>());
  if (v.is_number()) return QString::number(v.get<double>());
  return {};
}

// Flattens one level only: a nested object or array becomes a null string under its key.
TznStringDict to_dict(const json& obj) {
  TznStringDict dict;
  for (auto it = obj.cbegin(); it != obj.cend(); ++it) dict.insert(QString::fromStdString(it.key()), q(*it));
  return dict;
}

QString md5_of(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The service's date text: local "yyyy-mm-dd hh:nn:ss:z", the date alone at midnight.
QString now_text() {
  const QDateTime t = QDateTime::currentDateTime();
  QString s = t.toString(QStringLiteral("yyyy-MM-dd"));
  // Only exactly 00:00:00.000 leaves the date alone. The milliseconds are appended without
  // padding, so 09:05:07.042 ends in "09:05:07:42".
  if (t.time() != QTime(0, 0)) s += t.toString(QStringLiteral(" hh:mm:ss:")) + QString::number(t.time().msec());
  return s;
}

struct Folder {
  QString id, name, icon, parent, history_parent, created_at, updated_at;
  qint64 sort = 0;
  int sort_type = 0;
  qint64 usn = 0;
  bool deleted = false;
};

// Two numbers track a sheet: usn for its place and its deletion, content_usn for its text. A move
// therefore does not look like an edit, nor an edit like a move. Content is held either as
// plain_content or as zip_content with its MD5, depending on plain.
struct Sheet {
  QString id, folder, history_folder, created_at, modified_at, zip_content, zip_md5, plain_content;
  qint64 sort = 0, usn = 0, content_usn = 0;
  bool plain = false, deleted = false;
};

// One planned disturbance. An empty key matches every request, and times counts the requests it
// still applies to. The other fields matter only to some kinds: status and body to Http, code, msg
// and data to Envelope, ms to Delay, location and status to Redirect.
struct Fault {
  enum Kind { Http, Envelope, Drop, LoseAnswer, Delay, Redirect, Conflict, Hold } kind = Http;
  QString key;
  int times = 1;
  int status = 0;
  QByteArray body;
  int code = 0;
  QString msg;
  std::optional<json> data;
  int ms = 0;
  QString location;
  int skip = 0;  // Hold: matching requests let through first
};

Fault make_fault(Fault::Kind kind, const QString& key, int times) {
  Fault f;
  f.kind = kind;
  f.key = key;
  f.times = times;
  return f;
}

// Wraps an answer as code, msg and data. The code lives in the body only; the HTTP status stays at
// the response's default, so a refusal such as 422 made here is not an HTTP error. Without data
// the key is left out altogether.
FakeHttpResponse envelope(int code, const QString& msg, const std::optional<json>& data = std::nullopt) {
  json j = {{"code", code}, {"msg", s8(msg)}};
  if (data) j["data"] = *data;
  FakeHttpResponse r;
  r.body = QByteArray::fromStdString(j.dump());
  return r;
}
FakeHttpResponse success(const std::optional<json>& data = std::nullopt) {
  return envelope(200, QStringLiteral("success"), data);
}
FakeHttpResponse http(int status, const QByteArray& body = {}) {
  FakeHttpResponse r;
  r.status = status;
  // An empty body is replaced by an envelope carrying the same status and its reason phrase, so an
  // empty body cannot be sent this way.
  r.body = body.isEmpty() ? envelope(status, FakeHttpsServer::reason_phrase(status)).body : body;
  return r;
}

const char* const kGuideIds[] = {"e23acc04-7456-429e-800f-923e4a82ee01", "17007251-7dbe-4cc2-a60d-74e31b561c02",
                                 "23a6b745-466d-4cf4-9999-db69dc2e0b03", "90904f5e-0dcf-4b8e-a0d1-e7d6212fb304",
                                 "92904f5e-0dcf-4b8e-a0d1-e7d6212fb3bf"};
// Runs parallel to kGuideIds: seed pairs text i with id i, so both arrays must keep the same order
// and length.
const char* const kGuideTexts[] = {
    "# Welcome to Vello\n\nWrite in Markdown; the markup stays in the text.\n",
    "# Folders and sheets\n\n- Sheets live in folders\n- Drag them to reorder\n",
    "# Mind maps\n\n## Topic\n- Branch one\n  - Leaf\n- Branch two\n",
    "# Export and publishing\n\nExport as **JPEG**, PDF, DOCX or Markdown.\n",
    "# Synchronisation\n\nYour library follows your account to every computer.\n"};

}  // namespace

// All state of the service. handle keeps m locked while it routes, so requests are served one
// after another, apart from the wait of a held answer. The helpers below expect m to be held
// already and must not lock it themselves, as std::mutex is not recursive.
struct FakeCloud::Impl {
  mutable std::mutex m;
  std::unique_ptr<FakeHttpsServer> server;
  // Every token accepted at present; the last is the newest and the one handed out at sign-in. A
  // refresh appends, so older tokens keep working until set_token replaces the list.
  QStringList tokens{QString::fromLatin1(kToken)};
  bool require_token = true;
  // The last number given out. Changes take ++usn, so numbers start at 1 and a client value of 0,
  // or a missing one, is older than any stored sheet.
  qint64 usn = 0;
  std::map<QString, Folder> folders;
  std::map<QString, Sheet> sheets;
  QList<Fault> faults;
  // A held answer: the request was served, its answer waits until the test lets it go.
  std::condition_variable hold_changed;
  // True while an answer is being held: set by handle, cleared by release_answer. Both the waiting
  // handler and a waiting test watch it through hold_changed.
  bool holding = false;
  // Set once by the destructor so that a held answer stops waiting even if no test released it.
  bool stopping = false;
  QList<FakeCloudRequest> log;
  QList<TznStringDict> shares;
  TznDictArray notices;
  TznStringDict profile{{QStringLiteral("name"), QStringLiteral("Test User")},
                        {QStringLiteral("avatar"), QString()},
                        {QStringLiteral("sex"), QStringLiteral("1")},
                        {QStringLiteral("unionid_id"), QStringLiteral("union-1")},
                        {QStringLiteral("apple_id"), QString()},
                        {QStringLiteral("_id"), QStringLiteral("user-1")}};
  QString footer = QStringLiteral("Written with Vello");
  int reading_speed = 300;
  int presence_count = 1;
  qint64 presence_ms = 240000;
  qint64 validity = 400LL * 24 * 3600;
  QString latest_build = QStringLiteral("1");
  QByteArray avatar;
  int token_serial = 1;
  int share_serial = 0;

  // ---- state helpers (m held)
  json folder_json(const Folder& f) const {
    return {{"local_id", s8(f.id)},         {"name", s8(f.name)},
            {"icon", s8(f.icon)},           {"primary_directory_local_id", s8(f.parent)},
            {"history_primary_directory_id", s8(f.history_parent)},
            {"sort", f.sort},               {"sort_type", f.sort_type},
            {"usn", f.usn},                 {"created_at", s8(f.created_at)},
            {"updated_at", s8(f.updated_at)}};
  }
  // Goes through the map, so the order is that of the ids as text, not that of the sort field.
  // Deleted folders stay in the map but are left out here.
  json folder_list() const {
    json list = json::array();
    for (const auto& [id, f] : folders)
      if (!f.deleted) list.push_back(folder_json(f));
    return list;
  }
  // Gives the metadata, with the text or the MD5 on request. with_content picks the plain or the
  // packed fields by the sheet's kind; with_md5 adds the checksum alone, which lets a client
  // compare content without receiving it.
  json sheet_json(const Sheet& s, bool with_content, bool with_md5 = false) const {
    json j = {{"local_id", s8(s.id)},        {"directory_local_id", s8(s.folder)},
              {"history_directory_local_id", s8(s.history_folder)},
              {"sort", s.sort},              {"usn", s.usn},
              {"content_usn", s.content_usn}, {"created_at", s8(s.created_at)},
              {"modified_at", s8(s.modified_at)}};
    if (with_content) {
      if (s.plain) {
        j["plain_content"] = s8(s.plain_content);
      } else {
        j["zip_content"] = s8(s.zip_content);
        j["zip_md5"] = s8(s.zip_md5);
      }
    }
    if (with_md5) j["zip_md5"] = s8(s.zip_md5);
    return j;
  }
  bool live_folder(const QString& id) const {
    const auto it = folders.find(id);
    return it != folders.end() && !it->second.deleted;
  }
  // Points into the map, so the result is valid only while m is held. Unknown and deleted ids both
  // give nullptr, which callers treat as "no such sheet".
  Sheet* live_sheet(const QString& id) {
    const auto it = sheets.find(id);
    return it != sheets.end() && !it->second.deleted ? &it->second : nullptr;
  }
  // Replaces the text and clears the fields of the other kind, so the two never disagree. Only
  // content_usn advances; a caller that creates a sheet must copy it to usn itself. The MD5 is
  // taken over the packed Base64 text, not over the readable text.
  void set_content(Sheet& s, const QString& text, bool plain) {
    s.plain = plain;
    s.plain_content = plain ? text : QString();
    s.zip_content = plain ? QString() : FakeCloud::pack(text);
    s.zip_md5 = plain || s.zip_content.isEmpty() ? QString() : md5_of(s.zip_content);
    s.content_usn = ++usn;
  }
  // Changes just the fields present in d, so a partial update keeps the rest. The folder gets a
  // new usn even if no known field was sent. Text that is no number is stored as 0.
  void apply_folder_fields(Folder& f, const TznStringDict& d) {
    if (d.contains(QStringLiteral("name"))) f.name = d.value(QStringLiteral("name"));
    if (d.contains(QStringLiteral("icon"))) f.icon = d.value(QStringLiteral("icon"));
    if (d.contains(QStringLiteral("primary_directory_local_id"))) f.parent = d.value(QStringLiteral("primary_directory_local_id"));
    if (d.contains(QStringLiteral("history_primary_directory_id")))
      f.history_parent = d.value(QStringLiteral("history_primary_directory_id"));
    if (d.contains(QStringLiteral("sort"))) f.sort = d.value(QStringLiteral("sort")).toLongLong();
    if (d.contains(QStringLiteral("sort_type"))) f.sort_type = d.value(QStringLiteral("sort_type")).toInt();
    f.updated_at = now_text();
    f.usn = ++usn;
  }
  // Leaves a marker instead of erasing the entry: the sync answer needs it to report the deletion,
  // and a repeated creation needs it to be recognised. Folder, text and MD5 stay as they were.
  void delete_sheet(Sheet& s) {
    s.deleted = true;
    s.usn = ++usn;
  }
  void delete_folder(const QString& id) {
    auto it = folders.find(id);
    if (it == folders.end() || it->second.deleted) return;
    // Marked before the recursion below, so folders that name each other as parent do not recurse
    // for ever: the second visit returns at the check above.
    it->second.deleted = true;
    it->second.usn = ++usn;
    for (auto& [sid, s] : sheets)
      if (!s.deleted && s.folder == id) delete_sheet(s);
    QStringList children;
    // Only direct children are gathered; each call to delete_folder then takes its own sheets and
    // subfolders, and so the whole tree goes.
    for (const auto& [cid, f] : folders)
      if (!f.deleted && f.parent == id) children << cid;
    for (const QString& c : children) delete_folder(c);
  }
  // Content sent by the client: zip_content must unpack and zip_md5 must be its MD5.
  std::optional<FakeHttpResponse> check_packed(const TznStringDict& form) const {
    const QString zip = form.value(QStringLiteral("zip_content"));
    if (form.value(QStringLiteral("zip_md5")) != md5_of(zip)) return envelope(422, QStringLiteral("zip_md5 mismatch"));
    // Empty content skips the unpacking, since pack also turns empty text into an empty string.
    // Its MD5 must still match.
    if (!zip.isEmpty() && !FakeCloud::unpack(zip)) return envelope(422, QStringLiteral("zip_content unreadable"));
    return std::nullopt;
  }

  void add_fault(const Fault& f) {
    std::lock_guard g(m);
    faults << f;
  }
  void seed();
  FakeHttpResponse handle(const FakeHttpRequest& raw);
  FakeHttpResponse route(const FakeCloudRequest& req);
  FakeHttpResponse route_sheets(const FakeCloudRequest& req, const QString& act);
};

// Fills a new account. The three folders take usn 1 to 3 and the five guide sheets 4 to 8, so the
// counter stands at 8 when the first request comes.
void FakeCloud::Impl::seed() {
  const QString created = QStringLiteral("2024-01-01 09:00:00:0");
  const char* const names[] = {"Inbox", "Trash", "Introduction"};
  for (int i = 0; i < 3; ++i) {
    Folder f;
    // The ids "0", "1" and "2" are fixed points elsewhere: directory/delete spares them,
    // rubbish/delete empties "1", and the guide sheets below go into "2".
    f.id = QString::number(i);
    f.name = QString::fromLatin1(names[i]);
    f.sort = i;
    f.created_at = f.updated_at = created;
    f.usn = ++usn;
    folders[f.id] = f;
  }
  for (int i = 0; i < 5; ++i) {
    Sheet s;
    s.id = QString::fromLatin1(kGuideIds[i]);
    s.folder = s.history_folder = QStringLiteral("2");
    s.sort = i;
    s.created_at = s.modified_at = created;
    set_content(s, QString::fromUtf8(kGuideTexts[i]), false);
    s.usn = s.content_usn;
    sheets[s.id] = s;
  }
}

// Turns the path into a key first: "/api/v1/directory" becomes "directory", and
// "/share/api/v1/article" becomes "share/article". Other paths keep their full text, leading slash
// included, and tests name their faults and log queries by these keys.
FakeHttpResponse FakeCloud::Impl::handle(const FakeHttpRequest& raw) {
  FakeCloudRequest req;
  static_cast<FakeHttpRequest&>(req) = raw;
  QString path = req.path;
  if (path.startsWith(QLatin1String("/share/"))) {
    req.share = true;
    // Drops "/share" but keeps the slash after it, so the API prefix is tested the same way for
    // both bases.
    path = path.mid(6);
  }
  const QString api = QStringLiteral("/api/v1/");
  if (path.startsWith(api)) req.key = (req.share ? QStringLiteral("share/") : QString()) + path.mid(api.size());
  else req.key = req.path;

  std::unique_lock g(m);
  // Logged before the faults are looked at, so requests that are dropped, refused or held also
  // show up in the log.
  log.append(req);
  FakeHttpResponse delayed;
  // The first fault in the order of adding that matches is applied, and no further one. Several
  // faults on one key therefore act one after another as each is used up.
  for (qsizetype i = 0; i < faults.size(); ++i) {
    if (!faults[i].key.isEmpty() && faults[i].key != req.key) continue;
    if (faults[i].kind == Fault::Hold && faults[i].skip > 0) {
      // A request let through here can still meet a later fault in the list. With skip 2 the first
      // two matching requests pass and the third is held.
      --faults[i].skip;
      continue;
    }
    // Copied because the next line may remove the entry from the list. A fault whose times is 0 or
    // 1 acts once.
    const Fault f = faults[i];
    if (--faults[i].times <= 0) faults.removeAt(i);
    switch (f.kind) {
      case Fault::Http: return http(f.status, f.body);
      case Fault::Envelope: return envelope(f.code, f.msg, f.data);
      case Fault::Drop: {
        FakeHttpResponse r;
        r.drop = true;
        return r;
      }
      case Fault::LoseAnswer: {
        route(req);  // the service does the work; only its answer never arrives
        FakeHttpResponse r;
        r.drop = true;
        return r;
      }
      case Fault::Redirect: {
        FakeHttpResponse r = http(f.status, "moved");
        r.headers.append({"Location", f.location.toUtf8()});
        return r;
      }
      // Refuses without routing, so nothing is changed. The answer carries the current folders, or
      // the sheet named by local_id if it is live, as a real conflict would.
      case Fault::Conflict:
        if (req.key == QLatin1String("directory/batch")) return envelope(400, QStringLiteral("need sync"), folder_list());
        if (Sheet* s = live_sheet(req.form.value(QStringLiteral("local_id"))))
          return envelope(400, QStringLiteral("conflict"), sheet_json(*s, false));
        return envelope(400, QStringLiteral("conflict"));
      case Fault::Delay:
        // No sleeping here, where it would block every other request on the mutex; the time
        // travels in the response for the server to apply. The request is then routed as usual.
        delayed.delay_ms = f.ms;
        break;
      case Fault::Hold: {
        FakeHttpResponse r = route(req);
        holding = true;
        hold_changed.notify_all();
        // The wait gives up m, so the test and other requests can go on working with the state
        // this request has already changed. The answer itself was fixed by route above and does
        // not show those later changes.
        hold_changed.wait(g, [this] { return !holding || stopping; });
        return r;
      }
    }
    break;
  }
  FakeHttpResponse r = route(req);
  r.delay_ms = std::max(r.delay_ms, delayed.delay_ms);
  return r;
}

// The pages up to getkey come before the token check and so work without signing in. Everything
// below needs a valid token while require_token is set, and what is not matched here falls through
// to the sheet calls.
FakeHttpResponse FakeCloud::Impl::route(const FakeCloudRequest& req) {
  if (req.path.startsWith(QLatin1String("/avatars/"))) {
    // Only the picture the profile names at present is served. As its address contains the MD5 of
    // the bytes, the address of a replaced picture answers 404.
    if (avatar.isEmpty() || !profile.value(QStringLiteral("avatar")).endsWith(req.path)) return http(404);
    FakeHttpResponse r;
    r.content_type = "image/jpeg";
    r.body = avatar;
    return r;
  }
  if (req.path == QLatin1String("/app/v1/login/weixin/callback")) {
    // The scan's redirect brings a code, which the service trades for a token that it hands
    // over in the address of its own page.
    const QUrlQuery q(QUrl(req.target).query());
    // Tested before the code, because the redirected address carries both; the other way round the
    // page would redirect to itself endlessly.
    if (q.hasQueryItem(QStringLiteral("token"))) {
      FakeHttpResponse r = http(200, "<html><body>signed in</body></html>");
      r.content_type = "text/html";
      return r;
    }
    const QString code = q.queryItemValue(QStringLiteral("code"));
    if (code.isEmpty()) return http(400);
    FakeHttpResponse r = http(302, "moved");
    r.headers.append({"Location", (req.path + QStringLiteral("?code=") + code + QStringLiteral("&token=") + tokens.last())
                                      .toUtf8()});
    return r;
  }
  if (req.path == QLatin1String("/i")) return http(200, R"({"result":"Success"})");
  if (req.key == QLatin1String("getkey")) {
    FakeHttpResponse r;
    r.content_type = "text/plain";
    r.body = latest_build.toUtf8();
    return r;
  }
  // A key with a leading slash comes from a path outside the API, so it ends here instead of
  // reaching the token check.
  if (req.key.startsWith(QLatin1Char('/'))) return http(404);
  if (require_token) {
    const QString auth = req.header(QStringLiteral("authorization"));
    // "Bearer " has seven characters, so mid(7) is the bare token. The failure shows twice: HTTP
    // status 401 and code -401 in the body.
    if (!auth.startsWith(QLatin1String("Bearer ")) || !tokens.contains(auth.mid(7)))
      return http(401, envelope(-401, QStringLiteral("invalid token")).body);
  }
  // Removes the six characters of "share/", leaving the same action names for both bases.
  const QString act = req.share ? req.key.mid(6) : req.key;
  const TznStringDict& form = req.form;
  const bool post = req.method == QLatin1String("POST");

  if (req.share) {
    if (act != QLatin1String("article") || !post) return http(404);
    const auto content = FakeCloud::unpack(form.value(QStringLiteral("content")));
    if (!content) return http(400);
    TznStringDict share = form;
    share.insert(QStringLiteral("content"), *content);
    // A serial padded to seven digits: the first share gets "h0000001". The stored copy holds the
    // unpacked text, so tests can compare it directly.
    const QString hash = QStringLiteral("h%1").arg(++share_serial, 7, 10, QLatin1Char('0'));
    share.insert(QStringLiteral("hash_id"), hash);
    shares << share;
    return success(json{{"hash_id", s8(hash)}});
  }

  if (act.startsWith(QLatin1String("sync/"))) return success(json{{"count", presence_count}, {"time", presence_ms}});
  if (act == QLatin1String("jwt/validity")) return success(json{{"validity_period", validity}});
  if (act == QLatin1String("jwt/refresh")) {
    tokens << QStringLiteral("fake-token-%1").arg(++token_serial);
    return success(json{{"token", s8(tokens.last())}});
  }
  if (act == QLatin1String("user/info")) {
    return success(json{{"name", s8(profile.value(QStringLiteral("name")))},
                        {"avatar", s8(profile.value(QStringLiteral("avatar")))},
                        {"sex", profile.value(QStringLiteral("sex")).toInt()},
                        {"unionid_id", s8(profile.value(QStringLiteral("unionid_id")))},
                        {"apple_id", s8(profile.value(QStringLiteral("apple_id")))},
                        {"_id", s8(profile.value(QStringLiteral("_id")))}});
  }
  if (act == QLatin1String("user/set")) {
    // A POST changes the fields it brings; any other method only reads. Both answer with the
    // values now in force.
    if (post) {
      if (form.contains(QStringLiteral("footer"))) footer = form.value(QStringLiteral("footer"));
      if (form.contains(QStringLiteral("readingspeed"))) reading_speed = form.value(QStringLiteral("readingspeed")).toInt();
    }
    return success(json{{"footer", s8(footer)}, {"readingspeed", reading_speed}});
  }
  if (act == QLatin1String("user/update")) {
    if (form.contains(QStringLiteral("name"))) profile.insert(QStringLiteral("name"), form.value(QStringLiteral("name")));
    for (const auto& f : req.files) {
      if (f.field != QLatin1String("avatar")) continue;
      avatar = f.data;
      profile.insert(QStringLiteral("avatar"), server->base_url() + QStringLiteral("/avatars/") +
                                                   QString::fromLatin1(QCryptographicHash::hash(avatar, QCryptographicHash::Md5).toHex()) +
                                                   QStringLiteral(".jpg"));
    }
    return success(json{{"name", s8(profile.value(QStringLiteral("name")))},
                        {"avatar", s8(profile.value(QStringLiteral("avatar")))}});
  }
  if (act == QLatin1String("user/notice")) {
    json list = json::array();
    for (const TznStringDict& n : notices) {
      json o = json::object();
      for (auto it = n.cbegin(); it != n.cend(); ++it) o[s8(it.key())] = s8(it.value());
      list.push_back(o);
    }
    return success(list);
  }
  if (act == QLatin1String("user/logout")) return success();
  if (act == QLatin1String("alldata/directory")) return success(folder_list());
  if (act == QLatin1String("directory") && post) {
    const QString id = form.value(QStringLiteral("local_id"));
    if (id.isEmpty()) return envelope(422, QStringLiteral("local_id missing"));
    // Adds an empty entry for an unknown id, and the empty id in it marks it as new. A deleted
    // folder starts over with fresh fields and creation time, while a live one is updated in
    // place.
    Folder& f = folders[id];
    if (f.id.isEmpty() || f.deleted) {
      f = Folder{};
      f.id = id;
      f.created_at = now_text();
    }
    apply_folder_fields(f, form);
    return success(folder_list());
  }
  if (act == QLatin1String("directory/batch") && post) {
    // With exceptions switched off, malformed text yields a discarded value, which is no array and
    // so ends in the 422 below.
    const json data = json::parse(s8(form.value(QStringLiteral("data"))), nullptr, false);
    if (!data.is_array()) return envelope(422, QStringLiteral("data is no array"));
    for (const json& el : data) {
      if (!el.is_object()) continue;
      const TznStringDict d = to_dict(el);
      const auto it = folders.find(d.value(QStringLiteral("local_id")));
      // Unknown and deleted folders are passed over without an error; the list in the answer shows
      // the client what really exists.
      if (it != folders.end() && !it->second.deleted) apply_folder_fields(it->second, d);
    }
    return success(folder_list());
  }
  if (act == QLatin1String("directory/delete") && post) {
    // local_id may name several folders separated by commas. The guard for the built-in ones is
    // here and not in delete_folder, so server_delete_folder can remove even those.
    for (const QString& id : form.value(QStringLiteral("local_id")).split(QLatin1Char(','), Qt::SkipEmptyParts))
      if (id != QLatin1String("0") && id != QLatin1String("1") && id != QLatin1String("2")) delete_folder(id);
    return success(folder_list());
  }
  if (act == QLatin1String("rubbish/delete")) {
    // Collects the folders directly under the trash; delete_folder takes what lies below them.
    // Sheets lying in the trash itself belong to none of these and are deleted by the loop that
    // follows.
    QStringList in_trash;
    for (const auto& [id, f] : folders)
      if (!f.deleted && f.parent == QLatin1String("1")) in_trash << id;
    for (const QString& id : in_trash) delete_folder(id);
    for (auto& [id, s] : sheets)
      if (!s.deleted && s.folder == QLatin1String("1")) delete_sheet(s);
    return success(folder_list());
  }
  return route_sheets(req, act);
}

FakeHttpResponse FakeCloud::Impl::route_sheets(const FakeCloudRequest& req, const QString& act) {
  const TznStringDict& form = req.form;
  const bool post = req.method == QLatin1String("POST");
  const QString id = form.value(QStringLiteral("local_id"));
  if (act == QLatin1String("article") && post) {
    // Comes before the folder and content checks, so a repeated creation gets this answer even if
    // its folder has been deleted meanwhile.
    if (const auto gone = sheets.find(id); !id.isEmpty() && gone != sheets.end() && gone->second.deleted) {
      // A creation sent again after the sheet was deleted: it stays deleted, and the answer says
      // so, with the text the deletion took.
      json data = sheet_json(gone->second, false, true);
      data["deleted"] = 1;
      return success(data);
    }
    if (!live_folder(form.value(QStringLiteral("directory_local_id")))) return http(400);
    if (auto bad = check_packed(form)) return *bad;
    if (id.isEmpty()) return envelope(422, QStringLiteral("local_id missing"));
    const QString md5 = form.value(QStringLiteral("zip_md5"));
    if (Sheet* s = live_sheet(id)) {
      // Sent again (the first answer was lost): the sheet is not created twice.
      if (s->zip_md5 != md5) set_content(*s, *FakeCloud::unpack(form.value(QStringLiteral("zip_content"))), false);
      return success(sheet_json(*s, false));
    }
    Sheet s;
    s.id = id;
    s.folder = form.value(QStringLiteral("directory_local_id"));
    s.history_folder = form.value(QStringLiteral("history_directory_local_id"));
    s.sort = form.value(QStringLiteral("sort")).toLongLong();
    s.modified_at = form.value(QStringLiteral("modified_at"));
    s.created_at = form.value(QStringLiteral("created_at"), s.modified_at);
    s.zip_content = form.value(QStringLiteral("zip_content"));
    s.zip_md5 = md5;
    // Both numbers start equal, so a client that stores this answer is up to date on place and
    // text alike.
    s.usn = s.content_usn = ++usn;
    sheets[id] = s;
    return success(sheet_json(s, false));
  }
  if (act == QLatin1String("article/update") && post) {
    Sheet* s = live_sheet(id);
    if (!s) return envelope(404, QStringLiteral("article not found"));
    // The client names the content version it edited. If it sends 5 while the sheet stands at 9,
    // someone else wrote in between, and the answer holds the current metadata without the text.
    // An equal number is accepted.
    if (form.value(QStringLiteral("content_usn")).toLongLong() < s->content_usn)
      return envelope(400, QStringLiteral("conflict"), sheet_json(*s, false));
    if (auto bad = check_packed(form)) return *bad;
    s->plain = false;
    // The client's packed text is kept as sent, not packed anew, so the MD5 it sent stays right
    // for it.
    s->zip_content = form.value(QStringLiteral("zip_content"));
    s->zip_md5 = form.value(QStringLiteral("zip_md5"));
    s->modified_at = form.value(QStringLiteral("modified_at"));
    s->content_usn = ++usn;
    return success(sheet_json(*s, false));
  }
  // Moves and sorts sheets, each judged on its own: refused ids go to error_arr while the others
  // are applied. The checks precede the writes, so a refused element changes nothing.
  if (act == QLatin1String("article/batch") && post) {
    const json data = json::parse(s8(form.value(QStringLiteral("data"))), nullptr, false);
    if (!data.is_array()) return envelope(422, QStringLiteral("data is no array"));
    json errors = json::array(), done = json::array();
    for (const json& el : data) {
      if (!el.is_object()) continue;
      const QString sid = q(el.value("local_id", json()));
      Sheet* s = live_sheet(sid);
      const QString folder = q(el.value("directory_local_id", json()));
      if (!s || q(el.value("usn", json())).toLongLong() < s->usn || (!folder.isEmpty() && !live_folder(folder))) {
        errors.push_back(s8(sid));
        continue;
      }
      if (!folder.isEmpty()) s->folder = folder;
      if (el.contains("history_directory_local_id")) s->history_folder = q(el["history_directory_local_id"]);
      if (el.contains("sort")) s->sort = q(el["sort"]).toLongLong();
      // Raised at once, so later elements see it. If a sheet at usn 6 is listed twice with 6 and
      // the counter stands at 20, the first sets it to 21 and the second is refused as outdated.
      s->usn = ++usn;
      done.push_back({{"local_id", s8(sid)}, {"usn", s->usn}});
    }
    return success(json{{"error_arr", errors}, {"success_arr", done}});
  }
  if (act == QLatin1String("article/delete") && post) {
    for (const QString& sid : id.split(QLatin1Char(','), Qt::SkipEmptyParts))
      if (Sheet* s = live_sheet(sid)) delete_sheet(*s);
    return success();
  }
  if (act.startsWith(QLatin1String("article/")) && !post) {
    const Sheet* s = live_sheet(act.mid(8));
    // An unknown or deleted sheet is no error here: the answer is a success without data.
    return s ? success(sheet_json(*s, true)) : success();
  }
  // Compares the numbers the client holds with the stored ones and reports the differences. It
  // sends metadata only; the text is fetched sheet by sheet through "article/" and the id.
  if (act == QLatin1String("alldata/article") && post) {
    const json data = json::parse(s8(form.value(QStringLiteral("data"))), nullptr, false);
    if (!data.is_array()) return envelope(422, QStringLiteral("data is no array"));
    json changed = json::array(), gone = json::array();
    if (data.empty()) {  // the full check: every sheet with the MD5 of its content
      for (const auto& [sid, s] : sheets)
        if (!s.deleted) changed.push_back(sheet_json(s, false, true));
    } else {
      std::map<QString, std::pair<qint64, qint64>> local;
      for (const json& el : data)
        local[q(el.value("local_id", json()))] = {q(el.value("usn", json())).toLongLong(),
                                                  q(el.value("content_usn", json())).toLongLong()};
      // A sheet the client did not list counts as changed. One listed with usn 6 and content_usn 6
      // is reported when the stored pair is 6 and 12. A deleted sheet is named only if the client
      // still lists it.
      for (const auto& [sid, s] : sheets) {
        const auto it = local.find(sid);
        if (s.deleted) {
          if (it != local.end()) gone.push_back({{"local_id", s8(sid)}});
        } else if (it == local.end() || s.usn > it->second.first || s.content_usn > it->second.second) {
          changed.push_back(sheet_json(s, false));
        }
      }
    }
    return success(json{{"article", changed}, {"delete", gone}});
  }
  return http(404);
}

// ---- FakeCloud

const QStringList& FakeCloud::guide_sheet_ids() {
  static const QStringList ids = [] {
    QStringList l;
    for (const char* id : kGuideIds) l << QString::fromLatin1(id);
    return l;
  }();
  return ids;
}

// The library is seeded before the server exists, so no request can find it half filled and seed
// needs no lock. The handler reaches the state through this, so the object must outlive the
// server.
FakeCloud::FakeCloud() : d(std::make_unique<Impl>()) {
  d->seed();
  d->server = std::make_unique<FakeHttpsServer>([this](const FakeHttpRequest& r) { return d->handle(r); });
}

// Wakes a held handler first, then takes the server down while the rest of Impl still exists. Left
// to the member order, the server would go after the maps and lists declared behind it, which its
// handler uses.
FakeCloud::~FakeCloud() {
  {
    std::lock_guard g(d->m);
    d->stopping = true;
  }
  d->hold_changed.notify_all();
  d->server.reset();
}

QString FakeCloud::api_base() const { return d->server->base_url(); }
// The "/share" prefix is what handle looks for to tell the share service from the main one on the
// same server.
QString FakeCloud::share_api_base() const { return api_base() + QStringLiteral("/share"); }
QString FakeCloud::share_site_base() const { return api_base() + QStringLiteral("/s/"); }
QString FakeCloud::plain_base() const { return d->server->plain_base_url(); }
QString FakeCloud::ca_file() const { return d->server->ca_file(); }

void FakeCloud::configure_client() const {
  set_deploy_setting(QStringLiteral("api_base"), api_base());
  set_deploy_setting(QStringLiteral("share_api_base"), share_api_base());
  set_deploy_setting(QStringLiteral("share_site_base"), share_site_base());
  set_deploy_setting(QStringLiteral("ca_bundle"), ca_file());
}

QString FakeCloud::token() const {
  std::lock_guard g(d->m);
  return d->tokens.last();
}
// Replaces the whole list, so tokens handed out before are refused with 401 from the next request
// on.
void FakeCloud::set_token(const QString& token) {
  std::lock_guard g(d->m);
  d->tokens = QStringList{token};
}
void FakeCloud::set_require_token(bool on) {
  std::lock_guard g(d->m);
  d->require_token = on;
}

// ---- faults

#define WITH_LOCK std::lock_guard g(d->m)

void FakeCloud::fail_http(const QString& key, int status, int times, const QByteArray& body) {
  Fault f = make_fault(Fault::Http, key, times);
  f.status = status;
  f.body = body;
  d->add_fault(f);
}
void FakeCloud::answer_raw(const QString& key, int status, const QByteArray& body, int times) {
  // A single space stands in for an empty body, as http would otherwise put an envelope in its
  // place.
  fail_http(key, status, times, body.isEmpty() ? QByteArray(" ") : body);
}
void FakeCloud::answer_envelope(const QString& key, int code, const QString& msg, const std::optional<json>& data,
                                int times) {
  Fault f = make_fault(Fault::Envelope, key, times);
  f.code = code;
  f.msg = msg;
  f.data = data;
  d->add_fault(f);
}
void FakeCloud::drop(const QString& key, int times) { d->add_fault(make_fault(Fault::Drop, key, times)); }
// Unlike drop, the request takes effect before the connection is lost, which lets a test see how
// the client repeats work that was already done.
void FakeCloud::lose_answer(const QString& key, int times) { d->add_fault(make_fault(Fault::LoseAnswer, key, times)); }
void FakeCloud::delay(const QString& key, int ms, int times) {
  Fault f = make_fault(Fault::Delay, key, times);
  f.ms = ms;
  d->add_fault(f);
}
void FakeCloud::redirect(const QString& key, const QString& location, int status, int times) {
  Fault f = make_fault(Fault::Redirect, key, times);
  f.status = status;
  f.location = location;
  d->add_fault(f);
}
void FakeCloud::force_conflict(const QString& key, int times) { d->add_fault(make_fault(Fault::Conflict, key, times)); }
// Holds one request, after letting skip matching ones pass. The usual order in a test is
// hold_answer, the client's request, wait_for_held_answer, then release_answer.
void FakeCloud::hold_answer(const QString& key, int skip) {
  Fault f = make_fault(Fault::Hold, key, 1);
  f.skip = skip;
  d->add_fault(f);
}
bool FakeCloud::answer_held() const {
  WITH_LOCK;
  return d->holding;
}
bool FakeCloud::wait_for_held_answer(int timeout_ms) const {
  std::unique_lock g(d->m);
  // Returns true at once if an answer is already held, and false when the time runs out first. The
  // lock is given up while waiting, so the request can get in.
  return d->hold_changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return d->holding; });
}
void FakeCloud::release_answer() {
  {
    WITH_LOCK;
    d->holding = false;
    // Holds that no request has met yet are dropped as well, so none catches a later request after
    // the release.
    d->faults.removeIf([](const Fault& f) { return f.kind == Fault::Hold; });
  }
  d->hold_changed.notify_all();
}
// Does not end a hold in progress, because holding stays set; that takes release_answer.
void FakeCloud::clear_faults() {
  WITH_LOCK;
  d->faults.clear();
}

// ---- log

QList<FakeCloudRequest> FakeCloud::requests() const {
  WITH_LOCK;
  return d->log;
}
QList<FakeCloudRequest> FakeCloud::requests_for(const QString& key) const {
  WITH_LOCK;
  QList<FakeCloudRequest> out;
  for (const auto& r : d->log)
    if (r.key == key) out << r;
  return out;
}
FakeCloudRequest FakeCloud::last_request() const {
  WITH_LOCK;
  return d->log.isEmpty() ? FakeCloudRequest{} : d->log.last();
}
int FakeCloud::count(const QString& key) const { return requests_for(key).size(); }
void FakeCloud::clear_log() {
  WITH_LOCK;
  d->log.clear();
}

// ---- account

qint64 FakeCloud::usn() const {
  WITH_LOCK;
  return d->usn;
}

TznDictArray FakeCloud::folders() const {
  WITH_LOCK;
  TznDictArray out;
  for (const json& f : d->folder_list()) out << to_dict(f);
  return out;
}

// Finds deleted folders too and marks them with "deleted" as "1"; only an id that was never stored
// gives nullopt.
std::optional<TznStringDict> FakeCloud::folder(const QString& id) const {
  WITH_LOCK;
  const auto it = d->folders.find(id);
  if (it == d->folders.end()) return std::nullopt;
  TznStringDict dict = to_dict(d->folder_json(it->second));
  dict.insert(QStringLiteral("deleted"), it->second.deleted ? QStringLiteral("1") : QStringLiteral("0"));
  return dict;
}

QStringList FakeCloud::sheet_ids(bool with_deleted) const {
  WITH_LOCK;
  QStringList ids;
  for (const auto& [id, s] : d->sheets)
    if (with_deleted || !s.deleted) ids << id;
  return ids;
}

std::optional<TznStringDict> FakeCloud::sheet(const QString& id) const {
  WITH_LOCK;
  const auto it = d->sheets.find(id);
  if (it == d->sheets.end()) return std::nullopt;
  const Sheet& s = it->second;
  TznStringDict dict = to_dict(d->sheet_json(s, true));
  // Adds the readable text whichever way it is stored. Empty text is packed as an empty string,
  // which unpack rejects, so value_or turns it back into empty text.
  dict.insert(QStringLiteral("content"), s.plain ? s.plain_content : unpack(s.zip_content).value_or(QString()));
  dict.insert(QStringLiteral("deleted"), s.deleted ? QStringLiteral("1") : QStringLiteral("0"));
  return dict;
}

QList<TznStringDict> FakeCloud::shares() const {
  WITH_LOCK;
  return d->shares;
}

// Changes a folder as if another device had done so: the client learns of it only by asking.
// Follows the directory call, including the fresh start for a deleted id.
void FakeCloud::server_put_folder(const TznStringDict& fields) {
  WITH_LOCK;
  const QString id = fields.value(QStringLiteral("local_id"));
  Folder& f = d->folders[id];
  if (f.id.isEmpty() || f.deleted) {
    f = Folder{};
    f.id = id;
    f.created_at = now_text();
  }
  d->apply_folder_fields(f, fields);
}

void FakeCloud::server_delete_folder(const QString& id) {
  WITH_LOCK;
  d->delete_folder(id);
}

// Overwrites whatever was stored under the id, a deletion included. The new number goes into both
// fields, so a client that knew the old sheet sees it as changed.
void FakeCloud::server_put_sheet(const QString& id, const QString& folder, const QString& content, bool plain) {
  WITH_LOCK;
  Sheet& s = d->sheets[id];
  s = Sheet{};
  s.id = id;
  s.folder = s.history_folder = folder;
  s.created_at = s.modified_at = now_text();
  d->set_content(s, content, plain);
  s.usn = s.content_usn;
}

void FakeCloud::server_edit_sheet(const QString& id, const QString& content) {
  WITH_LOCK;
  if (Sheet* s = d->live_sheet(id)) {
    // Keeps the kind of storage the sheet had and raises content_usn alone, so an update based on
    // the earlier text now meets a conflict. Unknown or deleted ids are ignored.
    d->set_content(*s, content, s->plain);
    s->modified_at = now_text();
  }
}

// Raises usn alone: the client's next batch with the old usn is refused, while an edit of the text
// still goes through. The target folder is not checked, and history_folder stays.
void FakeCloud::server_move_sheet(const QString& id, const QString& folder) {
  WITH_LOCK;
  if (Sheet* s = d->live_sheet(id)) {
    s->folder = folder;
    s->usn = ++d->usn;
  }
}

void FakeCloud::server_delete_sheet(const QString& id) {
  WITH_LOCK;
  if (Sheet* s = d->live_sheet(id)) d->delete_sheet(*s);
}

void FakeCloud::add_notice(const TznStringDict& notice) {
  WITH_LOCK;
  d->notices << notice;
}
void FakeCloud::set_profile(const TznStringDict& profile) {
  WITH_LOCK;
  // Merges into the profile: keys not given keep their values.
  for (auto it = profile.cbegin(); it != profile.cend(); ++it) d->profile.insert(it.key(), it.value());
}
TznStringDict FakeCloud::profile() const {
  WITH_LOCK;
  return d->profile;
}
void FakeCloud::set_settings(const QString& footer, int reading_speed) {
  WITH_LOCK;
  d->footer = footer;
  d->reading_speed = reading_speed;
}
QPair<QString, int> FakeCloud::settings() const {
  WITH_LOCK;
  return {d->footer, d->reading_speed};
}
void FakeCloud::set_presence(int count, qint64 interval_ms) {
  WITH_LOCK;
  d->presence_count = count;
  d->presence_ms = interval_ms;
}
void FakeCloud::set_validity(qint64 seconds) {
  WITH_LOCK;
  d->validity = seconds;
}
void FakeCloud::set_latest_build(const QString& body) {
  WITH_LOCK;
  d->latest_build = body;
}
QByteArray FakeCloud::avatar_data() const {
  WITH_LOCK;
  return d->avatar;
}

#undef WITH_LOCK

// ---- packing as the service does it

QString FakeCloud::pack(const QString& text) {
  if (text.isEmpty()) return {};
  const QByteArray in = text.toUtf8();
  z_stream zs{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
  // format; unpack must use the same value.
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible result, so the one deflate call with Z_FINISH can
  // finish without a loop. The spare room is cut off by the resize below.
  QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size())) + 32), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(static_cast<qsizetype>(zs.total_out));
  deflateEnd(&zs);
  return QString::fromLatin1(out.toBase64());
}

std::optional<QString> FakeCloud::unpack(const QString& packed) {
  QByteArray b64 = packed.toLatin1();
  // Form decoding turns "+" into a space, so spaces are turned back; line breaks from wrapped
  // Base64 are removed. Any other foreign character makes the strict decoding fail.
  b64.replace(' ', '+').replace("\r", "").replace("\n", "");
  const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  z_stream zs{};
  inflateInit2(&zs, MAX_WBITS + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(decoded.decoded.constData()));
  zs.avail_in = static_cast<uInt>(decoded.decoded.size());
  QByteArray out;
  char buf[16384];
  int rc = Z_OK;
  // Inflates in pieces of up to 16384 bytes, so the size need not be known: 40000 bytes come as
  // 16384, 16384 and 7232.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, static_cast<qsizetype>(sizeof(buf) - zs.avail_out));
    // Input used up with room left in buf but no end of stream means the data was cut short. With
    // a full buffer more output may be pending, so another round is needed.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&zs);
  // Only a stream read to its end counts, so text from a damaged or shortened one is discarded
  // rather than returned in part.
  if (rc != Z_STREAM_END) return std::nullopt;
  return QString::fromUtf8(out);
}

}  // namespace testsupport
