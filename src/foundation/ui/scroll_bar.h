// Thin overlay scroll bars that lie over a scrolling view's content and appear only while the
// view scrolls or the pointer rests on them: the vertical TznScrollBar and the horizontal
// TznHScrollBar. A bar scrolls nothing itself: its owner gives it the content size and the
// current offset (start_showing), and it reports thumb drags and touch pans as a new offset
// through on_dragging_scroll, unclamped; the owner keeps the offset in range, scrolls and calls
// start_showing again. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>

#include "foundation/ui/timer_driver.h"

// Raised with the offset that a drag or pan asks for.
using TznScrollBarScrollEvent = std::function<void(QWidget* sender, int offset)>;

// What the two bars share: the fading timer, the thumb, dragging and touch panning.
class TznOverlayBar : public QWidget {
 public:
  ~TznOverlayBar() override;

  // Stores the offset, stamps the start time, updates the visibility and enables the timer.
  void start_showing(int offset);
  // The thickness becomes scale(8) of the form again.
  void ppi_changed();

  void set_on_dragging_scroll(TznScrollBarScrollEvent handler) { m_on_dragging_scroll = std::move(handler); }
  // The background colour.
  void set_color(const QColor& color);
  QColor color() const { return m_color; }

  virtual void update_visibility() = 0;
  // One tick of the 500 ms fading timer.
  void on_timer();

  // ---- state, for owners and tests
  int offset() const { return m_offset; }
  bool started() const { return m_started; }
  qint64 start_time() const { return m_start_time; }
  bool dragging() const { return m_mousedown; }
  const TznUiTimer& timer() const { return m_timer; }
  // The thumb as it would be painted now, over the bar's whole thickness.
  QRect thumb_rect() const;
  // The thumb as last painted.
  QRect drag_rect() const { return m_drag_rect; }
  QWidget* form() const { return m_form; }

  static constexpr int fade_interval_ms = 500;
  static constexpr int keep_shown_ms = 1000;

 protected:
  TznOverlayBar(QWidget* owner, QWidget* form, Qt::Orientation orientation);

  // C, the content length along the bar.
  virtual int content_length() const = 0;
  // Draws background and thumb into the off-screen picture.
  virtual void draw(QImage& canvas) = 0;
  void show_bar();  // shows, brings to the front, repaints when newly shown or its thumb moved

  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

  QWidget* m_form;
  QColor m_color{Qt::white};

 private:
  int length() const;  // L, the bar's length
  int along(const QPointF& p) const;
  void place();        // along the parent's right (vertical) or bottom (horizontal) edge
  // remembered offset + delta × (C − L) / (L − L × L / C), truncated, computed in 64 bits;
  // false when the content fits the bar (the divisor would be zero or negative).
  bool drag_offset(int from_offset, int delta, int& result) const;

  Qt::Orientation m_orientation;
  int m_offset = 0;
  bool m_started = false;  // the shown flag: any time, 0 included, is a valid start time
  qint64 m_start_time = 0;
  TznUiTimer m_timer;
  QRect m_drag_rect;
  bool m_mousedown = false;
  int m_mousedown_pos = 0;
  int m_mousedown_offset = 0;
  // Touch pan: the location and offset remembered after the previous event of the gesture.
  bool m_panning = false;
  int m_pan_pos = 0;
  int m_pan_offset = 0;
  TznScrollBarScrollEvent m_on_dragging_scroll;
};

class TznScrollBar : public TznOverlayBar {
 public:
  TznScrollBar(QWidget* owner, QWidget* form);

  int content_height() const { return m_content_height; }
  void set_content_height(int h);
  // The visible height when the owner gives it; 0 means the parent's height.
  int parent_height() const { return m_parent_height; }
  void set_parent_height(int h);

  // With blur on, the background is a backdrop mask ("white_mask", "black_mask" in the dark
  // theme) blended over what lies beneath the bar.
  bool blur() const { return m_blur; }
  void set_blur(bool blur);
  void theme_changed();
  bool mask_loaded() const { return !m_bg.isNull(); }

  void update_visibility() override;

 protected:
  int content_length() const override { return m_content_height; }
  void draw(QImage& canvas) override;

 private:
  void load_mask();

  int m_content_height = 0;
  int m_parent_height = 0;
  bool m_blur = false;
  QImage m_bg;
};

class TznHScrollBar : public TznOverlayBar {
 public:
  TznHScrollBar(QWidget* owner, QWidget* form);

  int content_width() const { return m_content_width; }
  void set_content_width(int w);

  void update_visibility() override;

 protected:
  int content_length() const override { return m_content_width; }
  void draw(QImage& canvas) override;

 private:
  int m_content_width = 0;
};
