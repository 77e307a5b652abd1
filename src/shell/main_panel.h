// The signed-in workspace inside the main window: the library on the left, a splitter, the
// editor view filling the rest and the auto-hiding menu bar across the top. It routes every
// command of the main window's menus and shortcuts to the library or the editor, keeps the
// menu items' states and captions, and slides the library out of the way and back.
//
// The library slide takes 300 ms on the interface timers and is painted from two snapshots;
// commands that would move the library are refused while it runs. Main thread only.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "foundation/ui/controls.h"
#include "foundation/ui/timer_driver.h"
#include "mindmap/mindmap_form.h"
#include "shell/workspace_views.h"

class QAction;
class QMenu;
class TznKeyHold;
class TznMenuBar;
struct TznMindmapParaRec;

class TznMainPanel : public TznPanel, public IznMindmapFormDelegate {
 public:
  explicit TznMainPanel(QWidget* parent = nullptr);
  ~TznMainPanel() override;

  // ---- commands to the editor
  void clear_markup() { markup(TznMarkupCommand::clear_markup); }
  void heading(int level) { markup(TznMarkupCommand::heading, level); }
  void divider() { markup(TznMarkupCommand::divider); }
  void strong() { markup(TznMarkupCommand::strong); }
  void emphasis() { markup(TznMarkupCommand::emphasis); }
  void marked() { markup(TznMarkupCommand::marked); }
  void markup_delete() { markup(TznMarkupCommand::markup_delete); }
  void ulist() { markup(TznMarkupCommand::ulist); }
  void olist() { markup(TznMarkupCommand::olist); }
  void quoteblock() { markup(TznMarkupCommand::quoteblock); }
  void comment() { markup(TznMarkupCommand::comment); }
  void commentblock() { markup(TznMarkupCommand::commentblock); }
  void code() { markup(TznMarkupCommand::code); }
  void codeblock() { markup(TznMarkupCommand::codeblock); }
  void inc_list_level();
  void dec_list_level();
  void insert_date();
  void switch_fold_list();
  void find_next();
  void open_mindmap();
  void show_mindmapbtn();
  void option_font_changed();
  void close_insight();
  // The main window closes: keys still waiting for the sheet a command leads to are handed on
  // before the edits are stored.
  void hand_on_waiting_keys();
  void moving();
  void find();
  void replace();

  // ---- commands to the library
  void new_sheet();
  void prev_sheet();
  void next_sheet();
  void del_sheet();
  void export_sheets(const QString& format);
  void publishing();
  void import_vello();
  void statistics();
  void show_intro();
  void reload_groups();
  void reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos);
  void resort_sheets(bool visible_sel);
  void check_for_openfiles(const QStringList& paths);
  void clear_groups_and_sheets();
  void downloading_start();
  void downloading_end();
  bool process_key_press(QKeyEvent* key);
  void new_group();
  void search();

  // ---- edit commands: the library's focused text field, else the editor
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();
  void delete_selection();
  void select_all();
  bool can_undo() const;
  bool can_redo() const;
  bool can_copy() const;
  bool can_paste() const;
  bool can_inc_list_level() const;
  bool can_dec_list_level() const;
  bool can_fold_list(bool& folded) const;
  bool can_mindmap() const;
  bool can_find_next() const;
  bool editor_enabled() const;
  bool has_seleted_sheet() const;

  void refresh_sheet(const QString& guid, bool lib_only, bool focus_editor);
  void selected_sheets();

  // ---- activation
  void app_activate();
  void app_deactivate(bool closing);
  void form_activate();
  void form_deactivate();
  void lang_changed();

  // ---- menu bar
  void show_menubar(bool animate = false);
  void hide_menubar();
  void dropdown_menu(bool popfirst);
  TznMenuBar* menubar() const { return m_menubar; }

  // ---- menus
  void set_menu(const QList<QMenu*>& menus, const QStringList& captions);
  void set_groups_menu(QMenu* menu);
  void set_sheets_menu(QMenu* menu);
  void set_editor_menu(QMenu* menu);
  void update_sheet_menu();
  void update_edit_menu();
  void update_find_next_menu();
  void update_markup_menu();
  void update_library_menu_caption();

  // ---- the library's place
  void switch_library();
  void show_libview(bool animate);
  void hide_libview(bool animate);
  void check_sizing_width_dec();
  void check_sizing_width_inc();
  bool animating() const { return m_animating_hide || m_animating_show; }
  void animation_tick();
  bool library_visible() const;
  int library_width() const;
  void set_library_width(int w);
  bool last_auto_hide_lib() const { return m_last_auto_hide_lib; }
  bool converse_direction() const { return m_converse_direction; }
  int animating_editor_left() const { return m_animating_editor_left; }
  int animating_view_left() const { return m_animating_ev_left; }

  // ---- backdrop: no blur behind windows on this platform; the panel stays opaque.
  void enable_blur();
  void disable_blur();
  bool blurred() const { return m_blurred; }

  // ---- the delegates of the library view, the editor view and the mind-map windows
  void library_view_focus_editor();
  void library_view_mouse_move(int x, int y);
  void library_view_focus_changed();
  void library_view_loaded();
  void editor_view_do_mouse_move(int x, int y);
  void editor_view_do_changed();
  void editor_view_do_selection_changed();
  void editor_view_do_content_loaded();
  void editor_view_do_focus_changed();
  // Opens the map on the next turn of the message loop: the window registered for the list's
  // first paragraph comes to the front, else a new window shows the list.
  void editor_view_open_mindmap(std::shared_ptr<QList<TznMindmapParaRec>> paras);
  void editor_view_get_mindmap_para_ids(QStringList& ids);
  void editor_view_refresh_mindmap(const QString& para_id, std::unique_ptr<QList<TznMindmapParaRec>> paras);
  void editor_view_need_close_mindmap(const QString& para_id);
  void editor_view_finding_changed();
  void editor_view_color_changed();
  void editor_view_new_sheet();
  void editor_view_entered();
  void mindmap_form_select_para(const QString& para_id, int item_no) override;
  void mindmap_form_switch_fold_para(const QString& para_id, int item_no) override;
  void mindmap_form_update_para(const QString& para_id, int item_no, const QString& text) override;
  void mindmap_form_get_undo_state(bool& can_undo, bool& can_redo) override;
  void mindmap_form_undo() override { undo(); }
  void mindmap_form_redo() override { redo(); }
  void mindmap_form_insert_topic(const QString& para_id, int item_no, const QString& text,
                                 bool is_heading_ref) override;
  void mindmap_form_insert_subtopic(const QString& para_id, int item_no, const QString& text) override;
  void mindmap_form_delete_para(const QString& para_id, int item_no) override;
  void mindmap_form_move_para_parent(const QString& para_id, int item_no, const QString& target_para_id,
                                     int target_item_no, const QString& leading_para_id, int leading_item_no) override;
  void mindmap_form_move_para_above(const QString& para_id, int item_no, const QString& target_para_id,
                                    int target_item_no, const QString& leading_para_id, int leading_item_no) override;
  void mindmap_form_move_para_below(const QString& para_id, int item_no, const QString& target_para_id,
                                    int target_item_no, const QString& leading_para_id, int leading_item_no) override;

  IznWorkspaceLibrary* libview() const { return m_libview.get(); }
  // The keys typed while the editor moves to another sheet wait here.
  TznKeyHold* key_hold() const { return m_key_hold; }
  // The editor holds the sheet the last command led to, and no work of the command is on its way.
  bool sheet_settled() const;
  IznWorkspaceEditor* editorview() const { return m_editorview.get(); }
  TznSplitter* splitter() const { return m_splitter; }

  // The menu items whose states the panel keeps (taken by position from the bar menus).
  QAction* menu_item(const char* name) const;

  static constexpr int kAnimationMs = 300;
  static constexpr int kWheelThreshold = 60;

 protected:
  void do_init() override;
  void do_uninit() override;
  void do_place_controls() override;
  void do_theme_changed() override;
  void do_ppi_changed() override;
  void paintEvent(QPaintEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  void markup(TznMarkupCommand command, int level = 0);
  IznWorkspaceEditTarget* edit_target() const;
  void set_visible_views(bool library);
  void start_animation();
  void finish_animation();
  void layout_children();

  std::unique_ptr<IznWorkspaceLibrary> m_libview;
  std::unique_ptr<IznWorkspaceEditor> m_editorview;
  TznSplitter* m_splitter = nullptr;
  TznMenuBar* m_menubar = nullptr;
  int m_lib_width = 0;
  bool m_lib_visible = true;

  QList<QPointer<QMenu>> m_menus;
  QStringList m_menu_captions;
  QHash<QString, QPointer<QAction>> m_items;

  bool m_blurred = false;
  int m_told_undo_state = -1;  // undo (1) and redo (2) as the mind-map windows last heard them
  bool m_animating_hide = false;
  bool m_animating_show = false;
  QImage m_animating_libview_buf;
  QImage m_animating_editor_buf;
  int m_animating_start_editor_left = 0;
  int m_animating_editor_left = 0;
  int m_animating_end_editor_left = 0;
  int m_animating_end_editor_width = 0;
  int m_animating_start_ev_left = 0;
  int m_animating_ev_left = 0;
  int m_animating_end_ev_left = 0;
  TznUiTimer* m_animating_timer = nullptr;
  qint64 m_animating_start_tc = 0;
  bool m_converse_direction = false;
  bool m_last_auto_hide_lib = false;
  bool m_shown_once = false;
  TznKeyHold* m_key_hold = nullptr;
  QString m_sheet_left;  // the sheet the editor held when the keys began to wait
};
