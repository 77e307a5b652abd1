// The local service program (vello-cloud) as the client and a browser meet it: its authority
// and TLS, both sign-in pages, every act with the usn, tombstone and conflict rules the program
// relies on (driven through the program's own API client), publishing, analytics, and hostile
// requests.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <thread>
#include <unistd.h>

#include "cloud/api_caller.h"
#include "common/test_cloud.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "localcloud/peer_user.h"
#include "platform/settings.h"

using testsupport::HttpsAnswer;
using testsupport::HttpsCall;
using testsupport::LocalCloudProcess;

namespace {

QString text_of(const HttpsAnswer& a) { return QString::fromUtf8(a.body); }
nlohmann::json json_of(const HttpsAnswer& a) { return nlohmann::json::parse(a.body.toStdString(), nullptr, false); }

HttpsAnswer get(const LocalCloudProcess& s, const QString& path) {
  HttpsCall c;
  c.url = s.base() + path;
  c.ca_file = s.ca_file();
  return https_call(c);
}

// The program's API client, signed in with the token and pointed at the service as run.sh does.
void use_client(const LocalCloudProcess& s, const QString& token) {
  ASSERT_EQ(s.configure_client(), 0);
  TznAPIAccount acc;
  acc.token = token;
  acc.device_uuid = QStringLiteral("device-a");
  acc.name = QStringLiteral("Ann");
  TznAPICaller::set_account_provider([acc] { return acc; });
}

QString sqlite3_tool() { return QStandardPaths::findExecutable(QStringLiteral("sqlite3")); }
QString run_sql(const QString& db, const QString& sql) {
  QProcess p;
  p.start(sqlite3_tool(), {db, sql});
  p.waitForFinished(30000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TznStringDict sheet_dict(const QString& id, const QString& folder, const QString& content) {
  return {{"local_id", id}, {"directory_local_id", folder}, {"history_directory_local_id", folder},
          {"sort", "1"},    {"content", content},           {"modified_at", "2026-12-17 10:00:00:0"}};
}

class LocalCloudTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clear_deploy_settings(); }
  void TearDown() override { TznAPICaller::set_account_provider({}); }
  LocalCloudProcess service;
};

TEST_F(LocalCloudTest, MakesItsAuthorityOnceAndIsTrustedOnlyThroughIt) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  const QString dir = service.data_dir();
  EXPECT_EQ(QFileInfo(dir).permissions() & 0x0077, 0) << "the data folder is private";
  for (const char* f : {"ca.key", "server.key", "cloud.sqlite"})
    EXPECT_EQ(QFile::permissions(dir + "/" + f) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0) << f;
  QFile spki(dir + "/spki");
  ASSERT_TRUE(spki.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]{43}=,[A-Za-z0-9+/]{43}=$"))
                  .match(QString::fromLatin1(spki.readAll()).trimmed()).hasMatch());

  // Its authority vouches for 127.0.0.1 and localhost; the system's store does not know it.
  EXPECT_EQ(get(service, "/").status, 200);
  HttpsCall by_name;
  by_name.url = QString(service.base()).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")) + "/";
  by_name.ca_file = service.ca_file();
  EXPECT_EQ(https_call(by_name).status, 200) << https_call(by_name).error.toStdString();
  HttpsCall untrusted;
  untrusted.url = service.base() + "/";
  const HttpsAnswer refused = https_call(untrusted);
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.isEmpty());

  // One service per data folder: a second start reports the running one and ends.
  QProcess second;
  second.start(testsupport::local_cloud_program(), {"--data-dir", dir, "--port", "0"});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(QString::fromUtf8(second.readAllStandardOutput()).contains("already"));

  // A restart keeps the authority, so what trusts it keeps trusting the service.
  QFile ca(service.ca_file());
  ASSERT_TRUE(ca.open(QIODevice::ReadOnly));
  const QByteArray before = ca.readAll();
  service.stop();
  ASSERT_TRUE(service.start(dir));
  QFile ca2(service.ca_file());
  ASSERT_TRUE(ca2.open(QIODevice::ReadOnly));
  EXPECT_EQ(ca2.readAll(), before);
  EXPECT_EQ(get(service, "/").status, 200);
}

TEST_F(LocalCloudTest, SignInPagesHandOverTokensForTheLastOrANewAccount) {
  ASSERT_TRUE(service.start({}, {"--scan-delay-ms", "1500"}));
  auto user_id = [&](const QString& token) {
    return QString::fromStdString(json_of(service.api("user/info", token))["data"].value("_id", std::string()));
  };
  // Apple: "Continue" posts the form back to the API host, whose page carries the token.
  const QString first = service.sign_in_apple();
  ASSERT_FALSE(first.isEmpty());
  const QString again = service.sign_in_apple();
  const QString other = service.sign_in_apple(/*new_account=*/true);
  ASSERT_FALSE(user_id(first).isEmpty());
  EXPECT_EQ(user_id(again), user_id(first));
  EXPECT_NE(user_id(other), user_id(first));
  EXPECT_NE(again, first);
  EXPECT_EQ(get(service, QStringLiteral("/apple/auth/authorize?redirect_uri=") +
                            QString::fromLatin1(QUrl::toPercentEncoding("https://example.com/cloud/api/v1/login/web/apple")))
                .status,
            400);
  HttpsCall stale;
  stale.method = "POST";
  stale.url = service.base() + "/cloud/api/v1/login/web/apple";
  stale.ca_file = service.ca_file();
  stale.form = {{"code", "0123456789abcdef"}};
  const HttpsAnswer refused = https_call(stale);
  EXPECT_EQ(refused.status, 400);
  EXPECT_TRUE(text_of(refused).contains("<TOKEN></TOKEN>"));

  // WeChat: the QR page's image names the uuid; the scan completes by itself after the wait,
  // and the service's callback hands the token over in its own address.
  const QString callback = service.base() + "/cloud/app/v1/login/weixin/callback";
  const HttpsAnswer page = get(service, "/wechat/connect/qrconnect?appid=vello-local&redirect_uri=" + callback +
                                            "&response_type=code&scope=snsapi_login");
  ASSERT_EQ(page.status, 200);
  const QString uuid = QRegularExpression(QStringLiteral("src='/wechat/connect/qrcode/([0-9a-f]+)'"))
                           .match(text_of(page)).captured(1);
  ASSERT_FALSE(uuid.isEmpty()) << text_of(page).toStdString();
  EXPECT_TRUE(get(service, "/wechat/connect/l/qrconnect?uuid=" + uuid).body.isEmpty()) << "not scanned yet";
  QString next;
  ASSERT_TRUE(testsupport::wait_until([&] {
    next = text_of(get(service, "/wechat/connect/l/qrconnect?uuid=" + uuid));
    return !next.isEmpty();
  }, 10000));
  ASSERT_TRUE(next.startsWith(callback + "?code=")) << next.toStdString();
  HttpsCall follow;
  follow.url = next;
  follow.ca_file = service.ca_file();
  const HttpsAnswer hand_over = https_call(follow);
  ASSERT_EQ(hand_over.status, 302);
  const QString token = QUrlQuery(QUrl(hand_over.location).query()).queryItemValue("token");
  ASSERT_TRUE(hand_over.location.startsWith(callback + "?code=")) << hand_over.location.toStdString();
  ASSERT_FALSE(token.isEmpty());
  EXPECT_EQ(user_id(token), user_id(other)) << "the last account signs in again";
  EXPECT_EQ(https_call(follow).status, 400) << "a code is traded once";
  EXPECT_EQ(get(service, "/wechat/connect/qrconnect?redirect_uri=https://example.com/steal").status, 400);

  // The scan confirmed by hand as a new account completes at once.
  const QString uuid2 = QRegularExpression(QStringLiteral("qrcode/([0-9a-f]+)"))
                            .match(text_of(get(service, "/wechat/connect/qrconnect?redirect_uri=" + callback))).captured(1);
  EXPECT_EQ(get(service, "/wechat/connect/confirm?uuid=" + uuid2 + "&account=new").status, 200);
  follow.url = text_of(get(service, "/wechat/connect/l/qrconnect?uuid=" + uuid2));
  const QString token2 = QUrlQuery(QUrl(https_call(follow).location).query()).queryItemValue("token");
  ASSERT_FALSE(token2.isEmpty());
  EXPECT_NE(user_id(token2), user_id(token));

  // Accounts and tokens outlive a restart.
  const QString dir = service.data_dir();
  service.stop();
  ASSERT_TRUE(service.start(dir));
  EXPECT_EQ(user_id(first), user_id(again));
}

TEST_F(LocalCloudTest, TheProgramsClientGetsUsnsTombstonesAndConflicts) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  use_client(service, token);
  TznAPICaller api;

  // A new account: the inbox, the trash and the introduction with its five guide sheets.
  TznDictArray folders;
  ASSERT_TRUE(api.get_directory(folders));
  QStringList ids;
  for (const auto& f : folders) ids << f.value("local_id");
  EXPECT_EQ(ids, (QStringList{"0", "1", "2"}));
  TznDictArray all, gone;
  ASSERT_TRUE(api.get_sheets({}, all, gone));
  ASSERT_EQ(all.size(), 5);
  for (const auto& s : all) EXPECT_FALSE(s.value("zip_md5").isEmpty());

  ASSERT_TRUE(api.new_directory({{"local_id", "f1"}, {"name", "Work"}, {"icon", ""}, {"primary_directory_local_id", ""},
                                 {"sort", "3"}, {"sort_type", "0"}, {"usn", "0"}, {"history_primary_directory_id", ""}},
                                folders));
  EXPECT_EQ(folders.size(), 4);

  // Sheets: created once, packed both ways, every change a higher usn.
  const QString text = QStringLiteral("# Plan\n\nünïcode and +plus+ signs\n");
  TznStringDict made;
  bool missing = true;
  ASSERT_TRUE(api.new_sheet(sheet_dict("s-1", "f1", text), made, missing));
  EXPECT_FALSE(missing);
  TznStringDict twice;
  ASSERT_TRUE(api.new_sheet(sheet_dict("s-1", "f1", text), twice, missing));
  EXPECT_EQ(twice.value("usn"), made.value("usn")) << "a repeated create makes no second sheet";
  ASSERT_FALSE(api.new_sheet(sheet_dict("s-x", "no-folder", text), twice, missing));
  EXPECT_TRUE(missing);
  TznStringDict read;
  ASSERT_TRUE(api.get_sheet("s-1", read));
  EXPECT_EQ(read.value("content"), text);

  // Content written over the service's newest is taken; over an older one it is a conflict
  // that hands back the service's sheet and keeps its text.
  const QString cusn = made.value("content_usn");
  TznStringDict updated;
  bool conflict = true;
  ASSERT_TRUE(api.update_sheet({{"local_id", "s-1"}, {"content_usn", cusn}, {"content", "mine"}, {"modified_at", "2026-12-17"}},
                               updated, conflict));
  EXPECT_FALSE(conflict);
  EXPECT_GT(updated.value("content_usn").toLongLong(), cusn.toLongLong());
  ASSERT_FALSE(api.update_sheet({{"local_id", "s-1"}, {"content_usn", cusn}, {"content", "stale"}, {"modified_at", "2026-12-17"}},
                                updated, conflict));
  EXPECT_TRUE(conflict);
  EXPECT_EQ(updated.value("local_id"), "s-1");
  ASSERT_TRUE(api.get_sheet("s-1", read));
  EXPECT_EQ(read.value("content"), "mine");

  // Metadata: an older usn or a folder that is gone goes to the error list.
  const QString usn = read.value("usn");
  TznStringArray errors;
  TznDictArray done;
  ASSERT_TRUE(api.batch_update_sheets(
      {TznStringDict{{"local_id", "s-1"}, {"usn", usn}, {"directory_local_id", "0"}, {"history_directory_local_id", "f1"}, {"sort", "2"}},
       TznStringDict{{"local_id", all[0].value("local_id")}, {"usn", "0"}, {"directory_local_id", "0"}, {"sort", "2"}},
       TznStringDict{{"local_id", all[1].value("local_id")}, {"usn", all[1].value("usn")}, {"directory_local_id", "gone"}}},
      errors, done));
  EXPECT_EQ(errors, (TznStringArray{all[0].value("local_id"), all[1].value("local_id")}));
  ASSERT_EQ(done.size(), 1);
  EXPECT_GT(done[0].value("usn").toLongLong(), usn.toLongLong());

  // The changed list names what is newer than the local state; deletions stay as tombstones
  // and are reported to whoever still holds the sheet.
  const TznDictArray local{{{"local_id", "s-1"}, {"usn", usn}, {"content_usn", cusn}}};
  TznDictArray changed;
  ASSERT_TRUE(api.get_sheets(local, changed, gone));
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_EQ(changed.last().value("local_id"), "s-1");
  ASSERT_TRUE(api.delete_sheets({"s-1"}));
  ASSERT_TRUE(api.get_sheets(local, changed, gone));
  ASSERT_EQ(gone.size(), 1);
  EXPECT_EQ(gone[0].value("local_id"), "s-1");
  read = {{"stale", "x"}};
  ASSERT_TRUE(api.get_sheet("s-1", read));
  EXPECT_TRUE(read.isEmpty()) << "a deleted sheet reads as gone";

  // A folder goes with its sub-folders and sheets; the trash empties.
  ASSERT_TRUE(api.new_directory({{"local_id", "f2"}, {"name", "Sub"}, {"primary_directory_local_id", "f1"}}, folders));
  EXPECT_EQ(folders.size(), 5);
  ASSERT_TRUE(api.new_sheet(sheet_dict("s-2", "f1", "in f1"), made, missing));
  ASSERT_TRUE(api.new_sheet(sheet_dict("s-3", "1", "in the trash"), made, missing));
  ASSERT_TRUE(api.delete_groups({"f1", "0"}, folders));
  EXPECT_EQ(folders.size(), 3) << "the inbox is never deleted";
  ASSERT_TRUE(api.empty_trash(folders));
  ASSERT_TRUE(api.get_sheets({{{"local_id", "s-2"}, {"usn", "1"}, {"content_usn", "1"}},
                              {{"local_id", "s-3"}, {"usn", "1"}, {"content_usn", "1"}}},
                             changed, gone));
  EXPECT_EQ(gone.size(), 2);

  // Account acts.
  QString footer;
  int speed = 0;
  ASSERT_TRUE(api.update_settings("My footer", 420, footer, speed));
  EXPECT_EQ(footer, "My footer");
  EXPECT_EQ(speed, 420);
  int clients = 0, interval = 0;
  ASSERT_TRUE(api.sync_alive(clients, interval));
  EXPECT_EQ(clients, 1);
  EXPECT_GT(interval, 0);
  qint64 seconds = 0;
  ASSERT_TRUE(api.token_seconds_left(seconds));
  EXPECT_GT(seconds, 360LL * 86400);  // below that, the program would refresh it at every check
  QString fresh;
  ASSERT_TRUE(api.refresh_token(fresh));
  EXPECT_FALSE(fresh.isEmpty());
  TznDictArray notices;
  EXPECT_TRUE(api.notice(notices));
  const QString avatar_file = testsupport::test_root() + "/tmp/avatar.jpg";
  QDir().mkpath(testsupport::test_root() + "/tmp");
  QFile af(avatar_file);
  ASSERT_TRUE(af.open(QIODevice::WriteOnly));
  af.write(QByteArray("\xFF\xD8\xFF\xE0 not quite a picture", 24));
  af.close();
  QString name, avatar_url;
  ASSERT_TRUE(api.update_username_and_avatar("Bea", avatar_file, name, avatar_url));
  EXPECT_EQ(name, "Bea");
  ASSERT_TRUE(avatar_url.startsWith(service.base() + "/avatars/")) << avatar_url.toStdString();
  EXPECT_EQ(get(service, avatar_url.mid(service.base().size())).body, QByteArray("\xFF\xD8\xFF\xE0 not quite a picture", 24));

  // Everything is still there after a restart (on another port: the client is pointed anew).
  const QString dir = service.data_dir();
  service.stop();
  ASSERT_TRUE(service.start(dir));
  use_client(service, token);
  ASSERT_TRUE(api.get_sheet(all[2].value("local_id"), read));
  EXPECT_FALSE(read.value("content").isEmpty());
  ASSERT_TRUE(api.get_settings(footer, speed));
  EXPECT_EQ(speed, 420);
}

TEST_F(LocalCloudTest, PublishedPagesKeepTheirPasswordAndExpiry) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple();
  use_client(service, token);
  TznAPICaller api;
  QString open_hash, locked_hash;
  ASSERT_TRUE(api.create_share_link({{"content", "# Shared\n<script>alert(1)</script>"}, {"password", ""},
                                     {"ended_at", "0"}, {"is_private", "0"}},
                                    open_hash));
  ASSERT_TRUE(api.create_share_link({{"content", "secret text"}, {"password", "ab12"}, {"ended_at", "7"}, {"is_private", "1"}},
                                    locked_hash));
  // The link the program shows is the sharing site's address and the hash.
  EXPECT_EQ(plat::deploy_setting("share_site_base"), service.base() + "/s/");

  const HttpsAnswer open = get(service, "/s/" + open_hash);
  EXPECT_EQ(open.status, 200);
  EXPECT_TRUE(text_of(open).contains("# Shared"));
  EXPECT_FALSE(text_of(open).contains("<script>alert")) << "sheet text is escaped";

  const HttpsAnswer asks = get(service, "/s/" + locked_hash);
  EXPECT_EQ(asks.status, 200);
  EXPECT_FALSE(text_of(asks).contains("secret text"));
  HttpsCall wrong;
  wrong.method = "POST";
  wrong.url = service.base() + "/s/" + locked_hash;
  wrong.ca_file = service.ca_file();
  wrong.form = {{"password", "zz99"}};
  EXPECT_EQ(https_call(wrong).status, 403);
  HttpsCall right = wrong;
  right.form = {{"password", "ab12"}};
  const HttpsAnswer shown = https_call(right);
  EXPECT_EQ(shown.status, 200);
  EXPECT_TRUE(text_of(shown).contains("secret text"));
  EXPECT_EQ(get(service, "/s/nothing-here").status, 404);

  // Once its time is over the page is gone.
  if (sqlite3_tool().isEmpty()) GTEST_SKIP() << "no sqlite3 command";
  const QString dir = service.data_dir();
  service.stop();
  run_sql(dir + "/cloud.sqlite", "UPDATE shares SET expires = 1 WHERE password <> ''");
  ASSERT_TRUE(service.start(dir));
  right.url = service.base() + "/s/" + locked_hash;
  EXPECT_EQ(https_call(right).status, 410);
  EXPECT_EQ(get(service, "/s/" + open_hash).status, 200) << "no expiry: stays";
}

TEST_F(LocalCloudTest, AnalyticsEventsAreKeptAndTheUpdateCheckAnswers) {
  ASSERT_TRUE(service.start({}, {"--latest-build", "7"}));
  const HttpsAnswer key = get(service, "/cloud/api/v1/getkey");
  EXPECT_EQ(key.status, 200);
  EXPECT_EQ(key.body, "7");
  EXPECT_EQ(get(service, "/stats/i?begin_session=1&app_key=abc&device_id=d1&timestamp=5").status, 200);
  EXPECT_EQ(get(service, "/stats/i?app_key=abc&device_id=d1&events=%5B%7B%22key%22%3A%22x%22%7D%5D").status, 200);
  if (sqlite3_tool().isEmpty()) GTEST_SKIP() << "no sqlite3 command";
  const QString dir = service.data_dir();
  service.stop();
  const QString rows = run_sql(dir + "/cloud.sqlite", "SELECT query FROM events ORDER BY id");
  EXPECT_TRUE(rows.contains("\"begin_session\":\"1\"")) << rows.toStdString();
  EXPECT_TRUE(rows.contains("[{\\\"key\\\":\\\"x\\\"}]")) << rows.toStdString();
}

TEST_F(LocalCloudTest, HostileRequestsGetErrorsNeverACrash) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  struct Case {
    const char* what;
    HttpsCall call;
    long status;
    int code;  // the envelope's code, 0: not checked
  };
  auto call = [&](const QString& method, const QString& path, QList<QPair<QString, QString>> form = {},
                  const QString& tok = {}) {
    HttpsCall c;
    c.method = method;
    c.url = service.base() + path;
    c.ca_file = service.ca_file();
    c.form = std::move(form);
    c.token = tok;
    return c;
  };
  HttpsCall huge = call("POST", "/cloud/api/v1/article", {}, token);
  huge.raw_body = QByteArray(33 << 20, 'a');
  HttpsCall huge_multipart = huge;
  huge_multipart.content_type = "multipart/form-data; boundary=xyz";
  const Case cases[] = {
      {"oversized body", huge, 413, 0},
      {"oversized multipart", huge_multipart, 413, 0},
      {"bad JSON", call("POST", "/cloud/api/v1/article/batch", {{"data", "{not json"}}, token), 200, 422},
      {"JSON of the wrong shape", call("POST", "/cloud/api/v1/alldata/article", {{"data", "{\"a\":1}"}}, token), 200, 422},
      {"unknown token", call("GET", "/cloud/api/v1/user/info", {}, "0123456789"), 401, -401},
      {"no token", call("GET", "/cloud/api/v1/alldata/directory"), 401, -401},
      {"unknown act", call("GET", "/cloud/api/v1/../../etc/passwd", {}, token), 404, 0},
      {"unknown path", call("GET", "/nowhere"), 404, 0},
      {"avatar outside its folder", call("GET", "/avatars/%2e%2e%2fcloud.sqlite"), 404, 0},
      {"content not packed",
       call("POST", "/cloud/api/v1/article",
            {{"local_id", "h-1"}, {"directory_local_id", "0"}, {"zip_content", "!!!"}, {"zip_md5", "x"}}, token),
       200, 422},
      {"overlong id", call("POST", "/cloud/api/v1/directory", {{"local_id", QString(500, 'x')}}, token), 200, 422},
      {"id with a comma", call("POST", "/cloud/api/v1/directory", {{"local_id", "a,b"}}, token), 200, 422},
      {"device id with blanks", call("GET", "/cloud/api/v1/sync/a%20b", {}, token), 400, 0},
      {"wrong verb", call("DELETE", "/cloud/api/v1/article/x", {}, token), 405, 0},
      {"publishing without a token", call("POST", "/share/api/v1/article", {{"content", "x"}}), 401, -401},
      {"publishing unpacked content", call("POST", "/share/api/v1/article", {{"content", "%%%"}}, token), 400, 0},
      {"Apple hand-over without a form", call("GET", "/cloud/api/v1/login/web/apple"), 400, 0},
      {"WeChat callback without a code", call("GET", "/cloud/app/v1/login/weixin/callback"), 400, 0},
  };
  for (const Case& c : cases) {
    const HttpsAnswer a = https_call(c.call);
    EXPECT_EQ(a.status, c.status) << c.what << " " << a.error.toStdString() << " " << a.body.left(200).toStdString();
    if (c.code != 0) EXPECT_EQ(json_of(a).value("code", 0), c.code) << c.what;
  }
  // Not even TLS: bytes of nothing in particular, and a connection that says nothing.
  const QUrl base(service.base());
  for (const QByteArray& junk : {QByteArray("GET / HTTP/1.1\r\n\r\n"), QByteArray(4096, '\x16'), QByteArray()}) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(base.port()));
    ASSERT_TRUE(s.waitForConnected(10000));
    s.write(junk);
    s.waitForBytesWritten(1000);
    s.close();
  }
  EXPECT_TRUE(service.running());
  EXPECT_EQ(json_of(service.api("user/info", token)).value("code", 0), 200);
}

}  // namespace

namespace {

TEST_F(LocalCloudTest, PointsTheProgramAtItselfOnlyWhereTheUserSetNoAddresses) {
  ASSERT_TRUE(service.start());
  // An empty home: every address goes to the service, with its authority and the browser's pins.
  ASSERT_EQ(service.configure_client(), 0);
  EXPECT_EQ(plat::deploy_setting("api_base"), service.base() + "/cloud");
  EXPECT_EQ(plat::deploy_setting("wechat_address"), service.base() + "/wechat");
  EXPECT_EQ(plat::deploy_setting("apple_auth_address"), service.base() + "/apple");
  EXPECT_EQ(plat::deploy_setting("ca_bundle"), service.ca_file());
  QFile spki(service.data_dir() + "/spki");
  ASSERT_TRUE(spki.open(QIODevice::ReadOnly));
  EXPECT_EQ(plat::deploy_setting("browser_trusted_spki"), QString::fromLatin1(spki.readAll()).trimmed());

  // On another port after a restart, what it wrote follows.
  const QString dir = service.data_dir();
  service.stop();
  ASSERT_TRUE(service.start(dir));
  ASSERT_EQ(service.configure_client(), 0);
  EXPECT_EQ(plat::deploy_setting("api_base"), service.base() + "/cloud");

  // An address of the user's own: nothing is changed.
  testsupport::set_deploy_setting("share_api_base", "https://share.example.org");
  testsupport::set_deploy_setting("api_base", "https://api.example.org");
  testsupport::set_deploy_setting("ca_bundle", "");
  service.stop();
  ASSERT_TRUE(service.start(dir));
  ASSERT_EQ(service.configure_client(), 0);
  EXPECT_EQ(plat::deploy_setting("api_base"), "https://api.example.org");
  EXPECT_EQ(plat::deploy_setting("ca_bundle"), "");
}

}  // namespace

namespace {

// The kernel's socket tables as /proc/net shows them: a connection from port 0xB98D to the
// service's 0x1F90, on every kind of loopback address, and one between other ports.
TEST(LoopbackPeer, TheUserIsTheOwnerOfTheConnectingSocket) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  struct Case {
    const char* what;
    const char* tcp;   // rows of /tcp
    const char* tcp6;  // rows of /tcp6
    int uid;           // -1: not found
  };
  const Case cases[] = {
      {"IPv4", "   0: 0100007F:B98D 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 1\n", "", 1000},
      {"the service's own end is not the peer",
       "   0: 0100007F:1F90 0100007F:B98D 01 00000000:00000000 00:00000000 00000000     0        0 1\n", "", -1},
      {"IPv6 loopback", "",
       "   0: 00000000000000000000000001000000:B98D 00000000000000000000000001000000:1F90 01 00000000:00000000 "
       "00:00000000 00000000  1001        0 1\n",
       1001},
      {"IPv4 mapped into IPv6", "",
       "   0: 0000000000000000FFFF00000100007F:B98D 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
       "00:00000000 00000000  1002        0 1\n",
       1002},
      {"not on loopback", "   0: 0A00000A:B98D 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 1\n",
       "", -1},
      {"another port", "   0: 0100007F:B98E 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 1\n", "",
       -1},
      {"damaged row", "   0: 0100007F:B98D 0100007F:1F90 01\n", "", -1},
  };
  for (const Case& c : cases) {
    for (const auto& [name, rows] : {std::pair{"/tcp", c.tcp}, std::pair{"/tcp6", c.tcp6}}) {
      QFile f(dir.path() + QLatin1String(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(head);
      f.write(rows);
    }
    const auto uid = localcloud::loopback_peer_user(0xB98D, 0x1F90, dir.path().toStdString());
    EXPECT_EQ(uid ? static_cast<int>(*uid) : -1, c.uid) << c.what;
  }
}

// Another user of the computer reaches 127.0.0.1 too; the accounts have no password, so the
// service must not answer them. Needs root to connect as someone else.
TEST_F(LocalCloudTest, AnotherUserOfTheComputerIsRefused) {
  ASSERT_TRUE(service.start());
  EXPECT_EQ(json_of(get(service, QStringLiteral("/cloud/api/v1/user/info"))).value("code", 0), -401);
  const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
  if (geteuid() != 0 || setpriv.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
    GTEST_SKIP() << "needs root, setpriv and python3 to connect as another user";
  const QString script = QStringLiteral(
      "import http.client, ssl, sys\n"
      "c = http.client.HTTPSConnection('127.0.0.1', int(sys.argv[1]), context=ssl._create_unverified_context(), timeout=20)\n"
      "c.request('GET', '/cloud/api/v1/user/info')\n"
      "print(c.getresponse().status)\n");
  QProcess p;
  p.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script, QString::number(QUrl(service.base()).port())});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("403"))
      << p.readAllStandardError().toStdString();
  EXPECT_EQ(json_of(get(service, QStringLiteral("/cloud/api/v1/user/info"))).value("code", 0), -401);
}

}  // namespace
