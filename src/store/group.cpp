/*
 * Holds the state of one folder entry and passes its changes on to the store. The entry's id
 * decides where a value goes: to the folder's row, to a named key for some built-in entries, or
 * nowhere. Setters also raise a process-wide change counter, which TznGroups compares before and
 * after a load to see whether the tree it built is already out of date. The thread that builds a
 * tree is exempt from the counting.
 */
#include "store/group.h"

#include <atomic>

#include "foundation/langres.h"
#include "store/db.h"
#include "store/library_ids.h"

TznGroup::TznGroup(const QString& guid, const QString& title, const QString& parent_guid,
                   const QString& original_parent, int rank, int original_rank, int sort_type, bool can_delete,
                   bool expanded, bool selected, const QString& icon, const QString& cur_sheet_guid)
    : m_guid(guid),
      m_title(title),
      m_parent_guid(parent_guid),
      m_original_parent(original_parent),
      m_icon(icon),
      m_rank(rank),
      m_original_rank(original_rank),
      m_sort_type(sort_type),
      m_can_delete(can_delete),
      m_expanded(expanded),
      m_selected(selected),
      m_cur_sheet_guid(cur_sheet_guid) {}

namespace {
std::atomic<quint64> g_changes{0};
// One flag per thread, so changes made on the main thread still count while a worker builds a
// tree.
thread_local bool t_loading = false;
// TznGroups::build_tree reads these keys back through literals of its own, so both places must
// keep the same spelling.
const QString kSelAll = QStringLiteral("sel_all");
const QString kSelInbox = QStringLiteral("sel_inbox");
const QString kSelTrash = QStringLiteral("sel_trash");
const QString kExpTrash = QStringLiteral("exp_trash");
const QString kSheetInbox = QStringLiteral("sheet_inbox");
const QString kSheetTrash = QStringLiteral("sheet_trash");
}  // namespace

quint64 TznGroup::change_count() { return g_changes.load(); }
void TznGroup::set_loading_thread(bool loading) { t_loading = loading; }
void TznGroup::note_change() {
  if (!t_loading) ++g_changes;
}

// Inbox, trash and introduction are not pseudo: their icon, rank and sort type are written by id
// like those of other folders.
bool TznGroup::is_pseudo() const {
  return m_guid == GROUP_SEARCH || m_guid == GROUP_ALL || m_guid == GROUP_SEPARATOR;
}

void TznGroup::set_title(const QString& title) {
  // The fallback comes before the comparison, so clearing the title of a folder already called
  // "no_title" counts as no change and writes nothing.
  const QString text = title.isEmpty() ? lang_res()->get(QStringLiteral("no_title")) : title;
  if (text == m_title) return;
  // The store first: a write it refuses leaves the folder with the name it has stored.
  // The built-in folders are named by the language texts; their titles stay in memory.
  if (m_guid != GROUP_INBOX && m_guid != GROUP_TRASH && m_guid != GROUP_INTRODUCTION && !is_pseudo())
    db()->update_group_title(m_guid, text);
  m_title = text;
  note_change();
}

void TznGroup::set_icon(const QString& icon) {
  if (icon == m_icon) return;
  if (!is_pseudo()) db()->update_group_icon(m_guid, icon);
  m_icon = icon;
  note_change();
}

// An unchanged rank is written and counted too. TznGroups::move_groups renumbers siblings through
// this: moving one folder to position 2 among four siblings gives them 0, 1, 502 and 503, and the
// moved folder gets 500.
void TznGroup::set_rank(int rank) {
  m_rank = rank;
  note_change();
  if (!is_pseudo()) db()->update_group_rank(m_guid, m_rank);
}

// The inbox keeps its sort type in its row, where build_tree picks it up for the entry it makes.
void TznGroup::set_sort_type(int sort_type) {
  if (sort_type == m_sort_type) return;
  m_sort_type = sort_type;
  note_change();
  if (!is_pseudo()) db()->update_group_sort_type(m_guid, m_sort_type);
}

void TznGroup::set_expanded(bool expanded) {
  if (expanded == m_expanded) return;
  m_expanded = expanded;
  note_change();
  save_expanded();
}

// Separate from the setter because a load changes m_expanded directly and saves it only once its
// tree is applied. The "all" entry is not saved; each load makes it expanded.
void TznGroup::save_expanded() const {
  if (m_guid == GROUP_TRASH)
    db()->save_info(kExpTrash, m_expanded);
  else if (!is_pseudo())
    db()->update_group_expanded(m_guid, m_expanded);
}

void TznGroup::set_selected(bool selected) {
  // Thanks to this check, deselect_all_groups writes only for the entries that were selected.
  if (selected == m_selected) return;
  m_selected = selected;
  note_change();
  save_selected();
}

void TznGroup::save_selected() const {
  // "all" is a pseudo entry, so it has to be matched before the is_pseudo test or its selection
  // would never be saved.
  if (m_guid == GROUP_ALL)
    db()->save_info(kSelAll, m_selected);
  else if (m_guid == GROUP_INBOX)
    db()->save_info(kSelInbox, m_selected);
  else if (m_guid == GROUP_TRASH)
    db()->save_info(kSelTrash, m_selected);
  else if (!is_pseudo())
    db()->update_group_selected(m_guid, m_selected);
}

void TznGroup::set_cur_sheet_guid(const QString& sheet_guids) {
  m_cur_sheet_guid = sheet_guids;
  note_change();
  if (m_guid == GROUP_INBOX)
    db()->save_info(kSheetInbox, sheet_guids);
  else if (m_guid == GROUP_TRASH)
    db()->save_info(kSheetTrash, sheet_guids);
  else if (!is_pseudo())
    db()->update_group_cur_sheet(m_guid, sheet_guids);
}

void TznGroup::update_parent(const QString& new_parent, int new_rank, bool save_original) {
  if (new_parent == m_guid) return;
  if (save_original) {
    // The old place must be copied before it is overwritten below: a folder at rank 3 under "A"
    // that goes to the trash keeps "A" and 3 as its original place.
    m_original_parent = m_parent_guid;
    m_original_rank = m_rank;
  } else {
    m_original_parent = new_parent;
    m_original_rank = new_rank;
  }
  // Only the ids change here. The children lists of both parents stay as they were until the tree
  // is reloaded.
  m_parent_guid = new_parent;
  m_rank = new_rank;
  note_change();
  db()->update_group_parent(m_guid, m_parent_guid, m_rank, m_original_parent, m_original_rank);
}

// "My-Icon" gives "group_my_icon", while "MyIcon" has no "-" and keeps its capitals:
// "group_MyIcon".
QString TznGroup::icon_name(const QString& icon_base_name) {
  if (!icon_base_name.contains(QLatin1Char('-'))) return QStringLiteral("group_") + icon_base_name;
  QString name = icon_base_name;
  return QStringLiteral("group_") + name.replace(QLatin1Char('-'), QLatin1Char('_')).toLower();
}
