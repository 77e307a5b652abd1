// The base of every owner-drawn, vertically scrolling view (search box, sheet cards, folder
// tree, editor view). It owns the scroll position, an overlay scroll bar, wheel and touch
// scrolling, an optional translucent backdrop, and drawing operations that place content at its
// scrolled position and clip it against two bands that do not scroll: a fixed header at the top
// and a fixed footer at the bottom. A subclass draws its content in draw_content, lays out its
// children in arrange_controls and reacts to the other hooks. Main thread only.
//
// Views are made with TznBaseView::create<T>(args...): the subclass is constructed first and the
// base's construction steps (create_controls, theme_changed, place_controls) run after it, so
// the hooks reach the subclass; free_controls runs before the subclass is torn down.
//
// Coordinates: content y = 0 is the top of the content; client y = content y − top_offset.
// The largest valid offset is M = max(0, content height + header + footer − client height).
// Every length written for 96 PPI goes through scale().
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <utility>

#include "foundation/ui/scroll_bar.h"

class QPainter;

class TznBaseView : public QWidget {
 public:
  template <class T, class... A>
  static T* create(A&&... args);

  ~TznBaseView() override;

  // ---- scrolling
  int top_offset() const { return m_top_offset; }
  // Clamps to 0 … M; an unchanged value neither repaints nor calls scrolled. Before the first
  // paint the content is rendered once, off screen, to learn its height.
  void set_top_offset(int offset);
  int max_offset() const;  // M
  // Scrolls so that r (client coordinates) shows between the bands.
  void make_rect_visible(const QRect& r);

  void begin_update() { ++m_updating; }
  void end_update();

  // ---- state
  bool control_loaded() const { return m_loaded; }
  void set_loaded(bool loaded);
  bool no_show_scrollbar() const { return m_no_show_scrollbar; }
  void set_no_show_scrollbar(bool v) { m_no_show_scrollbar = v; }
  bool blurred() const { return m_blurred; }
  void set_blurred(bool blurred);
  int content_height() const { return m_content_height; }
  int fixed_header() const { return m_fixed_header; }
  int fixed_footer() const { return m_fixed_footer; }
  TznScrollBar* scrollbar() const { return m_scrollbar; }
  QWidget* form() const { return m_form; }
  QColor color() const { return m_color; }
  void set_color(const QColor& color);

  void place_controls();
  void theme_changed();
  void ppi_changed();

  // A 96-PPI length scaled for the view's form.
  int scale(double value) const;

  // Renders the view as it paints (tests, pictures).
  QImage render_view();

 protected:
  TznBaseView(QWidget* owner, QWidget* form);

  // ---- hooks, in the order of their slots
  virtual void create_controls(QWidget* form) {}
  virtual void free_controls() {}
  // Draws the content with the drawing operations (or painter()); returns its height.
  virtual int draw_content() { return 0; }
  virtual void arrange_controls() {}
  virtual void apply_theme() {}
  virtual void apply_ppi() {}
  virtual void double_clicked() {}
  virtual void do_after_mousedown(int x, int y, bool left, bool ctrl, bool shift) {}
  virtual void do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) {}
  virtual void do_after_mousemove(int x, int y) {}
  virtual void mouse_entered() {}
  virtual void mouse_left() {}
  virtual void scrolled() {}
  virtual void before_resize() {}
  virtual int wheel_step() { return scale(10); }

  void set_fixed_header(int h);
  void set_fixed_footer(int h);

  // ---- drawing operations: only inside draw_content (else they do nothing). With fixed_top
  // or fixed_bottom the coordinates are client coordinates and nothing is clipped; with
  // neither they are content coordinates, shifted by top_offset and kept between the bands.
  // A `beneath` colour is what lies under a partly visible piece; an invalid colour means none.
  QPainter* painter() const { return m_painter; }
  QImage* back_buffer() const { return m_cur_buf; }
  void fill_background(QImage& image) const;
  void draw_bitmap(const QImage& image, int x, int y, bool fixed_top = false, bool fixed_bottom = false);
  void draw_graphic(const QImage& image, int x, int y, const QColor& beneath, int beneath_alpha,
                    bool fixed_top = false, bool fixed_bottom = false);
  void draw_line(QPointF p1, QPointF p2, qreal pen_width, const QColor& color, int alpha, bool fixed_top = false,
                 bool fixed_bottom = false);
  void fill_round_rect(const QRect& r, const QColor& color, int alpha, int radius, bool antialias,
                       bool fixed_top = false, bool fixed_bottom = false);
  void frame_round_rect(const QRect& r, const QColor& color, int alpha, int radius, bool antialias, qreal pen_width,
                        bool fixed_top = false, bool fixed_bottom = false);
  void draw_text(const QString& text, const QFont& font, const QColor& text_color, int text_alpha, const QRect& r,
                 const QColor& beneath, int beneath_alpha, bool center, bool fixed_top = false,
                 bool fixed_bottom = false);

  // The scroll-bar drag callback and the near-edge show.
  void scrollbar_dragged(int offset);
  void show_scrollbar_near_edge();

  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

  QWidget* m_form;

 private:
  template <class T>
  friend class TznViewImpl;
  void init_view();    // the construction steps after the subclass's constructor
  void uninit_view();  // the first steps of destruction, before the subclass's destructor

  // Renders into a fresh buffer, learns the content height and passes the sizes to the bar.
  QImage render_buffer();
  void repaint_view();
  void clamp_offset();
  void load_mask();
  bool is_scrolled(bool fixed_top, bool fixed_bottom) const { return !fixed_top && !fixed_bottom; }
  int area_top() const { return m_fixed_header; }
  int area_bottom() const { return height() - m_fixed_footer; }
  // Draws `piece` (at client `at`) through a temporary picture filled like the background and
  // the beneath colour, keeping only the rows between the bands.
  void draw_strip(const QImage& piece, QPoint at, const QColor& beneath, int beneath_alpha);
  QImage compose_piece(QSize size, const QColor& beneath, int beneath_alpha) const;

  int m_top_offset = 0;
  int m_updating = 0;
  int m_last_height = 0;
  bool m_loaded = false;
  int m_content_height = 0;
  int m_fixed_header = 0;
  int m_fixed_footer = 0;
  bool m_no_show_scrollbar = false;
  bool m_mousedown = false;
  int m_last_touch_y = 0;
  bool m_touching = false;
  int m_wheel_accum = 0;
  TznScrollBar* m_scrollbar = nullptr;
  bool m_destroying = false;
  QImage m_bg;
  bool m_blurred = false;
  QImage* m_cur_buf = nullptr;
  QPainter* m_painter = nullptr;
  QColor m_color{Qt::white};
};

template <class T>
class TznViewImpl final : public T {
 public:
  template <class... A>
  explicit TznViewImpl(A&&... args) : T(std::forward<A>(args)...) {
    this->init_view();
  }
  ~TznViewImpl() override { this->uninit_view(); }
};

template <class T, class... A>
T* TznBaseView::create(A&&... args) {
  static_assert(std::is_base_of_v<TznBaseView, T>, "views derive from TznBaseView");
  return new TznViewImpl<T>(std::forward<A>(args)...);
}
