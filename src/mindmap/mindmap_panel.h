// The interactive view of one mind map: it paints the map off screen (connectors, topics,
// frames, fold circles, the four round buttons and the zoom label), maps pointer positions to
// topics, fold circles and drop bands, and reacts to the mouse, the wheel, touch and the keys
// that the window passes on. It never edits the sheet: every change goes out through
// IznMindmapPanelDelegate and comes back as a fresh paragraph list (set_mindmap). It also
// saves the whole map as a JPEG picture. Main thread only.
//
// A delegate call may reload the map before it returns (the editor answers at once) or close
// the window: no topic pointer taken before a call is used after it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>

#include "foundation/ui/timer_driver.h"
#include "mindmap/mindmap.h"
#include "mindmap/node_editor_seam.h"

class QLabel;
class QPainter;
class QTouchEvent;
class TznScrollBar;
class TznHScrollBar;

class IznMindmapPanelDelegate {
 public:
  virtual ~IznMindmapPanelDelegate() = default;
  // The first load or a style change measured the map; the window sizes itself.
  virtual void mindmap_panel_fit_window(int width, int height) = 0;
  virtual void mindmap_panel_select_para(const QString& para_id, int item_no) = 0;
  virtual void mindmap_panel_switch_fold_para(const QString& para_id, int item_no) = 0;
  virtual void mindmap_panel_update_para(const QString& para_id, int item_no, const QString& text) = 0;
  virtual void mindmap_panel_insert_topic(const QString& para_id, int item_no, const QString& text,
                                          bool is_heading_ref) = 0;
  virtual void mindmap_panel_insert_subtopic(const QString& para_id, int item_no, const QString& text) = 0;
  virtual void mindmap_panel_selection_changed() = 0;
  virtual void mindmap_panel_delete_para(const QString& para_id, int item_no) = 0;
  virtual void mindmap_panel_move_para_parent(const QString& para_id, int item_no, const QString& target_para_id,
                                              int target_item_no, const QString& leading_para_id,
                                              int leading_item_no) = 0;
  virtual void mindmap_panel_move_para_above(const QString& para_id, int item_no, const QString& target_para_id,
                                             int target_item_no, const QString& leading_para_id,
                                             int leading_item_no) = 0;
  virtual void mindmap_panel_move_para_below(const QString& para_id, int item_no, const QString& target_para_id,
                                             int target_item_no, const QString& leading_para_id,
                                             int leading_item_no) = 0;
  virtual void mindmap_panel_save_image() = 0;
  virtual void mindmap_panel_show_style_picker() = 0;
};

class TznMindmapPanel : public QWidget, public IznEditMindmapNodeFormDelegate {
 public:
  // form: the window whose PPI scales the panel and the map.
  TznMindmapPanel(QWidget* parent, QWidget* form);
  ~TznMindmapPanel() override;

  IznMindmapPanelDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznMindmapPanelDelegate* d) { m_delegate = d; }

  // Takes the list and frees it after loading. resize: the window's first load (fit, centre,
  // zoom reset); otherwise a refresh that keeps zoom and scrolling.
  void set_mindmap(std::unique_ptr<TznMindmapParaList> paralist, bool resize);

  void insert_topic();
  void insert_subtopic();
  void delete_select_node();
  void cancel_edit();

  void zoom_in();
  void zoom_out();
  void zoom_in_smoothly(double step);
  void zoom_out_smoothly(double step);
  void reset_scale();
  double scale() const { return m_mindmap->scale(); }
  void set_scale(double scale);
  int style() const { return m_mindmap->style(); }
  void set_style(int style);
  QString title() const;

  void process_up_key() { move_selection(1); }
  void process_right_key() { move_selection(2); }
  void process_down_key() { move_selection(3); }
  void process_left_key() { move_selection(4); }

  void theme_changed();
  void ppi_changed();

  // Writes the whole map as a JPEG picture at 96-PPI sizes on a white page with the export
  // footer; true only when the file was written whole.
  // Why an image was not saved: too large to draw, or the file could not be written.
  enum class ImageSaveError { none, too_large, write_failed };
  bool save_to_image(const QString& file_name, ImageSaveError* error = nullptr);

  void show_zoom_label(bool auto_hide);
  void hide_zoom_label();
  void show_scrollbars_near_mouse();

  // IznEditMindmapNodeFormDelegate
  void edit_node_done(const QString& para_id, const QString& text, int item_no) override;
  void edit_node_cancelled() override {}

  // ---- hit tests, in map coordinates (edges included)
  struct NodeHit {
    PTznMindmapNodeRec node = nullptr;
    bool on_fold = false;
  };
  NodeHit node_at(double x, double y);
  // band: 0 into, 1 above, -1 below.
  PTznMindmapNodeRec drop_target_at(double x, double y, int& band);
  QPointF to_map(const QPointF& panel_point) const;
  QPointF to_panel(const QPointF& map_point) const;

  // ---- state, for the window and tests
  TznMindmap* mindmap() const { return m_mindmap.get(); }
  PTznMindmapNodeRec selected_node() const { return m_selected_node; }
  PTznMindmapNodeRec mouseover_node() const { return m_mouseover_node; }
  PTznMindmapNodeRec dragging_node() const { return m_dragging_node; }
  PTznMindmapNodeRec dragging_over_node() const { return m_dragging_over_node; }
  int dragging_over_type() const { return m_dragging_over_type; }
  bool drag_active() const { return m_drag_active; }
  bool panning() const { return m_no_dragging_node; }
  bool loaded() const { return m_loaded; }
  int scroll_offset_left() const { return m_scroll_offset_left; }
  int scroll_offset_top() const { return m_scroll_offset_top; }
  void set_scroll_offsets(int left, int top);
  int content_width() const { return m_content_width; }
  int content_height() const { return m_content_height; }
  int margin() const { return m_offset_x; }
  const QList<PTznMindmapNodeRec>& drawing_nodes();
  QRectF zoomin_rect() const { return m_zoomin_rect; }
  QRectF zoomout_rect() const { return m_zoomout_rect; }
  QRectF save_rect() const { return m_save_rect; }
  QRectF style_rect() const { return m_style_rect; }
  QLabel* zoom_label() const { return m_lbl_zoom; }
  TznScrollBar* vscrollbar() const { return m_scrollbar; }
  TznHScrollBar* hscrollbar() const { return m_hscrollbar; }
  const TznUiTimer& dragging_scroll_timer() const { return m_dragging_scroll_timer; }
  // The picture of the last paint (painted now when the view changed since).
  const QImage& rendered();

  static constexpr int kMaxImageSize = 30000;
  static constexpr double kMinFitScale = 0.75;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  struct DrawContext;

  // ---- painting
  void invalidate();
  void render();
  void draw_lines(DrawContext& dc, PTznMindmapNodeRec node);
  void draw_line(DrawContext& dc, PTznMindmapNodeRec node);
  void draw_nodes(DrawContext& dc, PTznMindmapNodeRec node);
  void draw_node(DrawContext& dc, PTznMindmapNodeRec node);
  void draw_title(DrawContext& dc, PTznMindmapNodeRec node, const QRectF& text_rect, const QColor& color);
  void draw_fold_circle(DrawContext& dc, PTznMindmapNodeRec node, bool plus, int alpha);
  void draw_buttons(QPainter& p);
  void draw_round_button(QPainter& p, const QRectF& r, bool in, bool down, const QImage& image);
  void draw_footer(QPainter& p, QImage& image);

  // ---- layout and scrolling
  void place_controls();
  void place_zoom_label();
  void fit_size();
  void update_content_size(int bar_shrink);
  void center_selected();
  void scroll_to_selected();
  void clamp_scroll_offsets();
  void show_bars();
  int client_width() const { return width(); }
  int client_height() const { return height(); }

  // ---- interaction
  void move_selection(int direction);
  void selection_changed();
  void edit_node(PTznMindmapNodeRec node, bool select_all);
  void pan_by(int dx, int dy);
  void scroll_vertically(int delta);
  void scroll_horizontally(int delta);
  void start_drag(PTznMindmapNodeRec node, const QPoint& pos);
  void drag_over(const QPoint& pos);
  void drag_drop(const QPoint& pos);
  void end_drag();
  void on_dragging_scroll_timer();
  void end_interaction();
  void clear_drag_state();
  bool in_edge_zone(const QPointF& pos) const;
  void update_button_hover(const QPoint& pos);
  bool any_button_down() const { return m_down_zoomin || m_down_zoomout || m_down_save || m_down_style; }
  void touch_event(QTouchEvent* e);

  std::unique_ptr<TznMindmap> m_mindmap;
  QWidget* m_form = nullptr;
  IznMindmapPanelDelegate* m_delegate = nullptr;

  int m_offset_x = 0;
  int m_offset_y = 0;
  int m_scroll_offset_left = 0;
  int m_scroll_offset_top = 0;
  int m_content_width = 0;
  int m_content_height = 0;
  TznScrollBar* m_scrollbar = nullptr;
  TznHScrollBar* m_hscrollbar = nullptr;

  QList<PTznMindmapNodeRec> m_drawing_nodes;
  QImage m_buffer;
  bool m_dirty = true;

  PTznMindmapNodeRec m_mouseover_node = nullptr;
  PTznMindmapNodeRec m_selected_node = nullptr;
  PTznMindmapNodeRec m_dragging_node = nullptr;
  PTznMindmapNodeRec m_dragging_over_node = nullptr;
  int m_dragging_over_type = 0;
  QPoint m_dragging_node_offs;
  bool m_drag_active = false;  // the drag threshold was passed
  QPoint m_drag_start_pos;     // where the drag was asked for
  QPoint m_last_drag_pos;

  QRectF m_zoomin_rect, m_zoomout_rect, m_save_rect, m_style_rect;
  bool m_in_zoomin = false, m_down_zoomin = false;
  bool m_in_zoomout = false, m_down_zoomout = false;
  bool m_in_save = false, m_down_save = false;
  bool m_in_style = false, m_down_style = false;
  QLabel* m_lbl_zoom = nullptr;

  bool m_mousedown = false;
  bool m_loaded = false;
  bool m_no_dragging_node = false;  // the press became a pan
  QPoint m_mousedown_pos;
  QPoint m_mousedown_scroll_offs;
  QPoint m_last_mousedown_moving_point;
  QPoint m_last_touch_point;
  int m_last_touch_dist = 0;
  int m_last_height = -1;
  int m_last_width = -1;
  int m_wheel_remainder = 0;
  bool m_show_bars_pending = false;
  qint64 m_show_bars_queued_at = 0;
  quint64 m_load_generation = 0;  // counts loads, so that a call can tell that the map was reloaded
  TznUiTimer m_dragging_scroll_timer;
};
