#include "foundation/image_utils.h"

#include <QFile>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <vector>

// ---------------------------------------------------------------- picture kinds

int image_type_of_stream(QIODevice& stream) {
  const QByteArray head = stream.read(3);
  if (head.size() < 3) return head.startsWith("BM") ? IMAGE_BMP : IMAGE_UNKNOWN;
  if (head == "GIF") return IMAGE_GIF;
  if (head == "\xFF\xD8\xFF") return IMAGE_JPEG;
  if (head == "\x89\x50\x4E") return stream.read(5) == QByteArray("\x47\x0D\x0A\x1A\x0A", 5) ? IMAGE_PNG : IMAGE_UNKNOWN;
  return head.startsWith("BM") ? IMAGE_BMP : IMAGE_UNKNOWN;
}

int image_type_of_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return IMAGE_UNKNOWN;
  return image_type_of_stream(file);
}

// ---------------------------------------------------------------- Lanczos resampling

namespace {

constexpr double kLanczosWidth = 3.0;

double lanczos(double x) {
  x = std::abs(x);
  if (x < 1e-9) return 1.0;
  if (x >= kLanczosWidth) return 0.0;
  const double px = M_PI * x;
  return kLanczosWidth * std::sin(px) * std::sin(px / kLanczosWidth) / (px * px);
}

// The source pixels and normalised weights that make one destination pixel along one axis.
struct Contribution {
  int first = 0;
  std::vector<float> weights;
};

// For a destination of dst_len pixels over a source of src_len pixels. When shrinking, the kernel
// is widened by the inverse scale so that every source pixel contributes (no aliasing). Source
// indices beyond the edges are clamped, so edge pixels are extended.
std::vector<Contribution> contributions(int src_len, int dst_len) {
  const double scale = double(dst_len) / src_len;
  const double stretch = std::min(1.0, scale);
  const double support = kLanczosWidth / stretch;
  std::vector<Contribution> out(dst_len);
  for (int i = 0; i < dst_len; ++i) {
    const double center = (i + 0.5) / scale - 0.5;
    const int lo = int(std::ceil(center - support));
    const int hi = int(std::floor(center + support));
    const int first = std::clamp(lo, 0, src_len - 1);
    const int last = std::clamp(hi, 0, src_len - 1);
    Contribution& c = out[i];
    c.first = first;
    c.weights.assign(last - first + 1, 0.0f);
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = lanczos((j - center) * stretch);
      c.weights[std::clamp(j, 0, src_len - 1) - first] += float(w);
      sum += w;
    }
    if (std::abs(sum) > 1e-12) {
      for (float& w : c.weights) w = float(w / sum);
    }
  }
  return out;
}

// Resamples src (premultiplied ARGB) to dw x dh with two separable passes.
QImage lanczos_resample(const QImage& src, int dw, int dh) {
  const int sw = src.width(), sh = src.height();
  const auto cx = contributions(sw, dw);
  const auto cy = contributions(sh, dh);

  // Horizontal pass into floats: dw x sh, four channels (b, g, r, a in memory order).
  std::vector<float> mid(size_t(dw) * sh * 4);
  for (int y = 0; y < sh; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    float* row = &mid[size_t(y) * dw * 4];
    for (int x = 0; x < dw; ++x) {
      const Contribution& c = cx[x];
      float a = 0, r = 0, g = 0, b = 0;
      for (size_t k = 0; k < c.weights.size(); ++k) {
        const QRgb p = line[c.first + int(k)];
        const float w = c.weights[k];
        a += w * qAlpha(p);
        r += w * qRed(p);
        g += w * qGreen(p);
        b += w * qBlue(p);
      }
      float* px = row + x * 4;
      px[0] = b, px[1] = g, px[2] = r, px[3] = a;
    }
  }

  // Vertical pass; the kernel's negative lobes may overshoot, so channels are clamped, and in
  // premultiplied form no colour may exceed its alpha.
  QImage out(dw, dh, QImage::Format_ARGB32_Premultiplied);
  std::vector<float> acc(size_t(dw) * 4);
  for (int y = 0; y < dh; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const Contribution& c = cy[y];
    for (size_t k = 0; k < c.weights.size(); ++k) {
      const float w = c.weights[k];
      const float* row = &mid[size_t(c.first + int(k)) * dw * 4];
      for (int i = 0; i < dw * 4; ++i) acc[i] += w * row[i];
    }
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < dw; ++x) {
      const float* px = &acc[size_t(x) * 4];
      const int a = std::clamp(int(std::lround(px[3])), 0, 255);
      const auto channel = [a](float v) { return std::clamp(int(std::lround(v)), 0, a); };
      line[x] = qRgba(channel(px[2]), channel(px[1]), channel(px[0]), a);
    }
  }
  return out;
}

}  // namespace

bool fit_bitmap32(const QImage& source, QImage& target, int width, int height) {
  if (source.isNull() || source.width() <= 0 || source.height() <= 0 || width <= 0 || height <= 0) return false;
  const double s = std::min(double(width) / source.width(), double(height) / source.height());
  // Rounded up, but a product that lands a hair above a whole number stays that number.
  const int dw = std::clamp(int(std::ceil(source.width() * s - 1e-9)), 1, width);
  const int dh = std::clamp(int(std::ceil(source.height() * s - 1e-9)), 1, height);
  const int ox = (width - dw) / 2;
  const int oy = (height - dh) / 2;

  const QImage drawn =
      lanczos_resample(source.convertToFormat(QImage::Format_ARGB32_Premultiplied), dw, dh)
          .convertToFormat(QImage::Format_ARGB32);
  QImage result(width, height, QImage::Format_ARGB32);
  result.fill(Qt::transparent);
  for (int y = 0; y < dh; ++y)
    memcpy(result.scanLine(oy + y) + ox * 4, drawn.constScanLine(y), size_t(dw) * 4);
  target = result;
  return true;
}

bool crop_square_bitmap32(const QImage& source, QImage& target) {
  if (source.isNull() || source.width() <= 0 || source.height() <= 0) return false;
  const QImage src = source.convertToFormat(QImage::Format_ARGB32);
  const int w = src.width(), h = src.height();
  if (w == h) {
    target = src;
    return true;
  }
  const int side = std::min(w, h);
  target = src.copy((w - side) / 2, (h - side) / 2, side, side);
  return true;
}

// ---------------------------------------------------------------- snapshots

QImage snapshot_control(QWidget* control) {
  if (!control) return {};
  QImage image = control->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  image.setDevicePixelRatio(1.0);
  return image;
}

QImage snapshot_window(QWidget* control) {
  // Reading the screen back would also copy whatever overlaps the window (and is not possible on
  // every window system); the widget's own rendering is what the window shows.
  return snapshot_control(control);
}
