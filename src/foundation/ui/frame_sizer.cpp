/*
 * Turns mouse events of a frameless window into sizing cursors, resizes and caption drags.
 * mouse_event() serves a running manual resize first; otherwise it finds the widget under the
 * pointer, asks the hit-test function about that point, and then sets the override cursor or
 * starts a drag. The manual resize keeps the pointer position and geometry of the press and
 * follows the mouse from those.
 */
#include "foundation/ui/frame_sizer.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "foundation/ui/ui_common.h"

namespace {

constexpr int kBand = 5;  // device pixels at every PPI

Qt::CursorShape cursor_for(TznHitTest ht) {
  switch (ht) {
    case TznHitTest::left:
    case TznHitTest::right: return Qt::SizeHorCursor;
    case TznHitTest::top:
    case TznHitTest::bottom: return Qt::SizeVerCursor;
    case TznHitTest::topleft:
    case TznHitTest::bottomright: return Qt::SizeFDiagCursor;
    case TznHitTest::topright:
    case TznHitTest::bottomleft: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
  }
}

Qt::Edges edges_for(TznHitTest ht) {
  switch (ht) {
    case TznHitTest::left: return Qt::LeftEdge;
    case TznHitTest::right: return Qt::RightEdge;
    case TznHitTest::top: return Qt::TopEdge;
    case TznHitTest::bottom: return Qt::BottomEdge;
    case TznHitTest::topleft: return Qt::TopEdge | Qt::LeftEdge;
    case TznHitTest::topright: return Qt::TopEdge | Qt::RightEdge;
    case TznHitTest::bottomleft: return Qt::BottomEdge | Qt::LeftEdge;
    case TznHitTest::bottomright: return Qt::BottomEdge | Qt::RightEdge;
    default: return {};
  }
}

}  // namespace

TznHitTest frame_band_hit_test(const QPoint& pt, int w, int h) {
  const int x = pt.x(), y = pt.y();
  // Corner points also meet an edge test, so the edges have to wait: with w = 100, point (98, 2)
  // is both topright and top.
  if (x <= 4 && y <= 4) return TznHitTest::topleft;
  if (x > w - kBand && y < kBand) return TznHitTest::topright;
  if (x > w - kBand && y > h - kBand) return TznHitTest::bottomright;
  if (x < kBand && y > h - kBand) return TznHitTest::bottomleft;
  if (x <= 4) return TznHitTest::left;
  if (y <= 4) return TznHitTest::top;
  if (x > w - kBand) return TznHitTest::right;
  if (y > h - kBand) return TznHitTest::bottom;
  return TznHitTest::client;
}

TznFrameSizer::TznFrameSizer(QWidget* window, std::function<TznHitTest(const QPoint&)> hit_test)
    : m_window(window), m_hit_test(std::move(hit_test)) {}

TznFrameSizer::~TznFrameSizer() {
  // Override cursors are a stack shared by the whole application; one left pushed would outlive
  // the window.
  if (m_cursor_overridden) QGuiApplication::restoreOverrideCursor();
}

bool TznFrameSizer::mouse_event(QObject* watched, QEvent* e) {
  const QEvent::Type type = e->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
    return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != m_window) return false;
  auto* me = static_cast<QMouseEvent*>(e);
  const QPoint global = me->globalPosition().toPoint();
  if (m_manual_sizing) {
    if (type == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
      // Starts from the geometry at the press, not the current one, so the offset from the start
      // point isn't added twice.
      QRect g = m_manual_geometry;
      const QPoint d = global - m_manual_start;
      const int minw = qMax(1, m_window->minimumWidth()), minh = qMax(1, m_window->minimumHeight());
      // QRect's right() is left + width - 1, hence the + 1. With left 100, right 299 and minw 150,
      // left stops at 150, which leaves a width of exactly 150.
      if (m_manual_edges & Qt::LeftEdge) g.setLeft(qMin(g.left() + d.x(), g.right() - minw + 1));
      if (m_manual_edges & Qt::RightEdge) g.setRight(qMax(g.right() + d.x(), g.left() + minw - 1));
      if (m_manual_edges & Qt::TopEdge) g.setTop(qMin(g.top() + d.y(), g.bottom() - minh + 1));
      if (m_manual_edges & Qt::BottomEdge) g.setBottom(qMax(g.bottom() + d.y(), g.top() + minh - 1));
      m_window->setGeometry(g);
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      m_manual_sizing = false;
      return true;
    }
    return false;
  }
  const QPoint local = m_window->mapFromGlobal(global);
  // childAt() gives the deepest child, or null over the window's bare surface. Comparing it with
  // the receiver drops the repeated deliveries to the parents.
  QWidget* target = m_window->childAt(local);
  if (!target) target = m_window;
  if (w != target) return false;
  const TznHitTest ht = m_hit_test(local);
  if (type == QEvent::MouseMove && me->buttons() == Qt::NoButton) {
    const bool edge = ht != TznHitTest::client && ht != TznHitTest::caption;
    if (edge) {
      // Changing replaces the top of the cursor stack instead of pushing, so a single restore is
      // enough however many bands the pointer crosses.
      if (m_cursor_overridden) QGuiApplication::changeOverrideCursor(cursor_for(ht));
      else QGuiApplication::setOverrideCursor(cursor_for(ht));
      m_cursor_overridden = true;
    } else if (m_cursor_overridden) {
      QGuiApplication::restoreOverrideCursor();
      m_cursor_overridden = false;
    }
    return false;
  }
  if (type != QEvent::MouseButtonPress || me->button() != Qt::LeftButton) return false;
  if (ht == TznHitTest::caption) {
    begin_caption_drag(w, me);
    return true;
  }
  const Qt::Edges edges = edges_for(ht);
  if (!edges) return false;
  // Without a native window, or when the platform refuses the resize, the manual fallback below
  // takes over.
  if (m_window->windowHandle() && m_window->windowHandle()->startSystemResize(edges)) return true;
  m_manual_sizing = true;
  m_manual_edges = edges;
  m_manual_start = global;
  m_manual_geometry = m_window->geometry();
  return true;
}
