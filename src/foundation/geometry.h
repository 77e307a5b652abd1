// Hit tests and a rounded-box fill shared by the views and the mind map.
#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QRectF>

class QPainter;

// left <= x <= left + width and top <= y <= top + height: both far edges included (QRect's own
// right() and bottom() are one pixel inside them).
bool point_in_rect(int x, int y, const QRect& rect);

// The same test for a float box.
bool point_in_node(double x, double y, const QRectF& box);

// The Euclidean distance rounded to the nearest integer (halves to even).
int distance(const QPoint& a, const QPoint& b);

// Fills, with a solid brush of the colour (alpha included) and no outline, the rounded rectangle
// over box whose four corners are quarter circles of the given diameter, going clockwise from the
// top-right corner. The painter's render hints (antialiasing) are the caller's.
void fill_round_node(QPainter& painter, const QRectF& box, const QColor& color, double diameter);
