// TznRVEScrollBar: the thin overlay scroll bar at the right edge of the sheet editor. It shows
// while the editor scrolls (start_showing) and hides 1.5 s after the last call, unless its
// thumb is being dragged; a drag reports the scroll position it asks for through
// on_dragging_scroll, and the editor scrolls and calls start_showing again. Main thread only.
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "foundation/ui/scroll_bar.h"
#include "foundation/ui/timer_driver.h"

class TznRVEScrollBar : public QWidget {
 public:
  // A tag that makes the bar keep the geometry its owner gives it.
  static constexpr int fixed_geometry_tag = 9999;
  static constexpr int fade_interval_ms = 500;
  static constexpr int keep_shown_ms = 1500;

  TznRVEScrollBar(QWidget* owner, QWidget* form);
  ~TznRVEScrollBar() override;

  // Stamps the start time, stores the editor's document height, largest and current scroll
  // position, places and shows or hides the bar and enables the fading timer.
  void start_showing(int doc_height, int max, int pos);
  // Brings the bar to the front and, unless it is aligned by layout or tagged
  // fixed_geometry_tag, places it along the parent's right edge; shows it while it was started
  // and the document is taller than the bar, else hides it.
  void update_scrollbar();
  // Hidden, nothing remembered.
  void reset();
  // The width becomes 8 px scaled again.
  void ppi_changed();

  int tag() const { return m_tag; }
  void set_tag(int tag) { m_tag = tag; }
  void set_on_dragging_scroll(TznScrollBarScrollEvent handler) { m_on_dragging_scroll = std::move(handler); }

  // ---- state, for the owner and tests
  qint64 start_time() const { return m_start_time; }
  bool started() const { return m_started; }
  bool dragging() const { return m_mousedown; }
  int max() const { return m_max; }
  int pos() const { return m_pos; }
  int doc_height() const { return m_doc_height; }
  const TznUiTimer& timer() const { return m_timer; }
  // The thumb as it is painted now, and as it was painted last.
  QRect thumb_rect() const;
  QRect drag_rect() const { return m_drag_rect; }
  void on_timer();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool m_started = false;  // start_showing ran and the bar has not faded since
  qint64 m_start_time = 0;
  TznUiTimer m_timer;
  QRect m_drag_rect;
  int m_max = 0;
  int m_pos = 0;
  int m_doc_height = 0;
  bool m_mousedown = false;
  int m_mousedown_yy = 0;
  int m_mousedown_pos = 0;
  int m_tag = 0;
  TznScrollBarScrollEvent m_on_dragging_scroll;
  QPointer<QWidget> m_form;
};
