/*
 * Checks edge-inclusive hit tests, a distance rounded to a whole number, and the painting of a
 * rounded box, which is judged by the alpha of single pixels.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "foundation/geometry.h"

namespace {

TEST(Geometry, HitTestsIncludeEdges) {
  // The right edge here is left plus width, 10 + 30 = 40, whereas QRect::right() would give 39.
  const QRect r(10, 20, 30, 40);  // left 10, top 20, right 40, bottom 60
  for (QPoint p : {QPoint(10, 20), QPoint(40, 60), QPoint(25, 60), QPoint(40, 20)}) EXPECT_TRUE(point_in_rect(p.x(), p.y(), r)) << p.x() << "," << p.y();
  for (QPoint p : {QPoint(9, 20), QPoint(41, 60), QPoint(25, 61), QPoint(25, 19)}) EXPECT_FALSE(point_in_rect(p.x(), p.y(), r)) << p.x() << "," << p.y();

  const QRectF box(1.5, 2.5, 10.25, 4);
  EXPECT_TRUE(point_in_node(1.5, 2.5, box));
  EXPECT_TRUE(point_in_node(11.75, 6.5, box));
  EXPECT_FALSE(point_in_node(11.76, 6.5, box));
  EXPECT_FALSE(point_in_node(5, 2.49, box));

  EXPECT_EQ(distance(QPoint(0, 0), QPoint(3, 4)), 5);
  EXPECT_EQ(distance(QPoint(1, 1), QPoint(2, 2)), 1);   // 1.41
  EXPECT_EQ(distance(QPoint(0, 0), QPoint(-1, 2)), 2);  // 2.24
  // Together with 2.24 giving 2, this shows rounding to the nearest number, neither cutting off
  // nor rounding up.
  EXPECT_EQ(distance(QPoint(0, 0), QPoint(2, 2)), 3);   // 2.83
}

TEST(Geometry, FillRoundNode) {
  QImage img(100, 60, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image's pixels are read.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    fill_round_node(p, QRectF(10, 10, 80, 40), QColor(255, 0, 0, 128), 20);
  }
  const auto alpha = [&](int x, int y) { return qAlpha(img.pixel(x, y)); };
  // The four corners are cut away by the arcs; the middle of every edge and the centre are filled.
  for (QPoint corner : {QPoint(10, 10), QPoint(89, 10), QPoint(89, 49), QPoint(10, 49), QPoint(11, 11), QPoint(88, 48)})
    EXPECT_EQ(alpha(corner.x(), corner.y()), 0) << corner.x() << "," << corner.y();
  // A width of 80 from x = 10 paints columns 10 to 89, and a height of 40 from y = 10 paints rows
  // 10 to 49. The tolerance of 2 absorbs rounding in the blending.
  for (QPoint inside : {QPoint(50, 10), QPoint(89, 30), QPoint(50, 49), QPoint(10, 30), QPoint(50, 30), QPoint(20, 20), QPoint(80, 40)})
    EXPECT_NEAR(alpha(inside.x(), inside.y()), 128, 2) << inside.x() << "," << inside.y();
  for (QPoint outside : {QPoint(5, 5), QPoint(50, 8), QPoint(92, 30), QPoint(50, 52)})
    EXPECT_EQ(alpha(outside.x(), outside.y()), 0) << outside.x() << "," << outside.y();
  // Symmetric: all four corners cut alike.
  EXPECT_EQ(alpha(13, 13), alpha(86, 13));
  // Mirroring 13 within columns 10 to 89 gives 86, and within rows 10 to 49 gives 46.
  EXPECT_EQ(alpha(13, 13), alpha(86, 46));
  EXPECT_EQ(alpha(13, 13), alpha(13, 46));
}

}  // namespace
