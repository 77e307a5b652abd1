#include "store/groups.h"

#include <QPointer>
#include <QSet>
#include <QtDebug>
#include <algorithm>
#include <mutex>

#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/startup_steps.h"
#include "foundation/thread.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/library_ids.h"
#include "store/user_mgr.h"

// One loaded tree: the top-level list, the two dictionaries and every entry it made.
struct TznGroups::Tree {
  QList<TznGroup*> groups;
  QHash<QString, TznGroup*> nodes;
  QHash<QString, TznGroup*> trash;
  QList<TznGroup*> owned;
  // Entries whose expansion or selection the load changed by its rules, in memory only: they
  // are saved when the tree is applied, so that a load overtaken by a newer one or by a change
  // of the user writes nothing.
  QList<TznGroup*> expanded_by_load;
  QList<TznGroup*> selected_by_load;
  Tree() = default;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() { qDeleteAll(owned); }
};

namespace {

std::mutex g_hook_lock;
std::function<void(quint64)> g_load_hook;

std::mutex g_create_lock;  // guards only the creation of the process-wide tree
TznGroups* g_group_tree = nullptr;

bool by_rank(const TznGroup* a, const TznGroup* b) { return a->rank() < b->rank(); }

// Keeps the list sorted by rank as it grows.
void insert_by_rank(QList<TznGroup*>& list, TznGroup* group) {
  const auto at = std::upper_bound(list.begin(), list.end(), group, by_rank);
  list.insert(at, group);
}

QString text(const char* key) { return lang_res()->get(QString::fromLatin1(key)); }

const QList<TznGroup*> kNoGroups;

}  // namespace

TznGroups::TznGroups()
    : m_tree(std::make_shared<Tree>()),
      m_wnd(std::make_unique<TznMessageObserver>([this](int msg, qintptr, qintptr) { on_message(msg); })) {
  load_groups(true);
}

TznGroups::~TznGroups() {
  m_wnd.reset();  // leaves the bus; loads still running are dropped with it
  m_tree.reset();
}

void TznGroups::set_load_hook_for_tests(std::function<void(quint64)> hook) {
  std::lock_guard g(g_hook_lock);
  g_load_hook = std::move(hook);
}

void TznGroups::on_message(int msg) {
  if (msg == MSG_SHOW_INTRODUCTION_CHANGED) load_groups(true);
}

// ---------------------------------------------------------------- loading

QSet<QString> TznGroups::loop_breakers(const QHash<QString, TznGroup*>& nodes, const QList<TznGroup*>& order) {
  // A parent chain that leads back to a folder would hang the loop out of sight and send every
  // walk up the tree round for ever: in each loop the first folder in order is cut loose, which
  // opens the loop. Every chain is walked once (linear in the folders, whatever their depth).
  QHash<QString, int> index;
  for (int i = 0; i < order.size(); ++i)
    if (order.at(i)->guid() != GROUP_INTRODUCTION) index.insert(order.at(i)->guid(), i);
  enum { unseen = 0, on_path = 1, done = 2 };
  QHash<QString, int> colour;
  QSet<QString> cut;
  for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
    QStringList path;
    QString id = it.key();
    while (!id.isEmpty() && nodes.contains(id) && colour.value(id) == unseen) {
      colour.insert(id, on_path);
      path.append(id);
      id = nodes.value(id)->parent_guid();
    }
    if (!id.isEmpty() && colour.value(id) == on_path) {
      QString first;
      for (qsizetype i = path.indexOf(id); i < path.size(); ++i) {
        const QString& member = path.at(i);
        if (index.contains(member) && (first.isEmpty() || index.value(member) < index.value(first))) first = member;
      }
      if (!first.isEmpty()) cut.insert(first);
    }
    for (const QString& p : std::as_const(path)) colour.insert(p, done);
  }
  return cut;
}

std::shared_ptr<TznGroups::Tree> TznGroups::build_tree(bool show_introduction) {
  TznDB* store = db();
  QList<TznGroup*> rows;
  QStringList trashed;
  store->load_groups(rows);
  auto tree = std::make_shared<Tree>();
  tree->owned = rows;  // from here on every entry is freed with the tree
  store->get_all_trashed_group_guids(trashed);
  if (rows.isEmpty()) return nullptr;

  const QSet<QString> trash_ids(trashed.cbegin(), trashed.cend());
  int inbox_sort_type = 0;
  QList<TznGroup*> folders;
  for (TznGroup* r : rows) {
    if (r->guid() == GROUP_INBOX) {
      inbox_sort_type = r->sort_type();
      continue;
    }
    if (r->guid() == GROUP_TRASH) continue;
    tree->nodes.insert(r->guid(), r);
    if (trash_ids.contains(r->guid())) tree->trash.insert(r->guid(), r);
    folders.append(r);
  }

  const bool sel_all = store->load_info_bool(QStringLiteral("sel_all"), false);
  const bool sel_inbox = store->load_info_bool(QStringLiteral("sel_inbox"), false) && !sel_all;
  const bool sel_trash = store->load_info_bool(QStringLiteral("sel_trash"), false) && !sel_all && !sel_inbox;
  const bool exp_trash = store->load_info_bool(QStringLiteral("exp_trash"), false);
  const bool builtin_selected = sel_all || sel_inbox || sel_trash;

  auto make = [&tree](const QString& id, const QString& title, const QString& icon, int sort_type, bool expanded,
                      bool selected, const QString& cur_sheet) {
    auto* g = new TznGroup(id, title, QString(), QString(), 1000, 0, sort_type, false, expanded, selected, icon, cur_sheet);
    tree->owned.append(g);
    return g;
  };
  TznGroup* search = make(GROUP_SEARCH, text("search"), QStringLiteral("search"), 0, false, false, {});
  TznGroup* all = make(GROUP_ALL, text("all"), QStringLiteral("all"), 2, true, sel_all, {});
  TznGroup* inbox = make(GROUP_INBOX, text("inbox"), QStringLiteral("inbox"), inbox_sort_type, false, sel_inbox,
                         store->load_info(QStringLiteral("sheet_inbox")));
  TznGroup* trash = make(GROUP_TRASH, text("trash"), QStringLiteral("trash"), 2, exp_trash, sel_trash,
                         store->load_info(QStringLiteral("sheet_trash")));
  TznGroup* separator = make(GROUP_SEPARATOR, QStringLiteral("-"), QString(), 0, false, false, {});
  tree->nodes.insert(GROUP_TRASH, trash);
  tree->trash.insert(GROUP_TRASH, trash);
  tree->nodes.insert(GROUP_INBOX, inbox);
  tree->nodes.insert(GROUP_ALL, all);
  tree->nodes.insert(GROUP_SEARCH, search);

  const QSet<QString> cut = loop_breakers(tree->nodes, folders);
  bool has_selection = builtin_selected;
  TznGroup* introduction = nullptr;
  QList<TznGroup*> top;
  for (TznGroup* f : folders) {
    if (f->guid() == GROUP_INTRODUCTION && !show_introduction) continue;
    if (builtin_selected && f->m_selected) {
      f->m_selected = false;
      tree->selected_by_load.append(f);
    }
    if (f->parent_guid() == f->guid()) f->m_parent_guid.clear();  // in memory only
    if (f->selected()) {
      QSet<QString> seen;
      QString id = f->parent_guid();
      while (!id.isEmpty() && !seen.contains(id)) {
        seen.insert(id);
        TznGroup* ancestor = tree->nodes.value(id);
        if (!ancestor) break;
        if (!ancestor->m_expanded) {
          ancestor->m_expanded = true;
          tree->expanded_by_load.append(ancestor);
        }
        id = ancestor->parent_guid();
      }
      has_selection = true;
    }
    if (f->guid() == GROUP_INTRODUCTION) {
      f->m_title = text("introduction");
      f->m_can_delete = false;
      introduction = f;
      continue;
    }
    const QString parent = f->parent_guid();
    TznGroup* parent_entry = parent.isEmpty() ? nullptr : tree->nodes.value(parent);
    // A folder that closes a loop of parents is shown at the top level.
    if (parent_entry && !cut.contains(f->guid())) {
      insert_by_rank(parent_entry->children(), f);
    } else {
      f->m_parent_guid.clear();  // in memory only
      top.append(f);
    }
  }

  std::stable_sort(top.begin(), top.end(), by_rank);
  tree->groups << search << all;
  if (introduction) tree->groups << introduction;
  tree->groups << trash << separator << inbox;
  tree->groups += top;
  if (!has_selection) {
    all->m_selected = true;
    tree->selected_by_load.append(all);
  }
  return tree;
}

void TznGroups::load_groups(bool post_message) {
  const quint64 generation = ++m_generation;
  m_loading_groups = true;
  const bool show_introduction = option()->show_introduction();
  const quint64 changes = TznGroup::change_count();
  auto result = std::make_shared<std::shared_ptr<Tree>>();
  TznThread::execute_in_thread(
      [generation, show_introduction, result] {
        TznGroup::set_loading_thread(true);
        try {
          *result = build_tree(show_introduction);
        } catch (const ESQLite3Error& e) {
          qWarning("folders: the load failed: %s", qPrintable(e.message()));
          result->reset();
        }
        TznGroup::set_loading_thread(false);
        std::function<void(quint64)> hook;
        {
          std::lock_guard g(g_hook_lock);
          hook = g_load_hook;
        }
        if (hook) hook(generation);
      },
      // Queued to the application and checked there: the tree may be freed while a load runs,
      // and it is freed on the main thread, where this runs.
      [this, alive = QPointer<QObject>(m_wnd.get()), result, post_message, generation, changes] {
        if (alive) apply_loaded_groups(*result, post_message, generation, changes);
      });
}

void TznGroups::apply_loaded_groups(const std::shared_ptr<Tree>& tree, bool post_message, quint64 generation,
                                     quint64 changes) {
  // A load that finishes after a newer one was started must not overwrite what the newer one
  // read (its tree is freed with the closure).
  if (generation != m_generation.load()) return;
  // Nor may one that read the store before an entry was changed: it runs again.
  if (tree && changes != TznGroup::change_count()) {
    load_groups(post_message);
    return;
  }
  if (tree) {
    m_tree = tree;  // the old tree frees its entries
    try {
      for (const TznGroup* g : std::as_const(tree->expanded_by_load)) g->save_expanded();
      for (const TznGroup* g : std::as_const(tree->selected_by_load)) g->save_selected();
    } catch (const ESQLite3Error& e) {  // shown as loaded; the rules apply again at the next load
      qWarning("folders: the state could not be saved: %s", qPrintable(e.message()));
    }
    tree->expanded_by_load.clear();
    tree->selected_by_load.clear();
    if (post_message) message_bus().post_message(MSG_GROUPS_CHANGED);
  }
  m_loading_groups = false;
  startup_step_done("folders");
}

void TznGroups::reload_groups() { load_groups(true); }

// ---------------------------------------------------------------- changes

void TznGroups::set_groups(const TznDictArray& server_groups) {
  if (!user_mgr()->signed_in()) return;
  if (db()->sync_groups(server_groups)) reload_groups();
}

void TznGroups::clear() {
  ++m_generation;  // a load still running read the library that is gone
  m_tree = std::make_shared<Tree>();
  m_loading_groups = false;
}

QString TznGroups::new_group(const QString& title, const QString& parent_guid, const QString& icon_name) {
  const QString guid = db()->new_group(title, icon_name, parent_guid, get_prefer_rank_of_parent(parent_guid), 0);
  reload_groups();
  return guid;
}

void TznGroups::deselect_all_groups() {
  for (TznGroup* g : std::as_const(m_tree->nodes)) g->set_selected(false);
}

void TznGroups::empty_trash(bool select_to_trash) {
  db()->empty_trash(select_to_trash);
  reload_groups();
}

void TznGroups::delete_groups(const QStringList& group_guids) {
  db()->mark_delete_groups(group_guids);
  reload_groups();
}

void TznGroups::move_groups(const QStringList& group_guids, TznGroup* target, int pos) {
  QStringList ids = group_guids;
  remove_children(ids);
  const QString target_id = target ? target->guid() : QString();
  // A folder cannot go into itself or below itself: that would cut it off from the tree.
  if (!target_id.isEmpty()) {
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [&](const QString& id) { return id == target_id || is_group_a_child_of(target_id, {id}); }),
              ids.end());
  }
  // A move that is refused as a whole leaves the selection as it is.
  if (ids.isEmpty()) return;
  deselect_all_groups();
  if (target) target->set_expanded(true);
  const QList<TznGroup*> siblings = target ? target->children() : get_groups();
  const int n = ids.size();
  bool written = false;
  int rank = 500;
  if (!siblings.isEmpty() && pos > 0) {
    for (int i = 0; i < siblings.size(); ++i) siblings[i]->set_rank(i < pos ? i : 500 + n + (i - pos) + 1);
    written = true;
  } else if (!siblings.isEmpty()) {
    rank = get_prefer_rank_of_parent(target_id) - n;
  }
  const bool into_trash = !target_id.isEmpty() && is_trash_group(target_id);
  for (const QString& id : std::as_const(ids)) {
    TznGroup* g = get_group_by_guid(id);
    if (!g) continue;
    g->set_selected(true);
    if (g->parent_guid() != target_id) {
      g->update_parent(target_id, rank, into_trash);
    } else if (pos >= 0) {
      g->set_rank(rank);
    }
    written = true;
    ++rank;
  }
  if (written) reload_groups();
}

// ---------------------------------------------------------------- lookups

const QList<TznGroup*>& TznGroups::get_groups() const { return m_tree ? m_tree->groups : kNoGroups; }

TznGroup* TznGroups::get_group_by_guid(const QString& guid) const { return m_tree ? m_tree->nodes.value(guid) : nullptr; }

int TznGroups::get_group_sort_type_by_guid(const QString& guid) const {
  const TznGroup* g = get_group_by_guid(guid);
  return g ? g->sort_type() : 0;
}

bool TznGroups::is_trash_group(const QString& guid) const {
  return guid == GROUP_TRASH || (m_tree && m_tree->trash.contains(guid));
}

int TznGroups::get_group_position_in_brothers(const TznGroup* group) const {
  if (!group) return -1;
  const QList<TznGroup*>* brothers = &get_groups();
  if (!group->parent_guid().isEmpty()) {
    const TznGroup* parent = get_group_by_guid(group->parent_guid());
    if (!parent) return -1;
    brothers = &parent->children();
  }
  for (int i = 0; i < brothers->size(); ++i) {
    const TznGroup* b = brothers->at(i);
    if (b == group || b->guid() == group->guid()) return i;
  }
  return -1;
}

bool TznGroups::is_group_a_child_of(const QString& group_guid, const QStringList& group_guids) const {
  const TznGroup* g = get_group_by_guid(group_guid);
  if (!g) return false;
  QSet<QString> seen{group_guid};
  QString id = g->parent_guid();
  // Bounded by the ids seen: a looping parent chain ends the walk.
  while (!id.isEmpty() && !seen.contains(id)) {
    if (group_guids.contains(id)) return true;
    seen.insert(id);
    const TznGroup* parent = get_group_by_guid(id);
    if (!parent) break;
    id = parent->parent_guid();
  }
  return false;
}

void TznGroups::remove_children(QStringList& group_guids) const {
  QStringList kept;
  for (const QString& id : std::as_const(group_guids)) {
    const TznGroup* g = get_group_by_guid(id);
    if (g && !group_guids.contains(g->parent_guid())) kept.append(id);
  }
  group_guids = kept;
}

void TznGroups::remove_children(const QList<TznGroup*>& groups, QList<TznGroup*>& results) {
  QSet<QString> ids;
  for (const TznGroup* g : groups) ids.insert(g->guid());
  for (TznGroup* g : groups)
    if (!ids.contains(g->parent_guid())) results.append(g);
}

int TznGroups::get_prefer_rank_of_parent(const QString& parent_guid) const {
  const TznGroup* parent = get_group_by_guid(parent_guid);
  const QList<TznGroup*>& siblings = parent ? parent->children() : get_groups();
  if (siblings.isEmpty()) return 499;
  int lowest = 500;
  for (const TznGroup* s : siblings) {
    // The introduction folder at its first-start rank 1 does not push new folders down.
    if (s->guid() == GROUP_INTRODUCTION && s->rank() == 1) continue;
    lowest = std::min(lowest, s->rank());
  }
  return lowest - 1;
}

// ---------------------------------------------------------------- accessors

TznGroups* group_tree() {
  option();  // made before the creation lock: making it reads the store, whose lock callers may hold
  std::lock_guard guard(g_create_lock);
  if (!g_group_tree) g_group_tree = new TznGroups();
  return g_group_tree;
}

void init_group_tree() { group_tree(); }

void free_group_tree() {
  std::lock_guard guard(g_create_lock);
  delete g_group_tree;
  g_group_tree = nullptr;
}
