// Screens of the owner-drawn controls, the dialog base and the message box.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>

#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/base_form.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "screens.h"

namespace {

// A plain window on which controls are laid out in rows.
class Sheet : public QWidget {
 public:
  // The attribute tells Qt that this widget paints all of its own pixels, so nothing is erased
  // beforehand. The paint handler must therefore keep filling the whole rectangle, or old pixels
  // would remain.
  Sheet() { setAttribute(Qt::WA_OpaquePaintEvent); }
  int s(double v) const { return scale(v, this); }
  // The label is not in a layout, so it is fitted to its text by hand once the font is set. A
  // caller that changes the font afterwards has to call adjustSize again, as the note under the
  // translucent panel does.
  QLabel* note(const QString& text, int x, int y) {
    auto* l = new QLabel(text, this);
    l->setFont(ui_font(9, this));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colors()->gray_text());
    l->setPalette(p);
    l->move(x, y);
    l->adjustSize();
    return l;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colors()->window_background());
  }
};

// A default button rests in the hover colours, so in its normal state it has the same background
// and text colour as an ordinary button under the pointer.
void style_bottom_button(TznButton* b, bool is_default) {
  TznColors* c = colors();
  b->set_parent_color(c->window_background());
  b->set_color(is_default ? c->button_hover_background() : c->button_background());
  b->set_font_color(is_default ? c->button_hover_text() : c->button_text());
  b->set_mouseover_color(c->button_hover_background());
  b->set_mouseover_text_color(c->button_hover_text());
  b->set_mousedown_color(c->button_mousedown_background());
  b->set_mousedown_text_color(c->button_mousedown_text());
  b->set_disabled_color(c->editor_flag());
  b->set_disabled_text_color(c->gray_text());
}

// Sends the enter event straight to the widget, so the hover does not depend on where the real
// pointer is. The handler has run by the time this returns.
void hover(QWidget* w) {
  QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(w, &e);
}

}  // namespace

VELLO_SCREEN("controls_buttons") {
  auto sheet = std::make_unique<Sheet>();
  Sheet* w = sheet.get();
  w->resize(w->s(720), w->s(330));
  struct State {
    const char* name;
    bool over, down, enabled, is_default;
  };
  const State states[] = {{"normal", false, false, true, false}, {"hover", true, false, true, false},
                          {"pressed", true, true, true, false},  {"disabled", false, false, false, false},
                          {"default", false, false, true, true}};
  // Each state takes a column 140 units wide, a 130 unit button and a gap of 10. The five columns
  // start at 10, 150, 290, 430 and 570, and the last ends at 700 on a sheet 720 wide.
  int x = w->s(10);
  for (const State& st : states) {
    w->note(QString::fromLatin1(st.name), x, w->s(8));
    auto* b = new TznButton(w, w);
    b->setFont(ui_font(10, w));
    b->set_caption(lang_res()->get(QStringLiteral("btn_ok")));
    b->set_round_corner(w->s(3));
    style_bottom_button(b, st.is_default);
    b->setGeometry(x, w->s(28), w->s(130), w->s(25));
    b->setEnabled(st.enabled);
    b->set_state(st.over, st.down);
    // The same with a picture and a border, square corners.
    auto* p = new TznButton(w, w);
    p->setFont(ui_font(10, w));
    p->set_caption(QStringLiteral("A && B"));
    p->set_image(TznImages::load_image(QStringLiteral("search"), w));
    style_bottom_button(p, st.is_default);
    p->set_draw_border(true);
    p->set_border_color(colors()->button_line());
    p->setGeometry(x, w->s(62), w->s(130), w->s(30));
    p->setEnabled(st.enabled);
    p->set_state(st.over, st.down);
    x += w->s(140);
  }
  // Glyph buttons, each normal, hovered and pressed.
  w->note(QStringLiteral("glyphs: normal / hover / pressed"), w->s(10), w->s(108));
  int y = w->s(130);
  for (int kind = 0; kind < 6; ++kind) {
    for (int state = 0; state < 3; ++state) {
      // The other five glyph buttons convert to this pointer type, so one set of calls below can
      // style and place every kind.
      TznCloseButton* g = nullptr;
      switch (kind) {
        case 0: g = new TznCloseButton(w, w); break;
        case 1: g = new TznClearButton(w, w); break;
        case 2: g = new TznLeftArrowButton(w, w); break;
        case 3: g = new TznRightArrowButton(w, w); break;
        case 4: g = new TznUpArrowButton(w, w); break;
        default: g = new TznDownArrowButton(w, w); break;
      }
      g->set_color(colors()->window_background());
      g->set_mouseover_color(colors()->menu_highlight_background());
      g->set_mousedown_color(colors()->menu_mousedown_background());
      g->set_line_color(colors()->button_line());
      // Kinds are 120 units apart and the states within a kind 38, which leaves 4 between buttons
      // 34 wide. Kind 2 in state 1 lands at 10 + 240 + 38 = 288. The last button starts at 686 and
      // ends at 720, exactly the sheet's width, so another kind or state needs a wider sheet.
      g->setGeometry(w->s(10) + kind * w->s(120) + state * w->s(38), y, w->s(34), w->s(25));
      // State 0 is neither over nor down, 1 is over, and 2 is both, matching the "pressed" row of
      // the table above.
      g->set_state(state >= 1, state == 2);
    }
  }
  return {std::move(sheet), {}};
}

VELLO_SCREEN("controls_checks_tabs") {
  auto sheet = std::make_unique<Sheet>();
  Sheet* w = sheet.get();
  w->resize(w->s(620), w->s(300));
  int y = w->s(10);
  // The four boxes start at 10, 36, 62 and 88 units. The last ends at 107, which keeps them clear
  // of the splitters that start at 120.
  for (const bool enabled : {true, false}) {
    for (const bool checked : {false, true}) {
      auto* cb = new TznCheckBox(w, w);
      cb->setFont(ui_font(10, w));
      cb->setText(QStringLiteral("%1, %2 & plain").arg(checked ? "checked" : "unchecked", enabled ? "enabled" : "disabled"));
      cb->set_color(colors()->window_background());
      cb->set_font_color(colors()->text());
      cb->setChecked(checked);
      cb->setEnabled(enabled);
      cb->setGeometry(w->s(10), y, w->s(260), w->s(19));
      y += w->s(26);
    }
  }
  // Page tabs: selected with a picture, plain with a picture, plain without.
  const bool dark = theme_mgr()->is_dark();
  // The null entry marks the tab that gets no picture, and it is tested before a name is built
  // from it.
  const char* pics[] = {"settings_general", "settings_adv", nullptr};
  y = w->s(10);
  for (int i = 0; i < 3; ++i) {
    auto* t = new TznPageButton(lang_res()->get(i == 0 ? QStringLiteral("settings_general")
                                                       : i == 1 ? QStringLiteral("settings_adv")
                                                                : QStringLiteral("settings_account")),
                                w, w);
    t->setFont(ui_font(12, w));
    t->set_font_color(colors()->text());
    t->set_color(dark ? QColor(0x42, 0x42, 0x42) : QColor(0xE4, 0xE4, 0xE4));
    t->set_sel_color(dark ? QColor(0x55, 0x55, 0x55) : QColor(0xC0, 0xC0, 0xC0));
    t->set_bar_color(QColor(0x04, 0x79, 0xCD));
    // The dark theme uses the picture whose name ends in "_w", so "settings_adv" becomes
    // "settings_adv_w".
    if (pics[i]) t->set_image(TznImages::load_image(QString::fromLatin1(pics[i]) + (dark ? "_w" : ""), w));
    t->set_selected(i == 0);
    // The step equals the tab height, so the tabs touch: they start at 10, 59 and 108 units, and
    // the last ends at 157.
    t->setGeometry(w->s(300), y, w->s(200), w->s(49));
    y += w->s(49);
  }
  // Gradient panel, splitters (plain and blurred) and a translucent panel over a label.
  auto* g = new TznGradientPanel(w, w);
  g->set_from_color(dark ? QColor(0x42, 0x42, 0x42) : QColor(0xE4, 0xE4, 0xE4));
  g->set_to_color(dark ? QColor(0x39, 0x39, 0x39) : QColor(0xCD, 0xCD, 0xCD));
  g->setGeometry(w->s(520), w->s(10), w->s(90), w->s(150));
  auto* sp = new TznSplitter(w);
  sp->set_color(colors()->editor_background());
  sp->setGeometry(w->s(10), w->s(120), w->s(4), w->s(150));
  auto* spb = new TznSplitter(w);
  spb->set_color(colors()->editor_background());
  spb->set_blurred(true);
  spb->setGeometry(w->s(20), w->s(120), w->s(4), w->s(150));
  // The label is made before the panel because Qt stacks later siblings on top. In the other order
  // the panel would lie beneath the text.
  auto* under = w->note(QStringLiteral("under a panel at alpha 128"), w->s(40), w->s(200));
  under->setFont(ui_font(12, w));
  // The note was fitted to the 9 point font, so it is measured again for the larger one.
  under->adjustSize();
  auto* alpha = new TznAlphaPanel(w);
  alpha->set_color(colors()->sheet_card_selected_focus_background());
  alpha->setGeometry(w->s(40), w->s(190), w->s(120), w->s(40));
  alpha->set_alpha(128);
  return {std::move(sheet), {}};
}

VELLO_SCREEN("controls_avatar") {
  auto sheet = std::make_unique<Sheet>();
  Sheet* w = sheet.get();
  w->resize(w->s(300), w->s(120));
  const QImage pic = TznImages::load_image_original(QStringLiteral("default_avatar"));
  auto* round = new TznRoundedImage(w);
  round->set_color(colors()->window_background());
  round->set_image(pic);
  round->setGeometry(w->s(10), w->s(20), w->s(80), w->s(80));
  // Two avatars from the same picture, plain and hovered. They start at 110 and 205 units, and the
  // second ends at 285 on a sheet 300 wide.
  for (int i = 0; i < 2; ++i) {
    auto* a = new TznAvatarView(w, w);
    a->set_color(colors()->window_background());
    a->set_image(pic);
    a->setGeometry(w->s(110) + i * w->s(95), w->s(20), w->s(80), w->s(80));
    if (i == 1) hover(a);
  }
  return {std::move(sheet), {}};
}

namespace {
// A minimal dialog with two buttons in its bottom right corner. The constructor is protected, so
// outside code makes the form through TznBaseForm::create.
class SampleForm : public TznBaseForm {
 protected:
  SampleForm() {
    set_caption(QStringLiteral("A themed dialog"));
    add_button(lang_res()->get(QStringLiteral("btn_ok")), true, false);
    add_button(lang_res()->get(QStringLiteral("btn_cancel")), false, true);
  }
  void do_place_controls() override {
    const int w = width();
    int x = w - scale(20);
    // Placing runs from the last button to the first, so the row ends 20 units from the right edge
    // and keeps the order of adding. With a width of 420 and buttons 100 wide, Cancel goes to 300
    // and OK to 185. The count is cast to int so that the index can reach -1 and end the loop, and
    // an empty list places nothing.
    for (int i = int(buttons().size()) - 1; i >= 0; --i) {
      x -= buttons()[i]->width();
      buttons()[i]->move(x, height() - scale(45));
      x -= scale(15);
    }
  }
  // The size is set here and not in the constructor, so it is worked out again whenever the scale
  // changes.
  void do_ppi_changed() override { set_client_size(scale(420), scale(200)); }
};
}  // namespace

VELLO_SCREEN("dialog_base") {
  std::unique_ptr<QWidget> f(TznBaseForm::create<SampleForm>());
  // The override is protected in SampleForm, so it is called through the base type. The call is
  // virtual and still reaches the override, which gives the dialog its size.
  static_cast<TznBaseForm*>(f.get())->do_ppi_changed();
  return {std::move(f), {}};
}

namespace {
// Builds the message box without running it and passes its ownership to the result. Callers here
// give as many captions as buttons, in the same order, and an empty check text unless they want
// the check box.
ScreenShot box(const QString& text, TznMsgDlgType type, const QStringList& captions, TznMsgDlgBtn def,
               TznMsgDlgButtons buttons, const QString& check = {}) {
  return {std::unique_ptr<QWidget>(build_msgbox(text, QStringLiteral("Vello"), type, check, captions, def, buttons)), {}};
}
}  // namespace

VELLO_SCREEN("msgbox_warning_yes_cancel") {
  return box(lang_res()->get(QStringLiteral("exit_account_warn")), TznMsgDlgType::warning,
             {lang_res()->get(QStringLiteral("signout")), lang_res()->get(QStringLiteral("btn_cancel"))}, mbCancel,
             msg_buttons({mbYes, mbCancel}));
}
VELLO_SCREEN("msgbox_info_ok") {
  return box(QStringLiteral("Saved to ~/Documents/R&D notes.md"), TznMsgDlgType::information,
             {lang_res()->get(QStringLiteral("btn_ok"))}, mbOK, msg_buttons({mbOK}));
}
VELLO_SCREEN("msgbox_error_long") {
  // The pieces join into one string with no line break in it, so the breaks in the picture come
  // from the box's own wrapping.
  return box(QStringLiteral("The file \"/home/user/Documents/a rather long folder name/and a long file name "
                            "that goes on.vello\" could not be read. It may be damaged, or it was made by a "
                            "newer version of the program."),
             TznMsgDlgType::error, {lang_res()->get(QStringLiteral("btn_ok"))}, mbOK, msg_buttons({mbOK}));
}
VELLO_SCREEN("msgbox_custom_check") {
  // The sheet name holds markup, so the picture shows whether the box treats its text as plain or
  // rich.
  return box(QStringLiteral("A sheet named \"<b>Plan</b>\" already exists. Replace it?"), TznMsgDlgType::custom,
             {QStringLiteral("Replace"), QStringLiteral("Keep both"), lang_res()->get(QStringLiteral("btn_cancel"))},
             mbYes, msg_buttons({mbYes, mbNo, mbCancel}), QStringLiteral("Do this for every sheet & file"));
}

