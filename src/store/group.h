// The in-memory folder: one entry of the folder tree.
#pragma once

#include <QList>
#include <QString>

class TznGroup {
 public:
  TznGroup(const QString& guid, const QString& title, const QString& parent_guid, const QString& original_parent,
           int rank, int original_rank, int sort_type, bool can_delete, bool expanded, bool selected,
           const QString& icon, const QString& cur_sheet_guid);
  virtual ~TznGroup() = default;

  const QString& guid() const { return m_guid; }
  const QString& title() const { return m_title; }
  const QString& parent_guid() const { return m_parent_guid; }
  const QString& original_parent() const { return m_original_parent; }
  const QString& icon() const { return m_icon; }
  int rank() const { return m_rank; }
  int original_rank() const { return m_original_rank; }
  int sort_type() const { return m_sort_type; }
  bool can_delete() const { return m_can_delete; }
  bool expanded() const { return m_expanded; }
  bool selected() const { return m_selected; }
  const QString& cur_sheet_guid() const { return m_cur_sheet_guid; }
  // Children in rank order; the tree's owner owns every entry.
  const QList<TznGroup*>& children() const { return m_children; }
  QList<TznGroup*>& children() { return m_children; }

  // Persisting setters: each writes through to the store (or, for the built-in entries, to the
  // key/value table); entries without a stored row change nothing there.
  void set_title(const QString& title);  // the empty text becomes "no_title"
  void set_icon(const QString& icon);
  void set_rank(int rank);
  void set_sort_type(int sort_type);
  void set_expanded(bool expanded);
  void set_selected(bool selected);
  void set_cur_sheet_guid(const QString& sheet_guids);
  // Moves the folder under new_parent at new_rank (nothing when new_parent is the folder
  // itself). With save_original the current place is kept as the place to return to (a move
  // into the trash); without it, the new place is. The caller reloads the tree.
  void update_parent(const QString& new_parent, int new_rank, bool save_original);

  // "group_" + the base name; a base name with "-" has them replaced by "_" and is lower-cased.
  static QString icon_name(const QString& icon_base_name);
  QString icon_name() const { return icon_name(m_icon); }

  // True for the entries that exist only in memory ("search", "all", the separator).
  bool is_pseudo() const;

  // Counts the changes made to entries other than by a tree load: a load that read the store
  // before such a change would bring the old values back, so it is run again instead.
  static quint64 change_count();

 protected:
  friend class TznGroups;  // the tree adjusts parents in memory while it builds itself
  static void set_loading_thread(bool loading);  // this thread builds a tree: its changes do not count
  static void note_change();
  // The store's side of set_expanded and set_selected: writes the value held in memory.
  void save_expanded() const;
  void save_selected() const;

  QString m_guid;
  QString m_title;
  QString m_parent_guid;
  QString m_original_parent;
  QString m_icon;
  int m_rank = 0;
  int m_original_rank = 0;
  int m_sort_type = 0;
  bool m_can_delete = true;
  bool m_expanded = false;
  bool m_selected = false;
  QString m_cur_sheet_guid;
  QList<TznGroup*> m_children;
};
