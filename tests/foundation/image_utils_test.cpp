/*
 * Checks how picture kinds are told from leading bytes and how bitmaps are fitted, cropped and
 * captured from widgets. The inputs are mostly drawn in memory with flat colours or with pixels
 * that encode their own position, so the expected results can be worked out by hand. The fitting
 * and cropping functions report success as a bool and write to an output image, which several
 * tests reuse from one call to the next.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QWidget>

#include "common/test_support.h"
#include "foundation/image_utils.h"

namespace {

// The file closes when f goes out of scope, so the bytes are written out before the caller opens
// the returned path.
QString write_file(const QString& name, const QByteArray& bytes) {
  const QString path = testsupport::test_root() + QLatin1Char('/') + name;
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
  return path;
}

TEST(ImageUtils, KindsFromFirstBytes) {
  struct Case { QByteArray bytes; int kind; };
  // Three bytes settle GIF and JPEG and two settle BMP, but PNG needs all eight: one wrong last
  // byte makes it unknown.
  const Case cases[] = {
      {QByteArray(), IMAGE_UNKNOWN},
      {QByteArray("GIF"), IMAGE_GIF},
      {QByteArray("\x89\x50\x4E", 3), IMAGE_UNKNOWN},  // PNG start without the rest
      {QByteArray("\x89PNG\r\n\x1a\n", 8), IMAGE_PNG},
      {QByteArray("\x89PNG\r\n\x1a\x0b", 8), IMAGE_UNKNOWN},
      {QByteArray("\xFF\xD8\xFF", 3), IMAGE_JPEG},
      {QByteArray("\xFF\xD8", 2), IMAGE_UNKNOWN},
      {QByteArray("BM"), IMAGE_BMP},
      {QByteArray("BMxyz"), IMAGE_BMP},
      {QByteArray("B"), IMAGE_UNKNOWN},
      {QByteArray("<svg"), IMAGE_UNKNOWN},
  };
  int n = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(image_type_of_file(write_file(QStringLiteral("kind%1").arg(n++), c.bytes)), c.kind) << c.bytes.toHex().data();
  }
  EXPECT_EQ(image_type_of_file(testsupport::test_root() + QStringLiteral("/missing")), IMAGE_UNKNOWN);

  // Real encoder output.
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::red);
  for (auto [format, kind] : {std::pair{"PNG", IMAGE_PNG}, {"JPG", IMAGE_JPEG}, {"BMP", IMAGE_BMP}}) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buf, format));
    buf.close();
    // Reopening puts the read position back to the start; after saving it stood at the end, where
    // no leading bytes are left.
    buf.open(QIODevice::ReadOnly);
    EXPECT_EQ(image_type_of_stream(buf), kind) << format;
  }
}

QImage solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(c);
  return img;
}

TEST(ImageUtils, FitBitmapCentresAndScales) {
  QImage target;
  // The smaller ratio wins: min(50/200, 50/100) = 0.25 gives 50 x 25, and the spare 25 rows halve
  // to an offset of 12.
  ASSERT_TRUE(fit_bitmap32(solid(200, 100, Qt::red), target, 50, 50));
  ASSERT_EQ(target.size(), QSize(50, 50));
  EXPECT_EQ(target.format(), QImage::Format_ARGB32);
  // Drawn 50 x 25 at offset (0, 12): a flat colour stays exactly that colour.
  for (int x : {0, 25, 49}) {
    // Zero is fully transparent, so the bars beside the picture are cleared rather than filled
    // with a colour.
    EXPECT_EQ(target.pixel(x, 11), 0u) << x;
    EXPECT_EQ(target.pixel(x, 12), QColor(Qt::red).rgba()) << x;
    EXPECT_EQ(target.pixel(x, 36), QColor(Qt::red).rgba()) << x;
    EXPECT_EQ(target.pixel(x, 37), 0u) << x;
  }
  // Odd sizes: 3 x 1 into 10 x 10 scales by 10/3, drawn 10 x 4 (3.33 rounded up) at (0, 3).
  ASSERT_TRUE(fit_bitmap32(solid(3, 1, Qt::blue), target, 10, 10));
  EXPECT_EQ(target.pixel(5, 2), 0u);
  EXPECT_EQ(target.pixel(5, 3), QColor(Qt::blue).rgba());
  EXPECT_EQ(target.pixel(5, 6), QColor(Qt::blue).rgba());
  EXPECT_EQ(target.pixel(5, 7), 0u);

  QImage untouched = solid(2, 2, Qt::green);
  // An empty source or a zero width is refused, and the target must keep its earlier content.
  EXPECT_FALSE(fit_bitmap32(QImage(), untouched, 10, 10));
  EXPECT_FALSE(fit_bitmap32(solid(5, 5, Qt::red), untouched, 0, 10));
  EXPECT_EQ(untouched.size(), QSize(2, 2));
}

TEST(ImageUtils, FitBitmapIsLanczos) {
  // Same size: the kernel is 1 at whole pixels and 0 at the others, so nothing changes.
  QImage noise(17, 9, QImage::Format_ARGB32);
  // The factors keep each channel within a byte: 16 * 15 = 240 and 8 * 28 = 224.
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgba(x * 15, y * 28, (x * y) % 256, 255));
  QImage same;
  ASSERT_TRUE(fit_bitmap32(noise, same, 17, 9));
  EXPECT_EQ(same, noise);

  // Enlarging a step from grey 64 to grey 192 rings on both sides of the edge, as a windowed-sinc
  // kernel does and a bilinear or box filter never would; far from the edge the levels hold.
  QImage step(8, 1, QImage::Format_ARGB32);
  for (int x = 0; x < 8; ++x) step.setPixel(x, 0, x < 4 ? qRgb(64, 64, 64) : qRgb(192, 192, 192));
  QImage big;
  // Both ratios are 8, so the strip fills the whole 64 x 8 target and the grey edge falls at x =
  // 32, far from columns 0 and 63.
  ASSERT_TRUE(fit_bitmap32(step, big, 64, 8));
  int lowest = 255, highest = 0;
  for (int x = 0; x < 64; ++x) {
    lowest = std::min(lowest, qGray(big.pixel(x, 4)));
    highest = std::max(highest, qGray(big.pixel(x, 4)));
  }
  EXPECT_LT(lowest, 64);
  EXPECT_GT(highest, 192);
  EXPECT_EQ(qGray(big.pixel(0, 4)), 64);
  EXPECT_EQ(qGray(big.pixel(63, 4)), 192);

  // Shrinking fine stripes averages them instead of aliasing.
  QImage stripes(64, 64, QImage::Format_ARGB32);
  for (int x = 0; x < 64; ++x)
    for (int y = 0; y < 64; ++y) stripes.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
  QImage small;
  ASSERT_TRUE(fit_bitmap32(stripes, small, 16, 16));
  // Each result pixel stands for four source columns, two black and two white, with a mean of
  // 127.5. The two outer columns on each side are left out because the border affects them most.
  for (int x = 2; x < 14; ++x) EXPECT_NEAR(qGray(small.pixel(x, 8)), 128, 3) << x;
}

TEST(ImageUtils, CropSquare) {
  QImage wide(30, 20, QImage::Format_ARGB32);
  // Each pixel stores its own coordinates, so pixel (0, 0) of the result reveals where the crop
  // began: (30 - 20) / 2 = 5.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) wide.setPixel(x, y, qRgb(x, y, 0));
  QImage out;
  ASSERT_TRUE(crop_square_bitmap32(wide, out));
  ASSERT_EQ(out.size(), QSize(20, 20));
  EXPECT_EQ(out.pixel(0, 0), qRgb(5, 0, 0));

  QImage tall(21, 30, QImage::Format_ARGB32);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 21; ++x) tall.setPixel(x, y, qRgb(x, y, 0));
  ASSERT_TRUE(crop_square_bitmap32(tall, out));
  ASSERT_EQ(out.size(), QSize(21, 21));
  EXPECT_EQ(out.pixel(0, 0), qRgb(0, 4, 0));  // (30 - 21) / 2 toward zero

  ASSERT_TRUE(crop_square_bitmap32(solid(7, 7, Qt::red), out));
  // A picture that is already square passes through unchanged.
  EXPECT_EQ(out, solid(7, 7, Qt::red));
  EXPECT_FALSE(crop_square_bitmap32(QImage(), out));
}

TEST(ImageUtils, Snapshots) {
  QWidget w;
  w.resize(40, 30);
  QPalette pal = w.palette();
  pal.setColor(QPalette::Window, QColor(200, 10, 20));
  w.setPalette(pal);
  w.setAutoFillBackground(true);
  QWidget child(&w);
  child.setGeometry(10, 10, 5, 5);
  pal.setColor(QPalette::Window, QColor(0, 0, 250));
  child.setPalette(pal);
  // A plain child widget paints its palette's window colour only with this set.
  child.setAutoFillBackground(true);
  // Shown after the child is added, since a child added to a visible parent would stay hidden.
  w.show();
  for (const QImage& shot : {snapshot_control(&w), snapshot_window(&w)}) {
    ASSERT_EQ(shot.size(), QSize(40, 30));
    EXPECT_EQ(shot.format(), QImage::Format_ARGB32);
    EXPECT_EQ(shot.pixel(2, 2), qRgb(200, 10, 20));
    // The child covers 10 to 14 in both directions, so this pixel proves that captures include
    // children.
    EXPECT_EQ(shot.pixel(12, 12), qRgb(0, 0, 250));
  }
  EXPECT_TRUE(snapshot_control(nullptr).isNull());
}

}  // namespace
