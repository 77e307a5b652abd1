/*
 * Shows a modal preferences dialog with three pages (text and fonts, display and export, account)
 * and writes each change to the shared option object at once, without an apply step. Numeric
 * settings live in rows that tie a line edit to an up-down control: the control clamps and
 * notifies, the row stores the value, and the edit shows it. Changes made elsewhere come back
 * through do_message, which refreshes the affected widgets under m_self_changing so that showing a
 * value does not store it again. Widgets are built once in do_init, placed by do_ppi_changed and
 * coloured by do_theme_changed. Every way of closing goes through form_close, which commits text
 * still in the edits unless the user is signed out.
 */
#include "shell/settings_form.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <cmath>

#include "foundation/delay.h"
#include "foundation/image_utils.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/input_form.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "store/db.h"
#include "store/sync_requests.h"
#include "store/user_mgr.h"

// ---------------------------------------------------------------- seams

namespace {

// The default implementations of the three calls that open a menu or a system dialog. They sit
// behind std::function-like members so that a caller of set_settings_seams can answer them without
// any window appearing.
TznSettingsSeams default_seams() {
  TznSettingsSeams s;
  s.popup_menu = [](QMenu* menu, const QPoint& pos) { menu->popup(pos); };
  s.pick_picture = [](QWidget* parent) {
    // getOpenFileName returns an empty string when the user cancels, and edit_avatar relies on
    // that to do nothing.
    return QFileDialog::getOpenFileName(
        parent, QString(), QString(),
        QStringLiteral("All (*.jpg *.jpeg *.png *.bmp);;JPEG Image File (*.jpg);;JPEG Image File (*.jpeg);;"
                       "Portable Network Graphics (*.png);;Bitmaps (*.bmp)"),
        nullptr, QFileDialog::ReadOnly);
  };
  // Writes chosen only when the dialog was accepted. The size merely seeds the dialog: a size
  // picked there is dropped and just the family goes back.
  s.pick_font = [](QWidget* parent, const QString& family, int size, QString& chosen) {
    bool ok = false;
    QFont start(family);
    start.setPointSize(size);
    const QFont f = QFontDialog::getFont(&ok, start, parent);
    if (ok) chosen = f.family();
    return ok;
  };
  return s;
}

// One table for the whole process, filled with the defaults on first use, so a replacement stays
// in force for every dialog opened afterwards.
TznSettingsSeams& seams() {
  static TznSettingsSeams s = default_seams();
  return s;
}

// Changes one role in a copy of the palette and puts it back, which keeps the other roles. Colours
// set this way do not follow a theme change by themselves, so do_theme_changed has to set them
// again.
void set_color_of(QWidget* w, QPalette::ColorRole role, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(role, c);
  w->setPalette(p);
}

// Plain text is set before the text itself: QLabel otherwise guesses the format, and a user name
// or footer that contains tags would be rendered as rich text instead of shown as typed.
QLabel* make_label(QWidget* parent, const QString& text = {}) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  return l;
}

QString label_text(const char* key) { return strip_mnemonic(text_of(key)) + QLatin1Char(':'); }

// A label whose full text is kept and shown with an end ellipsis in its width.
void set_elided(QLabel* l, const QString& full, int width) {
  l->setProperty("full_text", full);
  // A caller may compute a negative width when the neighbours leave no room. It is treated as 0
  // here and in the ellipsis call below.
  l->resize(std::max(0, width), l->height());
  l->setText(l->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, width)));
}

// The first characters of a text, never ending between the two halves of a surrogate pair.
QString left_chars(const QString& text, int count) {
  if (text.size() <= count) return text;
  int n = count;
  // The count is in UTF-16 units. With count 128 and the first half of a pair at index 127, n
  // drops to 127 and the whole character is left out.
  if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
  return text.left(n);
}

}  // namespace

// Replaces the whole table: an empty member does not mean "keep the current one" but puts the
// default back, so passing a default-constructed value restores all three.
void set_settings_seams(const TznSettingsSeams& s) {
  const TznSettingsSeams d = default_seams();
  seams().popup_menu = s.popup_menu ? s.popup_menu : d.popup_menu;
  seams().pick_picture = s.pick_picture ? s.pick_picture : d.pick_picture;
  seams().pick_font = s.pick_font ? s.pick_font : d.pick_font;
}

// The order matters: rebuild_font_menu offers the first entry even when it is not installed and
// the others only when the font database has them.
QStringList preset_editor_fonts() {
  return {QStringLiteral("霞鹜文楷"),       QStringLiteral("HarmonyOS Sans SC"), QStringLiteral("华文行楷"),
          QStringLiteral("方正静蕾简体"),   QStringLiteral("Droid Sans Mono"),   QStringLiteral("Calibri"),
          QStringLiteral("Tahoma"),         QStringLiteral("Verdana"),           QStringLiteral("Source Code Pro")};
}

// The dialog lives only for this call: show_modal runs until it is closed and the unique_ptr then
// deletes it. The page is chosen first so that the dialog does not appear on page 0 and then
// switch.
void show_settings_dialog(int page) {
  std::unique_ptr<TSettingsForm> form(TznBaseForm::create<TSettingsForm>(TznBaseForm::main_form()));
  form->set_active_page(page);
  form->show_modal();
}

// Registers the dialog with TznOption as a plain function, so code that knows only the options can
// open it.
void install_settings_form_hook() { TznOption::set_settings_form_hook(show_settings_dialog); }

// ---------------------------------------------------------------- TznUpDown

TznUpDown::TznUpDown(QWidget* parent, QWidget* form) : QWidget(parent) {
  m_up = new TznUpArrowButton(this, form);
  m_down = new TznDownArrowButton(this, form);
  // Both buttons go through set_position, so a click at the end of the range is clamped. It still
  // notifies, with the unchanged value.
  m_up->on_click = [this] { set_position(m_position + m_step); };
  m_down->on_click = [this] { set_position(m_position - m_step); };
}

// Pulls the current position into the new range without calling on_changed. A row can therefore be
// set up before its get and set functions exist.
void TznUpDown::set_range(int min, int max, int step) {
  m_min = min;
  m_max = max;
  m_step = step;
  m_position = std::clamp(m_position, m_min, m_max);
}

// Clamps first and reports the clamped value, never the one asked for. Code that only displays a
// stored value passes notify as false, otherwise showing it would write it back.
void TznUpDown::set_position(int value, bool notify) {
  m_position = std::clamp(value, m_min, m_max);
  if (notify && on_changed) on_changed(m_position);
}

void TznUpDown::set_colors(const QColor& face, const QColor& hover, const QColor& down, const QColor& line) {
  for (TznButton* b : {m_up, m_down}) {
    b->set_color(face);
    b->set_mouseover_color(hover);
    b->set_mousedown_color(down);
    // The cast is unchecked: both arrow button classes must stay derived from TznCloseButton,
    // which carries the line colour.
    static_cast<TznCloseButton*>(b)->set_line_color(line);
  }
}

void TznUpDown::resizeEvent(QResizeEvent*) {
  const int h = height() / 2;
  m_up->setGeometry(0, 0, width(), h);
  // The lower button takes the odd pixel: a height of 29 gives 14 above and 15 below, with no gap
  // at the bottom.
  m_down->setGeometry(0, h, width(), height() - h);
}

// ---------------------------------------------------------------- building

TSettingsForm::TSettingsForm(QWidget* owner) : TznBaseForm(owner) { setObjectName(QStringLiteral("TSettingsForm")); }

// The order is fixed: the menus come first because building the general page fills the font menu,
// then the left panel and empty pages, then their contents. Placement comes after that since it
// touches widgets of all three pages, and last of all a page is made visible.
void TSettingsForm::do_init() {
  request_sync(&IznSyncRequests::set_need_sync_settings);
  set_caption(text_of("preferences"));

  // The pop-up menus tell the dialog when they close (their showing flags clear 200 ms later).
  m_popmenu_font = new QMenu(this);
  menu_utils()->register_menu_callback(m_popmenu_font, this, [this] { on_font_menu_closed(); });
  m_popmenu_imgpos = new QMenu(this);
  menu_utils()->register_menu_callback(m_popmenu_imgpos, this, [this] { on_imgpos_menu_closed(); });
  m_popmenu_top = m_popmenu_imgpos->addAction(text_of("show_at_top"));
  m_popmenu_bottom = m_popmenu_imgpos->addAction(text_of("show_at_bottom"));
  m_popmenu_top->setCheckable(true);
  m_popmenu_bottom->setCheckable(true);
  // The stored value is 0 for the author block at the top, 1 for the bottom and 2 for none. The
  // actions store only 0 or 1; the check box is what sets 2. The row is redrawn when
  // MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED reaches do_message.
  connect(m_popmenu_top, &QAction::triggered, this, [] { option()->set_show_avatar_when_export(0); });
  connect(m_popmenu_bottom, &QAction::triggered, this, [] { option()->set_show_avatar_when_export(1); });
  menu_utils()->init_menu(m_popmenu_imgpos);

  m_left_panel = new TznGradientPanel(this, this);
  // The caption label moves into the left panel and becomes its child, so do_uninit has to take it
  // back before deleting the panel.
  m_cap_label->setParent(m_left_panel);
  m_cap_label->show();
  const char* page_keys[] = {"settings_general", "settings_adv", "settings_account"};
  // The index ties everything together: button i shows page i, and the build and place functions
  // address pages by the same numbers. A new page must be added at the same position in each list
  // of picture names too.
  for (int i = 0; i < 3; ++i) {
    auto* b = new TznPageButton(text_of(page_keys[i]), this, m_left_panel);
    b->on_click = [this, i] { set_active_page(i); };
    m_page_buttons.append(b);
    auto* page = new QWidget(this);
    page->hide();
    m_pages.append(page);
  }
  build_general(m_pages[0]);
  build_advanced(m_pages[1]);
  build_account(m_pages[2]);
  do_ppi_changed();
  set_active_page(0);
}

// Creates the widgets of one numeric row. The caller fills in get and set afterwards, and tenths
// where needed, before the row is first shown by show_row.
void TSettingsForm::make_row(NumRow& row, QWidget* page, const QString& label_text_, int min, int max, int step) {
  row.label = make_label(page, label_text_);
  row.shape = new TznShape(page, this);
  row.edit = new QLineEdit(page);
  row.edit->setFrame(false);
  row.edit->installEventFilter(this);
  row.updown = new TznUpDown(page, this);
  row.updown->set_range(min, max, step);
  // The callback keeps the address of the row for as long as the control lives, so rows must not
  // be copied or moved to another place after this call.
  NumRow* r = &row;
  row.updown->on_changed = [this, r](int pos) { updown_changed(*r, pos); };
}

void TSettingsForm::build_general(QWidget* page) {
  m_lbl_title1 = make_label(page);
  m_lbl_fontitem = make_label(page, label_text("font"));
  m_shape_font = new TznShape(page, this);
  // The shape has to receive the mouse itself, because the event filter opens the menu on a press
  // on the shape, the name or the arrow alike.
  m_shape_font->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_lbl_font = make_label(page);
  m_img_font_dropdown = make_label(page);
  for (QWidget* w : {static_cast<QWidget*>(m_shape_font), static_cast<QWidget*>(m_lbl_font),
                     static_cast<QWidget*>(m_img_font_dropdown)}) {
    w->installEventFilter(this);
    w->setCursor(Qt::PointingHandCursor);
  }
  // The lambdas below capture this reference, which binds to the option object and not to the
  // local name. They stay valid after the function returns as long as the option object outlives
  // the dialog.
  auto& o = *option();
  make_row(m_rows[0], page, label_text("line_height"), 120, 200, 10);
  // This row stores hundredths but shows a decimal: the range 120 to 200 in steps of 10 reads as
  // 1.2 to 2, and a stored 160 is shown as 1.6.
  m_rows[0].tenths = true;
  m_rows[0].get = [&o] { return o.line_height(); };
  m_rows[0].set = [&o](int v) { o.set_line_height(v); };
  make_row(m_rows[1], page, label_text("line_width"), 20, 200, 1);
  m_rows[1].get = [&o] { return o.line_width(); };
  m_rows[1].set = [&o](int v) { o.set_line_width(v); };
  make_row(m_rows[2], page, label_text("firstline_indent"), 0, 15, 1);
  m_rows[2].get = [&o] { return o.firstline_indent(); };
  m_rows[2].set = [&o](int v) { o.set_firstline_indent(v); };
  make_row(m_rows[3], page, label_text("menu_heading1"), 8, 30, 1);
  m_rows[3].get = [&o] { return o.font_size_heading1(); };
  m_rows[3].set = [&o](int v) { o.set_font_size_heading1(v); };
  make_row(m_rows[4], page, label_text("menu_heading2"), 8, 30, 1);
  m_rows[4].get = [&o] { return o.font_size_heading2(); };
  m_rows[4].set = [&o](int v) { o.set_font_size_heading2(v); };
  make_row(m_rows[5], page, label_text("menu_heading3"), 8, 30, 1);
  m_rows[5].get = [&o] { return o.font_size_heading3(); };
  m_rows[5].set = [&o](int v) { o.set_font_size_heading3(v); };
  make_row(m_rows[6], page, label_text("normal_text"), 8, 30, 1);
  m_rows[6].get = [&o] { return o.font_size(); };
  m_rows[6].set = [&o](int v) { o.set_font_size(v); };
  m_lbl_char = make_label(page, QStringLiteral("(%1)").arg(text_of("characters")));
  m_btn_reset = add_button(text_of("reset_settings"), false, false);
  // The button is moved from the dialog to the page so that it is shown, hidden and deleted with
  // it.
  m_btn_reset->setParent(page);
  m_btn_reset->on_click = [this] { reset_general(); };
  rebuild_font_menu();
}

void TSettingsForm::build_advanced(QWidget* page) {
  auto& o = *option();
  m_lbl_title2 = make_label(page);
  m_lbl_show = make_label(page, label_text("show"));
  // Builds a check box that stores its state the moment it is toggled. The initial state is set
  // before the signal is connected, so building the page writes nothing, and m_self_changing keeps
  // later refreshes from storing what they only display.
  auto check = [this, page](const char* key, bool value, std::function<void(bool)> set) {
    auto* cb = new TznCheckBox(page, this);
    cb->setText(text_of(key));
    cb->setChecked(value);
    connect(cb, &QCheckBox::toggled, this, [this, set](bool on) {
      if (!m_self_changing) set(on);
    });
    return cb;
  };
  m_cb_intro = check("introduction", o.show_introduction(), [](bool v) { option()->set_show_introduction(v); });
  m_cb_mindmap = check("mindmapmodebtn", o.show_mindmapbtn(), [](bool v) { option()->set_show_mindmapbtn(v); });
  m_cb_insight = check("show_insight", o.show_insight(), [](bool v) { option()->set_show_insight(v); });
  m_lbl_auto = make_label(page, label_text("auto"));
  m_cb_autopair = check("autopair", o.complete_quotes(), [](bool v) { option()->set_complete_quotes(v); });
  m_lbl_export_to_image = make_label(page, label_text("setting_export_to_img"));
  m_cb_exportimg = check("show_avatar_export1", o.show_avatar_when_export() != 2, [this](bool v) {
    // Checking always chooses the top, whatever position was chosen before.
    option()->set_show_avatar_when_export(v ? 0 : 2);
    refresh_avatar_row();
  });
  m_shape_imgpos = new TznShape(page, this);
  m_shape_imgpos->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  m_lbl_imgpos = make_label(page);
  m_img_imgpos_dropdown = make_label(page);
  for (QWidget* w : {static_cast<QWidget*>(m_shape_imgpos), static_cast<QWidget*>(m_lbl_imgpos),
                     static_cast<QWidget*>(m_img_imgpos_dropdown)})
    w->installEventFilter(this);
  m_lbl_imgpos2 = make_label(page, text_of("show_avatar_export2"));
  m_lbl_export_footer = make_label(page, label_text("export_footer"));
  m_lbl_export_footer_value = make_label(page);
  m_btn_edit_footer = add_button(text_of("editname"), false, false);
  m_btn_edit_footer->setParent(page);
  m_btn_edit_footer->on_click = [this] { edit_footer(); };
  make_row(m_reading_row, page, label_text("reading_speed"), 10, 2000, 1);
  m_reading_row.get = [] { return option()->reading_speed(); };
  m_reading_row.set = [](int v) { option()->set_reading_speed(v); };
  m_lbl_reading_speed = m_reading_row.label;
  m_lbl_wordpermin = make_label(page, QStringLiteral("(%1)").arg(text_of("words_per_min")));
  m_btn_reset_readingspeed = add_button(text_of("reset"), false, false);
  m_btn_reset_readingspeed->setParent(page);
  // Only the option is written here. The edit and the up-down control follow when do_message gets
  // MSG_READING_SPEED_CHANGED.
  m_btn_reset_readingspeed->on_click = [] { option()->set_reading_speed(284); };
}

void TSettingsForm::build_account(QWidget* page) {
  m_lbl_title4 = make_label(page);
  m_img_avatar = new TznAvatarView(page, this);
  m_img_avatar->set_text_color(Qt::white);
  m_img_avatar->on_edit = [this] { edit_avatar(); };
  m_lbl_username = make_label(page);
  m_btn_editname = add_button(text_of("editname"), false, false);
  m_btn_editname->setParent(page);
  m_btn_editname->on_click = [this] { edit_name(); };
  m_lbl_prompt = make_label(page, text_of("account_for_export"));
  m_lbl_prompt->setWordWrap(true);
  m_lbl_prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_btn_logout = add_button(text_of("signout"), false, false);
  m_btn_logout->setParent(page);
  m_btn_logout->on_click = [this] { sign_out(); };
}

// Undoes do_init in an order that leaves no dangling pointers: pending menu openings and menu
// callbacks go first because they call into this object, then the widgets.
void TSettingsForm::do_uninit() {
  delay().cancel(this, &TSettingsForm::show_font_menu);
  delay().cancel(this, &TSettingsForm::show_imgpos_menu);
  menu_utils()->unreigster_menu_callback(m_popmenu_font);
  menu_utils()->unreigster_menu_callback(m_popmenu_imgpos);
  // Without this the caption label, a child of the left panel since do_init, would be deleted
  // together with the panel.
  m_cap_label->setParent(this);
  // The page buttons added by the build functions now belong to the pages and die with them, so
  // the list is emptied before the pages are deleted.
  m_buttons.clear();
  qDeleteAll(m_page_buttons);
  m_page_buttons.clear();
  qDeleteAll(m_pages);
  m_pages.clear();
  delete m_left_panel;
  m_left_panel = nullptr;
}

// ---------------------------------------------------------------- layout

int TSettingsForm::active_page() const {
  // The selected page button is the only record of the active page; -1 means that none is
  // selected.
  for (int i = 0; i < m_page_buttons.size(); ++i)
    if (m_page_buttons[i]->selected()) return i;
  return -1;
}

// Hides every page but the given one. An index outside 0 to 2 is not refused: it leaves no button
// selected and no page visible.
void TSettingsForm::set_active_page(int page) {
  for (int i = 0; i < m_page_buttons.size(); ++i) {
    m_page_buttons[i]->set_selected(i == page);
    m_pages[i]->setVisible(i == page);
  }
}

void TSettingsForm::do_ppi_changed() {
  const bool zh = option()->language().toLower() == QLatin1String("zh_cn");
  // The size must be set before anything else is placed, because the panel and the pages derive
  // their geometry from width() and height(). Chinese gets a wider dialog, 850 against 780 units.
  set_client_size(scale(zh ? 850 : 780), scale(515));
  m_left_panel->setGeometry(0, client_top(), scale(200), height() - client_top());
  const bool dark = theme_mgr()->is_dark();
  const char* images_[] = {"settings_general", "settings_adv", "settings_account"};
  for (int i = 0; i < m_page_buttons.size(); ++i) {
    TznPageButton* b = m_page_buttons[i];
    b->set_image(TznImages::load_image(QString::fromLatin1(images_[i]) + (dark ? "_w" : ""), this));
    b->setGeometry(0, scale(70) + i * scale(49), m_left_panel->width(), scale(49));
    b->setFont(ui_font(12, this));
  }
  for (QWidget* p : m_pages) p->setGeometry(scale(200), scale(30), width() - scale(200), height() - scale(30));
  // Placing a page also shows its values again, and the guard keeps that from being taken for user
  // input. It is cleared unconditionally at the end, so this function must not be called from
  // inside another guarded section.
  m_self_changing = true;
  place_general();
  place_advanced();
  place_account();
  m_self_changing = false;
}

namespace {
// A title in 20 pt at (20, 10); returns its bottom.
int place_title(QLabel* title, const QString& text, QWidget* form) {
  title->setText(text);
  title->setFont(ui_font(20, form));
  title->adjustSize();
  title->move(scale(20, form), scale(10, form));
  // QRect::bottom() is top + height - 1, so 1 is added to get the first free line below the title.
  // The same correction appears with right() throughout the layout code.
  return title->geometry().bottom() + 1;
}
// A row label, right-aligned to end at label_end and centred on a row of height h at top.
void place_row_label(QLabel* label, int label_end, int top, int h, QWidget* form) {
  label->setFont(ui_font(11, form));
  label->adjustSize();
  label->move(label_end - label->width(), top + (h - label->height()) / 2);
}
}  // namespace

// Places one row with its value starting at value_x and returns the bottom of the edit, not of the
// shape. The shape reaches 5 units beyond the edit on each side, so a gap of 20 between two rows
// leaves 10 between their frames.
int TSettingsForm::place_row(NumRow& row, int value_x, int label_end, int top) {
  const QFont f = ui_font(11, this);
  const int h = QFontMetrics(f).height() + scale(2);
  place_row_label(row.label, label_end, top, h, this);
  row.edit->setFont(f);
  row.edit->setGeometry(value_x, top, scale(60), h);
  row.shape->setGeometry(value_x - scale(5), top - scale(5), scale(60) + scale(10), h + scale(10));
  const QRect s = row.shape->geometry();
  row.updown->setGeometry(s.right() + 1, s.top(), scale(16), s.height());
  // Placing a row also reloads its value, so text typed but not yet committed is replaced by the
  // stored value.
  show_row(row);
  return top + h;
}

void TSettingsForm::place_general() {
  QWidget* page = m_pages[0];
  const int pw = page->width(), ph = page->height();
  int y = place_title(m_lbl_title1, m_page_buttons[0]->caption(), this);
  const int col = static_cast<int>(pw * 0.4);
  // Labels end 5 units left of the column line and values start 10 units right of it. On a page
  // 580 wide the line is at 232, labels end at 227 and values begin at 242.
  const int vx = col + scale(10), lend = col - scale(5);
  // The font row: the name on a shape 50 wider, the arrow 10 from the shape's right edge.
  y += scale(30);
  const QFont f = ui_font(11, this);
  const int h = QFontMetrics(f).height() + scale(2);
  place_row_label(m_lbl_fontitem, lend, y, h, this);
  m_lbl_font->setFont(f);
  m_lbl_font->setText(option()->font_name());
  m_lbl_font->adjustSize();
  m_lbl_font->move(vx, y + (h - m_lbl_font->height()) / 2);
  // The width depends on the font name just measured, which is why refresh_general places the
  // whole page again when the font changes. The frame ends 45 units to the right of the name,
  // leaving room for the arrow.
  m_shape_font->setGeometry(vx - scale(5), y - scale(5), m_lbl_font->width() + scale(50), h + scale(10));
  const QImage arrow = dropdown_mark();
  m_img_font_dropdown->setPixmap(QPixmap::fromImage(arrow));
  const QRect sf = m_shape_font->geometry();
  m_img_font_dropdown->setGeometry(sf.right() + 1 - scale(10) - arrow.width(), sf.top() + (sf.height() - arrow.height()) / 2,
                                   arrow.width(), arrow.height());
  y += h;
  // Gap above each row, in the order of m_rows. The 40s set off the groups: the line settings,
  // then the font sizes.
  const int gaps[] = {40, 20, 20, 40, 20, 20, 20};
  for (int i = 0; i < 7; ++i) y = place_row(m_rows[i], vx, lend, y + scale(gaps[i]));
  // Row 1 is the line width, the only one on this page with a unit label, which goes to the right
  // of its up-down control.
  const QRect ud = m_rows[1].updown->geometry();
  m_lbl_char->setFont(f);
  m_lbl_char->adjustSize();
  m_lbl_char->move(ud.right() + 1 + scale(10), m_rows[1].edit->y() + (m_rows[1].edit->height() - m_lbl_char->height()) / 2);
  m_btn_reset->setFont(ui_font(10, this));
  m_btn_reset->resize(button_size());
  m_btn_reset->move(pw - scale(50) - m_btn_reset->width(), ph - scale(30) - m_btn_reset->height());
}

void TSettingsForm::place_advanced() {
  QWidget* page = m_pages[1];
  const int pw = page->width();
  const bool zh = option()->language().toLower() == QLatin1String("zh_cn");
  int y = place_title(m_lbl_title2, m_page_buttons[1]->caption(), this);
  const int col = static_cast<int>(pw * (zh ? 0.30 : 0.35));
  const int vx = col + scale(10), lend = col - scale(5);
  const QFont f = ui_font(11, this);
  // Check boxes and the position drop-down in the dialog's 10 pt, so that the image row fits.
  const QFont fc = ui_font(10, this);
  const int ch = std::max(scale(17), QFontMetrics(fc).height());
  auto place_check = [&](TznCheckBox* cb, int x, int top) {
    cb->setFont(fc);
    cb->setGeometry(x, top, cb->fontMetrics().horizontalAdvance(cb->text()) + scale(18), ch);
  };
  // "show": three check boxes 10 apart.
  y += scale(30);
  place_row_label(m_lbl_show, lend, y, ch, this);
  for (TznCheckBox* cb : {m_cb_intro, m_cb_mindmap, m_cb_insight}) {
    place_check(cb, vx, y);
    y += ch + scale(10);
  }
  // Takes back the 10 that the loop added after the last check box, so the distance to the next
  // row is exactly 40.
  y -= scale(10);
  y += scale(40);
  place_row_label(m_lbl_auto, lend, y, ch, this);
  place_check(m_cb_autopair, vx, y);
  y += ch + scale(40);
  // The author block of image exports: check box, position drop-down, second label.
  place_row_label(m_lbl_export_to_image, lend, y, ch, this);
  place_check(m_cb_exportimg, vx, y);
  m_lbl_imgpos->setFont(fc);
  m_lbl_imgpos2->setFont(fc);
  // Must come before the label is measured: it sets the text, and the width of the frame and the
  // position of everything to its right follow from that text.
  refresh_avatar_row();
  m_lbl_imgpos->adjustSize();
  const int lx = m_cb_exportimg->geometry().right() + 1 + scale(10);
  m_lbl_imgpos->move(lx, y + (ch - m_lbl_imgpos->height()) / 2);
  m_shape_imgpos->setGeometry(lx - scale(5), y - scale(5), m_lbl_imgpos->width() + scale(50), ch + scale(10));
  const QImage arrow = dropdown_mark();
  m_img_imgpos_dropdown->setPixmap(QPixmap::fromImage(arrow));
  const QRect si = m_shape_imgpos->geometry();
  m_img_imgpos_dropdown->setGeometry(si.right() + 1 - scale(10) - arrow.width(),
                                     si.top() + (si.height() - arrow.height()) / 2, arrow.width(), arrow.height());
  m_lbl_imgpos2->adjustSize();
  m_lbl_imgpos2->move(si.right() + 1 + scale(10), y + (ch - m_lbl_imgpos2->height()) / 2);
  if (m_lbl_imgpos2->geometry().right() >= pw - scale(10)) {
    // Too long for one line in this language and font: the end of the sentence goes below.
    y = si.bottom() + 1 + scale(5);
    m_lbl_imgpos2->move(m_lbl_imgpos->x(), y + (ch - m_lbl_imgpos2->height()) / 2);
  }
  y += ch + scale(20);
  // The footer: its text ellipsised, the edit button right-aligned 50 from the right.
  const int bw = button_size().width() - scale(20);
  place_row_label(m_lbl_export_footer, lend, y, ch, this);
  m_lbl_export_footer_value->setFont(f);
  // The width is set before refresh_footer because the text is elided to the width the label has
  // at that moment. It ends 5 units short of the edit button, which starts at pw - 50 - bw.
  m_lbl_export_footer_value->setGeometry(vx, y, pw - vx - bw - scale(55), ch);
  refresh_footer();
  m_btn_edit_footer->setFont(ui_font(10, this));
  m_btn_edit_footer->setGeometry(pw - scale(50) - bw, y + (ch - scale(25)) / 2, bw, scale(25));
  y += ch + scale(40);
  const int bottom = place_row(m_reading_row, vx, lend, y);
  const QRect ud = m_reading_row.updown->geometry();
  m_btn_reset_readingspeed->setFont(ui_font(10, this));
  m_btn_reset_readingspeed->setGeometry(pw - scale(50) - bw, y + (bottom - y - scale(25)) / 2, bw, scale(25));
  // The unit stops short of the Reset button (ellipsised where the language needs more room).
  m_lbl_wordpermin->setFont(fc);
  m_lbl_wordpermin->adjustSize();
  const int wx = ud.right() + 1 + scale(10);
  set_elided(m_lbl_wordpermin, QStringLiteral("(%1)").arg(text_of("words_per_min")),
             std::min(m_lbl_wordpermin->width(), m_btn_reset_readingspeed->x() - scale(10) - wx));
  m_lbl_wordpermin->move(wx, y + (bottom - y - m_lbl_wordpermin->height()) / 2);
}

void TSettingsForm::place_account() {
  QWidget* page = m_pages[2];
  const int pw = page->width(), ph = page->height();
  const int y = place_title(m_lbl_title4, m_page_buttons[2]->caption(), this);
  m_img_avatar->setGeometry(scale(40), y + scale(40), scale(80), scale(80));
  const QRect a = m_img_avatar->geometry();
  const int bw = button_size().width() - scale(20);
  m_lbl_username->setFont(ui_font(11, this));
  const int nx = a.right() + 1 + scale(10);
  m_lbl_username->setGeometry(nx, a.top() + (a.height() - scale(26)) / 2, pw - nx - bw - scale(70), scale(26));
  m_btn_editname->setFont(ui_font(10, this));
  m_btn_editname->setGeometry(pw - scale(50) - bw, a.top() + (a.height() - scale(25)) / 2, bw, scale(25));
  m_lbl_prompt->setFont(ui_font(10, this));
  m_lbl_prompt->setGeometry(a.left(), a.bottom() + 1 + scale(20), pw - scale(50) - a.left(), scale(50));
  m_btn_logout->setFont(ui_font(10, this));
  m_btn_logout->resize(button_size());
  m_btn_logout->move(pw - scale(50) - m_btn_logout->width(), ph - scale(30) - m_btn_logout->height());
  // Comes last, because the name is elided to the label width set above.
  refresh_account();
}

void TSettingsForm::do_theme_changed() {
  TznColors* c = colors();
  const bool dark = theme_mgr()->is_dark();
  // The left panel exists only between do_init and do_uninit; a theme change outside that span has
  // no widgets to colour.
  if (!m_left_panel) return;
  theme_paged_panel(m_left_panel, m_page_buttons, m_pages, QColor(0x04, 0x79, 0xCD));
  // Colours the shapes, edits and up-down controls by searching each page by type, so a new row
  // needs no extra line here.
  for (QWidget* p : m_pages) {
    for (TznShape* s : p->findChildren<TznShape*>()) s->set_colors(c->editor_background(), c->editor_flag());
    for (QLineEdit* e : p->findChildren<QLineEdit*>()) {
      set_color_of(e, QPalette::Base, c->editor_background());
      set_color_of(e, QPalette::Text, c->text());
    }
    for (TznUpDown* u : p->findChildren<TznUpDown*>())
      u->set_colors(c->window_background(), c->menu_highlight_background(), c->menu_mousedown_background(),
                    c->button_line());
  }
  set_color_of(m_lbl_char, QPalette::WindowText, c->gray_text());
  set_color_of(m_lbl_wordpermin, QPalette::WindowText, c->gray_text());
  m_img_avatar->set_color(c->window_background());
  if (!m_page_buttons.isEmpty() && m_page_buttons[0]->height() > 0) {
    // Pictures that have a dark-background variant.
    const char* images_[] = {"settings_general", "settings_adv", "settings_account"};
    for (int i = 0; i < m_page_buttons.size(); ++i)
      m_page_buttons[i]->set_image(TznImages::load_image(QString::fromLatin1(images_[i]) + (dark ? "_w" : ""), this));
    const QPixmap arrow = QPixmap::fromImage(dropdown_mark());
    m_img_font_dropdown->setPixmap(arrow);
    m_img_imgpos_dropdown->setPixmap(arrow);
  }
  // The colours of the position labels depend on whether the option is on, so they are chosen
  // again from the new theme.
  refresh_avatar_row();
}


// ---------------------------------------------------------------- values

void TSettingsForm::show_row(NumRow& row) {
  // The previous state is restored instead of being cleared, since this also runs inside guarded
  // sections such as do_ppi_changed. Clearing it here would end the caller's guard after the first
  // row.
  const bool was = m_self_changing;
  m_self_changing = true;
  const int v = row.get();
  row.updown->set_position(v, false);
  row.edit->setText(row.tenths ? QLocale().toString(v / 100.0) : QString::number(v));
  m_self_changing = was;
}

// Stores a position reported by the up-down control and rewrites the edit to match. Clicks and
// typed values both end here, so what is stored and shown is the clamped value.
void TSettingsForm::updown_changed(NumRow& row, int position) {
  if (m_self_changing) return;
  row.set(position);
  row.edit->setText(row.tenths ? QLocale().toString(position / 100.0) : QString::number(position));
}

// Turns the typed text into a stored value. For the line width, with range 20 to 200, typing 250
// asks for 250, set_position clamps it to 200, and updown_changed stores 200 and puts it in the
// edit. Text that is no number leaves value at current, so nothing is stored.
void TSettingsForm::commit_row(NumRow& row) {
  const int current = row.updown->position();
  const QString text = row.edit->text().trimmed();
  int value = current;
  if (row.tenths) {
    // Tenths: 1.65 and 1,65 give 160.
    const double v = str_to_float(text, current / 100.0);
    value = static_cast<int>(std::trunc(v * 10)) * 10;
  } else {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (ok) value = v;
  }
  if (value != current)
    row.updown->set_position(value);
  else
    show_row(row);  // no number (or the same one): the edit shows the value again
}

// Reloads the general page after a font change or a reset. The rows are read from the options
// again, so uncommitted text in the edits is lost. The page is placed anew because the font name
// may have another width, and the menu is rebuilt to move its check mark.
void TSettingsForm::refresh_general() {
  m_self_changing = true;
  m_lbl_font->setText(option()->font_name());
  for (NumRow& r : m_rows) show_row(r);
  m_self_changing = false;
  place_general();
  rebuild_font_menu();
}

// Resets the general page only; the reading speed has its own button and the other options of the
// dialog are left alone. The controls are updated in one go at the end.
void TSettingsForm::reset_general() {
  auto& o = *option();
  o.set_font_name(QString());
  o.set_font_size_heading1(14);
  o.set_font_size_heading2(14);
  o.set_font_size_heading3(14);
  o.set_font_size(14);
  o.set_line_height(160);
  o.set_line_width(64);
  o.set_firstline_indent(0);
  refresh_general();
}

void TSettingsForm::refresh_footer() {
  // Uses the label's current width, so the label must have been placed before.
  set_elided(m_lbl_export_footer_value, option()->get_export_footer(), m_lbl_export_footer_value->width());
}

void TSettingsForm::refresh_reading_speed() { show_row(m_reading_row); }

void TSettingsForm::refresh_avatar_row() {
  // A theme change can come before the advanced page is built.
  if (!m_cb_exportimg) return;
  const int v = option()->show_avatar_when_export();
  const bool was = m_self_changing;
  m_self_changing = true;
  m_cb_exportimg->setChecked(v != 2);
  m_self_changing = was;
  // Value 1 reads "bottom" and both 0 and 2 read "top". With 2 the label is merely grey and
  // neither menu item is checked; "top" is then what the user gets on checking the box again,
  // since that stores 0.
  m_lbl_imgpos->setText(text_of(v == 1 ? "show_at_bottom" : "show_at_top"));
  const QColor c = v == 2 ? colors()->gray_text() : colors()->text();
  set_color_of(m_lbl_imgpos, QPalette::WindowText, c);
  set_color_of(m_lbl_imgpos2, QPalette::WindowText, c);
  m_popmenu_top->setChecked(v == 0);
  m_popmenu_bottom->setChecked(v == 1);
}

void TSettingsForm::refresh_account() {
  m_img_avatar->set_image(user_mgr()->avatar());
  set_elided(m_lbl_username, user_mgr()->name(), m_lbl_username->width());
}

// ---------------------------------------------------------------- menus

void TSettingsForm::rebuild_font_menu() {
  // clear() deletes the actions the menu owns, and their connections go with them, so rebuilding
  // does not pile up handlers.
  m_popmenu_font->clear();
  const QString current = option()->font_name();
  const QStringList families = QFontDatabase::families();
  auto add = [this, &current](const QString& name) {
    QAction* a = m_popmenu_font->addAction(name);
    a->setCheckable(true);
    a->setChecked(name == current);
    // The name is captured by value because the action outlives this function, while current is
    // used only during the build and can be a reference.
    connect(a, &QAction::triggered, this, [name] { option()->set_font_name(name); });
  };
  const QString ui = get_ui_font_name();
  add(ui);
  const QStringList presets = preset_editor_fonts();
  for (const QString& f : presets) {
    if (f == presets.first() || families.contains(f, Qt::CaseInsensitive)) add(f);
  }
  // A font chosen through the custom entry is in neither list. It gets an entry of its own below a
  // separator so that the menu still shows a checked item for it.
  if (current != ui && !presets.contains(current)) {
    m_popmenu_font->addSeparator();
    add(current);
  }
  m_popmenu_font->addSeparator();
  QAction* custom = m_popmenu_font->addAction(text_of("custom_font") + QStringLiteral("..."));
  connect(custom, &QAction::triggered, this, [this] { choose_custom_font(); });
  menu_utils()->init_menu(m_popmenu_font);
}

void TSettingsForm::choose_custom_font() {
  QString chosen;
  // A cancelled dialog and an empty family both leave the option as it is.
  if (seams().pick_font(this, option()->font_name(), option()->font_size(), chosen) && !chosen.isEmpty())
    option()->set_font_name(chosen);
}

void TSettingsForm::show_font_menu() {
  // This runs 200 ms after the press, and the dialog may have been closed in the meantime.
  if (m_closed) return;
  // Set before the menu opens, so that presses arriving from now on do not schedule a second
  // opening.
  m_showing_font_menu = true;
  menu_utils()->popup_menu(m_popmenu_font);
  seams().popup_menu(m_popmenu_font, m_shape_font->mapToGlobal(QPoint(0, m_shape_font->height())));
}

void TSettingsForm::show_imgpos_menu() {
  if (m_closed) return;
  m_showing_imgpos_menu = true;
  menu_utils()->popup_menu(m_popmenu_imgpos);
  seams().popup_menu(m_popmenu_imgpos, m_shape_imgpos->mapToGlobal(QPoint(0, m_shape_imgpos->height())));
}

void TSettingsForm::on_font_menu_closed() {
  // The press that closes the menu may land on the drop-down itself. The flag stays set for
  // another 200 ms so that this press is ignored and does not open the menu again at once.
  delay().run(this, [this] { m_showing_font_menu = false; }, 200);
}

void TSettingsForm::on_imgpos_menu_closed() {
  delay().run(this, [this] { m_showing_imgpos_menu = false; }, 200);
}

// ---------------------------------------------------------------- events

bool TSettingsForm::eventFilter(QObject* obj, QEvent* e) {
  if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    if (obj == m_shape_font || obj == m_lbl_font || obj == m_img_font_dropdown) {
      if (!m_showing_font_menu) {
        // A second press within the 200 ms replaces the waiting call, so the menu opens once,
        // counted from the last press.
        delay().cancel(this, &TSettingsForm::show_font_menu);
        delay().run(this, &TSettingsForm::show_font_menu, 200);
      }
      // The press is consumed even when no menu is scheduled, so it goes no further to the label
      // or shape.
      return true;
    }
    if (obj == m_shape_imgpos || obj == m_lbl_imgpos || obj == m_img_imgpos_dropdown) {
      // With the box unchecked there is no position to choose, so the press does nothing.
      if (!m_showing_imgpos_menu && m_cb_exportimg->isChecked()) {
        delay().cancel(this, &TSettingsForm::show_imgpos_menu);
        delay().run(this, &TSettingsForm::show_imgpos_menu, 200);
      }
      return true;
    }
  }
  // Finds the row that owns the edit. Line edits outside the rows leave row at null and get the
  // default handling.
  if (auto* edit = qobject_cast<QLineEdit*>(obj)) {
    NumRow* row = nullptr;
    for (NumRow& r : m_rows)
      if (r.edit == edit) row = &r;
    if (m_reading_row.edit == edit) row = &m_reading_row;
    if (row && e->type() == QEvent::KeyPress) {
      const int k = static_cast<QKeyEvent*>(e)->key();
      if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        commit_row(*row);
        // Enter is consumed so that it only commits the value and does not also act on the dialog.
        return true;
      }
    } else if (row && e->type() == QEvent::FocusOut && !m_closed) {
      // The event is passed on afterwards, because the edit still has to process its loss of
      // focus. Once m_closed is set nothing is committed here, since form_close has done so or
      // decided against it.
      commit_row(*row);
    }
  }
  return TznBaseForm::eventFilter(obj, e);
}

void TSettingsForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    // Escape is not a cancel: close() leads to form_close, which still commits what was typed.
    close();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

// Brings outside changes into the open dialog. The footer, reading speed and avatar position cases
// are moved to the main thread before they touch widgets; the other cases work on widgets directly
// and so must already be there.
void TSettingsForm::do_message(int msg, qintptr, qintptr) {
  switch (msg) {
    case MSG_USER_INFO_CHANGED:
      refresh_account();
      break;
    case MSG_USER_AVATAR_CHANGED:
      m_img_avatar->set_image(user_mgr()->avatar());
      break;
    case MSG_EXPORT_FOOTER_CHANGED:
      TznThread::ensure_in_main_thread(this, [this] { refresh_footer(); });
      break;
    case MSG_READING_SPEED_CHANGED:
      TznThread::ensure_in_main_thread(this, [this] { refresh_reading_speed(); });
      break;
    case MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED:
      TznThread::ensure_in_main_thread(this, [this] { refresh_avatar_row(); });
      break;
    case MSG_FONT_NAME_CHANGED:
      refresh_general();
      break;
    case MSG_INVALID_TOKEN:
      // The account is gone: close without writing anything for it.
      m_signed_out = true;
      // m_signed_out has to be set before this, because ending the modal loop leads to form_close,
      // which reads it.
      if (isVisible()) set_modal_result(mrCancel);
      break;
    default:
      break;
  }
}

// The window can end through closeEvent or through done, and one may follow the other. Both call
// form_close, which acts only the first time.
void TSettingsForm::closeEvent(QCloseEvent* e) {
  form_close();
  TznBaseForm::closeEvent(e);
}

void TSettingsForm::done(int r) {
  form_close();
  TznBaseForm::done(r);
}

void TSettingsForm::form_close() {
  if (m_closed) return;
  // Set before anything is committed, so that a focus change or a delayed menu call during closing
  // finds the dialog already closed.
  m_closed = true;
  delay().cancel(this, &TSettingsForm::show_font_menu);
  delay().cancel(this, &TSettingsForm::show_imgpos_menu);
  // Signed out meanwhile: the store was emptied; nothing typed belongs to anyone now.
  if (m_signed_out || !user_mgr()->signed_in()) return;
  // An edit that still has the focus may hold text that no Enter or focus change has committed
  // yet.
  for (NumRow& r : m_rows) commit_row(r);
  // Text that is no number falls back to the stored speed, so the comparison below finds no
  // change. A fraction is cut off: 250.7 becomes 250.
  const int speed = static_cast<int>(str_to_float(m_reading_row.edit->text(), option()->reading_speed()));
  if (speed != option()->reading_speed()) option()->set_reading_speed(speed);
  // Requested on every close while signed in, whether or not a value changed.
  request_sync(&IznSyncRequests::set_need_upload_settings);
}

// ---------------------------------------------------------------- account and footer

void TSettingsForm::edit_footer() {
  QString text = option()->get_export_footer();
  if (!input_query(text_of("preferences"), strip_mnemonic(text_of("export_footer")), text)) return;
  // Cut to 128 UTF-16 units without splitting a surrogate pair. The label on the page is updated
  // through MSG_EXPORT_FOOTER_CHANGED.
  option()->set_export_footer(left_chars(text, 128));
  request_sync(&IznSyncRequests::set_need_upload_settings);
}

void TSettingsForm::edit_name() {
  QString text = user_mgr()->name();
  if (!input_query(text_of("preferences"), strip_mnemonic(text_of("name")), text)) return;
  user_mgr()->update_name(text);
}

void TSettingsForm::edit_avatar() {
  const QString path = seams().pick_picture(this);
  if (!path.isEmpty()) take_avatar_file(path);
}

// Turns a picture file into a square JPEG of at most 300 by 300 and hands it to the user manager.
// Every failure on the way returns false before update_avatar, so the old avatar stays.
bool TSettingsForm::take_avatar_file(const QString& path) {
  const char* format = nullptr;
  switch (image_type_of_file(path)) {
    case IMAGE_PNG: format = "PNG"; break;
    case IMAGE_JPEG: format = "JPEG"; break;
    case IMAGE_BMP: format = "BMP"; break;
    case IMAGE_GIF: format = "GIF"; break;
    default: return false;
  }
  QImageReader reader(path, format);
  const QImage picture = reader.read();
  if (picture.isNull()) return false;
  QImage square;
  if (!crop_square_bitmap32(picture.convertToFormat(QImage::Format_ARGB32), square)) return false;
  // Only larger pictures are scaled: a square of 600 becomes 300, one of 200 keeps its size.
  if (square.width() > 300) {
    QImage fitted;
    if (!fit_bitmap32(square, fitted, 300, 300)) return false;
    square = fitted;
  }
  // JPEG has no alpha channel, so the picture is brought to plain RGB before it is saved.
  const QImage rgb = square.convertToFormat(QImage::Format_RGB888);
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!rgb.save(&buffer, "JPEG", 85)) return false;
  user_mgr()->update_avatar(jpeg);
  return true;
}

void TSettingsForm::sign_out() {
  TznDB* store = db();
  // True when the local store holds sheets or groups that have not been synchronised, or uploads
  // still running. Only then is the user asked for confirmation; otherwise signing out starts at
  // once.
  const bool pending = !store->get_unsynced_new_sheets().isEmpty() || !store->get_unsynced_modified_sheets().isEmpty() ||
                       store->has_uploading_sheets() || !store->get_need_sync_new_groups().isEmpty() ||
                       !store->get_need_sync_updated_groups().isEmpty() ||
                       !store->get_unsynced_updated_sheet().isEmpty();
  if (pending) {
    const int r = show_msgbox(text_of("exit_account_warn"), text_of("signout"), TznMsgDlgType::warning,
                              {text_of("signout"), text_of("btn_cancel")}, mbCancel, msg_buttons({mbOK, mbCancel}));
    // Anything but an explicit confirmation, including closing the message box, keeps the user
    // signed in.
    if (r != mrOk) return;
  }
  // Set before the message goes out, so that form_close writes no settings however the dialog
  // comes to be closed from here on.
  m_signed_out = true;
  // Handlers run by processEvents below may destroy this dialog, so it is touched afterwards only
  // through the guarded pointer.
  QPointer<TSettingsForm> self(this);
  message_bus().post_message(MSG_INVALID_TOKEN, kSignOutByUser, 0);
  // The main window's handler may queue more work: wait until the session is really gone.
  QElapsedTimer waited;
  waited.start();
  do {
    // The loop body runs at least once, which gives the posted message a chance to be handled.
    // Each turn processes events for up to 20 ms, and after 5 seconds the wait ends even if the
    // session still exists; the dialog then closes all the same.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  } while (user_mgr()->signed_in() && waited.elapsed() < 5000);
  if (self) set_modal_result(mrCancel);
}
