// The workspace's views: the editor view, and until the library view joins, a plain library
// panel that follows the folder selection and picks the remembered sheet.
#pragma once

#include <QPointer>

#include "editor/editor_view.h"
#include "foundation/ui/controls.h"
#include "shell/workspace_views.h"


// One object is both the widget and the library interface, so widget() returns the object itself.
// It can be deleted through either base, as both have virtual destructors, but only once: a
// unique_ptr must let go of it before its Qt parent deletes its children. Cards and selection live
// in the sheet model, not here.
class TznLibraryStandIn : public TznPanel, public IznWorkspaceLibrary {
 public:
  TznLibraryStandIn(TznMainPanel* owner, QWidget* parent);

  QWidget* widget() override { return this; }
  bool has_selected_sheet() const override;
  void select_all_cards() override;
  void new_sheet() override;
  void prev_sheet() override;
  void next_sheet() override;
  void del_sheet() override;
  void reload_groups() override;
  // The three flags have no effect in this class; the selection follows from select, the open
  // group and the card list.
  void reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos) override;
  // Touches no group or sheet: it resets m_loaded, so that the next reload counts as a first one.
  void clear_groups_and_sheets() override;
  void theme_changed() override;

 private:
  // delta is an offset in the card list, -1 or 1 from the two callers; the result is held inside
  // the list.
  void step_sheet(int delta);
  TznMainPanel* m_owner;
  // True once reload_sheets has run. While it is false, reload_groups opens the groups even for an
  // unchanged selection, and the next reload_sheets reports library_view_loaded to the panel.
  bool m_loaded = false;
};

// The editor view in the workspace: commands and tests go to it, its reports to the panel.
class TznEditorViewHost : public IznWorkspaceEditor, public IznEditorViewDelegate {
 public:
  TznEditorViewHost(TznMainPanel* owner, QWidget* form);
  ~TznEditorViewHost() override;

  TznEditorView* view() const { return m_view; }
  QWidget* widget() override;

  void undo() override;
  void redo() override;
  void cut() override;
  void copy() override;
  void paste() override;
  void delete_selection() override;
  void select_all() override;
  bool can_undo() const override;
  bool can_redo() const override;
  bool can_copy() const override;
  bool can_paste() const override;

  void markup(TznMarkupCommand command, int level) override;
  void inc_list_level() override;
  void dec_list_level() override;
  void insert_date() override;
  void switch_fold_list() override;
  void find() override;
  void replace() override;
  void find_next() override;
  bool can_inc_list_level() const override;
  bool can_dec_list_level() const override;
  // folded is a non-const reference, so a caller needs a variable for it even when just the return
  // value matters.
  bool can_fold_list(bool& folded) const override;
  bool can_find_next() const override;
  bool editor_enabled() const override;
  bool close_find_bar() override;
  void load_selected_sheet() override;
  void refresh_sheet(const QString& guid, bool focus_editor) override;
  void focus_editor() override;
  int prefer_min_width() const override;
  QImage get_snapshot_of_editor(int& left) override;
  QColor view_color() const override;
  void show_mindmapbtn() override;
  void option_font_changed() override;
  void close_insight() override;
  void moving() override;
  void app_deactivate() override;
  void form_activate() override;
  void lang_changed() override;
  void set_loaded() override;
  void set_editor_menu(QMenu* menu) override;

  // IznEditorViewDelegate
  void editor_view_do_mouse_move(int x, int y) override;
  void editor_view_do_changed() override;
  void editor_view_do_selection_changed() override;
  void editor_view_do_content_loaded() override;
  void editor_view_do_focus_changed() override;
  // Ownership comes with the argument, so the caller's pointer is null afterwards.
  void editor_view_open_mindmap(std::unique_ptr<TznMindmapParaList> mindmap) override;
  void editor_view_get_mindmap_para_ids(TznStringArray& ids) override;
  void editor_view_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> mindmap) override;
  void editor_view_need_close_mindmap(const QString& para_id) override;
  void editor_view_finding_changed() override;
  void editor_view_color_changed() override;
  void editor_view_new_sheet() override;
  void editor_view_entered() override;

 private:
  TznMainPanel* m_owner;
  // Keeps its value after the view is destroyed, so a null test cannot show that the view is gone.
  TznEditorView* m_view;
};
