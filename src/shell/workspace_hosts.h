// The hosts of the workspace's two real views, the library view and the editor view: each
// passes every command and message of the workspace panel on to its view, and the view's
// reports back to the panel. The factory that makes them for a panel lives here too.
#pragma once

#include <QPointer>

#include "editor/editor_view.h"
#include "shell/library/library_view.h"
#include "shell/workspace_views.h"


// The library view in the workspace: commands and tests go to it, its reports to the panel.
// The view is freed with deleteLater: a command may still run under it.
class TznLibraryViewHost : public IznWorkspaceLibrary, public IznLibraryViewDelegate {
 public:
  TznLibraryViewHost(TznMainPanel* owner, QWidget* form);
  // deleteLater frees the view only once control is back in the event loop, so the view can
  // outlive this host for a while. Its delegate link to the host must be gone by the end of the
  // destructor, or a late report would call a destroyed object.
  ~TznLibraryViewHost() override;

  // Null once the view has been destroyed, so a caller that can run during shutdown must test the
  // result.
  TznLibraryView* view() const { return m_view; }
  QWidget* widget() override;

  // The one-line forwarders use m_view without a test, so they may be called only while the view
  // exists. The const ones can still reach non-const methods of the view, because a const QPointer
  // hands out a plain, non-const pointer.
  void undo() override { m_view->undo(); }
  void redo() override { m_view->redo(); }
  void cut() override { m_view->cut(); }
  void copy() override { m_view->copy(); }
  void paste() override { m_view->paste(); }
  // delete alone is a C++ keyword and cannot name a method, hence the underscore in the view's
  // name.
  void delete_selection() override { m_view->delete_(); }
  void select_all() override { m_view->sel_all(); }
  bool can_undo() const override { return m_view->can_undo(); }
  bool can_redo() const override { return m_view->can_redo(); }
  bool can_copy() const override { return m_view->can_copy(); }
  bool can_paste() const override { return m_view->can_paste(); }

  bool has_focused_edit() const override { return m_view->has_focused_edit(); }
  bool card_list_focused() const override { return m_view->sheet_list_focused(); }
  // Cards are selected through sel_all_sheets, while select_all above goes to sel_all. Mixing up
  // the two would still compile.
  void select_all_cards() override { m_view->sel_all_sheets(); }
  bool has_selected_sheet() const override { return m_view->has_seleted_sheet(); }
  // Without a card list the answer is false, as nothing can be pending in it. The null test must
  // stay on the left of &&, which then stops before the call through the pointer.
  bool settling() const override { return m_view->sheets_view() && m_view->sheets_view()->settling(); }
  void new_sheet() override { m_view->new_sheet(); }
  void new_group() override { m_view->new_group(); }
  void prev_sheet() override { m_view->prev_sheet(); }
  void next_sheet() override { m_view->next_sheet(); }
  void show_intro() override { m_view->show_intro(); }
  void search() override { m_view->search(); }
  void reload_groups() override { m_view->reload_groups(); }
  // Three bools stand in a row, so two swapped arguments would compile without a warning; keep the
  // order the same here, in the interface and in the view.
  void reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos) override {
    m_view->reload_sheets(select, for_search, focus_editor, keep_pos);
  }
  void resort_sheets(bool visible_sel) override { m_view->resort_sheets(visible_sel); }
  void clear_groups_and_sheets() override { m_view->clear_groups_and_sheets(); }
  void downloading_start() override { m_view->downloading_start(); }
  void downloading_end() override { m_view->downloading_end(); }
  bool process_key_press(QKeyEvent* key) override;
  void refresh_sheet(const QString& guid) override { m_view->refresh_sheet(guid); }
  void become_normal() override { m_view->become_normal(); }
  void lost_focus() override { m_view->lost_focus(); }
  void make_selected_sheet_visible() override { m_view->make_selected_visible(); }
  // form_activate below ends in the same view call. If one switch of windows brings both messages,
  // the view's app_activate runs twice, so it has to bear repetition.
  void app_activate() override { m_view->app_activate(); }
  void app_deactivate(bool closing) override { m_view->app_deactivate(closing); }
  // The library's only activation is the application's: the overlay goes, dimming re-arms.
  void form_activate() override { m_view->app_activate(); }
  void lang_changed() override { m_view->lang_changed(); }
  void theme_changed() override { m_view->theme_changed(); }
  void ppi_changed() override { m_view->ppi_changed(); }
  void place_controls() override { m_view->place_controls(); }
  void set_blurred(bool blurred) override { m_view->set_blurred(blurred); }
  void set_groups_menu(QMenu* menu) override;
  void set_sheets_menu(QMenu* menu) override;
  // The card list's commands, as the main menu reaches them.
  void del_sheet() override;
  void export_sheets(const QString& format) override;
  void publishing() override;
  void import_vello() override;
  void statistics() override;
  void check_for_openfiles(const QStringList& paths) override;

  // IznLibraryViewDelegate
  void library_view_focus_editor() override;
  void library_view_mouse_move(int screen_x, int screen_y) override;
  void library_view_focus_changed() override;
  void library_view_loaded() override;

 private:
  // Not owned, and not reset when the panel goes, so the panel must outlive this host.
  TznMainPanel* m_owner;
  // A QPointer turns null by itself when the view is destroyed by another route, such as Qt
  // deleting it along with its parent widget; a plain pointer would dangle then.
  QPointer<TznLibraryView> m_view;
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
  // The answer has two parts: the return value and folded, which is an output. Give the variable a
  // value before the call, so that it is defined even if the call leaves it alone.
  bool can_fold_list(bool& folded) const override;
  bool can_find_next() const override;
  bool editor_enabled() const override;
  bool close_find_bar() override;
  void load_selected_sheet() override;
  bool holds_edited_sheet() const override;
  void refresh_sheet(const QString& guid, bool focus_editor) override;
  void focus_editor() override;
  int prefer_min_width() const override;
  QImage get_snapshot_of_editor(int& left) override;
  QColor view_color() const override;
  void show_mindmapbtn() override;
  void open_mindmap() override;
  bool can_mindmap() const override;
  // From here to delete_para the paragraph id comes before the item number, while move_para takes
  // the number first. Check the order when a call is copied from one to the other.
  void select_para(const QString& para_id, int item_no) override;
  void switch_fold_para(const QString& para_id, int item_no) override;
  void update_para(const QString& para_id, int item_no, const QString& text) override;
  void insert_topic(const QString& para_id, int item_no, const QString& text, bool at_last) override;
  void insert_subtopic(const QString& para_id, int item_no, const QString& text) override;
  void delete_para(const QString& para_id, int item_no) override;
  // Takes three pairs of item number and paragraph id: the moved one, the target and the leading
  // one. The pairs have the same types, so the compiler does not notice when two of them are
  // swapped. MoveKind is nested in IznWorkspaceEditor, and code outside the class hierarchy must
  // qualify it.
  void move_para(MoveKind kind, int item_no, const QString& para_id, int target_item_no,
                 const QString& target_para_id, int leading_item_no, const QString& leading_para_id) override;
  void option_font_changed() override;
  void close_insight() override;
  void moving() override;
  void app_deactivate() override;
  void form_activate() override;
  void form_deactivate() override;
  void lang_changed() override;
  void theme_changed() override;
  void ppi_changed() override;
  void place_controls() override;
  void set_loaded() override;
  void set_editor_menu(QMenu* menu) override;

  // IznEditorViewDelegate
  void editor_view_do_mouse_move(int x, int y) override;
  void editor_view_do_changed() override;
  void editor_view_do_selection_changed() override;
  void editor_view_do_content_loaded() override;
  void editor_view_do_focus_changed() override;
  // The list comes by value in a unique_ptr, so the view gives it up with the call. Unless it is
  // moved on, it is destroyed when the call ends.
  void editor_view_open_mindmap(std::unique_ptr<TznMindmapParaList> mindmap) override;
  // ids is an output that the caller reads as soon as the call returns, so it must be filled
  // before that; a queued answer would come too late.
  void editor_view_get_mindmap_para_ids(TznStringArray& ids) override;
  void editor_view_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> mindmap) override;
  void editor_view_need_close_mindmap(const QString& para_id) override;
  void editor_view_finding_changed() override;
  void editor_view_color_changed() override;
  void editor_view_new_sheet() override;
  void editor_view_entered() override;

 private:
  TznMainPanel* m_owner;
  // Not a QPointer as in the library host: the view's destruction does not reset it, so the view
  // has to live as long as calls can come through this host.
  TznEditorView* m_view;
};
