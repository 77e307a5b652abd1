/*
 * Sends text through make_qrcode_bitmap and back through the external zbarimg reader, then checks
 * size, colours and the inputs that give a null image. The picture reaches the reader as a PNG in
 * the test root. A failed save, a timeout or a non-zero exit comes back as empty bytes, so it
 * shows up as a mismatch.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include "common/test_support.h"
#include "foundation/qrcode.h"

namespace {

// Decodes the picture with zbar's command-line reader; the raw bytes it prints.
QByteArray zbar_decode(const QImage& image) {
  const QString path = testsupport::test_root() + QStringLiteral("/qr.png");
  if (!image.save(path, "PNG")) return {};
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), QStringLiteral("-Sbinary"), path});
  if (!zbar.waitForFinished(20000) || zbar.exitCode() != 0) return {};
  return zbar.readAllStandardOutput();
}

TEST(QrCode, DecodesBackToTheText) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) GTEST_SKIP() << "zbarimg missing";
  const QString text = QStringLiteral("https://share.example/s/AbC123?p=1&lang=中文");
  const QImage qr = make_qrcode_bitmap(text, 300, 300, Qt::black, Qt::white);
  ASSERT_EQ(qr.size(), QSize(300, 300));
  EXPECT_EQ(qr.format(), QImage::Format_ARGB32);
  EXPECT_EQ(qr.pixel(0, 0), QColor(Qt::white).rgba());  // the quiet zone

  QByteArray decoded = zbar_decode(qr);
  // In raw mode zbarimg ends the symbol with a newline that is not part of the payload.
  if (decoded.endsWith('\n')) decoded.chop(1);
  // The payload is the UTF-8 text behind a byte-order mark.
  EXPECT_EQ(decoded, QByteArray("\xEF\xBB\xBF") + text.toUtf8());
}

TEST(QrCode, ColoursAndLimits) {
  const QColor dark(10, 40, 90), light(250, 240, 200);
  const QImage qr = make_qrcode_bitmap(QStringLiteral("hello"), 58, 40, dark, light);
  ASSERT_EQ(qr.size(), QSize(58, 40));
  QSet<QRgb> colours;
  for (int y = 0; y < qr.height(); ++y)
    for (int x = 0; x < qr.width(); ++x) colours.insert(qr.pixel(x, y));
  EXPECT_EQ(colours, (QSet<QRgb>{dark.rgba(), light.rgba()}));  // stretched without smoothing

  EXPECT_TRUE(make_qrcode_bitmap(QStringLiteral("x"), 0, 10, dark, light).isNull());
  // Lower-case text needs byte mode, where the largest QR symbol holds 2953 bytes, so 5000 cannot
  // fit.
  EXPECT_TRUE(make_qrcode_bitmap(QString(5000, QLatin1Char('x')), 100, 100, dark, light).isNull());  // too long
}

}  // namespace
