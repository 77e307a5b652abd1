// Picture kinds and 32-bit bitmap helpers. A "32-bit bitmap" is a QImage in Format_ARGB32.
#pragma once

#include <QImage>
#include <QString>

class QIODevice;
class QWidget;

// Kinds answered by image_type_of_stream / image_type_of_file.
enum TznImageKind { IMAGE_UNKNOWN = 0, IMAGE_BMP = 1, IMAGE_GIF = 2, IMAGE_JPEG = 3, IMAGE_PNG = 4 };

// The kind of picture from its first bytes, read from the device's current position: "GIF" is
// GIF, FF D8 FF is JPEG, the full 8-byte PNG signature is PNG, "BM" is BMP, anything else
// (short or empty data included) is unknown.
int image_type_of_stream(QIODevice& stream);
// The same for a file, opened read-only; a file that cannot be opened is unknown.
int image_type_of_file(const QString& path);

// Makes target a width x height bitmap (transparent) and draws source into it, scaled by the
// smaller of width / source width and height / source height with a Lanczos-3 resampler, the
// drawn size rounded up and centred (offsets rounded down); the drawn pixels replace the
// target's. False (target untouched) for an empty source or a size that is not positive.
bool fit_bitmap32(const QImage& source, QImage& target, int width, int height);

// The centred square of side min(width, height) of source (a square source is copied as it is);
// false for an empty source.
bool crop_square_bitmap32(const QImage& source, QImage& target);

// A bitmap of the widget's size into which the widget (with its children) paints itself.
QImage snapshot_control(QWidget* control);
// A bitmap of what the widget shows on screen, children included: rendered by the widget itself,
// so windows that overlap it are not copied.
QImage snapshot_window(QWidget* control);
