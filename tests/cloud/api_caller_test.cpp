// The API client against the local service.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <mutex>
#include <thread>

#include "cloud/api_caller.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/messages.h"
#include "localcloud/cloud_tls.h"

using nlohmann::json;
using testsupport::TestCloud;

namespace {

// Drives the API client through real requests to a service running locally. A test arranges an
// answer or changes the service's data, calls an operation, then checks the return value, the
// output arguments, the last result code and the request the service logged. An arranged answer is
// used up by the request it meets, after which the service answers normally again, so arranging
// has to come right before the call it is meant for. The account provider and the result code are
// static in the client, so they are shared beyond one client object; set-up installs a signed-in
// account and tear-down removes it.
class ApiCallerTest : public ::testing::Test {
 protected:
  // The client is pointed at the service first and then given a token that this service accepts,
  // so a test starts signed in. Tests that need another account state call sign_in() again or
  // install their own provider.
  void SetUp() override {
    cloud.configure_client();
    sign_in(cloud.token());
  }
  // The provider is static and would outlive the fixture. Setting an empty function keeps the next
  // test from inheriting this account.
  void TearDown() override { TznAPICaller::set_account_provider({}); }

  // Replaces the provider with one that returns its own copy of the account, so it can be called
  // again in the middle of a test and holds for the requests that follow. An empty token means
  // signed out. The device id contains a blank and a slash on purpose: it shows whether the client
  // encodes it when it becomes part of an address.
  void sign_in(const QString& token, const QString& avatar_url = {}) {
    TznAPIAccount acc;
    acc.token = token;
    acc.device_uuid = QStringLiteral("dev 1/x");
    acc.name = QStringLiteral("Ann");
    acc.avatar_url = avatar_url;
    acc.unionid_id = QStringLiteral("u-9");
    acc.user_id = QStringLiteral("id-7");
    TznAPICaller::set_account_provider([acc] { return acc; });
  }

  // How many MSG_INVALID_TOKEN broadcasts arrived once the posted events are delivered.
  int invalid_token_broadcasts() {
    // Broadcasts are counted when their posted events are delivered, not when a request fails, so
    // the queue must be run before reading the counter. The second pass picks up events posted
    // while the first was working. The counter runs on through the whole test; for the share of
    // one call, subtract an earlier reading.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return m_invalid_tokens;
  }

  // Members are destroyed in reverse order, so the service is still there while the client goes
  // away.
  TestCloud cloud;
  TznAPICaller api;
  int m_invalid_tokens = 0;
  // Declared after the counter it increments: the observer is destroyed first and cannot touch a
  // counter that is already gone.
  TznMessageObserver m_observer{[this](int msg, qintptr, qintptr) {
    if (msg == MSG_INVALID_TOKEN) ++m_invalid_tokens;
  }};
};

// Lower-case hex digest of the UTF-8 bytes. The sheet test applies it to the packed text, since
// that is what the service's checksum field covers.
QString md5(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The folder is used both as the current and as the previous one, as for a sheet that has not been
// moved. The content is given as plain text; packing it is the client's work.
TznStringDict new_sheet_dict(const QString& id, const QString& folder, const QString& content) {
  return {{"local_id", id},   {"directory_local_id", folder}, {"history_directory_local_id", folder},
          {"sort", "3"},      {"content", content},           {"modified_at", "2024-05-06 07:08:09:10"}};
}

// ---- headers and the request encodings

TEST_F(ApiCallerTest, HeadersCarryTheTokenOnlyWhenSignedIn) {
  TznDictArray groups;
  ASSERT_TRUE(api.get_directory(groups));
  const auto with = cloud.last_request();
  EXPECT_TRUE(with.tls);
  EXPECT_EQ(with.method, "GET");
  EXPECT_EQ(with.path, "/cloud/api/v1/alldata/directory");
  EXPECT_EQ(with.header("authorization"), QStringLiteral("Bearer ") + cloud.token());
  EXPECT_EQ(with.header("platform"), "1");
  EXPECT_EQ(with.header("pragma"), "no-cache");
  EXPECT_EQ(with.header("cache-control"), "no-cache");
  EXPECT_EQ(with.header("user-agent"), "Vello/WIN");

  // An empty token makes the same call go out without the authorization and platform headers,
  // while the user agent stays.
  sign_in(QString());
  cloud.answer_envelope("alldata/directory", 200, "success", json::array());  // the service would refuse it
  ASSERT_TRUE(api.get_directory(groups));
  const auto without = cloud.last_request();
  EXPECT_FALSE(without.has_header("authorization"));
  EXPECT_FALSE(without.has_header("platform"));
  EXPECT_EQ(without.header("user-agent"), "Vello/WIN");
  EXPECT_FALSE(api.logout());  // signed out: no request at all
  // One directory request per sign-in state; a third entry would mean that logout() went out
  // without a token.
  EXPECT_EQ(cloud.requests().size(), 2);
}

// The footer mixes characters that have a meaning in a form body (plus, ampersand, equals,
// percent) with non-ASCII ones. Getting it back unchanged shows that client and service agree on
// the encoding; the raw body is checked as well, because two matching mistakes would cancel out.
TEST_F(ApiCallerTest, FormValuesArePercentEncodedExactlyOnce) {
  const QString footer = QStringLiteral("a+b & c=d 100% é/中 ~");
  QString synced;
  int speed = 0;
  ASSERT_TRUE(api.update_settings(footer, 420, synced, speed));
  EXPECT_EQ(synced, footer);
  EXPECT_EQ(speed, 420);
  const auto req = cloud.last_request();
  EXPECT_EQ(req.method, "POST");
  EXPECT_TRUE(req.header("content-type").startsWith("application/x-www-form-urlencoded"));
  EXPECT_EQ(req.form.value("footer"), footer);
  EXPECT_EQ(req.form.value("readingspeed"), "420");
  // "a+b & c=d 100% " must appear as this run: plus becomes %2B, and a blank becomes %20 rather
  // than a plus sign.
  EXPECT_TRUE(req.body.contains("a%2Bb%20%26%20c%3Dd%20100%25%20"));
  EXPECT_FALSE(req.body.contains("%25%32"));
  EXPECT_EQ(cloud.settings().first, footer);
}

// The token becomes part of a header line, where a line break would begin another header. Such a
// token is turned down before a connection is made: the log stays empty and the result is
// API_NO_ANSWER. It does not count as a token refused by the service, so no broadcast follows.
TEST_F(ApiCallerTest, TokensWithBlanksOrControlsNeverReachTheWire) {
  for (const QString& bad : {QStringLiteral("abc def"), QStringLiteral("abc\r\nX-Evil: 1"), QStringLiteral("t\tok")}) {
    sign_in(bad);
    TznDictArray groups;
    EXPECT_FALSE(api.get_directory(groups));
    EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
  }
  EXPECT_TRUE(cloud.requests().isEmpty());
  EXPECT_EQ(invalid_token_broadcasts(), 0);
}

TEST_F(ApiCallerTest, RedirectsAreFollowedOnlyToHttps) {
  TznDictArray groups;
  // The redirect leads back to the same address. It is used up by the first request, so the second
  // one gets the ordinary list, which makes two logged requests.
  cloud.redirect("alldata/directory", cloud.api_base() + "/api/v1/alldata/directory");
  EXPECT_TRUE(api.get_directory(groups));
  EXPECT_EQ(cloud.count("alldata/directory"), 2);

  // Emptied so that the counts below cover the plain-http part alone.
  cloud.clear_log();
  cloud.redirect("alldata/directory", cloud.plain_base() + "/api/v1/alldata/directory");
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
  for (const auto& r : cloud.requests()) EXPECT_TRUE(r.tls) << r.path.toStdString();
  // One request: the encrypted one that was answered with the redirect. The target itself was not
  // contacted.
  EXPECT_EQ(cloud.requests().size(), 1);

  // Nor is a plain-http base address ever contacted.
  testsupport::set_deploy_setting("api_base", cloud.plain_base());
  // The total stays at one, so the base address is turned down before connecting.
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_EQ(cloud.requests().size(), 1);
}

TEST_F(ApiCallerTest, AnUntrustedCertificateIsRefused) {
  // A CA that did not sign our server's certificate.
  localcloud::TlsFiles stranger;
  std::string error;
  // Creates a second, unrelated CA in a directory of its own, leaving the files of the running
  // service as they are.
  ASSERT_TRUE(localcloud::ensure_tls_files(QString(testsupport::test_root() + "/tmp/stranger").toStdString(), stranger, error));
  // Set after SetUp() has configured the client, so the refusal also depends on the client taking
  // up the new bundle for the coming request. The failed handshake is reported like a missing
  // answer.
  testsupport::set_deploy_setting("ca_bundle", QString::fromStdString(stranger.ca_cert));
  TznDictArray groups;
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
}

// ---- error results

TEST_F(ApiCallerTest, ErrorAnswersGiveTheirResultCodes) {
  // One failing answer and what it must lead to: arrange prepares it, result is the expected
  // last_result(), and broadcasts is how many MSG_INVALID_TOKEN messages this one call adds. The
  // name only labels a failed check.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int result;
    int broadcasts;
  };
  // Failures below the envelope (HTTP status, lost connection, unreadable body) give
  // API_NO_ANSWER, while a readable envelope passes its own code on. Both forms of 401 broadcast,
  // but only the envelope form gives API_INVALID_TOKEN. A missing code reads as 0. The last two
  // rows end with 200 and still fail, because success also needs the message "success" and the
  // data: last_result() alone does not tell whether a call succeeded.
  const Case cases[] = {
      {"http 401", [&] { cloud.force_unauthorized(); }, API_NO_ANSWER, 1},
      {"code -401", [&] { cloud.answer_envelope("user/info", -401, "expired"); }, API_INVALID_TOKEN, 1},
      {"http 500", [&] { cloud.fail_http("user/info", 500); }, API_NO_ANSWER, 0},
      {"http 400 elsewhere", [&] { cloud.fail_http("user/info", 400); }, API_NO_ANSWER, 0},
      {"dropped", [&] { cloud.drop("user/info"); }, API_NO_ANSWER, 0},
      {"not json", [&] { cloud.answer_raw("user/info", 200, "<html>busy</html>"); }, API_NO_ANSWER, 0},
      {"array body", [&] { cloud.answer_raw("user/info", 200, "[1,2]"); }, API_NO_ANSWER, 0},
      {"no code", [&] { cloud.answer_raw("user/info", 200, R"({"msg":"success","data":{}})"); }, 0, 0},
      {"envelope 500", [&] { cloud.answer_envelope("user/info", 500, "oops", json::object()); }, 500, 0},
      {"wrong msg", [&] { cloud.answer_envelope("user/info", 200, "ok", json{{"name", "x"}}); }, 200, 0},
      {"no data", [&] { cloud.answer_envelope("user/info", 200, "success"); }, 200, 0},
  };
  for (const Case& c : cases) {
    // The counter is not reset between cases, so the reading taken here is subtracted after the
    // call.
    const int before = invalid_token_broadcasts();
    c.arrange();
    QString name, avatar, unionid, apple, user;
    // Starts at a value the service did not send, so the 0 expected below proves that a failed
    // call resets its outputs.
    int gender = 7;
    EXPECT_FALSE(api.get_user_info(name, avatar, gender, unionid, apple, user)) << c.name;
    EXPECT_EQ(TznAPICaller::last_result(), c.result) << c.name;
    EXPECT_TRUE(name.isEmpty()) << c.name;
    EXPECT_EQ(gender, 0) << c.name;
    EXPECT_EQ(invalid_token_broadcasts() - before, c.broadcasts) << c.name;
  }
}

TEST_F(ApiCallerTest, LastResultIsZeroUntilARequestEnds) {
  // The shut-down flush gives up on -100: before any request that would end it at once.
  EXPECT_EQ(TznAPICaller::last_result(), 0);
  cloud.drop("alldata/directory");
  TznDictArray groups;
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
}

TEST_F(ApiCallerTest, OverlongAnswersAreRefused) {
  // A well-formed envelope padded past 64 MiB: read whole, it would be a success.
  QByteArray body = R"({"code":200,"msg":"success","data":[]})";
  // Pads to exactly one byte over 64 MiB. Trailing blanks are allowed in JSON, so the length is
  // the only thing wrong with this answer.
  body.append(64 * 1024 * 1024 + 1 - body.size(), ' ');
  cloud.answer_raw("alldata/directory", 200, body);
  // Frees the test's own copy of the large body before the request runs.
  body.clear();
  TznDictArray groups;
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
  EXPECT_TRUE(api.get_directory(groups));  // the next ordinary answer is read as ever
}

TEST_F(ApiCallerTest, RunningEngineCountFollowsRequestsInFlight) {
  EXPECT_EQ(TznAPICaller::running_engine_count(), 0);
  // Holds the answer back for 600 ms, long enough for the main thread to see the request in
  // flight.
  cloud.delay("alldata/directory", 600);
  std::thread worker([&] {
    TznDictArray groups;
    api.get_directory(groups);
  });
  EXPECT_TRUE(testsupport::wait_until([] { return TznAPICaller::running_engine_count() == 1; }, 3000));
  // Once the worker has ended, its call has returned, and by then the request must have left the
  // count.
  worker.join();
  EXPECT_EQ(TznAPICaller::running_engine_count(), 0);
  // Read on the main thread although the worker made the request: the result code is shared
  // between threads, so a request elsewhere can change it.
  EXPECT_EQ(TznAPICaller::last_result(), API_SUCCESS);
}

// ---- account operations

TEST_F(ApiCallerTest, AccountOperations) {
  int clients = 0, interval = 0;
  // The answer is arranged under the decoded device id. The service gives the time in milliseconds
  // and the client hands out whole seconds: 30500 becomes 30, the rest being cut off.
  cloud.answer_envelope("sync/dev 1/x", 200, "success", json{{"count", 3}, {"time", 30500}});
  ASSERT_TRUE(api.sync_alive(clients, interval));
  EXPECT_EQ(clients, 3);
  EXPECT_EQ(interval, 30);
  // The slash must travel as %2F; unencoded, it would split the device id into two path segments.
  EXPECT_EQ(cloud.last_request().target, "/cloud/api/v1/sync/dev%201%2Fx");
  // An answer with only one of the two numbers is a failure, and the client count left from the
  // call before is set back to 0.
  cloud.answer_envelope("sync/dev 1/x", 200, "success", json{{"count", 2}});  // no "time"
  EXPECT_FALSE(api.sync_alive(clients, interval));
  EXPECT_EQ(clients, 0);

  qint64 seconds = 0;
  cloud.answer_envelope("jwt/validity", 200, "success", json{{"validity_period", 12345}});
  ASSERT_TRUE(api.token_seconds_left(seconds));
  EXPECT_EQ(seconds, 12345);

  QString token;
  ASSERT_TRUE(api.refresh_token(token));
  EXPECT_NE(token, cloud.token());
  EXPECT_TRUE(cloud.token_valid(token));
  // A success envelope is not enough: an empty token counts as a failed refresh.
  cloud.answer_envelope("jwt/refresh", 200, "success", json{{"token", ""}});
  EXPECT_FALSE(api.refresh_token(token));

  QString name, avatar, unionid, apple, user;
  int gender = 0;
  cloud.answer_envelope("user/info", 200, "success",
                        json{{"name", "Zoë"}, {"avatar", ""}, {"sex", 2}, {"unionid_id", "union-1"}, {"apple_id", "ap-1"},
                             {"_id", "user-1"}});
  ASSERT_TRUE(api.get_user_info(name, avatar, gender, unionid, apple, user));
  EXPECT_EQ(name, QStringLiteral("Zoë"));
  EXPECT_EQ(gender, 2);
  EXPECT_EQ(unionid, "union-1");
  EXPECT_EQ(apple, "ap-1");
  EXPECT_EQ(user, "user-1");

  QString footer;
  int speed = 0;
  cloud.set_settings("Footer", 250);
  ASSERT_TRUE(api.get_settings(footer, speed));
  EXPECT_EQ(footer, "Footer");
  EXPECT_EQ(speed, 250);
  // A reading speed that is not a number becomes 0 without failing the call, so the footer in the
  // same answer is still usable.
  cloud.answer_envelope("user/set", 200, "success", json{{"footer", "f"}, {"readingspeed", "fast"}});
  ASSERT_TRUE(api.get_settings(footer, speed));
  EXPECT_EQ(speed, 0);

  TznDictArray notices;
  cloud.answer_envelope("user/notice", 200, "success",
                        json::array({{{"_id", "n1"}, {"system", "win"}, {"build", "9"}, {"content", "Hello"}, {"format", "text"}}}));
  ASSERT_TRUE(api.notice(notices));
  ASSERT_EQ(notices.size(), 1);
  EXPECT_EQ(notices[0].value("content"), "Hello");
  EXPECT_EQ(cloud.last_request().form.value("system"), "win");
  EXPECT_TRUE(cloud.last_request().form.contains("build"));

  EXPECT_TRUE(api.logout());
  EXPECT_EQ(cloud.last_request().key, "user/logout");
}

TEST_F(ApiCallerTest, PresenceNeedsADeviceId) {
  // An account with a token but no device id. The presence address ends in that id, so the call
  // has to fail before anything is sent.
  TznAPICaller::set_account_provider([token = cloud.token()] {
    TznAPIAccount acc;
    acc.token = token;
    return acc;
  });
  int clients = 0, interval = 0;
  EXPECT_FALSE(api.sync_alive(clients, interval));
  EXPECT_TRUE(cloud.requests().isEmpty());
}

// The device id goes out only where a request needs it (the presence request's address): no
// log line shows it, also when the service's error page repeats that address.
QStringList g_log_lines;
// Guards the collected lines, since a message handler runs on whichever thread logs. Both are
// globals because Qt takes the handler as a plain function pointer, which a capturing lambda
// cannot become.
std::mutex g_log_lock;

TEST_F(ApiCallerTest, LogLinesNeverShowTheDeviceId) {
  const QString device = QStringLiteral("6f1d2a9e-3b4c-4d5e-8f70-1a2b3c4d5e6f");
  TznAPICaller::set_account_provider([device, token = cloud.token()] {
    TznAPIAccount acc;
    acc.token = token;
    acc.device_uuid = device;
    return acc;
  });
  const QByteArray echo = "Cannot GET /cloud/api/v1/sync/" + device.toLatin1();
  // Two answers are lined up for the same address and used in this order: first an error page that
  // repeats the device id, then a body that cannot be parsed and carries the id at its very end.
  cloud.fail_http(QStringLiteral("sync/") + device, 500, 1, echo);
  cloud.answer_raw(QStringLiteral("sync/") + device, 200, "[[[[" + QByteArray(300000, '[') + echo);
  g_log_lines.clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    std::lock_guard g(g_log_lock);
    g_log_lines << m;
  });
  int clients = 0, interval = 0;
  EXPECT_FALSE(api.sync_alive(clients, interval));  // the error page
  EXPECT_FALSE(api.sync_alive(clients, interval));  // an answer nested too deep
  // Restored before the checks, because a failing ASSERT leaves the test at once and would
  // otherwise keep the collecting handler installed for later tests.
  qInstallMessageHandler(previous);
  std::lock_guard g(g_log_lock);
  // Each of the two failed calls has to log something; with an empty list the loop below would
  // pass without having checked a line.
  ASSERT_GE(g_log_lines.size(), 2);
  for (const QString& line : g_log_lines) {
    EXPECT_FALSE(line.contains(device, Qt::CaseInsensitive)) << line.toStdString();
    EXPECT_TRUE(line.contains(QLatin1String("act Err"))) << line.toStdString();
  }
}

// An empty name or an empty file path means "leave this as it is": the part is omitted instead of
// being sent empty. The first call therefore carries no file and the second no name field.
TEST_F(ApiCallerTest, NameAndAvatarGoAsMultipart) {
  QString name, url;
  ASSERT_TRUE(api.update_username_and_avatar(QStringLiteral("Jürgen"), QString(), name, url));
  EXPECT_EQ(name, QStringLiteral("Jürgen"));
  auto req = cloud.last_request();
  EXPECT_TRUE(req.header("content-type").startsWith("multipart/form-data"));
  EXPECT_EQ(req.form.value("name"), QStringLiteral("Jürgen"));
  EXPECT_TRUE(req.files.isEmpty());

  const QString file = testsupport::test_root() + "/tmp/avatar.jpg";
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Four marker bytes plus the ten characters of " fake jpeg" make 14. The blank after \xe0 is
  // needed: it ends the hex escape, which would otherwise take in the "f" that follows.
  f.write(QByteArray("\xff\xd8\xff\xe0 fake jpeg", 14));
  // Closing writes the buffered bytes out, so the client finds the complete file when it opens it
  // by path.
  f.close();
  ASSERT_TRUE(api.update_username_and_avatar(QString(), file, name, url));
  req = cloud.last_request();
  EXPECT_FALSE(req.form.contains("name"));
  ASSERT_EQ(req.files.size(), 1);
  EXPECT_EQ(req.files[0].field, "avatar");
  EXPECT_EQ(req.files[0].filename, "avatar.jpg");
  EXPECT_EQ(req.files[0].content_type, "image/jepg");
  EXPECT_EQ(cloud.avatar_data(), req.files[0].data);
  EXPECT_EQ(url, cloud.profile().value("avatar"));
  EXPECT_TRUE(url.startsWith("https://"));
}

// ---- folders

TEST_F(ApiCallerTest, FolderOperationsAnswerTheWholeLiveList) {
  TznDictArray groups;
  ASSERT_TRUE(api.get_directory(groups));
  ASSERT_EQ(groups.size(), 3);
  EXPECT_EQ(groups[2].value("local_id"), "2");
  EXPECT_EQ(groups[2].value("sort"), "2");  // numbers arrive as text

  const TznStringDict folder{{"local_id", "f-1"}, {"name", "Work"}, {"icon", "3"}, {"primary_directory_local_id", ""},
                             {"sort", "5"}, {"sort_type", "1"}, {"usn", "0"}, {"history_primary_directory_id", ""}};
  ASSERT_TRUE(api.new_directory(folder, groups));
  EXPECT_EQ(groups.size(), 4);
  // The whole dictionary travels as it is, empty fields included, with nothing added or left out.
  EXPECT_EQ(cloud.last_request().form, folder);

  TznStringDict renamed = folder;
  renamed["name"] = QStringLiteral("Büro");
  // Creating the folder gave it a new usn on the service. The update has to carry that one; the
  // "0" copied from the local dictionary is out of date.
  renamed["usn"] = cloud.folder("f-1")->value("usn");
  bool need_sync = true;
  ASSERT_TRUE(api.batch_update_directory({renamed, TznStringDict{{"local_id", "0"}, {"sort_type", "2"}, {"usn", "1"}}},
                                         groups, need_sync));
  EXPECT_FALSE(need_sync);
  EXPECT_EQ(cloud.folder("f-1")->value("name"), QStringLiteral("Büro"));
  const auto batch = cloud.last_request();
  EXPECT_EQ(batch.form.value("usn"), renamed["usn"]);
  const json sent = json::parse(batch.form.value("data").toStdString());
  ASSERT_EQ(sent.size(), 2u);
  // Numbers stay text inside the JSON list as well, just as the dictionaries hold them.
  EXPECT_TRUE(sent[0]["sort"].is_string());

  // A conflict makes the call return false, but it is not an empty-handed failure: need_sync
  // becomes true and the list holds the service's folders for merging.
  cloud.force_conflict("directory/batch");
  EXPECT_FALSE(api.batch_update_directory({renamed}, groups, need_sync));
  EXPECT_TRUE(need_sync);
  EXPECT_EQ(groups.size(), 4);

  // Ids are joined with commas into one field, and an id the service does not know does not spoil
  // the deletion of the others. The folder stays on the service marked as deleted, while the
  // returned list leaves it out.
  ASSERT_TRUE(api.delete_groups({"f-1", "nope"}, groups));
  EXPECT_EQ(cloud.last_request().form.value("local_id"), "f-1,nope");
  EXPECT_EQ(groups.size(), 3);
  EXPECT_EQ(cloud.folder("f-1")->value("deleted"), "1");

  // Placed under folder "1", the one emptied here, so the list must come back with the three
  // folders from the start.
  cloud.server_put_folder({{"local_id", "t-1"}, {"name", "Old"}, {"primary_directory_local_id", "1"}});
  ASSERT_TRUE(api.empty_trash(groups));
  EXPECT_EQ(groups.size(), 3);

  // A success envelope whose data is an object instead of a list fails, and the folders from the
  // previous call are cleared rather than left behind as if they were current.
  cloud.answer_envelope("alldata/directory", 200, "success", json{{"oops", 1}});  // no list
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_TRUE(groups.isEmpty());
}

// ---- sheets

TEST_F(ApiCallerTest, NewSheetsTravelPackedAndAreCreatedOnce) {
  const QString text = QStringLiteral("# Title\n\nBody with ünïcode and +plus+\n");
  TznStringDict sync;
  bool missing = true;
  ASSERT_TRUE(api.new_sheet(new_sheet_dict("s-1", "0", text), sync, missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(sync.value("local_id"), "s-1");
  EXPECT_FALSE(sync.value("usn").isEmpty());
  // A fresh sheet begins with both counters equal; later they move apart, as content and metadata
  // are updated by separate calls.
  EXPECT_EQ(sync.value("content_usn"), sync.value("usn"));
  const auto req = cloud.last_request();
  EXPECT_FALSE(req.form.contains("content"));
  // Packing the same text twice must give the same result, since this compares the sent field with
  // a second packing. The plain content field is dropped, and the checksum covers the packed form.
  EXPECT_EQ(req.form.value("zip_content"), TznAPICaller::gzip_string(text));
  EXPECT_EQ(req.form.value("zip_md5"), md5(req.form.value("zip_content")));
  EXPECT_EQ(cloud.sheet("s-1")->value("content"), text);

  // Sent again after a lost answer: the same sheet, no second one.
  const int sheets = cloud.sheet_ids().size();
  TznStringDict again;
  ASSERT_TRUE(api.new_sheet(new_sheet_dict("s-1", "0", text), again, missing));
  EXPECT_EQ(again, sync);
  EXPECT_EQ(cloud.sheet_ids().size(), sheets);

  // The service's own refusal because of an unknown folder sets the missing flag and gives
  // API_ARTICLE_REJECTED. The sync fields of the earlier success are cleared, so they cannot be
  // taken for this sheet's.
  ASSERT_FALSE(api.new_sheet(new_sheet_dict("s-2", "no-such-folder", text), sync, missing));
  EXPECT_TRUE(missing);
  EXPECT_EQ(TznAPICaller::last_result(), API_ARTICLE_REJECTED);
  EXPECT_TRUE(sync.isEmpty());

  // A 400 that is no answer of the service (a request that did not arrive readable, a proxy's
  // page) says nothing of the folder: the sheet stays where it is and goes again.
  cloud.answer_raw("article", 400, "the request is malformed");
  ASSERT_FALSE(api.new_sheet(new_sheet_dict("s-3", "0", text), sync, missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
}

TEST_F(ApiCallerTest, ContentUpdatesAndConflicts) {
  const QString id = TestCloud::guide_sheet_ids()[0];
  const QString usn = cloud.sheet(id)->value("content_usn");
  TznStringDict sync;
  bool conflict = true;
  // Used three times without change. The first call raises the sheet's content_usn on the service,
  // and from then on the value in here is stale.
  const TznStringDict update{{"local_id", id}, {"content_usn", usn}, {"content", "new text"},
                             {"modified_at", "2024-05-06"}};
  ASSERT_TRUE(api.update_sheet(update, sync, conflict));
  EXPECT_FALSE(conflict);
  EXPECT_GT(sync.value("content_usn").toLongLong(), usn.toLongLong());
  EXPECT_EQ(cloud.sheet(id)->value("content"), "new text");

  // Another device wrote meanwhile: the stale content_usn is answered as a conflict.
  cloud.server_edit_sheet(id, "their text");
  ASSERT_FALSE(api.update_sheet(update, sync, conflict));
  EXPECT_TRUE(conflict);
  EXPECT_EQ(sync.value("local_id"), id);
  EXPECT_EQ(cloud.sheet(id)->value("content"), "their text");

  // HTTP 400 to "article/update" is no conflict.
  cloud.fail_http("article/update", 400);
  // The flag is still true from the conflict above, so this also shows that it is written anew by
  // the call.
  ASSERT_FALSE(api.update_sheet(update, sync, conflict));
  EXPECT_FALSE(conflict);
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
}

TEST_F(ApiCallerTest, MetadataBatchesReportSuccessesAndErrors) {
  const QStringList ids = TestCloud::guide_sheet_ids();
  const QString usn0 = cloud.sheet(ids[0])->value("usn");
  TznStringArray errors;
  TznDictArray done;
  // Three outcomes in one batch: a current usn succeeds, an outdated "0" is reported as an error,
  // and so is an unknown sheet. The call returns true all the same, so a caller must look at the
  // error list to learn what was not applied.
  ASSERT_TRUE(api.batch_update_sheets(
      {TznStringDict{{"local_id", ids[0]}, {"usn", usn0}, {"directory_local_id", "0"}, {"history_directory_local_id", "2"}, {"sort", "9"}},
       TznStringDict{{"local_id", ids[1]}, {"usn", "0"}, {"directory_local_id", "0"}, {"history_directory_local_id", "2"}, {"sort", "1"}},
       TznStringDict{{"local_id", "ghost"}, {"usn", "5"}, {"directory_local_id", "0"}, {"history_directory_local_id", "0"}, {"sort", "1"}}},
      errors, done));
  EXPECT_EQ(errors, (TznStringArray{ids[1], "ghost"}));
  ASSERT_EQ(done.size(), 1);
  EXPECT_EQ(done[0].value("local_id"), ids[0]);
  EXPECT_EQ(done[0].value("usn"), cloud.sheet(ids[0])->value("usn"));
  EXPECT_EQ(cloud.sheet(ids[0])->value("directory_local_id"), "0");
}

TEST_F(ApiCallerTest, SheetListsAndDeletions) {
  const QStringList ids = TestCloud::guide_sheet_ids();
  TznDictArray changed, deleted;
  // The full check: an empty local list sends "[]" and lists every sheet with its MD5.
  ASSERT_TRUE(api.get_sheets({}, changed, deleted));
  EXPECT_EQ(cloud.last_request().form.value("data"), "[]");
  ASSERT_EQ(changed.size(), 5);
  for (const auto& s : changed) EXPECT_FALSE(s.value("zip_md5").isEmpty());
  EXPECT_TRUE(deleted.isEmpty());

  TznDictArray local;
  // Recorded before the deletions and the edit below, so it stands for a device that has not heard
  // of them. The extra sort field is there to show that the client strips what the comparison does
  // not need.
  for (const auto& s : changed) local << TznStringDict{{"local_id", s["local_id"]}, {"usn", s["usn"]}, {"content_usn", s["content_usn"]}, {"sort", "x"}};
  ASSERT_TRUE(api.delete_sheets({ids[0], ids[1]}));
  EXPECT_EQ(cloud.last_request().form.value("local_id"), ids[0] + "," + ids[1]);
  cloud.server_edit_sheet(ids[2], "edited elsewhere");
  ASSERT_TRUE(api.get_sheets(local, changed, deleted));
  const json sent = json::parse(cloud.last_request().form.value("data").toStdString());
  EXPECT_EQ(sent[0].size(), 3u);  // only local_id, usn, content_usn
  // Of the five sheets one was edited and two were deleted; the two untouched ones turn up in
  // neither list.
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0].value("local_id"), ids[2]);
  ASSERT_EQ(deleted.size(), 2);

  // A deleted sheet reads back as "gone": success with an empty dictionary.
  TznStringDict sheet{{"stale", "x"}};
  ASSERT_TRUE(api.get_sheet(ids[0], sheet));
  EXPECT_TRUE(sheet.isEmpty());
  ASSERT_TRUE(api.get_sheet(ids[2], sheet));
  EXPECT_EQ(sheet.value("content"), "edited elsewhere");
  EXPECT_EQ(sheet.value("local_id"), ids[2]);
}

TEST_F(ApiCallerTest, DownloadedContentsUnpackOrFail) {
  // The service always packs; the program also reads a plain text.
  cloud.answer_envelope("article/p-1", 200, "success", json{{"local_id", "p-1"}, {"plain_content", "plain text body"}});
  TznStringDict sheet;
  ASSERT_TRUE(api.get_sheet("p-1", sheet));
  EXPECT_EQ(sheet.value("content"), "plain text body");

  // A damaged packed content fails the download instead of arriving as an empty sheet.
  cloud.answer_envelope("article/p-1", 200, "success",
                        json{{"local_id", "p-1"}, {"zip_content", "H4sIAAAA!!broken"}, {"content_usn", 3}});
  EXPECT_FALSE(api.get_sheet("p-1", sheet));
  EXPECT_TRUE(sheet.isEmpty());

  // Blanks in place of plus signs are tolerated.
  QString text = "x";
  QString packed;
  // Not every packed text contains a plus sign, so the input is varied until one does. The
  // assignment inside the call keeps the text in step with its packed form for the comparison
  // below.
  for (int i = 0; !packed.contains('+'); ++i) packed = TznAPICaller::gzip_string(text = QString("more %1 ~~>>>").arg(i));
  cloud.answer_envelope("article/p-1", 200, "success",
                        json{{"local_id", "p-1"}, {"zip_content", packed.replace('+', ' ').toStdString()},
                             {"usn", 4.0}, {"tags", json::array({"a"})}, {"owner", json::object()}, {"gone", nullptr}});
  ASSERT_TRUE(api.get_sheet("p-1", sheet));
  EXPECT_EQ(sheet.value("content"), text);
  // Only the scalar fields of the sheet object arrive.
  EXPECT_EQ(sheet.value("usn"), "4");
  EXPECT_FALSE(sheet.contains("tags"));
  EXPECT_FALSE(sheet.contains("owner"));
  EXPECT_TRUE(sheet.contains("gone"));
}

// ---- publishing

TEST_F(ApiCallerTest, PublishingGoesToTheSharingHost) {
  // Name, avatar and the two user ids do not come from the parameters: the client adds them from
  // the signed-in account, and the stored share is checked for them below.
  sign_in(cloud.token(), "https://example.invalid/a.jpg");
  const TznStringDict params{{"content", "# Shared\n\ntext"}, {"password", "ab12"}, {"ended_at", "7"}, {"is_private", "1"}};
  QString hash;
  ASSERT_TRUE(api.create_share_link(params, hash));
  EXPECT_FALSE(hash.isEmpty());
  const auto req = cloud.last_request();
  EXPECT_TRUE(req.share);
  EXPECT_EQ(req.path, "/share/api/v1/article");
  // Unlike a new sheet, a share keeps the field name "content" for the packed text and sends no
  // checksum.
  EXPECT_EQ(req.form.value("content"), TznAPICaller::gzip_string(params["content"]));
  EXPECT_FALSE(req.form.contains("zip_md5"));
  const TznStringDict share = cloud.shares().value(0);
  EXPECT_EQ(share.value("content"), params["content"]);
  EXPECT_EQ(share.value("avatar"), "https://example.invalid/a.jpg");
  EXPECT_EQ(share.value("name"), "Ann");
  EXPECT_EQ(share.value("unionid_id"), "u-9");
  EXPECT_EQ(share.value("user_id"), "id-7");
  EXPECT_EQ(share.value("password"), "ab12");

  // Without an avatar address the field is left out rather than sent empty.
  sign_in(cloud.token());
  ASSERT_TRUE(api.create_share_link(params, hash));
  EXPECT_FALSE(cloud.last_request().form.contains("avatar"));

  // The same HTTP status means different things per operation: here 400 is a rejected text, while
  // for "article/update" it is API_NO_ANSWER. The hash of the previous share is cleared.
  cloud.fail_http("share/article", 400);
  EXPECT_FALSE(api.create_share_link(params, hash));
  EXPECT_TRUE(hash.isEmpty());
  EXPECT_EQ(TznAPICaller::last_result(), API_ARTICLE_REJECTED);
}

}  // namespace

// ---- hostile answers

namespace {
// Builds valid JSON whose data is a list nested to the given depth, for example [[]] for 2. As the
// brackets balance, the depth is the only reason to refuse it.
QByteArray nested_envelope(int levels) {
  QByteArray body = R"({"code":200,"msg":"success","data":)";
  body.append(QByteArray(levels, '['));
  body.append(QByteArray(levels, ']'));
  body.append('}');
  return body;
}
}  // namespace

TEST_F(ApiCallerTest, DeeplyNestedAnswersFailWithoutRecursion) {
  // Far under the answer cap; copying or freeing such a value recursed once per level.
  cloud.answer_raw("alldata/directory", 200, nested_envelope(300000));
  TznDictArray groups;
  EXPECT_FALSE(api.get_directory(groups));
  EXPECT_EQ(TznAPICaller::last_result(), API_NO_ANSWER);
  // The token check runs on the main thread.
  cloud.answer_raw("jwt/validity", 200, nested_envelope(300000));
  qint64 seconds = 1;
  EXPECT_FALSE(api.token_seconds_left(seconds));
  EXPECT_EQ(seconds, 0);

  // Brackets inside strings do not count; a modest depth is an ordinary answer.
  QByteArray deep_field = R"({"code":200,"msg":"success","data":{"local_id":"p-1","plain_content":")";
  // The 1000 brackets and the escaped quote are inside a string, and a depth check that took \"
  // for the end of the string would count wrongly from there on. The 40 real levels after it must
  // be accepted.
  deep_field += QByteArray(1000, '[') + R"(\"{","extra":)" + QByteArray(40, '[') + QByteArray(40, ']') + "}}";
  cloud.answer_raw("article/p-1", 200, deep_field);
  TznStringDict sheet;
  ASSERT_TRUE(api.get_sheet("p-1", sheet));
  EXPECT_EQ(sheet.value("content"), QString(1000, '[') + "\"{");
}

TEST_F(ApiCallerTest, PackedContentsUnpackOnlyUpToTheCap) {
  // 160 MiB of zeros in about 160 KB: past the 64 MiB a text may unpack to.
  const QString bomb = testsupport::packed_zeros(160LL * 1024 * 1024);
  // Packed, the text is far below the limit for a whole answer, so the refusal has to come from
  // the limit on unpacking.
  ASSERT_LT(bomb.size(), 1024 * 1024);
  // Started after the packed text has been built, so that memory is not counted.
  const testsupport::MemoryRise rise;
  QString out = "stale";
  EXPECT_FALSE(TznAPICaller::ungzip_string(bomb, out));
  EXPECT_TRUE(out.isEmpty());
  // This overload reports failure as an empty text, which looks the same as a packed empty text;
  // callers that must tell them apart need the one that returns a bool.
  EXPECT_TRUE(TznAPICaller::ungzip_string(bomb).isEmpty());
  cloud.answer_envelope("article/p-1", 200, "success", json{{"local_id", "p-1"}, {"zip_content", bomb.toStdString()}});
  TznStringDict sheet;
  EXPECT_FALSE(api.get_sheet("p-1", sheet));
  EXPECT_TRUE(sheet.isEmpty());
  // Unbounded, one such text took its size three times over (bytes, then UTF-16).
  EXPECT_LT(rise.bytes(), 256LL * 1024 * 1024);

  // Just under the cap still unpacks.
  const QString big = testsupport::packed_zeros(64LL * 1024 * 1024 - 1);
  ASSERT_TRUE(TznAPICaller::ungzip_string(big, out));
  EXPECT_EQ(out.size(), 64LL * 1024 * 1024 - 1);
}

// A new token has to meet the same demands as one being sent: no line breaks, tabs, non-ASCII
// letters or leading blanks. On refusal the output is emptied, so neither the old value nor the
// unusable one is left for the caller to store.
TEST_F(ApiCallerTest, ARefreshedTokenThatCannotBeSentIsNoRefresh) {
  for (const char* bad : {"new token\r\nX-Evil: 1", "tab\there", "caf\u00e9", " lead"}) {
    cloud.answer_envelope("jwt/refresh", 200, "success", json{{"token", bad}});
    QString token = "old";
    EXPECT_FALSE(api.refresh_token(token)) << bad;
    EXPECT_TRUE(token.isEmpty()) << bad;
  }
  QString token;
  ASSERT_TRUE(api.refresh_token(token));
  EXPECT_TRUE(cloud.token_valid(token));
}

TEST_F(ApiCallerTest, ListsWhoseElementsAreNotAllObjectsFail) {
  // The first element is valid, so a check of the first element alone would let this list through.
  const json mixed = json::parse(R"([{"local_id":"0"}, 1, "x"])");
  const json scalars = json::parse("[1,2,3]");
  // Every list operation, by the act that answers it.
  struct Op {
    const char* act;
    std::function<json(const json&)> wrap;  // the list as the act's "data"
    std::function<bool()> call;
  };
  TznDictArray list;
  TznStringArray errors;
  bool need_sync = true;
  const auto same = [](const json& l) { return l; };
  const Op ops[] = {
      {"alldata/directory", same, [&] { return api.get_directory(list); }},
      {"directory", same, [&] { return api.new_directory({{"local_id", "f"}}, list); }},
      {"directory/delete", same, [&] { return api.delete_groups({"f"}, list); }},
      {"rubbish/delete", same, [&] { return api.empty_trash(list); }},
      {"directory/batch", same, [&] { return api.batch_update_directory({{{"local_id", "0"}}}, list, need_sync); }},
      {"user/notice", same, [&] { return api.notice(list); }},
      {"article/batch", [](const json& l) { return json{{"error_arr", json::array()}, {"success_arr", l}}; },
       [&] { return api.batch_update_sheets({{{"local_id", "s"}}}, errors, list); }},
      {"alldata/article", [](const json& l) { return json{{"article", l}, {"delete", json::array()}}; },
       [&] {
         // The wrapper also returns true when the second output list is not empty, so the single
         // EXPECT_FALSE below covers both the failure and the clearing of that list.
         TznDictArray deleted;
         return api.get_sheets({}, list, deleted) || !deleted.isEmpty();
       }},
      {"alldata/article", [](const json& l) { return json{{"article", json::array()}, {"delete", l}}; },
       [&] {
         TznDictArray deleted;
         return api.get_sheets({}, list, deleted) || !deleted.isEmpty();
       }},
  };
  for (const Op& op : ops) {
    for (const json& bad : {mixed, scalars}) {
      SCOPED_TRACE(std::string(op.act) + " " + bad.dump());
      cloud.answer_envelope(op.act, 200, "success", op.wrap(bad));
      // Refilled before each call, so an empty list afterwards proves that the operation cleared
      // it.
      list = {TznStringDict{{"stale", "1"}}};
      EXPECT_FALSE(op.call());
      EXPECT_TRUE(list.isEmpty());
    }
  }
  // The folder batch's conflict answer carries a list to merge: a broken one is nothing to merge.
  cloud.answer_envelope("directory/batch", 400, "conflict", scalars);
  // A conflict normally asks for a merge through need_sync. With an unusable list the flag must be
  // false, or the caller would merge an empty list into its folders.
  EXPECT_FALSE(api.batch_update_directory({{{"local_id", "0"}}}, list, need_sync));
  EXPECT_FALSE(need_sync);
  EXPECT_TRUE(list.isEmpty());
  // An empty list is a list.
  cloud.answer_envelope("user/notice", 200, "success", json::array());
  EXPECT_TRUE(api.notice(list));
}
