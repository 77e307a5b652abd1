/*
 * Runs the local service inside the test program behind a TLS port, and lets a test spoil, delay
 * or hold its answers. A request reaches door() on a server worker: the first call logs it and
 * picks a fault, then the service works unless the door answered or dropped, and a second call
 * sees the service's answer. Impl::m guards the fault list and the log shared by workers and test;
 * what belongs to one request travels between the two calls in thread_local variables. The methods
 * acting as another device ask the service directly, so they meet no fault and leave no log entry.
 */
#include "test_cloud.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "localcloud/cloud_db.h"
#include "localcloud/cloud_server.h"
#include "localcloud/cloud_service.h"
#include "localcloud/cloud_tls.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "test_support.h"

using nlohmann::json;
using localcloud::DoorRequest;
using localcloud::DoorVerdict;
using localcloud::ServiceRequest;
using localcloud::ServiceResponse;

namespace testsupport {

void set_deploy_setting(const QString& name, const QString& value) {
  plat::ensure_private_dir(plat::config_dir());
  QSettings s(plat::registry_path(), QSettings::IniFormat);
  s.setValue(QStringLiteral("deploy/") + name, value);
  s.sync();
}

namespace {

std::string s8(const QString& s) { return s.toStdString(); }
QString q8(const std::string& s) { return QString::fromStdString(s); }
// Numbers become decimal text; null, booleans, arrays and objects become an empty string, which
// to_dict() keeps under its key. So {"usn": 7, "x": true} gives "7" and "".
QString q(const json& v) {
  if (v.is_string()) return q8(v.get<std::string>());
  if (v.is_number_integer()) return QString::number(v.get<qint64>());
  if (v.is_number()) return QString::number(v.get<double>());
  return {};
}
TznStringDict to_dict(const json& obj) {
  TznStringDict dict;
  if (obj.is_object())
    for (auto it = obj.cbegin(); it != obj.cend(); ++it) dict.insert(q8(it.key()), q(*it));
  return dict;
}
std::string md5_of(const std::string& s) {
  return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Md5).toHex().toStdString();
}

ServiceResponse envelope_answer(int status, int code, const std::string& msg, const std::optional<json>& data) {
  return localcloud::envelope(code, msg, data ? &*data : nullptr, status);
}

// One certificate authority and server certificate per test program, made on first use.
const localcloud::TlsFiles& tls_files() {
  static const localcloud::TlsFiles files = [] {
    localcloud::TlsFiles f;
    std::string error;
    if (!localcloud::ensure_tls_files(s8(test_root() + QStringLiteral("/tmp/cloud-tls")), f, error))
      qFatal("test cloud: no certificates: %s", error.c_str());
    return f;
  }();
  return files;
}

}  // namespace

QString tls_ca_file() { return q8(tls_files().ca_cert); }
QString tls_cert_file() { return q8(tls_files().server_chain); }
QString tls_key_file() { return q8(tls_files().server_key); }

namespace {

// One planned disturbance. kind decides which other fields count: status and body for Http; code,
// msg and data for Envelope; ms for Delay; status and location for Redirect; skip for Hold. times
// is the number of matching requests it serves.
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
  bool standing() const { return times >= TestCloud::kAlways; }
};

// What the door decided before the service, for its second call on the same worker.
thread_local Fault::Kind t_after = Fault::Http;
thread_local quint64 t_logged = 0;  // the request's number in the log (0: none); its place moves when the log is cleared
thread_local int t_delay_ms = 0;    // the answer waits this long
thread_local bool t_hold = false;   // the answer, whatever it is, waits for release_answer()

}  // namespace

// Members are destroyed in reverse order, so their order matters: the server goes before the
// service it was built on, and the folder, declared first, goes last, after the objects that use
// its files.
struct TestCloud::Impl {
  QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/cloud-XXXXXX")};
  localcloud::CloudService service{localcloud::ServiceOptions{}};
  std::unique_ptr<localcloud::CloudServer> server;
  std::thread serving;
  localcloud::CloudDb db;  // a reader of the service's state
  QString base, token, other;
  std::int64_t account = 0;

  // Guards the faults, the log with its ids and counter, and the two flags. The condition variable
  // beside it is signalled when an answer becomes held, when it is released and when the cloud
  // stops.
  mutable std::mutex m;
  mutable std::condition_variable changed;
  QList<Fault> faults;
  QList<CloudRequest> log;
  QList<quint64> log_ids;  // each entry's request number, beside it
  quint64 next_id = 0;
  bool holding = false, stopping = false;

  std::unique_ptr<httplib::Server> plain;
  std::thread plain_serving;
  int plain_port = 0;

  ServiceResponse handle(const QString& method, const QString& path, const std::map<std::string, std::string>& form,
                         const std::multimap<std::string, std::string>& query = {}, const QString& bearer = {}) {
    ServiceRequest r;
    r.method = s8(method);
    r.path = s8(path);
    r.form = form;
    r.query = query;
    if (!bearer.isEmpty()) r.authorization = "Bearer " + s8(bearer);
    return service.handle(r);
  }
  // A sign-in on the service's Apple page, as a browser completes it.
  QString sign_in(bool new_account) {
    const std::string back = s8(base) + "/cloud/api/v1/login/web/apple";
    // The page holds a code in a form field; posting it back answers a page with the token in it.
    // When a pattern does not match, captured(1) is empty, so a failed sign-in comes out as an
    // empty token, which the constructor checks.
    const ServiceResponse page = handle("GET", "/apple/auth/authorize", {}, {{"redirect_uri", back}, {"state", "t"}});
    static const QRegularExpression code_re(QStringLiteral("name='code' value='([0-9a-f]+)'"));
    const QString code = code_re.match(q8(page.body)).captured(1);
    const ServiceResponse done = handle("POST", "/cloud/api/v1/login/web/apple",
                                        {{"code", s8(code)}, {"new_account", new_account ? "1" : "0"}});
    static const QRegularExpression token_re(QStringLiteral("<TOKEN>([^<]*)</TOKEN>"));
    return token_re.match(q8(done.body)).captured(1);
  }
  // Uses the second token, so the service sees another sign-in than the client's. Parsing does not
  // throw: a body that is not JSON gives a discarded value.
  json api(const QString& act, const TznStringDict& form, bool post) {
    std::map<std::string, std::string> f;
    for (auto it = form.cbegin(); it != form.cend(); ++it) f[s8(it.key())] = s8(it.value());
    const ServiceResponse r = handle(post ? QStringLiteral("POST") : QStringLiteral("GET"), "/cloud/api/v1/" + act, f, {}, other);
    return json::parse(r.body, nullptr, false);
  }

  // Makes the log's copy of a request and the key that faults and counts match on:
  // /cloud/api/v1/article/update gives article/update, /share/api/v1/article gives share/article,
  // and any other path is its own key.
  static CloudRequest logged(const DoorRequest& in) {
    CloudRequest r;
    r.method = q8(in.request.method);
    r.target = q8(in.target);
    r.path = q8(in.request.path);
    for (const auto& [k, v] : in.headers) r.headers.insert(q8(k).toLower(), q8(v));
    r.body = QByteArray::fromStdString(in.body);
    for (const auto& [k, v] : in.request.form) r.form.insert(q8(k), q8(v));
    for (const auto& f : in.request.files)
      r.files << CloudRequest::File{q8(f.field), q8(f.filename), q8(f.content_type), QByteArray::fromStdString(f.data)};
    static const QString api = QStringLiteral("/cloud/api/v1/"), share = QStringLiteral("/share/api/v1/");
    if (r.path.startsWith(api)) {
      r.key = r.path.mid(api.size());
    } else if (r.path.startsWith(share)) {
      r.share = true;
      r.key = QStringLiteral("share/") + r.path.mid(share.size());
    } else {
      r.key = r.path;
    }
    return r;
  }

  // The hold, the log entry of the answer and the delay belong to the last call for a request: the
  // second one, or a first one that did not pass.
  DoorVerdict door(const DoorRequest& in, ServiceResponse& answer, bool answered) {
    std::unique_lock g(m);
    if (!answered) {
      // A worker thread can serve many requests, so what an earlier one left here must not reach
      // this one.
      t_delay_ms = 0;
      t_hold = false;
    }
    const DoorVerdict v = pass_door(g, in, answer, answered);
    // A held answer: whatever the request gets (the service's, a standing one, a fault's) waits.
    if ((answered || v != DoorVerdict::Pass) && std::exchange(t_hold, false)) {
      // wait() gives the lock up, so the test and other requests go on meanwhile. The flag wakes
      // wait_for_held_answer(); release_answer() or the destructor ends the wait.
      holding = true;
      changed.notify_all();
      changed.wait(g, [this] { return !holding || stopping; });
    }
    // Recorded after a hold but before a delay, so a test can read the answer in the log while the
    // client still waits for it. A dropped or lost answer is not recorded.
    if (v != DoorVerdict::Drop && (answered || v == DoorVerdict::Answer)) {
      // clear_log() may have run during the wait; the number is then no longer found and nothing
      // is written.
      if (const qsizetype at = log_ids.indexOf(t_logged); at >= 0) {
        log[at].answer_status = answer.status;
        log[at].answer = QByteArray::fromStdString(answer.body);
      }
    }
    // A delayed answer: the service has done the work, the peer waits for its answer.
    if ((answered || v != DoorVerdict::Pass) && t_delay_ms > 0) {
      // Waiting on the condition instead of sleeping lets the destructor cut the delay short and
      // frees the lock for others.
      changed.wait_for(g, std::chrono::milliseconds(std::exchange(t_delay_ms, 0)), [this] { return stopping; });
    }
    return v;
  }
  DoorVerdict pass_door(std::unique_lock<std::mutex>& g, const DoorRequest& in, ServiceResponse& answer, bool answered) {
    if (answered) {
      const Fault::Kind after = t_after;
      t_after = Fault::Http;
      if (after == Fault::LoseAnswer) return DoorVerdict::Drop;
      return DoorVerdict::Pass;
    }
    t_after = Fault::Http;
    const CloudRequest req = logged(in);
    log.append(req);
    log_ids.append(t_logged = ++next_id);
    const auto matches = [&req](const Fault& f) {
      if (f.key.endsWith(QLatin1Char('*'))) return req.key.startsWith(f.key.chopped(1));
      return f.key.isEmpty() || f.key == req.key;
    };
    // Delays and holds first (they hold back any answer), then the faults in the order they
    // came, the standing answers last.
    for (qsizetype i = 0; i < faults.size(); ++i) {
      if (faults[i].kind != Fault::Delay || !matches(faults[i])) continue;
      t_delay_ms = faults[i].ms;
      if (--faults[i].times <= 0) faults.removeAt(i);
      break;
    }
    for (qsizetype i = 0; i < faults.size(); ++i) {
      if (faults[i].kind != Fault::Hold || !matches(faults[i])) continue;
      // With skip 2 the first two matching requests pass and count it down to 0, and the third is
      // held. A Hold is spent after one use.
      if (faults[i].skip-- > 0) continue;
      t_hold = true;
      faults.removeAt(i);
      break;
    }
    qsizetype i = -1;
    // Two passes, stopped by the first hit: a counted fault wins over a standing answer whichever
    // was added first. With a standing answer for getkey and one fail_http for it, the first
    // request gets the failure and the second the standing answer.
    for (const bool standing : {false, true}) {
      for (qsizetype j = 0; i < 0 && j < faults.size(); ++j) {
        const Fault& f = faults[j];
        if (f.kind == Fault::Delay || f.kind == Fault::Hold || f.standing() != standing || !matches(f)) continue;
        i = j;
      }
    }
    if (i >= 0) {
      // A copy, since removeAt() below may take the entry away and the Conflict case lets go of
      // the lock.
      const Fault f = faults[i];
      if (!f.standing() && --faults[i].times <= 0) faults.removeAt(i);
      switch (f.kind) {
        case Fault::Http:
          answer = f.body.isEmpty() ? envelope_answer(f.status, f.status, "refused at the door", std::nullopt)
                                    : ServiceResponse{f.status, "application/json", f.body.toStdString(), {}};
          return DoorVerdict::Answer;
        case Fault::Envelope:
          answer = envelope_answer(200, f.code, s8(f.msg), f.data);
          return DoorVerdict::Answer;
        case Fault::Drop:
          return DoorVerdict::Drop;
        case Fault::Redirect:
          answer = ServiceResponse{f.status, "text/plain", "moved", s8(f.location)};
          return DoorVerdict::Answer;
        case Fault::Conflict: {
          g.unlock();  // the service's own answers, asked as another device
          // door() needs the lock again for the log and the waits, so the guard takes it back on
          // every way out, an exception included. Other requests can pass the door while the
          // service is asked.
          const auto relock = qScopeGuard([&g] { g.lock(); });
          if (req.key == QLatin1String("directory/batch")) {
            answer = envelope_answer(200, 400, "need sync", api(QStringLiteral("alldata/directory"), {}, true)["data"]);
          } else {
            // The sheet's present state without its packed content; when the service has no such
            // sheet, the conflict carries no data.
            json s = api(QStringLiteral("article/") + req.form.value(QStringLiteral("local_id")), {}, false)["data"];
            if (s.is_object()) s.erase("zip_content");
            answer = envelope_answer(200, 400, "conflict", s.is_object() ? std::optional<json>(s) : std::nullopt);
          }
          return DoorVerdict::Answer;
        }
        case Fault::Delay:
          break;
        case Fault::Hold:
          break;
        case Fault::LoseAnswer:
          // Unlike Drop, the service still does the work; the second call then drops the answer,
          // so the change is made but the client does not learn of it.
          t_after = f.kind;
          break;
      }
    }
    return DoorVerdict::Pass;
  }

  void add(Fault f) {
    std::lock_guard g(m);
    // A standing answer replaces the one it stands in for.
    if (f.standing()) faults.removeIf([&f](const Fault& o) { return o.standing() && o.key == f.key; });
    faults << f;
  }
};

const QStringList& TestCloud::guide_sheet_ids() {
  static const QStringList ids = [] {
    QStringList l;
    for (const std::string& id : localcloud::guide_sheet_ids()) l << q8(id);
    return l;
  }();
  return ids;
}

TestCloud::TestCloud() : d(std::make_unique<Impl>()) {
  const localcloud::TlsFiles& tls = tls_files();
  std::string error;
  const std::string db_path = s8(d->dir.path()) + "/cloud.db";
  if (!d->service.open(db_path, error) || !d->db.open(db_path)) qFatal("test cloud: %s", error.c_str());
  d->server = std::make_unique<localcloud::CloudServer>(d->service, tls.server_chain, tls.server_key);
  // Port 0 leaves the choice of a free port to the system, so test programs can run side by side.
  const int port = d->server->bind(0);
  if (!d->server->valid() || port <= 0) qFatal("test cloud: no server");
  d->base = QStringLiteral("https://127.0.0.1:%1").arg(port);
  d->service.set_base_url(s8(d->base));
  // Set before the serving thread starts, so no request gets past the door.
  d->server->set_door([this](const DoorRequest& in, ServiceResponse& a, bool answered) { return d->door(in, a, answered); });
  d->serving = std::thread([this] { d->server->serve(); });
  // The first sign-in makes a new account and the second does not ask for one. That gives two
  // tokens: one for the client under test, one for the calls made as another device.
  d->token = d->sign_in(true);
  d->other = d->sign_in(false);
  // A token missing from the table ends up as account 0, which the next line treats as a failed
  // sign-in.
  d->account = std::stoll(d->db.scalar("SELECT account FROM tokens WHERE token = ?", {s8(d->token)}).value_or("0"));
  if (d->token.isEmpty() || d->other.isEmpty() || !d->account) qFatal("test cloud: no sign-in");
}

TestCloud::~TestCloud() {
  {
    std::lock_guard g(d->m);
    // Has to come before the join: a worker held or delayed in door() wakes on this flag, and
    // without it the join could wait for a release that nobody makes.
    d->stopping = true;
  }
  d->changed.notify_all();
  d->server->stop();
  d->serving.join();
  // The plain server exists only if plain_base() was called. Its thread may not be listening yet,
  // so the loop waits until it runs; stop() then has a running server to end, and join() can
  // return.
  if (d->plain) {
    while (!d->plain->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d->plain->stop();
    d->plain_serving.join();
  }
}

QString TestCloud::base() const { return d->base; }
QString TestCloud::api_base() const { return d->base + QStringLiteral("/cloud"); }
QString TestCloud::share_api_base() const { return d->base + QStringLiteral("/share"); }
QString TestCloud::share_site_base() const { return d->base + QStringLiteral("/s/"); }
QString TestCloud::ca_file() const { return tls_ca_file(); }
QString TestCloud::token() const { return d->token; }
QString TestCloud::sign_in_again() { return d->sign_in(false); }
// False for an unknown token, since an empty optional equals no string, and false for a token of
// another account.
bool TestCloud::token_valid(const QString& token) const {
  return d->db.scalar("SELECT account FROM tokens WHERE token = ?", {s8(token)}) == std::to_string(d->account);
}

QString TestCloud::plain_base() const {
  // Started on the first call. GET and POST get a 403, and the request goes into the same log with
  // tls false, so a test can see what a client sent unencrypted. Such an entry has no form or
  // files, just the raw body.
  if (!d->plain) {
    d->plain = std::make_unique<httplib::Server>();
    const auto refuse = [this](const httplib::Request& in, httplib::Response& out) {
      DoorRequest seen;
      seen.request.method = in.method;
      seen.request.path = in.path;
      seen.target = in.target;
      seen.headers.assign(in.headers.begin(), in.headers.end());
      seen.body = in.body;
      CloudRequest r = Impl::logged(seen);
      r.tls = false;
      {
        std::lock_guard g(d->m);
        d->log.append(r);
        // Keeps the two lists the same length, as door() uses a position in one to index the
        // other.
        d->log_ids.append(++d->next_id);
      }
      out.status = 403;
      out.set_content(R"({"code":403,"msg":"plain HTTP"})", "application/json");
    };
    d->plain->Get(".*", refuse);
    d->plain->Post(".*", refuse);
    d->plain_port = d->plain->bind_to_any_port("127.0.0.1");
    d->plain_serving = std::thread([this] { d->plain->listen_after_bind(); });
  }
  return QStringLiteral("http://127.0.0.1:%1").arg(d->plain_port);
}

// The server's certificate comes from the test's own authority, so the client needs ca_bundle
// besides the three base addresses.
void TestCloud::configure_client() const {
  set_deploy_setting(QStringLiteral("api_base"), api_base());
  set_deploy_setting(QStringLiteral("share_api_base"), share_api_base());
  set_deploy_setting(QStringLiteral("share_site_base"), share_site_base());
  set_deploy_setting(QStringLiteral("ca_bundle"), ca_file());
}

// ---- faults

namespace {
Fault fault(Fault::Kind kind, const QString& key, int times) {
  Fault f;
  f.kind = kind;
  f.key = key;
  f.times = times;
  return f;
}
}  // namespace

void TestCloud::fail_http(const QString& key, int status, int times, const QByteArray& body) {
  Fault f = fault(Fault::Http, key, times);
  f.status = status;
  f.body = body;
  d->add(f);
}
void TestCloud::answer_raw(const QString& key, int status, const QByteArray& body, int times) {
  // An empty body would make the door answer with an envelope, so a single space goes in its
  // place.
  fail_http(key, status, times, body.isEmpty() ? QByteArray(" ") : body);
}
void TestCloud::answer_envelope(const QString& key, int code, const QString& msg, const std::optional<json>& data,
                                int times) {
  Fault f = fault(Fault::Envelope, key, times);
  f.code = code;
  f.msg = msg;
  f.data = data;
  d->add(f);
}
void TestCloud::drop(const QString& key, int times) { d->add(fault(Fault::Drop, key, times)); }
void TestCloud::lose_answer(const QString& key, int times) { d->add(fault(Fault::LoseAnswer, key, times)); }
void TestCloud::delay(const QString& key, int ms, int times) {
  Fault f = fault(Fault::Delay, key, times);
  f.ms = ms;
  d->add(f);
}
void TestCloud::redirect(const QString& key, const QString& location, int status, int times) {
  Fault f = fault(Fault::Redirect, key, times);
  f.status = status;
  f.location = location;
  d->add(f);
}
void TestCloud::force_conflict(const QString& key, int times) { d->add(fault(Fault::Conflict, key, times)); }
void TestCloud::hold_answer(const QString& key, int skip) {
  Fault f = fault(Fault::Hold, key, 1);
  f.skip = skip;
  d->add(f);
}
bool TestCloud::answer_held() const {
  std::lock_guard g(d->m);
  return d->holding;
}
bool TestCloud::wait_for_held_answer(int timeout_ms) const {
  std::unique_lock g(d->m);
  // Returns at once when an answer is held already, and false on a timeout. The held answer goes
  // on waiting either way.
  return d->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return d->holding; });
}
void TestCloud::release_answer() {
  {
    std::lock_guard g(d->m);
    d->holding = false;
    // Holds that matched no request yet go too, so none catches a later one. One flag serves all
    // held answers, so they are let go together.
    d->faults.removeIf([](const Fault& f) { return f.kind == Fault::Hold; });
  }
  d->changed.notify_all();
}
// Drops the pending counted faults, holds included, but leaves standing answers such as the one
// from set_profile(). An answer already held still waits for release_answer().
void TestCloud::clear_faults() {
  std::lock_guard g(d->m);
  d->faults.removeIf([](const Fault& f) { return !f.standing(); });
}

// Starts from the service's own profile, since call() does not meet the standing answer; fields of
// an earlier set_profile() are therefore not carried over. profile() also keeps giving the
// service's values.
void TestCloud::set_profile(const TznStringDict& fields) {
  json p = call(QStringLiteral("user/info"), {}, false)["data"];
  for (auto it = fields.cbegin(); it != fields.cend(); ++it)
    p[s8(it.key())] = it.key() == QLatin1String("sex") ? json(it.value().toInt()) : json(s8(it.value()));
  answer_envelope(QStringLiteral("user/info"), 200, QStringLiteral("success"), p, kAlways);
}
void TestCloud::set_latest_build(const QString& build) {
  answer_raw(QStringLiteral("getkey"), 200, build.toUtf8(), kAlways);
}

// ---- log

QList<CloudRequest> TestCloud::requests() const {
  std::lock_guard g(d->m);
  return d->log;
}
QList<CloudRequest> TestCloud::requests_for(const QString& key) const {
  std::lock_guard g(d->m);
  QList<CloudRequest> out;
  for (const auto& r : d->log)
    if (r.key == key) out << r;
  return out;
}
CloudRequest TestCloud::last_request() const {
  std::lock_guard g(d->m);
  return d->log.isEmpty() ? CloudRequest{} : d->log.last();
}
int TestCloud::count(const QString& key) const { return requests_for(key).size(); }
// next_id is not reset: a request still on its way then finds no entry and cannot write its answer
// into a newer one.
void TestCloud::clear_log() {
  std::lock_guard g(d->m);
  d->log.clear();
  d->log_ids.clear();
}

// ---- the account, read back

TznDictArray TestCloud::folders() const {
  TznDictArray out;
  const json list = call(QStringLiteral("alldata/directory"));
  for (const json& f : list["data"]) out << to_dict(f);
  return out;
}

// Read from the table whether the folder is deleted or not. The names are the keys handed to the
// test and must stay in the SELECT's order: the column parent comes out as
// primary_directory_local_id.
std::optional<TznStringDict> TestCloud::folder(const QString& id) const {
  const auto rows = d->db.query("SELECT local_id, name, icon, parent, history_parent, sort, sort_type, usn, created_at, "
                                "updated_at, deleted FROM folders WHERE account = ? AND local_id = ?", {d->account, s8(id)});
  if (rows.empty()) return std::nullopt;
  static const char* const names[] = {"local_id", "name", "icon", "primary_directory_local_id",
                                      "history_primary_directory_id", "sort", "sort_type", "usn", "created_at",
                                      "updated_at", "deleted"};
  TznStringDict out;
  for (size_t i = 0; i < rows[0].size(); ++i) out.insert(QString::fromLatin1(names[i]), q8(rows[0][i]));
  return out;
}

QStringList TestCloud::sheet_ids(bool with_deleted) const {
  QStringList ids;
  for (const auto& r : d->db.query(std::string("SELECT local_id FROM sheets WHERE account = ?") +
                                       (with_deleted ? "" : " AND deleted = 0") + " ORDER BY local_id", {d->account}))
    ids << q8(r[0]);
  return ids;
}

std::optional<TznStringDict> TestCloud::sheet(const QString& id) const {
  const auto rows = d->db.query("SELECT local_id, folder, history_folder, sort, usn, content_usn, created_at, modified_at, "
                                "zip_content, zip_md5, deleted FROM sheets WHERE account = ? AND local_id = ?",
                                {d->account, s8(id)});
  if (rows.empty()) return std::nullopt;
  static const char* const names[] = {"local_id", "directory_local_id", "history_directory_local_id", "sort", "usn",
                                      "content_usn", "created_at", "modified_at", "zip_content", "zip_md5", "deleted"};
  TznStringDict out;
  for (size_t i = 0; i < rows[0].size(); ++i) out.insert(QString::fromLatin1(names[i]), q8(rows[0][i]));
  // Text that cannot be unpacked gives an empty content; zip_content still holds the packed form.
  out.insert(QStringLiteral("content"), unpack(out.value(QStringLiteral("zip_content"))).value_or(QString()));
  return out;
}

// Built from the log, not from the service's tables, so clear_log() empties it as well. A share
// counts when its logged answer has status 200 and code 200; refused and dropped ones are left
// out.
QList<TznStringDict> TestCloud::shares() const {
  QList<TznStringDict> out;
  for (CloudRequest r : requests_for(QStringLiteral("share/article"))) {
    const json a = json::parse(r.answer.toStdString(), nullptr, false);
    if (r.answer_status != 200 || !a.is_object() || a.value("code", 0) != 200) continue;
    r.form.insert(QStringLiteral("content"), unpack(r.form.value(QStringLiteral("content"))).value_or(QString()));
    r.form.insert(QStringLiteral("hash_id"), q(a["data"].value("hash_id", json())));
    out << r.form;
  }
  return out;
}

TznStringDict TestCloud::profile() const { return to_dict(call(QStringLiteral("user/info"), {}, false)["data"]); }

QPair<QString, int> TestCloud::settings() const {
  const TznStringDict s = to_dict(call(QStringLiteral("user/set"), {}, false)["data"]);
  return {s.value(QStringLiteral("footer")), s.value(QStringLiteral("readingspeed")).toInt()};
}

QByteArray TestCloud::avatar_data() const {
  const QString url = profile().value(QStringLiteral("avatar"));
  // An avatar at another address is not fetched; otherwise the base is cut off and the service is
  // asked for the remaining path.
  if (!url.startsWith(d->base)) return {};
  return QByteArray::fromStdString(d->handle(QStringLiteral("GET"), url.mid(d->base.size()), {}).body);
}

// Nothing goes over the network and the host is not looked at. The query is decoded here because
// the service takes it as ready pairs.
int TestCloud::visit(const QString& url) const {
  const QUrl u(url);
  std::multimap<std::string, std::string> query;
  for (const auto& [k, v] : QUrlQuery(u).queryItems(QUrl::FullyDecoded)) query.emplace(s8(k), s8(v));
  return d->handle(QStringLiteral("GET"), u.path(), {}, query).status;
}

// ---- another device

json TestCloud::call(const QString& act, const TznStringDict& form, bool post) const { return d->api(act, form, post); }

void TestCloud::server_put_folder(const TznStringDict& fields) { call(QStringLiteral("directory"), fields); }

void TestCloud::server_delete_folder(const QString& id) {
  call(QStringLiteral("directory/delete"), {{QStringLiteral("local_id"), id}});
}

namespace {
TznStringDict packed_form(const QString& id, const QString& content) {
  // zip_md5 below is the hash of this packed text, not of the plain one.
  const QString zip = TestCloud::pack(content);
  return {{QStringLiteral("local_id"), id},
          {QStringLiteral("zip_content"), zip},
          {QStringLiteral("zip_md5"), q8(md5_of(s8(zip)))},
          {QStringLiteral("modified_at"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"))}};
}
}  // namespace

// A live sheet is moved when the folder differs and then edited; an unknown or deleted one is sent
// as new, with the folder also as its history folder.
void TestCloud::server_put_sheet(const QString& id, const QString& folder, const QString& content) {
  const auto s = sheet(id);
  if (s && s->value(QStringLiteral("deleted")) == QLatin1String("0")) {
    if (s->value(QStringLiteral("directory_local_id")) != folder) server_move_sheet(id, folder);
    server_edit_sheet(id, content);
    return;
  }
  TznStringDict form = packed_form(id, content);
  form.insert(QStringLiteral("directory_local_id"), folder);
  form.insert(QStringLiteral("history_directory_local_id"), folder);
  call(QStringLiteral("article"), form);
}

// Sends the content_usn the service has now, so the edit is made on top of its latest content. An
// unknown id does nothing.
void TestCloud::server_edit_sheet(const QString& id, const QString& content) {
  const auto s = sheet(id);
  if (!s) return;
  TznStringDict form = packed_form(id, content);
  form.insert(QStringLiteral("content_usn"), s->value(QStringLiteral("content_usn")));
  call(QStringLiteral("article/update"), form);
}

void TestCloud::server_move_sheet(const QString& id, const QString& folder) {
  const auto s = sheet(id);
  if (!s) return;
  // A batch of one: the inner braces make an object, the array holds just that, and its text goes
  // into the data field. usn is sent as a number.
  const json data = json::array({{{"local_id", s8(id)},
                                  {"directory_local_id", s8(folder)},
                                  {"usn", s->value(QStringLiteral("usn")).toLongLong()}}});
  call(QStringLiteral("article/batch"), {{QStringLiteral("data"), q8(data.dump())}});
}

void TestCloud::server_delete_sheet(const QString& id) {
  call(QStringLiteral("article/delete"), {{QStringLiteral("local_id"), id}});
}

void TestCloud::set_settings(const QString& footer, int reading_speed) {
  call(QStringLiteral("user/set"),
       {{QStringLiteral("footer"), footer}, {QStringLiteral("readingspeed"), QString::number(reading_speed)}});
}

QString TestCloud::pack(const QString& text) { return q8(localcloud::pack_content(s8(text))); }

// An empty optional means the text could not be unpacked, which keeps a broken text apart from a
// packed empty one.
std::optional<QString> TestCloud::unpack(const QString& packed) {
  std::string out;
  if (!localcloud::unpack_content(s8(packed), out)) return std::nullopt;
  return q8(out);
}

}  // namespace testsupport
