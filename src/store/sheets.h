// The sheet list that the library view shows for the selected folders: the listed sheets in
// display order, the selection inside them and the sheet being edited, and every sheet-level
// command of the views (creation, import, reorder, moves, trash, put-back, deletion) together
// with the merges of server sheets that the synchronisation hands in.
//
// Lists load on a worker and are applied on the main thread; every change is announced on the
// bus: MSG_SHEETS_LOADED {"select", "for_search", "focus_editor", "keep_pos"},
// MSG_SHEET_RELOADED {"guid"}, MSG_SHEET_SET {"guid"}, MSG_SHEETS_RESORTED {"visible_sel"} and
// MSG_SHEET_SUMMARY_CHANGED {"guid"} are sent with their payloads (Booleans "1"/"0", "select"
// the comma-joined ids); MSG_SHEET_SELECTION_CHANGED and MSG_SHEET_CONTENT_SAVED are posted.
//
// The views call the model on the main thread; import_sheets may also run on a worker of the
// card list. set_sheet, set_sheets_version and sheet_version_updated may also be called from the
// synchronisation's workers.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "foundation/types.h"
#include "store/sheet.h"

class QObject;
class TznGroup;

class TznSheets {
 public:
  TznSheets();
  ~TznSheets();  // saves a pending edit, then clears
  TznSheets(const TznSheets&) = delete;
  TznSheets& operator=(const TznSheets&) = delete;

  // The title of a sheet: its first line that is neither empty, "*", "-", "+" nor a divider,
  // without markup or comments; the language text "no_title" when that is empty.
  static QString get_title_of_sheet_content(const QString& content);
  // Ordinal order of two texts by code points (the store's order of contents).
  static int compare_code_points(QStringView a, QStringView b);

  // The folders selected in the tree changed: a new list without selection.
  void open_groups(const QStringList& group_guids);
  void filter_by_keyword(const QString& keyword);
  TznGroup* cur_single_group() const;  // the tree's entry when exactly one folder is selected
  int cur_groups_count() const { return static_cast<int>(m_cur_groups.size()); }
  const QStringList& cur_groups() const { return m_cur_groups; }

  // The listed sheet; when it is not listed and from_db_if_not_found is set, a new object read
  // from the store, which the caller owns (*owned tells which); else null.
  TznSheet* sheet_by_guid(const QString& guid, bool from_db_if_not_found = false, bool* owned = nullptr) const;
  const QList<TznSheet*>& get_sheet_list() const { return m_sheet_list; }
  int get_sheet_guid_list(QStringList& guids) const;  // appends the listed ids; answers the list's count
  QString get_sheets_content(const QStringList& guids) const;
  static bool is_guide_sheet(const QString& guid);
  int selected_sheet_count() const { return static_cast<int>(m_selected_sheets.size()); }

  // True when the selection changed.
  bool set_cur_selected_sheets(const QStringList& guids);

  // A new sheet after sel_sheet (or at the top) of the selected folder, else at the top of the
  // inbox; answers the new id (empty when no folder could take it).
  QString new_sheet_with_selected_sheet(const TznSheet* sel_sheet, const QString& content);
  // One new sheet per content in group (empty: as for a new sheet), after the sheet at position
  // at_pos - 1 of the folder's manual order (at_pos outside 0..count: after its last remembered
  // sheet). Answers the new ids in the order of the contents. On the main thread only.
  QStringList import_sheets(const QStringList& contents, const QString& group, int at_pos);
  // The same in two steps for an import on a worker: the target folder and its remembered
  // sheets are read from the tree on the main thread (the tree may be replaced while the worker
  // runs), the sheets are then written on the worker, and the selection and the load follow on
  // the main thread. The sheets are written in one transaction: all of them or, when the store
  // fails (the error is raised) or shut-down asks to stop, none.
  struct ImportTarget {
    QString group;       // empty: nothing can take the sheets
    QString remembered;  // the folder's remembered sheets, comma-joined
    bool fell_back = false;
  };
  ImportTarget import_target(const QString& group) const;
  QStringList import_sheets(const QStringList& contents, const ImportTarget& target, int at_pos);

  // Reorders inside the shown folder: the listed sheets of guids go before position pos.
  void move_sheets(const QStringList& guids, int pos);
  // Moves into another folder (the trash or a folder in it keeps the place to return to).
  void move_sheets(const QStringList& guids, const QString& target_parent);
  void trash_sheets(const QList<TznSheet*>& sheets);
  void putback_sheets(const QStringList& guids);
  void delete_sheets(const QStringList& guids);

  void reload_sheets_with_select(const QString& guid);  // position kept
  void reload();                                          // no selection, position kept
  void resort_sheets_with_select(const QString& guid, bool make_selected_sheet_visible);

  void save_editing_sheet();
  // Writes every pending edit now (main thread). for_exit: the program ends without its ordered
  // shut-down (the display went away), so the saves change no list and start nothing.
  void save_pending_edits(bool for_exit);
  void sheet_version_updated(const QString& guid, int version);

  // Entries of the synchronisation; they do nothing while signed out.
  void set_sheet(const TznStringDict& server_sheet);
  void set_sheets(const TznDictArray& server_sheets, const TznDictArray& deleted_sheets);
  void set_sheets_for_fullcheck(const TznDictArray& server_sheets, const TznDictArray& deleted_sheets);
  void set_sheets_version(const TznDictArray& sheets, const TznDictArray* sent = nullptr);
  void reset_sheets(const QStringList& guids);
  // Sheets the service no longer has: their rows go and the list is loaded again. A text
  // changed here and not sent yet (a pending edit is saved first) is kept as a new sheet.
  // From any thread.
  void remove_sheets(const QStringList& guids);
  // A sheet made here whose creation the service answered as deleted (see
  // TznDB::erase_creation_deleted_on_service). From any thread.
  void remove_deleted_creation(const QString& guid, const QString& deleted_text);

  void clear();  // sign-out

  // A command is about to change which sheet the editor holds (a new sheet, the trash, a
  // deletion, a move to another folder, another folder or search, another selection): the
  // listener (the workspace's key hold) runs at once, before the command's work. The card list
  // announces a selection it queues for the model the same way.
  void set_switch_listener(std::function<void()> listener) { m_switch_listener = std::move(listener); }
  void announce_switch();
  // Work of a command has not reached the list yet: a list load runs or waits, or a move, a
  // put-back or a folder change waits for its worker or for the tree.
  bool settling() const { return m_loading || m_pending_load || m_commands_in_flight > 0; }

  int need_resort() const { return m_need_resort; }
  const QString& cur_keyword() const { return m_cur_search_keyword; }
  const QStringList& opened_sheets() const { return m_selected_sheets; }
  TznSheet* editing_sheet() const { return m_editing_sheet; }
  bool loading() const { return m_loading; }

  // Called by a sheet after its content was written (main thread).
  static void content_saved(const QString& guid, bool conflict_copy);

 private:
  void save_pending_edits(const QStringList& guids);
  struct LoadRequest {
    QStringList select;
    bool focus_editor = false;
    bool keep_pos = false;
  };
  struct Loaded;
  void load_sheets(const QStringList& select_sheets, bool focus_editor, bool keep_pos);
  void start_load(const LoadRequest& request);
  void apply_loaded(const std::shared_ptr<Loaded>& loaded, quint64 generation);
  void do_resort(bool make_selected_sheet_visible);
  QString new_sheet_target(bool* fell_back) const;
  QString shown_folder() const;  // the single selected folder, else empty
  bool single_real_folder_shown() const;
  void merge_server_sheet(const TznStringDict& server_sheet);  // main thread
  void replace_listed_sheet(TznSheet* fresh);
  void save_modified_sheets();
  // Takes the sheets of a list that goes; those whose edit is not stored yet are held.
  void hold_unsaved(QList<TznSheet*>& gone);
  void drop_saved_held();
  // Selects only target in the tree, reloads the tree and runs then once its load is applied.
  void select_folder_and_then(const QString& target, const QString& cur_sheet_guid, std::function<void()> then);
  void after_tree_loaded(std::function<void()> then, int tries);
  void sync_sheet_lists(const TznDictArray& server_sheets, const TznDictArray& deleted_sheets, bool fullcheck);

  int m_need_resort = 0;
  bool m_resorting = false;
  bool m_loading = false;
  bool m_closing = false;
  QStringList m_cur_groups;
  // The folder a new sheet went into opens next with the sheet in the editor, where the keys
  // typed meanwhile go.
  QString m_open_for_editor;
  QString m_cur_search_keyword;
  QList<TznSheet*> m_sheet_list;
  QHash<QString, TznSheet*> m_sheet_nodes;
  // Sheets no longer listed whose edit the store has refused so far (a full disk): they keep
  // their retry, are saved with the others, and come back when a list shows them again.
  QHash<QString, TznSheet*> m_held;
  QStringList m_selected_sheets;
  TznSheet* m_editing_sheet = nullptr;
  std::unique_ptr<LoadRequest> m_pending_load;  // asked for while a load ran
  QSet<QString> m_saved_during_load;           // sheets saved since the running load started
  quint64 m_generation = 0;                    // number of the newest load; clear() skips one
  std::unique_ptr<QObject> m_context;          // main-thread hand-offs die with the model
  std::function<void()> m_switch_listener;
  int m_commands_in_flight = 0;  // commands whose list load has not been asked for yet
};

// The process-wide model, created on the first call.
TznSheets* sheet_model();
void init_sheet_model();
void free_sheet_model();  // saves a pending edit
// The pending edits of the process-wide model, if there is one, written at once (main thread):
// for the ways out that do not pass the ordered shut-down.
void save_pending_edits_now(bool for_exit);
