// TMindmapForm: the window of one mind map. It holds the hidden menu bar and the mind-map
// panel, forwards every edit the panel asks for to its delegate (the workspace, which passes it
// to the editor) and gets the map back as a fresh list. It is registered with the navigation
// registry under the id of its list's first paragraph while it is open.
//
// The window draws its own 1-px border (the frame colour, fainter while inactive) and has no
// caption: the menu bar, shown when the pointer nears the top or Alt is pressed, moves it, and
// 5-px bands along the edges resize it. Main thread only.
#pragma once

#include <QAction>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "foundation/ui/frame_sizer.h"
#include "mindmap/mindmap_panel.h"
#include "mindmap/mindmap_style_form.h"
#include "store/navi_mgr.h"

class QMenu;
class TznMenuBar;

class IznMindmapFormDelegate {
 public:
  virtual ~IznMindmapFormDelegate() = default;
  virtual void mindmap_form_select_para(const QString& para_id, int item_no) = 0;
  virtual void mindmap_form_switch_fold_para(const QString& para_id, int item_no) = 0;
  virtual void mindmap_form_update_para(const QString& para_id, int item_no, const QString& text) = 0;
  virtual void mindmap_form_get_undo_state(bool& can_undo, bool& can_redo) = 0;
  virtual void mindmap_form_undo() = 0;
  virtual void mindmap_form_redo() = 0;
  virtual void mindmap_form_insert_topic(const QString& para_id, int item_no, const QString& text,
                                         bool is_heading_ref) = 0;
  virtual void mindmap_form_insert_subtopic(const QString& para_id, int item_no, const QString& text) = 0;
  virtual void mindmap_form_delete_para(const QString& para_id, int item_no) = 0;
  virtual void mindmap_form_move_para_parent(const QString& para_id, int item_no, const QString& target_para_id,
                                             int target_item_no, const QString& leading_para_id,
                                             int leading_item_no) = 0;
  virtual void mindmap_form_move_para_above(const QString& para_id, int item_no, const QString& target_para_id,
                                            int target_item_no, const QString& leading_para_id,
                                            int leading_item_no) = 0;
  virtual void mindmap_form_move_para_below(const QString& para_id, int item_no, const QString& target_para_id,
                                            int target_item_no, const QString& leading_para_id,
                                            int leading_item_no) = 0;
};

class TMindmapForm : public QWidget,
                     public IznMindmapPanelDelegate,
                     public IznMindmapSelectStyleFormDelegate,
                     public IznMindmapWindow {
 public:
  // A user close hides the window and frees it this much later.
  static constexpr int free_delay_ms = 1500;

  explicit TMindmapForm(QWidget* parent = nullptr);
  ~TMindmapForm() override;

  IznMindmapFormDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznMindmapFormDelegate* d) { m_delegate = d; }
  const QString& para_id() const { return m_para_id; }
  QString title() const;

  // The first list: registers the window under its first paragraph's id and fits the window.
  void init_with_mindmap(std::unique_ptr<TznMindmapParaList> paras);
  // Every later list; one that starts with another paragraph closes the window.
  void refresh_mindmap(std::unique_ptr<TznMindmapParaList> paras);
  // The map is known by another leading paragraph id from now on.
  void carry_over(const QString& para_id);
  void insert_topic() { m_mindmap_panel->insert_topic(); }
  void insert_subtopic() { m_mindmap_panel->insert_subtopic(); }
  void update_undo_redo();
  // Asks for a file and writes the map as a JPEG picture; refused folders and maps too large
  // to draw get a message and write nothing.
  void save_as_image();
  void update_fold_menu();
  void check_style_menu();
  // Menu and bar captions from the language texts; the menus get the owner-drawn look.
  void apply_texts();
  void theme_changed();
  // After a change of the window's PPI (also called by tests after overriding it).
  void ppi_changed();
  // Shows the hidden menu bar; with popfirst also opens its first menu.
  void show_menubar(bool popfirst = false);
  bool menubar_shown() const;
  // The point's meaning for resizing, in window coordinates.
  TznHitTest hit_test(const QPoint& pt) const;
  // The rectangle a maximised window takes: its monitor while the main window is full screen,
  // else the monitor's work area.
  QRect maximized_rect() const;
  QColor border_color() const { return m_active ? m_border_color : m_inactive_border_color; }

  // IznMindmapWindow
  QString mindmap_title() const override { return title(); }
  void force_close() override;
  void set_topmost(bool topmost) override;
  void show_and_bring_to_top() override;

  // IznMindmapPanelDelegate
  void mindmap_panel_fit_window(int width, int height) override;
  void mindmap_panel_select_para(const QString& para_id, int item_no) override;
  void mindmap_panel_switch_fold_para(const QString& para_id, int item_no) override;
  void mindmap_panel_update_para(const QString& para_id, int item_no, const QString& text) override;
  void mindmap_panel_insert_topic(const QString& para_id, int item_no, const QString& text,
                                  bool is_heading_ref) override;
  void mindmap_panel_insert_subtopic(const QString& para_id, int item_no, const QString& text) override;
  void mindmap_panel_selection_changed() override { update_fold_menu(); }
  void mindmap_panel_delete_para(const QString& para_id, int item_no) override;
  void mindmap_panel_move_para_parent(const QString& para_id, int item_no, const QString& target_para_id,
                                      int target_item_no, const QString& leading_para_id, int leading_item_no) override;
  void mindmap_panel_move_para_above(const QString& para_id, int item_no, const QString& target_para_id,
                                     int target_item_no, const QString& leading_para_id, int leading_item_no) override;
  void mindmap_panel_move_para_below(const QString& para_id, int item_no, const QString& target_para_id,
                                     int target_item_no, const QString& leading_para_id, int leading_item_no) override;
  void mindmap_panel_save_image() override { save_as_image(); }
  void mindmap_panel_show_style_picker() override;

  // IznMindmapSelectStyleFormDelegate
  void style_selected(int style) override;

  // ---- for the owner and tests
  TznMindmapPanel* mindmap_panel() const { return m_mindmap_panel; }
  TznMenuBar* menubar() const { return m_menubar; }
  QAction* menu_undo() const { return m_undo; }
  QAction* menu_redo() const { return m_redo; }
  QAction* menu_del() const { return m_del; }
  QAction* menu_fold() const { return m_fold; }
  QAction* menu_insert_topic() const { return m_insert_topic; }
  QAction* menu_insert_subtopic() const { return m_insert_subtopic; }
  QAction* menu_style(int style) const { return style >= 0 && style < 5 ? m_styles[style] : nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  QAction* add_item(QMenu* menu, const QString& key, const QKeySequence& shortcut, std::function<void()> action);
  void fold_click();
  void unregister();
  bool handle_shortcut(QKeyEvent* e);
  bool handle_key(QKeyEvent* e);
  bool form_key_down(QKeyEvent* e);
  bool form_key_up(QKeyEvent* e);
  bool first_key_delivery(QObject* watched) const;
  void place_menubar();
  void panel_mouse_move(const QPoint& global);

  IznMindmapFormDelegate* m_delegate = nullptr;
  QString m_para_id;
  bool m_force_close = false;
  bool m_registered = false;
  bool m_active = false;
  bool m_ignore_alt = false;
  int m_last_ppi = 96;
  QColor m_border_color, m_inactive_border_color;
  TznFrameSizer m_sizer;
  QWidget* m_main_panel = nullptr;  // client area inside the border: the map and the bar
  TznMindmapPanel* m_mindmap_panel = nullptr;
  TznMenuBar* m_menubar = nullptr;
  QMenu* m_file_menu = nullptr;
  QMenu* m_edit_menu = nullptr;
  QMenu* m_view_menu = nullptr;
  QList<QAction*> m_items;  // every item with a shortcut, in table order
  QAction *m_undo = nullptr, *m_redo = nullptr, *m_del = nullptr, *m_fold = nullptr;
  QAction *m_insert_topic = nullptr, *m_insert_subtopic = nullptr;
  QAction* m_styles[5] = {};
  QMenu* m_style_menu = nullptr;
  QMenu* m_zoom_menu = nullptr;
};
