// The card list: the sheets of the folders selected in the tree (or of the search, or of "all")
// drawn as cards one under the other. The view keeps its own copy of what it shows, mirrors
// the selection into the sheet model, animates the card under the mouse and reports upward
// through IznSheetsViewDelegate. The commands (context menu, trash, put back, export, import,
// publishing, statistics) and drag and drop live in sheets_view_commands.cpp.
//
// Cards are rebuilt on every reload; nothing keeps a card's address across a rebuild: the
// pressed, hovered, right-clicked and last Ctrl-added cards are held by id.
#pragma once

#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "export/export.h"
#include "foundation/ui/base_view.h"
#include "foundation/ui/timer_driver.h"
#include "store/sheet.h"

class IznSheetsViewDelegate {
 public:
  virtual ~IznSheetsViewDelegate() = default;
  virtual void sheets_view_refresh_editor() = 0;
  virtual void sheets_view_mouse_move(int screen_x, int screen_y) = 0;
  // A drag of cards began; the list holds the mouse until it ends.
  virtual void sheets_view_drag_started() = 0;
  virtual void sheets_view_drag_ended() = 0;
  virtual void sheets_view_loaded() = 0;
  virtual void sheets_view_got_focus() = 0;
};

struct TznSheetsViewSheet {
  QString guid;
  QList<TznSheetSummaryPara> summary;
  bool empty = false;
  bool content_ready = true;
  QDateTime create_date;
  QDateTime update_date;
  int rank = 0;
  QRect rect;  // where the card was last drawn, client coordinates
  bool rect_valid = false;
  int inflating = 0;
  qint64 inflating_start = 0;
  int deflating = 0;
  qint64 deflating_start = 0;
};
using PTznSheetsViewSheet = TznSheetsViewSheet*;

// The statistics window's refresh for the selected sheets; installed by its owner.
void set_statistics_refresher(std::function<void(const QStringList& guids)> refresher);
// The statistics window for the targets of a command (from_context_menu: the card list's menu,
// else the main menu); installed by the statistics window's module.
void set_statistics_handler(std::function<void(const QStringList& guids, bool from_context_menu)> handler);
// The publishing dialogs for the targets; installed by the publishing module.
void set_publishing_handler(std::function<void(const QStringList& guids)> handler);

// The card list's context menu with its designed items (index: 0 Export with 0.0 Image,
// 0.1 PDF, 0.2 DOCX, 0.3 Markdown, 0.5 VelloSheet; 1 Publishing; 3 Statistics; 5 Reveal in
// Folder; 7 Move to Trash; 8 Put Back; 9 Erase; 10 New Sheet; the rest separators).
QMenu* create_sheets_menu(QWidget* parent);

struct TznImportJob;

class TznSheetsView : public TznBaseView, public IznExportDelegate {
 public:
  IznSheetsViewDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznSheetsViewDelegate* d) { m_delegate = d; }

  void reload_sheets(const QString& select_sheets, bool for_search, bool focus_editor, bool keep_pos);
  void resort_sheets(bool visible_sel);
  void refresh_sheet(const QString& guid);
  void clear();
  void prev_sheet();
  void next_sheet();
  void first_sheet();
  void last_sheet();
  void sel_all();
  bool has_seleted_sheet() const;
  void make_item_visible(const TznSheetsViewSheet* card);
  void make_selected_item_visible();
  // Up and Down while the list has the focus; true when handled.
  bool process_key_press(int key);
  // A selection report or a move of the focus that a reload or a selection asked for is
  // still to come.
  bool settling() const;

  // ---- commands and drag and drop (sheets_view_commands.cpp)
  void new_sheet();
  bool dragging_started() const { return m_dragging_started; }
  void set_sheets_menu(QMenu* menu);
  QMenu* sheets_menu() const { return m_menu; }
  void del_sheet();
  void export_sheets(const QString& format);
  void publishing();
  void statistics();
  void import_vello();
  void import_vello_files(const QStringList& files, const QString& to_group);
  // "*"-separated paths handed over at start-up or by a second instance.
  void check_for_openfiles(const QString& filenames);
  bool dragging_sheets_can_be_moved() const;
  QStringList dropping_sheets() const;
  void export_finished(TznExport* exporter, bool target_exists) override;
  // The guids a command applies to, marked as the targets.
  QStringList target_sheets(bool with_right_click);
  void trash_sheets(const QStringList& targets);
  void putback_sheets(const QStringList& targets);
  void erase_sheets(const QStringList& targets);
  void reveal_in_folder(const QStringList& targets);
  void show_statistics(const QStringList& targets, bool from_context_menu);
  // Imports exchange files into the folder (empty: as for a new sheet) at a position (-1 none).
  void import_vello_sheets(const QStringList& files, const QString& group, int pos);
  bool importing() const { return m_import_jobs > 0; }
  const QStringList& waiting_files() const { return m_openfiles; }
  bool draw_apply() const { return m_draw_apply; }
  QStringList apply_sheets() const { return m_apply_sheets.keys(); }
  int dragging_over_y() const { return m_dragging_over_y; }
  // The card-drag steps (the drag controller drives them; tests too).
  bool is_manual_folder() const;
  bool drag_over(QPoint local);
  bool drop(QPoint local);
  void drag_leave();
  void end_dragging();
  void drag_scroll_tick();
  int drop_position(int y) const;
  // Files from other programs dropped at a point of the list.
  void drop_files(const QStringList& files, QPoint local);

  // The top and bottom 4 px let the mouse through to the window beneath (the frame's hit test).
  bool hit_transparent(QPoint local) const;

  // ---- state, for the container and tests
  const QList<TznSheetsViewSheet*>& cards() const { return m_sheet_ptrs; }
  TznSheetsViewSheet* card_by_guid(const QString& guid) const;
  TznSheetsViewSheet* card_at(QPoint p) const;
  QStringList selected_guids() const;  // in display order
  bool is_selected(const QString& guid) const { return m_selected_sheets.contains(guid); }
  QString hovered_guid() const { return m_mouseover_sheet; }
  QString pressed_guid() const { return m_mousedown_sheet; }
  QRect placeholder_rect() const { return m_placeholder_rect; }
  // The size a card is drawn at in its current state (scaled).
  QSize card_draw_size(const TznSheetsViewSheet* card) const;

 protected:
  TznSheetsView(QWidget* owner, QWidget* form);

  void create_controls(QWidget* form) override;
  void free_controls() override;
  int draw_content() override;
  void arrange_controls() override;
  void apply_theme() override;
  void double_clicked() override { m_dblclick = true; }
  void do_after_mousedown(int x, int y, bool left, bool ctrl, bool shift) override;
  void do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) override;
  void do_after_mousemove(int x, int y) override;
  void mouse_entered() override;
  void mouse_left() override;
  int wheel_step() override { return scale(44); }

  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  friend class TznBaseView;
  template <class T>
  friend class TznViewImpl;

  void clear_cards();
  void rebuild_cards(const QSet<QString>& select);
  QImage draw_sheet(TznSheetsViewSheet* card);
  void draw_summary(QPainter& p, const TznSheetsViewSheet* card, const QColor& color, int alpha, int face_w,
                    int face_h);
  void draw_placeholder();
  void draw_message(const QString& text);
  void start_flating(TznSheetsViewSheet* grow, TznSheetsViewSheet* shrink);
  void flating_tick();
  void set_hovered(const QString& guid);
  void select_single(TznSheetsViewSheet* card);
  void queue_selection_changed();
  void selection_changed();
  void refresh_editor();
  void focus_sheets_view();
  bool editing_elsewhere() const;  // the keyboard focus is outside the library (the editor)
  int index_of(const QString& guid) const;
  void hover_placeholder(bool in);

  // ---- seams filled by the commands (sheets_view_commands.cpp)
  void start_dragging(const QString& guid);
  void popup_menu(QPoint global);
  void bind_drop_target();
  void import_waiting_files();
  void menu_popup();
  void menu_closed();
  void run_export(const QStringList& targets, const QString& format);
  // Tells the user that an export to target was not written (reason: the exporter's, if any).
  void tell_export_failed(const QString& target, const QString& reason);
  void settle_duplicates(const std::shared_ptr<TznImportJob>& job);
  void import_contents(const std::shared_ptr<TznImportJob>& job);
  void detach_exporters();

  QList<TznSheetsViewSheet*> m_sheet_ptrs;                 // display order
  std::vector<std::unique_ptr<TznSheetsViewSheet>> m_sheets;  // ownership
  QSet<QString> m_flating_sheets;
  QHash<QString, int> m_apply_sheets;
  QHash<QString, int> m_dragging_sheets;
  QSet<QString> m_selected_sheets;
  QStringList m_updated_sheets;
  QString m_mousedown_sheet;
  QString m_mouseover_sheet;
  QString m_last_sel_sheet_with_ctrl;
  // A Ctrl card was recorded before the last rebuild: it matches no card, so there is no anchor.
  bool m_last_ctrl_gone = false;
  QString m_right_clicked_sheet;
  bool m_focus_editor = false;
  IznSheetsViewDelegate* m_delegate = nullptr;
  bool m_newing_sheet = false;
  int m_reports_queued = 0;        // selection reports on their way to the model
  bool m_editor_focus_due = false;  // the editor takes the focus after a reload that asked for it
  bool m_list_focus_due = false;    // the list takes the focus once it can
  bool m_draw_apply = false;
  QStringList m_openfiles;
  QRect m_placeholder_rect;
  bool m_in_placehoder = false;
  bool m_down_placehoder = false;
  TznUiTimer* m_timer = nullptr;
  bool m_dblclick = false;
  int m_dragging_over_y = -1;
  QPoint m_mousedown_pos;
  bool m_left_down = false;
  bool m_dragging_started = false;
  QPointer<QObject> m_report_context;
  QMenu* m_menu = nullptr;
  QList<QAction*> m_menu_items;    // by index
  QList<QAction*> m_export_items;  // by index of the Export sub-menu
  std::vector<std::unique_ptr<TznExport>> m_exporters;
  TznUiTimer* m_dragging_scroll_timer = nullptr;
  int m_import_jobs = 0;
};
