/*
 * Lets the user rename a folder and choose its icon in a small popup, with a second window showing
 * the icon grid. One popup is created on first use and reused: showing it loads a group and a
 * delegate, and the edit then ends in a commit or a cancel that reports to that delegate and
 * clears the state. Much of the logic tells apart the reasons a window loses activation, because
 * leaving the popup commits the edit, while opening the picker or closing by key must not. The
 * flags for this are set before the window change they explain.
 */
#include "shell/library/edit_group_form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QValidator>

#include "foundation/images.h"
#include "foundation/messages.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "store/group.h"

namespace {
constexpr int kIconSize = 25;
constexpr int kIconGap = 5;
constexpr int kIconsPerRow = 10;

// A folder's name is one line of plain text: what a paste or a drop brings is cleaned as the
// one-line editors clean it, so no control character reaches the store.
class FolderNameCleaner : public QValidator {
 public:
  using QValidator::QValidator;
  // Rewrites the input in place instead of rejecting it. Cleaning the text left of the cursor on
  // its own gives the cursor's new place, and the cap keeps it inside the cleaned text.
  State validate(QString& input, int& pos) const override {
    const QString clean = clean_pasted_line(input);
    if (clean != input) {
      pos = std::min<int>(int(clean_pasted_line(input.left(pos)).size()), int(clean.size()));
      input = clean;
    }
    return Acceptable;
  }
};

// Returns the pointer by reference, so the functions below can create, test and clear the one
// popup through it. It is null until the first use.
TEditGroupForm*& the_form() {
  static TEditGroupForm* form = nullptr;
  return form;
}
}  // namespace

// The order here is the order in the grid, and 67 to 80 are left out. The ranges give 20 + 11 + 46
// + 10 + 78 = 165 icons; the picker's fixed height of 17 rows depends on that count.
const QList<int>& group_icon_numbers() {
  static const QList<int> numbers = [] {
    QList<int> n;
    auto add = [&n](int from, int to) {
      for (int i = from; i <= to; ++i) n << i;
    };
    add(1, 20);
    add(91, 101);
    add(21, 66);
    add(81, 90);
    add(102, 179);
    return n;
  }();
  return numbers;
}

// Pads to two digits: 7 gives "icon-07" and 42 gives "icon-42". Number 66 has a name of its own.
// The result serves both to look up the picture and as the icon name reported to the delegate.
QString group_icon_base_name(int number) {
  if (number == 66) return QStringLiteral("iocn-Introduce");
  return number <= 9 ? QStringLiteral("icon-0%1").arg(number) : QStringLiteral("icon-%1").arg(number);
}

// One index is used for all four lists, so they must hold the icons in the same order.
QImage group_icon_image(const QString& base_name, bool dark, bool big) {
  const int idx = images()->get_group_image_idx(TznGroup::icon_name(base_name));
  if (idx < 0) return {};  // a name the set lacks shows no picture
  const TznImageArray& list = dark ? (big ? images()->group_images_w_2x() : images()->group_images_w())
                                   : (big ? images()->group_images_2x() : images()->group_images());
  return list.value(idx);
}

// ---------------------------------------------------------------- icon picker

TGroupIconSelectForm::TGroupIconSelectForm() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  set_show_close(false);
}

void TGroupIconSelectForm::do_init() {
  for (int number : group_icon_numbers()) {
    auto* b = new TznButton(this, this);
    b->set_draw_focus(false);
    // Without focus on the buttons, Esc and Enter still reach the form's own key handler after a
    // click.
    b->setFocusPolicy(Qt::NoFocus);
    b->set_round_corner(scale(5));
    b->on_click = [this, number] { icon_clicked(number); };
    m_iconbtns.insert(number, b);
  }
}

void TGroupIconSelectForm::do_place_controls() {
  const QList<int>& numbers = group_icon_numbers();
  const int top = client_top();
  for (int i = 0; i < numbers.size(); ++i) {
    TznButton* b = m_iconbtns.value(numbers[i]);
    if (!b) continue;
    // Index 23 falls in column 3, row 2: before scaling, its left is 5 + 30 * 3 = 95 and its top
    // is 5 + 30 * 2 = 65 below the client top.
    const int col = i % kIconsPerRow, row = i / kIconsPerRow;
    b->setGeometry(scale(kIconGap + (kIconSize + kIconGap) * col), top + scale(kIconGap + (kIconSize + kIconGap) * row),
                   scale(kIconSize), scale(kIconSize));
  }
}

void TGroupIconSelectForm::do_theme_changed() {
  TznColors* pal = colors();
  m_color = pal->window_background();
  const bool dark = theme_mgr()->is_dark();
  // 168 is 175% of 96 ppi; from there on the double-size pictures are used.
  const bool big = plat::ppi_of(this) >= 168;
  for (auto it = m_iconbtns.begin(); it != m_iconbtns.end(); ++it) {
    TznButton* b = it.value();
    b->set_image(group_icon_image(group_icon_base_name(it.key()), dark, big));
    b->set_mouseover_color(pal->group_button_highlight_background());
    b->set_mousedown_color(pal->group_button_mousedown_background());
    b->set_color(pal->window_background());
    b->set_parent_color(pal->window_background());
  }
  update();
}

void TGroupIconSelectForm::icon_clicked(int number) {
  // Set before hide(), because hiding deactivates the window and deactivated() must swallow that
  // instead of reporting a close on top of the selection.
  m_clickdone = true;
  hide();
  if (m_delegate) m_delegate->group_icon_select_form_selected(group_icon_base_name(number));
}

// Reports a cancel rather than a close: the edit popup then takes the activation back and editing
// goes on with the icon it had.
void TGroupIconSelectForm::key_done() {
  m_clickdone = true;
  hide();
  if (m_delegate) m_delegate->group_icon_select_form_cancelled();
}

void TGroupIconSelectForm::deactivated() {
  if (m_clickdone) {
    m_clickdone = false;
    return;
  }
  // A picker its owner has already hidden reports nothing; the owner handles the outcome itself.
  if (!isVisible()) return;
  hide();
  if (m_delegate) m_delegate->group_icon_select_form_closed();
}

void TGroupIconSelectForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    key_done();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

bool TGroupIconSelectForm::event(QEvent* e) {
  if (e->type() == QEvent::WindowDeactivate) deactivated();
  return TznBaseForm::event(e);
}

// ---------------------------------------------------------------- edit popup

TEditGroupForm::TEditGroupForm() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  set_show_close(false);
}

void TEditGroupForm::do_init() {
  m_iconbtn = new TznButton(this, this);
  m_iconbtn->set_draw_focus(false);
  m_iconbtn->setFocusPolicy(Qt::NoFocus);
  m_iconbtn->on_click = [this] { icon_button_clicked(); };
  m_edit = new QLineEdit(this);
  m_edit->setFrame(false);
  m_edit->setValidator(new FolderNameCleaner(m_edit));
  m_edit->installEventFilter(this);
  // Gives the popup its height, which show_edit_group_form() reads to place it.
  do_ppi_changed();
}

void TEditGroupForm::do_uninit() {
  // The picker is created without a parent, so it is deleted here.
  delete m_icon_select_form;
  m_icon_select_form = nullptr;
}

void TEditGroupForm::do_ppi_changed() { resize(width(), scale(45)); }

void TEditGroupForm::do_place_controls() {
  // Placement may be asked for before do_init() has made the controls.
  if (!m_iconbtn) return;
  const int s = scale(kIconSize);
  // The margin above the icon also serves as the left margin. Unscaled, a height of 45 gives (45 -
  // 25) / 2 = 10, the edit starts at 10 + 25 + 10 = 45, and a popup 200 wide leaves it 200 - 45 -
  // 10 - 5 = 140.
  const int top = (height() - s) / 2;
  m_iconbtn->set_round_corner(scale(3));
  m_iconbtn->setGeometry(top, top, s, s);
  QFont f;
  set_ui_font(f);
  f.setPixelSize(std::max(1, scale(10 * 96.0 / 72.0)));
  m_edit->setFont(f);
  const int edit_left = top + s + scale(10);
  const int edit_h = scale(20);
  m_edit->setGeometry(edit_left, (height() - edit_h) / 2, std::max(1, width() - edit_left - top - scale(5)), edit_h);
}

void TEditGroupForm::do_theme_changed() {
  TznColors* pal = colors();
  m_color = pal->editor_background();
  m_iconbtn->set_mouseover_color(pal->group_button_highlight_background());
  m_iconbtn->set_mousedown_color(pal->group_button_mousedown_background());
  m_iconbtn->set_color(pal->editor_background());
  m_iconbtn->set_parent_color(pal->editor_background());
  QPalette p = m_edit->palette();
  p.setColor(QPalette::Base, pal->editor_background());
  p.setColor(QPalette::Text, pal->group_button_text());
  m_edit->setPalette(p);
  update_icon_image();
  update();
}

void TEditGroupForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), colors()->editor_background());
  if (!m_edit) return;
  // The rounded shape lies 5 outside the edit on every side.
  const QRectF shape = QRectF(m_edit->geometry().adjusted(-scale(5), -scale(5), scale(5), scale(5))).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colors()->editor_flag(), 1));
  p.setBrush(colors()->editor_background());
  p.drawRoundedRect(shape, scale(4), scale(4));
}

void TEditGroupForm::update_icon_image() {
  if (!m_iconbtn) return;
  m_iconbtn->set_image(group_icon_image(m_iconname, theme_mgr()->is_dark(), plat::ppi_of(this) >= 168));
}

// Starts a fresh edit and clears the flags a previous one may have left. A null group leaves the
// guid empty, which keeps deactivated() from committing.
void TEditGroupForm::set_group(const TznGroup* group) {
  m_group_guid = group ? group->guid() : QString();
  m_iconname = group ? group->icon() : QString();
  m_icon_changed = false;
  m_keydone = false;
  m_icon_select_just_cancelled = false;
  m_loaded_title = group ? group->title() : QString();
  // The edit's default limit would cut a longer title (one from another device) as it loads.
  m_edit->setMaxLength(std::max<int>(32767, m_loaded_title.size()));
  m_edit->setText(m_loaded_title);
  // Read back from the edit, not copied from the title, so that commit_editing() can tell a change
  // by the user from one made by loading.
  m_loaded_text = m_edit->text();
  update_icon_image();
}

void TEditGroupForm::commit_editing() {
  // An untouched edit commits the title as loaded, never what the edit may have made of it.
  const QString title = m_edit->text() == m_loaded_text ? m_loaded_title : m_edit->text();
  // Copied first, because close_editing() clears these fields and the delegate.
  const QString guid = m_group_guid, icon = m_iconname;
  IznEditGroupFormDelegate* d = m_delegate;
  // Closed before the report: a box the delegate shows must not find the popup still editing
  // (its activation would commit the same edit again).
  close_editing(false);
  if (d) d->edit_group_form_edited(guid, title, icon);
}

void TEditGroupForm::close_editing(bool notify) {
  if (m_icon_select_form && m_icon_select_form->isVisible()) m_icon_select_form->hide();
  m_showing_icon_select = false;
  hide();
  // The delegate is detached and the state cleared before the callback, so a delegate that opens
  // the popup again from there does not have its new edit wiped.
  IznEditGroupFormDelegate* d = m_delegate;
  m_delegate = nullptr;
  m_group_guid.clear();
  m_iconname.clear();
  m_loaded_title.clear();
  m_loaded_text.clear();
  m_edit->clear();
  if (notify && d) d->edit_group_form_cancelled();
}

void TEditGroupForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Set before closing, so that the deactivation caused by hiding is not taken for a click
    // elsewhere.
    m_keydone = true;
    close_editing(true);
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    m_keydone = true;
    commit_editing();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

bool TEditGroupForm::eventFilter(QObject* obj, QEvent* e) {
  if (obj == m_edit && e->type() == QEvent::MouseButtonPress) note_press_beside_icon();
  if (obj == m_edit && e->type() == QEvent::KeyPress) {
    auto* ke = static_cast<QKeyEvent*>(e);
    const int k = ke->key();
    if (k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter) {
      // The focus is in the edit, so these keys arrive there first. They go to the form's handler,
      // and returning true keeps the edit from handling them too.
      keyPressEvent(ke);
      return true;
    }
  }
  return TznBaseForm::eventFilter(obj, e);
}

// Records a press in the popup outside the icon button. It also drops a pending swallow, so the
// next click on the icon opens the picker.
void TEditGroupForm::note_press_beside_icon() {
  m_pressed_beside_icon = true;
  m_icon_select_just_cancelled = false;
}

bool TEditGroupForm::event(QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress) note_press_beside_icon();
  if (e->type() == QEvent::WindowDeactivate) deactivated();
  else if (e->type() == QEvent::WindowActivate) activated();
  return TznBaseForm::event(e);
}

void TEditGroupForm::activated() {
  if (m_showing_icon_select && m_icon_select_form) {
    // The popup itself was clicked while the picker was open.
    m_icon_select_form->hide();
    // The picker was hidden from here, so its own deactivated() finds it invisible and stays
    // silent; the close is handled in its place.
    group_icon_select_form_closed();
  }
}

void TEditGroupForm::deactivated() {
  // Losing the activation to the picker is part of the edit. Otherwise it commits, unless a key
  // has just ended the edit or no group is loaded.
  if (m_showing_icon_select) return;
  if (m_keydone) {
    m_keydone = false;
    return;
  }
  if (isVisible() && !m_group_guid.isEmpty()) commit_editing();
}

void TEditGroupForm::do_message(int msg, qintptr, qintptr) {
  // At program end an open edit is cancelled, not committed.
  if (msg == MSG_APP_TERMINATING && isVisible()) close_editing(true);
}

QPoint TEditGroupForm::icon_select_position() const {
  if (!m_icon_select_form) return {};
  const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect work = scr ? scr->availableGeometry() : QRect(0, 0, 1920, 1080);
  // The picker's client area starts below a band of this height. Below the popup, the band is laid
  // over it so that the grid itself comes 2 units under: with y 100, height 45 and inset 20, top
  // is 127 and the grid area starts at 147.
  const int inset = m_icon_select_form->client_top();
  const int h = m_icon_select_form->height();
  int top;
  if (y() > work.top() + work.height() / 2) {
    top = std::max(0, y() + inset - h - scale(2));
  } else {
    top = y() + height() + scale(2) - inset;
    // QRect::bottom() is the last row inside, hence the + 1. A picker that would run past the work
    // area is moved up to end at its edge.
    if (top + h > work.bottom() + 1) top = work.bottom() + 1 - h;
  }
  return QPoint(x(), top);
}

void TEditGroupForm::icon_button_clicked() {
  // This click already closed the picker by activating the popup; opening it again at once would
  // make the button unable to close it.
  if (m_icon_select_just_cancelled) {
    m_icon_select_just_cancelled = false;
    return;
  }
  if (!m_icon_select_form) {
    m_icon_select_form = TznBaseForm::create<TGroupIconSelectForm>();
    m_icon_select_form->set_delegate(this);
  }
  TGroupIconSelectForm* f = m_icon_select_form;
  f->place_controls();  // the caption band's height follows the density
  // Ten columns with 11 gaps make 11 * 5 + 10 * 25 = 305, and 17 rows with 18 gaps make 18 * 5 +
  // 17 * 25 = 515, before scaling. 165 icons need 17 rows, so a longer icon list needs a larger
  // count here.
  f->set_client_size(scale(11 * kIconGap + 10 * kIconSize), f->client_top() + scale(18 * kIconGap + 17 * kIconSize));
  f->place_controls();
  if (f->isVisible()) return;
  f->move(icon_select_position());
  // Set before the picker is shown: its activation deactivates this popup, and deactivated() would
  // otherwise commit the edit.
  m_showing_icon_select = true;
  m_pressed_beside_icon = false;
  f->show();
  f->raise();
  f->activateWindow();
}

void TEditGroupForm::group_icon_select_form_closed() {
  m_showing_icon_select = false;
  if (isActiveWindow()) {
    // The click that activated the popup may be the icon button's own; a press elsewhere in
    // the popup (the name) says it was not.
    m_icon_select_just_cancelled = !m_pressed_beside_icon;
    return;
  }
  // Neither window is active now, and deactivated() passed over the popup's own loss while the
  // picker was open, so the edit has to end here. Whether an icon was picked decides how.
  if (m_icon_changed) commit_editing();
  else close_editing(true);
}

void TEditGroupForm::group_icon_select_form_cancelled() {
  m_showing_icon_select = false;
  activateWindow();
}

void TEditGroupForm::group_icon_select_form_selected(const QString& icon_name) {
  // Cleared before activateWindow(), or activated() would treat the return as a click that closes
  // the picker. The chosen icon stays in the form until the commit.
  m_showing_icon_select = false;
  activateWindow();
  m_iconname = icon_name;
  m_icon_changed = true;
  update_icon_image();
}

// ---------------------------------------------------------------- the single popup

TEditGroupForm* edit_group_form() {
  if (!the_form()) the_form() = TznBaseForm::create<TEditGroupForm>();
  return the_form();
}

void show_edit_group_form(const TznGroup* group, const QRect& r, IznEditGroupFormDelegate* delegate) {
  TEditGroupForm* f = edit_group_form();
  const int h = f->height();
  int top = r.bottom() + 1 + f->scale(2);
  // Goes above the row when it would pass the delegate's limit. For a row from 500 to 529, top is
  // 532; with height 45 and limit 570, 525 is less than 532, so top becomes 500 - 45 - 2 = 453.
  if (delegate && delegate->edit_group_form_bottom_limit() - h < top) top = r.top() - h - f->scale(2);
  f->setGeometry(r.left(), top, r.width(), h);
  f->set_delegate(delegate);
  f->set_group(group);
  f->place_controls();
  f->theme_changed();
  f->edit()->selectAll();
  f->show();
  f->raise();
  f->activateWindow();
  f->edit()->setFocus();
}

void commit_edit_group_form() {
  // Asks the_form() rather than edit_group_form(), so that nothing is created just to find there
  // is no edit to commit.
  if (the_form() && the_form()->isVisible()) the_form()->commit_editing();
}

void free_edit_group_form() {
  delete the_form();
  // Cleared so that the next use creates a new popup instead of reaching the deleted one.
  the_form() = nullptr;
}

// For a delegate that is going away: its edit is dropped without a callback, and a popup serving
// another delegate is left alone.
void release_edit_group_form(IznEditGroupFormDelegate* delegate) {
  TEditGroupForm* f = the_form();
  if (!f || !delegate || f->delegate() != delegate) return;
  f->set_delegate(nullptr);
  f->close_editing(false);
}
