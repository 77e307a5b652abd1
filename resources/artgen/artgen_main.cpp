// Build-time painter of the program's pictures. Every picture is drawn from vectors into PNG
// files (plain, "_2X" at twice the size, "_W" for dark backgrounds and "_W_2X"), and a .qrc
// listing them is written beside them. Nothing is drawn with fonts, so the output does not
// depend on what the build machine has installed.
//
// usage: vello_artgen <output folder>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Bits for Art::variants, combined with | and tested one by one in main. V2X | VW gives four files
// for an entry, V2X alone two, and 0 just the plain light picture at 1x.
constexpr unsigned V2X = 1;  // has a "_2X" variant
constexpr unsigned VW = 2;   // has "_W" (and, with V2X, "_W_2X") variants

// The hover halo of the bullets takes its red, green and blue from here, but the logo gradient and
// draw_cover spell out their own blues, so a new accent has to be carried over there by hand.
const QColor kAccent(0x37, 0x7B, 0xFF);
const QColor kLine(0x50, 0x50, 0x50);        // glyphs on light backgrounds
const QColor kLineW(0xDC, 0xDC, 0xDC);       // glyphs on dark backgrounds
const QColor kMuted(0xA0, 0xA4, 0xAA);
const QColor kMutedW(0x78, 0x7C, 0x82);

// What a drawer gets: a painter already scaled to the picture's 1x size, that size, and
// whether the picture is the variant for dark backgrounds.
struct Ctx {
  // Borrowed from render(), where the painter lives on the stack, so it may be used during the
  // draw call but not kept. Each picture file gets a fresh painter, so a pen, brush or clip left
  // behind cannot reach another picture.
  QPainter& p;
  // In 1x units for both sizes: the "_2X" picture sees the same w and h, and the painter's scale
  // doubles the result.
  double w;
  double h;
  bool dark;
  QColor ink() const { return dark ? kLineW : kLine; }
  QColor muted() const { return dark ? kMutedW : kMuted; }
  // Widths are in 1x units too, so a 1.3 pen covers 2.6 pixels in the "_2X" file. The round caps
  // also let separate segments that share an end point, such as arrow heads, meet without a notch.
  QPen pen(double width, const QColor& c) const {
    QPen pn(c, width);
    pn.setCapStyle(Qt::RoundCap);
    pn.setJoinStyle(Qt::RoundJoin);
    return pn;
  }
};

using Drawer = std::function<void(Ctx&)>;

// One row of the table, which main turns into one, two or four PNG files depending on its
// variants.
struct Art {
  // Becomes both the file name and the alias in the .qrc, with "_W" and "_2X" appended, so it must
  // be unique: a second row of the same name would overwrite the first one's files and list the
  // alias twice.
  QString name;  // resource name, upper case
  int w;
  int h;
  unsigned variants;
  Drawer draw;
};

// ------------------------------------------------------------------ shared shapes

// The logo mark: a rounded square in the accent gradient and a white "V" whose left stroke
// ends in a quill curve. progress (0..1) draws the strokes partially (the start animation).
void draw_logo(Ctx& c, double progress, double opacity, double ring) {
  QPainter& p = c.p;
  // The mark is a centred square of the shorter side with a 6% margin. At 120 x 120, m is 7.2 and
  // the box is 105.6 wide. The ABOUT_LOGO drawer in table() repeats this formula for its rim, so
  // the two must change together.
  const double s = std::min(c.w, c.h);
  const double m = s * 0.06;
  const QRectF box((c.w - s) / 2 + m, (c.h - s) / 2 + m, s - 2 * m, s - 2 * m);
  // Opacity works on each drawing call separately, so at 0.3 the box and the V are blended one
  // after the other, and the V shows as a lighter shape within the pale box.
  p.setOpacity(opacity);
  QLinearGradient g(box.topLeft(), box.bottomRight());
  g.setColorAt(0, QColor(0x5A, 0x95, 0xFF));
  g.setColorAt(1, QColor(0x1F, 0x5F, 0xE0));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(box, box.width() * 0.24, box.width() * 0.24);
  // Drawn before the V, so the strokes of the V lie over the light where they cross.
  if (ring > 0) {
    p.setBrush(Qt::NoBrush);
    p.setPen(c.pen(box.width() * 0.035, QColor(255, 255, 255, 150)));
    const QRectF r = box.adjusted(box.width() * 0.1, box.width() * 0.1, -box.width() * 0.1, -box.width() * 0.1);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // start moves from the top (90 degrees) clockwise as ring grows: 0.5 gives 90 - 180 = -90, the
    // bottom, and 1 is back at the top. The arc itself spans 70 degrees.
    p.drawArc(r, int(90 * 16 - ring * 360 * 16), int(70 * 16));
  }
  // The V as a polyline; draw the first `progress` of its length.
  const QPointF a(box.left() + box.width() * 0.27, box.top() + box.height() * 0.28);
  const QPointF b(box.left() + box.width() * 0.50, box.top() + box.height() * 0.74);
  const QPointF d(box.left() + box.width() * 0.76, box.top() + box.height() * 0.26);
  QPainterPath v(a);
  v.quadTo(QPointF(box.left() + box.width() * 0.36, box.top() + box.height() * 0.56), b);
  v.lineTo(d);
  p.setBrush(Qt::NoBrush);
  p.setPen(c.pen(box.width() * 0.09, Qt::white));
  // A finished V is drawn as the true path, which keeps its corner sharp in the geometry. With
  // progress 0 neither branch runs and just the box is seen.
  if (progress >= 1) {
    p.drawPath(v);
  } else if (progress > 0) {
    QPainterPath part(v.pointAtPercent(0));
    const int steps = 48;
    // The partial stroke is approximated by 48 short chords between 0 and progress. With progress
    // 0.5, step 24 samples the path at 0.25 and step 48 ends at 0.5.
    for (int i = 1; i <= steps; ++i) part.lineTo(v.pointAtPercent(progress * i / steps));
    p.drawPath(part);
  }
  // Put back so that whatever a caller draws after the logo is opaque again.
  p.setOpacity(1);
}

// x and y are the top left corner and s the overall size. The lens has a diameter of 0.62 s, so
// its centre is at 0.31 s, and the handle starts at 0.53 s, where the 45 degree diagonal leaves
// the circle (0.31 + 0.31 * 0.707). draw_zoom relies on that centre.
QPainterPath magnifier(double x, double y, double s) {
  QPainterPath path;
  path.addEllipse(QRectF(x, y, s * 0.62, s * 0.62));
  path.moveTo(x + s * 0.53, y + s * 0.53);
  path.lineTo(x + s * 0.9, y + s * 0.9);
  return path;
}

// A rounded base and two overlapping puffs. simplified() merges them into one outline; without it
// a stroked cloud would show the arcs inside it, and overlaps could turn into holes when filled.
QPainterPath cloud(double x, double y, double w, double h) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y + h * 0.45, w, h * 0.55), h * 0.27, h * 0.27);
  path.addEllipse(QRectF(x + w * 0.16, y + h * 0.18, w * 0.42, h * 0.62));
  path.addEllipse(QRectF(x + w * 0.42, y, w * 0.46, h * 0.72));
  return path.simplified();
}

// ------------------------------------------------------------------ folder icon glyphs
// Unit-square paths (0..1) of the chooseable folder icons.

QPainterPath polygon_path(const std::vector<QPointF>& pts) {
  // Needs at least one point, since front() of an empty vector is undefined. Closing the subpath
  // makes a stroke include the last edge. Later drawers also use this with picture coordinates,
  // not just unit ones.
  QPainterPath path(pts.front());
  for (size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
  path.closeSubpath();
  return path;
}

// Corners lie on a circle of radius r, the first at angle phase. As y grows downwards, angles run
// clockwise and -pi/2 is the top: n = 4 with r = 0.42 gives (0.5, 0.08), (0.92, 0.5), (0.5, 0.92),
// (0.08, 0.5), a diamond.
QPainterPath regular(int n, double r, double phase, double cx = 0.5, double cy = 0.5) {
  std::vector<QPointF> pts;
  for (int i = 0; i < n; ++i) {
    const double a = phase + 2 * M_PI * i / n;
    pts.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
  }
  return polygon_path(pts);
}

// Corners alternate between the outer and the inner radius, starting with an outer one at the top.
// Five points make ten corners 36 degrees apart. The centre sits at 0.52 because a five-pointed
// star reaches less far down than up: from 0.08 to about 0.88.
QPainterPath star(int points, double r_out, double r_in) {
  std::vector<QPointF> pts;
  for (int i = 0; i < points * 2; ++i) {
    const double r = i % 2 ? r_in : r_out;
    const double a = -M_PI / 2 + M_PI * i / points;
    pts.emplace_back(0.5 + r * std::cos(a), 0.52 + r * std::sin(a));
  }
  return polygon_path(pts);
}

// Numbers 0 to 22 have a case each and anything else becomes the cup. Together that makes kGlyphs
// pictures; a new case has to go before the default and kGlyphs has to grow with it.
QPainterPath glyph(int i) {
  QPainterPath p;
  switch (i) {
    case 0:  // folder
      p = polygon_path({{0.08, 0.22}, {0.4, 0.22}, {0.5, 0.32}, {0.92, 0.32}, {0.92, 0.82}, {0.08, 0.82}});
      break;
    case 1:  // page with a folded corner
      p = polygon_path({{0.22, 0.08}, {0.62, 0.08}, {0.8, 0.26}, {0.8, 0.92}, {0.22, 0.92}});
      break;
    case 2: p = star(5, 0.44, 0.19); break;
    case 3: {  // heart
      p.moveTo(0.5, 0.86);
      p.cubicTo(0.1, 0.6, 0.02, 0.36, 0.16, 0.22);
      p.cubicTo(0.3, 0.08, 0.46, 0.16, 0.5, 0.3);
      p.cubicTo(0.54, 0.16, 0.7, 0.08, 0.84, 0.22);
      p.cubicTo(0.98, 0.36, 0.9, 0.6, 0.5, 0.86);
      p.closeSubpath();
      break;
    }
    case 4: p.addEllipse(QRectF(0.12, 0.12, 0.76, 0.76)); break;
    case 5: p.addRoundedRect(QRectF(0.14, 0.14, 0.72, 0.72), 0.1, 0.1); break;
    // The centre is lowered to 0.58 because a triangle's corners reach r above it but only r / 2
    // below it; the shape then spans 0.14 to 0.80.
    case 6: p = regular(3, 0.44, -M_PI / 2, 0.5, 0.58); break;
    case 7: p = regular(4, 0.42, -M_PI / 2); break;
    case 8: p = regular(6, 0.42, 0); break;
    case 9: p = polygon_path({{0.26, 0.08}, {0.74, 0.08}, {0.74, 0.92}, {0.5, 0.7}, {0.26, 0.92}}); break;  // bookmark
    case 10: {  // flag
      p = polygon_path({{0.2, 0.12}, {0.82, 0.12}, {0.68, 0.32}, {0.82, 0.52}, {0.28, 0.52}, {0.28, 0.92}, {0.2, 0.92}});
      break;
    }
    case 11: {  // tag
      p = polygon_path({{0.1, 0.5}, {0.42, 0.14}, {0.88, 0.14}, {0.88, 0.86}, {0.42, 0.86}});
      p.addEllipse(QRectF(0.66, 0.42, 0.14, 0.14));
      // Under the odd-even rule the small circle inside the outline counts as outside, so the
      // filled framings show a hole there, while the stroked ones show a ring.
      p.setFillRule(Qt::OddEvenFill);
      break;
    }
    case 12: p = polygon_path({{0.58, 0.06}, {0.2, 0.56}, {0.46, 0.56}, {0.38, 0.94}, {0.8, 0.42}, {0.54, 0.42}}); break;  // bolt
    case 13: {  // crescent
      QPainterPath a, b;
      a.addEllipse(QRectF(0.1, 0.1, 0.8, 0.8));
      b.addEllipse(QRectF(0.34, 0.02, 0.72, 0.72));
      // The second disc is shifted right and up, so taking it away leaves a crescent that opens to
      // the upper right.
      p = a.subtracted(b);
      break;
    }
    case 14: {  // sun
      p = star(10, 0.46, 0.3);
      break;
    }
    case 15: {  // leaf
      p.moveTo(0.14, 0.86);
      p.cubicTo(0.1, 0.4, 0.4, 0.1, 0.88, 0.12);
      p.cubicTo(0.9, 0.6, 0.6, 0.9, 0.14, 0.86);
      p.closeSubpath();
      break;
    }
    case 16: p = cloud(0.06, 0.22, 0.88, 0.58); break;
    case 17: {  // speech bubble
      p.addRoundedRect(QRectF(0.08, 0.14, 0.84, 0.56), 0.16, 0.16);
      // The tail starts at y = 0.6, inside the bubble that ends at 0.7. The overlap lets united()
      // join them without a line between them when stroked.
      p = p.united(polygon_path({{0.26, 0.6}, {0.46, 0.6}, {0.24, 0.9}}));
      break;
    }
    case 18: {  // bell
      p.moveTo(0.5, 0.1);
      p.cubicTo(0.74, 0.1, 0.76, 0.34, 0.76, 0.52);
      p.lineTo(0.88, 0.74);
      p.lineTo(0.12, 0.74);
      p.lineTo(0.24, 0.52);
      p.cubicTo(0.24, 0.34, 0.26, 0.1, 0.5, 0.1);
      p.closeSubpath();
      p.addEllipse(QRectF(0.41, 0.76, 0.18, 0.16));
      break;
    }
    case 19: {  // map pin
      p.moveTo(0.5, 0.94);
      p.cubicTo(0.2, 0.6, 0.16, 0.46, 0.16, 0.38);
      p.cubicTo(0.16, 0.18, 0.32, 0.06, 0.5, 0.06);
      p.cubicTo(0.68, 0.06, 0.84, 0.18, 0.84, 0.38);
      p.cubicTo(0.84, 0.46, 0.8, 0.6, 0.5, 0.94);
      p.closeSubpath();
      p.addEllipse(QRectF(0.38, 0.26, 0.24, 0.24));
      p.setFillRule(Qt::OddEvenFill);
      break;
    }
    case 20: p = polygon_path({{0.5, 0.1}, {0.9, 0.46}, {0.78, 0.46}, {0.78, 0.88}, {0.22, 0.88}, {0.22, 0.46}, {0.1, 0.46}}); break;  // house
    case 21: {  // briefcase
      p.addRoundedRect(QRectF(0.08, 0.3, 0.84, 0.56), 0.08, 0.08);
      p.addRect(QRectF(0.36, 0.14, 0.28, 0.16));
      // The handle box ends at y = 0.3, exactly where the body begins, and merging the two gives
      // one path for both framings.
      p = p.simplified();
      break;
    }
    case 22: {  // light bulb
      p.addEllipse(QRectF(0.22, 0.06, 0.56, 0.56));
      // The socket starts at 0.56, a little above the lower end of the glass at 0.62, so that the
      // merged outline has no gap.
      p.addRect(QRectF(0.36, 0.56, 0.28, 0.3));
      p = p.simplified();
      break;
    }
    default: {  // cup
      p = polygon_path({{0.14, 0.24}, {0.7, 0.24}, {0.64, 0.86}, {0.2, 0.86}});
      QPainterPath handle;
      handle.addEllipse(QRectF(0.58, 0.34, 0.3, 0.3));
      // The handle overlaps the side of the cup and is united with it, so it appears as a solid
      // bump when filled and not as a ring.
      p = p.united(handle);
      break;
    }
  }
  return p;
}
// Must match the number of pictures in glyph(), the default included. Changing it also changes
// which glyph and framing each folder icon number gets, because draw_folder_icon divides by it.
constexpr int kGlyphs = 24;

// The path is mapped into r rather than the painter scaled, so pen_w stays in picture units and
// isn't stretched with the shape. The unit point (0.5, 0.5) in a rectangle at (2, 2) of size 14
// lands on (9, 9). pen_w has no effect when fill is set.
void draw_unit(Ctx& c, const QPainterPath& unit, const QRectF& r, bool fill, double pen_w, const QColor& col) {
  QTransform t;
  // The scale is set after the translation but acts on the points first, so r.left() and r.top()
  // are not multiplied by the size.
  t.translate(r.left(), r.top());
  t.scale(r.width(), r.height());
  const QPainterPath path = t.map(unit);
  if (fill) {
    c.p.setPen(Qt::NoPen);
    c.p.setBrush(col);
  } else {
    c.p.setPen(c.pen(pen_w, col));
    c.p.setBrush(Qt::NoBrush);
  }
  c.p.drawPath(path);
}

// One of the chooseable folder icons: a glyph in one of seven framings, so that every number
// gets a picture of its own.
void draw_folder_icon(Ctx& c, int seq) {
  // The glyph changes fastest, the framing every 24 numbers: seq 25 is glyph 1 in framing 1. That
  // gives 24 * 7 = 168 different pictures, and seq 168 would be the same as 0. table() goes up to
  // 163.
  const int g = seq % kGlyphs;
  const int framing = (seq / kGlyphs) % 7;
  const QRectF full(1, 1, c.w - 2, c.h - 2);
  // Room for a glyph inside a disc or a frame. For an 18 x 18 icon full is 16 wide, and 22% off
  // each side leaves about 9.
  const QRectF inner = full.adjusted(full.width() * 0.22, full.height() * 0.22, -full.width() * 0.22, -full.height() * 0.22);
  const QColor ink = c.ink();
  QPainter& p = c.p;
  switch (framing) {
    case 0: draw_unit(c, glyph(g), full.adjusted(1, 1, -1, -1), false, 1.4, ink); break;
    case 1: draw_unit(c, glyph(g), full.adjusted(1, 1, -1, -1), true, 0, ink); break;
    case 2:
      p.setPen(c.pen(1.2, ink));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(full.adjusted(0.6, 0.6, -0.6, -0.6));
      draw_unit(c, glyph(g), inner, false, 1.2, ink);
      break;
    case 3:
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawEllipse(full);
      // Clear mode erases whatever the shape covers, so the glyph becomes a transparent hole in
      // the disc and the window's own background shows through. The black passed below doesn't
      // appear; only the shape counts.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      draw_unit(c, glyph(g), inner, true, 0, Qt::black);
      // Without this, anything drawn later on this painter would erase instead of paint.
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    case 4:
      p.setPen(c.pen(1.2, ink));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(full.adjusted(0.6, 0.6, -0.6, -0.6), c.w * 0.22, c.h * 0.22);
      draw_unit(c, glyph(g), inner, false, 1.2, ink);
      break;
    case 5:
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawRoundedRect(full, c.w * 0.22, c.h * 0.22);
      // The same cut-out as in framing 3, here from a rounded square.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      draw_unit(c, glyph(g), inner, true, 0, Qt::black);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      break;
    default:
      // Two units less at the right and bottom than the plain framing, to make room for the dot.
      // In an 18 x 18 icon the glyph ends at 14 and the dot covers 11.5 to 17; drawn last, it lies
      // over the corner of the glyph.
      draw_unit(c, glyph(g), full.adjusted(1, 1, -3, -3), false, 1.4, ink);
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawEllipse(QRectF(c.w - 6.5, c.h - 6.5, 5.5, 5.5));
      break;
  }
}

// ------------------------------------------------------------------ the fixed glyphs

void stroke(Ctx& c, const QPainterPath& path, double width = 1.5, QColor col = QColor()) {
  // A default-made QColor is invalid and stands for the ink of the current background, so callers
  // name a colour only when they want another one. The brush has to be switched off as well, since
  // an earlier fill() leaves its own set.
  c.p.setPen(c.pen(width, col.isValid() ? col : c.ink()));
  c.p.setBrush(Qt::NoBrush);
  c.p.drawPath(path);
}

// The counterpart of stroke(), with the same rule for an invalid colour. No pen is used, so the
// shape keeps its exact size and isn't widened by an outline.
void fill(Ctx& c, const QPainterPath& path, QColor col = QColor()) {
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(col.isValid() ? col : c.ink());
  c.p.drawPath(path);
}

// Each pair starts a subpath of its own, so the segments stay unconnected although a single
// stroke() draws them all.
QPainterPath lines(std::initializer_list<std::pair<QPointF, QPointF>> segs) {
  QPainterPath path;
  for (const auto& s : segs) {
    path.moveTo(s.first);
    path.lineTo(s.second);
  }
  return path;
}

void draw_new_sheet(Ctx& c) {
  QPainterPath page;
  // Edges on half units put the middle of a thin line in the middle of a pixel at 1x, which keeps
  // it crisp; on whole units it would be smeared over two pixels. Many of the small glyphs here
  // use such coordinates.
  page.addRoundedRect(QRectF(3.5, 2.5, c.w - 7, c.h - 5), 2, 2);
  stroke(c, page, 1.3);
  const double cx = c.w / 2, cy = c.h / 2;
  stroke(c, lines({{{cx - 3.5, cy}, {cx + 3.5, cy}}, {{cx, cy - 3.5}, {cx, cy + 3.5}}}), 1.4);
}

// The front sheet with two shorter lines above it, read as the edges of sheets behind. For an 18
// wide icon the lines are 9 and 5 long.
void draw_group_all(Ctx& c) {
  QPainterPath p;
  p.addRoundedRect(QRectF(2.5, 5.5, c.w - 5, c.h - 8), 2, 2);
  stroke(c, p, 1.3);
  stroke(c, lines({{{4.5, 3.5}, {c.w - 4.5, 3.5}}, {{6.5, 1.5}, {c.w - 6.5, 1.5}}}), 1.1);
}

void draw_introduce(Ctx& c) {  // an open book
  const double m = c.w / 2;
  QPainterPath p;
  p.moveTo(m, 5);
  p.quadTo(m - 4, 3, 2.5, 3.5);
  p.lineTo(2.5, c.h - 4);
  p.quadTo(m - 4, c.h - 4.5, m, c.h - 2.5);
  p.quadTo(m + 4, c.h - 4.5, c.w - 2.5, c.h - 4);
  p.lineTo(c.w - 2.5, 3.5);
  p.quadTo(m + 4, 3, m, 5);
  // The outline has just returned to the top of the spine, so one more segment draws the spine
  // without a moveTo.
  p.lineTo(m, c.h - 2.5);
  stroke(c, p, 1.3);
}

// The can is left open at the top, since the lid is a separate, wider line just above it.
void draw_trash(Ctx& c) {
  QPainterPath p;
  p.moveTo(4, 5.5);
  p.lineTo(5, c.h - 2);
  p.lineTo(c.w - 5, c.h - 2);
  p.lineTo(c.w - 4, 5.5);
  stroke(c, p, 1.3);
  stroke(c, lines({{{2.5, 4.5}, {c.w - 2.5, 4.5}}, {{7, 2}, {c.w - 7, 2}},
                   {{c.w / 2 - 2, 8}, {c.w / 2 - 2, c.h - 5}}, {{c.w / 2 + 2, 8}, {c.w / 2 + 2, c.h - 5}}}),
         1.2);
}

void draw_inbox(Ctx& c) {
  QPainterPath p;
  p.moveTo(2.5, c.h / 2 + 1);
  p.lineTo(5, 3);
  p.lineTo(c.w - 5, 3);
  p.lineTo(c.w - 2.5, c.h / 2 + 1);
  p.lineTo(c.w - 2.5, c.h - 3);
  p.lineTo(2.5, c.h - 3);
  p.closeSubpath();
  // A second subpath for the shelf with its dip. It begins and ends on the side corners of the
  // closed tray, so the lines meet there.
  p.moveTo(2.5, c.h / 2 + 1);
  p.lineTo(6.5, c.h / 2 + 1);
  p.lineTo(7.5, c.h / 2 + 3);
  p.lineTo(c.w - 7.5, c.h / 2 + 3);
  p.lineTo(c.w - 6.5, c.h / 2 + 1);
  p.lineTo(c.w - 2.5, c.h / 2 + 1);
  stroke(c, p, 1.3);
}

// Sized from the picture, so the same drawer serves the 18 wide GROUP_SEARCH and the 16 wide
// SEARCH.
void draw_search(Ctx& c) { stroke(c, magnifier(1.5, 1.5, std::min(c.w, c.h) - 2.5), 1.4); }

void draw_zoom(Ctx& c, bool in) {
  const double s = std::min(c.w, c.h) - 3;
  stroke(c, magnifier(2, 2, s), 1.4);
  // 0.31 s is the centre of the lens that magnifier() draws with a diameter of 0.62 s, and must
  // follow if that changes. For a 20 x 20 picture s is 17, so the sign is centred at 7.27 with
  // arms of 2.55.
  const double cx = 2 + s * 0.31, cy = 2 + s * 0.31, r = s * 0.15;
  stroke(c, lines({{{cx - r, cy}, {cx + r, cy}}}), 1.3);
  if (in) stroke(c, lines({{{cx, cy - r}, {cx, cy + r}}}), 1.3);
}

void draw_triangle_mark(Ctx& c, bool expanded) {
  QPainterPath p;
  if (expanded)
    p = polygon_path({{1, 2.5}, {c.w - 1, 2.5}, {c.w / 2, c.h - 1.5}});
  else
    p = polygon_path({{2.5, 1}, {c.w - 1.5, c.h / 2}, {2.5, c.h - 1}});
  // darker() divides the brightness by its percentage: 130 darkens the grey on light backgrounds,
  // while 80 makes it 1.25 times brighter on dark ones. Either way the mark stands out more than
  // the plain muted colour.
  fill(c, p, c.muted().darker(c.dark ? 80 : 130));
}

void draw_cloud_download(Ctx& c) {
  // The drawer is used at 20 and at 12 units; the small one gets a thinner pen so that its cloud
  // and arrow don't run together.
  stroke(c, cloud(1.5, c.h * 0.15, c.w - 3, c.h * 0.6), c.w > 14 ? 1.3 : 1.0);
  const double x = c.w / 2;
  stroke(c, lines({{{x, c.h * 0.45}, {x, c.h - 1.5}}, {{x - c.w * 0.14, c.h - 1.5 - c.w * 0.14}, {x, c.h - 1.5}},
                   {{x + c.w * 0.14, c.h - 1.5 - c.w * 0.14}, {x, c.h - 1.5}}}),
         c.w > 14 ? 1.3 : 1.0);
}

void draw_comments(Ctx& c) {
  QPainterPath p;
  p.addRoundedRect(QRectF(2, 3, c.w - 4, c.h - 7.5), 3, 3);
  // The tail starts half a unit above the lower edge of the bubble (h - 5 against h - 4.5), so
  // that the union is one shape without a seam.
  p = p.united(polygon_path({{5, c.h - 5}, {9, c.h - 5}, {5, c.h - 1.5}}));
  fill(c, p, c.dark ? QColor(0x91, 0x6B, 0x6B) : QColor(0xBC, 0x8A, 0x8A));
  c.p.setPen(c.pen(1.1, Qt::white));
  c.p.drawLine(QPointF(5, 6.5), QPointF(c.w - 5, 6.5));
  c.p.drawLine(QPointF(5, 9), QPointF(c.w - 7, 9));
}

// Editor bullets: 0 plain, 1 hovered, 2 folded, 3 folded hovered, 4 foldable hovered.
void draw_bullet(Ctx& c, int kind) {
  const double cx = c.w / 2, cy = c.h / 2;
  const QColor dot = c.dark ? QColor(0xAF, 0xAD, 0xA7) : QColor(0x30, 0x30, 0x30);
  // Hover comes before folded in the choice of colours below: kind 3 gets the accent halo and dot,
  // and the grey halo is left to kind 2. Kind 0 has no halo at all.
  const bool hover = kind == 1 || kind == 3 || kind == 4;
  const bool folded = kind == 2 || kind == 3;
  if (folded || hover) {
    QPainterPath halo;
    halo.addEllipse(QPointF(cx, cy), c.w * 0.46, c.h * 0.46);
    // The accent is rebuilt from its parts to give it an alpha of 70 out of 255. The grey halo is
    // white or black with a low alpha, so it tints whatever lies under it.
    fill(c, halo, hover ? QColor(kAccent.red(), kAccent.green(), kAccent.blue(), 70)
                        : (c.dark ? QColor(255, 255, 255, 50) : QColor(0, 0, 0, 38)));
  }
  QPainterPath d;
  // The dot has a fixed radius while the halo follows the picture size: 2.6 against about 7.8 at
  // 17 x 17.
  d.addEllipse(QPointF(cx, cy), 2.6, 2.6);
  fill(c, d, hover ? kAccent : dot);
  if (kind == 4) {  // a small chevron says the list below can be folded
    stroke(c, lines({{{cx - 2, c.h - 3.2}, {cx, c.h - 1.6}}, {{cx + 2, c.h - 3.2}, {cx, c.h - 1.6}}}), 0.9, kAccent);
  }
}

void draw_checked(Ctx& c) {
  QPainterPath p;
  p.moveTo(c.w * 0.2, c.h * 0.52);
  p.lineTo(c.w * 0.42, c.h * 0.74);
  p.lineTo(c.w * 0.82, c.h * 0.28);
  stroke(c, p, 1.6);
}

// A little mind map: a root and three branches.
void draw_mindmap_button(Ctx& c, bool hover) {
  const QColor col = hover ? kAccent : c.ink();
  QPainterPath links;
  links.moveTo(5, c.h / 2);
  links.cubicTo(8, c.h / 2, 8, 3.5, c.w - 5, 3.5);
  links.moveTo(5, c.h / 2);
  links.lineTo(c.w - 5, c.h / 2);
  links.moveTo(5, c.h / 2);
  links.cubicTo(8, c.h / 2, 8, c.h - 3.5, c.w - 5, c.h - 3.5);
  stroke(c, links, 1.1, col);
  QPainterPath nodes;
  // The links start at x = 5, inside the root box that reaches from 1.5 to 6.5, and end inside the
  // branch boxes. Filling the nodes after the links hides those ends.
  nodes.addRoundedRect(QRectF(1.5, c.h / 2 - 2, 5, 4), 1, 1);
  for (double y : {3.5, c.h / 2, c.h - 3.5}) nodes.addRoundedRect(QRectF(c.w - 5.5, y - 1.5, 4, 3), 1, 1);
  fill(c, nodes, col);
}

void draw_palette(Ctx& c) {  // the style menu button
  QPainterPath p;
  p.addRoundedRect(QRectF(2, 3, c.w - 4, c.h - 6), 2.5, 2.5);
  stroke(c, p, 1.3);
  // A stem that forks in the middle. At 20 x 20 it runs from (5, 8) to (10, 8) and then to (15,
  // 6.5) and (15, 13.5).
  stroke(c, lines({{{5, c.h / 2 - 2}, {c.w / 2, c.h / 2 - 2}}, {{c.w / 2, c.h / 2 - 2}, {c.w - 5, 6.5}},
                   {{c.w / 2, c.h / 2 - 2}, {c.w - 5, c.h - 6.5}}}),
         1.1);
}

// The five layouts of the style picker: logic chart, balance chart, timeline, tree chart, org
// chart. The current style is drawn in the accent colour, the others ("N") in grey.
void draw_layout(Ctx& c, int style, bool current) {
  const QColor col = current ? kAccent : c.ink();
  const double w = c.w, h = c.h;
  // Links are collected in l and nodes in n, so that each kind is painted in one call after the
  // switch. The helper below takes the centre of a node, which lets links and nodes share their
  // coordinates.
  QPainterPath l;
  QPainterPath n;
  auto node = [&](double x, double y, double nw, double nh) { n.addRoundedRect(QRectF(x - nw / 2, y - nh / 2, nw, nh), 1, 1); };
  switch (style) {
    case 1:  // logic: root at the left, branches to the right
      node(4, h / 2, 5, 4);
      for (double y : {4.0, h / 2, h - 4}) {
        l.moveTo(6, h / 2);
        // Both control points lie at x = 10, one at the root's height and one at the branch's, so
        // the curve leaves and arrives horizontally.
        l.cubicTo(10, h / 2, 10, y, w - 6, y);
        node(w - 4, y, 5, 3);
      }
      break;
    case 2:  // balance: root in the middle, branches on both sides
      node(w / 2, h / 2, 6, 4);
      for (double y : {5.0, h - 5}) {
        l.moveTo(w / 2, h / 2);
        l.cubicTo(w / 2 - 4, h / 2, w / 2 - 4, y, 4, y);
        l.moveTo(w / 2, h / 2);
        l.cubicTo(w / 2 + 4, h / 2, w / 2 + 4, y, w - 4, y);
        node(3, y, 4, 3);
        node(w - 3, y, 4, 3);
      }
      break;
    case 3:  // timeline: a line with events above and below
      l.moveTo(2, h / 2);
      l.lineTo(w - 2, h / 2);
      for (int i = 0; i < 3; ++i) {
        // Three events spread evenly with 5 units kept free at each end: at a width of 21, x is 5,
        // 10.5 and 16. The odd one hangs below the line, the others stand above it.
        const double x = 5 + i * (w - 10) / 2;
        const double y = i % 2 ? h - 4 : 4;
        l.moveTo(x, h / 2);
        l.lineTo(x, y);
        node(x, y, 5, 3);
      }
      break;
    case 4:  // tree: root at the top left, children indented below
      node(5, 4, 6, 4);
      l.moveTo(4, 6);
      l.lineTo(4, h - 4);
      for (double y : {h / 2, h - 4}) {
        l.moveTo(4, y);
        // The link ends 1.5 units inside the child's box, which begins at w - 9.5, so no gap shows
        // between them.
        l.lineTo(w - 8, y);
        node(w - 6, y, 7, 3);
      }
      break;
    default:  // org chart: root on top, children in a row below
      node(w / 2, 4, 7, 4);
      l.moveTo(w / 2, 6);
      l.lineTo(w / 2, h / 2);
      // The outer two children and the crossbar are one line: up from the left child, across, and
      // down to the right one. The middle child gets its own segment from the crossbar.
      l.moveTo(4, h - 4);
      l.lineTo(4, h / 2);
      l.lineTo(w - 4, h / 2);
      l.lineTo(w - 4, h - 4);
      l.moveTo(w / 2, h / 2);
      l.lineTo(w / 2, h - 4);
      for (double x : {4.0, w / 2, w - 4}) node(x, h - 3.5, 5, 3);
      break;
  }
  // Links first, so that the filled nodes cover their ends.
  stroke(c, l, 1.0, col);
  fill(c, n, col);
}

void draw_save(Ctx& c) {
  const double x = c.w / 2;
  // A shaft and two wings that share the tip at 0.62 h. The tray begins at 0.6 h, so the arrow
  // ends level with its opening.
  stroke(c, lines({{{x, 2}, {x, c.h * 0.62}}, {{x - 4, c.h * 0.62 - 4}, {x, c.h * 0.62}}, {{x + 4, c.h * 0.62 - 4}, {x, c.h * 0.62}}}),
         1.4);
  QPainterPath tray;
  tray.moveTo(2.5, c.h * 0.6);
  tray.lineTo(2.5, c.h - 2.5);
  tray.lineTo(c.w - 2.5, c.h - 2.5);
  tray.lineTo(c.w - 2.5, c.h * 0.6);
  stroke(c, tray, 1.4);
}

void draw_globe(Ctx& c) {
  const QRectF r(2, 2, c.w - 4, c.h - 4);
  QPainterPath p;
  p.addEllipse(r);
  // The inner ellipse keeps the full height but loses 28% of the width on each side, which makes
  // it read as a meridian; the straight line is the equator.
  p.addEllipse(r.adjusted(r.width() * 0.28, 0, -r.width() * 0.28, 0));
  p.moveTo(r.left(), r.center().y());
  p.lineTo(r.right(), r.center().y());
  stroke(c, p, 1.2);
}

void draw_lock(Ctx& c) {
  QPainterPath body;
  body.addRoundedRect(QRectF(3, c.h * 0.45, c.w - 6, c.h * 0.5), 2, 2);
  fill(c, body);
  QPainterPath shackle;
  shackle.moveTo(c.w * 0.3, c.h * 0.46);
  shackle.lineTo(c.w * 0.3, c.h * 0.3);
  // Starts at the left (180 degrees) and sweeps -180, clockwise in Qt's terms, so it passes over
  // the top and ends at the right leg. A positive sweep would bend it down into the body.
  shackle.arcTo(QRectF(c.w * 0.3, c.h * 0.08, c.w * 0.4, c.h * 0.42), 180, -180);
  // Both legs end at 0.46 h, just below the upper edge of the body at 0.45 h, so the shackle
  // touches the body.
  shackle.lineTo(c.w * 0.7, c.h * 0.46);
  stroke(c, shackle, 1.5);
}

void draw_sliders(Ctx& c) {  // general settings
  stroke(c, lines({{{3, 5}, {c.w - 3, 5}}, {{3, c.h / 2}, {c.w - 3, c.h / 2}}, {{3, c.h - 5}, {c.w - 3, c.h - 5}}}), 1.3);
  QPainterPath knobs;
  knobs.addEllipse(QPointF(c.w * 0.65, 5), 2.2, 2.2);
  knobs.addEllipse(QPointF(c.w * 0.35, c.h / 2), 2.2, 2.2);
  knobs.addEllipse(QPointF(c.w * 0.55, c.h - 5), 2.2, 2.2);
  fill(c, knobs);
}

void draw_gear(Ctx& c) {  // advanced settings
  const QPointF m(c.w / 2, c.h / 2);
  QPainterPath teeth;
  // Eight short spokes 45 degrees apart, from 0.28 to 0.44 of the width. The thick pen turns them
  // into teeth, and the ring of radius 0.29 drawn next joins their inner ends.
  for (int i = 0; i < 8; ++i) {
    const double a = M_PI * i / 4;
    teeth.moveTo(m + QPointF(std::cos(a), std::sin(a)) * (c.w * 0.28));
    teeth.lineTo(m + QPointF(std::cos(a), std::sin(a)) * (c.w * 0.44));
  }
  stroke(c, teeth, 2.2);
  QPainterPath ring;
  ring.addEllipse(m, c.w * 0.29, c.h * 0.29);
  stroke(c, ring, 1.5);
  QPainterPath hole;
  hole.addEllipse(m, c.w * 0.1, c.h * 0.1);
  stroke(c, hole, 1.2);
}

// cx is the middle and top the upper edge. The head ends at 0.42 h, while the shoulder curve peaks
// at about 0.66 h (its control points at 0.55 h pull it only three quarters of the way), so a gap
// stays between them.
QPainterPath person(double cx, double top, double w, double h) {
  QPainterPath p;
  p.addEllipse(QRectF(cx - w * 0.2, top, w * 0.4, h * 0.42));
  QPainterPath body;
  body.moveTo(cx - w * 0.42, top + h);
  body.cubicTo(cx - w * 0.42, top + h * 0.55, cx + w * 0.42, top + h * 0.55, cx + w * 0.42, top + h);
  body.closeSubpath();
  return p.united(body);
}

void draw_account(Ctx& c) { stroke(c, person(c.w / 2, 2.5, c.w - 5, c.h - 4.5), 1.3); }

void draw_avatar(Ctx& c) {
  QPainterPath disc;
  disc.addEllipse(QRectF(0, 0, c.w, c.h));
  fill(c, disc, QColor(0xC8, 0xCC, 0xD2));
  // The figure reaches from 0.2 h to 1.05 h, past the lower edge, and its shoulders would stick
  // out of the disc without the clip.
  c.p.setClipPath(disc);
  fill(c, person(c.w / 2, c.h * 0.2, c.w * 0.8, c.h * 0.85), QColor(0xF4, 0xF5, 0xF7));
  c.p.setClipping(false);
}

void draw_qrcode(Ctx& c) {
  const double s = std::min(c.w, c.h);
  // The picture is a grid of 7 x 7 modules inside a margin of 1; at 20 x 20 a module is 18 / 7,
  // about 2.57. Each corner square takes 3 modules, which leaves one free between neighbours.
  const double u = (s - 2) / 7;
  QPainterPath p;
  for (const QPointF& o : {QPointF(1, 1), QPointF(1 + 4 * u, 1), QPointF(1, 1 + 4 * u)}) {
    p.addRect(QRectF(o, QSizeF(3 * u, 3 * u)));
    p.addRect(QRectF(o + QPointF(u, u), QSizeF(u, u)));
  }
  // The inner square lies within the outer one, so odd-even filling leaves it empty and each
  // corner mark becomes a frame.
  p.setFillRule(Qt::OddEvenFill);
  fill(c, p);
  QPainterPath dots;
  // These few modules fill the fourth corner, whose top left is at module (4, 4), where the loop
  // above places no frame.
  dots.addRect(QRectF(1 + 4 * u, 1 + 4 * u, u, u));
  dots.addRect(QRectF(1 + 6 * u, 1 + 5 * u, u, 2 * u));
  dots.addRect(QRectF(1 + 5 * u, 1 + 6 * u, u, u));
  fill(c, dots);
}

// Plain glyphs for the two sign-in buttons: white on the button colour.
void draw_fruit(Ctx& c) {
  QPainterPath p;
  p.addEllipse(QRectF(c.w * 0.14, c.h * 0.28, c.w * 0.4, c.h * 0.62));
  p.addEllipse(QRectF(c.w * 0.46, c.h * 0.28, c.w * 0.4, c.h * 0.62));
  QPainterPath leaf;
  leaf.moveTo(c.w * 0.5, c.h * 0.26);
  leaf.quadTo(c.w * 0.5, c.h * 0.04, c.w * 0.72, c.h * 0.04);
  leaf.quadTo(c.w * 0.72, c.h * 0.24, c.w * 0.5, c.h * 0.26);
  // The two lobes overlap between 0.46 and 0.54 of the width. Without simplified() the odd-even
  // rule would leave that strip as a hole.
  fill(c, p.simplified().united(leaf), Qt::white);
}

void draw_chat(Ctx& c) {
  QPainterPath a;
  a.addEllipse(QRectF(c.w * 0.02, c.h * 0.1, c.w * 0.62, c.h * 0.52));
  a = a.united(polygon_path({{c.w * 0.12, c.h * 0.5}, {c.w * 0.24, c.h * 0.56}, {c.w * 0.08, c.h * 0.7}}));
  QPainterPath b;
  b.addEllipse(QRectF(c.w * 0.4, c.h * 0.38, c.w * 0.56, c.h * 0.46));
  b = b.united(polygon_path({{c.w * 0.84, c.h * 0.74}, {c.w * 0.74, c.h * 0.8}, {c.w * 0.9, c.h * 0.92}}));
  // The order matters from here: the back bubble is painted, a gap is erased from it, and then the
  // front bubble goes into the gap.
  fill(c, a, Qt::white);
  c.p.setCompositionMode(QPainter::CompositionMode_Clear);
  QPainterPath gap;
  // Larger than the body of the front bubble by 4% of the picture on each side. What remains is a
  // transparent rim that parts the two white bubbles on any button colour.
  gap.addEllipse(QRectF(c.w * 0.36, c.h * 0.34, c.w * 0.64, c.h * 0.54));
  fill(c, gap, Qt::black);
  // The front bubble has to be painted in the normal mode; in clear mode it would be erased as
  // well.
  c.p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  fill(c, b, Qt::white);
}

void draw_mask(Ctx& c, bool black, bool newer) {
  // The newer masks have a lower alpha, 110 against 160 for black and 140 against 190 for white,
  // so more of what lies behind them shows through.
  c.p.fillRect(QRectF(0, 0, c.w, c.h), black ? QColor(0, 0, 0, newer ? 110 : 160) : QColor(255, 255, 255, newer ? 140 : 190));
}

// A quiet paper texture tile for exported images.
void draw_paper(Ctx& c) {
  c.p.fillRect(QRectF(0, 0, c.w, c.h), QColor(0xFC, 0xFB, 0xF8));
  c.p.setPen(Qt::NoPen);
  c.p.setBrush(QColor(0, 0, 0, 10));
  // A fixed start value and unsigned arithmetic, which wraps by definition, place the specks
  // identically in every build.
  unsigned seed = 7;
  for (int i = 0; i < 260; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a short cycle, so they are shifted out first.
    // The remainder gives 0 to 159 for a 160 wide tile; a picture narrower than 1 would divide by
    // zero.
    const double x = (seed >> 8) % int(c.w);
    seed = seed * 1103515245u + 12345u;
    const double y = (seed >> 8) % int(c.h);
    c.p.drawEllipse(QPointF(x, y), 0.7, 0.7);
  }
}

void draw_cover(Ctx& c, bool bottom) {
  QLinearGradient g(0, 0, c.w, c.h);
  g.setColorAt(0, QColor(0xE8, 0xF0, 0xFF));
  g.setColorAt(1, QColor(0xD4, 0xE3, 0xFF));
  c.p.fillRect(QRectF(0, 0, c.w, c.h), g);
  c.p.setPen(Qt::NoPen);
  for (int i = 0; i < 5; ++i) {
    // Five glows from left to right, each wider than the one before: at 800 x 200 the first is at
    // x = 80 with radius 100, the last at 720 with radius 180. The bottom cover mirrors their
    // height from 0.8 h to 0.2 h.
    QRadialGradient r(QPointF(c.w * (0.1 + 0.2 * i), bottom ? c.h * 0.2 : c.h * 0.8), c.h * (0.5 + 0.1 * i));
    r.setColorAt(0, QColor(0x37, 0x7B, 0xFF, 40));
    r.setColorAt(1, QColor(0x37, 0x7B, 0xFF, 0));
    c.p.setBrush(r);
    // The whole picture can be filled each time, since beyond its radius the gradient stays at its
    // last colour, which is fully transparent.
    c.p.drawRect(QRectF(0, 0, c.w, c.h));
  }
  QPainterPath wave;
  const double y0 = bottom ? c.h * 0.12 : c.h * 0.88;
  wave.moveTo(0, y0);
  // Arcs of an eighth of the width that bend up and down in turn. A quadratic curve goes halfway
  // to its control point, so the offset of 10 makes waves 5 units high.
  for (int i = 0; i <= 8; ++i) wave.quadTo(c.w * (i + 0.5) / 8, y0 + (i % 2 ? 10 : -10), c.w * (i + 1) / 8, y0);
  stroke(c, wave, 1.5, QColor(255, 255, 255, 160));
}

// Message-box icons: warning, error, information.
void draw_msg(Ctx& c, int kind) {
  const QRectF r(1, 1, c.w - 2, c.h - 2);
  if (kind == 0) {
    QPainterPath t = polygon_path({{c.w / 2, 2}, {c.w - 1.5, c.h - 3}, {1.5, c.h - 3}});
    // The outline has the colour of the filling, and its round joins soften the corners of the
    // triangle.
    c.p.setPen(c.pen(2.5, QColor(0xF2, 0xA9, 0x00)));
    c.p.setBrush(QColor(0xF2, 0xA9, 0x00));
    c.p.drawPath(t);
    stroke(c, lines({{{c.w / 2, c.h * 0.36}, {c.w / 2, c.h * 0.62}}}), 2.6, Qt::white);
    fill(c, [&] { QPainterPath d; d.addEllipse(QPointF(c.w / 2, c.h * 0.76), 1.6, 1.6); return d; }(), Qt::white);
    // The triangle is complete; the disc below belongs to the other two kinds.
    return;
  }
  QPainterPath disc;
  disc.addEllipse(r);
  fill(c, disc, kind == 1 ? QColor(0xE0, 0x43, 0x3B) : kAccent);
  if (kind == 1) {
    // Both coordinates of the cross are taken from the width, so this icon has to be square, as
    // its 32 x 32 entry is.
    const double a = c.w * 0.33, b = c.w * 0.67;
    stroke(c, lines({{{a, a}, {b, b}}, {{b, a}, {a, b}}}), 2.6, Qt::white);
  } else {
    stroke(c, lines({{{c.w / 2, c.h * 0.44}, {c.w / 2, c.h * 0.74}}}), 2.6, Qt::white);
    fill(c, [&] { QPainterPath d; d.addEllipse(QPointF(c.w / 2, c.h * 0.29), 1.7, 1.7); return d; }(), Qt::white);
  }
}

// ------------------------------------------------------------------ the table

QString two_digits(int n) { return n < 10 ? QStringLiteral("0%1").arg(n) : QString::number(n); }

// Builds the full list of pictures. The order of the rows is the order in which main draws them
// and lists them in the .qrc.
std::vector<Art> table() {
  std::vector<Art> t;
  // The drawers run long after this function has returned, so those that need a loop value capture
  // a copy of it, not a reference.
  auto add = [&](const QString& name, int w, int h, unsigned v, Drawer d) { t.push_back({name, w, h, v, std::move(d)}); };

  // The start animation: the mark draws itself, then a light sweeps round it.
  for (int n = 1; n <= 58; ++n) {
    // The V is finished at frame 36 (frame 18 shows half of it). The ring then takes the remaining
    // 22 frames, from 1/22 at frame 37 to a full turn at frame 58.
    const double progress = std::min(1.0, n / 36.0);
    const double ring = n > 36 ? (n - 36) / 22.0 : 0;
    add(QStringLiteral("ANILOGO") + two_digits(n), 120, 120, V2X, [=](Ctx& c) { draw_logo(c, progress, 1, ring); });
  }
  add(QStringLiteral("ABOUT_LOGO"), 64, 64, V2X | VW, [](Ctx& c) {
    draw_logo(c, 1, 1, 0);
    if (!c.dark) return;
    // On dark backgrounds a light rim keeps the mark apart from the window.
    const double s = std::min(c.w, c.h), m = s * 0.06;
    // The same box as in draw_logo, so that the rim follows the edge of the mark exactly.
    const QRectF box((c.w - s) / 2 + m, (c.h - s) / 2 + m, s - 2 * m, s - 2 * m);
    c.p.setOpacity(1);
    c.p.setBrush(Qt::NoBrush);
    c.p.setPen(c.pen(s * 0.02, QColor(0xDC, 0xDC, 0xDC, 200)));
    c.p.drawRoundedRect(box, box.width() * 0.24, box.width() * 0.24);
  });
  add(QStringLiteral("ABOUT_LOGO_30P"), 96, 96, V2X, [](Ctx& c) { draw_logo(c, 1, 0.3, 0); });
  add(QStringLiteral("POWEREDBY"), 66, 66, 0, [](Ctx& c) { draw_logo(c, 1, 1, 0); });

  // Folder tree.
  const int fi = 18;
  add(QStringLiteral("NEW_SHEET"), fi, fi, V2X | VW, draw_new_sheet);
  add(QStringLiteral("GROUP_SEARCH"), fi, fi, V2X | VW, draw_search);
  add(QStringLiteral("GROUP_ALL"), fi, fi, V2X | VW, draw_group_all);
  add(QStringLiteral("GROUP_IOCN_INTRODUCE"), fi, fi, V2X | VW, draw_introduce);
  add(QStringLiteral("GROUP_TRASH"), fi, fi, V2X | VW, draw_trash);
  add(QStringLiteral("GROUP_INBOX"), fi, fi, V2X | VW, draw_inbox);
  int seq = 0;
  for (int n = 1; n <= 179; ++n) {
    if (n >= 66 && n <= 80) continue;
    // Counts the icons made and not their numbers, so the skipped range leaves no hole in the
    // pictures: 65 has seq 64 and 81 has seq 65. Moving the range would change the picture of each
    // icon after it.
    const int s = seq++;
    add(QStringLiteral("GROUP_ICON_") + two_digits(n), fi, fi, V2X | VW, [s](Ctx& c) { draw_folder_icon(c, s); });
  }
  add(QStringLiteral("GROUP_COL"), 9, 9, V2X | VW, [](Ctx& c) { draw_triangle_mark(c, false); });
  add(QStringLiteral("GROUP_EXP"), 9, 9, V2X | VW, [](Ctx& c) { draw_triangle_mark(c, true); });

  // Lists, editor, menus.
  add(QStringLiteral("CLOUDDOWNLOAD"), 20, 20, V2X | VW, draw_cloud_download);
  add(QStringLiteral("CLOUDDOWNLOAD_TINY"), 12, 12, V2X | VW, draw_cloud_download);
  add(QStringLiteral("COMMENTS"), 17, 17, V2X | VW, draw_comments);
  // The position of a name is the kind handed to draw_bullet, so the order here must match the
  // numbering there.
  const char* bullets[] = {"BULLET", "BULLET_ON", "BULLET_FOLDED", "BULLET_FOLDED_ON", "BULLET_FOLDABLE_ON"};
  for (int k = 0; k < 5; ++k) add(QString::fromLatin1(bullets[k]), 17, 17, V2X | VW, [k](Ctx& c) { draw_bullet(c, k); });
  add(QStringLiteral("CHECKED"), 16, 16, V2X | VW, draw_checked);
  add(QStringLiteral("SEARCH"), 16, 16, V2X | VW, draw_search);

  // Mind map.
  add(QStringLiteral("MINDMAP_BUTTON"), 17, 17, V2X | VW, [](Ctx& c) { draw_mindmap_button(c, false); });
  add(QStringLiteral("MINDMAP_BUTTON_MOUSEON"), 17, 17, V2X | VW, [](Ctx& c) { draw_mindmap_button(c, true); });
  add(QStringLiteral("MINDMAP_STYLES"), 20, 20, V2X | VW, draw_palette);
  // The number goes into the name and also selects the case in draw_layout, where 5 is handled by
  // the default branch.
  for (int s = 1; s <= 5; ++s) {
    add(QStringLiteral("MINDMAP_STYLE%1").arg(s), 21, 21, V2X | VW, [s](Ctx& c) { draw_layout(c, s, true); });
    add(QStringLiteral("MINDMAP_STYLE%1N").arg(s), 21, 21, V2X | VW, [s](Ctx& c) { draw_layout(c, s, false); });
  }
  add(QStringLiteral("ZOOM_IN"), 20, 20, V2X | VW, [](Ctx& c) { draw_zoom(c, true); });
  add(QStringLiteral("ZOOM_OUT"), 20, 20, V2X | VW, [](Ctx& c) { draw_zoom(c, false); });
  add(QStringLiteral("SAVE_MINDMAP"), 20, 20, V2X | VW, draw_save);

  // Dialogs.
  add(QStringLiteral("SHARE_PUBLIC"), 20, 20, V2X | VW, draw_globe);
  add(QStringLiteral("SHARE_PRIVATE"), 20, 20, V2X | VW, draw_lock);
  add(QStringLiteral("SETTINGS_GENERAL"), 20, 20, V2X | VW, draw_sliders);
  add(QStringLiteral("SETTINGS_ADV"), 20, 20, V2X | VW, draw_gear);
  add(QStringLiteral("SETTINGS_ACCOUNT"), 20, 20, V2X | VW, draw_account);
  // No "_W" variant for these and the entries down to the QR code: main writes a plain and a "_2X"
  // file for each.
  add(QStringLiteral("MSG_WARNING"), 32, 32, V2X, [](Ctx& c) { draw_msg(c, 0); });
  add(QStringLiteral("MSG_ERROR"), 32, 32, V2X, [](Ctx& c) { draw_msg(c, 1); });
  add(QStringLiteral("MSG_INFO"), 32, 32, V2X, [](Ctx& c) { draw_msg(c, 2); });
  add(QStringLiteral("APPLE_LOGO"), 22, 22, V2X, draw_fruit);
  add(QStringLiteral("WECHAT_LOGO"), 24, 24, V2X, draw_chat);
  add(QStringLiteral("DEFAULT_AVATAR"), 80, 80, V2X, draw_avatar);
  add(QStringLiteral("QRCODE"), 20, 20, V2X, draw_qrcode);

  // Backdrops and export pages.
  add(QStringLiteral("BLACK_MASK"), 32, 32, 0, [](Ctx& c) { draw_mask(c, true, false); });
  // The masks and export pages have no variants, so each is a single file at 1x.
  add(QStringLiteral("BLACK_MASK_WIN11"), 32, 32, 0, [](Ctx& c) { draw_mask(c, true, true); });
  add(QStringLiteral("WHITE_MASK"), 32, 32, 0, [](Ctx& c) { draw_mask(c, false, false); });
  add(QStringLiteral("WHITE_MASK_WIN11"), 32, 32, 0, [](Ctx& c) { draw_mask(c, false, true); });
  add(QStringLiteral("JPG_TEMPLATE_BG"), 160, 160, 0, draw_paper);
  add(QStringLiteral("JPG_TEMPLATE_COVER"), 800, 200, 0, [](Ctx& c) { draw_cover(c, false); });
  add(QStringLiteral("JPG_TEMPLATE_COVER_BOTTOM"), 800, 200, 0, [](Ctx& c) { draw_cover(c, true); });
  return t;
}

// Draws one variant and saves it. False means that the picture could not be written, and main then
// stops.
bool render(const Art& a, bool dark, int factor, const QString& path) {
  QImage img(a.w * factor, a.h * factor, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
  img.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is converted and saved; an image shouldn't
    // be read while a painter is still active on it.
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before the drawer runs, so drawers work in 1x units and need not know the factor. The
    // larger file is drawn from the vectors at full detail, not enlarged from the small one.
    p.scale(factor, factor);
    Ctx c{p, double(a.w), double(a.h), dark};
    a.draw(c);
  }
  // Painting uses premultiplied alpha, while PNG stores plain alpha, hence the conversion before
  // saving.
  return img.convertToFormat(QImage::Format_ARGB32).save(path, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage ends with 2, a failure to create or write something with 1, so the calling build
  // can tell them apart.
  if (argc != 2) {
    std::fprintf(stderr, "usage: vello_artgen <output folder>\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  // Creates missing parent folders too, and succeeds if the folder is already there.
  if (!QDir().mkpath(out + QStringLiteral("/images"))) return 1;
  // The list is gathered in memory and written after the last picture. If one fails, the run ends
  // before the .qrc is touched.
  QString qrc;
  QTextStream q(&qrc);
  q << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/images\">\n";
  for (const Art& a : table()) {
    for (bool dark : {false, true}) {
      // Each row yields its files in the order plain, "_2X", "_W", "_W_2X", leaving out those
      // whose bit isn't set.
      if (dark && !(a.variants & VW)) continue;
      for (int factor : {1, 2}) {
        if (factor == 2 && !(a.variants & V2X)) continue;
        const QString name = a.name + (dark ? QStringLiteral("_W") : QString()) + (factor == 2 ? QStringLiteral("_2X") : QString());
        if (!render(a, dark, factor, out + QStringLiteral("/images/") + name + QStringLiteral(".png"))) {
          std::fprintf(stderr, "vello_artgen: cannot write %s\n", qPrintable(name));
          return 1;
        }
        // The alias drops the folder and the extension, so with the prefix above a picture is
        // reached as ":/images/SEARCH_W_2X".
        q << "  <file alias=\"" << name << "\">images/" << name << ".png</file>\n";
      }
    }
  }
  q << "</qresource>\n</RCC>\n";
  // Paths in a .qrc are relative to the file itself, so it has to stand beside the images folder
  // and not inside it.
  QFile f(out + QStringLiteral("/vello_images.qrc"));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(qrc.toUtf8()) < 0) return 1;
  return 0;
}
