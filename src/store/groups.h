// The folder tree that the library view shows: the user's folders under their parents with the
// built-in entries (search, all, introduction, trash, a separator, inbox), the selection and
// expansion of each entry and the sheets last selected in each. Loads run on a worker and are
// applied on the main thread, announced with MSG_GROUPS_CHANGED; every apply replaces all entry
// objects, so views keep no entry across that message.
#pragma once

#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "foundation/types.h"
#include "store/group.h"

class TznMessageObserver;

class TznGroups {
 public:
  TznGroups();  // starts the first load
  ~TznGroups();
  TznGroups(const TznGroups&) = delete;
  TznGroups& operator=(const TznGroups&) = delete;

  // The service's folder list: merged while signed in, then a reload when it changed anything.
  void set_groups(const TznDictArray& server_groups);
  void clear();  // frees every entry (sign-out)
  // A new folder as the first child of parent_guid; reloads and answers its id.
  QString new_group(const QString& title, const QString& parent_guid, const QString& icon_name);
  void reload_groups();

  const QList<TznGroup*>& get_groups() const;  // the top-level entries in display order
  TznGroup* get_group_by_guid(const QString& guid) const;
  int get_group_sort_type_by_guid(const QString& guid) const;
  bool is_trash_group(const QString& guid) const;  // the trash and every folder in it
  int get_group_position_in_brothers(const TznGroup* group) const;
  // True when an ancestor of the folder (not the folder itself) has one of the ids.
  bool is_group_a_child_of(const QString& group_guid, const QStringList& group_guids) const;
  // Keeps the ids of folders in the tree whose direct parent is not among the ids.
  void remove_children(QStringList& group_guids) const;
  static void remove_children(const QList<TznGroup*>& groups, QList<TznGroup*>& results);
  // The rank for a new first child of the parent (the top level when the parent is not in the tree).
  int get_prefer_rank_of_parent(const QString& parent_guid) const;
  // Moves the folders under target (null: the top level) before the sibling at pos (pos <= 0:
  // first); a folder is never moved into itself or below itself.
  void move_groups(const QStringList& group_guids, TznGroup* target, int pos);
  void deselect_all_groups();
  void empty_trash(bool select_to_trash);
  void delete_groups(const QStringList& group_guids);

  // A load is running (read without a lock by the sheet model's workers, which wait for it).
  bool loading_groups() const { return m_loading_groups.load(); }

  // Tests: runs on the loading worker with the load's number after it read the store.
  static void set_load_hook_for_tests(std::function<void(quint64 generation)> hook);

 private:
  struct Tree;
  void load_groups(bool post_message);
  void apply_loaded_groups(const std::shared_ptr<Tree>& tree, bool post_message, quint64 generation, quint64 changes);
  static std::shared_ptr<Tree> build_tree(bool show_introduction);
  void on_message(int msg);
  // The folders to show at the top level because their parent chain loops back to them.
  static QSet<QString> loop_breakers(const QHash<QString, TznGroup*>& nodes, const QList<TznGroup*>& order);

  std::shared_ptr<Tree> m_tree;  // the applied tree (main thread)
  std::unique_ptr<TznMessageObserver> m_wnd;
  std::atomic<bool> m_loading_groups{false};
  std::atomic<quint64> m_generation{0};  // number of the newest load started
};

// The process-wide folder tree, created on the first call (which starts the first load).
TznGroups* group_tree();
void init_group_tree();
void free_group_tree();
