// The folder tree: a fixed "New Sheet" button row at the top, then the folder model's entries in
// sections separated by lines (pseudo folders, introduction, trash with its folders, inbox and
// the user's folders). The user selects one or several folders, expands and collapses them and
// searches in the box shown on the "search" row; the selection opens in the sheet model.
// Folder commands, the edit popup and drag and drop live in groups_view_commands.cpp.
//
// Rows are rebuilt on every reload of the folder model; the pressed, hovered, right-clicked,
// last Ctrl-added and edited rows are held by id, never by address.
#pragma once

#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>
#include <memory>
#include <vector>

#include "foundation/ui/base_view.h"
#include "foundation/images.h"
#include "shell/library/edit_group_form.h"
#include "shell/library/search_panel.h"

class QMenu;

// The folder tree's context menu with its designed items (index: 0 New Folder, 1 Edit, 2 Sort
// with 2.0 Manually, 2.1 By Title, 2.2 By Modification Date, 2.3 By Creation Date; 4 Move to
// Trash, 5 Hide, 6 Empty Trash, 7 Put Back, 8 Erase; 3 a separator).
QMenu* create_groups_menu(QWidget* parent);

class IznGroupsViewDelegate {
 public:
  virtual ~IznGroupsViewDelegate() = default;
  virtual void groups_view_mouse_move(int screen_x, int screen_y) = 0;
  virtual void groups_view_new_sheet() = 0;
  virtual void groups_view_import_files(const QStringList& files, const QString& to_group) = 0;
  virtual bool groups_view_dragging_sheets_can_be_moved() = 0;
  virtual QStringList groups_view_dropping_sheets() = 0;
  virtual void groups_view_focus_changed() = 0;
  virtual void groups_view_loaded() = 0;
  // A drag of folders began; the tree holds the mouse until it ends.
  virtual void groups_view_drag_started() = 0;
};

struct TznGroupsViewGroup {
  QString guid;
  QString title;
  int image_index = -1;
  int level = 0;
  int section = 0;
  bool expanded = false;
  QRect rect;  // client coordinates, full width, one row high
  bool rect_valid = false;
  QRect expflag_rect;
  TznGroupsViewGroup* parent = nullptr;
  QList<TznGroupsViewGroup*> sub_folders;
  int f_type = 0;  // -1 the button row, 0 a folder row
};
using PTznGroupsViewGroup = TznGroupsViewGroup*;

class TznGroupsView : public TznBaseView, public IznSearchPanelDelegate, public IznEditGroupFormDelegate {
 public:
  ~TznGroupsView() override;
  IznGroupsViewDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznGroupsViewDelegate* d) { m_delegate = d; }

  void reload_groups();
  void clear();
  void search();
  void show_intro();
  void make_group_visible(const TznGroupsViewGroup* row);
  void make_selected_group_visible();
  void downloading_start();
  void downloading_end();
  void lang_changed();
  void app_deactivate();
  bool has_focused_edit() const;
  bool can_undo() const;
  bool can_redo() const;
  bool can_copy() const;
  bool can_paste() const;
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();
  void delete_();
  void sel_all();
  // Waits (pumping messages) until the next reload of the rows, the end of the model's load
  // without one, or the clearing of the tree. False when the view went away meanwhile.
  bool wait_reloaded();
  void restore_prior_selection();

  // ---- folder commands (groups_view_commands.cpp)
  void new_group();
  void sheets_dragend();
  void set_groups_menu(QMenu* menu);
  QMenu* groups_menu() const { return m_menu; }
  void edit_group(const QString& guid);
  void sort_group(const QString& guid, int sort_type);
  // The guids a command applies to, marked as the targets.
  QStringList target_groups(bool with_right_click);
  void create_group(const QString& parent_guid);
  void trash_groups();
  void putback_groups();
  void empty_trash();
  void erase_groups();
  void hide_intro();
  QString editing_group() const { return m_editing_group; }
  bool draw_apply() const { return m_draw_apply; }
  QStringList apply_groups() const { return m_apply_groups.keys(); }
  void set_right_click_group(const QString& guid) { m_right_click_group = guid; }
  // The folder-drag steps (the drag controller drives them; tests too). drag_over answers
  // whether a drop there would be accepted.
  bool dragging_groups_can_be_moved() const;
  bool drag_over(QPoint local);
  bool drop(QPoint local);
  bool sheets_drag_over(QPoint local);
  bool sheets_drop(QPoint local);
  void drag_leave();
  void end_dragging();
  TznGroupsViewGroup* group_at_center(int y) const;
  int drop_line_y(int y, TznGroupsViewGroup** above, TznGroupsViewGroup** below) const;
  int drop_level(TznGroupsViewGroup* above, TznGroupsViewGroup* below, int x) const;
  bool drop_target(TznGroupsViewGroup* above, TznGroupsViewGroup* below, int level, QString* parent,
                   TznGroupsViewGroup** after) const;
  QString dragging_over_group() const { return m_dragging_over_group; }
  int dragging_over_y() const { return m_dragging_over_y; }
  int dragging_over_level() const { return m_dragging_over_level; }
  void start_dragging(const QString& guid);
  QStringList dragging_groups() const { return m_dragging_groups.keys(); }
  void drop_files(const QStringList& files, QPoint local);

  // ---- IznEditGroupFormDelegate
  int edit_group_form_bottom_limit() override;
  void edit_group_form_edited(const QString& guid, const QString& title, const QString& icon_name) override;
  void edit_group_form_cancelled() override;
  bool dragging_started() const { return m_dragging_started; }

  // The top and left 4 px and the bottom 4 px let the mouse through (the frame's hit test).
  bool hit_transparent(QPoint local) const;

  // ---- IznSearchPanelDelegate
  void search_panel_search(const QString& keyword) override;
  void search_panel_cleared() override;
  void search_panel_cancelled() override;
  void search_panel_focus_changed() override;

  // ---- state, for the container and tests
  TznSearchPanel* search_panel() const { return m_search_panel; }
  QList<TznGroupsViewGroup*> rows() const;  // build order
  TznGroupsViewGroup* row_by_guid(const QString& guid) const;
  TznGroupsViewGroup* group_at(QPoint p) const;
  QStringList selected_guids() const;  // build order
  QStringList prior_selection() const { return m_prior_selected_groups; }
  bool show_downloading() const { return m_show_downloading; }

 protected:
  TznGroupsView(QWidget* owner, QWidget* form);

  void create_controls(QWidget* form) override;
  void free_controls() override;
  int draw_content() override;
  void arrange_controls() override;
  void apply_theme() override;
  void double_clicked() override { m_dblclick = true; }
  void do_after_mousedown(int x, int y, bool left, bool ctrl, bool shift) override;
  void do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) override;
  void do_after_mousemove(int x, int y) override;
  void mouse_left() override;
  void scrolled() override;
  int wheel_step() override { return scale(30); }

 private:
  void remember_prior_selection();
  void clear_rows();
  TznGroupsViewGroup* add_row(const QString& guid, const QString& title, int image_index, int level, int section,
                              bool expanded, TznGroupsViewGroup* parent, int f_type);
  void add_model_rows(const QList<class TznGroup*>& groups, int level, int section, TznGroupsViewGroup* parent,
                      QList<TznGroupsViewGroup*>* top);
  bool selection_differs_from_prior() const;
  void open_selected_groups();
  void show_search();
  void hide_search();
  void focus_search_later();
  void draw_group(TznGroupsViewGroup* row, bool fixed, int& y);
  void invalidate_children(TznGroupsViewGroup* row);
  void change_selection(TznGroupsViewGroup* row, bool ctrl, bool shift);
  static bool is_single_select(const QString& guid);
  bool selection_has_single_select() const;
  int build_index(const QString& guid) const;

  // ---- seams filled by the folder commands (groups_view_commands.cpp)
  void commit_edit_popup();
  void popup_menu(QPoint global);
  void bind_drop_target();
  void menu_popup();
  void menu_closed();
  bool dragged_or_inside(const QString& guid) const;
  void update_row(const QString& guid);
  void select_after_trash(const QString& guid);

  TznImageArray m_images;
  TznImageArray m_flag_images;
  QList<QList<TznGroupsViewGroup*>> m_sections;
  std::vector<std::unique_ptr<TznGroupsViewGroup>> m_groups;  // build order, owning
  QHash<QString, int> m_apply_groups;
  QHash<QString, int> m_dragging_groups;
  QSet<QString> m_selected_groups;
  QStringList m_prior_selected_groups;
  QString m_mousedown_group;
  QString m_mouseover_group;
  QString m_last_sel_group;
  bool m_last_sel_gone = false;  // a Ctrl row was recorded before the last rebuild
  QString m_right_click_group;
  QString m_editing_group;
  QFont m_font;
  QColor m_font_color;
  bool m_dblclick = false;
  bool m_draw_apply = false;
  IznGroupsViewDelegate* m_delegate = nullptr;
  bool m_reloaded = false;
  quint64 m_clear_count = 0;  // ends a wait for a reload when the tree is cleared
  TznSearchPanel* m_search_panel = nullptr;
  bool m_show_downloading = true;
  QColor m_dragging_separator_color;
  int m_dragging_over_y = -1;
  QString m_dragging_over_group;
  int m_dragging_over_level = -1;
  QPoint m_mousedown_pos;
  bool m_left_down = false;
  bool m_dragging_started = false;
  bool m_dragging_should_not_start = false;
  QObject* m_delay_context = nullptr;
  QMenu* m_menu = nullptr;
  QList<QAction*> m_menu_items;
  QList<QAction*> m_sort_items;
  class TznUiTimer* m_dragging_scroll_timer = nullptr;
};
