// Synchronisation bookkeeping: the upload sets, the markers around uploads, the download order
// and the merges of what the service answers.
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <algorithm>

#include "store/db.h"
#include "store/db_internal.h"
#include "store/library_ids.h"

using namespace dbinternal;

namespace {

TznStringDict make_dict(std::initializer_list<std::pair<const char*, QString>> items) {
  TznStringDict d;
  for (const auto& [k, v] : items) d.insert(QString::fromLatin1(k), v);
  return d;
}

int dict_int(const TznStringDict& d, const char* key) { return to_int(d.value(QString::fromLatin1(key))); }
QString dict_text(const TznStringDict& d, const char* key) { return d.value(QString::fromLatin1(key)); }

// A service date as Unix seconds; def when the text does not parse.
qint64 dict_date(const TznStringDict& d, const char* key, qint64 def) {
  bool ok = false;
  const qint64 v = parse_service_secs(d.value(QString::fromLatin1(key)), &ok);
  return ok ? v : def;
}

QStringList column_list(const TznResults& rows) {
  QStringList ids;
  for (const auto& r : rows) ids.append(r.value(0));
  return ids;
}

}  // namespace

// ---------------------------------------------------------------- upload sets

TznDictArray TznDB::get_need_sync_new_groups() {
  std::lock_guard guard(m_cs);
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, title, icon, parent_folder, rank, sort_type, usn, "
                                            "original_parent FROM groups WHERE need_sync IN (2, 3) ORDER BY parent_folder"))) {
    out.append(make_dict({{"local_id", r.value(0)},
                          {"name", r.value(1)},
                          {"icon", r.value(2)},
                          {"primary_directory_local_id", r.value(3)},
                          {"sort", QString::number(to_int(r.value(4)))},
                          {"sort_type", QString::number(to_int(r.value(5)))},
                          {"usn", QString::number(to_int(r.value(6)))},
                          {"history_primary_directory_id", r.value(7)}}));
  }
  return out;
}

TznDictArray TznDB::get_need_sync_updated_groups() {
  std::lock_guard guard(m_cs);
  const TznResults max_usn = query(QStringLiteral("SELECT MAX(usn) FROM groups"));
  const QString usn = QString::number(max_usn.isEmpty() ? 0 : to_int(max_usn[0].value(0)));
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, sort_type, title, icon, parent_folder, rank, original_parent "
                                            "FROM groups WHERE need_sync = 1 AND guid <> ? AND guid <> ? ORDER BY id"),
                             {GROUP_INTRODUCTION, GROUP_TRASH})) {
    TznStringDict d = make_dict({{"local_id", r.value(0)}, {"sort_type", QString::number(to_int(r.value(1)))}, {"usn", usn}});
    if (r.value(0) != GROUP_INBOX) {
      d.insert(QStringLiteral("name"), r.value(2));
      d.insert(QStringLiteral("icon"), r.value(3));
      d.insert(QStringLiteral("primary_directory_local_id"), r.value(4));
      d.insert(QStringLiteral("sort"), QString::number(to_int(r.value(5))));
      d.insert(QStringLiteral("history_primary_directory_id"), r.value(6));
    }
    out.append(d);
  }
  return out;
}

QStringList TznDB::get_need_sync_deleted_groups() {
  std::lock_guard guard(m_cs);
  return column_list(query(QStringLiteral("SELECT guid FROM groups WHERE need_sync < 0 ORDER BY id")));
}

TznDictArray TznDB::get_unsynced_new_sheets() {
  std::lock_guard guard(m_cs);
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, folder, original_folder, rank, content, update_time FROM sheets "
                                            "WHERE need_sync IN (2, 3) ORDER BY id"))) {
    out.append(make_dict({{"local_id", r.value(0)},
                          {"directory_local_id", r.value(1)},
                          {"history_directory_local_id", r.value(2)},
                          {"sort", QString::number(to_int(r.value(3)))},
                          {"content", r.value(4)},
                          {"modified_at", service_date_text(to_int64(r.value(5)))}}));
  }
  return out;
}

TznDictArray TznDB::get_unsynced_modified_sheets() {
  std::lock_guard guard(m_cs);
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, version_content, content, update_time FROM sheets "
                                            "WHERE need_sync_content = 1 ORDER BY id"))) {
    out.append(make_dict({{"local_id", r.value(0)},
                          {"content_usn", QString::number(to_int(r.value(1)))},
                          {"content", r.value(2)},
                          {"modified_at", service_date_text(to_int64(r.value(3)))}}));
  }
  return out;
}

TznDictArray TznDB::get_unsynced_updated_sheet() {
  std::lock_guard guard(m_cs);
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, version, folder, original_folder, rank FROM sheets "
                                            "WHERE need_sync = 1 AND need_sync_content <> 1 ORDER BY id"))) {
    out.append(make_dict({{"local_id", r.value(0)},
                          {"usn", QString::number(to_int(r.value(1)))},
                          {"directory_local_id", r.value(2)},
                          {"history_directory_local_id", r.value(3)},
                          {"sort", QString::number(to_int(r.value(4)))}}));
  }
  return out;
}

QStringList TznDB::get_unsynced_deleted_sheets() {
  std::lock_guard guard(m_cs);
  return column_list(query(QStringLiteral("SELECT guid FROM sheets WHERE need_sync = -3 ORDER BY id")));
}

TznDictArray TznDB::get_moved_sheets() {
  std::lock_guard guard(m_cs);
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, folder FROM sheets WHERE need_sync = 1 ORDER BY id")))
    out.append(make_dict({{"local_id", r.value(0)}, {"directory_local_id", r.value(1)}}));
  return out;
}

TznDictArray TznDB::get_all_local_sheets_and_version() {
  std::lock_guard guard(m_cs);
  TznDictArray out;
  for (const auto& r : query(QStringLiteral("SELECT guid, version, version_content FROM sheets WHERE need_sync >= 0 "
                                            "ORDER BY id"))) {
    out.append(make_dict({{"local_id", r.value(0)},
                          {"usn", QString::number(to_int(r.value(1)))},
                          {"content_usn", QString::number(to_int(r.value(2)))}}));
  }
  return out;
}

bool TznDB::has_uploading_sheets() {
  std::lock_guard guard(m_cs);
  return !query(QStringLiteral("SELECT 1 FROM sheets WHERE need_sync = 3 LIMIT 1")).isEmpty();
}

// ---------------------------------------------------------------- single answers and markers

QString TznDB::get_reset_sheet() {
  std::lock_guard guard(m_cs);
  // A row deleted here is not fetched again: its deletion goes up instead.
  // Through the versions' index once the library has it: the version lies behind each text.
  const TznResults rows =
      query(QStringLiteral("SELECT guid FROM sheets") +
            (has_version_index() ? QStringLiteral(" INDEXED BY idx_sheets_version") : QString()) +
            QStringLiteral(" WHERE version < 0 AND need_sync >= 0 ORDER BY id LIMIT 1"));
  return rows.isEmpty() ? QString() : rows[0].value(0);
}

void TznDB::uploading_sheet(const QString& guid) {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE sheets SET need_sync = 3 WHERE guid = ? AND need_sync = 2"), {guid});
}

void TznDB::uploading_sheet_failed(const QString& guid) {
  std::lock_guard guard(m_cs);
  // The creation may have reached the service and only its answer been lost: the sheet stays
  // "creation sent" (3), goes again as a creation, and deleted here it is deleted there by its
  // id. A changed sheet without a version from the service is a creation too (sent as a change
  // it would be refused, fetched back and lost); one the service has given a version is known
  // there and stays changed.
  query(QStringLiteral("UPDATE sheets SET need_sync = 3 WHERE guid = ? AND need_sync = 1 AND version = 0"), {guid});
}

void TznDB::uploading_sheet_succ(const QString& guid) {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE sheets SET need_sync = 0 WHERE guid = ? AND need_sync = 3"), {guid});
}

bool TznDB::reset_sheets(const QStringList& guids) {
  std::lock_guard guard(m_cs);
  TznTransaction tx(this);
  // A sheet deleted here while its refused change travelled stays deleted: its deletion is
  // still to be sent.
  for (const QString& g : guids)
    query(QStringLiteral("UPDATE sheets SET version = -1, need_sync = 0 WHERE guid = ? AND need_sync >= 0"), {g});
  tx.commit();
  return !guids.isEmpty();
}

QStringList TznDB::get_unsynced_need_content_sheets(const QString& prefer_group, const QString& prefer_sheet) {
  std::lock_guard guard(m_cs);
  QStringList ids;
  if (!prefer_sheet.isEmpty()) {
    ids += column_list(query(
        QStringLiteral("SELECT guid FROM sheets WHERE guid = ? AND need_sync_content = 2"), {prefer_sheet}));
    ids += column_list(query(
        QStringLiteral("SELECT guid FROM sheets WHERE need_sync_content = 2 AND guid <> ? ORDER BY id"), {prefer_sheet}));
    return ids;
  }
  QString first = GROUP_INTRODUCTION;
  if (!prefer_group.isEmpty() && prefer_group != GROUP_ALL && prefer_group != GROUP_SEARCH && prefer_group != GROUP_TRASH)
    first = prefer_group;
  ids += column_list(query(QStringLiteral("SELECT guid FROM sheets WHERE need_sync_content = 2 AND folder = ? "
                                          "ORDER BY update_time DESC"),
                           {first}));
  ids += column_list(query(QStringLiteral("SELECT guid FROM sheets WHERE need_sync_content = 2 AND folder <> ? "
                                          "ORDER BY update_time DESC"),
                           {first}));
  return ids;
}

// ---------------------------------------------------------------- merges

bool TznDB::sync_groups(const TznDictArray& server_data, const TznDictArray* response_groups) {
  std::lock_guard guard(m_cs);
  // Every folder not listed is deleted below: a list with an entry that names no folder (an
  // element that was no object, or an answer of another shape) is refused as a whole.
  for (const TznStringDict& s : server_data) {
    if (dict_text(s, "local_id").isEmpty()) {
      qWarning("store: a folder list with an entry without \"local_id\" was refused");
      return false;
    }
  }
  // What was sent: the folders of the request with the fields sent.
  QHash<QString, TznStringDict> sent_index;
  if (response_groups) {
    for (const TznStringDict& g : *response_groups) {
      const QString id = dict_text(g, "local_id");
      if (!id.isEmpty()) sent_index.insert(id, g);
    }
    // An answer to a folder's creation that leaves the folder out is no list of the service's
    // folders (empty or partial): taken as one it would delete every folder it does not name.
    // A changed folder may be missing because it was deleted elsewhere; a new one cannot be.
    QSet<QString> answered;
    for (const TznStringDict& s : server_data) answered.insert(dict_text(s, "local_id"));
    for (auto it = sent_index.cbegin(); it != sent_index.cend(); ++it) {
      if (answered.contains(it.key())) continue;
      const TznResults state = query(QStringLiteral("SELECT need_sync FROM groups WHERE guid = ?"), {it.key()});
      if (!state.isEmpty() && (to_int(state[0].value(0)) == SYNC_NEW || to_int(state[0].value(0)) == SYNC_UPLOADING)) {
        qWarning("store: an answer that does not list the folder just created was refused");
        return false;
      }
    }
  }

  bool changed = false;
  TznTransaction tx(this);
  QSet<QString> listed;
  QHash<QString, QString> adopted;  // creations whose answer never came, settled by this list: their parent
  for (const TznStringDict& s : server_data) {
    const QString id = dict_text(s, "local_id");
    if (id.isEmpty()) continue;
    listed.insert(id);
    const QString usn = QString::number(dict_int(s, "usn"));
    const QString title = dict_text(s, "name");
    const QString parent = dict_text(s, "primary_directory_local_id");
    const QString original_parent = dict_text(s, "history_primary_directory_id");
    const QString icon = dict_text(s, "icon");
    const QString sort_type = QString::number(dict_int(s, "sort_type"));
    const QString rank = QString::number(dict_int(s, "sort"));
    const qint64 created = dict_date(s, "created_at", zero_date());
    const qint64 updated =
        s.contains(QStringLiteral("updated_at")) ? dict_date(s, "updated_at", created) : zero_date();
    const QString can_delete = (id == GROUP_INBOX || id == GROUP_TRASH) ? QStringLiteral("0") : QStringLiteral("1");
    const QStringList fields{parent, original_parent, title, sort_type, rank, QString::number(created),
                             QString::number(updated), icon, usn};

    const TznResults local = query(QStringLiteral("SELECT need_sync, parent_folder, original_parent, title, sort_type, "
                                                  "rank, create_time, update_time, icon, usn FROM groups WHERE guid = ?"),
                                   {id});
    auto overwrite = [&] {
      query(QStringLiteral("UPDATE groups SET parent_folder = ?, original_parent = ?, title = ?, sort_type = ?, rank = ?, "
                          "create_time = ?, update_time = ?, icon = ?, usn = ?, can_delete = ?, need_sync = 0 "
                          "WHERE guid = ?"),
           fields + QStringList{can_delete, id});
      changed = true;
    };
    if (local.isEmpty()) {
      query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, can_delete, "
                          "create_time, update_time, expanded, selected, icon, need_sync, usn) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, 0, ?)"),
           {id, parent, original_parent, title, sort_type, rank, can_delete, QString::number(created),
            QString::number(updated), icon, usn});
      changed = true;
      continue;
    }
    const TznStringArray& l = local[0];
    const int state = to_int(l.value(0));
    if (state < 0) continue;
    if (state == SYNC_IN_STEP) {
      const QStringList mine{l.value(1), l.value(2), l.value(3), QString::number(to_int(l.value(4))),
                             QString::number(to_int(l.value(5))), QString::number(to_int64(l.value(6))),
                             QString::number(to_int64(l.value(7))), l.value(8), QString::number(to_int(l.value(9)))};
      if (mine != fields) overwrite();
      continue;
    }
    // A creation sent whose answer never came: the service holds the folder. It is in step,
    // or what changed here since goes as an update.
    if (state == SYNC_UPLOADING && !sent_index.contains(id)) {
      adopted.insert(id, parent);
      const QStringList mine{l.value(1), l.value(2), l.value(3), QString::number(to_int(l.value(4))),
                             QString::number(to_int(l.value(5)))};
      if (mine == fields.mid(0, 5)) {
        overwrite();
      } else {
        query(QStringLiteral("UPDATE groups SET need_sync = 1, usn = ? WHERE guid = ?"), {usn, id});
        changed = true;
      }
      continue;
    }
    // Changed (1) or new (2) here: only an answer to our own upload may settle it.
    if (!response_groups) continue;
    if (sent_index.contains(id)) {
      // Settled only when every field sent still holds here; a change made while the request
      // travelled stays marked for the next one.
      const TznStringDict& g = sent_index[id];
      const std::pair<const char*, QString> here[] = {
          {"name", l.value(3)},
          {"icon", l.value(8)},
          {"primary_directory_local_id", l.value(1)},
          {"history_primary_directory_id", l.value(2)},
          {"sort_type", QString::number(to_int(l.value(4)))},
          {"sort", QString::number(to_int(l.value(5)))},
      };
      bool unchanged = true;
      for (const auto& [key, value] : here) {
        const QString k = QString::fromLatin1(key);
        if (g.contains(k) && g.value(k) != value) unchanged = false;
      }
      const bool builtin = id == GROUP_INBOX || id == GROUP_TRASH || id == GROUP_INTRODUCTION;
      // Refused, and the service holds the folder under a parent it had here before its latest
      // move (a move sent whose answer was lost): the move made since goes over it.
      auto moved_on_from_there = [&] {
        return state == SYNC_CHANGED && parent != l.value(1) && to_int(l.value(9)) < dict_int(s, "usn") &&
               earlier_places(false, id).contains(parent);
      };
      if (unchanged && builtin) {
        query(QStringLiteral("UPDATE groups SET sort_type = ?, need_sync = 0, usn = ? WHERE guid = ?"),
             {sort_type, usn, id});
        changed = true;
      } else if (unchanged && !moved_on_from_there()) {
        overwrite();
      } else if (state == SYNC_NEW || state == SYNC_UPLOADING) {
        // The service knows it now; what changed since goes as an update.
        query(QStringLiteral("UPDATE groups SET need_sync = 1, usn = ? WHERE guid = ?"), {usn, id});
        changed = true;
      } else if ((dict_text(s, "name") == g.value(QStringLiteral("name")) &&
                  dict_text(s, "icon") == g.value(QStringLiteral("icon")) &&
                  dict_text(s, "primary_directory_local_id") == g.value(QStringLiteral("primary_directory_local_id"))) ||
                 moved_on_from_there()) {
        // The service took what was sent: the change made since is based on its state now, and
        // goes with its usn (the service refuses a move written over an older state).
        query(QStringLiteral("UPDATE groups SET usn = ? WHERE guid = ?"), {usn, id});
        changed = true;
      }
    }
    // A folder changed here but not part of this request keeps its mark for the next one.
  }

  // A folder just sent under a parent the service no longer lists (deleted by another device
  // meanwhile) would stay out of sight there: it goes to the top level on both sides. A parent
  // still to be created here, or one this store never knew, is no sign of that.
  for (auto it = sent_index.cbegin(); it != sent_index.cend(); ++it) {
    const QString parent = dict_text(it.value(), "primary_directory_local_id");
    if (parent.isEmpty() || listed.contains(parent) || !listed.contains(it.key())) continue;
    const TznResults p = query(QStringLiteral("SELECT need_sync FROM groups WHERE guid = ?"), {parent});
    if (p.isEmpty() || to_int(p[0].value(0)) == SYNC_NEW || to_int(p[0].value(0)) == SYNC_UPLOADING) continue;
    query(QStringLiteral("UPDATE groups SET parent_folder = '', need_sync = CASE need_sync WHEN 0 THEN 1 ELSE "
                         "need_sync END WHERE guid = ? AND need_sync >= 0 AND parent_folder = ?"),
          {it.key(), parent});
    changed = true;
  }
  // The same for a creation whose answer never came: made here under a folder this store knew,
  // so a parent that is gone from here as well was deleted elsewhere meanwhile.
  for (auto it = adopted.cbegin(); it != adopted.cend(); ++it) {
    const QString& parent = it.value();
    if (parent.isEmpty() || listed.contains(parent)) continue;
    const TznResults p = query(QStringLiteral("SELECT need_sync FROM groups WHERE guid = ?"), {parent});
    if (!p.isEmpty() && (to_int(p[0].value(0)) == SYNC_NEW || to_int(p[0].value(0)) == SYNC_UPLOADING)) continue;
    query(QStringLiteral("UPDATE groups SET parent_folder = '', need_sync = CASE need_sync WHEN 0 THEN 1 ELSE "
                         "need_sync END WHERE guid = ? AND need_sync >= 0 AND parent_folder = ?"),
          {it.key(), parent});
    changed = true;
  }

  // Folders the service no longer lists are gone (new ones wait for their upload); the built-in
  // ones stay whatever a list says. Their sheets are not touched: the sheet list that follows
  // deletes or moves what the service deleted or moved, and a folder missing from one list only
  // finds its sheets where the service has them when it comes back. Child folders go to the top
  // level (a list that names them again puts them back under their parent).
  // A folder deleted here with its sheets keeps its row until its own deletion is confirmed:
  // the rows marked with it are purged then, and only then.
  for (const auto& r : query(QStringLiteral("SELECT guid FROM groups WHERE need_sync <= 1 AND need_sync <> %1 AND "
                                            "can_delete <> 0")
                                 .arg(SYNC_DELETED_WITH_FOLDER))) {
    const QString id = r.value(0);
    if (listed.contains(id) || id == GROUP_INBOX || id == GROUP_TRASH || id == GROUP_INTRODUCTION) continue;
    query(QStringLiteral("DELETE FROM groups WHERE guid = ? AND need_sync <= 1 AND need_sync <> %1")
              .arg(SYNC_DELETED_WITH_FOLDER),
          {id});
    query(QStringLiteral("UPDATE groups SET parent_folder = '' WHERE parent_folder = ?"), {id});
    changed = true;
  }
  tx.commit();
  return changed;
}

namespace {
struct ServerSheet {
  QString id, folder, original_folder, rank, usn_text, content_usn_text;
  qint64 created = 0, modified = 0;
  int usn = 0, content_usn = 0;
};

ServerSheet read_server_sheet(const TznStringDict& s) {
  ServerSheet r;
  r.id = dict_text(s, "local_id");
  r.folder = dict_text(s, "directory_local_id");
  r.original_folder = dict_text(s, "history_directory_local_id");
  r.created = dict_date(s, "created_at", zero_date());
  r.modified = dict_date(s, "modified_at", r.created);
  r.rank = QString::number(dict_int(s, "sort"));
  r.usn = dict_int(s, "usn");
  r.content_usn = dict_int(s, "content_usn");
  r.usn_text = QString::number(r.usn);
  r.content_usn_text = QString::number(r.content_usn);
  return r;
}

void write_server_metadata(TznDB* store, const ServerSheet& s) {
  store->query(QStringLiteral("UPDATE sheets SET folder = ?, original_folder = ?, rank = ?, create_time = ?, "
                              "update_time = ?, version = ?, need_sync = 0 WHERE guid = ?"),
               {s.folder, s.original_folder, s.rank, QString::number(s.created), QString::number(s.modified),
                s.usn_text, s.id});
}

}  // namespace

bool TznDB::sync_sheets(const TznDictArray& server_data, const TznDictArray& deleted_sheets) {
  std::lock_guard guard(m_cs);
  bool changed = false;
  TznTransaction tx(this);
  for (const TznStringDict& d : deleted_sheets) {
    const QString id = dict_text(d, "local_id");
    if (id.isEmpty()) continue;
    const TznResults local =
        query(QStringLiteral("SELECT need_sync, need_sync_content FROM sheets WHERE guid = ?"), {id});
    if (local.isEmpty()) continue;
    const int state = to_int(local[0].value(0));
    // Made here and never uploaded: the service cannot have deleted it.
    if (state == SYNC_NEW || state == SYNC_UPLOADING) continue;
    // Text typed here and not sent yet is kept as a new sheet; only the service's one goes.
    if (state >= 0 && to_int(local[0].value(1)) == CONTENT_CHANGED) make_conflict_copy(id, QString());
    query(QStringLiteral("DELETE FROM sheets WHERE guid = ?"), {id});
    changed = true;
  }

  for (const TznStringDict& s : server_data) {
    const ServerSheet ss = read_server_sheet(s);
    if (ss.id.isEmpty()) continue;
    const TznResults local = query(
        QStringLiteral("SELECT need_sync, version, version_content, need_sync_content FROM sheets WHERE guid = ?"), {ss.id});
    if (local.isEmpty()) {
      query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, create_time, update_time, version, "
                          "pos, need_sync, need_sync_content, version_content) VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, 2, ?)"),
           {ss.id, ss.folder, ss.original_folder, ss.rank, QString::number(ss.created),
            QString::number(ss.modified), ss.usn_text, ss.content_usn_text});
      changed = true;
      continue;
    }
    const int state = to_int(local[0].value(0));
    if (state < 0) continue;
    if (state == SYNC_NEW || state == SYNC_UPLOADING) {
      // Made here and listed: the answer to its upload was lost. The service knows it now, and
      // the text (perhaps typed since) goes up as a change of the service's version.
      write_server_metadata(this, ss);
      query(QStringLiteral("UPDATE sheets SET version_content = ?, need_sync_content = 1 WHERE guid = ?"),
           {ss.content_usn_text, ss.id});
      changed = true;
      continue;
    }
    if (to_int(local[0].value(1)) < ss.usn && state != SYNC_CHANGED) {
      write_server_metadata(this, ss);
      changed = true;
    }
    if (to_int(local[0].value(2)) < ss.content_usn && state != SYNC_NEW) {
      if (to_int(local[0].value(3)) == CONTENT_CHANGED) {
        make_conflict_copy(ss.id, QString());
      } else {
        query(QStringLiteral("UPDATE sheets SET version_content = ?, need_sync_content = 2 WHERE guid = ?"),
             {ss.content_usn_text, ss.id});
      }
      changed = true;
    }
  }
  tx.commit();
  return changed;
}

bool TznDB::sync_sheet(const TznStringDict& server_data) {
  std::lock_guard guard(m_cs);
  const ServerSheet ss = read_server_sheet(server_data);
  if (ss.id.isEmpty()) return false;
  const QString content = strip_control_chars(dict_text(server_data, "content"));

  const TznResults local = query(
      QStringLiteral("SELECT need_sync, version, version_content, need_sync_content FROM sheets WHERE guid = ?"), {ss.id});
  if (local.isEmpty()) {
    query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, create_time, update_time, version, "
                        "content, pos, need_sync, need_sync_content, version_content) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 0, ?)"),
         {ss.id, ss.folder, ss.original_folder, ss.rank, QString::number(ss.created),
          QString::number(ss.modified), ss.usn_text, content, ss.content_usn_text});
    return true;
  }
  const int state = to_int(local[0].value(0));
  if (state < 0) return false;
  const bool newer_metadata = to_int(local[0].value(1)) < ss.usn && state != SYNC_CHANGED;
  const int version_content = to_int(local[0].value(2));
  const int content_state = to_int(local[0].value(3));
  const bool newer_content = ss.content_usn > version_content;
  const bool new_here = state == SYNC_NEW || state == SYNC_UPLOADING;
  bool changed = false;

  if (newer_content && !new_here && content_state == CONTENT_CHANGED) {
    // The local text moves to a copy; the placeholder under this id takes the server's text
    // with the next download, and the metadata below lands on it.
    make_conflict_copy(ss.id, QString());
    changed = true;
  }
  if (newer_metadata) {
    write_server_metadata(this, ss);
    changed = true;
  }
  if (newer_content && new_here) {
    // The service knows the sheet now; a text that differs from its own still has to go up
    // (whether or not the upload under way succeeds).
    const TznResults here = query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {ss.id});
    const bool same_text = !here.isEmpty() && here[0].value(0) == content;
    query(QStringLiteral("UPDATE sheets SET version_content = ?, need_sync = 0, need_sync_content = ? WHERE guid = ?"),
         {ss.content_usn_text, same_text ? QStringLiteral("0") : QStringLiteral("1"), ss.id});
    changed = true;
  } else if (((newer_content && content_state != CONTENT_CHANGED) ||
              (!newer_content && content_state == CONTENT_NOT_DOWNLOADED)) &&
             state == SYNC_CHANGED) {
    // Moved or reordered here and not sent yet: the row keeps its folder, rank and mark; only
    // the text comes down.
    query(QStringLiteral("UPDATE sheets SET update_time = ?, content = ?, need_sync_content = 0, version_content = ? "
                        "WHERE guid = ?"),
         {QString::number(ss.modified), content, ss.content_usn_text, ss.id});
    changed = true;
  } else if ((newer_content && content_state != CONTENT_CHANGED) ||
             (!newer_content && content_state == CONTENT_NOT_DOWNLOADED)) {
    query(QStringLiteral("UPDATE sheets SET folder = ?, original_folder = ?, rank = ?, create_time = ?, update_time = ?, "
                        "version = ?, content = ?, need_sync = 0, need_sync_content = 0, version_content = ? "
                        "WHERE guid = ?"),
         {ss.folder, ss.original_folder, ss.rank, QString::number(ss.created), QString::number(ss.modified), ss.usn_text,
          content, ss.content_usn_text, ss.id});
    changed = true;
  }
  return changed;
}

bool TznDB::sync_sheets_for_fullcheck(const TznDictArray& server_data, const TznDictArray& /*deleted_sheets*/) {
  std::lock_guard guard(m_cs);
  bool changed = false;
  TznTransaction tx(this);
  for (const TznStringDict& s : server_data) {
    const QString id = dict_text(s, "local_id");
    if (id.isEmpty() || is_guide_sheet(id)) continue;
    if (!dict_text(s, "zip_md5").isEmpty()) continue;
    const TznResults local = query(QStringLiteral("SELECT need_sync, version_content FROM sheets WHERE guid = ? AND "
                                                  "need_sync >= 0 AND need_sync_content = 0 AND content IS NOT NULL "
                                                  "AND content <> ''"),
                                   {id});
    if (local.isEmpty()) continue;
    const int content_usn = dict_int(s, "content_usn");
    const int state = to_int(local[0].value(0));
    const bool new_here = state == SYNC_NEW || state == SYNC_UPLOADING;
    // The text here goes up only when it is not older than the service's: a newer text of
    // another device (kept unpacked there) comes down instead of being overwritten.
    const bool newer_there = !new_here && content_usn > to_int(local[0].value(1));
    query(QStringLiteral("UPDATE sheets SET version_content = ?, need_sync_content = ? WHERE guid = ?"),
         {QString::number(content_usn), newer_there ? QStringLiteral("2") : QStringLiteral("1"), id});
    changed = true;
  }
  tx.commit();
  return changed;
}

bool TznDB::sync_sheet_content(const TznStringDict& server_data, const QString& synced_md5) {
  std::lock_guard guard(m_cs);
  const QString id = dict_text(server_data, "local_id");
  if (id.isEmpty()) return false;
  const int content_usn = dict_int(server_data, "content_usn");
  const QString usn = QString::number(dict_int(server_data, "usn"));
  const TznResults local =
      query(QStringLiteral("SELECT content, version_content, need_sync, folder, version FROM sheets WHERE guid = ?"), {id});
  if (local.isEmpty()) return false;
  // The answer's usn numbers the service's metadata too. A sheet in step here (one the service
  // knew before, not one just created) does not take it when the answer shows it in another
  // folder: moved by another device meanwhile, it keeps its older number, so that the next sheet
  // list brings the move down instead of hiding it. A sheet waiting to be fetched again keeps its
  // mark.
  const int version_here = to_int(local[0].value(4));
  const QString folder_key = QStringLiteral("directory_local_id");
  const bool moved_there = version_here > 0 && to_int(local[0].value(2)) == SYNC_IN_STEP &&
                           server_data.contains(folder_key) && server_data.value(folder_key) != local[0].value(3);
  QString version = usn;
  if (version_here < 0 || moved_there) version = QString::number(std::min(version_here, to_int(usn)));
  // The stored text may have changed while it travelled: only the text that was sent is in step.
  if (md5_hex(local[0].value(0)) == synced_md5) {
    query(QStringLiteral("UPDATE sheets SET version_content = ?, version = ?, need_sync_content = 0 WHERE guid = ?"),
         {QString::number(content_usn), version, id});
  } else {
    query(QStringLiteral("UPDATE sheets SET version_content = ?, version = ? WHERE guid = ?"),
         {QString::number(content_usn), version, id});
  }
  return content_usn != to_int(local[0].value(1));
}

bool TznDB::update_version_for_updated_sheets(const TznDictArray& server_data, const TznDictArray* sent) {
  std::lock_guard guard(m_cs);
  QHash<QString, TznStringDict> sent_index;
  if (sent) {
    for (const TznStringDict& d : *sent) sent_index.insert(dict_text(d, "local_id"), d);
  }
  bool changed = false;
  TznTransaction tx(this);
  for (const TznStringDict& s : server_data) {
    const QString id = dict_text(s, "local_id");
    if (id.isEmpty()) continue;
    const int usn = dict_int(s, "usn");
    const TznResults local = query(QStringLiteral("SELECT folder, original_folder, rank FROM sheets "
                                                  "WHERE guid = ? AND need_sync = 1 AND version < ?"),
                                   {id, QString::number(usn)});
    if (local.isEmpty()) continue;
    bool unchanged_since_sent = true;
    if (sent) {
      const TznStringDict d = sent_index.value(id);
      unchanged_since_sent = !d.isEmpty() && local[0].value(0) == dict_text(d, "directory_local_id") &&
                             local[0].value(1) == dict_text(d, "history_directory_local_id") &&
                             QString::number(to_int(local[0].value(2))) == dict_text(d, "sort");
    }
    // A sheet moved again after the request was built keeps its mark for the next request.
    query(unchanged_since_sent ? QStringLiteral("UPDATE sheets SET version = ?, need_sync = 0 WHERE guid = ?")
                              : QStringLiteral("UPDATE sheets SET version = ? WHERE guid = ?"),
         {QString::number(usn), id});
    changed = true;
  }
  tx.commit();
  return changed;
}
