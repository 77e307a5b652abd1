/*
 * Turns a set of sheets into a link on the sharing site and then shows that link. publish_sheets
 * runs a modal dialog whose two pages both end in generate_link, which sends the sheets' content
 * and turns the returned id into a checked link. The dialog keeps its outcome in result fields,
 * which publish_sheets copies out before opening the second modal dialog to copy, open or show the
 * link as a QR code. The QR pop-up is one reused window behind a guarded global pointer. In both
 * dialogs do_ppi_changed is the central layout step, run again whenever scale, theme or content
 * changes a size.
 */
#include "export/publishing.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRandomGenerator>

#include "cloud/api_caller.h"
#include "foundation/delay.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/qrcode.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/input_form.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/settings.h"
#include "store/sheets.h"

namespace {

// Works on a copy of the palette because a widget's palette can only be replaced whole. Without a
// colour group, setColor changes the role in the active, inactive and disabled groups alike, so a
// disabled field gets the same colour too.
void set_color_of(QWidget* w, QPalette::ColorRole role, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(role, c);
  w->setPalette(p);
}

// Plain text format keeps Qt from detecting markup in the text and rendering it as rich text.
QLabel* make_label(QWidget* parent, const QString& text = QString()) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QLineEdit* make_field(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFrame(false);
  return e;
}

// The font is set before adjustSize, so the label's geometry is exact on return. The layout code
// relies on this when it stacks the next item under geometry().bottom().
void place_label(QLabel* l, double points, QWidget* form, int x, int y) {
  l->setFont(ui_font(points, form));
  l->adjustSize();
  l->move(x, y);
}

// The rounded frame 5 pixels around a field.
void frame_field(TznShape* shape, const QRect& r, QWidget* form) {
  const int m = scale(5, form);
  shape->setGeometry(r.adjusted(-m, -m, m, m));
}

// Compares code units with the ASCII ranges instead of using QChar's Unicode tests, so an accented
// letter or a non-Latin digit does not count.
bool is_password_char(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Holds the replaceable link handler. As a function-local static it is built on first use, and
// while it is empty open_link falls back to the desktop's browser.
std::function<void(const QUrl&)>& link_opener() {
  static std::function<void(const QUrl&)> opener;
  return opener;
}

// A QPointer turns null by itself when the form is destroyed. That lets qrcode_form make a new one
// after a release, and lets free_qrcode_form run twice without harm.
QPointer<TQRCodeForm> g_qrcode_form;

}  // namespace

// ---------------------------------------------------------------- hint

TznHintLabel::TznHintLabel(QWidget* form) : QLabel(form) {
  setTextFormat(Qt::PlainText);
  setAutoFillBackground(true);
  // Clicks pass through the hint to the controls it covers.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

// The background and text colours come from the palette, while the border can only be given by the
// style sheet, which takes the colour as a name.
void TznHintLabel::theme_changed() {
  TznColors* c = colors();
  set_color_of(this, QPalette::Window, c->editor_background());
  set_color_of(this, QPalette::WindowText, c->text());
  setStyleSheet(QStringLiteral("QLabel { border: 1px solid %1; padding: 2px 4px; }").arg(c->editor_flag().name()));
}

// Font and text come before adjustSize, so the hint has its final size on return and a caller may
// still move it by its width. It is raised because siblings could otherwise cover it.
void TznHintLabel::show_hint(const QString& text, QPoint pos) {
  setFont(ui_font(9, window()));
  setText(text);
  adjustSize();
  move(pos);
  raise();
  show();
}

// ---------------------------------------------------------------- publishing dialog

TPublishingForm::TPublishingForm() : TznBaseForm(TznBaseForm::main_form()) {
  setObjectName(QStringLiteral("TPublishingForm"));
}

// Builds all controls before the first layout. The closing order matters: set_days may already lay
// out the whole form, so it needs the menu actions, both pages and both buttons to exist.
void TPublishingForm::do_init() {
  set_caption(text_of("menu_publishing"));
  m_popmenu_expires = new QMenu(this);
  menu_utils()->register_menu_callback(m_popmenu_expires, this, [this] { on_expires_menu_closed(); });
  m_popmenu_1day = m_popmenu_expires->addAction(QStringLiteral("1"));
  m_popmenu_7day = m_popmenu_expires->addAction(QStringLiteral("7"));
  m_popmenu_30day = m_popmenu_expires->addAction(QStringLiteral("30"));
  for (QAction* a : {m_popmenu_1day, m_popmenu_7day, m_popmenu_30day}) a->setCheckable(true);
  connect(m_popmenu_1day, &QAction::triggered, this, [this] { set_days(1); });
  connect(m_popmenu_7day, &QAction::triggered, this, [this] { set_days(7); });
  connect(m_popmenu_30day, &QAction::triggered, this, [this] { set_days(30); });
  // The flag is set as the menu opens and cleared with a delay after it closes. While it is set,
  // eventFilter and show_expires_menu open nothing.
  connect(m_popmenu_expires, &QMenu::aboutToShow, this, [this] {
    menu_utils()->popup_menu(m_popmenu_expires);
    m_showing_expires_menu = true;
  });
  menu_utils()->init_menu(m_popmenu_expires);

  m_left_panel = new TznGradientPanel(this, this);
  // The form's caption label is lent to the left panel, and do_uninit takes it back before the
  // panel is deleted. Changing the parent hides a widget, hence the show() that follows.
  m_cap_label->setParent(m_left_panel);
  m_cap_label->show();
  const char* keys[] = {"public", "private"};
  for (int i = 0; i < 2; ++i) {
    auto* b = new TznPageButton(text_of(keys[i]), this, m_left_panel);
    // The index i is captured by value and links button and page: 0 is public and 1 is private in
    // both lists.
    b->on_click = [this, i] { set_active_page(i); };
    m_page_buttons.append(b);
    auto* page = new QWidget(this);
    page->hide();
    m_pages.append(page);
  }
  QWidget* p1 = m_pages[0];
  m_lbl_title1 = make_label(p1);
  m_lbl_hint1 = make_label(p1, text_of("share_public_msg"));
  m_btn_generate1 = add_button(text_of("create_share_link"), true, false);
  m_btn_generate1->setParent(p1);
  // A public link has neither password nor expiry, passed on as an empty string and 0 days.
  m_btn_generate1->on_click = [this] { generate_link(false, QString(), 0); };

  QWidget* p2 = m_pages[1];
  m_lbl_title2 = make_label(p2);
  m_lbl_hint2 = make_label(p2, text_of("share_private_msg"));
  m_cb_password = new TznCheckBox(p2, this);
  m_cb_password->setText(text_of("have_password"));
  // clicked is emitted for a user's click but not for setChecked, so code that ticks the box must
  // call the handler itself.
  connect(m_cb_password, &QCheckBox::clicked, this, [this] { cb_password_click(); });
  m_shape_password = new TznShape(p2, this);
  m_edt_password = make_field(p2);
  m_edt_password->setObjectName(QStringLiteral("edt_password"));
  // The limit matches the four characters that random_password makes and that cb_password_click
  // expects.
  m_edt_password->setMaxLength(4);
  m_edt_password->setEnabled(false);
  connect(m_edt_password, &QLineEdit::textChanged, this, [this] { check_password(); });
  m_cb_expire = new TznCheckBox(p2, this);
  m_cb_expire->setText(text_of("expires"));
  connect(m_cb_expire, &QCheckBox::clicked, this, [this] { cb_expire_click(); });
  m_shape_expire = new TznShape(p2, this);
  // The frame has to receive mouse presses here, since it is part of the drop-down that
  // eventFilter serves.
  m_shape_expire->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_lbl_expiredays = make_label(p2, QStringLiteral("1"));
  m_lbl_expire = make_label(p2);
  m_expires_dropdown = make_label(p2);
  // Frame, number and arrow act as one drop-down. The labels lie on top of the frame, so each of
  // the three needs the filter.
  for (QWidget* w : {static_cast<QWidget*>(m_shape_expire), static_cast<QWidget*>(m_lbl_expiredays),
                     static_cast<QWidget*>(m_expires_dropdown)})
    w->installEventFilter(this);
  m_btn_generate2 = add_button(text_of("create_share_link"), true, false);
  m_btn_generate2->setParent(p2);
  m_btn_generate2->on_click = [this] { generate_private(); };

  m_hintwindow = new TznHintLabel(this);
  set_days(1);
  do_ppi_changed();
  set_active_page(0);
}

// Undoes do_init in an order that leaves no pointer to a deleted widget in use. A pending menu
// opening is cancelled first, since it would touch the controls deleted below.
void TPublishingForm::do_uninit() {
  delay().cancel(this, &TPublishingForm::show_expires_menu);
  menu_utils()->unreigster_menu_callback(m_popmenu_expires);
  // The hint is deleted and nulled first because check_password takes a null hint as the sign to
  // do nothing, for example on a later move event.
  delete m_hintwindow;
  m_hintwindow = nullptr;
  m_cap_label->setParent(this);
  // The generate buttons are children of the pages and are deleted with them below, so the button
  // list has to drop its pointers before that.
  m_buttons.clear();
  qDeleteAll(m_page_buttons);
  m_page_buttons.clear();
  delete m_left_panel;
  m_left_panel = nullptr;
  qDeleteAll(m_pages);
  m_pages.clear();
  m_btn_generate1 = m_btn_generate2 = nullptr;
}

// Any value other than 1 selects the public page, so 5 gives 0. The password hint belongs to the
// form and not to a page, so hiding the private page does not hide it; check_password has to.
void TPublishingForm::set_active_page(int page) {
  m_active_page = page == 1 ? 1 : 0;
  for (int i = 0; i < m_page_buttons.size(); ++i) {
    m_page_buttons[i]->set_selected(i == m_active_page);
    m_pages[i]->setVisible(i == m_active_page);
  }
  check_password();
}

// Lays out the whole dialog from top to bottom in scaled units. It does nothing while the left
// panel is absent, that is before do_init and after do_uninit. The client size is set first
// because the panel and pages are derived from width() and height().
void TPublishingForm::do_ppi_changed() {
  if (!m_left_panel) return;
  set_client_size(scale(700), scale(300));
  m_left_panel->setGeometry(0, client_top(), scale(200), height() - client_top());
  const bool dark = theme_mgr()->is_dark();
  const char* pics[] = {"share_public", "share_private"};
  for (int i = 0; i < m_page_buttons.size(); ++i) {
    TznPageButton* b = m_page_buttons[i];
    b->set_image(TznImages::load_image(QString::fromLatin1(pics[i]) + (dark ? "_w" : ""), this));
    // At a scale of one the buttons are 49 high and start at 70, so their tops are 70 and 119.
    b->setGeometry(0, scale(70) + i * scale(49), m_left_panel->width(), scale(49));
    b->setFont(ui_font(12, this));
  }
  for (QWidget* p : m_pages) p->setGeometry(scale(200), scale(30), width() - scale(200), height() - scale(30));
  const int pw = m_pages[0]->width(), ph = m_pages[0]->height();
  const QSize bs(scale(220), button_size().height());

  // Returns the first free y under the hint. QRect::bottom() is the last row inside the rectangle,
  // hence the + 1 here and in the sums below.
  auto place_head = [&](QLabel* title, QLabel* hint, int page) {
    title->setText(m_page_buttons[page]->caption());
    place_label(title, 20, this, scale(20), scale(10));
    place_label(hint, 11, this, scale(20), title->geometry().bottom() + 1 + scale(20));
    return hint->geometry().bottom() + 1;
  };
  // Anchors a button to the page's lower right corner. With a page 500 wide at a scale of one, x
  // is 500 - 50 - 220 = 230.
  auto place_button = [&](TznButton* b) {
    b->setFont(ui_font(11, this));
    b->setGeometry(pw - scale(50) - bs.width(), ph - scale(30) - bs.height(), bs.width(), bs.height());
  };
  place_head(m_lbl_title1, m_lbl_hint1, 0);
  place_button(m_btn_generate1);

  // From here y is a running position: password row first, then expiry row, with the smaller items
  // centred on the check box's height.
  int y = place_head(m_lbl_title2, m_lbl_hint2, 1) + scale(30);
  const QFont f11 = ui_font(11, this);
  for (TznCheckBox* cb : {m_cb_password, m_cb_expire}) cb->setFont(f11);
  const int cb_h = std::max(scale(17), QFontMetrics(f11).height() + scale(2));
  // The box's own should_width is known only after a paint in the current font.
  const auto cb_width = [&](TznCheckBox* cb) { return QFontMetrics(f11).horizontalAdvance(cb->text()) + scale(18) + scale(2); };
  m_cb_password->setGeometry(scale(60), y, cb_width(m_cb_password), cb_h);
  const int fh = QFontMetrics(f11).height() + scale(2);
  m_edt_password->setFont(f11);
  m_edt_password->setGeometry(m_cb_password->geometry().right() + 1 + scale(10), y + (cb_h - fh) / 2, scale(60), fh);
  frame_field(m_shape_password, m_edt_password->geometry(), this);
  y += cb_h + scale(20);
  m_cb_expire->setGeometry(scale(60), y, cb_width(m_cb_expire), cb_h);
  // Placed at 0, 0 only to get its size; the next lines move it once the check box's right edge is
  // known.
  place_label(m_lbl_expiredays, 11, this, 0, 0);
  const int days_x = m_cb_expire->geometry().right() + 1 + scale(10);
  m_lbl_expiredays->move(days_x, y + (cb_h - m_lbl_expiredays->height()) / 2);
  const QRect d = m_lbl_expiredays->geometry();
  // The frame starts 5 left of the number and is 50 wider than it, which leaves 45 on the right
  // for the arrow. The unit text is then placed after the frame, so a wider number pushes it
  // along.
  m_shape_expire->setGeometry(d.left() - scale(5), d.top() - scale(5), d.width() + scale(50), d.height() + scale(10));
  place_label(m_lbl_expire, 11, this, m_shape_expire->geometry().right() + 1 + scale(5), d.top());
  const QImage mark = dropdown_mark();
  m_expires_dropdown->setPixmap(QPixmap::fromImage(mark));
  m_expires_dropdown->resize(mark.size());
  const QRect s = m_shape_expire->geometry();
  m_expires_dropdown->move(s.right() + 1 - scale(10) - mark.width(), s.top() + (s.height() - mark.height()) / 2);
  // The frames go to the bottom of the stacking order so that they do not cover the field, number
  // and arrow drawn over them.
  m_shape_password->lower();
  m_shape_expire->lower();
  place_button(m_btn_generate2);
  check_password();
}

void TPublishingForm::do_theme_changed() {
  if (!m_left_panel) return;
  TznColors* c = colors();
  theme_paged_panel(m_left_panel, m_page_buttons, m_pages, QColor(0x04, 0x78, 0xCD));
  for (TznShape* s : {m_shape_password, m_shape_expire}) s->set_colors(c->editor_background(), c->editor_flag());
  set_color_of(m_edt_password, QPalette::Base, c->editor_background());
  set_color_of(m_edt_password, QPalette::Text, c->text());
  // The day number's colour depends on the tick as well as the theme, so the click handler is
  // reused to apply it.
  cb_expire_click();
  m_hintwindow->theme_changed();
  // The page icons have a light and a dark variant that are loaded during layout, so a theme
  // change needs a new layout.
  if (m_page_buttons.first()->height() > 0) do_ppi_changed();
}

// Shows or hides the hint about unsuitable characters; it is called after each change that can
// affect the answer or the position. An empty or disabled field, or the public page, counts as
// fine. For example, "ab-1" brings up the hint because of the hyphen.
void TPublishingForm::check_password() {
  if (!m_hintwindow) return;
  bool bad = false;
  if (m_active_page == 1 && m_edt_password->isEnabled() && !m_edt_password->text().isEmpty()) {
    for (QChar ch : m_edt_password->text())
      if (!is_password_char(ch)) bad = true;
  }
  if (!bad) {
    m_hintwindow->hide();
    return;
  }
  // The field's geometry is relative to its page and the hint's to the form, hence mapTo. With a
  // field at y 100 and 20 high, the hint goes to 100 - 20 - 10 = 70 in page coordinates at a scale
  // of one.
  const QRect e = m_edt_password->geometry();
  const QPoint at = m_edt_password->parentWidget()->mapTo(this, QPoint(e.left() - scale(5), e.top() - e.height() - scale(10)));
  m_hintwindow->show_hint(text_of("password_waring"), at);
}

QString TPublishingForm::random_password() {
  static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString s;
  // The table has 26 + 26 + 10 = 62 characters and bounded(62) gives 0 to 61, so the terminating
  // zero is never picked. The two numbers must change together.
  for (int i = 0; i < 4; ++i) s += QLatin1Char(chars[QRandomGenerator::system()->bounded(62)]);
  return s;
}

// Ticking fills in a random password unless four characters are already there, so a complete one
// survives unticking and ticking again. Unticking keeps the text but disables the field, and
// generate_private then sends no password.
void TPublishingForm::cb_password_click() {
  const bool on = m_cb_password->isChecked();
  m_edt_password->setEnabled(on);
  if (on) {
    if (m_edt_password->text().size() < 4) m_edt_password->setText(random_password());
    m_edt_password->setFocus(Qt::OtherFocusReason);
    m_edt_password->selectAll();
  }
  check_password();
}

// Only recolours the number to look active or grey. Whether the menu may open is tested
// separately, where the press is handled.
void TPublishingForm::cb_expire_click() {
  set_color_of(m_lbl_expiredays, QPalette::WindowText, m_cb_expire->isChecked() ? colors()->text() : colors()->gray_text());
}

// The label's text is the only place the chosen number of days is kept, and generate_private reads
// it back from there. The three actions are not in an exclusive group: choosing the one already
// ticked would untick it, so all three ticks are set again each time.
void TPublishingForm::set_days(int days) {
  m_lbl_expiredays->setText(QString::number(days));
  m_lbl_expire->setText(text_of(days == 1 ? "be_invalid" : "be_invalid2"));
  m_lbl_expire->adjustSize();
  m_popmenu_1day->setChecked(days == 1);
  m_popmenu_7day->setChecked(days == 7);
  m_popmenu_30day->setChecked(days == 30);
  // The label and the unit change width: the row is laid out again.
  if (m_left_panel && m_left_panel->width() > 0) do_ppi_changed();
}

// Tests the conditions again because it runs 200 ms after the press, when the box may have been
// unticked or the menu opened.
void TPublishingForm::show_expires_menu() {
  if (!m_cb_expire->isChecked() || m_showing_expires_menu) return;
  m_popmenu_expires->popup(m_shape_expire->mapToGlobal(QPoint(0, m_shape_expire->height())));
}

void TPublishingForm::on_expires_menu_closed() {
  // Cleared late, so that the press that closed the menu does not open it again.
  delay().run(this, [this] { m_showing_expires_menu = false; }, 200);
}

bool TPublishingForm::eventFilter(QObject* obj, QEvent* e) {
  // The type is tested first because the cast to QMouseEvent is valid only for a mouse event.
  if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton &&
      (obj == m_shape_expire || obj == m_lbl_expiredays || obj == m_expires_dropdown)) {
    if (m_cb_expire->isChecked() && !m_showing_expires_menu) {
      // Cancelling before scheduling restarts the wait, so quick repeated presses lead to one
      // opening. The press is consumed even when the box is unticked.
      delay().cancel(this, &TPublishingForm::show_expires_menu);
      delay().run(this, &TPublishingForm::show_expires_menu, 200);
    }
    return true;
  }
  return TznBaseForm::eventFilter(obj, e);
}

// Places the hint again if it is due. Move events can come before do_init, which the null test in
// check_password covers.
void TPublishingForm::moveEvent(QMoveEvent* e) {
  TznBaseForm::moveEvent(e);
  check_password();
}

// An unticked box counts as "none" whatever its control shows: an empty password, or 0 days. If
// the label cannot be read as a number, the shortest choice, 1 day, is used.
void TPublishingForm::generate_private() {
  const QString password = m_cb_password->isChecked() ? m_edt_password->text().trimmed() : QString();
  int days = 0;
  if (m_cb_expire->isChecked()) {
    bool ok = false;
    days = m_lbl_expiredays->text().toInt(&ok);
    if (!ok) days = 1;
  }
  generate_link(true, password, days);
}

void TPublishingForm::show_link_error(bool too_large) {
  // A sheet the service refuses as too large is refused again: "try again later" would mislead.
  show_msgbox(text_of(too_large ? "publish_too_large" : "link_error"), text_of("menu_publishing"), TznMsgDlgType::custom, {text_of("btn_ok")}, mbOK,
              msg_buttons({mbOK}));
}

// An empty result means the id was refused, and generate_link then reports a failure. Spaces,
// control characters and invisible format characters are refused before any URL is built.
QString TPublishingForm::share_link_of(const QString& hash_id) {
  // The id comes from the service: it must not carry the link to another place.
  for (QChar ch : hash_id)
    if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format) return {};
  if (hash_id.isEmpty()) return {};
  const QString base = plat::deploy_setting(QStringLiteral("share_site_base"));
  const QUrl b(base), l(base + hash_id);
  if (!b.isValid() || !l.isValid() || b.host().isEmpty()) return {};
  // Compares the parts instead of the text's beginning, because an id can change how the base
  // itself is read. If the base ended at its host name, an id starting with "@other" would turn
  // that host into user information and make "other" the host; one starting with ":81" would
  // change the port.
  if (l.scheme() != b.scheme() || l.host() != b.host() || l.port() != b.port() || !l.userInfo().isEmpty()) return {};
  const QString scheme = l.scheme().toLower();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return {};
  return base + hash_id;
}

// Both pages end here. Nothing is sent when the sheets give no content. On failure the dialog
// stays open for another try; only a usable link fills the result fields and closes it.
void TPublishingForm::generate_link(bool is_private, const QString& password, int days) {
  const QString content = sheet_model()->get_sheets_content(m_sheets);
  if (content.isEmpty()) {
    show_link_error();
    return;
  }
  TznStringDict fields;
  fields.insert(QStringLiteral("content"), content);
  fields.insert(QStringLiteral("password"), password);
  // Carries the number of days as text, with "0" when no expiry was chosen.
  fields.insert(QStringLiteral("ended_at"), QString::number(days));
  fields.insert(QStringLiteral("is_private"), is_private ? QStringLiteral("1") : QStringLiteral("0"));
  QString hash_id, link;
  bool too_large = false;
  {
    m_btn_generate1->setEnabled(false);
    m_btn_generate2->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor undoes the wait cursor and the disabled buttons however the block is left.
    // The block ends before show_link_error, so the message box opens with the normal cursor.
    struct Restore {
      TPublishingForm* f;
      ~Restore() {
        QApplication::restoreOverrideCursor();
        f->m_btn_generate1->setEnabled(true);
        f->m_btn_generate2->setEnabled(true);
      }
    } restore{this};
    // Status 413 is HTTP's answer for a request body that is too large, and it selects the more
    // exact message. A call that succeeds with an id share_link_of refuses also leaves the link
    // empty, but gives the general message.
    if (api_caller()->create_share_link(fields, hash_id)) link = share_link_of(hash_id);
    else too_large = TznAPICallerEngine::thread_last_status() == 413;
  }
  if (link.isEmpty()) {
    show_link_error(too_large);
    return;
  }
  m_result_sharelink = link;
  m_result_public = !is_private;
  m_result_password = password;
  m_result_expires = days;
  // publish_sheets reads the other results only when this flag is set, so a dialog closed in any
  // other way counts as not published.
  m_result_succ = true;
  set_modal_result(mrOk);
}

// ---------------------------------------------------------------- share-link dialog

TShareLinkForm::TShareLinkForm() : TznBaseForm(TznBaseForm::main_form()) {
  setObjectName(QStringLiteral("TShareLinkForm"));
}

// Passing an empty function brings back the desktop's browser.
void TShareLinkForm::set_link_opener(std::function<void(const QUrl&)> opener) { link_opener() = std::move(opener); }

// Creates the controls without a link. The expiry and password rows start hidden, and
// do_ppi_changed shows them once set_sharelink has supplied values.
void TShareLinkForm::do_init() {
  set_caption(text_of("link_generated"));
  m_lbl_url = make_label(this, text_of("link"));
  m_shape_url = new TznShape(this, this);
  m_edt_url = make_field(this);
  m_edt_url->setReadOnly(true);
  m_lbl_expires = make_label(this);
  m_lbl_expires->hide();
  m_lbl_password = make_label(this, text_of("password"));
  m_lbl_password->hide();
  m_shape_password = new TznShape(this, this);
  m_shape_password->hide();
  m_edt_password = make_field(this);
  m_edt_password->setReadOnly(true);
  m_edt_password->hide();
  m_img_qrflag = make_label(this);
  m_img_qrflag->setCursor(Qt::PointingHandCursor);
  // A QLabel has no click signal, so presses on the icon are caught by the event filter.
  m_img_qrflag->installEventFilter(this);
  m_btn_open_url = add_button(text_of("open_link"), false, false);
  m_btn_open_url->on_click = [this] { open_link(); };
  m_btn_copy_url = add_button(text_of("copy_link"), false, false);
  m_btn_copy_url->on_click = [this] { copy_link(); };
  m_hintwindow = new TznHintLabel(this);
}

// Cancels the delayed hide so that it cannot run on a form being taken down. The button list is
// emptied before the buttons are deleted, so it never holds dead pointers.
void TShareLinkForm::do_uninit() {
  delay().cancel(this, &TShareLinkForm::hide_hint);
  m_buttons.clear();
  delete m_btn_open_url;
  delete m_btn_copy_url;
  m_btn_open_url = m_btn_copy_url = nullptr;
}

void TShareLinkForm::do_theme_changed() {
  TznColors* c = colors();
  for (QLabel* l : {m_lbl_url, m_lbl_password}) set_color_of(l, QPalette::WindowText, c->text());
  set_color_of(m_lbl_expires, QPalette::WindowText, c->gray_text());
  for (QLineEdit* e : {m_edt_url, m_edt_password}) {
    set_color_of(e, QPalette::Base, c->editor_background());
    set_color_of(e, QPalette::Text, c->editor_text());
  }
  for (TznShape* s : {m_shape_url, m_shape_password}) s->set_colors(c->editor_background(), c->editor_flag());
  m_hintwindow->theme_changed();
  if (m_lbl_url->width() > 0) do_ppi_changed();
}

// Stores the values and lays out at once, since do_ppi_changed also writes them into the fields
// and decides which rows appear.
void TShareLinkForm::set_sharelink(const QString& share_link, bool is_public, const QString& password, int expires) {
  m_share_link = share_link;
  m_public = is_public;
  m_password = password;
  m_expires = expires;
  do_ppi_changed();
}

// Fills the fields and stacks the rows, with "bottom" holding the first free y after each visible
// one. Absent rows take no space, so the window's height follows from the link's options.
void TShareLinkForm::do_ppi_changed() {
  if (!m_lbl_url) return;
  const int cw = scale(500);
  const QFont f11 = ui_font(11, this);
  place_label(m_lbl_url, 11, this, scale(20), scale(55));
  // Only the size matters at this point; the final y is set further down if there is a password.
  place_label(m_lbl_password, 11, this, scale(20), 0);
  const bool has_pwd = !m_password.isEmpty();
  int label_w = m_lbl_url->width();
  if (has_pwd) label_w = std::max(label_w, m_lbl_password->width());
  // Both fields share one left edge, set by the widest visible label. With labels 30 and 60 wide
  // at a scale of one, it is 20 + 60 + 15 = 95 with a password and 20 + 30 + 15 = 65 without.
  const int fx = scale(20) + label_w + scale(15);
  const int fh = QFontMetrics(f11).height() + scale(2);
  m_edt_url->setFont(f11);
  m_edt_url->setText(m_share_link);
  m_edt_url->setGeometry(fx, m_lbl_url->y() + (m_lbl_url->height() - fh) / 2, cw - scale(25) - fx, fh);
  // Shows a long link from its beginning, since setText leaves the cursor at the end.
  m_edt_url->setCursorPosition(0);
  frame_field(m_shape_url, m_edt_url->geometry(), this);
  int bottom = m_shape_url->geometry().bottom() + 1;
  m_lbl_expires->setVisible(m_expires > 0);
  if (m_expires > 0) {
    m_lbl_expires->setText(m_expires == 1 ? text_of("link_expires")
                                          : lang_res()->get(QStringLiteral("link_expires2")).replace(QStringLiteral("%d"), QString::number(m_expires)));
    place_label(m_lbl_expires, 11, this, fx, bottom + scale(10));
    bottom = m_lbl_expires->geometry().bottom() + 1;
  }
  for (QWidget* w : {static_cast<QWidget*>(m_lbl_password), static_cast<QWidget*>(m_edt_password),
                     static_cast<QWidget*>(m_shape_password)})
    w->setVisible(has_pwd);
  if (has_pwd) {
    const int y = bottom + scale(20);
    m_edt_password->setFont(f11);
    m_edt_password->setText(m_password);
    m_edt_password->setGeometry(fx, y, scale(60), fh);
    m_lbl_password->move(scale(20), y + (fh - m_lbl_password->height()) / 2);
    frame_field(m_shape_password, m_edt_password->geometry(), this);
    bottom = m_shape_password->geometry().bottom() + 1;
  }
  const QImage qr = TznImages::load_image(QStringLiteral("qrcode"), this);
  m_img_qrflag->setPixmap(QPixmap::fromImage(qr));
  // The icon keeps a size of at least 1 by 1 even if the image is empty.
  m_img_qrflag->setGeometry(scale(20), bottom + scale(30), std::max(qr.width(), 1), std::max(qr.height(), 1));
  // The caption depends on the password and must be set before the button's width is measured from
  // it.
  m_btn_copy_url->set_caption(text_of(has_pwd ? "copy_link_and_pwd" : "copy_link"));
  const int bh = button_size().height();
  const QFont bf = m_btn_copy_url->font();
  // The access key marker is stripped first, as it is not drawn as a character and would make the
  // button too wide.
  const int copy_w = QFontMetrics(bf).horizontalAdvance(strip_mnemonic(m_btn_copy_url->caption())) + scale(40);
  const int open_w = QFontMetrics(bf).horizontalAdvance(strip_mnemonic(m_btn_open_url->caption())) + scale(40);
  const QRect q = m_img_qrflag->geometry();
  const int by = q.top() + (q.height() - bh) / 2;
  // The buttons are placed from the right edge leftwards, centred on the icon's height. With
  // widths of 120 and 100 at a scale of one, the copy button is at 500 - 20 - 120 = 360 and the
  // open button at 360 - 20 - 100 = 240.
  m_btn_copy_url->setGeometry(cw - scale(20) - copy_w, by, copy_w, bh);
  m_btn_open_url->setGeometry(m_btn_copy_url->x() - scale(20) - open_w, by, open_w, bh);
  m_shape_url->lower();
  m_shape_password->lower();
  set_client_size(cw, std::max(q.bottom(), m_btn_copy_url->geometry().bottom()) + 1 + scale(20));
}

void TShareLinkForm::copy_link() {
  QString text = m_share_link;
  if (!m_password.isEmpty()) {
    // Plain substitution: neither value is read as a format.
    text = text_of("link_copy_text");
    const int a = text.indexOf(QStringLiteral("%s"));
    if (a >= 0) text.replace(a, 2, m_share_link);
    // The second search starts after the inserted link, so a "%s" inside the link itself is not
    // taken for the password's place. With the first mark at 2 and a link of 10 characters, it
    // starts at 12.
    const int b = text.indexOf(QStringLiteral("%s"), a >= 0 ? a + m_share_link.size() : 0);
    if (b >= 0) text.replace(b, 2, m_password);
  }
  QGuiApplication::clipboard()->setText(text);
  // Shown at the origin first because its width is known only once the text is set; it is then
  // centred above the copy button.
  m_hintwindow->show_hint(text_of("copied"), QPoint());
  const QRect c = m_btn_copy_url->geometry();
  m_hintwindow->move(c.left() + (c.width() - m_hintwindow->width()) / 2, c.top() - m_hintwindow->height() - scale(2));
  // A second copy within two seconds restarts the time, so the earlier timer does not hide the new
  // hint too soon.
  delay().cancel(this, &TShareLinkForm::hide_hint);
  delay().run(this, &TShareLinkForm::hide_hint, 2000);
}

void TShareLinkForm::hide_hint() { m_hintwindow->hide(); }

// Tests the scheme itself because set_sharelink takes any string. A malformed link or one with
// another scheme, such as a local file, is ignored without a message.
void TShareLinkForm::open_link() {
  const QUrl url(m_share_link, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return;
  if (link_opener())
    link_opener()(url);
  else
    QDesktopServices::openUrl(url);
}

// Gives a square centred above the icon with a gap of 2. With the icon's top centre at 500, 400
// and a scale of one, the corners are 415, 228 and 585, 398; both are inclusive, so each side is
// 171. The pop-up sizes its image from the width alone and so relies on the square shape.
QRect TShareLinkForm::qrcode_rect() const {
  const QRect q = m_img_qrflag->geometry();
  const QPoint top_centre = mapToGlobal(QPoint(q.left() + q.width() / 2, q.top()));
  const int x = top_centre.x(), y = top_centre.y();
  return QRect(QPoint(x - scale(85), y - scale(172)), QPoint(x + scale(85), y - scale(2)));
}

void TShareLinkForm::show_qrcode() { show_qrcode_at(m_share_link, qrcode_rect()); }

bool TShareLinkForm::eventFilter(QObject* obj, QEvent* e) {
  if (obj == m_img_qrflag && e->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    show_qrcode();
    return true;
  }
  return TznBaseForm::eventFilter(obj, e);
}

void TShareLinkForm::moveEvent(QMoveEvent* e) {
  TznBaseForm::moveEvent(e);
  // Move events can arrive before do_init has made the hint, hence the test.
  if (m_hintwindow) hide_hint();
}

void TShareLinkForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    set_modal_result(mrCancel);
    // Outside a modal loop the result alone does not end the dialog, so it is closed directly.
    if (!in_modal()) close();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

// ---------------------------------------------------------------- QR pop-up

TQRCodeForm::TQRCodeForm() : TznBaseForm(nullptr) {
  setObjectName(QStringLiteral("TQRCodeForm"));
  // With no parent and these flags, the pop-up floats frameless above other windows.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

void TQRCodeForm::do_init() {
  set_show_close(false);
  set_caption(QString());
  m_image = new QLabel(this);
  // The bitmap is made for a side of 150 scaled units, while the label's side follows the window's
  // width, so the picture is stretched to fit.
  m_image->setScaledContents(true);
}

void TQRCodeForm::set_text(const QString& text) {
  m_text = text;
  const int side = scale(150);
  // Black on white whatever the theme, since QR readers expect dark modules on a light ground.
  m_image->setPixmap(QPixmap::fromImage(make_qrcode_bitmap(text, side, side, Qt::black, Qt::white)));
}

void TQRCodeForm::do_ppi_changed() {
  if (!m_image) return;
  const int w = width() - scale(20);
  m_image->setGeometry(scale(10), scale(10), w, w);
}

// These keys hide the form and do not destroy it, so the next link can reuse it.
void TQRCodeForm::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Escape ||
      (k == Qt::Key_J && (e->modifiers() & Qt::ControlModifier))) {
    hide();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

void TQRCodeForm::changeEvent(QEvent* e) {
  TznBaseForm::changeEvent(e);
  // ActivationChange comes both on gaining and on losing activation; only the loss hides the
  // pop-up, which is how a click elsewhere dismisses it.
  if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) hide();
}

TQRCodeForm* qrcode_form() {
  if (!g_qrcode_form) {
    g_qrcode_form = TznBaseForm::create<TQRCodeForm>();
    // Freed with the application's end, before the application object goes.
    static bool registered = false;
    // The release is registered once per process, even if the form is freed early and made again
    // later.
    if (!registered) {
      registered = true;
      qAddPostRoutine(free_qrcode_form);
    }
  }
  return g_qrcode_form.data();
}

void free_qrcode_form() { delete g_qrcode_form.data(); }

// The geometry comes first because do_ppi_changed sizes the image from the window's width.
// Activation at the end brings the closing keys to the pop-up and lets a later loss of activation
// hide it.
void show_qrcode_at(const QString& text, const QRect& screen_rect) {
  TQRCodeForm* f = qrcode_form();
  f->setGeometry(screen_rect);
  f->set_text(text);
  f->theme_changed();
  f->do_ppi_changed();
  f->show();
  f->raise();
  f->activateWindow();
}

// ---------------------------------------------------------------- entry points

void show_share_link(const QString& share_link, bool is_public, const QString& password, int expires) {
  // The dialog is owned here and destroyed once show_modal returns. The link is set before
  // showing, so the rows and size are right from the start.
  std::unique_ptr<TShareLinkForm> form(TznBaseForm::create<TShareLinkForm>());
  form->set_sharelink(share_link, is_public, password, expires);
  form->theme_changed();
  form->show_modal();
}

bool publish_sheets(const QStringList& sheet_ids) {
  std::unique_ptr<TPublishingForm> form(TznBaseForm::create<TPublishingForm>());
  form->set_sheets(sheet_ids);
  form->show_modal();
  if (!form->result_succ()) return false;
  // The results are copied out because the next step destroys the form that holds them. Resetting
  // it before show_share_link means the two dialogs do not exist at the same time.
  const QString link = form->result_sharelink();
  const bool is_public = form->result_public();
  const QString password = form->result_password();
  const int expires = form->result_expires();
  form.reset();
  show_share_link(link, is_public, password, expires);
  return true;
}
