/*
 * Draws a family of custom widgets by hand and turns raw mouse, key and focus events into
 * callbacks. Setters store a value and ask for a repaint, and the paint handlers derive the whole
 * look from the stored fields, so state changes take effect at the next paint. The buttons, the
 * check box, the tab and the picture views compose an image first, while the plain panels, the
 * gradient and the splitter paint straight onto the widget. Button input runs through set_state()
 * for the look and click() for the action; the glyph buttons only add a draw_glyph() over the
 * common face. Callbacks may destroy the widget that runs them, so the button and the tab guard
 * themselves with a QPointer before going on.
 */
#include "foundation/ui/controls.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <cmath>

#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/base_form.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

namespace {

// Paints through an off-screen image of the widget's size, copied in one step.
template <class F>
void paint_buffered(QWidget* w, F&& draw) {
  // A new QImage has undefined pixels, so the draw callback must cover the whole area before it
  // paints details.
  QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
  // A widget with zero width or height gives a null image, on which no painter can be opened.
  if (image.isNull()) return;
  draw(image);
  QPainter p(w);
  p.drawImage(0, 0, image);
}

// An invalid QColor stands for "not set", so the fallback is read at paint time and follows later
// changes of the base colour.
QColor or_else(const QColor& c, const QColor& fallback) { return c.isValid() ? c : fallback; }

// GDI+ measures angles clockwise with y downwards, Qt counter-clockwise: the same arc is the
// negated start and sweep.
void gp_arc(QPainterPath& path, const QRectF& box, double start, double sweep) { path.arcTo(box, -start, -sweep); }

}  // namespace

// ---------------------------------------------------------------- TznPanel

TznPanel::TznPanel(QWidget* parent) : QWidget(parent) {}

void TznPanel::init(QWidget* form) {
  m_form = form;
  do_init();
  // Set only after do_init() returns, so a resize that arrives while the hook is still creating
  // children does not lay them out. init() itself does no layout; that comes with a later resize
  // or place_controls().
  m_inited = true;
}

void TznPanel::uninit() { do_uninit(); }

// The leading :: is needed because the member hides the free function of the same name. Before
// init() the form passed on is null.
int TznPanel::scale(double n) const { return ::scale(n, m_form); }

void TznPanel::set_color(const QColor& c) {
  m_color = c;
  update();
}

void TznPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (m_inited) do_place_controls();
}

void TznPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_color);
}

// ---------------------------------------------------------------- TznAlphaPanel

TznAlphaPanel::TznAlphaPanel(QWidget* parent) : QWidget(parent) {
  m_effect = new QGraphicsOpacityEffect(this);
  m_effect->setOpacity(1.0);
  // The widget takes ownership of the effect. It acts on the finished rendering of the panel with
  // its children, which filling with a translucent colour would not do.
  setGraphicsEffect(m_effect);
}

void TznAlphaPanel::set_alpha(int alpha) {
  // Values outside 0 to 255 are pulled to the nearest end, so alpha() can differ from what was
  // passed in: 300 is stored as 255 and gives opacity 1.0, while 51 gives 0.2.
  m_alpha = std::clamp(alpha, 0, 255);
  m_effect->setOpacity(m_alpha / 255.0);
  update();
}

void TznAlphaPanel::set_color(const QColor& c) {
  m_color = c;
  update();
}

void TznAlphaPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_color);
}

// ---------------------------------------------------------------- TznButton

TznButton::TznButton(QWidget* parent, QWidget* form) : QWidget(parent), m_form(form) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  // Qt no longer clears the background before a paint, so render() has to fill the full rectangle,
  // including the corners outside a rounded face.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Qt's own repaint on enter and leave is not needed: set_state() asks for one when the look
  // really changes.
  setAttribute(Qt::WA_Hover, false);
}

int TznButton::scale(double v) const { return ::scale(v, m_form); }
double TznButton::scale_f(double v) const { return ::scale_f(m_form, v); }

// These setters skip the repaint when the colour is unchanged, so an owner can set them repeatedly
// at little cost.
#define VELLO_BUTTON_SETTER(name, field)        \
  void TznButton::name(const QColor& c) {       \
    if (field == c) return;                     \
    field = c;                                  \
    update();                                   \
  }
VELLO_BUTTON_SETTER(set_parent_color, m_parent_color)
VELLO_BUTTON_SETTER(set_mouseover_color, m_mouseover_color)
VELLO_BUTTON_SETTER(set_mousedown_color, m_mousedown_color)
VELLO_BUTTON_SETTER(set_mouseover_text_color, m_mouseover_text_color)
VELLO_BUTTON_SETTER(set_mousedown_text_color, m_mousedown_text_color)
#undef VELLO_BUTTON_SETTER

void TznButton::set_caption(const QString& caption) {
  m_caption = caption;
  update();
}
void TznButton::set_color(const QColor& c) {
  m_color = c;
  update();
}
void TznButton::set_font_color(const QColor& c) {
  m_font_color = c;
  update();
}
void TznButton::set_round_corner(int r) {
  if (r == m_round_corner) return;
  m_round_corner = r;
  update();
}
void TznButton::set_disabled_color(const QColor& c) {
  m_disabled_color = c;
  update();
}
void TznButton::set_disabled_text_color(const QColor& c) {
  m_disabled_text_color = c;
  update();
}
void TznButton::set_image(const QImage& image) {
  if (image == m_image) return;
  m_image = image;
  update();
}
void TznButton::set_cancel(bool v) {
  m_Cancel = v;
  update();
}
void TznButton::set_default(bool v) {
  m_Default = v;
  update();
}
void TznButton::set_draw_border(bool v) {
  m_draw_border = v;
  update();
}
void TznButton::set_border_color(const QColor& c) {
  m_border_color = c;
  update();
}
void TznButton::set_border_width(int w) {
  m_border_width = w;
  update();
}
void TznButton::set_draw_focus(bool v) {
  m_draw_focus = v;
  update();
}

// The order of the tests is the priority: disabled beats pressed, and pressed beats hovered.
// Keyboard focus borrows the hover look unless m_draw_focus is off. text_color() must keep the
// same order, or face and caption would show different states.
QColor TznButton::face_color() const {
  if (!isEnabled()) return or_else(m_disabled_color, m_color);
  if (m_mousedown) return or_else(m_mousedown_color, m_color);
  if ((hasFocus() && m_draw_focus) || m_mouseover) return or_else(m_mouseover_color, m_color);
  return m_color;
}

QColor TznButton::text_color() const {
  if (!isEnabled()) return or_else(m_disabled_text_color, m_font_color);
  if (m_mousedown) return or_else(m_mousedown_text_color, m_font_color);
  if ((hasFocus() && m_draw_focus) || m_mouseover) return or_else(m_mouseover_text_color, m_font_color);
  return m_font_color;
}

// Paints from back to front: face, border, picture, caption, glyph. The geometry comes from the
// widget and not from the image, so the image must have the widget's size.
void TznButton::render(QImage& image) {
  const int W = width(), H = height();
  const int gap = scale(10);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setFont(font());
  const QColor face = face_color();

  if (m_round_corner < 1) {
    p.fillRect(QRect(0, 0, W, H), face);
    if (m_draw_border && m_border_width > 0) {
      QPen pen(m_border_color, m_border_width);
      pen.setJoinStyle(Qt::MiterJoin);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // A pen is centred on its line, so the rectangle is inset by half the pen width to keep the
      // border inside. With width 2 on a 100 pixel wide button the lines run at 1 and 99 and the
      // stroke spans 0 to 100.
      const double h = m_border_width / 2.0;
      p.drawRect(QRectF(h, h, W - m_border_width, H - m_border_width));
    }
  } else {
    // The area outside the rounded path cannot be left transparent, so it takes the colour of the
    // surface behind the button.
    p.fillRect(QRect(0, 0, W, H), or_else(m_parent_color, m_color));
    // The arc boxes are as wide as the corner's diameter. With radius 5 and width 100 the top line
    // is drawn from 10 to 89, and arcTo() itself adds the straight piece to 94, where the top
    // right arc begins. closeSubpath() likewise joins the last arc's end at 5 to the start at 10.
    const double d = 2.0 * m_round_corner;
    QPainterPath path;
    path.moveTo(d, 0);
    path.lineTo(W - d - 1, 0);
    gp_arc(path, QRectF(W - d - 1, 0, d, d), 270, 90);
    path.lineTo(W - 1, H - d - 1);
    gp_arc(path, QRectF(W - d - 1, H - d - 1, d, d), 0, 90);
    path.lineTo(d, H - 1);
    gp_arc(path, QRectF(0, H - d - 1, d, d), 90, 90);
    path.lineTo(0, d);
    gp_arc(path, QRectF(0, 0, d, d), 180, 90);
    path.closeSubpath();
    // Smoothing is on for the curved face and border only, and is switched off again before the
    // picture and caption.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(path, face);
    if (m_draw_border && m_border_width > 0) p.strokePath(path, QPen(m_border_color, m_border_width));
    p.setRenderHint(QPainter::Antialiasing, false);
  }

  // The content (picture, gap, caption) is centred; the caption is measured without any "&".
  QString measured = m_caption;
  measured.remove(QLatin1Char('&'));
  const int text_w = measured.isEmpty() ? 0 : p.fontMetrics().horizontalAdvance(measured);
  const int pic_w = m_image.isNull() ? 0 : m_image.width();
  // The gap counts only between a picture and a caption. With a 16 pixel picture, a gap of 10 and
  // 60 pixels of text the content is 86 wide; in a 120 pixel button the picture starts at 17 and
  // the caption at 43.
  const int content = pic_w + text_w + ((pic_w > 0 && text_w > 0) ? gap : 0);
  int x = (W - content) / 2;
  if (!m_image.isNull()) {
    p.drawImage(x, (H - m_image.height()) / 2, m_image);
    x += m_image.width() + gap;
  }
  if (!m_caption.isEmpty()) {
    p.setPen(text_color());
    // TextHideMnemonic drops the "&" when drawing, which matches the measured text. The width is
    // held at zero or more because x can pass the right edge of a narrow button.
    p.drawText(QRect(x, 0, std::max(0, W - x), H),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, m_caption);
  }
  draw_glyph(p);
}

void TznButton::paintEvent(QPaintEvent*) {
  paint_buffered(this, [this](QImage& image) { render(image); });
}

// The mouse, key and click handlers change both flags through here, so an unchanged state costs no
// repaint.
void TznButton::set_state(bool over, bool down) {
  if (over == m_mouseover && down == m_mousedown) return;
  m_mouseover = over;
  m_mousedown = down;
  update();
}

void TznButton::mousePressEvent(QMouseEvent* e) {
  // The hover flag is passed through unchanged, since a press says nothing about where the pointer
  // came from. The event is accepted in either case, so a press on a disabled state or with
  // another button does not travel on to the parent from here.
  if (e->button() == Qt::LeftButton && isEnabled()) set_state(m_mouseover, true);
  e->accept();
}

void TznButton::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  // While a button is held, moves keep coming here even from outside the widget. Dragging out
  // clears the pressed flag, and the release then finds no press to turn into a click.
  if (pt.x() < 0 || pt.y() < 0 || pt.x() > width() || pt.y() > height()) set_state(false, false);
}

void TznButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // A press that was cancelled by leaving the button does not come back with the pointer.
  if (m_mousedown && rect().contains(e->position().toPoint()) && isEnabled()) {
    click();
    return;
  }
  set_state(m_mouseover, false);
}

void TznButton::mouseDoubleClickEvent(QMouseEvent* e) {
  // No double clicks: a second press is an ordinary press.
  mousePressEvent(e);
}

void TznButton::enterEvent(QEnterEvent*) { set_state(true, m_mousedown); }
void TznButton::leaveEvent(QEvent*) { set_state(false, false); }

void TznButton::keyPressEvent(QKeyEvent* e) {
  // Keys that the dialog helper handles for the window never reach the button's own handling.
  if (handle_dialog_key(window(), e)) return;
  const int k = e->key();
  if ((k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) && isEnabled()) {
    // A held key sends repeats; they are swallowed here so that only the first one presses the
    // button.
    if (!e->isAutoRepeat()) set_state(m_mouseover, true);
    return;
  }
  e->ignore();
}

void TznButton::keyReleaseEvent(QKeyEvent* e) {
  const int k = e->key();
  if ((k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter) && !e->isAutoRepeat()) {
    // The click comes on release and needs a press seen by this button, so a key pressed elsewhere
    // and released here does nothing.
    if (m_mousedown && isEnabled()) click();  // keys reach only the focused control
    return;
  }
  e->ignore();
}

void TznButton::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // Focus takes part in face_color() and text_color(), so gaining or losing it changes the look.
  update();
}
void TznButton::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}
void TznButton::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::EnabledChange || e->type() == QEvent::FontChange) update();
}

// Shared end of mouse and key activation, and callable from code. It does not test isEnabled()
// before running the callbacks; the event handlers do that. The steps run in a fixed order: look,
// focus, modal result, on_click, signal.
void TznButton::click() {
  set_state(m_mouseover, false);
  // The button takes focus only if its policy includes Tab, which keeps the glyph buttons from
  // pulling focus away from an input field.
  if ((focusPolicy() & Qt::TabFocus) && isEnabled() && isVisible()) setFocus(Qt::OtherFocusReason);
  // Setting the modal result or running on_click may delete this button. The guard then turns
  // null, and no member may be touched after that.
  QPointer<TznButton> self(this);
  if (parentWidget()) {
    // The cast gives null when the window is not a TznBaseForm, and the step is skipped. Otherwise
    // the result is passed on at each click, including the default 0.
    if (auto* form = qobject_cast<TznBaseForm*>(window())) form->set_modal_result(m_modal_result);
  }
  if (!self) return;
  if (on_click) on_click();
  if (self) Q_EMIT clicked();
}

// ---------------------------------------------------------------- glyph buttons

TznCloseButton::TznCloseButton(QWidget* parent, QWidget* form) : TznButton(parent, form) {
  // Without a focus policy, Tab skips this button and click() leaves the focus where it is.
  setFocusPolicy(Qt::NoFocus);
  // The line colour is read once, here. After a theme change the owner must pass the new one to
  // set_line_color().
  m_line_color = colors()->button_line();
  m_mouseover_color = QColor(0xF1, 0xF1, 0xF1);
  m_mousedown_color = QColor(0xE3, 0xE3, 0xE3);
  m_round_corner = 0;
}

void TznCloseButton::set_line_color(const QColor& c) {
  m_line_color = c;
  update();
}
void TznCloseButton::set_core_size(int s) {
  m_core_size = s;
  update();
}

namespace {
QPen glyph_pen(const QColor& c, double w) {
  // The colour is rebuilt from its three components, so any alpha is dropped and the glyph is
  // opaque.
  QPen pen(QColor(c.red(), c.green(), c.blue()), w);
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}
void glyph_lines(QPainter& p, const QColor& c, double w, std::initializer_list<QLineF> lines) {
  // The painter belongs to render(), so its pen and smoothing are put back afterwards.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(glyph_pen(c, w));
  for (const QLineF& l : lines) p.drawLine(l);
  p.restore();
}
void glyph_polyline(QPainter& p, const QColor& c, double w, std::initializer_list<QPointF> pts) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(glyph_pen(c, w));
  const QList<QPointF> list(pts);
  // Drawing the points as one polyline joins the strokes at the bend; separate flat-capped lines
  // would leave a notch there.
  p.drawPolyline(list.data(), int(list.size()));
  p.restore();
}
}  // namespace

void TznCloseButton::draw_glyph(QPainter& p) {
  // The cross has a fixed scaled size centred in the button: unscaled, a core of 10 in a 30 by 30
  // button spans 10 to 20 both ways.
  const int s = scale(m_core_size);
  const int x = (width() - s) / 2, y = (height() - s) / 2;
  glyph_lines(p, m_line_color, scale_f(1), {QLineF(x, y, x + s, y + s), QLineF(x + s, y, x, y + s)});
}

// This glyph and the arrows below use fractions of the button's size, so set_core_size() has no
// effect on them and they stretch with the button.
void TznClearButton::draw_glyph(QPainter& p) {
  const double W = width(), H = height();
  glyph_lines(p, m_line_color, scale_f(1),
              {QLineF(0.7 * W, 0.3 * H, 0.3 * W, 0.7 * H), QLineF(0.3 * W, 0.3 * H, 0.7 * W, 0.7 * H)});
}
void TznLeftArrowButton::draw_glyph(QPainter& p) {
  const double W = width(), H = height();
  // The middle point is the tip. In a 20 by 20 button the line goes from (12, 6) to (8, 10) to
  // (12, 14).
  glyph_polyline(p, m_line_color, scale_f(1), {{0.6 * W, 0.3 * H}, {0.4 * W, 0.5 * H}, {0.6 * W, 0.7 * H}});
}
void TznRightArrowButton::draw_glyph(QPainter& p) {
  const double W = width(), H = height();
  glyph_polyline(p, m_line_color, scale_f(1), {{0.4 * W, 0.3 * H}, {0.6 * W, 0.5 * H}, {0.4 * W, 0.7 * H}});
}
void TznUpArrowButton::draw_glyph(QPainter& p) {
  const double W = width(), H = height();
  // The y axis points down, so the tip at 0.4 of the height lies above the ends at 0.6.
  glyph_polyline(p, m_line_color, scale_f(1), {{0.3 * W, 0.6 * H}, {0.5 * W, 0.4 * H}, {0.7 * W, 0.6 * H}});
}
void TznDownArrowButton::draw_glyph(QPainter& p) {
  const double W = width(), H = height();
  glyph_polyline(p, m_line_color, scale_f(1), {{0.3 * W, 0.4 * H}, {0.5 * W, 0.6 * H}, {0.7 * W, 0.4 * H}});
}

// ---------------------------------------------------------------- TznCheckBox

TznCheckBox::TznCheckBox(QWidget* parent, QWidget* form) : QCheckBox(parent), m_form(form) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int TznCheckBox::scale(double v) const { return ::scale(v, m_form); }

void TznCheckBox::set_color(const QColor& c) {
  m_color = c;
  update();
}
void TznCheckBox::set_font_color(const QColor& c) {
  m_font_color = c;
  update();
}

// The whole widget toggles the box, including the empty space right of the caption.
bool TznCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

bool TznCheckBox::event(QEvent* e) {
  // The caption is plain text: an "&" in it is no mnemonic.
  if (e->type() == QEvent::Shortcut) return true;
  return QCheckBox::event(e);
}

// Also refreshes m_should_width, so should_width() is 0 until the first render and keeps the old
// value after a change of text or font until the next one.
void TznCheckBox::render(QImage& image) {
  const int W = width(), H = height();
  image.fill(m_color);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  const int box = scale(15);
  // Centres the box vertically: unscaled, a height of 25 puts the 15 pixel box at 5.
  const int top = (H - box) / 2;
  const bool checked = isChecked();
  const bool enabled = isEnabled();
  const QColor accent = colors()->sheet_card_selected_focus_background();
  QColor fill;
  // A disabled box has the same fill whether checked or not; the white tick is what tells the two
  // apart.
  if (checked)
    fill = enabled ? accent : colors()->editor_flag();
  else
    fill = enabled ? QColor(Qt::white) : colors()->editor_flag();
  QPainterPath fig;
  fig.addRoundedRect(QRectF(0, top, box, box), 2, 2);
  p.fillPath(fig, fill);
  if (checked) {
    QPen pen(Qt::white, ::scale_f(m_form, 1.5));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    // The tick's points are offsets from the box's top left corner. Unscaled with the box at 5
    // they are (4, 12), (6, 14) and (11, 9).
    const QPointF pts[] = {{double(scale(4)), double(top + scale(7))},
                           {double(scale(6)), double(top + scale(9))},
                           {double(scale(11)), double(top + scale(4))}};
    p.drawPolyline(pts, 3);
  } else if (!theme_mgr()->is_dark()) {
    QPainterPath outline;
    // The half pixel inset puts a 1 pixel pen exactly on the outer pixels: a 15 pixel box gets
    // lines at 0.5 and 14.5, covering 0 to 15.
    outline.addRoundedRect(QRectF(0.5, top + 0.5, box - 1, box - 1), 2, 2);
    p.strokePath(outline, QPen(accent, 1));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setFont(font());
  p.setPen(m_font_color);
  const QString caption = text();
  const int x = scale(18);
  p.drawText(QRect(x, 0, std::max(0, W - x), H), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption);
  // The margin must equal the caption's start above, or a control sized from this value would cut
  // its text.
  m_should_width = p.fontMetrics().horizontalAdvance(caption) + scale(18);
}

void TznCheckBox::paintEvent(QPaintEvent*) {
  paint_buffered(this, [this](QImage& image) { render(image); });
}

// ---------------------------------------------------------------- TznPageButton

TznPageButton::TznPageButton(const QString& caption, QWidget* form, QWidget* parent)
    : QWidget(parent), m_caption(caption), m_form(form) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int TznPageButton::scale(double v) const { return ::scale(v, m_form); }

void TznPageButton::set_caption(const QString& c) {
  m_caption = c;
  update();
}
void TznPageButton::set_image(const QImage& image) {
  m_image = image;
  update();
}
void TznPageButton::set_sel_color(const QColor& c) {
  m_sel_color = c;
  update();
}
void TznPageButton::set_bar_color(const QColor& c) {
  m_bar_color = c;
  update();
}
// Changes the look of this tab only. A click does not select it and no other tab is cleared, so
// the owner of the list has to do both.
void TznPageButton::set_selected(bool v) {
  m_seleted = v;
  update();
}
void TznPageButton::set_color(const QColor& c) {
  m_color = c;
  update();
}
void TznPageButton::set_font_color(const QColor& c) {
  m_font_color = c;
  update();
}

int TznPageButton::caption_left() const {
  // The picture starts at 20, so adding 1.5 times 20 to its width leaves a gap of 10: a 24 pixel
  // picture ends at 44 and the caption starts at 54. Without a picture a width of 20 is reserved,
  // giving 50. The picture's width is used as it is, without scaling.
  return (m_image.isNull() ? scale(20) : m_image.width()) + static_cast<int>(1.5 * scale(20));
}

void TznPageButton::paintEvent(QPaintEvent*) {
  paint_buffered(this, [this](QImage& image) {
    const int W = width(), H = height();
    image.fill(m_seleted ? m_sel_color : m_color);
    QPainter p(&image);
    if (m_seleted) p.fillRect(QRect(0, 0, scale(4), H), m_bar_color);
    if (!m_image.isNull()) p.drawImage(scale(20), (H - m_image.height()) / 2, m_image);
    const int x = caption_left();
    p.setFont(font());
    p.setPen(m_font_color);
    p.drawText(QRect(x, 0, std::max(0, W - x), H), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_caption);
  });
}

// Assigned on any press, so pressing another button during a left press cancels the click.
void TznPageButton::mousePressEvent(QMouseEvent* e) { m_pressed = e->button() == Qt::LeftButton; }

void TznPageButton::mouseReleaseEvent(QMouseEvent* e) {
  const bool click = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  // Cleared before the callback runs, because the tab may no longer exist afterwards.
  m_pressed = false;
  if (!click) return;
  QPointer<TznPageButton> self(this);
  if (on_click) on_click();
  // Taking the focus may fail (a hidden or disabled tab); that is fine.
  if (self && isVisible() && isEnabled()) setFocus(Qt::MouseFocusReason);
}

// ---------------------------------------------------------------- TznGradientPanel

TznGradientPanel::TznGradientPanel(QWidget* parent, QWidget* form) : QWidget(parent), m_form(form) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TznGradientPanel::set_from_color(const QColor& c) {
  if (c == m_from_color) return;
  m_from_color = c;
  // An empty cache is the sign for paintEvent() to build the gradient again with the new colours.
  m_cache = QImage();
  update();
}

void TznGradientPanel::set_to_color(const QColor& c) {
  if (c == m_to_color) return;
  m_to_color = c;
  m_cache = QImage();
  update();
}

void TznGradientPanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Only the height matters, as the cache is one pixel wide and stretched sideways. The expression
  // must stay the same as in build_cache(), or the cache would be dropped needlessly or kept at a
  // wrong height.
  if (!m_cache.isNull() && m_cache.height() != std::max(1, unscale(height(), m_form))) m_cache = QImage();
}

void TznGradientPanel::build_cache() {
  // At least one row, so the division by h is defined and the cache is not null.
  const int h = std::max(1, unscale(height(), m_form));
  m_cache = QImage(1, h, QImage::Format_RGB32);
  for (int i = 0; i < h; ++i) {
    // Row i takes i / h of the way, so the first row is exactly the start colour and the last
    // stops one step short of the end colour. From 255 to 0 over four rows the values are 255,
    // 191, 127 and 64.
    auto ch = [&](int from, int to) { return from + round_half_even(double(to - from) * i / h); };
    m_cache.setPixel(0, i, qRgb(ch(m_from_color.red(), m_to_color.red()), ch(m_from_color.green(), m_to_color.green()),
                                ch(m_from_color.blue(), m_to_color.blue())));
  }
}

void TznGradientPanel::paintEvent(QPaintEvent*) {
  if (m_cache.isNull()) build_cache();
  QPainter p(this);
  p.drawImage(rect(), m_cache);
}

void TznGradientPanel::mousePressEvent(QMouseEvent* e) {
  // Only a left press in the top 25 scaled pixels starts a window drag; lower presses do nothing
  // here.
  if (e->button() == Qt::LeftButton && e->position().y() <= ::scale(25, m_form)) begin_caption_drag(this, e);
}

// ---------------------------------------------------------------- TznRoundedImage

TznRoundedImage::TznRoundedImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TznRoundedImage::set_image(const QImage& picture) {
  m_image = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  update();
}

void TznRoundedImage::set_color(const QColor& c) {
  m_color = c;
  update();
}

void TznRoundedImage::paintEvent(QPaintEvent*) {
  paint_buffered(this, [this](QImage& image) {
    image.fill(m_color);
    // Without a picture just the background is shown. The return also keeps the scale factors
    // below from dividing by zero.
    if (m_image.isNull()) return;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QBrush brush(m_image);
    // A texture brush repeats at the picture's own size, so it is scaled to fit the widget exactly
    // once. Each axis has its own factor: a 200 by 100 picture in a 50 by 50 widget uses 0.25 and
    // 0.5, and is squeezed to fit.
    brush.setTransform(QTransform::fromScale(double(width()) / m_image.width(), double(height()) / m_image.height()));
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    // One pixel less each way keeps the smoothed edge from being cut at the right and bottom.
    p.drawEllipse(QRectF(0, 0, width() - 1, height() - 1));
  });
}

// ---------------------------------------------------------------- TznAvatarView

TznAvatarView::TznAvatarView(QWidget* parent, QWidget* form) : TznRoundedImage(parent), m_form(form) {
  m_lbl_edit = new QLabel(this);
  m_lbl_edit->setTextFormat(Qt::PlainText);
  m_lbl_edit->setText(lang_res()->get(QStringLiteral("edit_avatar")));
  m_lbl_edit->setFont(ui_font(9, form));
  // The label lies over the picture, so mouse events must pass through it for a click on the text
  // to reach the avatar.
  m_lbl_edit->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_lbl_edit->adjustSize();
  // The label's visibility doubles as the hover flag that set_image() reads.
  m_lbl_edit->hide();
  set_text_color(Qt::white);
}

QColor TznAvatarView::text_color() const { return m_lbl_edit->palette().color(QPalette::WindowText); }

// The label's palette is the only store of this colour, so the label must exist before this is
// called.
void TznAvatarView::set_text_color(const QColor& c) {
  QPalette pal = m_lbl_edit->palette();
  pal.setColor(QPalette::WindowText, c);
  m_lbl_edit->setPalette(pal);
}

QImage TznAvatarView::darken_bottom(const QImage& picture) {
  // Colours are not premultiplied in this format, so they can be scaled while alpha stays as it
  // is. Writing through scanLine() detaches the copy, which leaves the caller's picture unchanged.
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  const int H = out.height();
  // Dividing first rounds the start row down, so the band can exceed a third: 8 rows give a start
  // at 4. With 9 rows it starts at 6, and rows 6, 7 and 8 get the factors 0.75, 0.5 and 0.25.
  const int h0 = (H / 3) * 2;
  const int span = H - h0 - 1;
  for (int y = h0; y < H; ++y) {
    // A picture of one or three rows has a single darkened row: it takes the first factor.
    const double f = span > 0 ? 0.75 - (y - h0) * 0.5 / span : 0.75;
    auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb c = row[x];
      row[x] = qRgba(round_half_even(qRed(c) * f), round_half_even(qGreen(c) * f), round_half_even(qBlue(c) * f),
                     qAlpha(c));
    }
  }
  return out;
}

void TznAvatarView::set_image(const QImage& picture) {
  m_normal_image = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_ARGB32);
  // The dark copy is made once here, so entering and leaving only swap two ready images.
  m_mouseon_image = picture.isNull() ? QImage() : darken_bottom(picture);
  // The base method is named explicitly: set_image() is virtual, and a plain call would come back
  // to this override. A picture set during hover appears darkened at once.
  TznRoundedImage::set_image(m_lbl_edit->isVisible() ? m_mouseon_image : m_normal_image);
}

void TznAvatarView::enterEvent(QEnterEvent*) {
  m_lbl_edit->show();
  TznRoundedImage::set_image(m_mouseon_image);
}

void TznAvatarView::leaveEvent(QEvent*) {
  m_lbl_edit->hide();
  TznRoundedImage::set_image(m_normal_image);
}

void TznAvatarView::mouseReleaseEvent(QMouseEvent* e) {
  // The place of the release decides, so dragging off the avatar before letting go does not raise
  // on_edit.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && on_edit) on_edit();
}

void TznAvatarView::resizeEvent(QResizeEvent* e) {
  TznRoundedImage::resizeEvent(e);
  place_label();
}

void TznAvatarView::place_label() {
  m_lbl_edit->adjustSize();
  const int H = height();
  const int third = 2 * H / 3;
  // Centres the label in the bottom third: with a height of 90 and a label of 16 the third starts
  // at 60 and the label at 67.
  m_lbl_edit->move((width() - m_lbl_edit->width()) / 2, third + (H - third - m_lbl_edit->height()) / 2);
}

// ---------------------------------------------------------------- TznSplitter

TznSplitter::TznSplitter(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TznSplitter::set_blurred(bool flag) {
  m_blurred = flag;
  update();
}

void TznSplitter::set_color(const QColor& c) {
  m_color = c;
  update();
}

void TznSplitter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QColor c = m_color;
  if (m_blurred) c.setAlpha(255);  // solid over a translucent backdrop
  p.fillRect(rect(), c);
}

void TznSplitter::mousePressEvent(QMouseEvent* e) {
  // Without a control there is nothing to drag. The splitter does not own it, so the owner must
  // reset the pointer before the control is destroyed.
  if (e->button() != Qt::LeftButton || !m_control) return;
  m_dragging = true;
  // Global coordinates are used because the splitter may itself move during the drag, which would
  // shift local ones.
  m_drag_start_x = int(e->globalPosition().x());
  m_start_width = m_control->width();
}

void TznSplitter::mouseMoveEvent(QMouseEvent* e) {
  if (!m_dragging || !m_control) return;
  // The largest width that leaves the splitter and the minimum space at its right, counting the
  // control from the parent's left edge. A parent of 800 with a 4 pixel splitter and a minimum of
  // 30 allows 766.
  const int room = parentWidget() ? parentWidget()->width() - width() - m_min_size : m_start_width;
  // Measured from the start of the drag and not from the last move, so clamping adds no drift: a
  // start width of 200 dragged from x 500 to 560 gives 260.
  int w = m_start_width + int(e->globalPosition().x()) - m_drag_start_x;
  w = std::min(w, room);
  // The lower limit is applied last and wins when the parent is too narrow for both.
  w = std::max(w, m_min_size);
  if (w == m_control->width()) return;
  // Only the control is resized here; moving the splitter and its right neighbour is left to
  // on_moved or the owner's layout.
  m_control->resize(w, m_control->height());
  if (on_moved) on_moved();
}

void TznSplitter::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }
