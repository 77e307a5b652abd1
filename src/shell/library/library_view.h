// The library pane of the workspace: the folder tree (with its search box) on the left and the
// card list on the right. It forwards the workspace's commands to them, relays their upward
// calls to the workspace, and dims itself with a translucent overlay while the user works
// elsewhere: armed for a second when the editor takes the focus, the mouse leaves or the
// application comes back, then faded in over two seconds; shown at once when the application
// is switched away from.
//
// The workspace routes the bus to the pane (route_message). The pane and its lists must be
// freed with deleteLater: a command may still run under them (a sign-out can arrive inside a
// wait, a menu or a message box).
#pragma once

#include <QPointer>
#include <QWidget>

#include "shell/library/groups_view.h"
#include "shell/library/sheets_view.h"

class TznAlphaPanel;
class TznUiTimer;

class IznLibraryViewDelegate {
 public:
  virtual ~IznLibraryViewDelegate() = default;
  virtual void library_view_focus_editor() = 0;
  virtual void library_view_mouse_move(int screen_x, int screen_y) = 0;
  virtual void library_view_focus_changed() = 0;
  virtual void library_view_loaded() = 0;
};

class TznLibraryView : public QWidget, public IznGroupsViewDelegate, public IznSheetsViewDelegate {
 public:
  TznLibraryView(QWidget* owner, QWidget* form);
  ~TznLibraryView() override;

  IznLibraryViewDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznLibraryViewDelegate* d) { m_delegate = d; }

  TznGroupsView* groups_view() const { return m_groups_view; }
  TznSheetsView* sheets_view() const { return m_sheets_view; }
  TznAlphaPanel* alpha_panel() const { return m_alpha_panel; }

  // Hands a bus message to the list it concerns, with the payload of a sent message.
  void route_message(int msg);

  // ---- the folder tree
  void reload_groups();
  void clear_groups_and_sheets();
  void new_group();
  void show_intro();
  void search();
  void lang_changed();
  void downloading_start();
  void downloading_end();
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

  // ---- the card list
  void reload_sheets(const QString& select_sheets, bool for_search, bool focus_editor, bool keep_pos);
  void resort_sheets(bool visible_sel);
  void refresh_sheet(const QString& guid);
  void new_sheet();
  void prev_sheet();
  void next_sheet();
  bool has_seleted_sheet() const;
  void sel_all_sheets();
  bool process_key_press(int key);

  // ---- both
  bool sheet_list_focused() const;
  void make_selected_visible();
  void theme_changed();
  void ppi_changed();
  void set_blurred(bool blurred);
  void place_controls();
  // The pane lets every point through that no list covers, and the lists' outer bands (the
  // frame's hit test asks here). `local` is in the pane's coordinates.
  bool hit_transparent(QPoint local) const;

  // ---- dimming
  void lost_focus();
  void app_activate();
  void app_deactivate(bool closing);
  void become_normal();
  void show_overlay(bool animated);
  void hide_overlay();
  bool overlay_shown() const;
  bool lists_loaded() const { return m_groups_loaded && m_sheets_loaded; }

  // ---- IznGroupsViewDelegate
  void groups_view_mouse_move(int x, int y) override;
  void groups_view_new_sheet() override;
  void groups_view_import_files(const QStringList& files, const QString& to_group) override;
  bool groups_view_dragging_sheets_can_be_moved() override;
  QStringList groups_view_dropping_sheets() override;
  void groups_view_focus_changed() override;
  void groups_view_loaded() override;
  void groups_view_drag_started() override;
  // ---- IznSheetsViewDelegate
  void sheets_view_refresh_editor() override;
  void sheets_view_mouse_move(int x, int y) override;
  void sheets_view_drag_started() override;
  void sheets_view_drag_ended() override;
  void sheets_view_loaded() override;
  void sheets_view_got_focus() override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void leaveEvent(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 public:
  // ---- the one drag of cards or folders inside the process
  bool drag_running() const;
  // The pointer moved to (or was released at) a screen point during a drag.
  void drag_moved(QPoint global, bool drop);
  void end_drag();

 private:
  bool drag_event(QObject* watched, QEvent* e);
  void drag_started(QWidget* source);
  // Ends the drag without a drop (Escape, a lost grab).
  void cancel_drag();
  bool drag_grab_lost() const;
  bool m_drag_filtering = false;
  bool m_swallow_release = false;  // a drag was cancelled with the button still down
  QPointer<QWidget> m_drag_source;  // the list that holds the mouse during the drag
  void fade_tick();
  void dim_delayed();
  void arm_dimming();
  void cancel_dimming();
  bool a_list_has_focus() const;
  void loaded_one();

  QPointer<TznGroupsView> m_groups_view;
  QPointer<TznSheetsView> m_sheets_view;
  IznLibraryViewDelegate* m_delegate = nullptr;
  bool m_groups_loaded = false;
  bool m_sheets_loaded = false;
  bool m_reported_loaded = false;
  QWidget* m_form;
  bool m_app_active = true;
  TznAlphaPanel* m_alpha_panel = nullptr;
  TznUiTimer* m_animation_timer = nullptr;
  qint64 m_animation_start_tc = 0;
  QPoint m_overlay_cursor;  // where the pointer was when the overlay appeared
  QObject* m_dim_context = nullptr;
};

// The overlay's full alpha and the length of its fade.
constexpr int kLibraryOverlayAlpha = 77;
constexpr int kLibraryFadeMs = 2000;
