#include "editor/rv_escroll_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <climits>

#include "foundation/utils.h"

namespace {
const QColor kThumbGrey(0xA2, 0xA2, 0xA2);
}

TznRVEScrollBar::TznRVEScrollBar(QWidget* owner, QWidget* form)
    : QWidget(owner), m_timer(nullptr, fade_interval_ms), m_form(form ? form : owner) {
  m_timer.set_on_timer([this] { on_timer(); });
  resize(scale(8, m_form), height());
  hide();
}

TznRVEScrollBar::~TznRVEScrollBar() = default;

void TznRVEScrollBar::ppi_changed() { resize(scale(8, m_form), height()); }

void TznRVEScrollBar::start_showing(int doc_height, int max, int pos) {
  m_start_time = tick_count_ms();  // the monotonic clock: a wall-clock jump cannot pin the bar
  m_started = true;
  m_doc_height = doc_height;
  m_max = max;
  m_pos = pos;
  update_scrollbar();
  m_timer.start();
}

void TznRVEScrollBar::update_scrollbar() {
  QWidget* p = parentWidget();
  if (!p) return;
  // Raising a bar that is on top already, or repainting one whose thumb stands where it was
  // painted, would repaint the strip of the editor under it on every key and every tick.
  if (p->children().isEmpty() || p->children().constLast() != this) raise();
  if (m_tag != fixed_geometry_tag) setGeometry(p->width() - width() - 1, 0, width(), p->height());
  if (m_started && height() < m_doc_height) {
    const bool was_shown = isVisible();
    show();
    if (!was_shown || thumb_rect() != m_drag_rect) update();
  } else {
    hide();
  }
}

void TznRVEScrollBar::reset() {
  m_started = false;
  m_start_time = 0;
  m_doc_height = m_max = m_pos = 0;
  m_mousedown = false;
  m_timer.stop();
  hide();
}

void TznRVEScrollBar::on_timer() {
  if (m_started && (tick_count_ms() - m_start_time < keep_shown_ms || m_mousedown)) {
    update_scrollbar();
    return;
  }
  m_timer.stop();
  m_started = false;
  m_start_time = 0;
  hide();
}

// T = H × H / doc height, at least 40 px; top = pos × (H − T) / max. Products in 64 bits: a
// long sheet's pos × (H − T) passes 2^31. With no document or nothing to scroll the thumb
// rests at the top.
QRect TznRVEScrollBar::thumb_rect() const {
  const qint64 h = height();
  qint64 t = m_doc_height > 0 ? h * h / m_doc_height : h;
  t = std::max<qint64>(t, scale(40, m_form));
  const qint64 top = m_max > 0 ? qint64(m_pos) * (h - t) / m_max : 0;
  return QRect(0, int(top), width(), int(t));
}

void TznRVEScrollBar::paintEvent(QPaintEvent*) {
  QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
  const QColor back = palette().color(backgroundRole());
  canvas.fill(back);
  m_drag_rect = thumb_rect();
  {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    const qreal radius = scale(6, m_form) / 2.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(m_drag_rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(QPen(back, 1));
    p.setBrush(kThumbGrey);
    p.drawPath(path);
  }
  QPainter p(this);
  p.drawImage(0, 0, canvas);
}

void TznRVEScrollBar::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QRect thumb = thumb_rect();
  const int y = int(e->position().y());
  if (y < thumb.top() || y > thumb.top() + thumb.height()) return;
  m_mousedown = true;
  m_mousedown_yy = y - thumb.top();
  m_mousedown_pos = m_pos;
}

// offset = (y − grip) × max / (H − H × H / doc height): the divisor uses the exact thumb
// height, so a thumb held at its 40 px minimum moves the text faster than the pointer.
void TznRVEScrollBar::mouseMoveEvent(QMouseEvent* e) {
  if (!m_mousedown || m_doc_height <= 0) return;
  const qint64 h = height();
  const qint64 divisor = h - h * h / m_doc_height;
  if (divisor <= 0) return;  // the document fits the bar: nothing to drag
  const qint64 offset = (qint64(e->position().y()) - m_mousedown_yy) * m_max / divisor;
  if (m_on_dragging_scroll) m_on_dragging_scroll(this, int(std::clamp<qint64>(offset, INT_MIN, INT_MAX)));
}

void TznRVEScrollBar::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_mousedown = false;
}
