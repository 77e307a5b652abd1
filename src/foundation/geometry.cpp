#include "foundation/geometry.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "foundation/utils.h"

bool point_in_rect(int x, int y, const QRect& rect) {
  return rect.left() <= x && x <= rect.left() + rect.width() && rect.top() <= y && y <= rect.top() + rect.height();
}

bool point_in_node(double x, double y, const QRectF& box) {
  return box.left() <= x && x <= box.left() + box.width() && box.top() <= y && y <= box.top() + box.height();
}

int distance(const QPoint& a, const QPoint& b) {
  return round_half_even(std::hypot(double(a.x() - b.x()), double(a.y() - b.y())));
}

void fill_round_node(QPainter& painter, const QRectF& box, const QColor& color, double diameter) {
  const double d = diameter;
  const double l = box.left(), t = box.top(), r = box.left() + box.width(), b = box.top() + box.height();
  // Corner arcs in screen terms, clockwise: top-right from 12 to 3 o'clock, bottom-right from 3 to
  // 6, bottom-left from 6 to 9, top-left from 9 to 12. Qt counts angles counter-clockwise from
  // 3 o'clock, so a clockwise start angle a with sweep s is (-a, -s) here.
  struct Corner { QRectF rect; double start_cw; };
  const Corner corners[] = {
      {QRectF(r - d, t, d, d), 270}, {QRectF(r - d, b - d, d, d), 0},
      {QRectF(l, b - d, d, d), 90},  {QRectF(l, t, d, d), 180},
  };
  QPainterPath path;
  path.arcMoveTo(corners[0].rect, -corners[0].start_cw);
  for (const Corner& c : corners) path.arcTo(c.rect, -c.start_cw, -90);  // lines join the arcs
  path.closeSubpath();
  painter.fillPath(path, QBrush(color));
}
