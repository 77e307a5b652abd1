// Requests at the sizes real libraries send, through the program's API client and scheduler
// against the local service: a sheet of megabytes both ways and published, the check of a
// library of twenty thousand sheets, a sheet past the service's limit (refused once, told to the
// user, not sent again while unchanged, holding back nothing else), and what one malformed list
// of megabytes costs the service in memory.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud/api_caller.h"
#include "cloud/api_scheduler.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "foundation/messages.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"


namespace {

using testsupport::HttpsAnswer;
using testsupport::HttpsCall;
using testsupport::LocalCloudProcess;
using testsupport::wait_until;

using testsupport::json_of;

// Text of random words in lines: it compresses about as little as prose does (to some two thirds),
// so that what travels is of the text's own size.
QString words_of_size(qsizetype bytes, quint32 seed) {
  QRandomGenerator random(seed);
  QString text;
  text.reserve(bytes + 16);
  while (text.size() < bytes) {
    const int length = 1 + random.bounded(9);
    for (int i = 0; i < length; ++i) text += QChar(u'a' + random.bounded(26));
    text += random.bounded(12) == 0 ? QChar(u'\n') : QChar(u' ');
  }
  return text;
}

TznStringDict sheet_dict(const QString& id, const QString& content) {
  return {{"local_id", id}, {"directory_local_id", "0"}, {"history_directory_local_id", "0"},
          {"sort", "1"},    {"content", content},        {"modified_at", "2026-12-17 10:00:00:0"}};
}

// What the service process holds in memory now and held at most, in kB.

class LocalCloudLarge : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clear_deploy_settings(); }
  void TearDown() override { TznAPICaller::set_account_provider({}); }
  // The program's API client pointed at the service as run.sh does, signed in with the token.
  void use_client(const QString& token) {
    ASSERT_EQ(service.configure_client(), 0);
    TznAPIAccount acc;
    acc.token = token;
    acc.device_uuid = QStringLiteral("device-a");
    acc.name = QStringLiteral("Ann");
    TznAPICaller::set_account_provider([acc] { return acc; });
  }
  LocalCloudProcess service;
};

TEST_F(LocalCloudLarge, AFiveMegabyteSheetGoesUpComesBackAndIsPublished) {
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  use_client(service.sign_in_apple(true));
  TznAPICaller* api = api_caller();
  const QString text = words_of_size(5 << 20, 1) + "\nthe end of the first text";
  TznStringDict answer;
  bool folder_missing = false;
  ASSERT_TRUE(api->new_sheet(sheet_dict("big-1", text), answer, folder_missing))
      << "HTTP " << TznAPICallerEngine::thread_last_status();
  TznStringDict back;
  ASSERT_TRUE(api->get_sheet("big-1", back));
  EXPECT_EQ(back.value("content").size(), text.size());
  EXPECT_TRUE(back.value("content") == text);

  // Edited here: the change goes up and comes down whole.
  const QString edited = words_of_size(5 << 20, 2) + "\nthe end of the edited text";
  TznStringDict change{{"local_id", "big-1"}, {"content_usn", answer.value("content_usn")},
                       {"modified_at", "2026-12-17 11:00:00:0"}, {"content", edited}};
  bool conflict = false;
  ASSERT_TRUE(api->update_sheet(change, answer, conflict)) << "HTTP " << TznAPICallerEngine::thread_last_status();
  ASSERT_TRUE(api->get_sheet("big-1", back));
  EXPECT_TRUE(back.value("content") == edited);

  // Published: the page shows all of it.
  QString hash;
  ASSERT_TRUE(api->create_share_link(
      {{"content", edited}, {"password", ""}, {"ended_at", "0"}, {"is_private", "0"}}, hash))
      << "HTTP " << TznAPICallerEngine::thread_last_status();
  HttpsCall page;
  page.url = service.base() + "/s/" + hash;
  page.ca_file = service.ca_file();
  const HttpsAnswer shown = https_call(page);
  EXPECT_EQ(shown.status, 200);
  EXPECT_GT(shown.body.size(), 5 << 20);
  EXPECT_TRUE(shown.body.contains("the end of the edited text"));
}

TEST_F(LocalCloudLarge, ALibraryOfTwentyThousandSheetsIsCheckedInOneRequest) {
  const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
  if (sqlite3.isEmpty()) GTEST_SKIP() << "no sqlite3 command";
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  const QString dir = service.data_dir();
  service.stop();
  // Twenty thousand sheets of the account, written into the service's state as a library that
  // grew over time would have left them.
  QProcess fill;
  fill.start(sqlite3, {dir + "/cloud.sqlite",
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                       "INSERT INTO sheets(account, local_id, folder, history_folder, sort, usn, content_usn, "
                       "created_at, modified_at, zip_content, zip_md5) SELECT (SELECT account FROM tokens LIMIT 1), "
                       "printf('%08d-0000-4000-8000-000000000000', i), '0', '0', i, 1000 + i, 1000 + i, "
                       "'2026-12-01 10:00:00:0', '2026-12-01 10:00:00:0', '', '' FROM n; "
                       "UPDATE accounts SET usn = 30000;"});
  ASSERT_TRUE(fill.waitForFinished(60000));
  ASSERT_EQ(fill.exitCode(), 0) << fill.readAllStandardError().toStdString();
  ASSERT_TRUE(service.start(dir));
  use_client(token);
  TznAPICaller* api = api_caller();

  // The first check of a run lists them all; the later ones send the whole local list.
  TznDictArray listed, deleted;
  ASSERT_TRUE(api->get_sheets({}, listed, deleted)) << "HTTP " << TznAPICallerEngine::thread_last_status();
  ASSERT_EQ(listed.size(), 20005);  // with the five sheets of a new account
  TznDictArray changed;
  ASSERT_TRUE(api->get_sheets(listed, changed, deleted)) << "HTTP " << TznAPICallerEngine::thread_last_status();
  EXPECT_TRUE(changed.isEmpty());

  // Another device adds a sheet: the next check names it alone.
  TznDictArray local;
  ASSERT_TRUE(api->get_sheets({}, local, deleted));
  TznStringDict answer;
  bool folder_missing = false;
  ASSERT_TRUE(api->new_sheet(sheet_dict("from-elsewhere", "a new sheet"), answer, folder_missing));
  ASSERT_TRUE(api->get_sheets(local, listed, deleted));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].value("local_id"), "from-elsewhere");
}

TEST_F(LocalCloudLarge, AMalformedListOfEightMegabytesLeavesTheServiceSmall) {
  ASSERT_TRUE(service.start());
  const QString token = service.sign_in_apple(true);
  // Lists cut short after 8 MB: records of the fields the service keeps, and empty records.
  QByteArray records("[");
  const QByteArray record = R"({"local_id":"0123456789abcdef0123456789abcdef0123","usn":"12","directory_local_id":"0","sort":"1"},)";
  while (records.size() < (8 << 20)) records += record;
  QByteArray empty("[");
  while (empty.size() < (8 << 20)) empty += "{},";
  for (const QByteArray& list : {records, empty}) {
    for (const char* act : {"article/batch", "alldata/article", "directory/batch"}) {
      const HttpsAnswer a = service.api(act, token, {{"data", QString::fromLatin1(list)}});
      EXPECT_EQ(a.status == 200 ? json_of(a).value("code", 0) : int(a.status), a.status == 200 ? 422 : 413)
          << act << " " << a.body.left(200).toStdString();
    }
  }
  // Under AddressSanitizer every block carries its shadow and freed ones wait in quarantine: the
  // service's sizes say nothing of its own there.
  if (!testsupport::under_address_sanitizer()) {
    EXPECT_LT(testsupport::process_status_kb(service.pid(), "VmHWM:"), 100 * 1024) << "at most, while reading the lists";
    EXPECT_LT(testsupport::process_status_kb(service.pid(), "VmRSS:"), 100 * 1024) << "afterwards";
  }
  EXPECT_EQ(json_of(service.api("user/info", token)).value("code", 0), 200);
}

// ---------------------------------------------------------------- the scheduler

// Failed requests the API client logged, by HTTP status and act ("act Err (413, ...): article").
std::mutex g_log_lock;
QStringList g_log_lines;

// The service, this process's store signed in to a new account on it, and the scheduler on an
// injected clock.
class SchedulerOnService : public ::testing::Test {
 protected:
  virtual QStringList service_args() const { return {}; }
  void SetUp() override {
    testsupport::clear_deploy_settings();
    ASSERT_TRUE(service.start({}, service_args())) << service.output().toStdString();
    ASSERT_EQ(service.configure_client(), 0);
    token = service.sign_in_apple(true);
    ASSERT_FALSE(token.isEmpty());
    ASSERT_TRUE(db()->working());
    user_mgr()->save_token(token);
    {
      std::lock_guard g(g_log_lock);
      g_log_lines.clear();
    }
    m_previous_handler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      std::lock_guard g(g_log_lock);
      g_log_lines << m;
    });
    plat::set_tick_source([this] { return clock.load(); });
    sched = std::make_unique<TznAPIScheduler>(false);
    passes(3);
  }
  void TearDown() override {
    sched.reset();
    TznThread::wait_for_all_workers(10000);
    QCoreApplication::processEvents();
    plat::set_tick_source({});
    qInstallMessageHandler(m_previous_handler);
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) {
      clock += 200'000;
      sched->on_timer();
      for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(wait_until(
            [&] {
              return sched->running_workers() == 0 && !sched->passes_running() && TznThread::running_workers() == 0 &&
                     !sheet_model()->loading() && !group_tree()->loading_groups();
            },
            20000));
        QCoreApplication::processEvents();
      }
    }
  }
  static int refusals(const QString& act) {
    std::lock_guard g(g_log_lock);
    int n = 0;
    for (const QString& line : g_log_lines)
      if (line.startsWith(QStringLiteral("act Err (413")) && line.section(QStringLiteral("\r\n"), 0, 0).endsWith(": " + act)) ++n;
    return n;
  }
  QStringList sheets_there() {
    QStringList ids;
    const nlohmann::json listed = json_of(service.api("alldata/article", token, {{"data", "[]"}}));
    for (const auto& s : listed["data"]["article"]) ids << QString::fromStdString(s.value("local_id", std::string()));
    return ids;
  }
  bool held_here(const QString& id) {
    return !db()->query("SELECT 1 FROM sheets WHERE guid = ? AND need_sync >= 0", {id}).isEmpty();
  }

  LocalCloudProcess service;
  QString token;
  std::atomic<qint64> clock{5'000'000};
  std::unique_ptr<TznAPIScheduler> sched;
  QtMessageHandler m_previous_handler = nullptr;
};

// Another device's new sheet reaches a library of a hundred sheets at the next pass: the check
// of a hundred sheets is taken.
TEST_F(SchedulerOnService, AnotherDevicesSheetReachesALibraryOfAHundredSheets) {
  for (int i = 0; i < 100; ++i) db()->new_sheet_with_group(GROUP_INBOX, false, 0, {}, "sheet " + QString::number(i));
  for (int round = 0; round < 130 && db()->get_unsynced_new_sheets().size() > 0; ++round) passes(1);
  ASSERT_TRUE(db()->get_unsynced_new_sheets().isEmpty());
  ASSERT_GE(sheets_there().size(), 105);
  const QString other = service.sign_in_apple();  // "Continue": the same account
  const QString packed = TznAPICaller::gzip_string(QStringLiteral("written on another device"));
  const HttpsAnswer a = service.api("article", other,
                                    {{"local_id", "from-elsewhere"}, {"directory_local_id", "0"},
                                     {"zip_content", packed}, {"zip_md5", md5_hex(packed)}});
  ASSERT_EQ(json_of(a).value("code", 0), 200) << a.body.toStdString();
  passes(3);
  EXPECT_TRUE(held_here("from-elsewhere"));
  EXPECT_EQ(refusals("alldata/article"), 0);
}

// A service with a small request limit.
class LocalCloudLimit : public SchedulerOnService {
 protected:
  QStringList service_args() const override { return {"--max-request-mb", "1"}; }
};

// A new sheet too large for the service is refused once and the user told so; it is not sent
// again while its text stays, the other sheets go up, another device's sheet comes down, and
// once the text is short enough it goes up too.
TEST_F(LocalCloudLimit, ASheetPastTheLimitIsRefusedOnceAndHoldsBackNothing) {
  QList<TznStringDict> told;
  TznMessageObserver observer([&told](int msg, qintptr, qintptr) {
    if (msg == MSG_SHEET_UPLOAD_REFUSED && message_bus().userinfo()) told << *message_bus().userinfo();
  });
  const QString big = db()->new_sheet_with_group(GROUP_INBOX, false, 0, {}, words_of_size(2 << 20, 3));
  const QString small = db()->new_sheet_with_group(GROUP_INBOX, false, 0, {}, "a small sheet");
  passes(6);
  EXPECT_EQ(refusals("article"), 1);
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].value("guid"), big);
  EXPECT_EQ(told[0].value("too_large"), "1");
  EXPECT_TRUE(sheets_there().contains(small));
  EXPECT_FALSE(sheets_there().contains(big));

  // Another device writes a sheet: it arrives here while the refused one waits.
  {
    const QString other = service.sign_in_apple();  // "Continue": the same account
    const QString packed = TznAPICaller::gzip_string(QStringLiteral("written on another device"));
    const HttpsAnswer a = service.api("article", other,
                                      {{"local_id", "from-elsewhere"}, {"directory_local_id", "0"},
                                       {"zip_content", packed}, {"zip_md5", md5_hex(packed)}});
    ASSERT_EQ(json_of(a).value("code", 0), 200) << a.body.toStdString();
  }
  passes(4);
  EXPECT_TRUE(held_here("from-elsewhere"));
  EXPECT_EQ(refusals("article"), 1) << "the same text is not sent again";

  // Cut short, it goes up.
  db()->query("UPDATE sheets SET content = ? WHERE guid = ?", {"a sheet cut short", big});
  passes(4);
  EXPECT_TRUE(sheets_there().contains(big));
  EXPECT_EQ(refusals("article"), 1);
  EXPECT_EQ(told.size(), 1);
}

// A sheet of more text than the service takes that packs small (a pasted log, a repeated table)
// goes up in a body well under the request limit; the service unpacked it only up to its text
// limit and answered with the envelope code 422 under HTTP 200, which the program took for a
// passing fault: it sent the same text again at every pass and never told the user.
TEST_F(LocalCloudLimit, ATextPastTheLimitThatPacksSmallIsRefusedOnceAndNotSentAgain) {
  QList<TznStringDict> told;
  TznMessageObserver observer([&told](int msg, qintptr, qintptr) {
    if (msg == MSG_SHEET_UPLOAD_REFUSED && message_bus().userinfo()) told << *message_bus().userinfo();
  });
  QString line;
  for (int i = 0; i < 40; ++i) line += QStringLiteral("| row %1 | value %2 | status ok |").arg(i).arg(i * 7);
  line += QLatin1Char('\n');
  QString text;
  text.reserve((2 << 20) + line.size());
  while (text.size() < (2 << 20)) text += line;
  const QString big = db()->new_sheet_with_group(GROUP_INBOX, false, 0, {}, text);
  text.clear();
  passes(2);
  // Bytes the service process has read so far (every request it was sent, through TLS).
  const auto service_read_bytes = [this] {
    QFile f(QStringLiteral("/proc/%1/io").arg(service.pid()));
    if (!f.open(QIODevice::ReadOnly)) return qint64(-1);
    for (const QByteArray& line : f.readAll().split('\n'))
      if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return qint64(-1);
  };
  const qint64 before = service_read_bytes();
  passes(3);
  const qint64 read = service_read_bytes() - before;
  EXPECT_LT(read, 100 * 1024) << "bytes sent to the service in three passes after the text was refused";
  EXPECT_EQ(told.size(), 1) << "the user is told once that the sheet cannot be sent";
  EXPECT_FALSE(db()->get_unsynced_new_sheets().isEmpty());
}

}  // namespace
