/*
 * Runs the bar's searches, layout, slides and painting. A change of the search text starts a
 * delayed search, while Enter and the next button call search directly, which compares the text
 * with m_last_find_text and asks the delegate for a fresh start or for the next match. Closing the
 * bar, Enter and the replace buttons first drop a search that is still waiting. m_show_replace is
 * the switch for the second row: place_controls derives the height and the enabled controls from
 * it, and painting and mouse handling use the rectangles computed there.
 */
#include "editor/find_replace_panel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "foundation/delay.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/animate.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

namespace {
constexpr int kSearchDelayMs = 1000;
constexpr int kOpenMs = 100;
constexpr int kCloseMs = 250;
constexpr int kMoreMs = 250;
}  // namespace

TznFindReplacePanel::TznFindReplacePanel(QWidget* owner, QWidget* form) : TznFindPanelBase(owner), m_form(form) {
  // Without tracking, Qt sends moves only while a button is held, and mouseMoveEvent would miss a
  // pointer that merely passes into the corner.
  setMouseTracking(true);
  // Qt skips erasing the background, so paintEvent has to cover every pixel of the bar; its canvas
  // does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_search_edit = new TznRVSingleLineEditor(this, form);
  m_replace_edit = new TznRVSingleLineEditor(this, form);
  m_replace_edit->setEnabled(false);
  for (TznRVSingleLineEditor* box : {m_search_edit, m_replace_edit}) {
    box->set_use_system_font(true);
    box->set_on_key_down([this](QKeyEvent* e) { return edit_key_down(e); });
    connect(box, &plat::TznRVEdit::entered, this, [this] { edit_focus_changed(); });
    connect(box, &plat::TznRVEdit::exited, this, [this] { edit_focus_changed(); });
  }
  // Only the search box is connected: typing a replacement neither starts nor resets a search.
  connect(m_search_edit, &plat::TznRVEdit::changed, this, [this] { search_changed(); });

  m_btn_clear = new TznClearButton(this, form);
  m_btn_clear->hide();
  m_btn_clear->on_click = [this] { clear_click(); };
  m_btn_prior = new TznLeftArrowButton(this, form);
  m_btn_prior->on_click = [this] { prior_click(); };
  m_btn_next = new TznRightArrowButton(this, form);
  m_btn_next->on_click = [this] { search(); };
  m_btn_close = new TznUpArrowButton(this, form);
  m_btn_close->on_click = [this] { close(); };
  m_btn_more = new TznDownArrowButton(this, form);
  m_btn_more->on_click = [this] { more_click(); };
  m_btn_replace = new TznButton(this, form);
  m_btn_replace->on_click = [this] { replace_click(); };
  m_btn_all = new TznButton(this, form);
  m_btn_all->on_click = [this] { all_click(); };
  for (TznButton* b : {m_btn_replace, m_btn_all}) {
    b->setFont(ui_font(10, form));
    b->setEnabled(false);
  }
  // These three calls reach into every box and button, so they must stay behind the creation of
  // all of them.
  theme_changed();
  place_controls();
  lang_changed();
}

// The delayed call holds a pointer to this bar and must not fire once the bar is gone.
TznFindReplacePanel::~TznFindReplacePanel() { cancel_search(); }

int TznFindReplacePanel::px(double v) const { return scale(v, m_form); }

// ---------------------------------------------------------------- opening and closing

void TznFindReplacePanel::open(bool replace) {
  cancel_search();
  m_show_replace = replace;
  place_controls();
  // place_controls has just set the height, so the slide starts fully out of view: at -50 without
  // the replace row or -100 with it, before scaling.
  move(0, -height());
  raise();
  show();
  // The box may still hold the text of an earlier session; forgetting it as searched makes the
  // first search begin at the top of the sheet.
  m_last_find_text.clear();
  focus_search();
  TznAnimateGroup slide(this);
  slide.add_move_animate(0, 0, kOpenMs);
  slide.run();
}

void TznFindReplacePanel::open_find() { open(false); }
void TznFindReplacePanel::open_replace() { open(true); }

void TznFindReplacePanel::close() {
  if (!isVisible()) return;
  // A search still waiting would select a match after the bar is gone, and the next key typed
  // in the sheet would overwrite it.
  cancel_search();
  // The bar may be deleted while the slide runs, so members are touched afterwards only if self
  // still points to it. When run returns false the bar is not hidden and the delegate is not told.
  QPointer<TznFindReplacePanel> self(this);
  TznAnimateGroup slide(this);
  slide.add_move_animate(0, -(height() + 1), kCloseMs);
  if (!slide.run() || !self) return;
  hide();
  if (delegate()) delegate()->find_panel_closed();
}

// There is no animation and so no guard here. A bar that is already hidden returns early, and the
// delegate hears of one closing only once.
void TznFindReplacePanel::close_immediatelly() {
  if (!isVisible()) return;
  cancel_search();
  hide();
  move(0, -height());
  if (delegate()) delegate()->find_panel_closed();
}

void TznFindReplacePanel::clear_and_close() {
  m_search_edit->clear_all();
  m_replace_edit->clear_all();
  // On a hidden bar close does nothing, but the boxes have been emptied all the same.
  close();
}

void TznFindReplacePanel::focus_search() {
  // Signals the search box emits while taking the focus are dropped, so they do not reach
  // edit_focus_changed. The replace box is not blocked.
  const QSignalBlocker quiet(m_search_edit);
  m_search_edit->setFocus();
}

// ---------------------------------------------------------------- searching

void TznFindReplacePanel::cancel_search() {
  // The flag and the queued call go together, since search_pending reports the flag alone.
  m_search_waiting = false;
  delay().cancel(this, &TznFindReplacePanel::delayed_search);
}

void TznFindReplacePanel::delayed_search() {
  m_search_waiting = false;
  search();
}

void TznFindReplacePanel::search_changed() {
  // Any edit makes the next search a fresh start, even if the text ends up as it was: after a
  // search for "cat", typing "s" and deleting it again starts from the top.
  m_last_find_text.clear();
  // Each change restarts the wait: with "a" typed at 0 ms and "b" at 600 ms, one search for "ab"
  // runs at about 1600 ms.
  cancel_search();
  if (!m_search_edit->get_content().isEmpty()) {
    m_btn_clear->show();
    m_search_waiting = true;
    delay().run(this, &TznFindReplacePanel::delayed_search, kSearchDelayMs);
  } else {
    m_btn_clear->hide();
    if (delegate()) delegate()->find_panel_find_reset();
  }
}

void TznFindReplacePanel::search() {
  const QString text = m_search_edit->get_content();
  // An empty text never gets past this line, so an empty m_last_find_text can only mean that the
  // next search is a fresh start.
  if (text.isEmpty()) return;
  if (delegate()) {
    if (text == m_last_find_text)
      delegate()->find_panel_find_next(text);
    else
      delegate()->find_panel_find_start(text);
  }
  m_last_find_text = text;
}

bool TznFindReplacePanel::edit_key_down(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close();
    return true;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->text() == QLatin1String("\n")) {
    // Otherwise the waiting search would run after this one, find its text already remembered and
    // move on to the next match unasked.
    cancel_search();
    search();
    return true;
  }
  return false;
}

void TznFindReplacePanel::prior_click() {
  // m_last_find_text stays as it is, so going back does not turn the next forward search into a
  // fresh start.
  if (delegate()) delegate()->find_panel_find_prior(m_search_edit->get_content());
}

void TznFindReplacePanel::replace_click() {
  const QString text = m_search_edit->get_content();
  if (text.isEmpty()) return;
  cancel_search();
  // A text not yet searched is located first, and the replace request follows in the same press.
  // With "cat" already searched, only the replace request goes out.
  if (text != m_last_find_text) {
    if (delegate()) delegate()->find_panel_find_start(text);
    // Remembered, so that the next press goes on from the match the editor selected rather
    // than starting at the top again.
    m_last_find_text = text;
  }
  if (delegate()) delegate()->find_panel_replace(text, m_replace_edit->get_content());
}

void TznFindReplacePanel::all_click() {
  const QString text = m_search_edit->get_content();
  if (text.isEmpty()) return;
  cancel_search();
  if (delegate()) delegate()->find_panel_replace_all(text, m_replace_edit->get_content());
}

void TznFindReplacePanel::clear_click() {
  m_search_edit->clear_all();
  m_search_edit->update();
  // With the box empty this takes the reset branch: it drops a waiting search and hides the clear
  // button.
  search_changed();
  m_search_edit->setFocus();
  m_last_find_text.clear();
  if (delegate()) delegate()->find_panel_find_reset();
}

void TznFindReplacePanel::more_click() {
  // m_show_replace changes only after the slide has run to its end, so painting and hit tests keep
  // the old layout meanwhile. A slide that is cut short, or a bar deleted during it, leaves by the
  // early return.
  QPointer<TznFindReplacePanel> self(this);
  TznAnimateGroup anim(this);
  if (m_show_replace) {
    // The target heights, 50 here and 100 below, must match those in place_controls, or the bar
    // would jump when the slide ends.
    anim.add_size_animate(width(), px(50), false, kMoreMs);
    if (!anim.run() || !self) return;
    // The focus moves out before place_controls disables and hides the replace box that holds it.
    if (m_replace_edit->hasFocus()) focus_search();
    m_show_replace = false;
  } else {
    anim.add_size_animate(width(), px(100), false, kMoreMs);
    if (!anim.run() || !self) return;
    m_show_replace = true;
  }
  place_controls();
}

// ---------------------------------------------------------------- focus and state

void TznFindReplacePanel::edit_focus_changed() {
  update();
  if (delegate()) delegate()->find_panel_focus_changed();
}

void TznFindReplacePanel::form_activate(bool activate) {
  m_form_activate = activate;
  update();
}

bool TznFindReplacePanel::focused_editor() const { return isVisible() && focused_box(); }

QString TznFindReplacePanel::last_find_text() const { return m_search_edit->get_content(); }

TznRVSingleLineEditor* TznFindReplacePanel::focused_box() const {
  if (m_search_edit->hasFocus()) return m_search_edit;
  if (m_replace_edit->hasFocus()) return m_replace_edit;
  return nullptr;
}

// ---------------------------------------------------------------- layout, theme, texts

void TznFindReplacePanel::set_margin(int margin_left, int content_width) {
  m_margin_left = margin_left;
  m_content_width = content_width;
  place_controls();
}

void TznFindReplacePanel::place_controls() {
  // The row is disabled as well as hidden, so its controls cannot take the focus or a click while
  // it is closed.
  m_replace_edit->setEnabled(m_show_replace);
  m_btn_replace->setEnabled(m_show_replace);
  m_btn_all->setEnabled(m_show_replace);
  // Only the height is decided here; the width is kept as it stands.
  resize(width(), px(m_show_replace ? 100 : 50));

  // The sample mixes a descender, a capital, a Chinese character and an emoji, so one box height
  // suits mixed text.
  const int box_h = QFontMetrics(ui_font(11, m_form)).boundingRect(QStringLiteral("gH我😋")).height();
  const double s = scale_f(m_form, 1.0);
  // At scale 1 with a left margin of 100 and a content width of 800, the frame runs from x = 120
  // to 760 and from y = 10 to 40. The clamp keeps a narrow column from giving a negative width.
  m_search_text_rect = QRectF(m_margin_left + 20 * s, 10 * s, std::max(0.0, m_content_width - 160 * s), 30 * s);
  const QRectF& sr = m_search_text_rect;
  // The 60 units taken off the width are 28 on the left for the magnifier and 32 on the right for
  // the clear button.
  m_search_edit->setGeometry(qRound(sr.x() + 28 * s), qRound(sr.y() + (sr.height() - box_h) / 2),
                             std::max(0, qRound(sr.width() - 60 * s)), box_h);
  // The 180 units left free hold two buttons of 80 and two gaps of 10. With the frame above, this
  // one ends at 580, Replace spans 590 to 670 and All 680 to 760, flush with the search frame.
  m_replace_text_rect = QRectF(sr.x(), sr.bottom() + 10 * s, std::max(0.0, sr.width() - 180 * s), 30 * s);
  const QRectF& rr = m_replace_text_rect;
  m_replace_edit->setGeometry(qRound(rr.x() + 10 * s), qRound(rr.y() + (rr.height() - box_h) / 2),
                              std::max(0, qRound(rr.width() - 20 * s)), box_h);
  for (QWidget* w : {static_cast<QWidget*>(m_replace_edit), static_cast<QWidget*>(m_btn_replace),
                     static_cast<QWidget*>(m_btn_all)})
    w->setVisible(m_show_replace);

  m_btn_replace->setGeometry(qRound(rr.right() + 10 * s), qRound(rr.y()), px(80), qRound(rr.height()));
  // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the gap.
  m_btn_all->setGeometry(m_btn_replace->geometry().right() + 1 + px(10), m_btn_replace->y(), m_btn_replace->width(),
                         m_btn_replace->height());
  for (TznButton* b : {m_btn_replace, m_btn_all}) b->setFont(ui_font(10, m_form));

  const int mid = qRound(sr.y() + sr.height() / 2);
  // A text loaded by the owner changes nothing that the clear button hears of.
  m_btn_clear->setVisible(!m_search_edit->get_content().isEmpty());
  m_btn_clear->setGeometry(qRound(sr.right() - 25 * s), mid - px(20) / 2, px(20), px(20));
  const int bs = px(25);
  // Prior, next and more follow one another to the right of the frame, each placed from its
  // neighbour's geometry, so this order of calls matters.
  m_btn_prior->setGeometry(qRound(sr.right() + 5 * s), mid - bs / 2, bs, bs);
  m_btn_next->setGeometry(m_btn_prior->geometry().right() + 1 + px(2), mid - bs / 2, bs, bs);
  m_btn_more->setGeometry(m_btn_next->geometry().right() + 1 + px(10), mid - bs / 2, bs, bs);
  m_btn_close->setGeometry(qRound(sr.x() - 35 * s), mid - bs / 2, bs, bs);
  update();
}

void TznFindReplacePanel::theme_changed() {
  TznColors* c = colors();
  for (TznRVSingleLineEditor* box : {m_search_edit, m_replace_edit}) {
    QPalette pal = box->palette();
    pal.setColor(QPalette::Base, c->editor_background());
    box->setPalette(pal);
    box->reset_rvs(11);  // the control scales points by the form's PPI itself
    box->set_text_hint_color(c->editor_flag());
  }
  for (TznButton* b : {m_btn_replace, m_btn_all}) {
    b->set_round_corner(px(5));
    b->set_parent_color(c->editor_background());
    b->set_color(c->button_background());
    b->set_mouseover_color(c->button_hover_background());
    b->set_mousedown_color(c->button_mousedown_background());
    b->set_font_color(c->button_text());
    b->set_mouseover_text_color(c->button_hover_text());
    b->set_mousedown_text_color(c->button_mousedown_text());
  }
  // The list type is spelled out because the five pointers have different classes and a bare
  // braced list would not deduce a common one.
  for (TznCloseButton* b : std::initializer_list<TznCloseButton*>{m_btn_clear, m_btn_prior, m_btn_next, m_btn_close, m_btn_more}) {
    b->set_parent_color(c->editor_background());
    b->set_color(c->editor_background());
    b->set_mouseover_color(c->menu_highlight_background());
    b->set_mousedown_color(c->menu_mousedown_background());
    b->set_line_color(c->gray_text());
    b->set_round_corner(px(3));
  }
  update();
}

void TznFindReplacePanel::lang_changed() {
  m_btn_replace->set_caption(lang_res()->get(QStringLiteral("replace")));
  m_btn_all->set_caption(lang_res()->get(QStringLiteral("all")));
  m_search_edit->set_text_hint(lang_res()->get(QStringLiteral("find")));
  m_replace_edit->set_text_hint(lang_res()->get(QStringLiteral("replace")));
}

// ---------------------------------------------------------------- painting and the mouse

void TznFindReplacePanel::paintEvent(QPaintEvent*) {
  TznColors* c = colors();
  const qreal dpr = devicePixelRatioF();
  // The canvas is sized in device pixels, while its pixel ratio keeps the drawing coordinates
  // logical: a bar of 800 x 50 at ratio 1.5 gets 1200 x 75 pixels.
  QImage canvas(size() * dpr, QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(dpr);
  canvas.fill(c->editor_background());
  {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double pen = scale_f(m_form, 2.0);
    auto frame = [&](const QRectF& r, bool focused) {
      const QColor col = focused && m_form_activate ? c->sheet_card_selected_focus_background() : c->editor_line();
      p.setPen(QPen(col, pen));
      p.setBrush(Qt::NoBrush);
      const double r5 = scale_f(m_form, 5.0);
      // Qt centres the stroke on the path, so moving it in by half the pen keeps the whole line
      // inside the rectangle: a 2-pixel pen moves it by 1.
      p.drawRoundedRect(r.adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2), r5, r5);
    };
    frame(m_search_text_rect, m_search_edit->hasFocus());
    if (m_show_replace) frame(m_replace_text_rect, m_replace_edit->hasFocus());
    const QImage glass = TznImages::load_image(theme_mgr()->is_dark() ? QStringLiteral("search_w") : QStringLiteral("search"), m_form);
    if (!glass.isNull()) {
      // The 2x picture stands for the same size in 96-PPI pixels as the plain one.
      const double k = scale_f(m_form, 1.0) / (ppi_of_form(m_form) >= 168 ? 2.0 : 1.0);
      const double w = glass.width() * k, h = glass.height() * k;
      p.drawImage(QRectF(m_search_text_rect.x() + scale_f(m_form, 7.0),
                         m_search_text_rect.y() + (m_search_text_rect.height() - h) / 2, w, h),
                  glass);
    }
    // Antialiasing goes off so that the bottom line fills exactly one row without blurring.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(0, height() - 1, width(), 1), c->editor_line());
  }
  QPainter(this).drawImage(0, 0, canvas);
}

void TznFindReplacePanel::mousePressEvent(QMouseEvent* e) {
  const QPointF p = e->position();
  // The replace rectangle is computed even while its row is closed, so it counts only when the row
  // is shown.
  if (e->button() == Qt::LeftButton && !m_search_text_rect.contains(p) &&
      !(m_show_replace && m_replace_text_rect.contains(p))) {
    begin_caption_drag(this, e);  // the bar's empty parts drag the main window
    return;
  }
  TznFindPanelBase::mousePressEvent(e);
}

void TznFindReplacePanel::mouseMoveEvent(QMouseEvent* e) {
  const QPointF p = e->position();
  // In a bar 800 wide at scale 1, the corner is x from 780 and y up to 20.
  if (p.x() >= width() - px(20) && p.y() <= px(20) && delegate()) {
    // The editor view hides the bar at once here, which must not leave a search waiting.
    cancel_search();
    delegate()->find_panel_mouse_in_corner();
    return;
  }
  TznFindPanelBase::mouseMoveEvent(e);
}
