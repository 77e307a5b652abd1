// The scheduler driven against the local service: a store signed in and in step with the
// service's starting account, an injected clock, and a tick that waits until everything the
// scheduler started has ended and reached the store. Shared by the scheduler's tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <atomic>
#include <memory>

#include "cloud/api_scheduler.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace schedtest {

using testsupport::TestCloud;
using testsupport::wait_until;

struct Row {
  int need_sync = -100, content_state = -100;
  QString folder, content;
  qint64 version_content = -1;
};

inline Row row(const QString& guid) {
  const TznResults r = db()->query(
      "SELECT need_sync, need_sync_content, folder, content, version_content FROM sheets WHERE guid = ?", {guid});
  if (r.isEmpty()) return {};
  return {r[0][0].toInt(), r[0][1].toInt(), r[0][2], r[0][3], r[0][4].toLongLong()};
}

// Every visible sheet of the store that is not one of the guide sheets, as guid -> text.
inline QMap<QString, QString> own_sheets() {
  QMap<QString, QString> out;
  for (const TznStringArray& r : db()->query("SELECT guid, content FROM sheets WHERE need_sync >= 0"))
    if (!TestCloud::guide_sheet_ids().contains(r[0])) out.insert(r[0], r[1]);
  return out;
}

class SchedulerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.configure_client();
    ASSERT_TRUE(db()->working());
    plat::set_tick_source([this] { return m_now.load(); });
    user_mgr()->save_token(cloud.token());
    db()->sync_groups(cloud.folders());
    if (m_start_in_step)
      for (const QString& id : cloud.sheet_ids()) insert_in_step(id);
  }
  void TearDown() override {
    sched.reset();  // waits for its workers
    TznThread::wait_for_all_workers(10000);
    QCoreApplication::processEvents();
    free_sheet_model();
    free_group_tree();
    plat::set_tick_source({});
  }

  // A row that holds what the service holds (state 0), or the given text marked changed (1).
  void insert_in_step(const QString& id, const QString* local_text = nullptr) {
    const TznStringDict s = *cloud.sheet(id);
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES (?, ?, ?, 0, 0, 1000, 1000, 0, ?, ?, ?, ?, 0)",
                {id, s["directory_local_id"], s["directory_local_id"], local_text ? "1" : "0",
                 local_text ? *local_text : s["content"], s["usn"], s["content_usn"]});
  }
  // A sheet that the service and the store both hold, edited here (not uploaded yet).
  void add_edited_sheet(const QString& id, const QString& server_text, const QString& local_text) {
    cloud.server_put_sheet(id, GROUP_INBOX, server_text);
    insert_in_step(id, &local_text);
  }
  // A sheet of the service whose text the store has not downloaded yet.
  void add_waiting_sheet(const QString& id, const QString& server_text) {
    cloud.server_put_sheet(id, GROUP_INBOX, server_text);
    const TznStringDict s = *cloud.sheet(id);
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, version, version_content, pos) "
                "VALUES (?, '0', '0', 0, 0, 1000, 1000, 0, 2, ?, ?, 0)",
                {id, s["usn"], s["content_usn"]});
  }
  // A sheet made here, never uploaded.
  void add_new_sheet(const QString& id, const QString& text) {
    db()->query("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                "need_sync, need_sync_content, content, version, version_content, pos) "
                "VALUES (?, '0', '0', 0, 0, 1000, 1000, 2, 0, ?, 0, 0, 0)",
                {id, text});
  }

  void start() { sched = std::make_unique<TznAPIScheduler>(false); }
  // Everything the scheduler started has ended and its results have reached the store and the
  // models (a merge may queue a reload that starts a worker of its own: wait twice).
  void settle() {
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(wait_until(
          [this] {
            return sched->running_workers() == 0 && !sched->passes_running() && sched->syncing_sheet_content() == 0 &&
                   TznThread::running_workers() == 0 && !sheet_model()->loading() && !group_tree()->loading_groups();
          },
          20000));
      QCoreApplication::processEvents();
    }
  }
  void tick() {
    sched->on_timer();
    settle();
  }
  void advance(qint64 secs) { m_now += secs * 1000; }
  // One tick per second for the given seconds.
  void run_for(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      advance(1);
      tick();
    }
  }
  // The ids sent in the "local_id" field of every request with this key.
  QStringList sent_ids(const QString& key) {
    QStringList ids;
    for (const auto& r : cloud.requests_for(key)) ids << r.form.value("local_id");
    return ids;
  }

  TestCloud cloud;
  // Whether SetUp puts the service's starting sheets into the store, in step.
  bool m_start_in_step = true;
  std::atomic<qint64> m_now{5'000'000};
  std::unique_ptr<TznAPIScheduler> sched;
};

}  // namespace schedtest
