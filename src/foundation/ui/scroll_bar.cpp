#include "foundation/ui/scroll_bar.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <algorithm>
#include <climits>

#include "foundation/images.h"
#include "foundation/theme.h"
#include "foundation/ui/cursor.h"
#include "foundation/utils.h"

namespace {
const QColor kThumbGrey(0xA2, 0xA2, 0xA2);
}

// ---------------------------------------------------------------- TznOverlayBar

TznOverlayBar::TznOverlayBar(QWidget* owner, QWidget* form, Qt::Orientation orientation)
    : QWidget(owner), m_form(form), m_orientation(orientation), m_timer(nullptr, fade_interval_ms) {
  setAttribute(Qt::WA_AcceptTouchEvents);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  m_timer.set_on_timer([this] { on_timer(); });
  hide();
  ppi_changed();
  if (owner) owner->installEventFilter(this);
}

TznOverlayBar::~TznOverlayBar() = default;

void TznOverlayBar::ppi_changed() {
  const int thickness = scale(8, m_form);
  if (m_orientation == Qt::Vertical)
    resize(thickness, height());
  else
    resize(width(), thickness);
  place();
}

void TznOverlayBar::place() {
  QWidget* p = parentWidget();
  if (!p) return;
  if (m_orientation == Qt::Vertical) {
    const int w = width();
    setGeometry(p->width() - w, 0, w, p->height());
  } else {
    const int h = height();
    setGeometry(0, p->height() - h, p->width(), h);
  }
}

bool TznOverlayBar::eventFilter(QObject* watched, QEvent* e) {
  if (watched == parentWidget() && e->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, e);
}

void TznOverlayBar::set_color(const QColor& color) {
  m_color = color;
  update();
}

void TznOverlayBar::start_showing(int offset) {
  m_offset = offset;
  m_start_time = tick_count_ms();
  m_started = true;
  update_visibility();
  m_timer.start();  // an enabled timer keeps its rhythm
}

void TznOverlayBar::show_bar() {
  // A bar already shown repaints only when its thumb moved. The bar is not opaque, so its
  // repaint repaints its owner beneath it, and an owner that hands the bar its sizes while it
  // paints would bring the bar back here: a repaint after repaint for as long as it is shown.
  // A repaint of the owner paints the bar over it anyway.
  const bool was_hidden = isHidden();
  show();
  raise();
  if (was_hidden || thumb_rect() != m_drag_rect) update();
}

void TznOverlayBar::on_timer() {
  if (m_started) {
    // Edges included: the pointer on the bar's last column still holds it.
    const QPoint p = mapFromGlobal(ui_cursor_pos());
    const bool hovered = p.x() >= 0 && p.y() >= 0 && p.x() <= width() && p.y() <= height();
    if (hovered || tick_count_ms() - m_start_time < keep_shown_ms || m_mousedown) {
      update_visibility();
      return;
    }
  }
  m_timer.stop();
  m_started = false;
  m_start_time = 0;
  hide();
}

int TznOverlayBar::length() const { return m_orientation == Qt::Vertical ? height() : width(); }

int TznOverlayBar::along(const QPointF& p) const {
  return static_cast<int>(m_orientation == Qt::Vertical ? p.y() : p.x());
}

QRect TznOverlayBar::thumb_rect() const {
  const qint64 L = length();
  const qint64 C = content_length();
  qint64 t = C > 0 ? L * L / C : L;
  t = std::max<qint64>(t, scale(40, m_form));
  const qint64 start = C > L ? qint64(m_offset) * (L - t) / (C - L) : 0;
  if (m_orientation == Qt::Vertical) return QRect(0, static_cast<int>(start), width(), static_cast<int>(t));
  return QRect(static_cast<int>(start), 0, static_cast<int>(t), height());
}

bool TznOverlayBar::drag_offset(int from_offset, int delta, int& result) const {
  const qint64 L = length();
  const qint64 C = content_length();
  // Content that shrank to the bar's length during a drag leaves nothing to scroll (and a
  // divisor of zero or less).
  if (C <= L) return false;
  const qint64 divisor = L - L * L / C;
  if (divisor <= 0) return false;
  const qint64 v = qint64(from_offset) + qint64(delta) * (C - L) / divisor;
  result = static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX));
  return true;
}

void TznOverlayBar::paintEvent(QPaintEvent*) {
  QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  m_drag_rect = thumb_rect();
  draw(canvas);
  QPainter p(this);
  p.drawImage(0, 0, canvas);
}

void TznOverlayBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QRect thumb = thumb_rect();
  const int pos = along(e->position());
  const int from = m_orientation == Qt::Vertical ? thumb.top() : thumb.left();
  const int to = m_orientation == Qt::Vertical ? thumb.top() + thumb.height() : thumb.left() + thumb.width();
  if (pos < from || pos > to) return;  // a press beside the thumb does nothing
  m_mousedown = true;
  m_mousedown_pos = pos;
  m_mousedown_offset = m_offset;
}

void TznOverlayBar::mouseMoveEvent(QMouseEvent* e) {
  if (!m_mousedown) return;
  int offset = 0;
  if (!drag_offset(m_mousedown_offset, along(e->position()) - m_mousedown_pos, offset)) return;
  if (m_on_dragging_scroll) m_on_dragging_scroll(this, offset);
}

void TznOverlayBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_mousedown = false;
}

bool TznOverlayBar::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* te = static_cast<QTouchEvent*>(e);
      // Single-finger panning only: a second finger ends the pan without moving.
      if (te->points().size() != 1) {
        m_panning = false;
        e->accept();
        return true;
      }
      const int pos = along(te->points().first().globalPosition());
      if (e->type() == QEvent::TouchUpdate && m_panning) {
        // The first and the last event of a gesture move nothing.
        int offset = 0;
        if (pos != m_pan_pos && drag_offset(m_pan_offset, pos - m_pan_pos, offset) && m_on_dragging_scroll)
          m_on_dragging_scroll(this, offset);
      }
      m_panning = e->type() != QEvent::TouchEnd;
      m_pan_pos = pos;
      m_pan_offset = m_offset;
      e->accept();
      return true;
    }
    case QEvent::TouchCancel:
      m_panning = false;
      e->accept();
      return true;
    default:
      return QWidget::event(e);
  }
}

// ---------------------------------------------------------------- TznScrollBar

TznScrollBar::TznScrollBar(QWidget* owner, QWidget* form) : TznOverlayBar(owner, form, Qt::Vertical) {}

void TznScrollBar::set_content_height(int h) {
  m_content_height = h;
  update_visibility();
}

void TznScrollBar::set_parent_height(int h) {
  m_parent_height = h;
  update_visibility();
}

void TznScrollBar::update_visibility() {
  const QWidget* p = parentWidget();
  const bool overflows = (m_parent_height > 0 && m_parent_height < m_content_height) ||
                         (p && p->height() < m_content_height);
  if (started() && overflows)
    show_bar();
  else
    hide();
}

void TznScrollBar::set_blur(bool blur) {
  m_blur = blur;
  load_mask();
}

void TznScrollBar::theme_changed() { load_mask(); }

void TznScrollBar::load_mask() {
  if (m_blur) {
    QString name = theme_mgr()->is_dark() ? QStringLiteral("black_mask") : QStringLiteral("white_mask");
    if (is_win10_1803_or_later()) name += QStringLiteral("_win11");
    QImage img;
    img.loadFromData(TznImages::load_image_original_as_stream(name), "PNG");
    m_bg = img;
  }
  update();
}

void TznScrollBar::draw(QImage& canvas) {
  QPainter p(&canvas);
  if (m_blur && !m_bg.isNull()) {
    // Blended over whatever lies beneath the bar (the bar's unpainted pixels stay clear).
    p.drawImage(canvas.rect(), m_bg);
  } else {
    p.fillRect(canvas.rect(), m_color);
  }
  const int s1 = scale(1, m_form);
  const QRect r = drag_rect().adjusted(s1, 0, -s1, 0);
  if (r.width() <= 0 || r.height() <= 0) return;
  p.setRenderHint(QPainter::Antialiasing);
  const qreal radius = 2.0 * s1;  // corner arcs in a square of 4 × scale(1)
  QPainterPath path;
  path.addRoundedRect(QRectF(r), radius, radius);
  p.fillPath(path, QColor(0xA2, 0xA2, 0xA2, 255));
}

// ---------------------------------------------------------------- TznHScrollBar

TznHScrollBar::TznHScrollBar(QWidget* owner, QWidget* form) : TznOverlayBar(owner, form, Qt::Horizontal) {}

void TznHScrollBar::set_content_width(int w) {
  m_content_width = w;
  update_visibility();
}

void TznHScrollBar::update_visibility() {
  const QWidget* p = parentWidget();
  if (started() && p && p->width() < m_content_width)
    show_bar();
  else
    hide();
}

void TznHScrollBar::draw(QImage& canvas) {
  QPainter p(&canvas);
  p.fillRect(canvas.rect(), m_color);
  const QRect r = drag_rect();
  if (r.width() <= 1 || r.height() <= 1) return;
  const qreal radius = scale(6, m_form) / 2.0;  // corners of scale(6) × scale(6)
  p.setPen(m_color);
  p.setBrush(kThumbGrey);
  p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}
