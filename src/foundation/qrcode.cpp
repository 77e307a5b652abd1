/*
 * Turns text into a picture in three stages: libqrencode builds the module matrix, each dark
 * module becomes one pixel of a small image, and that image is scaled to the requested size.
 */
#include "foundation/qrcode.h"

#include <qrencode.h>

#include <memory>

QImage make_qrcode_bitmap(const QString& text, int width, int height, const QColor& dark_color,
                          const QColor& light_color) {
  if (width <= 0 || height <= 0) return {};
  const QByteArray data = QByteArray("\xEF\xBB\xBF") + text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  if (!code) return {};

  constexpr int kQuietZone = 1;
  const int modules = code->width;
  // A code of 21 modules gives a 23 pixel picture, since the light border is added on both sides.
  const int side = modules + 2 * kQuietZone;
  QImage plain(side, side, QImage::Format_ARGB32);
  plain.fill(light_color);
  const QRgb dark = dark_color.rgba();
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Bit 0 of each byte is the module's colour (1 dark); row-major, one row per y.
      if (code->data[y * modules + x] & 1) plain.setPixel(x + kQuietZone, y + kQuietZone, dark);
    }
  }
  // Nearest-neighbour scaling keeps module edges hard.
  return plain.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
