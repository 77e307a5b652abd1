// Folder and sheet rows: creation, reads, field updates with their change marks, rank
// arithmetic, moves, delete markers, purges and conflict copies.
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <limits>

#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/db_internal.h"
#include "store/group.h"
#include "store/library_ids.h"
#include "store/sheet.h"

using namespace dbinternal;

namespace {

const QString kSheetCols = QStringLiteral(
    "guid, folder, original_folder, rank, original_rank, version, pos, create_time, update_time, "
    "need_sync_content, content, scroll_pos, version_content");
const QString kGroupCols = QStringLiteral(
    "guid, parent_folder, original_parent, title, sort_type, rank, can_delete, expanded, create_time, "
    "update_time, icon, selected, original_rank, cur_sheet");

// The same columns with the card (summary) in place of the text: what a list reads. The index
// below holds all of them, so a list never reads the texts (which would mean decrypting every
// page of every text, since the columns after the text live in its overflow pages).
const QString kCardCols = QStringLiteral(
    "guid, folder, original_folder, rank, original_rank, version, pos, create_time, update_time, "
    "need_sync_content, summary, scroll_pos, version_content");

// A column as to_int reads its text: an integer outside int's range, and a value whose text is
// no plain integer, read as 0. Integers (every value this program writes) are read without
// making their text.
int column_int(const TSQLite3Statement& row, int column) {
  if (row.column_is_integer(column)) {
    const qint64 v = row.column_int64(column);
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? int(v) : 0;
  }
  return to_int(row.column_text(column));
}

qint64 column_int64(const TSQLite3Statement& row, int column) {
  return row.column_is_integer(column) ? row.column_int64(column) : to_int64(row.column_text(column));
}

// A sheet's times are the instants, kept in UTC: a local time looks the time zone up for every
// row (a call into the system each), which a list of many thousand sheets would feel.
QDateTime sheet_time(qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC); }

// The texts of a column that repeat from row to row (the folders of a list): a repeated text
// shares the previous row's string instead of making its own.
class RepeatedText {
 public:
  const QString& read(const TSQLite3Statement& r, int column) {
    int size = 0;
    const char* utf8 = r.column_utf8(column, size);
    const QByteArrayView bytes(utf8, utf8 ? size : 0);
    if (!m_read || bytes != QByteArrayView(m_bytes)) {
      m_bytes = bytes.toByteArray();
      m_text = QString::fromUtf8(m_bytes);
      m_read = true;
    }
    return m_text;
  }

 private:
  bool m_read = false;
  QByteArray m_bytes;
  QString m_text;
};

struct RowTexts {
  RepeatedText folder, original_folder;
};

// A sheet from a row of kSheetCols or kCardCols, everything but the text (or card) of column 10.
TznSheet* sheet_without_content(const TSQLite3Statement& r, RowTexts& texts) {
  auto* s = new TznSheet(r.column_text(0), texts.folder.read(r, 1), texts.original_folder.read(r, 2), column_int(r, 3),
                         column_int(r, 4), column_int(r, 6), column_int(r, 11), column_int(r, 12),
                         sheet_time(column_int64(r, 8)), sheet_time(column_int64(r, 7)));
  s->set_content_ready(column_int(r, 9) != CONTENT_NOT_DOWNLOADED);
  return s;
}

TznSheet* sheet_from_row(const TSQLite3Statement& r, RowTexts& texts) {
  TznSheet* s = sheet_without_content(r, texts);
  s->set_content(r.column_text(10));
  return s;
}

}  // namespace

QString TznDB::card_index() const {
  return has_card_index() ? QStringLiteral(" INDEXED BY idx_sheets_card") : QString();
}

// The sheets of a list from the rows of kCardCols. A card that is missing, dropped (its text
// changed by another program) or from an older program (a library not yet brought up to date)
// is made from the text, read after the rows.
void TznDB::read_card_rows(const QString& sql, const TznStringArray& params, QList<TznSheet*>& results) {
  std::lock_guard guard(m_cs);
  QList<TznSheet*> without_card;
  RowTexts texts;
  query_rows(sql, params, [&](const TSQLite3Statement& r) {
    TznSheet* s = sheet_without_content(r, texts);
    results.append(s);
    bool empty = true;
    QList<TznSheetSummaryPara> paras;
    int size = 0;
    const char* card = r.column_utf8(10, size);
    if (card && card_summary::decode_utf8(QByteArrayView(card, size), empty, paras))
      s->set_card(empty, std::move(paras));
    else
      without_card.append(s);
  });
  for (TznSheet* s : std::as_const(without_card)) s->set_content(load_sheet_content(s->guid()));
}

namespace {

TznGroup* group_from_row(const TSQLite3Statement& r) {
  return new TznGroup(r.column_text(0), r.column_text(3), r.column_text(1), r.column_text(2), column_int(r, 5),
                      column_int(r, 12), column_int(r, 4), column_int(r, 6) != 0, column_int(r, 7) != 0,
                      column_int(r, 11) != 0, r.column_text(10), r.column_text(13));
}

// Shifts the live rows of a folder from a rank on by one: rows that the service knows become
// changed, new rows (their creation sent or not) only move. Rows marked deleted are left alone:
// touching them would bring an erased sheet back to life.
const QString kShiftKnown = QStringLiteral(
    "UPDATE sheets SET rank = rank + 1, need_sync = 1 WHERE folder = ? AND rank >= ? AND need_sync IN (0, 1)");
const QString kShiftNew =
    QStringLiteral("UPDATE sheets SET rank = rank + 1 WHERE folder = ? AND rank >= ? AND need_sync IN (2, 3)");

}  // namespace

// ---------------------------------------------------------------- folders

QString TznDB::new_group(const QString& title, const QString& icon, const QString& parent, int rank, int sort_type) {
  std::lock_guard guard(m_cs);
  deselect_all_groups();
  const QString guid = new_guid_string();
  const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
  query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, can_delete, "
                      "create_time, update_time, expanded, selected, icon, need_sync, usn) "
                      "VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, 0, 1, ?, 2, 0)"),
       {guid, parent, parent, title, QString::number(sort_type), QString::number(rank), now, now, icon});
  return guid;
}

void TznDB::update_group_marked(const QString& guid, const QString& assignments, QStringList values) {
  std::lock_guard guard(m_cs);
  const TznResults rows = query(QStringLiteral("SELECT need_sync, parent_folder, usn FROM groups WHERE guid = ?"), {guid});
  if (rows.isEmpty()) return;
  const int state = to_int(rows[0].value(0));
  const bool mark = state == SYNC_IN_STEP;
  values << guid;
  query(QStringLiteral("UPDATE groups SET ") + assignments + (mark ? QStringLiteral(", need_sync = 1") : QString()) +
           QStringLiteral(" WHERE guid = ?"),
       values);
  if (state == SYNC_IN_STEP || state == SYNC_CHANGED) {
    const TznResults after = query(QStringLiteral("SELECT parent_folder FROM groups WHERE guid = ?"), {guid});
    note_earlier_place(false, guid, state, rows[0].value(1), after.value(0).value(0), to_int(rows[0].value(2)));
  }
}

void TznDB::update_group_title(const QString& guid, const QString& title) {
  update_group_marked(guid, QStringLiteral("title = ?"), {title});
}
void TznDB::update_group_icon(const QString& guid, const QString& icon) {
  update_group_marked(guid, QStringLiteral("icon = ?"), {icon});
}
void TznDB::update_group_sort_type(const QString& guid, int sort_type) {
  update_group_marked(guid, QStringLiteral("sort_type = ?"), {QString::number(sort_type)});
}
void TznDB::update_group_rank(const QString& guid, int rank) {
  update_group_marked(guid, QStringLiteral("rank = ?"), {QString::number(rank)});
}
void TznDB::update_group_parent(const QString& guid, const QString& new_parent, int new_rank,
                                const QString& original_parent, int original_rank) {
  update_group_marked(guid,
                      QStringLiteral("parent_folder = ?, rank = ?, original_parent = ?, original_rank = ?"),
                      {new_parent, QString::number(new_rank), original_parent, QString::number(original_rank)});
}

void TznDB::update_group_expanded(const QString& guid, bool expanded) {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE groups SET expanded = ? WHERE guid = ?"), {bool_text(expanded), guid});
}
void TznDB::update_group_selected(const QString& guid, bool selected) {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE groups SET selected = ? WHERE guid = ?"), {bool_text(selected), guid});
}
void TznDB::update_group_cur_sheet(const QString& guid, const QString& sheet_guids) {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE groups SET cur_sheet = ? WHERE guid = ?"), {sheet_guids, guid});
}

void TznDB::deselect_all_groups() {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE groups SET selected = 0"));
  save_info(QStringLiteral("sel_all"), QStringLiteral("0"));
  save_info(QStringLiteral("sel_trash"), QStringLiteral("0"));
  save_info(QStringLiteral("sel_inbox"), QStringLiteral("0"));
}

int TznDB::load_groups(QList<TznGroup*>& results) {
  std::lock_guard guard(m_cs);
  results.clear();
  query_rows(QStringLiteral("SELECT ") + kGroupCols +
                 QStringLiteral(" FROM groups WHERE need_sync >= 0 ORDER BY parent_folder, rank DESC, id"),
             {}, [&results](const TSQLite3Statement& r) { results.append(group_from_row(r)); });
  return results.size();
}

void TznDB::collect_child_groups(const QString& parent, QStringList& results) {
  // One read and a walk with an explicit stack: a folder chain of any depth neither recurses
  // nor costs a query per level. The ids seen stop a parent chain that loops back.
  QHash<QString, QStringList> children;
  query_rows(QStringLiteral("SELECT guid, parent_folder FROM groups WHERE need_sync >= 0 ORDER BY rank, id"), {},
             [&children](const TSQLite3Statement& r) { children[r.column_text(1)].append(r.column_text(0)); });
  QSet<QString> seen{parent};
  QList<QString> stack;
  const QStringList& top = children.value(parent);
  for (qsizetype i = top.size() - 1; i >= 0; --i) stack.append(top.at(i));
  while (!stack.isEmpty()) {
    const QString guid = stack.takeLast();
    if (seen.contains(guid)) continue;
    seen.insert(guid);
    results.append(guid);
    const QStringList& kids = children.value(guid);
    for (qsizetype i = kids.size() - 1; i >= 0; --i) stack.append(kids.at(i));
  }
}

int TznDB::get_all_trashed_group_guids(QStringList& results) {
  std::lock_guard guard(m_cs);
  results.clear();
  collect_child_groups(GROUP_TRASH, results);
  return results.size();
}

void TznDB::empty_trash(bool select_to_trash) {
  std::lock_guard guard(m_cs);
  {
    TznTransaction tx(this);
    mark_subtree(GROUP_TRASH, SYNC_DELETED_BY_EMPTY_TRASH);
    tx.commit();
  }
  if (select_to_trash) {
    deselect_all_groups();
    save_info(QStringLiteral("sel_trash"), QStringLiteral("1"));
    save_info(QStringLiteral("exp_trash"), QStringLiteral("1"));
  }
}

void TznDB::mark_subtree(const QString& folder, int state) {
  // The subtree by a recursive query (UNION stops at a looping parent chain), so that no depth
  // of folders recurses here.
  const QString sub = QStringLiteral(
      "WITH RECURSIVE sub(guid) AS (SELECT ? UNION SELECT groups.guid FROM groups JOIN sub ON "
      "groups.parent_folder = sub.guid) ");
  const QString in_sub = QStringLiteral(" IN (SELECT guid FROM sub)");
  const QString st = QString::number(state);
  // A sheet goes with its folder only where the service holds it there: in step, with a known
  // version, in a folder the service knows. Any other one (moved here and not sent, being
  // created, refused and waiting to be fetched again) is deleted by its own id, or the service
  // keeps it and the next pull brings it back. A sheet already deleted by id stays so.
  query(sub + QStringLiteral("UPDATE sheets SET need_sync = -3 WHERE folder") + in_sub +
            QStringLiteral(" AND (need_sync IN (1, 3) OR (need_sync = 0 AND (version < 0 OR folder IN "
                           "(SELECT guid FROM groups WHERE need_sync IN (2, 3)))))"),
        {folder});
  query(sub + QStringLiteral("UPDATE sheets SET need_sync = ? WHERE need_sync NOT IN (2, -3) AND folder") + in_sub,
        {folder, st});
  query(sub + QStringLiteral("UPDATE groups SET need_sync = ? WHERE need_sync <> 2 AND can_delete = 1 AND guid") + in_sub,
        {folder, st});
  query(sub + QStringLiteral("DELETE FROM sheets WHERE need_sync = 2 AND folder") + in_sub, {folder});
  // A folder whose creation was sent (3) may be held by the service: it is marked above and
  // deleted there by its id; one never sent goes now.
  query(sub + QStringLiteral("DELETE FROM groups WHERE need_sync = 2 AND can_delete = 1 AND guid") + in_sub, {folder});
}

void TznDB::mark_delete_groups(const QStringList& guids) {
  std::lock_guard guard(m_cs);
  {
    TznTransaction tx(this);
    for (const QString& g : guids) mark_subtree(g, SYNC_DELETED_WITH_FOLDER);
    tx.commit();
  }
  deselect_all_groups();
  save_info(QStringLiteral("sel_trash"), QStringLiteral("1"));
  save_info(QStringLiteral("exp_trash"), QStringLiteral("1"));
}

TznDeletedRows TznDB::snapshot_deleted_rows(bool for_empty_trash) {
  std::lock_guard guard(m_cs);
  const QString st = QString::number(for_empty_trash ? SYNC_DELETED_BY_EMPTY_TRASH : SYNC_DELETED_WITH_FOLDER);
  TznDeletedRows snap;
  for (const auto& r : query(QStringLiteral("SELECT guid FROM groups WHERE need_sync = ? ORDER BY id"), {st}))
    snap.groups.append(r.value(0));
  for (const auto& r : query(QStringLiteral("SELECT guid FROM sheets WHERE need_sync = ? ORDER BY id"), {st}))
    snap.sheets.append(r.value(0));
  return snap;
}

void TznDB::real_delete_groups(bool for_empty_trash, const TznDeletedRows* sent) {
  std::lock_guard guard(m_cs);
  const QString st = QString::number(for_empty_trash ? SYNC_DELETED_BY_EMPTY_TRASH : SYNC_DELETED_WITH_FOLDER);
  {
    TznTransaction tx(this);
    if (!sent) {
      query(QStringLiteral("DELETE FROM sheets WHERE need_sync = ?"), {st});
      query(QStringLiteral("DELETE FROM groups WHERE need_sync = ? AND can_delete = 1"), {st});
    } else {
      // Only what was marked when the request was built has been confirmed; rows marked since
      // wait for the next request.
      for (const QString& g : sent->sheets)
        query(QStringLiteral("DELETE FROM sheets WHERE guid = ? AND need_sync = ?"), {g, st});
      for (const QString& g : sent->groups)
        query(QStringLiteral("DELETE FROM groups WHERE guid = ? AND need_sync = ? AND can_delete = 1"), {g, st});
    }
    tx.commit();
  }
  vacuum();
}

// ---------------------------------------------------------------- sheets

void TznDB::update_sheet_marked(const QString& guid, const QString& assignments, QStringList values) {
  std::lock_guard guard(m_cs);
  const TznResults rows = query(QStringLiteral("SELECT need_sync, folder, version FROM sheets WHERE guid = ?"), {guid});
  const int state = rows.isEmpty() ? 0 : to_int(rows[0].value(0));
  values << guid;
  // New rows stay new: one whose creation was sent goes again as a creation, in its place here
  // (the answer shows whether the service holds it elsewhere). Rows marked deleted keep their
  // mark (a change must not revive them).
  const bool mark = state == SYNC_IN_STEP || state == SYNC_CHANGED;
  query(QStringLiteral("UPDATE sheets SET ") + assignments + (mark ? QStringLiteral(", need_sync = 1") : QString()) +
           QStringLiteral(" WHERE guid = ?"),
       values);
  if (!rows.isEmpty() && mark) {
    const TznResults after = query(QStringLiteral("SELECT folder FROM sheets WHERE guid = ?"), {guid});
    note_earlier_place(true, guid, state, rows[0].value(1), after.value(0).value(0), to_int(rows[0].value(2)));
  }
}

int TznDB::min_rank_of_folder(const QString& folder) {
  const TznResults rows = query(QStringLiteral("SELECT MIN(rank) FROM sheets WHERE folder = ?"), {folder});
  return rows.isEmpty() ? 0 : to_int(rows[0].value(0));
}

bool TznDB::make_rank_room(const QString& folder, int below, int above) {
  // Ranks are 32-bit: when a new rank below the lowest or a shift above the highest would leave
  // that range (and wrap or read back as 0), the folder is renumbered from 0 in its order first.
  const TznResults rows = query(QStringLiteral("SELECT MIN(rank), MAX(rank) FROM sheets WHERE folder = ?"), {folder});
  if (rows.isEmpty() || rows[0].value(0).isEmpty()) return false;
  const qint64 lowest = to_int64(rows[0].value(0));
  const qint64 highest = to_int64(rows[0].value(1));
  if (lowest - below >= std::numeric_limits<int>::min() && highest + above <= std::numeric_limits<int>::max())
    return false;
  int rank = 0;
  for (const TznStringArray& r : query(QStringLiteral("SELECT guid, need_sync FROM sheets WHERE folder = ? "
                                                      "ORDER BY rank, create_time DESC, id"),
                                       {folder})) {
    const int state = to_int(r.value(1));
    const bool mark = state == SYNC_IN_STEP || state == SYNC_CHANGED;
    query(mark ? QStringLiteral("UPDATE sheets SET rank = ?, need_sync = 1 WHERE guid = ?")
               : QStringLiteral("UPDATE sheets SET rank = ? WHERE guid = ?"),
          {QString::number(rank++), r.value(0)});
  }
  return true;
}

int TznDB::rank_of_sheet(const QString& guid, int def) {
  const TznResults rows = query(QStringLiteral("SELECT rank FROM sheets WHERE guid = ?"), {guid});
  return rows.isEmpty() ? def : to_int(rows[0].value(0), def);
}

bool TznDB::live_rank_taken(const QString& folder, int rank) {
  return !query(QStringLiteral("SELECT 1 FROM sheets WHERE folder = ? AND rank = ? AND need_sync >= 0 LIMIT 1"),
                {folder, QString::number(rank)})
              .isEmpty();
}

void TznDB::shift_sheets(const QString& folder, int from_rank) {
  const QStringList p{folder, QString::number(from_rank)};
  query(kShiftKnown, p);
  query(kShiftNew, p);
}

QString TznDB::new_sheet_with_group(const QString& group_guid, bool use_prefer_rank, int prefer_rank,
                                    const QString& ref_sheet, const QString& content) {
  std::lock_guard guard(m_cs);
  const QString guid = new_guid_string();
  const QString now = QString::number(QDateTime::currentSecsSinceEpoch());
  int rank;
  if (!use_prefer_rank) {
    make_rank_room(group_guid, 1, 0);
    rank = min_rank_of_folder(group_guid) - 1;
  } else {
    // The reference sheet's rank is read again when the folder had to be renumbered.
    if (make_rank_room(group_guid, 0, 2) || prefer_rank == std::numeric_limits<int>::max())
      prefer_rank = std::min(rank_of_sheet(ref_sheet, prefer_rank), std::numeric_limits<int>::max() - 1);
    rank = prefer_rank + 1;
    if (live_rank_taken(group_guid, rank)) shift_sheets(group_guid, rank);
    const TznResults same = query(
        QStringLiteral("SELECT COUNT(*) FROM sheets WHERE folder = ? AND rank = ? AND need_sync >= 0"),
        {group_guid, QString::number(prefer_rank)});
    if (!same.isEmpty() && to_int(same[0].value(0)) > 1) {
      const QStringList p{group_guid, QString::number(prefer_rank), ref_sheet};
      query(QStringLiteral("UPDATE sheets SET rank = rank + 1, need_sync = 1 WHERE folder = ? AND rank = ? AND guid <> ? "
                          "AND need_sync IN (0, 1)"),
           p);
      query(QStringLiteral("UPDATE sheets SET rank = rank + 1 WHERE folder = ? AND rank = ? AND guid <> ? "
                          "AND need_sync IN (2, 3)"),
           p);
    }
  }
  const QString r = QString::number(rank);
  query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, update_time, "
                      "need_sync, version, need_sync_content, version_content, content) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, 2, 0, 0, 0, ?)"),
       {guid, group_guid, group_guid, r, r, now, now, content});
  return guid;
}

bool TznDB::group_is_live(const QString& guid) {
  if (guid == GROUP_INBOX || guid == GROUP_TRASH || guid == GROUP_INTRODUCTION) return true;
  std::lock_guard guard(m_cs);
  return !query(QStringLiteral("SELECT 1 FROM groups WHERE guid = ? AND need_sync >= 0"), {guid}).isEmpty();
}

TznSheet* TznDB::get_single_sheet(const QString& guid) {
  std::lock_guard guard(m_cs);
  std::unique_ptr<TznSheet> sheet;
  query_rows(QStringLiteral("SELECT ") + kSheetCols + QStringLiteral(" FROM sheets WHERE guid = ? AND need_sync >= 0"),
             {guid}, [&sheet](const TSQLite3Statement& r) {
               RowTexts texts;
               if (!sheet) sheet.reset(sheet_from_row(r, texts));
             });
  return sheet.release();
}

QString TznDB::load_sheet_content(const QString& guid) {
  const TznResults rows = query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {guid});
  return rows.isEmpty() ? QString() : rows[0].value(0);
}

int TznDB::refresh_card_summaries(int limit) {
  // A batch at a time, each its own statement, so that loads and saves wait at most for one.
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE sheets SET summary = vello_card_summary(coalesce(content, '')) WHERE id IN "
                       "(SELECT id FROM sheets WHERE summary IS NULL OR substr(summary, 1, ?) <> ? LIMIT ?)"),
        {QString::number(qstrlen(card_summary::kPrefix)), QLatin1String(card_summary::kPrefix), QString::number(limit)});
  return m_db->changes();
}

int TznDB::sheet_exists(const QString& guid) {
  std::lock_guard guard(m_cs);
  const TznResults rows =
      query(QStringLiteral("SELECT version_content FROM sheets WHERE guid = ? AND need_sync >= 0"), {guid});
  return rows.isEmpty() ? -1 : to_int(rows[0].value(0));
}

int TznDB::get_sheets_count_of_group(const QString& group_guid) {
  std::lock_guard guard(m_cs);
  const TznResults rows =
      query(QStringLiteral("SELECT COUNT(*) FROM sheets WHERE folder = ? AND need_sync >= 0"), {group_guid});
  return rows.isEmpty() ? 0 : to_int(rows[0].value(0));
}

QString TznDB::get_content_of_sheets(const QStringList& guids) {
  std::lock_guard guard(m_cs);
  QStringList parts;
  for (const QString& g : guids) {
    const TznResults rows = query(QStringLiteral("SELECT content FROM sheets WHERE guid = ?"), {g});
    if (!rows.isEmpty()) parts.append(rows[0].value(0));
  }
  return parts.join(QLatin1Char('\n'));
}

bool TznDB::has_trashed_sheets() {
  std::lock_guard guard(m_cs);
  return !query(QStringLiteral("SELECT 1 FROM sheets WHERE folder = ? AND need_sync >= 0 LIMIT 1"), {GROUP_TRASH})
              .isEmpty();
}

int TznDB::load_sheets_of_group(const QString& group_guid, int sort_type, QList<TznSheet*>& results) {
  QString order;
  switch (sort_type) {
    case 1: order = QStringLiteral("content, create_time DESC"); break;
    case 2: order = QStringLiteral("update_time DESC, create_time DESC"); break;
    case 3: order = QStringLiteral("create_time DESC"); break;
    default: order = QStringLiteral("rank, create_time DESC"); break;
  }
  std::lock_guard guard(m_cs);
  if (sort_type == 1) {
    // Ordered by the texts: they are read anyway, and kept for the resort after a save.
    query_rows(QStringLiteral("SELECT ") + kSheetCols +
                   QStringLiteral(" FROM sheets WHERE folder = ? AND need_sync >= 0 ORDER BY ") + order,
               {group_guid}, [&results, texts = RowTexts()](const TSQLite3Statement& r) mutable {
                 results.append(sheet_from_row(r, texts));
               });
    return results.size();
  }
  read_card_rows(QStringLiteral("SELECT ") + kCardCols + QStringLiteral(" FROM sheets") + card_index() +
                     QStringLiteral(" WHERE folder = ? AND need_sync >= 0 ORDER BY ") + order,
                 {group_guid}, results);
  return results.size();
}

int TznDB::load_all_sheets(bool including_guide, QList<TznSheet*>& results, const QString& keyword) {
  // The trash subtree is found by a recursive query (UNION also stops at a looping parent chain).
  // Without a keyword only the cards are read; a search reads every text once, in SQLite.
  QString sql = QStringLiteral(
                    "WITH RECURSIVE trash(guid) AS (SELECT ? UNION SELECT groups.guid FROM groups JOIN trash ON "
                    "groups.parent_folder = trash.guid WHERE groups.need_sync >= 0) SELECT ") +
                kCardCols + QStringLiteral(" FROM sheets") + (keyword.isEmpty() ? card_index() : QString()) +
                QStringLiteral(" WHERE need_sync >= 0 AND folder NOT IN (SELECT guid FROM trash)");
  QStringList params{GROUP_TRASH};
  if (!including_guide) {
    sql += QStringLiteral(" AND guid NOT IN (?, ?, ?, ?, ?)");
    params += GUIDE_SHEET_GUIDS;
  }
  if (!keyword.isEmpty()) {
    sql += QStringLiteral(" AND content LIKE ?");
    params << QLatin1Char('%') + keyword + QLatin1Char('%');
  }
  sql += QStringLiteral(" ORDER BY update_time DESC, create_time DESC");
  std::lock_guard guard(m_cs);
  read_card_rows(sql, params, results);
  return results.size();
}

TznContentSave TznDB::update_sheet_content(const QString& guid, const QString& content, const QDateTime& update_time,
                                           int pos, int scroll_pos) {
  std::lock_guard guard(m_cs);
  const TznResults rows =
      query(QStringLiteral("SELECT need_sync, need_sync_content FROM sheets WHERE guid = ?"), {guid});
  // The service deleted the sheet meanwhile: nothing is written, the caller keeps the text.
  if (rows.isEmpty()) return TznContentSave::row_missing;
  const int state = to_int(rows[0].value(0));
  const int content_state = to_int(rows[0].value(1));
  // Deleted here: writing (or marking the text for upload, or a copy) would bring it back.
  if (state < 0) return TznContentSave::row_deleted;
  QString new_content_state;
  if (state == SYNC_NEW || is_guide_sheet(guid)) {
    new_content_state = QStringLiteral("0");
  } else if (content_state == CONTENT_NOT_DOWNLOADED) {
    return make_conflict_copy(guid, content) ? TznContentSave::conflict_copy : TznContentSave::row_missing;
  } else {
    new_content_state = QStringLiteral("1");
  }
  query(QStringLiteral("UPDATE sheets SET content = ?, need_sync_content = ?, update_time = ?, pos = ?, scroll_pos = ? "
                      "WHERE guid = ?"),
       {content, new_content_state, QString::number(update_time.toSecsSinceEpoch()), QString::number(pos),
        QString::number(scroll_pos), guid});
  return TznContentSave::saved;
}

QString TznDB::keep_text_of_missing_sheet(const QString& folder, const QString& content) {
  std::lock_guard guard(m_cs);
  // Into its folder while that is still a live folder outside the trash, else into the inbox.
  QString target = GROUP_INBOX;
  QStringList trashed;
  get_all_trashed_group_guids(trashed);
  if (!folder.isEmpty() && folder != GROUP_TRASH && !trashed.contains(folder) &&
      !query(QStringLiteral("SELECT 1 FROM groups WHERE guid = ? AND need_sync >= 0"), {folder}).isEmpty())
    target = folder;
  // Marked as the copies of a conflict are: the edit of this device, with its time.
  const QString text = QStringLiteral("%% ") + conflict_comment_text(QDateTime::currentSecsSinceEpoch()) +
                       QStringLiteral("\n\n") + content;
  return new_sheet_with_group(target, false, 0, QString(), text);
}

void TznDB::update_sheet_pos(const QString& guid, int pos, int scroll_pos) {
  std::lock_guard guard(m_cs);
  query(QStringLiteral("UPDATE sheets SET pos = ?, scroll_pos = ? WHERE guid = ?"),
       {QString::number(pos), QString::number(scroll_pos), guid});
}

void TznDB::update_sheet_rank(const QString& guid, int rank) {
  update_sheet_marked(guid, QStringLiteral("rank = ?"), {QString::number(rank)});
}

bool TznDB::update_sheet_group(const QString& guid, const QString& group_guid, const QString& original_group,
                               int original_rank) {
  std::lock_guard guard(m_cs);
  make_rank_room(group_guid, 1, 0);
  const int rank = min_rank_of_folder(group_guid) - 1;
  update_sheet_marked(guid, QStringLiteral("folder = ?, rank = ?, original_folder = ?, original_rank = ?"),
                      {group_guid, QString::number(rank), original_group, QString::number(original_rank)});
  return true;
}

bool TznDB::update_sheet_group(const QString& guid, const QString& group_guid, int rank) {
  std::lock_guard guard(m_cs);
  if (live_rank_taken(group_guid, rank)) {
    // When the shift needs room, the folder is renumbered and the sheet goes to the same place
    // in the new numbering.
    const TznResults before = query(QStringLiteral("SELECT COUNT(*) FROM sheets WHERE folder = ? AND rank < ?"),
                                    {group_guid, QString::number(rank)});
    if (make_rank_room(group_guid, 0, 1)) rank = before.isEmpty() ? 0 : to_int(before[0].value(0));
    if (live_rank_taken(group_guid, rank)) shift_sheets(group_guid, rank);
  }
  update_sheet_marked(guid, QStringLiteral("folder = ?, rank = ?"), {group_guid, QString::number(rank)});
  return true;
}

bool TznDB::update_sheets_group(const QStringList& guids, const QString& group_guid) {
  std::lock_guard guard(m_cs);
  make_rank_room(group_guid, static_cast<int>(guids.size()), 0);
  int next = min_rank_of_folder(group_guid) - static_cast<int>(guids.size());
  bool moved = false;
  for (const QString& g : guids) {
    if (!moved) {
      const TznResults cur = query(QStringLiteral("SELECT folder FROM sheets WHERE guid = ?"), {g});
      if (!cur.isEmpty() && cur[0].value(0) == group_guid) continue;
    }
    update_sheet_marked(g, QStringLiteral("folder = ?, rank = ?"), {group_guid, QString::number(next++)});
    moved = true;
  }
  return moved;
}

void TznDB::mark_delete_sheets(const QStringList& guids) {
  std::lock_guard guard(m_cs);
  TznTransaction tx(this);
  for (const QString& g : guids) {
    query(QStringLiteral("DELETE FROM sheets WHERE guid = ? AND need_sync = 2"), {g});
    query(QStringLiteral("UPDATE sheets SET need_sync = -3 WHERE guid = ? AND need_sync <> 2"), {g});
  }
  tx.commit();
}

void TznDB::erase_sheets_gone_from_service(const QStringList& guids) {
  std::lock_guard guard(m_cs);
  {
    TznTransaction tx(this);
    for (const QString& g : guids) {
      const TznResults local = query(QStringLiteral("SELECT need_sync, need_sync_content FROM sheets WHERE guid = ?"), {g});
      if (local.isEmpty()) continue;
      const int state = to_int(local[0].value(0));
      // Made here and never uploaded: the service cannot have deleted it.
      if (state == SYNC_NEW || state == SYNC_UPLOADING) continue;
      // Text typed here and not sent yet is kept as a new sheet; only the service's one goes.
      if (state >= 0 && to_int(local[0].value(1)) == CONTENT_CHANGED) make_conflict_copy(g, QString());
      query(QStringLiteral("DELETE FROM sheets WHERE guid = ?"), {g});
    }
    tx.commit();
  }
  vacuum();
}

void TznDB::erase_creation_deleted_on_service(const QString& guid, const QString& deleted_text) {
  std::lock_guard guard(m_cs);
  {
    TznTransaction tx(this);
    const TznResults local = query(QStringLiteral("SELECT need_sync, content FROM sheets WHERE guid = ?"), {guid});
    if (local.isEmpty()) return;
    const int state = to_int(local[0].value(0));
    if (state >= 0 && (deleted_text.isNull() || local[0].value(1) != deleted_text)) make_conflict_copy(guid, QString());
    query(QStringLiteral("DELETE FROM sheets WHERE guid = ?"), {guid});
    tx.commit();
  }
  vacuum();
}

void TznDB::real_delete_sheets(const QStringList& guids) {
  std::lock_guard guard(m_cs);
  {
    TznTransaction tx(this);
    for (const QString& g : guids) query(QStringLiteral("DELETE FROM sheets WHERE guid = ?"), {g});
    tx.commit();
  }
  vacuum();
}

bool TznDB::process_conflict(const QString& original_sheet_guid, const QString& content) {
  std::lock_guard guard(m_cs);
  return make_conflict_copy(original_sheet_guid, content);
}

QString dbinternal::conflict_comment_text(qint64 edit_time_secs) {
  QString device = get_computer_name();
  if (device.isEmpty()) device = lang_text("my_pc");
  QString comment = lang_text("conflict_comment");
  comment.replace(QStringLiteral("#time"),
                  QLocale().toString(QDateTime::fromSecsSinceEpoch(edit_time_secs), QLocale::ShortFormat));
  comment.replace(QStringLiteral("#device"), device);
  return comment;
}

bool TznDB::make_conflict_copy(const QString& guid, const QString& edited) {
  const TznResults state = query(QStringLiteral("SELECT need_sync FROM sheets WHERE guid = ?"), {guid});
  // A row marked deleted stays as it is: a copy would revive it under its id.
  if (state.isEmpty() || to_int(state[0].value(0)) < 0) return false;
  // Three statements that must happen together: a failure half way would leave the sheet
  // without its row (renamed to the copy, the placeholder missing).
  query(QStringLiteral("SAVEPOINT conflict_copy"));
  try {
    const TznResults rows = query(
        QStringLiteral("SELECT content, folder, original_folder, create_time, update_time, rank, original_rank "
                       "FROM sheets WHERE guid = ?"),
        {guid});
    const TznStringArray& r = rows[0];
    const QString folder = r.value(1);
    int old_rank = to_int(r.value(5));
    if (make_rank_room(folder, 0, 2)) old_rank = rank_of_sheet(guid, 0);
    const QString copy_id = new_guid_string();
    QString text = edited;
    qint64 edit_time = QDateTime::currentSecsSinceEpoch();
    if (text.isEmpty()) {
      text = r.value(0);
      edit_time = to_int64(r.value(4));
    }
    const QString copy_text = QStringLiteral("%% ") + conflict_comment_text(edit_time) + QStringLiteral("\n\n") + text;

    // The existing row becomes the copy, uploaded later as a new sheet.
    query(QStringLiteral("UPDATE sheets SET guid = ?, content = ?, need_sync = 2, version = 0, need_sync_content = 0, "
                        "version_content = 0, rank = ? WHERE guid = ?"),
         {copy_id, copy_text, QString::number(old_rank + 1), guid});
    shift_sheets(folder, old_rank);
    // The sheet's own id stays as a placeholder that waits for the service's text.
    query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                        "update_time, need_sync, version, need_sync_content, version_content) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, 0, 0, 2, 0)"),
         {guid, folder, r.value(2), QString::number(old_rank), r.value(6), r.value(3), QString::number(edit_time)});
    // A refused insert ends silently: both rows must be there.
    if (query(QStringLiteral("SELECT COUNT(*) FROM sheets WHERE guid IN (?, ?)"), {guid, copy_id}).value(0).value(0) !=
        QLatin1String("2"))
      throw ESQLite3Error(QStringLiteral("the conflict copy of %1 was not stored").arg(guid));
  } catch (...) {
    query(QStringLiteral("ROLLBACK TO conflict_copy"));
    query(QStringLiteral("RELEASE conflict_copy"));
    throw;
  }
  query(QStringLiteral("RELEASE conflict_copy"));
  return true;
}
