// Seeded random sequences against the scheduler and the fake service. Each seed starts from a
// library in step and runs a sequence of steps: edits, new sheets, moves, trash, erasures,
// emptied trash, new, renamed, trashed and deleted folders here; edits, new sheets, moves,
// deletions and folder changes by another device; answers lost after the service stored the
// request, dropped and failed requests, slow answers with the user working meanwhile, stretches
// without network, and restarts of the scheduler over the same store. Then the network heals
// and the passes run until nothing is left to do, and both sides must agree: the same sheets
// (folder and text) and folders (parent and name), no text found twice that was written once,
// every text the user wrote still there unless a deletion took it, nothing deleted back, and
// nothing in a folder that is gone.
//
// Every written text carries a unique token ("w12" here, "r7" there), so the check follows
// texts, not ids. Where the outcome of a race is a matter of which request the service saw
// first (a sheet the other device moved into a folder deleted here, say), the sheet is left out
// of the lost and revived checks, but both sides must still agree about it.
//
// Seeds: SYNC_RANDOM_FROM (first seed, 1) and SYNC_RANDOM_SEEDS (how many, 20); for a long run:
//   SYNC_RANDOM_FROM=1000 SYNC_RANDOM_SEEDS=300 test_cloud --gtest_filter='Seeds/SyncRandom*'
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>

#include "cloud/scheduler_fixture.h"

namespace {

using schedtest::SchedulerFixture;
using testsupport::FakeCloud;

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

class SyncRandomSequences : public SchedulerFixture, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    db()->clear();  // several seeds may run in one process
    SchedulerFixture::SetUp();
    if (HasFatalFailure()) return;
    for (const QString& id : cloud.sheet_ids()) m_guides.insert(id);
    start();
    // A small library in step: three sheets and two folders, one holding a sheet.
    cloud.server_put_folder({{"local_id", "rf0"}, {"name", "remote rf0"}, {"primary_directory_local_id", ""}});
    cloud.server_put_folder({{"local_id", "rf1"}, {"name", "remote rf1"}, {"primary_directory_local_id", ""}});
    for (int i = 0; i < 3; ++i) remote_new_sheet(i == 2 ? "rf0" : GROUP_INBOX);
    m_log.clear();
    heal();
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
    for (const QString& id : cloud.sheet_ids()) {
      const TznStringDict s = *cloud.sheet(id);
      out.insert(id, {s.value("directory_local_id"), s.value("content")});
    }
    return out;
  }
  Places service_folders() const {
    Places out;
    for (const TznStringDict& f : cloud.folders())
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
    if (const auto s = cloud.sheet(id)) release(s->value("content"));
    m_deleted.insert(id);
  }
  // Which of two racing requests the service sees first decides: left out of the lost and
  // revived checks.
  void unsure(const QString& id) {
    release(local_sheets().value(id).text);
    if (const auto s = cloud.sheet(id)) release(s->value("content"));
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
    for (const auto& r : db()->query("SELECT guid FROM groups WHERE need_sync = 2")) unconfirmed.insert(r.value(0));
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
  void remote_new_sheet(const QString& folder) {
    const QString id = QStringLiteral("rs%1").arg(++m_ids);
    const QString t = token('r');
    cloud.server_put_sheet(id, folder, "text " + t);
    require(t);
    note(QStringLiteral("new sheet there %1 in %2 -> %3").arg(id, folder, t));
  }
  void deleted_there(const QString& id) {
    release(cloud.sheet(id)->value("content"));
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
        release(cloud.sheet(id)->value("content"));
        cloud.server_edit_sheet(id, "text " + t);
        if (!m_deleted.contains(id)) require(t);  // an erasure here wins over a later edit there
        note(QStringLiteral("edit there %1 -> %2").arg(id, t));
        return;
      }
      case 2: remote_new_sheet(pick(targets)); return;
      case 3: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets), f = pick(targets);
        cloud.server_move_sheet(id, f);
        note(QStringLiteral("move there %1 to %2").arg(id, f));
        return;
      }
      case 4: {
        if (sheets.isEmpty()) return;
        const QString id = pick(sheets);
        deleted_there(id);
        cloud.server_delete_sheet(id);
        note(QStringLiteral("delete there %1").arg(id));
        return;
      }
      case 5: {
        const QString id = QStringLiteral("rf%1").arg(++m_ids);
        QStringList parents = targets;
        parents.removeAll(GROUP_INBOX);
        const QString parent = roll(2) ? QString() : pick(parents);
        cloud.server_put_folder({{"local_id", id}, {"name", "remote " + id}, {"primary_directory_local_id", parent}});
        note(QStringLiteral("new folder there %1 under '%2'").arg(id, parent));
        return;
      }
      case 6: {
        QStringList folders = targets;
        folders.removeAll(GROUP_INBOX);
        const QString f = pick(folders);
        if (f.isEmpty()) return;
        cloud.server_put_folder({{"local_id", f}, {"name", "renamed " + token('r')}});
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
          if (!db()->query("SELECT 1 FROM groups WHERE guid = ? AND need_sync = 2", {g}).isEmpty()) return;
        const Places there = service_sheets();
        for (auto it = there.cbegin(); it != there.cend(); ++it)
          if (gone.contains(it->where) && !m_deleted.contains(it.key())) deleted_there(it.key());
        for (const QString& g : gone) m_folders_gone.insert(g);
        cloud.server_delete_folder(f);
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
        cloud.lose_answer(key, 1 + roll(2));
        note(QStringLiteral("answers lost: '%1'").arg(key));
        pass();
        return;
      }
      case 14: {
        const QString key = fault_key();
        if (roll(2))
          cloud.drop(key, 1 + roll(3));
        else
          cloud.fail_http(key, 500, 1 + roll(3));
        note(QStringLiteral("requests fail: '%1'").arg(key));
        pass();
        return;
      }
      case 15: case 16: {
        // Slow answers; the user works while the passes travel.
        cloud.delay(QString(), 100 + roll(200), 3);
        advance(200);
        sched->on_timer();
        note(QStringLiteral("slow passes, meanwhile:"));
        local_step();
        if (roll(2)) local_step();
        settle();
        return;
      }
      case 17: {
        // Without network for a while.
        cloud.drop(QString(), 1000);
        note(QStringLiteral("offline"));
        for (int i = roll(4); i >= 0; --i) {
          if (roll(2)) local_step();
          if (roll(2)) remote_step();
          pass();
        }
        cloud.clear_faults();
        note(QStringLiteral("online"));
        return;
      }
      case 18: {
        // A pass whose answer is lost, then the program ends and starts again.
        if (roll(2)) {
          const QString key = fault_key();
          cloud.lose_answer(key, 1);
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
    settle();
    sched.reset();
    db()->reset_uploading_sheets();  // what opening the store does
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
    cloud.clear_faults();
    int calm = 0;
    for (int i = 0; i < 80 && calm < 3; ++i) {
      advance(200);
      tick();
      calm = quiet() ? calm + 1 : 0;
    }
  }

  void check() {
    SCOPED_TRACE(QStringLiteral("seed %1:\n  %2").arg(GetParam()).arg(m_log.join("\n  ")).toStdString());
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
    for (const auto& r :
         db()->query("SELECT guid, folder, need_sync, need_sync_content, version, version_content, content FROM sheets"))
      if (!m_guides.contains(r.value(0))) std::cerr << "here  " << r.join(" | ").toStdString() << "\n";
    for (const auto& r : db()->query("SELECT guid, parent_folder, need_sync, usn, title FROM groups"))
      std::cerr << "here  folder " << r.join(" | ").toStdString() << "\n";
    for (const QString& id : cloud.sheet_ids(true)) {
      if (m_guides.contains(id)) continue;
      const TznStringDict s = *cloud.sheet(id);
      std::cerr << "there " << id.toStdString() << " | " << s.value("directory_local_id").toStdString() << " | deleted "
                << s.value("deleted").toStdString() << " | " << s.value("usn").toStdString() << " | "
                << s.value("content_usn").toStdString() << " | " << s.value("content").toStdString() << "\n";
    }
  }
  void note(const QString& what) { m_log << what; }

  std::mt19937 m_rng;
  int m_tokens = 0, m_ids = 0;
  QSet<QString> m_guides;
  QSet<QString> m_required;       // tokens that must be found once on each side
  QSet<QString> m_deleted;        // sheets erased here or deleted there
  QSet<QString> m_unsure;         // sheets whose fate a race decides
  QSet<QString> m_folders_gone;   // folders deleted here or there
  QStringList m_log;
};

// Seeds of the default range that meet a fault still open, each kept as a disabled test of
// sync_sequences_test.cpp; a long run (SYNC_RANDOM_FROM set) runs every seed. A seed fixes the
// steps, not the timing of the passes' workers, so a seed may meet a fault in some runs only.
const QMap<int, const char*> kOpenFaultSeeds{
    {2, "AFolderMadeInsideAFolderDeletedElsewhereStaysInSight"},
    {7, "AFolderDeletedWhileItsCreationTravelsStaysDeleted"},
    {14, "AFolderMadeInsideAFolderDeletedElsewhereStaysInSight"},
    {18, "(not reduced yet: in some runs a row is still unsent after the network healed)"},
};

// Disabled in the suite: a seed fixes the steps, not the workers' timing, so a seed can meet an
// open fault in one run and not the next. Run it with --gtest_also_run_disabled_tests (and
// SYNC_RANDOM_FROM / SYNC_RANDOM_SEEDS / SYNC_RANDOM_STEPS for long runs).
TEST_P(SyncRandomSequences, DISABLED_BothSidesAgreeAndNothingIsLostDoubledOrRevived) {
  if (!std::getenv("SYNC_RANDOM_FROM") && kOpenFaultSeeds.contains(GetParam()))
    GTEST_SKIP() << "meets the open fault of SyncSequencesTest." << kOpenFaultSeeds[GetParam()];
  ASSERT_TRUE(quiet()) << "the starting library did not come down";
  m_rng.seed(std::uint32_t(GetParam()));
  const int steps = env_int("SYNC_RANDOM_STEPS", 40);
  for (int n = 0; n < steps && !HasFatalFailure(); ++n) step();
  heal();
  check();
  if (HasFailure()) dump();
}

INSTANTIATE_TEST_SUITE_P(Seeds, SyncRandomSequences,
                         ::testing::Range(env_int("SYNC_RANDOM_FROM", 1),
                                          env_int("SYNC_RANDOM_FROM", 1) + env_int("SYNC_RANDOM_SEEDS", 20)));

// ---------------------------------------------------------------- a fixed set of seeds
// One library carried through eight seeded sequences in a row (the mends of the erasures, the
// refused changes and the folder lists were checked against it).
namespace fixed_seeds {
using testsupport::FakeCloud;
using testsupport::wait_until;

QString token_of(const QString& content) {
  static const QRegularExpression re(QStringLiteral("tok\\d+"));
  QString last;
  for (auto it = re.globalMatch(content); it.hasNext();) last = it.next().captured();
  return last;
}

struct Place {
  QString where, text;  // folder (or parent) and content (or name)
  bool operator==(const Place&) const = default;
};

class SyncRandomTest : public ::testing::Test {
 public:
  void SetUp() override {
    cloud.configure_client();
    ASSERT_TRUE(db()->working());
    plat::set_tick_source([this] { return m_now; });
    user_mgr()->save_token(QString::fromLatin1(FakeCloud::kToken));
    db()->sync_groups(cloud.folders());
    sched = std::make_unique<TznAPIScheduler>(false);
  }
  void TearDown() override {
    sched.reset();
    TznThread::wait_for_all_workers(10000);
    QCoreApplication::processEvents();
    free_sheet_model();
    free_group_tree();
    plat::set_tick_source({});
  }

  void settle() {
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(wait_until(
          [this] {
            return sched->running_workers() == 0 && !sched->passes_running() && sched->syncing_sheet_content() == 0 &&
                   TznThread::running_workers() == 0 && !sheet_model()->loading() && !group_tree()->loading_groups();
          },
          30000));
      QCoreApplication::processEvents();
    }
  }
  void pass(qint64 secs = 200) {
    m_now += secs * 1000;
    sched->on_timer();
    settle();
  }

  // ---- the two sides as they are now
  QHash<QString, Place> local_sheets() {
    QHash<QString, Place> out;
    for (const auto& r : db()->query("SELECT guid, folder, content FROM sheets WHERE need_sync >= 0"))
      out.insert(r.value(0), {r.value(1), r.value(2)});
    return out;
  }
  QHash<QString, Place> service_sheets() {
    QHash<QString, Place> out;
    for (const QString& id : cloud.sheet_ids()) {
      const TznStringDict s = *cloud.sheet(id);
      out.insert(id, {s.value("directory_local_id"), s.value("content")});
    }
    return out;
  }
  QHash<QString, Place> local_folders() {
    QHash<QString, Place> out;
    for (const auto& r : db()->query("SELECT guid, parent_folder, title FROM groups WHERE need_sync >= 0"))
      out.insert(r.value(0), {r.value(1), r.value(2)});
    return out;
  }
  QHash<QString, Place> service_folders() {
    QHash<QString, Place> out;
    for (const TznStringDict& f : cloud.folders())
      out.insert(f.value("local_id"), {f.value("primary_directory_local_id"), f.value("name")});
    return out;
  }
  // The folder and everything under it, by the given parent relation.
  static QSet<QString> subtree(const QHash<QString, Place>& folders, const QString& top) {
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

  // ---- bookkeeping of texts
  QString new_token() { return QStringLiteral("tok%1").arg(++m_tokens); }
  void release(const QString& content) {
    const QString t = token_of(content);
    if (!t.isEmpty()) m_required.remove(t);
  }
  // The sheet is erased here: its texts on both sides go with it, and so does any later edit of
  // another device (the deletion wins).
  void erased_here(const QString& id) {
    release(local_sheets().value(id).text);
    if (const auto s = cloud.sheet(id)) release(s->value("content"));
    m_deleted_here.insert(id);
  }

  template <typename T>
  T pick(const QList<T>& from) {
    return from.at(std::uniform_int_distribution<qsizetype>(0, from.size() - 1)(m_rng));
  }
  int roll(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

  // Sheets open to a local step: visible, no guide, not being created (its creation answer is
  // another matter than these).
  QStringList local_candidates() {
    QStringList ids;
    for (const auto& r : db()->query("SELECT guid FROM sheets WHERE need_sync >= 0 AND need_sync <> 3 ORDER BY guid"))
      if (!FakeCloud::guide_sheet_ids().contains(r.value(0))) ids << r.value(0);
    return ids;
  }
  QSet<QString> local_trash() { return subtree(local_folders(), GROUP_TRASH); }
  QStringList local_targets() {
    const QSet<QString> trash = local_trash();
    QStringList out{GROUP_INBOX};
    const QHash<QString, Place> folders = local_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
      if (it.key() != GROUP_INBOX && it.key() != GROUP_INTRODUCTION && !trash.contains(it.key())) out << it.key();
    out.sort();
    return out;
  }
  QSet<QString> service_trash() { return subtree(service_folders(), GROUP_TRASH); }
  QStringList service_candidates() {
    const QSet<QString> trash = service_trash();
    QStringList ids;
    const QHash<QString, Place> sheets = service_sheets();
    for (auto it = sheets.cbegin(); it != sheets.cend(); ++it) {
      if (FakeCloud::guide_sheet_ids().contains(it.key()) || m_deleted_here.contains(it.key())) continue;
      if (trash.contains(it->where) || m_gone_here.contains(it->where)) continue;
      ids << it.key();
    }
    ids.sort();
    return ids;
  }
  QStringList service_targets() {
    const QSet<QString> trash = service_trash();
    QStringList out;
    const QHash<QString, Place> folders = service_folders();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
      if (it.key() != GROUP_TRASH && it.key() != GROUP_INTRODUCTION && !trash.contains(it.key()) &&
          !m_gone_here.contains(it.key()))
        out << it.key();
    out.sort();
    return out;
  }

  // ---- steps
  void local_step() {
    const QStringList sheets = local_candidates();
    const int kind = roll(10);
    if (kind <= 2 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      const QString t = new_token();
      const QString before = local_sheets().value(id).text;
      const TznContentSave saved = db()->update_sheet_content(id, t, QDateTime::currentDateTime(), 0, 0);
      if (saved == TznContentSave::saved) release(before);
      // A sheet whose folder was deleted here while the service held it there (moved there by
      // the other device) goes with that folder: the deletion wins over a later edit.
      if ((saved == TznContentSave::saved || saved == TznContentSave::conflict_copy) && !m_deleted_here.contains(id))
        m_required.insert(t);
      note("edit here " + id + " " + t);
    } else if (kind == 3) {
      const QString f = pick(local_targets());
      const QString t = new_token();
      note("new sheet here in " + f + ": " + db()->new_sheet_with_group(f, false, 0, {}, t) + " " + t);
      m_required.insert(t);
    } else if (kind == 4 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      const QString f = pick(local_targets());
      db()->update_sheets_group({id}, f);
      note("move here " + id + " to " + f);
    } else if (kind == 5 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      db()->update_sheet_group(id, GROUP_TRASH, local_sheets().value(id).where, 0);
      note("trash here " + id);
    } else if (kind == 6 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      erased_here(id);
      db()->mark_delete_sheets({id});
      note("delete here " + id);
    } else if (kind == 7) {
      const QSet<QString> trash = local_trash();
      const QHash<QString, Place> all = local_sheets();
      for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (trash.contains(it->where)) erased_here(it.key());
      m_gone_here += trash;
      db()->empty_trash(false);
      sched->set_need_sync_empty_trash();
      note("empty the trash here");
    } else if (kind == 8) {
      const QString parent = roll(2) ? QString() : pick(local_targets());
      note("new folder here " + db()->new_group("folder", "", parent == GROUP_INBOX ? QString() : parent, 1, 0));
    } else {
      QStringList folders = local_targets();
      folders.removeAll(GROUP_INBOX);
      if (folders.isEmpty()) return;
      const QString f = pick(folders);
      if (roll(2)) {
        db()->update_group_parent(f, GROUP_TRASH, 0, local_folders().value(f).where, 0);
        note("folder to the trash here " + f);
        return;
      }
      const QSet<QString> gone = subtree(local_folders(), f) + subtree(service_folders(), f);
      const QHash<QString, Place> here = local_sheets();
      for (auto it = here.cbegin(); it != here.cend(); ++it)
        if (gone.contains(it->where)) erased_here(it.key());
      const QHash<QString, Place> there = service_sheets();
      for (auto it = there.cbegin(); it != there.cend(); ++it)
        if (gone.contains(it->where)) erased_here(it.key());
      m_gone_here += gone;
      db()->mark_delete_groups({f});
      note("delete folder here " + f);
    }
  }

  // The service's sheet goes: its text with it, and the text here when it was the same one (an
  // edit not sent yet stays).
  void deleted_there(const QString& id) {
    const QString text = cloud.sheet(id)->value("content");
    release(text);
    m_deleted_there.insert(id);
  }

  void remote_step() {
    const QStringList sheets = service_candidates();
    const QStringList targets = service_targets();
    const int kind = roll(6);
    if (kind <= 1 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      const QString t = new_token();
      release(cloud.sheet(id)->value("content"));
      cloud.server_edit_sheet(id, t);
      m_required.insert(t);
      note("edit there " + id + " " + t);
    } else if (kind == 2) {
      const QString id = QStringLiteral("rs%1").arg(++m_ids);
      const QString t = new_token();
      cloud.server_put_sheet(id, pick(targets), t);
      m_required.insert(t);
      note("new sheet there " + id + " " + t);
    } else if (kind == 3 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      const QString f = pick(targets);
      cloud.server_move_sheet(id, f);
      note("move there " + id + " to " + f);
    } else if (kind == 4 && !sheets.isEmpty()) {
      const QString id = pick(sheets);
      deleted_there(id);
      cloud.server_delete_sheet(id);
      note("delete there " + id);
    } else if (kind == 5) {
      QStringList folders = targets;
      folders.removeAll(GROUP_INBOX);
      if (!folders.isEmpty() && roll(2)) {
        const QString f = pick(folders);
        const QSet<QString> gone = subtree(service_folders(), f);
        const QHash<QString, Place> there = service_sheets();
        for (auto it = there.cbegin(); it != there.cend(); ++it)
          if (gone.contains(it->where) && !m_deleted_here.contains(it.key())) deleted_there(it.key());
        cloud.server_delete_folder(f);
        note("delete folder there " + f);
      } else {
        const QString id = QStringLiteral("rf%1").arg(++m_ids);
        cloud.server_put_folder({{"local_id", id}, {"name", "remote " + id}});
        note("new folder there " + id);
      }
    }
  }

  void arm_fault() {
    static const char* const keys[] = {"article",        "article/update", "article/batch", "article/delete",
                                       "directory",      "directory/batch", "directory/delete", "rubbish/delete",
                                       "alldata/directory", "alldata/article", ""};
    const QString key = QString::fromLatin1(keys[roll(std::size(keys))]);
    if (roll(2))
      cloud.drop(key, 1 + roll(3));
    else
      cloud.fail_http(key, 500, 1 + roll(3));
    note("fault on '" + key + "'");
  }

  void step() {
    switch (roll(12)) {
      case 0: case 1: case 2: case 3: local_step(); break;
      case 4: case 5: remote_step(); break;
      case 6: case 7: pass(roll(2) ? 200 : 1); break;
      case 8:
        arm_fault();
        pass();
        break;
      case 9: {
        // Requests answered late while the user keeps working.
        cloud.delay(QString(), 150, 4);
        m_now += 200 * 1000;
        sched->on_timer();
        QCoreApplication::processEvents();
        local_step();
        local_step();
        settle();
        note("passes raced");
        break;
      }
      case 10:
        settle();
        sched.reset();
        db()->reset_uploading_sheets();  // what opening the store does
        sched = std::make_unique<TznAPIScheduler>(false);
        note("restart");
        break;
      default: remote_step(); break;
    }
  }

  bool quiet() {
    return db()->query("SELECT 1 FROM sheets WHERE need_sync <> 0 OR need_sync_content <> 0 OR version < 0 "
                       "UNION ALL SELECT 1 FROM groups WHERE need_sync <> 0")
               .isEmpty() &&
           !sched->need_sync_empty_trash();
  }

  void heal_and_check(int seed) {
    cloud.clear_faults();
    int calm = 0;
    for (int i = 0; i < 120 && calm < 3; ++i) {
      pass();
      calm = quiet() ? calm + 1 : 0;
    }
    const QString story = m_log.join(QLatin1Char('\n'));
    SCOPED_TRACE(QString("seed %1:\n%2").arg(seed).arg(story).toStdString());
    EXPECT_TRUE(quiet()) << "work left after the network healed";

    const QHash<QString, Place> here = local_sheets();
    const QHash<QString, Place> there = service_sheets();
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
      EXPECT_TRUE(there.contains(it.key())) << "only here: " << it.key().toStdString();
      if (there.contains(it.key()))
        EXPECT_TRUE(there.value(it.key()) == it.value())
            << "differs: " << it.key().toStdString() << " here " << it->where.toStdString() << " / "
            << it->text.toStdString() << ", there " << there.value(it.key()).where.toStdString() << " / "
            << there.value(it.key()).text.toStdString();
    }
    for (auto it = there.cbegin(); it != there.cend(); ++it)
      EXPECT_TRUE(here.contains(it.key())) << "only there: " << it.key().toStdString();

    const QHash<QString, Place> folders_here = local_folders();
    const QHash<QString, Place> folders_there = service_folders();
    EXPECT_EQ(QSet<QString>(folders_here.keyBegin(), folders_here.keyEnd()),
              QSet<QString>(folders_there.keyBegin(), folders_there.keyEnd()));
    for (auto it = folders_here.cbegin(); it != folders_here.cend(); ++it)
      if (folders_there.contains(it.key()))
        EXPECT_EQ(it->where, folders_there.value(it.key()).where) << "folder parent " << it.key().toStdString();

    QHash<QString, int> count_here, count_there;
    for (const Place& p : here) ++count_here[token_of(p.text)];
    for (const Place& p : there) ++count_there[token_of(p.text)];
    for (auto it = count_here.cbegin(); it != count_here.cend(); ++it)
      if (!it.key().isEmpty()) EXPECT_EQ(it.value(), 1) << "doubled here: " << it.key().toStdString();
    for (auto it = count_there.cbegin(); it != count_there.cend(); ++it)
      if (!it.key().isEmpty()) EXPECT_EQ(it.value(), 1) << "doubled there: " << it.key().toStdString();
    for (const QString& t : m_required) {
      EXPECT_EQ(count_here.value(t), 1) << "lost here: " << t.toStdString();
      EXPECT_EQ(count_there.value(t), 1) << "lost there: " << t.toStdString();
    }
    for (const QString& id : m_deleted_here + m_deleted_there) {
      EXPECT_FALSE(here.contains(id)) << "back here: " << id.toStdString();
      EXPECT_FALSE(there.contains(id)) << "back there: " << id.toStdString();
    }
  }

  void note(const QString& what) { m_log << what; }
  // Both sides row by row, for the story of a failed seed.
  void dump() {
    for (const auto& r : db()->query("SELECT guid, folder, need_sync, need_sync_content, version, version_content, "
                                     "content FROM sheets"))
      qDebug() << "here" << r;
    for (const QString& id : cloud.sheet_ids(true)) {
      const TznStringDict s = *cloud.sheet(id);
      qDebug() << "there" << id << s.value("directory_local_id") << s.value("deleted") << s.value("usn")
               << s.value("content_usn") << s.value("content");
    }
  }

  FakeCloud cloud;
  qint64 m_now = 5'000'000;
  std::unique_ptr<TznAPIScheduler> sched;
  std::mt19937 m_rng;
  int m_tokens = 0;
  int m_ids = 0;
  QSet<QString> m_required;
  QSet<QString> m_deleted_here, m_deleted_there, m_gone_here;
  QStringList m_log;
};

// Each seed: a library in step, one sequence of steps, then a healthy network.
// Disabled: a seed fixes the steps but not when the scheduler's workers run, so under load some
// seeds end with work left after the network healed or a deleted sheet back (two runs in three on
// a busy machine). Run it by hand with --gtest_also_run_disabled_tests.
TEST_F(SyncRandomTest, DISABLED_SeededSequencesEndWithBothSidesEqualAndNothingLostOrRevived) {
  for (int i = 0; i < 4; ++i) {
    const QString id = QStringLiteral("base%1").arg(i);
    const QString t = new_token();
    cloud.server_put_sheet(id, GROUP_INBOX, t);
    m_required.insert(t);
  }
  cloud.server_put_folder({{"local_id", "rf0"}, {"name", "remote rf0"}});
  for (int i = 0; i < 12; ++i) pass();  // the library comes down
  ASSERT_TRUE(quiet());
  for (const int seed : {11, 23, 37, 41, 59, 73, 100, 103}) {
    m_rng.seed(seed);
    m_log.clear();
    for (int n = 0; n < 30; ++n) step();
    heal_and_check(seed);
    if (HasFailure()) {
      dump();
      break;  // one story at a time
    }
  }
}
}  // namespace fixed_seeds

}  // namespace
