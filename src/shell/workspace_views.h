// What the workspace panel asks of its two views: the library (folder tree, search box and
// sheet cards) and the editor view. The panel routes every command and every message through
// these. No method has a default: a host that forgets to pass one on does not compile, instead
// of dropping the call without a trace.
//
// The panel makes its views through a factory, so the real views and test doubles plug in the
// same way.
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
  virtual void undo() = 0;
  virtual void redo() = 0;
  virtual void cut() = 0;
  virtual void copy() = 0;
  virtual void paste() = 0;
  virtual void delete_selection() = 0;
  virtual void select_all() = 0;
  virtual bool can_undo() const = 0;
  virtual bool can_redo() const = 0;
  virtual bool can_copy() const = 0;
  virtual bool can_paste() const = 0;
};

class IznWorkspaceLibrary : public IznWorkspaceEditTarget {
 public:
  virtual QWidget* widget() = 0;

  // The edit commands above act on the library's focused text field (the search box or an
  // edit in it); has_focused_edit tells whether there is one.
  virtual bool has_focused_edit() const = 0;
  virtual bool card_list_focused() const = 0;
  virtual void select_all_cards() = 0;
  virtual bool has_selected_sheet() const = 0;
  // A selection report or a move of the focus that the lists asked for is still to come.
  virtual bool settling() const = 0;

  virtual void new_sheet() = 0;
  virtual void new_group() = 0;
  virtual void prev_sheet() = 0;
  virtual void next_sheet() = 0;
  virtual void del_sheet() = 0;
  virtual void export_sheets(const QString& format) = 0;
  virtual void publishing() = 0;
  virtual void import_vello() = 0;
  virtual void statistics() = 0;
  virtual void show_intro() = 0;
  virtual void search() = 0;
  virtual void reload_groups() = 0;
  virtual void reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos) = 0;
  virtual void resort_sheets(bool visible_sel) = 0;
  virtual void check_for_openfiles(const QStringList& paths) = 0;
  virtual void clear_groups_and_sheets() = 0;
  virtual void downloading_start() = 0;
  virtual void downloading_end() = 0;
  virtual bool process_key_press(QKeyEvent* key) = 0;
  virtual void refresh_sheet(const QString& guid) = 0;

  virtual void become_normal() = 0;
  virtual void lost_focus() = 0;
  virtual void make_selected_sheet_visible() = 0;
  virtual void app_activate() = 0;
  virtual void app_deactivate(bool closing) = 0;
  virtual void form_activate() = 0;
  virtual void lang_changed() = 0;
  virtual void theme_changed() = 0;
  virtual void ppi_changed() = 0;
  virtual void place_controls() = 0;
  virtual void set_blurred(bool blurred) = 0;
  virtual void set_groups_menu(QMenu* menu) = 0;
  virtual void set_sheets_menu(QMenu* menu) = 0;
};

class IznWorkspaceEditor : public IznWorkspaceEditTarget {
 public:
  virtual QWidget* widget() = 0;

  virtual void markup(TznMarkupCommand command, int level) = 0;
  virtual void inc_list_level() = 0;
  virtual void dec_list_level() = 0;
  virtual void insert_date() = 0;
  virtual void switch_fold_list() = 0;
  virtual void find() = 0;
  virtual void replace() = 0;
  virtual void find_next() = 0;
  virtual void open_mindmap() = 0;
  virtual bool can_inc_list_level() const = 0;
  virtual bool can_dec_list_level() const = 0;
  virtual bool can_fold_list(bool& folded) const = 0;
  virtual bool can_mindmap() const = 0;
  virtual bool can_find_next() const = 0;
  virtual bool editor_enabled() const = 0;
  virtual bool close_find_bar() = 0;  // true when it was open

  virtual void load_selected_sheet() = 0;
  // The editor shows what the sheet model edits: that sheet, or the empty state when there is
  // none (or its text is not downloaded yet).
  virtual bool holds_edited_sheet() const = 0;
  virtual void refresh_sheet(const QString& guid, bool focus_editor) = 0;
  virtual void focus_editor() = 0;
  virtual int prefer_min_width() const = 0;
  // The editor's text column as on screen, and its left offset in the view.
  virtual QImage get_snapshot_of_editor(int& left) = 0;
  virtual QColor view_color() const = 0;

  virtual void show_mindmapbtn() = 0;
  virtual void option_font_changed() = 0;
  virtual void close_insight() = 0;
  virtual void moving() = 0;
  virtual void app_deactivate() = 0;
  virtual void form_activate() = 0;
  virtual void form_deactivate() = 0;
  virtual void lang_changed() = 0;
  virtual void theme_changed() = 0;
  virtual void ppi_changed() = 0;
  virtual void place_controls() = 0;
  virtual void set_loaded() = 0;
  virtual void set_editor_menu(QMenu* menu) = 0;

  // The mind-map window's edits, each pair with the item number first.
  virtual void select_para(const QString& para_id, int item_no) = 0;
  virtual void switch_fold_para(const QString& para_id, int item_no) = 0;
  virtual void update_para(const QString& para_id, int item_no, const QString& text) = 0;
  virtual void insert_topic(const QString& para_id, int item_no, const QString& text, bool at_last) = 0;
  virtual void insert_subtopic(const QString& para_id, int item_no, const QString& text) = 0;
  virtual void delete_para(const QString& para_id, int item_no) = 0;
  enum class MoveKind { parent, above, below };
  virtual void move_para(MoveKind kind, int item_no, const QString& para_id, int target_item_no,
                         const QString& target_para_id, int leading_item_no, const QString& leading_para_id) = 0;
};

struct TznWorkspaceViews {
  std::unique_ptr<IznWorkspaceLibrary> library;
  std::unique_ptr<IznWorkspaceEditor> editor;
};

// Makes the two views for a panel (their widgets become the panel's children).
using TznWorkspaceViewFactory = std::function<TznWorkspaceViews(TznMainPanel* panel, QWidget* form)>;
void set_workspace_view_factory(TznWorkspaceViewFactory factory);  // empty: the built-in views
TznWorkspaceViews make_workspace_views(TznMainPanel* panel, QWidget* form);
