// Faults of the local service found by attacking it as a hostile neighbour or as two devices of
// one account would; each test is disabled until its fault is mended.
#include <gtest/gtest.h>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cloud/api_caller.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "foundation/text_utils.h"
#include "platform/settings.h"

using testsupport::HttpsAnswer;
using testsupport::LocalCloudProcess;

namespace {

class LocalCloudBreakTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clear_deploy_settings(); }
  void TearDown() override { TznAPICaller::set_account_provider({}); }

  // The program's API client as the device named, signed in with the token.
  void as_device(const QString& token, const QString& device) {
    TznAPIAccount acc;
    acc.token = token;
    acc.device_uuid = device;
    acc.name = QStringLiteral("Ann");
    TznAPICaller::set_account_provider([acc] { return acc; });
  }

  // A new sheet in the inbox as a device creates it, with the text given.
  static TznStringDict created_sheet(const QString& id, const QString& text) {
    return TznStringDict{{"local_id", id},  {"directory_local_id", "0"}, {"history_directory_local_id", "0"},
                         {"sort", "1"},     {"content", text},           {"modified_at", "2026-12-17 10:00:00:0"}};
  }

  LocalCloudProcess service;
};

// A handful of connections that never say anything (any program of any user can open them)
// hold every worker of the service until its 30 s read limit: the program's own calls wait
// behind them. Sound: a silent connection costs no worker, or is dropped within a few seconds.
TEST_F(LocalCloudBreakTest, SilentConnectionsDoNotHoldUpThePrograms) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  const QUrl base(service.base());
  std::vector<std::unique_ptr<QTcpSocket>> silent;
  for (int i = 0; i < 16; ++i) {
    silent.push_back(std::make_unique<QTcpSocket>());
    silent.back()->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(base.port()));
    ASSERT_TRUE(silent.back()->waitForConnected(5000));
  }
  // The call runs beside the test; after the bound the silent connections go, so it ends soon.
  auto call = std::async(std::launch::async, [&] { return service.api(QStringLiteral("user/info"), token); });
  const bool in_time = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  silent.clear();
  const HttpsAnswer info = call.get();
  EXPECT_TRUE(in_time) << "the program's call waited behind connections that say nothing";
  EXPECT_EQ(info.status, 200) << info.error.toStdString();
}

// A program keeps its connection and sends its calls one after the other on it: every call is
// answered, however many came before (each worker serves many connections in turn, so nothing
// one of them leaves behind may spoil the next one's reads).
TEST_F(LocalCloudBreakTest, CallsOnAKeptConnectionAreAllAnswered) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(service.ca_file()));
  const quint16 port = static_cast<quint16>(QUrl(service.base()).port());
  const QByteArray body = "a=b";
  const QByteArray head = "POST /cloud/api/v1/user/info HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n";
  for (int round = 0; round < 4; ++round) {
    QSslSocket s;
    s.setSslConfiguration(tls);
    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(s.waitForEncrypted(10000)) << s.errorString().toStdString();
    for (int call = 0; call < 40; ++call) {
      // The head and the body as two writes, as clients often send them.
      s.write(head);
      s.flush();
      s.write(body);
      QByteArray answer;
      qsizetype length = -1, header_end = -1;
      while (header_end < 0 || answer.size() < header_end + length) {
        ASSERT_TRUE(s.waitForReadyRead(10000)) << "call " << call << " of round " << round << " got no answer";
        answer += s.readAll();
        header_end = answer.indexOf("\r\n\r\n");
        if (header_end >= 0) {
          header_end += 4;
          const qsizetype at = answer.toLower().indexOf("content-length:");
          length = at < 0 ? 0 : answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        }
      }
      ASSERT_TRUE(answer.startsWith("HTTP/1.1 401")) << "call " << call << ": " << answer.left(200).toStdString();
    }
  }
}

// Two devices move two folders into each other from the same older state: the service takes
// both, and the list holds X under Y and Y under X, out of reach of the root on every device.
// Sound: the second move (written over an older state) is refused for a new fetch, so the list stays a tree.
TEST_F(LocalCloudBreakTest, FolderMovesOfTwoDevicesNeverMakeACycle) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  for (const char* id : {"X", "Y"})
    ASSERT_EQ(service.api("directory", token, {{"local_id", id}, {"name", id}, {"primary_directory_local_id", ""}}).status, 200);
  const auto list = nlohmann::json::parse(service.api("alldata/directory", token).body.toStdString());
  std::string usn_x, usn_y;
  for (const auto& f : list["data"]) {
    if (f["local_id"] == "X") usn_x = std::to_string(f["usn"].get<long long>());
    if (f["local_id"] == "Y") usn_y = std::to_string(f["usn"].get<long long>());
  }
  // Device A puts X into Y; device B, which has not seen that yet, puts Y into X.
  const std::string a = R"([{"local_id":"X","primary_directory_local_id":"Y","usn":)" + usn_x + "}]";
  const std::string b = R"([{"local_id":"Y","primary_directory_local_id":"X","usn":)" + usn_y + "}]";
  EXPECT_EQ(nlohmann::json::parse(service.api("directory/batch", token, {{"data", QString::fromStdString(a)}}).body.toStdString())
                .value("code", 0),
            200);
  // B's move is answered as the program's client reads a stale change: need sync, with the list.
  const auto refused =
      nlohmann::json::parse(service.api("directory/batch", token, {{"data", QString::fromStdString(b)}}).body.toStdString());
  EXPECT_EQ(refused.value("code", 0), 400);
  EXPECT_TRUE(refused["data"].is_array());
  // A move of X written over the state before A's move is refused too, and a rename beside it still holds.
  const std::string stale = R"([{"local_id":"X","primary_directory_local_id":"","usn":)" + usn_x +
                            R"(},{"local_id":"Y","name":"Y2","usn":)" + usn_y + "}]";
  EXPECT_EQ(nlohmann::json::parse(service.api("directory/batch", token, {{"data", QString::fromStdString(stale)}}).body.toStdString())
                .value("code", 0),
            400);

  const auto after = nlohmann::json::parse(service.api("alldata/directory", token).body.toStdString());
  std::map<std::string, std::string> parent;
  for (const auto& f : after["data"]) {
    parent[f["local_id"]] = f["primary_directory_local_id"];
    if (f["local_id"] == "Y") EXPECT_EQ(f["name"], "Y2");
  }
  EXPECT_EQ(parent["X"], "Y") << "A's move holds";
  for (const auto& [id, p] : parent) {
    std::string at = id;
    int steps = 0;
    while (!parent[at].empty() && steps < 100) at = parent[at], ++steps;
    EXPECT_LT(steps, 100) << "folder " << id << " never reaches the root";
  }
}

// A creation sent again (its first answer lost, the text edited since) is written over the
// text another device stored meanwhile: that device's text is gone, with no conflict copy.
// Sound: when the service's text changed since the creation, the resend is a conflict and both texts stay.
TEST_F(LocalCloudBreakTest, ACreationSentAgainKeepsAnotherDevicesNewerText) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  ASSERT_EQ(service.configure_client(), 0);
  TznAPICaller api;
  auto sheet = [](const QString& text) { return created_sheet(QStringLiteral("s-1"), text); };
  as_device(token, QStringLiteral("device-a"));
  TznStringDict made;
  bool missing = false;
  ASSERT_TRUE(api.new_sheet(sheet(QStringLiteral("first")), made, missing));  // A's answer is lost

  as_device(token, QStringLiteral("device-b"));  // B fetched the sheet and writes over it
  TznStringDict updated;
  bool conflict = false;
  ASSERT_TRUE(api.update_sheet({{"local_id", "s-1"}, {"content_usn", made.value("content_usn")}, {"content", "written on B"},
                                {"modified_at", "2026-12-17 10:01:00:0"}},
                               updated, conflict));

  as_device(token, QStringLiteral("device-a"));  // A sends its creation again, with its later text
  TznStringDict again;
  const bool taken = api.new_sheet(sheet(QStringLiteral("first, edited on A")), again, missing);
  TznStringDict read;
  ASSERT_TRUE(api.get_sheet("s-1", read));
  EXPECT_TRUE(!taken || read.value("content") == "written on B")
      << "the service now holds \"" << read.value("content").toStdString() << "\" and B's text is lost";
  // A's text is kept as a conflict copy beside the sheet, and A's answer is older than B's text,
  // so A fetches it; A's first text sent once more adds no second copy.
  EXPECT_LT(again.value("content_usn").toLongLong(), updated.value("content_usn").toLongLong());
  TznStringDict first_again;
  EXPECT_TRUE(api.new_sheet(sheet(QStringLiteral("first")), first_again, missing));
  const auto all = nlohmann::json::parse(service.api("alldata/article", token, {{"data", "[]"}}).body.toStdString());
  QStringList copies;
  for (const auto& s : all["data"]["article"]) {
    const QString id = QString::fromStdString(s.value("local_id", std::string()));
    TznStringDict other;
    if (id != "s-1" && api.get_sheet(id, other) && other.value("content").contains("edited on A")) copies << other.value("content");
  }
  ASSERT_EQ(copies.size(), 1) << all.dump();
  EXPECT_TRUE(copies[0].startsWith("%% ") && copies[0].endsWith("\n\nfirst, edited on A")) << copies[0].toStdString();

  // Without another device in between, a creation sent again is the creator's own text: the
  // same text changes nothing, a later one replaces it.
  auto mine = [](const QString& text) {
    return TznStringDict{{"local_id", "s-2"}, {"directory_local_id", "0"}, {"history_directory_local_id", "0"},
                         {"sort", "2"},       {"content", text},           {"modified_at", "2026-12-17 10:00:00:0"}};
  };
  TznStringDict a1, a2, a3;
  ASSERT_TRUE(api.new_sheet(mine("one"), a1, missing));
  ASSERT_TRUE(api.new_sheet(mine("one"), a2, missing));
  EXPECT_EQ(a2.value("content_usn"), a1.value("content_usn"));
  ASSERT_TRUE(api.new_sheet(mine("one, later"), a3, missing));
  ASSERT_TRUE(api.get_sheet("s-2", read));
  EXPECT_EQ(read.value("content"), "one, later");
  EXPECT_GT(a3.value("content_usn").toLongLong(), a1.value("content_usn").toLongLong());
}

// A creation sent again (its first answer lost) after another device deleted the sheet made the
// sheet anew: the deletion was undone. Sound: the sheet stays deleted, and the answer says so
// with the text the deletion took, so the creator can keep a text the deletion never saw.
TEST_F(LocalCloudBreakTest, ACreationSentAgainAfterADeletionLeavesTheSheetDeleted) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  const QString token = service.sign_in_apple();
  ASSERT_FALSE(token.isEmpty());
  ASSERT_EQ(service.configure_client(), 0);
  TznAPICaller api;
  auto sheet = [](const QString& text) { return created_sheet(QStringLiteral("s-3"), text); };
  as_device(token, QStringLiteral("device-a"));
  TznStringDict made;
  bool missing = false;
  ASSERT_TRUE(api.new_sheet(sheet(QStringLiteral("first")), made, missing));  // A's answer is lost
  as_device(token, QStringLiteral("device-b"));
  ASSERT_TRUE(api.delete_sheets({QStringLiteral("s-3")}));

  as_device(token, QStringLiteral("device-a"));
  for (const QString& text : {QStringLiteral("first"), QStringLiteral("first, edited on A")}) {
    SCOPED_TRACE(text.toStdString());
    TznStringDict again;
    ASSERT_TRUE(api.new_sheet(sheet(text), again, missing));
    EXPECT_EQ(again.value("local_id"), "s-3");
    EXPECT_EQ(again.value("deleted"), "1");
    EXPECT_EQ(again.value("zip_md5"), md5_hex(TznAPICaller::gzip_string(QStringLiteral("first"))));
    TznStringDict read;
    EXPECT_TRUE(!api.get_sheet("s-3", read) || read.isEmpty()) << read.value("content").toStdString();
  }
}

}  // namespace
