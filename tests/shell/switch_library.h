// A library for the tests of keys typed right after a command that changes the editor's sheet:
// a manual folder with many plain sheets (the first one selected), a second folder with two, the
// inbox and the trash. Every sheet's caret is stored past its end, so that typing appends to it.
#pragma once

#include <QString>

#include "common/sample_library.h"
#include "store/db.h"
#include "store/library_ids.h"

namespace switchlib {

inline const QString kMany = QStringLiteral("f-many");
inline const QString kOther = QStringLiteral("f-other");

// "s-a0000", "s-a0001", ... in the folder of many; "s-b0000", "s-b0001" in the other.
inline QString many_sheet(int i) { return QStringLiteral("s-a%1").arg(i, 4, 10, QLatin1Char('0')); }
inline QString other_sheet(int i) { return QStringLiteral("s-b%1").arg(i, 4, 10, QLatin1Char('0')); }
inline QString content_of_sheet(const QString& guid) { return QStringLiteral("sheet ") + guid.mid(2); }

// Written into the open store in place of every folder and sheet; the sample library's user is
// signed in.
inline void write(int many) {
  testsupport::load_sample_library();
  TznDB* store = db();
  TznTransaction transaction(store);
  store->query(QStringLiteral("DELETE FROM groups"));
  store->query(QStringLiteral("DELETE FROM sheets"));
  samplelib::add_folder(GROUP_INBOX, QString(), 0, QStringLiteral("Inbox"));
  samplelib::add_folder(GROUP_TRASH, QString(), 0, QStringLiteral("Trash"));
  samplelib::add_folder(kMany, QString(), 1, QStringLiteral("Many"));
  samplelib::add_folder(kOther, QString(), 2, QStringLiteral("Other"));
  auto add = [&](const QString& guid, const QString& folder, int rank) {
    const QString t = QString::number(1767000000 - rank);
    store->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                                "update_time, need_sync, need_sync_content, content, version, version_content, pos, "
                                "scroll_pos) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 1, 1, 1000000, 0)"),
                 {guid, folder, folder, QString::number(rank), QString::number(rank), t, t, content_of_sheet(guid)});
  };
  for (int i = 0; i < many; ++i) add(many_sheet(i), kMany, i + 1);
  for (int i = 0; i < 2; ++i) add(other_sheet(i), kOther, i + 1);
  store->deselect_all_groups();
  store->save_info(QStringLiteral("sel_all"), false);
  store->save_info(QStringLiteral("sel_inbox"), false);
  store->save_info(QStringLiteral("sel_trash"), false);
  store->update_group_selected(kMany, true);
  store->update_group_cur_sheet(kMany, many_sheet(0));
  transaction.commit();
}

}  // namespace switchlib
