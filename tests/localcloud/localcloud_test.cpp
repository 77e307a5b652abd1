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
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <arpa/inet.h>
#include <future>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
using testsupport::json_of;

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

// Two accounts made one after the other: "Continue" comes back to the account signed in to last,
// either can be picked on the stand-in pages, and each keeps its own library.
TEST_F(LocalCloudTest, TwoAccountsMadeOneAfterTheOtherAreEachSignedInAgain) {
  ASSERT_TRUE(service.start({}, {"--scan-delay-ms", "60000"}));
  auto user_id = [&](const QString& token) {
    return QString::fromStdString(json_of(service.api("user/info", token))["data"].value("_id", std::string()));
  };
  auto sheets_of = [&](const QString& token) {
    QStringList ids;
    const nlohmann::json listed = json_of(service.api("alldata/article", token, {{"data", "[]"}}));
    for (const auto& s : listed["data"]["article"]) ids << QString::fromStdString(s.value("local_id", std::string()));
    return ids;
  };
  auto write_sheet = [&](const QString& token, const QString& id) {
    use_client(service, token);
    TznStringDict answer;
    bool missing = false;
    EXPECT_TRUE(api_caller()->new_sheet(sheet_dict(id, "0", "written in " + id), answer, missing));
  };
  // WeChat: the scan confirmed on the phone's page for the account picked there.
  const QString callback = service.base() + "/cloud/app/v1/login/weixin/callback";
  auto sign_in_wechat = [&](const QString& pick) {
    const QString uuid = QRegularExpression(QStringLiteral("qrcode/([0-9a-f]+)"))
                             .match(text_of(get(service, "/wechat/connect/qrconnect?redirect_uri=" + callback))).captured(1);
    const QString confirm = text_of(get(service, "/wechat/connect/confirm?uuid=" + uuid));
    EXPECT_EQ(get(service, "/wechat/connect/confirm?uuid=" + uuid + "&account=" + pick).status, 200) << confirm.toStdString();
    HttpsCall follow;
    follow.url = text_of(get(service, "/wechat/connect/l/qrconnect?uuid=" + uuid));
    follow.ca_file = service.ca_file();
    return QUrlQuery(QUrl(https_call(follow).location).query()).queryItemValue("token");
  };

  const QString ann = service.sign_in_apple(/*new_account=*/true);
  write_sheet(ann, "ann-1");
  const QString bob = service.sign_in_apple(/*new_account=*/true);
  write_sheet(bob, "bob-1");
  const QString ann_id = user_id(ann), bob_id = user_id(bob);
  ASSERT_NE(ann_id, bob_id);

  // Signed out and in again: the account used last, then the first one picked on the page.
  EXPECT_EQ(user_id(service.sign_in_apple()), bob_id);
  const QString ann_again = service.sign_in_apple(false, ann_id);
  ASSERT_EQ(user_id(ann_again), ann_id);
  EXPECT_TRUE(sheets_of(ann_again).contains("ann-1"));
  EXPECT_FALSE(sheets_of(ann_again).contains("bob-1"));
  // ... which is now the one "Continue" and the scan that nobody confirms sign in to.
  EXPECT_EQ(user_id(service.sign_in_apple()), ann_id);
  EXPECT_EQ(user_id(sign_in_wechat("last")), ann_id);
  const HttpsAnswer apple_page = get(service, "/apple/auth/authorize?redirect_uri=" +
                                                  QString::fromLatin1(QUrl::toPercentEncoding(service.base() + "/cloud/api/v1/login/web/apple")));
  EXPECT_TRUE(text_of(apple_page).contains("value='" + ann_id + "' checked")) << text_of(apple_page).toStdString();
  EXPECT_TRUE(text_of(apple_page).contains("value='" + bob_id + "'"));

  // The other picked on the phone's page: its own library, and the one used last from then on.
  const QString bob_again = sign_in_wechat(bob_id);
  ASSERT_EQ(user_id(bob_again), bob_id);
  EXPECT_TRUE(sheets_of(bob_again).contains("bob-1"));
  EXPECT_FALSE(sheets_of(bob_again).contains("ann-1"));
  EXPECT_EQ(user_id(service.sign_in_apple()), bob_id);

  // The choice outlives a restart; "as a new account" still makes a third.
  const QString dir = service.data_dir();
  service.stop();
  ASSERT_TRUE(service.start(dir));
  EXPECT_EQ(user_id(service.sign_in_apple()), bob_id);
  const QString third = user_id(service.sign_in_apple(true));
  EXPECT_NE(third, ann_id);
  EXPECT_NE(third, bob_id);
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
  // A smaller limit than the service's own, which takes the largest sheet the program holds.
  ASSERT_TRUE(service.start({}, {"--max-request-mb", "32"}));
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
      // Short texts past what the program lets the user type.
      {"overlong user name", call("POST", "/cloud/api/v1/user/update", {{"name", QString(100000, 'n')}}, token), 400, 0},
      {"overlong footer", call("POST", "/cloud/api/v1/user/set", {{"footer", QString(5000, 'f')}}, token), 400, 0},
      {"overlong folder name",
       call("POST", "/cloud/api/v1/directory", {{"local_id", "f-long"}, {"name", QString(100000, 'n')}}, token), 400, 0},
      {"overlong share password",
       call("POST", "/share/api/v1/article", {{"content", "x"}, {"password", QString(300, 'p')}}, token), 400, 0},
      {"too many ids", call("POST", "/cloud/api/v1/directory/delete", {{"local_id", QString(200000, ',')}}, token), 413, 0},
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
  // An empty home: every address goes to the service, with its authority.
  ASSERT_EQ(service.configure_client(), 0);
  EXPECT_EQ(plat::deploy_setting("api_base"), service.base() + "/cloud");
  EXPECT_EQ(plat::deploy_setting("wechat_address"), service.base() + "/wechat");
  EXPECT_EQ(plat::deploy_setting("apple_auth_address"), service.base() + "/apple");
  EXPECT_EQ(plat::deploy_setting("ca_bundle"), service.ca_file());
  const auto holds_pins = [] {
    return QSettings(plat::registry_path(), QSettings::IniFormat).contains("deploy/browser_trusted_spki");
  };
  EXPECT_FALSE(holds_pins());
  EXPECT_FALSE(QFile::exists(service.data_dir() + "/spki"));

  // On another port after a restart, what it wrote follows; the browser's key pins that an
  // earlier version wrote there go.
  testsupport::set_deploy_setting("browser_trusted_spki", QString(43, 'A') + "=," + QString(43, 'B') + "=");
  ASSERT_TRUE(holds_pins());
  const QString dir = service.data_dir();
  service.stop();
  ASSERT_TRUE(service.start(dir));
  ASSERT_EQ(service.configure_client(), 0);
  EXPECT_EQ(plat::deploy_setting("api_base"), service.base() + "/cloud");
  EXPECT_FALSE(holds_pins());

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

sockaddr_storage end_at(const char* ip, int port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  return s;
}

// A row of the kernel's socket tables as /proc/net shows them.
std::string table_row(const char* local, const char* remote, const char* state, int uid, int inode) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "   0: %s %s %s 00000000:00000000 00:00000000 00000000 %5d        0 %d\n", local, remote,
                state, uid, inode);
  return buf;
}

// The service at 127.0.0.1:0x1F90 asks whose program connects from the client's address and
// port: the owner of the socket with exactly those four, whatever else shares a port number.
TEST(LoopbackPeer, TheUserOwnsTheClientSocketOfExactlyThatConnection) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const char* head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  const char* service = "0100007F:1F90";
  const std::string owners = table_row("0100007F:B98D", service, "01", 1000, 11);
  struct Case {
    const char* what;
    const char* client;  // its address; its port is 0xB98D unless said
    int client_port;
    std::string tcp, tcp6;  // rows
    int uid;                // -1: nobody's
  };
  const Case cases[] = {
      {"IPv4", "127.0.0.1", 0xB98D, owners, "", 1000},
      {"another address with the port of the owner's connection", "127.0.0.2", 0xB98D,
       owners + table_row("0200007F:B98D", service, "01", 65534, 12), "", 65534},
      {"that port on another address, no socket of its own", "127.0.0.2", 0xB98D, owners, "", -1},
      {"the service's own end of a connection from its own port number", "127.0.0.2", 0x1F90,
       table_row(service, "0200007F:1F90", "01", 1000, 13) + table_row("0200007F:1F90", service, "01", 65534, 14), "",
       65534},
      {"the service's own end is not the peer", "127.0.0.1", 0xB98D, table_row(service, "0100007F:B98D", "01", 1000, 13),
       "", -1},
      {"IPv4 mapped into IPv6", "127.0.0.1", 0xB98D, "",
       table_row("0000000000000000FFFF00000100007F:B98D", "0000000000000000FFFF00000100007F:1F90", "01", 1002, 15), 1002},
      {"another port", "127.0.0.1", 0xB98D, table_row("0100007F:B98E", service, "01", 1000, 11), "", -1},
      {"not on loopback", "10.0.0.10", 0xB98D, table_row("0A00000A:B98D", service, "01", 1000, 16), "", -1},
      {"in TIME_WAIT", "127.0.0.1", 0xB98D, table_row("0100007F:B98D", service, "06", 0, 0), "", -1},
      {"held by no program any more", "127.0.0.1", 0xB98D, table_row("0100007F:B98D", service, "04", 0, 0), "", -1},
      {"damaged row", "127.0.0.1", 0xB98D, "   0: 0100007F:B98D 0100007F:1F90 01\n", "", -1},
  };
  for (const Case& c : cases) {
    for (const auto& [name, rows] : {std::pair{"/tcp", c.tcp}, std::pair{"/tcp6", c.tcp6}}) {
      QFile f(dir.path() + QLatin1String(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(head);
      f.write(rows.c_str());
    }
    const auto uid = localcloud::loopback_peer_user_from_tables(end_at(c.client, c.client_port),
                                                                end_at("127.0.0.1", 0x1F90), dir.path().toStdString());
    EXPECT_EQ(uid ? static_cast<int>(*uid) : -1, c.uid) << c.what;
  }
}

constexpr uid_t kAnotherUser = 65534;

// A TCP socket of another user of the computer, connected to the service from source_ip:
// source_port (any when the port is 0): a child process running as that user makes it and hands
// it over, so that the test can speak on it.
int socket_of_another_user(const char* source_ip, int source_port, int service_port) {
  const sockaddr_storage from = end_at(source_ip, source_port), to = end_at("127.0.0.1", service_port);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // System calls only: the test process has threads.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kAnotherUser) != 0 || ::setuid(kAnotherUser) != 0) ::_exit(1);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source_port != 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(sockaddr_in)) != 0) ::_exit(2);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in)) != 0) ::_exit(3);
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ::_exit(::sendmsg(pair[1], &m, 0) == 1 ? 0 : 4);
  }
  ::close(pair[1]);
  int fd = -1;
  if (pid > 0) {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(pair[0], &m, MSG_CMSG_CLOEXEC) == 1 && CMSG_FIRSTHDR(&m) && CMSG_FIRSTHDR(&m)->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&m)), sizeof fd);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(pair[0]);
  return fd;
}

// The status line the service answers on the connection to a call of the API, or empty when it
// refuses (no handshake, no answer). Takes the socket.
QByteArray status_line_on(int fd, int service_port) {
  QSslSocket s;
  s.setPeerVerifyMode(QSslSocket::VerifyNone);
  if (!s.setSocketDescriptor(fd)) {
    ::close(fd);
    return {};
  }
  s.startClientEncryption();
  if (!s.waitForEncrypted(5000)) return {};
  s.write("GET /cloud/api/v1/user/info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(service_port) +
          "\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  while (!answer.contains("\r\n") && s.waitForReadyRead(5000)) answer += s.readAll();
  return answer.left(answer.indexOf("\r\n"));
}

// Every user of the computer reaches 127.0.0.1 and the accounts have no password: the service
// answers only programs of the user it runs as, and another user cannot pass for one by binding
// the port of a connection the user holds open (every user can read those ports) on another
// loopback address. Needs root to connect as someone else.
TEST_F(LocalCloudTest, AnotherUserOfTheComputerIsRefusedEvenOnABorrowedPort) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ASSERT_TRUE(service.start());
  const int port = QUrl(service.base()).port();
  QTcpSocket held;  // the user's program, between two calls
  held.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
  ASSERT_TRUE(held.waitForConnected(5000));
  const int borrowed = held.localPort();

  const int plain = socket_of_another_user("127.0.0.1", 0, port);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(status_line_on(plain, port), QByteArray()) << "another user";
  int answered = 0;
  for (int n = 2; n < 42; ++n) {
    const QByteArray source = "127.0.0." + QByteArray::number(n);
    const int fd = socket_of_another_user(source.constData(), borrowed, port);
    ASSERT_GE(fd, 0) << source.constData() << ":" << borrowed;
    const QByteArray status = status_line_on(fd, port);
    if (!status.isEmpty()) ++answered;
    EXPECT_EQ(status, QByteArray()) << "from " << source.constData() << " on the user's port";
  }
  EXPECT_EQ(answered, 0) << "of 40 tries on the user's port";
  // Nor with the service's own port number, which its own end of every connection has.
  const int own = socket_of_another_user("127.0.0.2", port, port);
  ASSERT_GE(own, 0);
  EXPECT_EQ(status_line_on(own, port), QByteArray()) << "on the service's port";

  // The user's own programs are answered all along.
  const int mine = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_storage to = end_at("127.0.0.1", port);
  ASSERT_EQ(::connect(mine, reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in)), 0);
  EXPECT_TRUE(status_line_on(mine, port).startsWith("HTTP/1.1 401"));
}

// Connections that send their request a byte at a time never make the user's own call wait:
// the user's own slow ones hold a worker each (until their bound) and the call gets another;
// another user's are refused unread and hold nothing.
TEST_F(LocalCloudTest, SlowSendersLeaveTheUsersCallsAnswered) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  const int port = QUrl(service.base()).port();
  // Each slow connection begins a well-formed handshake (the head of a ClientHello, then its
  // random bytes) and adds a byte now and then while the user's call runs; the time the call took.
  const QByteArray hello = QByteArray::fromHex("1603010200010001fc0303") + QByteArray(64, '\x5a');
  const auto call_beside = [&](const std::vector<int>& slow) {
    size_t sent = 0;
    const auto trickle = [&] {
      for (int fd : slow) (void)!::send(fd, hello.constData() + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      sent = std::min<size_t>(sent + 1, static_cast<size_t>(hello.size()) - 1);
    };
    trickle();
    using namespace std::chrono;
    const auto start = steady_clock::now();
    auto call = std::async(std::launch::async, [&] { return service.api(QStringLiteral("user/info"), token); });
    while (call.wait_for(milliseconds(200)) != std::future_status::ready && steady_clock::now() - start < seconds(3))
      trickle();
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    const HttpsAnswer info = call.get();
    EXPECT_EQ(info.status, 200) << info.error.toStdString();
    return took.count();
  };

  std::vector<int> own;
  for (int i = 0; i < 12; ++i) {
    own.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_storage to = end_at("127.0.0.1", port);
    ASSERT_EQ(::connect(own.back(), reinterpret_cast<const sockaddr*>(&to), sizeof(sockaddr_in)), 0);
  }
  EXPECT_LT(call_beside(own), 1000) << "the user's call waited behind slow connections of the user's own";
  for (int fd : own) ::close(fd);

  if (geteuid() != 0) GTEST_SKIP() << "another user's connections need root";
  std::vector<int> foreign;
  for (int i = 0; i < 8; ++i) {
    foreign.push_back(socket_of_another_user("127.0.0.1", 0, port));
    ASSERT_GE(foreign.back(), 0);
  }
  EXPECT_LT(call_beside(foreign), 1000) << "the user's call waited behind another user's slow connections";
  // The service closed them without a handshake (an alert at most).
  for (int fd : foreign) {
    bool closed = false;
    char buf[64];
    pollfd p{fd, POLLIN, 0};
    while (!closed && ::poll(&p, 1, 1000) > 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      closed = n <= 0;
      if (n > 0) EXPECT_EQ(buf[0], '\x15') << "a TLS alert, not a handshake";
    }
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

// A web page under a name of its own that resolves to 127.0.0.1 must not get the service's
// answers: only requests for its own address (what its certificate names, with its port) are.
TEST_F(LocalCloudTest, AnswersOnlyForItsOwnAddress) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  const QByteArray port = QByteArray::number(QUrl(service.base()).port());
  const struct {
    QByteArray host;  // "Host:" alone sends none
    bool answered;
  } cases[] = {
      {"127.0.0.1:" + port, true},
      {"localhost:" + port, true},
      {"LocalHost:" + port, true},
      {"rebound.example:" + port, false},
      {"attacker.localhost:" + port, false},
      {"rebound.example", false},
      {"127.0.0.1", false},
      {"127.0.0.1:1", false},
      {"127.0.0.1.rebound.example:" + port, false},
      {"", false},
  };
  for (const auto& c : cases) {
    HttpsCall call;
    call.url = service.base() + "/cloud/api/v1/user/info";
    call.ca_file = service.ca_file();
    call.token = token;
    call.headers = {"Host: " + c.host};
    const HttpsAnswer a = https_call(call);
    if (c.answered) {
      EXPECT_EQ(json_of(a).value("code", 0), 200) << c.host.constData() << " " << a.body.left(200).toStdString();
    } else {
      EXPECT_EQ(a.status, 421) << c.host.constData() << " " << a.error.toStdString();
      EXPECT_FALSE(json_of(a).contains("data")) << c.host.constData();
      EXPECT_EQ(json_of(a).value("code", 0), 421) << c.host.constData();
    }
  }
}

}  // namespace
