// What the workspace panel asks of its two views: the library (folder tree, search box and
// sheet cards) and the editor view. The panel routes every command through these; a view that
// does not take a command keeps the default, which does nothing and answers "no".
//
// The panel makes its views through a factory, so the real views, stand-ins and test doubles
// all plug in the same way.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QKeyEvent;
class QMenu;
class QWidget;
class TznMainPanel;

// The markup commands of the Markup menu, in its order.
enum class TznMarkupCommand {
  clear_markup,
  heading,
  divider,
  strong,
  emphasis,
  marked,
  markup_delete,
  ulist,
  olist,
  quoteblock,
  comment,
  commentblock,
  code,
  codeblock,
};

// The edit commands shared by the editor and the library's text fields.
class IznWorkspaceEditTarget {
 public:
  virtual ~IznWorkspaceEditTarget() = default;
  virtual void undo() {}
  virtual void redo() {}
  virtual void cut() {}
  virtual void copy() {}
  virtual void paste() {}
  virtual void delete_selection() {}
  virtual void select_all() {}
  virtual bool can_undo() const { return false; }
  virtual bool can_redo() const { return false; }
  virtual bool can_copy() const { return false; }
  virtual bool can_paste() const { return false; }
};

class IznWorkspaceLibrary : public IznWorkspaceEditTarget {
 public:
  virtual QWidget* widget() = 0;

  // The edit commands above act on the library's focused text field (the search box or an
  // edit in it); has_focused_edit tells whether there is one.
  virtual bool has_focused_edit() const { return false; }
  virtual bool card_list_focused() const { return false; }
  virtual void select_all_cards() {}
  virtual bool has_selected_sheet() const { return false; }

  virtual void new_sheet() {}
  virtual void new_group() {}
  virtual void prev_sheet() {}
  virtual void next_sheet() {}
  virtual void del_sheet() {}
  virtual void export_sheets(const QString& format) { (void)format; }
  virtual void publishing() {}
  virtual void import_vello() {}
  virtual void statistics() {}
  virtual void show_intro() {}
  virtual void search() {}
  virtual void reload_groups() {}
  virtual void reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos) {
    (void)select, (void)for_search, (void)focus_editor, (void)keep_pos;
  }
  virtual void resort_sheets(bool visible_sel) { (void)visible_sel; }
  virtual void check_for_openfiles(const QStringList& paths) { (void)paths; }
  virtual void clear_groups_and_sheets() {}
  virtual void downloading_start() {}
  virtual void downloading_end() {}
  virtual bool process_key_press(QKeyEvent* key) { (void)key; return false; }
  virtual void refresh_sheet(const QString& guid) { (void)guid; }

  virtual void become_normal() {}
  virtual void lost_focus() {}
  virtual void make_selected_sheet_visible() {}
  virtual void app_activate() {}
  virtual void app_deactivate(bool closing) { (void)closing; }
  virtual void form_activate() {}
  virtual void lang_changed() {}
  virtual void theme_changed() {}
  virtual void ppi_changed() {}
  virtual void place_controls() {}
  virtual void set_blurred(bool blurred) { (void)blurred; }
  virtual void set_groups_menu(QMenu* menu) { (void)menu; }
  virtual void set_sheets_menu(QMenu* menu) { (void)menu; }
};

class IznWorkspaceEditor : public IznWorkspaceEditTarget {
 public:
  virtual QWidget* widget() = 0;

  virtual void markup(TznMarkupCommand command, int level) { (void)command, (void)level; }
  virtual void inc_list_level() {}
  virtual void dec_list_level() {}
  virtual void insert_date() {}
  virtual void switch_fold_list() {}
  virtual void find() {}
  virtual void replace() {}
  virtual void find_next() {}
  virtual void open_mindmap() {}
  virtual bool can_inc_list_level() const { return false; }
  virtual bool can_dec_list_level() const { return false; }
  virtual bool can_fold_list(bool& folded) const { folded = false; return false; }
  virtual bool can_mindmap() const { return false; }
  virtual bool can_find_next() const { return false; }
  virtual bool editor_enabled() const { return false; }
  virtual bool close_find_bar() { return false; }  // true when it was open

  virtual void load_selected_sheet() {}
  virtual void refresh_sheet(const QString& guid, bool focus_editor) { (void)guid, (void)focus_editor; }
  virtual void focus_editor() {}
  virtual int prefer_min_width() const { return 0; }
  // The editor's text column as on screen, and its left offset in the view.
  virtual QImage get_snapshot_of_editor(int& left) { left = 0; return {}; }
  virtual QColor view_color() const { return {}; }

  virtual void show_mindmapbtn() {}
  virtual void option_font_changed() {}
  virtual void close_insight() {}
  virtual void moving() {}
  virtual void app_deactivate() {}
  virtual void form_activate() {}
  virtual void form_deactivate() {}
  virtual void lang_changed() {}
  virtual void theme_changed() {}
  virtual void ppi_changed() {}
  virtual void place_controls() {}
  virtual void set_loaded() {}
  virtual void set_editor_menu(QMenu* menu) { (void)menu; }

  // The mind-map window's edits, each pair with the item number first.
  virtual void select_para(const QString& para_id, int item_no) { (void)para_id, (void)item_no; }
  virtual void switch_fold_para(const QString& para_id, int item_no) { (void)para_id, (void)item_no; }
  virtual void update_para(const QString& para_id, int item_no, const QString& text) {
    (void)para_id, (void)item_no, (void)text;
  }
  virtual void insert_topic(const QString& para_id, int item_no, const QString& text, bool at_last) {
    (void)para_id, (void)item_no, (void)text, (void)at_last;
  }
  virtual void insert_subtopic(const QString& para_id, int item_no, const QString& text) {
    (void)para_id, (void)item_no, (void)text;
  }
  virtual void delete_para(const QString& para_id, int item_no) { (void)para_id, (void)item_no; }
  enum class MoveKind { parent, above, below };
  virtual void move_para(MoveKind kind, int item_no, const QString& para_id, int target_item_no,
                         const QString& target_para_id, int leading_item_no, const QString& leading_para_id) {
    (void)kind, (void)item_no, (void)para_id, (void)target_item_no, (void)target_para_id, (void)leading_item_no,
        (void)leading_para_id;
  }
};

struct TznWorkspaceViews {
  std::unique_ptr<IznWorkspaceLibrary> library;
  std::unique_ptr<IznWorkspaceEditor> editor;
};

// Makes the two views for a panel (their widgets become the panel's children).
using TznWorkspaceViewFactory = std::function<TznWorkspaceViews(TznMainPanel* panel, QWidget* form)>;
void set_workspace_view_factory(TznWorkspaceViewFactory factory);  // empty: the built-in views
TznWorkspaceViews make_workspace_views(TznMainPanel* panel, QWidget* form);
