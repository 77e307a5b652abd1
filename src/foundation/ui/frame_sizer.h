// The resize bands of a frameless window: the edge under the pointer, the sizing cursor over
// it, and a left-button press there resizes the window through the window manager, or by
// following the mouse until the button is released where no window manager runs (Xvfb).
// Main thread only.
#pragma once

#include <QPoint>
#include <QRect>
#include <functional>

class QEvent;
class QObject;
class QWidget;

// What a point of a frameless window stands for.
enum class TznHitTest { client, caption, left, right, top, bottom, topleft, topright, bottomleft, bottomright };

// The bands of a window of size w × h (the same 5 device pixels at every PPI): corners first,
// then the edges; everything else is the client area.
TznHitTest frame_band_hit_test(const QPoint& pt, int w, int h);

class TznFrameSizer {
 public:
  // hit_test answers for a point in the window's coordinates (it may add a caption).
  TznFrameSizer(QWidget* window, std::function<TznHitTest(const QPoint&)> hit_test);
  ~TznFrameSizer();
  TznFrameSizer(const TznFrameSizer&) = delete;
  TznFrameSizer& operator=(const TznFrameSizer&) = delete;

  // A mouse event of the application, seen by the window's event filter. A mouse event travels
  // up the parents: only its first delivery inside the window counts. True when it was taken
  // (a press on a band or the caption, and everything during a manual resize).
  bool mouse_event(QObject* watched, QEvent* e);
  bool manual_sizing() const { return m_manual_sizing; }

 private:
  QWidget* m_window;
  std::function<TznHitTest(const QPoint&)> m_hit_test;
  Qt::Edges m_manual_edges;
  QPoint m_manual_start;
  QRect m_manual_geometry;
  bool m_manual_sizing = false;
  bool m_cursor_overridden = false;
};
