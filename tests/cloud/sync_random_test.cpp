// Seeded random sequences against the scheduler and the local service. Each seed starts from a
// library in step and runs a sequence of steps: edits, new sheets, moves, trash, erasures,
// emptied trash, new, renamed, trashed and deleted folders here; edits, new sheets, moves,
// deletions and folder changes by another device; answers lost after the service stored the
// request, dropped and failed requests, the user working while a request is in flight,
// stretches without network, and restarts of the scheduler over the same store. Then the
// network heals and the passes run until nothing is left to do, and both sides must agree: the
// same sheets (folder and text) and folders (parent and name), no text found twice that was
// written once, every text the user wrote still there unless a deletion took it, nothing
// deleted back, and nothing in a folder that is gone.
//
// A seed fixes the whole run: the clock is the test's, the ids are counted, and the scheduler's
// workers are started by the test one at a time, in an order drawn from the seed, each running
// alone until it and everything it handed on have ended. A request in flight is an answer the
// fake holds back while the test makes its changes.
//
// Every written text carries a unique token ("w12" here, "r7" there), so the check follows
// texts, not ids. Where the outcome of a race is a matter of which request the service saw
// first (a sheet the other device moved into a folder deleted here, say), the sheet is left out
// of the lost and revived checks, but both sides must still agree about it.
//
// Seeds: SYNC_RANDOM_FROM (first seed, 1), SYNC_RANDOM_SEEDS (how many), SYNC_RANDOM_STEPS
// (steps per seed); SYNC_RANDOM_TRACE prints the steps, the rows not in step after each, and
// the requests of a failed seed. For a long run:
//   SYNC_RANDOM_FROM=1000 SYNC_RANDOM_SEEDS=300 SYNC_RANDOM_ALL=1 test_cloud --gtest_filter='SyncRandomTest.*'
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "cloud/api_scheduler.h"
#include "common/test_cloud.h"
#include "common/test_support.h"
#include "foundation/guid_source.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

using testsupport::TestCloud;

int env_int(const char* name, int def) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : def;
}

// The token of a text: the last one in it (a conflict copy heads the text it keeps).
QString token_of(const QString& content) {
  static const QRegularExpression re(QStringLiteral("[wr]\\d+"));
  QString last;
  for (auto it = re.globalMatch(content); it.hasNext();) last = it.next().captured();
  return last;
}

struct Place {
  QString where, text;  // sheet: folder and content; folder: parent and name
  bool operator==(const Place&) const = default;
};
using Places = QHash<QString, Place>;

QSet<QString> subtree(const Places& folders, const QString& top) {
  QSet<QString> out{top};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
      if (!out.contains(it.key()) && out.contains(it->where)) {
        out.insert(it.key());
        grew = true;
      }
  }
  return out;
}

bool is_fixed_folder(const QString& id) { return id == GROUP_INBOX || id == GROUP_TRASH || id == GROUP_INTRODUCTION; }

class SyncRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db()->working());
    plat::set_tick_source([this] { return m_now.load(); });
    set_guid_source([this] {
      return QStringLiteral("00000000-0000-4000-8000-%1").arg(++m_guids, 12, 10, QLatin1Char('0'));
    });
  }
  void TearDown() override {
    end_run();
    set_guid_source({});
    plat::set_tick_source({});
  }

  // ---- one run: a fresh store and service, a library in step
  void begin_run(int seed) {
    end_run();
    m_rng.seed(std::uint32_t(seed));
    m_seed = seed;
    m_guids = 0;
    m_tokens = m_ids = 0;
    m_now = 5'000'000;
    m_required.clear();
    m_deleted.clear();
    m_unsure.clear();
    m_folders_gone.clear();
    db()->clear();
    cloud = std::make_unique<TestCloud>();
    cloud->configure_client();
    user_mgr()->save_token(cloud->token());
    m_guides.clear();
    for (const QString& id : cloud->sheet_ids()) m_guides.insert(id);
    start();
    // A small library, brought down by the passes: three sheets and two folders, one holding a
    // sheet.
    cloud->server_put_folder({{"local_id", "rf0"}, {"name", "remote rf0"}, {"primary_directory_local_id", ""}});
    cloud->server_put_folder({{"local_id", "rf1"}, {"name", "remote rf1"}, {"primary_directory_local_id", ""}});
    for (int i = 0; i < 3; ++i) remote_new_sheet(i == 2 ? "rf0" : GROUP_INBOX);
    heal();
    m_log.clear();
  }
  void end_run() {
    m_waiting.clear();  // starts never called (a run that stopped on a failure)
    sched.reset();      // waits for its workers
    TznThread::wait_for_all_workers(10000);
    QCoreApplication::processEvents();
    free_sheet_model();
    free_group_tree();
    cloud.reset();
  }
  void start() {
    sched = std::make_unique<TznAPIScheduler>(false);
    sched->set_worker_launcher([this](std::function<void()> start) { m_waiting.push_back(std::move(start)); });
  }

  // ---- the two sides as they are now
  static Places local_sheets() {
    Places out;
    for (const auto& r : db()->query("SELECT guid, folder, content FROM sheets WHERE need_sync >= 0"))
      out.insert(r.value(0), {r.value(1), r.value(2)});
    return out;
  }
  static Places local_folders() {
    Places out;
    for (const auto& r : db()->query("SELECT guid, parent_folder, title FROM groups WHERE need_sync >= 0"))
      out.insert(r.value(0), {r.value(1), r.value(2)});
    return out;
  }
  Places service_sheets() const {
    Places out;
    for (const QString& id : cloud->sheet_ids()) {
      const TznStringDict s = *cloud->sheet(id);
      out.insert(id, {s.value("directory_local_id"), s.value("content")});
    }
    return out;
  }
  Places service_folders() const {
    Places out;
    for (const TznStringDict& f : cloud->folders())
      out.insert(f.value("local_id"), {f.value("primary_directory_local_id"), f.value("name")});
    return out;
  }
  static int local_state(const QString& id) {
    const TznResults r = db()->query("SELECT need_sync FROM sheets WHERE guid = ?", {id});
    return r.isEmpty() ? -100 : r[0][0].toInt();
  }

  // ---- randomness
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
  QString pick(const QStringList& from) { return from.isEmpty() ? QString() : from.at(roll(int(from.size()))); }

  // ---- bookkeeping of texts and deletions
  QString token(char side) { return QStringLiteral("%1%2").arg(QLatin1Char(side)).arg(++m_tokens); }
  void release(const QString& content) { m_required.remove(token_of(content)); }
  void require(const QString& t) { m_required.insert(t); }
  // Erased here for certain: its texts on both sides go with it.
  void erased_here(const QString& id) {
    release(local_sheets().value(id).text);
    if (const auto s = cloud->sheet(id)) release(s->value("content"));
    m_deleted.insert(id);
  }
  // Which of two racing requests the service sees first decides: left out of the lost and
  // revived checks.
  void unsure(const QString& id) {
    release(local_sheets().value(id).text);
    if (const auto s = cloud->sheet(id)) release(s->value("content"));
    m_unsure.insert(id);
  }
  // The local sheets in the folders `gone` (a subtree deleted or emptied here) and the service's
  // sheets in `gone_there` (the same subtree as the service has it).
  void erase_folders_here(const QSet<QString>& gone, const QSet<QString>& gone_there) {
    const Places here = local_sheets();
    const Places there = service_sheets();
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
      if (!gone.contains(it->where)) continue;
      const int state = local_state(it.key());
      if (!there.contains(it.key()) || gone_there.contains(there.value(it.key()).where) || state != SYNC_IN_STEP)
        erased_here(it.key());
      else
        unsure(it.key());  // the other device moved it out of the folder meanwhile
    }
    for (auto it = there.cbegin(); it != there.cend(); ++it)
      if (gone_there.contains(it->where) && !gone.contains(here.value(it.key()).where) && !m_deleted.contains(it.key()))
        unsure(it.key());  // moved out of the folder here, not yet sent
    // Put there (made or moved) by the other device, not brought down yet: goes with the folder.
    for (auto it = there.cbegin(); it != there.cend(); ++it)
      if (gone.contains(it->where) && !gone.contains(here.value(it.key()).where) && !m_deleted.contains(it.key()))
        unsure(it.key());
    for (const QString& f : gone) m_folders_gone.insert(f);
  }

  // ---- candidates
  QSet<QString> local_trash() { return subtree(local_folders(), GROUP_TRASH); }
  QSet<QString> service_trash() const { return subtree(service_folders(), GROUP_TRASH); }
  QStringList local_sheet_ids() {
    QStringList ids;
    for (const auto& r : db()->query("SELECT guid FROM sheets WHERE need_sync >= 0 ORDER BY guid"))
      if (!m_guides.contains(r.value(0))) ids << r.value(0);
    return ids;
  }
  // Folders a sheet can go to here: the inbox and every folder the user sees outside the trash.
  QStringList local_targets() {
    const QSet<QString> trash = local_trash(), shown = subtree(local_folders(), QString());
    QStringList out;
    for (const QString& f : shown)
      if (!f.isEmpty() && f != GROUP_INTRODUCTION && !trash.contains(f)) out << f;
    out.sort();
    return out;
  }
  QStringList local_own_folders() {
    QStringList out;
    for (const QString& f : subtree(local_folders(), QString()))
      if (!f.isEmpty() && !is_fixed_folder(f)) out << f;
    out.sort();
    return out;
  }
  // Folders the other device works in: outside the trash on both sides, not deleted here, and
  // not made here with a creation still unconfirmed (sent again, it would make the folder anew).
  QStringList service_targets() {
    const QSet<QString> trash = service_trash() + local_trash();
    QSet<QString> unconfirmed;
    for (const auto& r : db()->query("SELECT guid FROM groups WHERE need_sync IN (2, 3)")) unconfirmed.insert(r.value(0));
    QStringList out;
    const Places folders = service_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
      if (it.key() != GROUP_INTRODUCTION && !trash.contains(it.key()) && !m_folders_gone.contains(it.key()) &&
          !unconfirmed.contains(it.key()))
        out << it.key();
    out.sort();
    return out;
  }
  // Sheets the other device works on: in such a folder, and created for sure (a creation whose
  // answer was lost is sent again, and the service then takes the text sent).
  QStringList service_sheet_ids() {
    const QStringList targets = service_targets();
    QStringList ids;
    const Places sheets = service_sheets();
    for (auto it = sheets.cbegin(); it != sheets.cend(); ++it) {
      if (m_guides.contains(it.key()) || m_unsure.contains(it.key()) || !targets.contains(it->where)) continue;
      const int state = local_state(it.key());
      if (state == SYNC_NEW || state == SYNC_UPLOADING) continue;
      ids << it.key();
    }
    ids.sort();
    return ids;
  }

  // ---- steps here (what the library's commands do with the store and the scheduler)
  void local_step() {
    const QStringList sheets = local_sheet_ids();
    switch (roll(12)) {
      case 0: case 1: case 2: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets);
        const QString t = token('w');
        const QString before = local_sheets().value(id).text;
        const TznContentSave saved = db()->update_sheet_content(id, "text " + t, QDateTime::currentDateTime(), 0, 0);
        if (saved == TznContentSave::saved) release(before);
        if ((saved == TznContentSave::saved || saved == TznContentSave::conflict_copy) && !m_unsure.contains(id))
          require(t);
        sched->set_need_sync_single_sheet();
        note(QStringLiteral("edit here %1 -> %2 (%3)").arg(id, t).arg(int(saved)));
        return;
      }
      case 3: {
        const QString f = pick(local_targets());
        const QString t = token('w');
        const QString id = db()->new_sheet_with_group(f, false, 0, {}, "text " + t);
        require(t);
        sched->set_need_sync_single_sheet();
        note(QStringLiteral("new sheet here %1 in %2 -> %3").arg(id, f, t));
        return;
      }
      case 4: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets), f = pick(local_targets());
        db()->update_sheets_group({id}, f);
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("move here %1 to %2").arg(id, f));
        return;
      }
      case 5: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets);
        const QString from = local_sheets().value(id).where;
        if (local_trash().contains(from)) return;
        db()->update_sheet_group(id, GROUP_TRASH, from, 0);
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("trash here %1").arg(id));
        return;
      }
      case 6: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets);
        erased_here(id);
        db()->mark_delete_sheets({id});
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("erase here %1").arg(id));
        return;
      }
      case 7: {
        const QSet<QString> trash = local_trash();
        erase_folders_here(trash, service_trash());
        m_folders_gone.remove(GROUP_TRASH);
        db()->empty_trash(false);
        sched->set_need_sync_empty_trash();
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("empty the trash here"));
        return;
      }
      case 8: {
        QStringList parents = local_targets();
        parents.removeAll(GROUP_INBOX);
        const QString parent = roll(2) ? QString() : pick(parents);
        const QString id = db()->new_group("new folder", "", parent, 1, 0);
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("new folder here %1 under '%2'").arg(id, parent));
        return;
      }
      case 9: {
        const QString f = pick(local_own_folders());
        if (f.isEmpty()) return;
        db()->update_group_title(f, "renamed " + token('w'));
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("rename here %1").arg(f));
        return;
      }
      case 10: {
        const QString f = pick(local_own_folders());
        if (f.isEmpty() || local_trash().contains(f)) return;
        db()->update_group_parent(f, GROUP_TRASH, 0, local_folders().value(f).where, 0);
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("folder to the trash here %1").arg(f));
        return;
      }
      default: {
        const QString f = pick(local_own_folders());
        if (f.isEmpty()) return;
        erase_folders_here(subtree(local_folders(), f), subtree(service_folders(), f));
        db()->mark_delete_groups({f});
        sched->set_need_sync_groups_and_sheets();
        note(QStringLiteral("delete folder here %1").arg(f));
        return;
      }
    }
  }

  // ---- steps of another device, on the service
  // The folder lies, on the service, inside a folder deleted here whose deletion has not
  // arrived yet: what the other device puts there meets the deletion or not, by which of the two
  // the service sees first (the service cannot tell it from a sheet put there long before).
  bool inside_folder_gone(QString folder) const {
    const Places folders = service_folders();
    for (int depth = 0; !folder.isEmpty() && depth < 64; ++depth) {
      if (m_folders_gone.contains(folder)) return true;
      folder = folders.value(folder).where;
    }
    return false;
  }
  void remote_new_sheet(const QString& folder) {
    const QString id = QStringLiteral("rs%1").arg(++m_ids);
    const QString t = token('r');
    cloud->server_put_sheet(id, folder, "text " + t);
    if (inside_folder_gone(folder))
      m_unsure.insert(id);
    else
      require(t);
    note(QStringLiteral("new sheet there %1 in %2 -> %3").arg(id, folder, t));
  }
  void deleted_there(const QString& id) {
    release(cloud->sheet(id)->value("content"));
    m_deleted.insert(id);
  }
  void remote_step() {
    const QStringList sheets = service_sheet_ids();
    const QStringList targets = service_targets();
    switch (roll(8)) {
      case 0: case 1: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets);
        const QString t = token('r');
        release(cloud->sheet(id)->value("content"));
        cloud->server_edit_sheet(id, "text " + t);
        if (!m_deleted.contains(id)) require(t);  // an erasure here wins over a later edit there
        note(QStringLiteral("edit there %1 -> %2").arg(id, t));
        return;
      }
      case 2: remote_new_sheet(pick(targets)); return;
      case 3: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets), f = pick(targets);
        cloud->server_move_sheet(id, f);
        if (inside_folder_gone(f)) unsure(id);
        note(QStringLiteral("move there %1 to %2").arg(id, f));
        return;
      }
      case 4: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets);
        deleted_there(id);
        cloud->server_delete_sheet(id);
        note(QStringLiteral("delete there %1").arg(id));
        return;
      }
      case 5: {
        const QString id = QStringLiteral("rf%1").arg(++m_ids);
        QStringList parents = targets;
        parents.removeAll(GROUP_INBOX);
        const QString parent = roll(2) ? QString() : pick(parents);
        cloud->server_put_folder({{"local_id", id}, {"name", "remote " + id}, {"primary_directory_local_id", parent}});
        note(QStringLiteral("new folder there %1 under '%2'").arg(id, parent));
        return;
      }
      case 6: {
        QStringList folders = targets;
        folders.removeAll(GROUP_INBOX);
        const QString f = pick(folders);
        if (f.isEmpty()) return;
        cloud->server_put_folder({{"local_id", f}, {"name", "renamed " + token('r')}});
        note(QStringLiteral("rename there %1").arg(f));
        return;
      }
      default: {
        QStringList folders = targets;
        folders.removeAll(GROUP_INBOX);
        const QString f = pick(folders);
        if (f.isEmpty()) return;
        const QSet<QString> gone = subtree(service_folders(), f);
        for (const QString& g : gone)
          if (!db()->query("SELECT 1 FROM groups WHERE guid = ? AND need_sync IN (2, 3)", {g}).isEmpty()) return;
        const Places there = service_sheets();
        for (auto it = there.cbegin(); it != there.cend(); ++it)
          if (gone.contains(it->where) && !m_deleted.contains(it.key())) deleted_there(it.key());
        for (const QString& g : gone) m_folders_gone.insert(g);
        cloud->server_delete_folder(f);
        note(QStringLiteral("delete folder there %1").arg(f));
        return;
      }
    }
  }

  // ---- the network and the scheduler
  QString fault_key() {
    static const char* const keys[] = {"article",        "article/update",   "article/batch",    "article/delete",
                                       "directory",      "directory/batch",  "directory/delete", "rubbish/delete",
                                       "alldata/directory", "alldata/article", ""};
    return QString::fromLatin1(keys[roll(int(std::size(keys)))]);
  }
  // Nothing runs: no worker, no load of the models, no hand-off queued to the main thread.
  void idle() {
    const auto still = [this] {
      return sched->running_workers() == 0 && TznThread::running_workers() == 0 && !sheet_model()->loading() &&
             !group_tree()->loading_groups();
    };
    // What an ended worker hands to the main thread is queued before it counts as ended; what
    // those hand-offs start or queue in turn is met by the next round.
    for (int calm = 0; calm < 2;) {
      ASSERT_TRUE(testsupport::wait_until(still, 30000));
      QCoreApplication::processEvents();
      calm = still() ? calm + 1 : 0;
    }
  }
  // Runs the workers the scheduler asked for, one at a time, in an order drawn from the seed,
  // until none is left. While one runs the main thread handles nothing (what the worker hands
  // to it waits for its end), except the changes planned for the time an answer is held.
  void run_workers() {
    for (;;) {
      idle();
      if (HasFatalFailure()) return;
      if (m_waiting.empty()) break;
      const auto at = m_waiting.begin() + roll(int(m_waiting.size()));
      std::function<void()> start_it = std::move(*at);
      m_waiting.erase(at);
      start_it();
      while (sched->running_workers() > 0 || TznThread::running_workers() > 0) {
        if (cloud->answer_held()) {
          if (m_meanwhile) std::exchange(m_meanwhile, {})(true);
          cloud->release_answer();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  void tick() {
    if (std::getenv("SYNC_RANDOM_TRACE")) note(QStringLiteral("(a pass)"));
    sched->on_timer();
    run_workers();
  }
  void advance(qint64 secs) { m_now += secs * 1000; }
  void pass() {
    advance(roll(3) == 0 ? 1 : 200);
    tick();
  }
  void step() {
    switch (roll(20)) {
      case 0: case 1: case 2: case 3: case 4: case 5: local_step(); return;
      case 6: case 7: case 8: remote_step(); return;
      case 9: case 10: case 11: pass(); return;
      case 12: case 13: {
        // The service stores the request, the answer never arrives.
        const QString key = fault_key();
        cloud->lose_answer(key, 1 + roll(2));
        note(QStringLiteral("answers lost: '%1'").arg(key));
        pass();
        return;
      }
      case 14: {
        const QString key = fault_key();
        if (roll(2))
          cloud->drop(key, 1 + roll(3));
        else
          cloud->fail_http(key, 500, 1 + roll(3));
        note(QStringLiteral("requests fail: '%1'").arg(key));
        pass();
        return;
      }
      case 15: case 16: {
        // The user works while a request is in flight (or after the pass, when none of this
        // kind was sent).
        QString key = fault_key();
        if (key.isEmpty()) key = QStringLiteral("alldata/article");
        cloud->hold_answer(key);
        const bool twice = roll(2);
        m_meanwhile = [this, key, twice](bool in_flight) {
          note(in_flight ? QStringLiteral("while '%1' is in flight:").arg(key)
                         : QStringLiteral("no '%1' sent; after the pass:").arg(key));
          local_step();
          if (twice) local_step();
        };
        advance(200);
        tick();
        cloud->release_answer();  // a hold not met
        if (m_meanwhile) std::exchange(m_meanwhile, {})(false);
        return;
      }
      case 17: {
        // Without network for a while.
        cloud->drop(QString(), 1000);
        note(QStringLiteral("offline"));
        for (int i = roll(4); i >= 0; --i) {
          if (roll(2)) local_step();
          if (roll(2)) remote_step();
          pass();
        }
        cloud->clear_faults();
        note(QStringLiteral("online"));
        return;
      }
      case 18: {
        // A pass whose answer is lost, then the program ends and starts again.
        if (roll(2)) {
          const QString key = fault_key();
          cloud->lose_answer(key, 1);
          note(QStringLiteral("answer lost: '%1'").arg(key));
          pass();
        }
        restart();
        return;
      }
      default: remote_step(); return;
    }
  }
  void restart() {
    sched.reset();
    start();
    note(QStringLiteral("restart"));
  }

  bool quiet() {
    return db()->query("SELECT 1 FROM sheets WHERE need_sync <> 0 OR need_sync_content <> 0 OR version < 0 "
                       "UNION ALL SELECT 1 FROM groups WHERE need_sync <> 0")
               .isEmpty() &&
           !sched->need_sync_empty_trash();
  }
  // The network heals; passes run until three in a row find nothing to do.
  void heal() {
    cloud->clear_faults();
    int calm = 0;
    for (int i = 0; i < 80 && calm < 3 && !HasFatalFailure(); ++i) {
      advance(200);
      tick();
      calm = quiet() ? calm + 1 : 0;
    }
  }

  void check() {
    SCOPED_TRACE(QStringLiteral("seed %1:\n  %2").arg(m_seed).arg(m_log.join("\n  ")).toStdString());
    EXPECT_TRUE(quiet()) << "work left after the network healed";

    const Places here = local_sheets(), there = service_sheets();
    const Places fhere = local_folders(), fthere = service_folders();
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
      if (!there.contains(it.key())) {
        ADD_FAILURE() << "sheet only here: " << it.key().toStdString() << " " << it->text.toStdString();
        continue;
      }
      const Place& p = there[it.key()];
      EXPECT_TRUE(p == *it) << "sheet differs: " << it.key().toStdString() << " here " << it->where.toStdString()
                            << " '" << it->text.toStdString() << "', there " << p.where.toStdString() << " '"
                            << p.text.toStdString() << "'";
    }
    for (auto it = there.cbegin(); it != there.cend(); ++it)
      if (!here.contains(it.key()))
        ADD_FAILURE() << "sheet only there: " << it.key().toStdString() << " " << it->text.toStdString();
    for (auto it = fhere.cbegin(); it != fhere.cend(); ++it) {
      if (!fthere.contains(it.key())) {
        ADD_FAILURE() << "folder only here: " << it.key().toStdString();
        continue;
      }
      EXPECT_TRUE(fthere[it.key()] == *it) << "folder differs: " << it.key().toStdString() << " here under '"
                                           << it->where.toStdString() << "' " << it->text.toStdString()
                                           << ", there under '" << fthere[it.key()].where.toStdString() << "' "
                                           << fthere[it.key()].text.toStdString();
    }
    for (auto it = fthere.cbegin(); it != fthere.cend(); ++it)
      if (!fhere.contains(it.key())) ADD_FAILURE() << "folder only there: " << it.key().toStdString();

    // Nothing hangs in a folder that is gone: it would be out of the user's sight.
    for (auto it = here.cbegin(); it != here.cend(); ++it)
      EXPECT_TRUE(fhere.contains(it->where)) << "sheet in a folder gone: " << it.key().toStdString();
    for (auto it = fhere.cbegin(); it != fhere.cend(); ++it)
      EXPECT_TRUE(it->where.isEmpty() || fhere.contains(it->where))
          << "folder under a folder gone: " << it.key().toStdString();

    QHash<QString, int> count_here, count_there;
    for (const Place& p : here) ++count_here[token_of(p.text)];
    for (const Place& p : there) ++count_there[token_of(p.text)];
    count_here.remove({});
    count_there.remove({});
    for (auto it = count_here.cbegin(); it != count_here.cend(); ++it)
      EXPECT_EQ(it.value(), 1) << "text doubled here: " << it.key().toStdString();
    for (auto it = count_there.cbegin(); it != count_there.cend(); ++it)
      EXPECT_EQ(it.value(), 1) << "text doubled there: " << it.key().toStdString();
    for (const QString& t : m_required) {
      EXPECT_TRUE(count_here.contains(t)) << "text lost here: " << t.toStdString();
      EXPECT_TRUE(count_there.contains(t)) << "text lost there: " << t.toStdString();
    }
    for (const QString& id : m_deleted - m_unsure) {
      EXPECT_FALSE(here.contains(id)) << "deleted sheet back here: " << id.toStdString();
      EXPECT_FALSE(there.contains(id)) << "deleted sheet back there: " << id.toStdString();
    }
    for (const QString& f : m_folders_gone) {
      if (is_fixed_folder(f)) continue;
      EXPECT_FALSE(fhere.contains(f)) << "deleted folder back here: " << f.toStdString();
      EXPECT_FALSE(fthere.contains(f)) << "deleted folder back there: " << f.toStdString();
    }
  }
  void dump() {
    if (std::getenv("SYNC_RANDOM_TRACE"))
      for (const auto& r : cloud->requests())
        std::cerr << "request " << r.key.toStdString() << " " << r.form.value("local_id").toStdString() << " "
                  << QString::fromUtf8(r.body.left(300)).toStdString() << "\n";
    for (const auto& r :
         db()->query("SELECT guid, folder, need_sync, need_sync_content, version, version_content, content FROM sheets"))
      if (!m_guides.contains(r.value(0))) std::cerr << "here  " << r.join(" | ").toStdString() << "\n";
    for (const auto& r : db()->query("SELECT guid, parent_folder, need_sync, usn, title FROM groups"))
      std::cerr << "here  folder " << r.join(" | ").toStdString() << "\n";
    for (const QString& id : cloud->sheet_ids(true)) {
      if (m_guides.contains(id)) continue;
      const TznStringDict s = *cloud->sheet(id);
      std::cerr << "there " << id.toStdString() << " | " << s.value("directory_local_id").toStdString() << " | deleted "
                << s.value("deleted").toStdString() << " | " << s.value("usn").toStdString() << " | "
                << s.value("content_usn").toStdString() << " | " << s.value("content").toStdString() << "\n";
    }
  }
  // SYNC_RANDOM_TRACE set: every step is printed with the rows that are not in step after it.
  void note(const QString& what) {
    m_log << what;
    if (!std::getenv("SYNC_RANDOM_TRACE")) return;
    std::cerr << "step " << what.toStdString() << "\n";
    for (const auto& r : db()->query("SELECT guid, parent_folder, need_sync, usn FROM groups WHERE need_sync <> 0"))
      std::cerr << "   folder " << r.join(" | ").toStdString() << "\n";
    for (const auto& r : db()->query("SELECT guid, folder, need_sync, need_sync_content, version, version_content, "
                                     "content FROM sheets WHERE need_sync <> 0 OR need_sync_content <> 0"))
      std::cerr << "   sheet " << r.join(" | ").toStdString() << "\n";
  }

  // One seed from a library in step to the check.
  void run_seed(int seed, int steps) {
    begin_run(seed);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(quiet()) << "seed " << seed << ": the starting library did not come down";
    for (int n = 0; n < steps && !HasFatalFailure(); ++n) step();
    heal();
    check();
    if (HasFailure()) dump();
  }

  std::unique_ptr<TestCloud> cloud;
  std::unique_ptr<TznAPIScheduler> sched;
  std::atomic<qint64> m_now{5'000'000};
  std::atomic<int> m_guids{0};
  std::deque<std::function<void()>> m_waiting;  // worker starts the scheduler handed over
  std::function<void(bool)> m_meanwhile;        // the user's changes while an answer is held
  int m_seed = 0;
  std::mt19937 m_rng;
  int m_tokens = 0, m_ids = 0;
  QSet<QString> m_guides;
  QSet<QString> m_required;       // tokens that must be found once on each side
  QSet<QString> m_deleted;        // sheets erased here or deleted there
  QSet<QString> m_unsure;         // sheets whose fate a race decides
  QSet<QString> m_folders_gone;   // folders deleted here or there
  QStringList m_log;
};

TEST_F(SyncRandomTest, BothSidesAgreeAndNothingIsLostDoubledOrRevived) {
  const int from = env_int("SYNC_RANDOM_FROM", 1);
  const int seeds = env_int("SYNC_RANDOM_SEEDS", 3);
  const int steps = env_int("SYNC_RANDOM_STEPS", 25);
  // A long run (SYNC_RANDOM_ALL set) goes on past a failing seed.
  const bool all = std::getenv("SYNC_RANDOM_ALL") != nullptr;
  for (int seed = from; seed < from + seeds && (all || !HasFailure()); ++seed) run_seed(seed, steps);
}

// Seeds that once met a fault, each run alone. A new sheet whose creation reached the service
// without its answer, deleted here with its folder, is deleted on the service too and does not
// come back.
TEST_F(SyncRandomTest, Seed98ANewSheetWhoseCreationAnswerWasLostStaysDeletedWithItsFolder) { run_seed(98, 40); }
// Another device makes a folder under a folder deleted here, and a sheet in it, before the
// deletion arrives: both go with the deleted folder on both sides.
TEST_F(SyncRandomTest, Seed52ASheetMadeElsewhereUnderAFolderDeletedHereGoesWithItOnBothSides) { run_seed(52, 25); }
// A new sheet whose creation arrived without its answer, deleted by another device with its
// folder: the creation sent again does not make it anew.
TEST_F(SyncRandomTest, Seed64ANewSheetDeletedElsewhereAfterItsCreationWentStaysDeleted) { run_seed(64, 25); }
// A folder made here under a folder deleted elsewhere, its creation's answer lost and settled by
// a list: it comes to the top level on both sides instead of hanging under the gone folder.
TEST_F(SyncRandomTest, Seed73AFolderMadeUnderAFolderDeletedElsewhereStaysInSight) { run_seed(73, 60); }
// A folder made here under a folder another device deleted, then renamed by another device before
// the program's next pass, stays in sight at the same place on both sides (one_service_break_test.cpp
// has the short form).
TEST_F(SyncRandomTest, Seed2049AFolderMadeUnderAFolderDeletedElsewhereAndRenamedThereStaysInSight) {
  run_seed(2049, 40);
}
TEST_F(SyncRandomTest, Seed3000AFolderMadeUnderAFolderDeletedElsewhereAndRenamedThereStaysInSight) {
  run_seed(3000, 120);
}
// A folder made here and moved to the trash here, its move not sent yet, then erased and the trash
// emptied while folder deletions wait for a sheet move whose answer was lost: the service, whose
// trash never held the folder, deletes it by its id, and it does not come back on either side.
TEST_F(SyncRandomTest, Seed2149AFolderErasedFromTheTrashBeforeItsMoveThereWentStaysDeleted) {
  run_seed(2149, 40);
}
// Sheets moved here into folders another device deleted while the program was offline: once the
// network heals the passes settle (a move refused for its gone folder takes the sheet to the
// inbox instead of going again on every pass).
TEST_F(SyncRandomTest, Seed6073SheetsMovedIntoFoldersDeletedElsewhereSettle) { run_seed(6073, 25); }
// The same start (a sheet moved here into a folder another device deleted) holds nothing else
// back: a sheet made here finishes its creation, one made by another device comes down, and a
// folder moved here goes up.
TEST_F(SyncRandomTest, Seed6117ARefusedMoveHoldsNothingElseBack) { run_seed(6117, 25); }

}  // namespace
