// QR code pictures for the sign-in screen and the publishing dialogs.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Encodes the text as a QR code (its UTF-8 bytes preceded by a byte-order mark, in byte mode, the
// smallest version that holds them, error correction level L) with a quiet zone of one module,
// paints one pixel per module (dark_color for dark modules, light_color for the others) and
// stretches that picture without smoothing to width x height. The result is an ARGB32 image, or
// a null image when the text is too long for a QR code or the size is not positive.
QImage make_qrcode_bitmap(const QString& text, int width, int height, const QColor& dark_color,
                          const QColor& light_color);
