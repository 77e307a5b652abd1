/*
 * Runs a search box: a one-line editor with a clear button, set on a rounded frame that is painted
 * here. Typed text reaches the delegate after a second without changes, or at once on Enter, while
 * an emptied box is reported without delay. One delayed call to search_now carries the waiting
 * search, and whatever makes it obsolete cancels it. The owner sets the height and the vertical
 * offset, which layout and painting both use, so the controls stay aligned with the frame.
 */
#include "shell/library/search_panel.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "foundation/delay.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

TznSearchPanel::TznSearchPanel(QWidget* owner, QWidget* form) : TznBaseView(owner, form) {}

void TznSearchPanel::create_controls(QWidget* form) {
  set_no_show_scrollbar(true);
  m_search_edit = new TznRVSingleLineEditor(this, form);
  m_search_edit->set_use_system_font(true);
  m_search_edit->setFrameShape(QFrame::NoFrame);
  QObject::connect(m_search_edit, &plat::TznRVEdit::entered, this, [this] { edit_focus_changed(); });
  QObject::connect(m_search_edit, &plat::TznRVEdit::exited, this, [this] { edit_focus_changed(); });
  QObject::connect(m_search_edit, &plat::TznRVEdit::changed, this, [this] { text_changed(); });
  m_search_edit->set_on_key_down([this](QKeyEvent* e) { return key_down(e); });
  m_btn_clear = new TznClearButton(this, m_form);
  m_btn_clear->hide();
  // A click on the button must not take the focus out of the editor.
  m_btn_clear->setFocusPolicy(Qt::NoFocus);
  m_btn_clear->on_click = [this] { clear(); };
  m_form_activate = true;
  // Sets the hint text, so the editor has to exist by now.
  lang_changed();
}

void TznSearchPanel::free_controls() {
  // Cancelled before the controls go, so that no search is started by a box that is being taken
  // apart.
  delay().cancel(this, &TznSearchPanel::search_now);
  delete m_btn_clear;
  m_btn_clear = nullptr;
  delete m_search_edit;
  m_search_edit = nullptr;
}

void TznSearchPanel::set_offset_y(int v) {
  m_offset_y = v;
  place_controls();
}

void TznSearchPanel::set_should_height(int v) {
  m_should_height = v;
  place_controls();
}

QString TznSearchPanel::text() const { return m_search_edit ? m_search_edit->get_content() : QString(); }

void TznSearchPanel::lang_changed() {
  if (m_search_edit) m_search_edit->set_text_hint(lang_res()->get(QStringLiteral("search")));
}

// ---------------------------------------------------------------- typing

void TznSearchPanel::text_changed() {
  // Each change restarts the second: edits at 0, 400 and 700 ms lead to one search at 1700 ms.
  // When the box becomes empty the waiting search is dropped and the delegate hears of it
  // immediately.
  delay().cancel(this, &TznSearchPanel::search_now);
  if (!text().isEmpty()) {
    m_btn_clear->show();
    delay().run(this, &TznSearchPanel::search_now, 1000);
  } else {
    m_btn_clear->hide();
    if (m_delegate) m_delegate->search_panel_cleared();
  }
}

void TznSearchPanel::search_now() {
  // Read when the search runs, not when it was scheduled, so the keyword is the current one. It
  // can be empty here, because Enter also works in an empty box.
  const QString keyword = text();
  if (!keyword.isEmpty() && m_delegate) m_delegate->search_panel_search(keyword);
}

bool TznSearchPanel::key_down(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    if (m_delegate) m_delegate->search_panel_cancelled();
    return true;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter ||
      (e->key() == Qt::Key_J && (e->modifiers() & Qt::ControlModifier))) {
    // Otherwise the same keyword would be searched again when the delay ran out. Ctrl+J, the line
    // feed code, counts as Enter.
    delay().cancel(this, &TznSearchPanel::search_now);
    search_now();
    return true;
  }
  return false;
}

void TznSearchPanel::edit_focus_changed() {
  // The outline's colour depends on the focus, so the frame is repainted.
  update();
  if (m_delegate) m_delegate->search_panel_focus_changed();
}

// ---------------------------------------------------------------- operations

void TznSearchPanel::clear() {
  if (!m_search_edit) return;
  {
    const QSignalBlocker quiet(m_search_edit);  // the change is handled below, at once
    m_search_edit->clear_all();
    m_search_edit->format();
  }
  m_search_edit->viewport()->update();
  // Called by hand because the editor's signal was blocked. The text is now empty, so this hides
  // the button and tells the delegate that the search is over.
  text_changed();
  focus_search();
}

// Empties the box silently: unlike clear, it neither tells the delegate nor takes the focus. As
// text_changed does not run, the waiting search and the button are dealt with here.
void TznSearchPanel::reset() {
  if (!m_search_edit) return;
  delay().cancel(this, &TznSearchPanel::search_now);
  {
    const QSignalBlocker quiet(m_search_edit);
    m_search_edit->clear_all();
    m_search_edit->format();
  }
  m_btn_clear->hide();
  m_search_edit->viewport()->update();
}

void TznSearchPanel::focus_search() {
  if (!m_search_edit) return;
  {
    const QSignalBlocker quiet(m_search_edit);  // no focus events for the owner
    m_search_edit->setFocus(Qt::OtherFocusReason);
  }
  // With the signals blocked edit_focus_changed does not run, so the repaint for the focused
  // outline is requested here.
  update();
}

bool TznSearchPanel::focused_search() const { return m_search_edit && m_search_edit->hasFocus(); }

void TznSearchPanel::enable(bool enabled) {
  if (m_search_edit) m_search_edit->setEnabled(enabled);
  if (m_btn_clear) m_btn_clear->setEnabled(enabled);
}

bool TznSearchPanel::can_undo() const { return m_search_edit && m_search_edit->can_undo(); }
bool TznSearchPanel::can_redo() const { return m_search_edit && m_search_edit->can_redo(); }
bool TznSearchPanel::can_copy() const { return m_search_edit && m_search_edit->selection_exists(); }

bool TznSearchPanel::can_paste() const {
  if (!m_search_edit) return false;
  int s = 0, e = 0;
  bool inverted = false;
  m_search_edit->get_sel_bounds(s, e, inverted);
  return m_search_edit->doc().item_count() > 0;
}

void TznSearchPanel::undo() {
  if (m_search_edit) m_search_edit->undo();
}
void TznSearchPanel::redo() {
  if (m_search_edit) m_search_edit->redo();
}
void TznSearchPanel::cut() {
  if (m_search_edit) m_search_edit->cut();
}
void TznSearchPanel::copy() {
  if (m_search_edit) m_search_edit->copy();
}
void TznSearchPanel::delete_() {
  if (m_search_edit) m_search_edit->delete_selection();
}
void TznSearchPanel::paste() {
  if (m_search_edit) m_search_edit->paste_and_scan();
}
void TznSearchPanel::sel_all() {
  if (!m_search_edit) return;
  m_search_edit->select_all();
  m_search_edit->viewport()->update();
}

// ---------------------------------------------------------------- layout and drawing

QImage TznSearchPanel::icon() const {
  const bool big = plat::ppi_of(m_form) >= 168;
  const TznImageArray& list = big ? images()->search_2x() : images()->search();
  return list.value(theme_mgr()->is_dark() ? 1 : 0);
}

// Centres both controls in the given height and then shifts them by the offset. At a scale of 1,
// with a width of 300 and an icon 16 wide, the editor spans 41 to 275 and the button starts at
// 277, so text cannot run under it.
void TznSearchPanel::arrange_controls() {
  if (!m_search_edit) return;
  const int H = m_should_height, Y = m_offset_y, W = width();
  const int bw = scale(20);
  m_btn_clear->setGeometry(W - bw - scale(3), (H - bw) / 2 + Y, bw, bw);
  const int iw = icon().width();
  const QFontMetrics fm(ui_font(10, m_form));
  // The sample mixes a descender, a Chinese character and an emoji, which may come from different
  // fonts, so the line is tall enough for each. It is capped at the height of the box.
  const int fh = std::min(fm.boundingRect(QStringLiteral("gH我😋")).height(), H);
  m_search_edit->setGeometry(scale(25) + iw, (H - fh) / 2 + Y, std::max(0, W - scale(50) - iw), fh);
}

int TznSearchPanel::draw_content() {
  const int W = width(), H = m_should_height;
  if (W <= 0 || H <= 0) return 0;
  QImage bmp(W, H, QImage::Format_ARGB32);
  fill_background(bmp);
  {
    // The inner block ends the painter before draw_bitmap uses the image.
    QPainter p(&bmp);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = theme_mgr()->is_dark();
    const qreal pw = dark ? 2 : 1;
    const qreal d = scale_f(m_form, 8);
    QPainterPath path;
    // A stroke lies half on each side of its path, so the path is inset by half the pen. For a
    // width of 300 the stroke's outer edge ends at 299 with either pen, and the thicker dark
    // outline is not cut off.
    const QRectF r(pw / 2, pw / 2, W - 1 - pw, H - 1 - pw);
    path.addRoundedRect(r, d / 2, d / 2);
    p.fillPath(path, colors()->editor_background());
    QColor outline;
    if (m_form_activate && focused_search()) {
      outline = colors()->sheet_card_selected_focus_background();
    } else {
      int a = 255;
      outline = colors()->group_button_highlight_background(a);
      outline.setAlpha(a);
    }
    p.strokePath(path, QPen(outline, pw));
    const QImage ic = icon();
    if (!ic.isNull()) p.drawImage(scale(20), (H - ic.height()) / 2, ic);
  }
  // The offset enters only here; inside the image everything is drawn from the top.
  draw_bitmap(bmp, 0, m_offset_y, true);
  return 0;
}

void TznSearchPanel::apply_theme() {
  TznBaseView* owner = dynamic_cast<TznBaseView*>(parentWidget());
  // Takes the owner's colour, so that the corners outside the rounded frame blend into what
  // surrounds the box.
  set_color(owner ? owner->color() : colors()->library_background());
  if (!m_search_edit) return;
  m_search_edit->set_text_hint_color(colors()->editor_flag());
  m_search_edit->reset_rvs(10);
  QPalette pal = m_search_edit->palette();
  pal.setColor(QPalette::Base, colors()->editor_background());
  pal.setColor(QPalette::Window, colors()->editor_background());
  m_search_edit->setPalette(pal);
  // The viewport is a separate widget that shows the text, so it is given the palette as well.
  m_search_edit->viewport()->setPalette(pal);
  m_btn_clear->set_parent_color(colors()->editor_background());
  m_btn_clear->set_color(colors()->editor_background());
  m_btn_clear->set_mouseover_color(colors()->menu_highlight_background());
  m_btn_clear->set_mousedown_color(colors()->menu_mousedown_background());
  m_btn_clear->set_line_color(colors()->gray_text());
  m_btn_clear->set_round_corner(3);
  update();
}
