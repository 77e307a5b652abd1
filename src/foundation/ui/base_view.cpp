/*
 * Each paint renders the whole view into a fresh image: background first, then the subclass's
 * content through the drawing operations, and the image is copied to the widget in one go. The
 * same pass measures the content height, which bounds the scroll offset and is handed to the
 * scroll bar. Wheel, touch, bar drags, resizes and direct calls change one shared offset, keep it
 * in range, repaint and then call the scrolled hook. The drawing operations subtract that offset
 * and cut pieces at the header and footer bands. They work through a painter pointer that is set
 * only while content is being drawn.
 */
#include "foundation/ui/base_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QTouchEvent>
#include <QWheelEvent>
#include <algorithm>

#include "foundation/delay.h"
#include "foundation/images.h"
#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/utils.h"

namespace {

// Replaces the alpha c already has. The clamp keeps callers' arithmetic within what QColor
// accepts, so 300 becomes 255 and -5 becomes 0.
QColor with_alpha(const QColor& c, int alpha) {
  QColor r = c;
  r.setAlpha(std::clamp(alpha, 0, 255));
  return r;
}

// Tests single UTF-16 units, so ideographs stored as surrogate pairs don't count. One match is
// enough, and empty text gives false.
bool has_cjk_ideograph(const QString& text) {
  for (QChar ch : text)
    if (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FA5) return true;
  return false;
}

// A rounded rectangle of four lines and four 90° arcs of diameter 2 × radius; the corners named
// square stay square (a rectangle cut by a band).
QPainterPath round_rect_path(const QRectF& r, qreal radius, bool square_top, bool square_bottom) {
  QPainterPath path;
  // The diameter is capped by the shorter side so that opposite arcs can't overlap: radius 8 on a
  // 100 × 10 rectangle gives min(16, 100, 10) = 10, which makes the ends half circles.
  const qreal d = std::min({2 * radius, r.width(), r.height()});
  if (d <= 0) {
    path.addRect(r);
    return path;
  }
  if (square_top) {
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
  } else {
    path.moveTo(r.left(), r.top() + d / 2);
    // Qt measures angles counter-clockwise from three o'clock, so starting at 180 with a sweep of
    // -90 runs clockwise from the left edge to the top. All four arcs turn this way, which keeps
    // the outline a single clockwise loop; the left edge comes from closeSubpath.
    path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    path.lineTo(r.right() - d / 2, r.top());
    path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
  }
  if (square_bottom) {
    path.lineTo(r.bottomRight());
    path.lineTo(r.bottomLeft());
  } else {
    path.lineTo(r.right(), r.bottom() - d / 2);
    path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
    path.lineTo(r.left() + d / 2, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
  }
  path.closeSubpath();
  return path;
}

}  // namespace

// No hook is called here, because a virtual call from this constructor would not reach the
// subclass. The opaque-paint attribute relies on paintEvent writing every pixel, and mouse
// tracking delivers moves with no button held, which hovering and the near-edge check need.
TznBaseView::TznBaseView(QWidget* owner, QWidget* form) : QWidget(owner), m_form(form) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(true);
  QFont f = font();
  set_ui_font(f);
  setFont(f);
  m_scrollbar = new TznScrollBar(this, form);
  m_scrollbar->set_on_dragging_scroll([this](QWidget*, int offset) { scrollbar_dragged(offset); });
  m_scrollbar->set_color(m_color);
}

TznBaseView::~TznBaseView() = default;

// Controls are created first so that the theme and layout hooks can already use them.
void TznBaseView::init_view() {
  create_controls(m_form);
  theme_changed();
  place_controls();
}

void TznBaseView::uninit_view() {
  // Set before anything is freed: from here on painting and repaint_view return at once, so
  // free_controls can't cause drawing with half-freed state.
  m_destroying = true;
  free_controls();
  delete m_scrollbar;
  // Cleared because events can still arrive before the widget itself is gone, and the handlers
  // test this pointer.
  m_scrollbar = nullptr;
  m_bg = QImage();
}

// The :: picks the free function; without it the call would resolve to this method and recurse.
int TznBaseView::scale(double value) const { return ::scale(value, m_form); }

void TznBaseView::set_color(const QColor& color) {
  m_color = color;
  if (m_scrollbar) m_scrollbar->set_color(color);
  update();
}

// The band height is kept twice: the field drives clipping and the scroll range, the top margin
// keeps a layout's children out of the band. h is used as given, so callers scale it.
void TznBaseView::set_fixed_header(int h) {
  m_fixed_header = h;
  QMargins m = contentsMargins();
  m.setTop(h);
  setContentsMargins(m);
}

void TznBaseView::set_fixed_footer(int h) {
  m_fixed_footer = h;
  QMargins m = contentsMargins();
  m.setBottom(h);
  setContentsMargins(m);
}

void TznBaseView::place_controls() {
  arrange_controls();
  repaint_view();
}

void TznBaseView::theme_changed() {
  // Runs before the bar is coloured, since the hook may change m_color.
  apply_theme();
  load_mask();
  if (m_scrollbar) {
    m_scrollbar->set_color(m_color);
    m_scrollbar->theme_changed();
  }
  repaint_view();
}

// The mask isn't reloaded here because fill_background stretches it to whatever size is being
// filled. apply_ppi comes after the layout, so it sees controls in their new places.
void TznBaseView::ppi_changed() {
  if (m_scrollbar) m_scrollbar->ppi_changed();
  apply_theme();
  arrange_controls();
  apply_ppi();
  repaint_view();
}

void TznBaseView::load_mask() {
  // Dropped first, so an unblurred view keeps no mask. If loading fails the image stays null and
  // fill_background falls back to the plain colour.
  m_bg = QImage();
  if (!m_blurred) return;
  QString name = theme_mgr()->is_dark() ? QStringLiteral("black_mask") : QStringLiteral("white_mask");
  if (is_win10_1803_or_later()) name += QStringLiteral("_win11");
  m_bg.loadFromData(TznImages::load_image_original_as_stream(name), "PNG");
}

void TznBaseView::set_blurred(bool blurred) {
  m_blurred = blurred;
  if (m_scrollbar) m_scrollbar->set_blur(blurred);
  // Goes through the full theme change because the mask is loaded there; the apply_theme hook
  // therefore runs too.
  theme_changed();
}

void TznBaseView::set_loaded(bool loaded) {
  m_loaded = loaded;
  if (loaded) {
    // Remembering the height makes a later resize event with the same height return early, so
    // loading alone doesn't flash the scroll bar.
    m_last_height = height();
    if (m_scrollbar) m_scrollbar->ppi_changed();
  }
}

void TznBaseView::end_update() {
  // Calls nest: after two begin_update calls only the second end_update repaints. A surplus call
  // is ignored and can't drive the counter negative.
  if (m_updating > 0 && --m_updating == 0) repaint_view();
}

// ---------------------------------------------------------------- painting

void TznBaseView::fill_background(QImage& image) const {
  QPainter p(&image);
  // Source mode overwrites pixels, alpha included, instead of blending. That matters because a new
  // QImage starts with undefined contents.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  if (m_blurred && !m_bg.isNull()) {
    p.fillRect(image.rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(image.rect(), m_bg);
  } else {
    p.fillRect(image.rect(), m_color);
  }
}

QImage TznBaseView::render_buffer() {
  QImage buf(size(), QImage::Format_ARGB32_Premultiplied);
  fill_background(buf);
  int content = 0;
  {
    // The block ends the painter before the image is returned, and both pointers are cleared while
    // their targets still exist, so a drawing operation called later finds a null painter.
    QPainter p(&buf);
    p.setFont(font());
    m_cur_buf = &buf;
    m_painter = &p;
    content = draw_content();
    m_painter = nullptr;
    m_cur_buf = nullptr;
  }
  // Leaves a scaled gap of 10 under the last row: at 96 PPI, content of 500 gives a height of 510.
  // A subclass should not add this gap itself.
  m_content_height = content + scale(10);
  if (m_scrollbar) {
    m_scrollbar->set_parent_height(height() - m_fixed_header - m_fixed_footer);
    m_scrollbar->set_content_height(m_content_height);
  }
  return buf;
}

QImage TznBaseView::render_view() {
  if (width() == 0 || height() == 0 || m_destroying) return {};
  return render_buffer();
}

void TznBaseView::paintEvent(QPaintEvent*) {
  if (width() == 0 || height() == 0 || m_destroying) return;
  const QImage buf = render_buffer();
  QPainter p(this);
  // Copies the alpha as it is, so a translucent backdrop replaces the old pixels rather than
  // piling up over them.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, buf);
}

void TznBaseView::repaint_view() {
  if (m_destroying) return;
  // repaint() paints before it returns, so callers must have finished updating their state, and
  // draw_content must not lead back here.
  if (isVisible())
    repaint();
  else
    update();
}

void TznBaseView::draw_bitmap(const QImage& image, int x, int y, bool fixed_top, bool fixed_bottom) {
  if (!m_painter) return;
  if (is_scrolled(fixed_top, fixed_bottom)) y -= m_top_offset;
  m_painter->drawImage(x, y, image);
}

QImage TznBaseView::compose_piece(QSize size, const QColor& beneath, int beneath_alpha) const {
  QImage piece(size, QImage::Format_ARGB32_Premultiplied);
  fill_background(piece);
  if (beneath.isValid()) {
    QPainter p(&piece);
    p.fillRect(piece.rect(), with_alpha(beneath, beneath_alpha));
  }
  return piece;
}

void TznBaseView::draw_strip(const QImage& piece, QPoint at, const QColor&, int) {
  // With a header of 40, a 20-row piece at y = 30 gives top = 40 and bottom = 50, so its rows 10
  // to 19 are drawn at y = 40. The callers have already checked m_painter.
  const int top = std::max(at.y(), area_top());
  const int bottom = std::min(at.y() + piece.height(), area_bottom());
  if (bottom <= top) return;
  m_painter->drawImage(QPoint(at.x(), top), piece, QRect(0, top - at.y(), piece.width(), bottom - top));
}

void TznBaseView::draw_graphic(const QImage& image, int x, int y, const QColor& beneath, int beneath_alpha,
                               bool fixed_top, bool fixed_bottom) {
  if (!m_painter || image.isNull()) return;
  if (!is_scrolled(fixed_top, fixed_bottom)) {
    m_painter->drawImage(x, y, image);
    return;
  }
  y -= m_top_offset;
  const int h = image.height();
  // A picture wholly between the bands is drawn directly. One wholly outside is dropped, and only
  // one crossing a band pays for the temporary piece.
  if (y >= area_top() && y + h <= area_bottom()) {
    m_painter->drawImage(x, y, image);
    return;
  }
  if (y + h <= area_top() || y >= area_bottom()) return;
  QImage piece = compose_piece(image.size(), beneath, beneath_alpha);
  {
    QPainter p(&piece);
    p.drawImage(0, 0, image);
  }
  draw_strip(piece, QPoint(x, y), beneath, beneath_alpha);
}

void TznBaseView::draw_line(QPointF p1, QPointF p2, qreal pen_width, const QColor& color, int alpha, bool fixed_top,
                            bool fixed_bottom) {
  if (!m_painter) return;
  if (is_scrolled(fixed_top, fixed_bottom)) {
    p1.ry() -= m_top_offset;
    p2.ry() -= m_top_offset;
    // Only a line that starts strictly between the bands is drawn, and then whole.
    if (!(p1.y() > area_top() && p1.y() < area_bottom())) return;
  }
  m_painter->save();
  m_painter->setRenderHint(QPainter::Antialiasing);
  m_painter->translate(0.5, 0.5);  // pixel centres, so a 1 px line covers one row
  m_painter->setPen(QPen(with_alpha(color, alpha), pen_width));
  m_painter->drawLine(p1, p2);
  m_painter->restore();
}

void TznBaseView::fill_round_rect(const QRect& r, const QColor& color, int alpha, int radius, bool antialias,
                                  bool fixed_top, bool fixed_bottom) {
  // A negative pen width tells frame_round_rect to fill instead of stroke.
  frame_round_rect(r, color, alpha, radius, antialias, -1, fixed_top, fixed_bottom);
}

void TznBaseView::frame_round_rect(const QRect& r, const QColor& color, int alpha, int radius, bool antialias,
                                   qreal pen_width, bool fixed_top, bool fixed_bottom) {
  if (!m_painter || r.width() <= 0 || r.height() <= 0) return;
  // QRectF's bottom is y + height, whereas QRect's is one less, so the band tests below work on
  // exact edges.
  QRectF rr(r);
  bool square_top = false, square_bottom = false;
  if (is_scrolled(fixed_top, fixed_bottom)) {
    rr.translate(0, -m_top_offset);
    if (rr.bottom() <= area_top() || rr.top() >= area_bottom()) return;
    if (rr.top() < area_top()) {
      // With a header of 40, a rectangle from 30 to 70 is cut to 40 to 70. Its top corners turn
      // square, otherwise the cut edge would look like the shape's real, rounded end.
      rr.setTop(area_top());
      square_top = true;
    }
    if (rr.bottom() > area_bottom()) {
      rr.setBottom(area_bottom());
      square_bottom = true;
    }
  }
  const QPainterPath path = round_rect_path(rr, radius, square_top, square_bottom);
  m_painter->save();
  m_painter->setRenderHint(QPainter::Antialiasing, antialias);
  if (pen_width < 0)
    m_painter->fillPath(path, with_alpha(color, alpha));
  else
    m_painter->strokePath(path, QPen(with_alpha(color, alpha), pen_width));
  m_painter->restore();
}

void TznBaseView::draw_text(const QString& text, const QFont& font, const QColor& text_color, int text_alpha,
                            const QRect& r, const QColor& beneath, int beneath_alpha, bool center, bool fixed_top,
                            bool fixed_bottom) {
  if (!m_painter || r.width() <= 0 || r.height() <= 0) return;
  QRect layout = r;
  // Shifted before the band tests, so clipping uses the place where the text really lands.
  if (has_cjk_ideograph(text)) layout.translate(0, 2);  // unscaled, height unchanged
  // Takes the painter and box as arguments so that direct drawing and the clipped piece share the
  // same font, eliding and alignment.
  auto paint_text = [&](QPainter& p, const QRect& box) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(with_alpha(text_color, text_alpha));
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width());
    p.drawText(box, int(Qt::AlignVCenter | (center ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::TextSingleLine), shown);
    p.restore();
  };
  if (!is_scrolled(fixed_top, fixed_bottom)) {
    paint_text(*m_painter, layout);
    return;
  }
  layout.translate(0, -m_top_offset);
  // Adds the height rather than calling QRect::bottom(), which would be one pixel short.
  const int top = layout.y(), bottom = layout.y() + layout.height();
  if (top >= area_top() && bottom <= area_bottom()) {
    paint_text(*m_painter, layout);
    return;
  }
  if (bottom <= area_top() || top >= area_bottom()) return;
  QImage piece = compose_piece(layout.size(), beneath, beneath_alpha);
  {
    QPainter p(&piece);
    paint_text(p, QRect(QPoint(0, 0), layout.size()));
  }
  draw_strip(piece, layout.topLeft(), beneath, beneath_alpha);
}

// ---------------------------------------------------------------- scrolling

int TznBaseView::max_offset() const {
  // Content of 1000 with a header of 40 and a footer of 20 in a view 400 high gives 660. Content
  // that fits gives 0, so nothing scrolls.
  return std::max(0, m_content_height + m_fixed_header + m_fixed_footer - height());
}

void TznBaseView::clamp_offset() {
  m_top_offset = std::max(0, std::min(m_top_offset, max_offset()));
}

void TznBaseView::set_top_offset(int offset) {
  const int old = m_top_offset;
  m_top_offset = offset;
  if (m_content_height == 0 && width() > 0 && height() > 0) render_buffer();  // learns the content height
  clamp_offset();
  // Compared after clamping: at an offset of 660 with a maximum of 660, a request for 900 ends as
  // 660 and counts as no change.
  if (m_top_offset == old) return;
  if (m_loaded && m_scrollbar) m_scrollbar->start_showing(m_top_offset);
  if (m_updating == 0) repaint_view();
  // Called last, so the hook sees the final offset. It runs even while begin_update holds the
  // repaint back.
  scrolled();
}

void TznBaseView::make_rect_visible(const QRect& r) {
  const int H = m_fixed_header, F = m_fixed_footer, C = height();
  const int r_bottom = r.y() + r.height();
  if (r_bottom + H > C - F)
    set_top_offset(m_top_offset + r_bottom + F - C);
  else if (r.y() < H)
    set_top_offset(m_top_offset + r.y() - H);
}

// Called by the bar itself, so m_scrollbar needs no check. Unlike set_top_offset, it repaints and
// calls scrolled even if the offset stays the same.
void TznBaseView::scrollbar_dragged(int offset) {
  m_top_offset = offset;
  clamp_offset();
  m_scrollbar->start_showing(m_top_offset);
  repaint_view();
  scrolled();
}

void TznBaseView::show_scrollbar_near_edge() {
  if (!m_scrollbar) return;
  // The pointer is read afresh because this runs after a delay, and the bar should stay hidden if
  // the pointer has moved off the edge.
  const QPoint p = mapFromGlobal(ui_cursor_pos());
  if (p.x() >= width() - m_scrollbar->width() && p.x() <= width()) m_scrollbar->start_showing(m_top_offset);
}

void TznBaseView::wheelEvent(QWheelEvent* e) {
  const QPoint p = mapFromGlobal(ui_cursor_pos());
  if (p.x() < 0 || p.y() < 0 || p.x() > width() || p.y() > height()) {
    e->ignore();  // left to others
    return;
  }
  e->accept();
  // One step per 120 units; touchpads send smaller deltas, which add up.
  m_wheel_accum += e->angleDelta().y();
  // Three deltas of -50 add up to -150: one step down, with -30 carried into the next event. A
  // single delta of 240 makes two steps.
  while (std::abs(m_wheel_accum) >= 120) {
    const bool down = m_wheel_accum < 0;
    m_wheel_accum += down ? 120 : -120;
    if (down)
      m_top_offset = std::min(m_top_offset + wheel_step(), max_offset());
    else
      m_top_offset = std::max(m_top_offset - wheel_step(), 0);
    if (m_scrollbar) m_scrollbar->start_showing(m_top_offset);
    const QPoint c = mapFromGlobal(ui_cursor_pos());
    // The pointer stands still while the content moves beneath it, so the hook is told its
    // position again. This comes after the offset change and before the repaint, so hover changes
    // show in the same paint.
    do_after_mousemove(c.x(), c.y());
    repaint_view();
    scrolled();
  }
}

void TznBaseView::resizeEvent(QResizeEvent* e) {
  before_resize();
  QWidget::resizeEvent(e);
  // A change of width alone stops here, without clamping or calling scrolled.
  if (height() == m_last_height) return;
  m_last_height = height();
  // Clamped to the same M as every other scroll, header and footer included, so that a view
  // scrolled to its end keeps its last rows at each height change.
  const int old = m_top_offset;
  // Growing the view by 100 can lower the maximum from 300 to 200; an offset of 300 is then pulled
  // back to 200.
  clamp_offset();
  if (m_top_offset != old) repaint_view();
  if (m_loaded && !m_no_show_scrollbar && m_scrollbar) m_scrollbar->start_showing(m_top_offset);
  scrolled();
}

bool TznBaseView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* te = static_cast<QTouchEvent*>(e);
      // Qt sends the updates of a touch only to a widget that accepted its begin event.
      e->accept();
      if (te->points().size() != 1) {  // single-finger panning only
        // Ends the pan. When one finger remains, its next update only records a new starting y, so
        // the content doesn't jump.
        m_touching = false;
        return true;
      }
      const int y = static_cast<int>(te->points().first().position().y());
      if (e->type() == QEvent::TouchUpdate && m_touching) {
        // The content follows the finger: moving from y = 300 up to 280 gives dy = -20 and raises
        // the offset by 20.
        const int dy = y - m_last_touch_y;
        if (dy < 0)
          m_top_offset = std::min(m_top_offset - dy, max_offset());
        else
          m_top_offset = std::max(m_top_offset - dy, 0);
        if (m_scrollbar) m_scrollbar->start_showing(m_top_offset);
        repaint_view();
        scrolled();
      }
      m_touching = e->type() != QEvent::TouchEnd;
      m_last_touch_y = y;
      return true;
    }
    case QEvent::TouchCancel:
      m_touching = false;
      e->accept();
      return true;
    default:
      return QWidget::event(e);
  }
}

// ---------------------------------------------------------------- mouse

void TznBaseView::mousePressEvent(QMouseEvent* e) {
  const bool left = e->button() == Qt::LeftButton;
  // Only the left button sets the flag, which stops mouseMoveEvent from bringing up the bar during
  // a drag. The hook below runs for every button.
  if (left) m_mousedown = true;
  const QPoint p = e->position().toPoint();
  do_after_mousedown(p.x(), p.y(), left, e->modifiers() & Qt::ControlModifier, e->modifiers() & Qt::ShiftModifier);
}

void TznBaseView::mouseReleaseEvent(QMouseEvent* e) {
  m_mousedown = false;
  const QPoint p = e->position().toPoint();
  do_after_mouseup(p.x(), p.y(), e->button() == Qt::LeftButton, e->modifiers() & Qt::ControlModifier,
                   e->modifiers() & Qt::ShiftModifier);
}

void TznBaseView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The window system turns the second press of a double click into this event: it is a
  // double click and then a press, as on the original platform.
  QPointer<TznBaseView> alive(this);
  double_clicked();
  // The hook may free the view, for instance by closing its window; the guarded pointer then reads
  // null and the press is skipped.
  if (alive) mousePressEvent(e);
}

void TznBaseView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  // Only a hidden bar with no drag under way is considered. The delayed call checks the position
  // again, so a pointer just passing over the edge doesn't show the bar.
  if (!m_mousedown && m_scrollbar && !m_scrollbar->isVisible() && p.x() >= width() - m_scrollbar->width() &&
      p.x() <= width()) {
    // The view is the call's context: a view freed meanwhile drops it.
    delay().run(this, [this] { show_scrollbar_near_edge(); }, 60);
  }
  do_after_mousemove(p.x(), p.y());
}

void TznBaseView::enterEvent(QEnterEvent*) { mouse_entered(); }

void TznBaseView::leaveEvent(QEvent*) {
  // A leave onto a child (the scroll bar, an edit box) or while the pointer is still well
  // inside is no leave. The scroll bar lies within the outer margin, so children are asked
  // first.
  const QPoint p = mapFromGlobal(ui_cursor_pos());
  if (rect().contains(p) && childAt(p)) return;
  const int m = scale(10);
  // In a view 200 wide at 96 PPI, a pointer last seen at x = 195 lies beyond 190 and counts as
  // having left.
  if (p.x() < m || p.y() < m || p.x() > width() - m || p.y() > height() - m) mouse_left();
}
