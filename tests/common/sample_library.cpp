/*
 * Fills the process's store with known folders and sheets, either from a tab-separated fixture or
 * from rows built in code. One parser serves both fixture functions: reading passes no row lists
 * and gets only the ids, texts, user and selection, while loading also collects the rows and
 * inserts them. Loading and write() first delete all folders and sheets, so rows a test added
 * earlier are lost. Both work through db(), so the store has to be open by then.
 */
#include "common/sample_library.h"

#include <gtest/gtest.h>

#include <QFile>

#include "common/test_support.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/user_mgr.h"

namespace testsupport {

namespace {

// Kept as text and addressed by position: a new column has to go at the same place in the fixture,
// in this list and in the insert's bindings.
struct Folder {
  QStringList f;  // guid, parent, rank, sort, selected, expanded, create, icon, title
};
struct Sheet {
  QString guid, folder, rank, create, update, content;
};

}  // namespace

QString sample_library_path() { return source_dir() + QStringLiteral("/tests/fixtures/sample_library.txt"); }

namespace {

// A null list pointer means the caller does not want those rows; lib is filled either way. Errors
// are non-fatal test failures: after an unreadable file lib stays empty, after a bad line the
// reading goes on with the next one.
void parse(SampleLibrary& lib, QList<Folder>* folders, QList<Sheet>* sheets, QList<QStringList>* infos) {
  QFile file(sample_library_path());
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "cannot read " << sample_library_path().toStdString();
    return;
  }
  const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
  for (int i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    // Applies between records only: inside a sheet the inner loop takes the lines, so blank lines
    // and lines starting with # stay part of its text.
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char('\t'));
    const QString kind = f.value(0);
    if (kind == QLatin1String("user") && f.size() == 3) {
      lib.user_name = f[1];
      lib.token = f[2];
    } else if (kind == QLatin1String("info") && f.size() == 3) {
      if (infos) infos->append(f.mid(1));
    } else if (kind == QLatin1String("folder") && f.size() == 10) {
      // The size counts the kind as well: ten fields are the word folder and nine columns. mid(1)
      // drops the kind, so the guid becomes f[0] of a Folder.
      lib.folder_ids.append(f[1]);
      if (folders) folders->append({f.mid(1)});
    } else if (kind == QLatin1String("sheet") && f.size() == 6) {
      Sheet s{f[1], f[2], f[3], f[4], f[5], {}};
      QStringList body;
      // The body runs to a line holding a single dot, or to the end of the file. The loop stops on
      // the dot and the outer ++i steps over it. The lines "a", "" and "b" before the dot become
      // "a\n\nb", with no newline at the end.
      for (++i; i < lines.size() && lines[i] != QLatin1String("."); ++i) body.append(lines[i]);
      s.content = body.join(QLatin1Char('\n'));
      lib.sheet_ids.append(s.guid);
      lib.contents.insert(s.guid, s.content);
      if (sheets) sheets->append(s);
    } else if (kind == QLatin1String("select") && f.size() == 3) {
      lib.selected_folder = f[1];
      lib.selected_sheet = f[2];
    } else {
      ADD_FAILURE() << "malformed sample library line " << i + 1 << ": " << line.toStdString();
    }
  }
}

}  // namespace

SampleLibrary read_sample_library() {
  SampleLibrary lib;
  parse(lib, nullptr, nullptr, nullptr);
  return lib;
}

SampleLibrary load_sample_library() {
  SampleLibrary lib;
  QList<Folder> folders;
  QList<Sheet> sheets;
  QList<QStringList> infos;
  parse(lib, &folders, &sheets, &infos);
  TznDB* store = db();
  store->query(QStringLiteral("DELETE FROM groups"));
  store->query(QStringLiteral("DELETE FROM sheets"));
  for (const Folder& fo : folders) {
    const QStringList& f = fo.f;
    const QString parent = f[1] == QLatin1String("-") ? QString() : f[1];
    // A folder directly under "1" gets no original parent; below, a sheet in "1" gets "0" as its
    // original folder. For other rows the original equals the current place.
    const QString original = parent == QLatin1String("1") ? QString() : parent;
    store->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, "
                                "original_rank, can_delete, create_time, update_time, expanded, selected, icon, need_sync, "
                                "usn, cur_sheet) VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, 0, 1, ?)"),
                 {f[0], parent, original, f[8], f[3], f[2], f[2], f[6], f[6], f[5], f[4], f[7],
                  f[0] == lib.selected_folder ? lib.selected_sheet : QString()});
  }
  for (const Sheet& s : sheets) {
    const QString original = s.folder == QLatin1String("1") ? QStringLiteral("0") : s.folder;
    store->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                                "update_time, need_sync, need_sync_content, content, version, version_content, pos, "
                                "scroll_pos) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 1, 1, 0, 0)"),
                 {s.guid, s.folder, original, s.rank, s.rank, s.create, s.update, s.content});
  }
  for (const QStringList& kv : infos) store->save_info(kv[0], kv[1]);
  // Without a user line the token is empty and the stored user is left as it is.
  if (!lib.token.isEmpty()) {
    user_mgr()->save_token(lib.token);
    user_mgr()->save_name(lib.user_name);
  }
  return lib;
}

}  // namespace testsupport

namespace samplelib {

// The parent is also written as the original parent, even for a folder in the trash. The folder
// starts unselected; store_selection() marks folders afterwards.
void add_folder(const QString& guid, const QString& parent, int rank, const QString& title, bool expanded,
                const QString& icon) {
  db()->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, "
                             "can_delete, create_time, update_time, expanded, selected, icon, need_sync, usn) "
                             "VALUES (?, ?, ?, ?, 0, ?, 1, 1700000000, 1700000000, ?, 0, ?, 0, 0)"),
              {guid, parent, parent, title, QString::number(rank), expanded ? "1" : "0", icon});
}

// A sheet that is not downloaded is stored with need_sync_content 2 and no content, whatever text
// was passed.
void add_sheet(const QString& guid, const QString& folder, int rank, const QString& content, qint64 time,
               bool downloaded) {
  db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                             "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 1, 1, 0)"),
              {guid, folder, folder, QString::number(rank), QString::number(rank), QString::number(time),
               QString::number(time), downloaded ? "0" : "2", downloaded ? content : QString()});
}

// The old selection is cleared first because the loop only adds marks. The three sel_ flags are
// written as true or false each time, so one from an earlier selection does not survive.
void store_selection(const QStringList& guids) {
  db()->deselect_all_groups();
  db()->save_info(QStringLiteral("sel_all"), guids.contains(GROUP_ALL));
  db()->save_info(QStringLiteral("sel_inbox"), guids.contains(GROUP_INBOX));
  db()->save_info(QStringLiteral("sel_trash"), guids.contains(GROUP_TRASH));
  for (const QString& g : guids) db()->update_group_selected(g, true);
}

// Has to follow the ranks 1 to 7 that write() gives the sheets of kWork.
QStringList work_sheets() {
  return {"s-plan", "s-meeting", "s-long", "s-empty", "s-cloud", "s-list", "s-quote"};
}

// Touches the two tables alone: a signed-in user and the saved sel_ flags stay as they were.
void write() {
  db()->query(QStringLiteral("DELETE FROM groups"));
  db()->query(QStringLiteral("DELETE FROM sheets"));
  add_folder(GROUP_INBOX, QString(), 0, QStringLiteral("Inbox"));
  add_folder(GROUP_TRASH, QString(), 0, QStringLiteral("Trash"));
  add_folder(kWork, QString(), 1, QStringLiteral("Work"), true, QStringLiteral("icon-12"));
  add_folder(kProjects, kWork, 1, QStringLiteral("Projects"), true, QStringLiteral("icon-05"));
  add_folder(kPlans, kProjects, 1, QStringLiteral("Plans for 2027"));
  add_folder(kPersonal, QString(), 2, QStringLiteral("Personal"), false, QStringLiteral("icon-20"));
  add_folder(kTravel, QString(), 3, QStringLiteral("Travel"), false, QStringLiteral("icon-33"));
  add_folder(kJapan, kTravel, 1, QStringLiteral("Japan in spring"));
  add_folder(kReading, QString(), 4, QStringLiteral("读书笔记"), false, QStringLiteral("icon-41"));
  add_folder(kEmpty, QString(), 5, QStringLiteral("An empty folder with a rather long title"));
  add_folder(kOldDrafts, GROUP_TRASH, 1, QStringLiteral("Old drafts"), false, QStringLiteral("icon-02"));

  const qint64 t = 1767000000;  // fixed times, one hour apart
  // The times fall with each call: s-plan is the newest, and s-inbox, 46800 seconds or 13 hours
  // earlier, the oldest.
  add_sheet("s-plan", kWork, 1, "# Quarterly plan\n\nShip the library views, then the workspace.\n- cards\n- tree", t);
  add_sheet("s-meeting", kWork, 2, "## Meeting notes\n\nAttendees: Ana, Bo, Chen.\nDecisions: keep the cards small.", t - 3600);
  add_sheet("s-long", kWork, 3,
            "# A long sheet\n\n" + QString("Every line of this paragraph goes on and on so that the card has to cut it "
                                           "with an ellipsis at the end of the last line that fits. ").repeated(4),
            t - 7200);
  add_sheet("s-empty", kWork, 4, QString(), t - 10800);
  add_sheet("s-cloud", kWork, 5, QString(), t - 14400, false);
  add_sheet("s-list", kWork, 6, "Shopping\n- bread\n- milk\n- 苹果", t - 18000);
  add_sheet("s-quote", kWork, 7, "> A quote on a card\n\nAnd a line after it.", t - 21600);
  add_sheet("s-roadmap", kProjects, 1, "# Roadmap\n\nQ1: tree. Q2: cards.", t - 25200);
  add_sheet("s-diary", kPersonal, 1, "# Diary\n\nA quiet day.", t - 28800);
  add_sheet("s-kyoto", kJapan, 1, "# Kyoto\n\nTemples and tea.", t - 32400);
  add_sheet("s-book", kReading, 1, "# 三体\n\n宇宙社会学的两条公理：生存是文明的第一需要。", t - 36000);
  add_sheet("s-poem", kReading, 2, "## 静夜思\n\n床前明月光，疑是地上霜。", t - 39600);
  add_sheet("s-trashed", GROUP_TRASH, 1, "# Thrown away\n\nNot needed any more.", t - 43200);
  add_sheet("s-inbox", GROUP_INBOX, 1, "An idea for later", t - 46800);
}

}  // namespace samplelib
