/*
 * Builds a modal message box, fits it to its text and buttons, and returns the modal result of the
 * choice made. Both show functions go through show_msgbox_apply_to_all, which has build_msgbox
 * assemble the form and then either runs it modally or, when a responder is installed, passes it a
 * description of the box and shows nothing. The responder is one function shared by the whole
 * process. Layout happens in do_ppi_changed, which reads the prompt, icon, buttons and check box,
 * so these must exist before it runs.
 */
#include "foundation/ui/msgbox.h"

#include <QLabel>
#include <QPointer>
#include <QShowEvent>

#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/ui_common.h"

namespace {

// A local static is constructed on first use, so the order of static initialisation does not
// matter. An empty function means real boxes are shown.
TznMsgBoxResponder& responder() {
  static TznMsgBoxResponder r;
  return r;
}

// Indexed by the button's enum value, so the order must match the enum and the names in
// standard_caption. Help, at index 10, has mrNone.
constexpr int kResults[] = {mrYes, mrNo, mrOk, mrCancel, mrAbort, mrRetry, mrIgnore, mrAll, mrNoToAll, mrYesToAll,
                            mrNone, mrClose};

// The caption of a standard button that was given no caption of its own.
QString standard_caption(TznMsgDlgBtn b) {
  switch (b) {
    case mbOK:
      return lang_res()->get(QStringLiteral("btn_ok"));
    case mbCancel:
      return lang_res()->get(QStringLiteral("btn_cancel"));
    default:
      break;
  }
  // The OK and Cancel entries are not reached, but they keep the later names at their indexes.
  static const char* const names[] = {"&Yes",   "&No",        "OK",          "Cancel", "&Abort", "&Retry",
                                      "&Ignore", "&All",      "N&o to All", "Yes to &All", "&Help", "&Close"};
  return QString::fromLatin1(names[b]);
}

void set_text_color(QWidget* w, const QColor& c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, c);
  w->setPalette(pal);
}

}  // namespace

int msgbox_button_result(TznMsgDlgBtn button) { return kResults[button]; }

QString msgbox_icon_name(TznMsgDlgType type) {
  switch (type) {
    case TznMsgDlgType::warning:
      return QStringLiteral("MSG_WARNING");
    case TznMsgDlgType::error:
      return QStringLiteral("MSG_ERROR");
    case TznMsgDlgType::information:
    case TznMsgDlgType::confirmation:
      return QStringLiteral("MSG_INFO");
    case TznMsgDlgType::custom:
      break;
  }
  return {};
}

TMsgBoxForm::TMsgBoxForm() : TznBaseForm(nullptr) {
  setObjectName(QStringLiteral("TMsgBoxForm"));
  m_image1 = new QLabel(this);
  m_image1->setObjectName(QStringLiteral("Image1"));
  m_image1->hide();
  m_lbl_prompt = new QLabel(this);
  m_lbl_prompt->setObjectName(QStringLiteral("lbl_prompt"));
  // Plain text stops QLabel from detecting and rendering markup in a message.
  m_lbl_prompt->setTextFormat(Qt::PlainText);
}

void TMsgBoxForm::do_init() { m_lbl_prompt->setFont(ui_font(11, this)); }

void TMsgBoxForm::do_uninit() {
  qDeleteAll(m_box_buttons);
  // The lists are emptied along with the deletion so that no pointer to a freed button remains;
  // m_cb is set to null because other methods test it.
  m_box_buttons.clear();
  m_buttons.clear();
  delete m_cb;
  m_cb = nullptr;
}

void TMsgBoxForm::do_theme_changed() {
  set_text_color(m_lbl_prompt, colors()->text());
  if (m_cb) {
    m_cb->set_color(color());
    m_cb->set_font_color(colors()->text());
  }
}

void TMsgBoxForm::set_prompt(const QString& text) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  m_lbl_prompt->setText(t);
}

// Only the name is kept here. The image is loaded in do_ppi_changed, where its size is known.
void TMsgBoxForm::set_icon(const QString& name) {
  m_icon_name = name;
  m_image1->setVisible(!name.isEmpty());
}

void TMsgBoxForm::create_buttons(TznMsgDlgButtons buttons, TznMsgDlgBtn default_button,
                                 const QStringList& custom_captions) {
  int next_caption = 0;
  // Buttons appear in enum order, and custom captions are dealt out in that order. With Yes, No
  // and Cancel and the captions "Save" and "Discard", Yes and No take these, Cancel gets its
  // standard caption, and took_last is true for No. Captions beyond the number of buttons are
  // ignored.
  for (int i = mbYes; i <= mbClose; ++i) {
    const auto b = static_cast<TznMsgDlgBtn>(i);
    if (!(buttons & (1u << i))) continue;
    QString caption;
    bool took_last = false;
    if (next_caption < custom_captions.size()) {
      caption = custom_captions.at(next_caption);
      took_last = next_caption == custom_captions.size() - 1;
      ++next_caption;
    } else {
      caption = standard_caption(b);
    }
    TznButton* button = add_button(caption, b == default_button, took_last);
    button->set_modal_result(msgbox_button_result(b));
    button->setObjectName(QStringLiteral("btn_%1").arg(i));
    const int text_w = button->fontMetrics().horizontalAdvance(QString(caption).remove(QLatin1Char('&')));
    // A button is only ever widened: unscaled, a text 90 px wide needs at least 100.
    if (button->width() < text_w + scale(10)) button->resize(text_w + scale(10), button->height());
    m_box_buttons.append(button);
  }
}

void TMsgBoxForm::create_apply_to_all(const QString& caption) {
  m_cb = new TznCheckBox(this, this);
  m_cb->setText(caption);
  m_cb->setFont(ui_font(10, this));
  m_cb->set_color(color());
  m_cb->set_font_color(colors()->text());
}

// The width is fixed at 450 before scaling and the height follows the content. Without an icon the
// prompt starts at 40 and has 450 - (40 + 40) = 370 of room; with one it starts at 20 + 32 + 20 =
// 72 and has 338.
void TMsgBoxForm::do_ppi_changed() {
  const int g = scale(20);
  const int cw = scale(450);
  m_lbl_prompt->setFont(ui_font(11, this));
  int prompt_left = 2 * g;
  int icon_bottom = 0;
  if (has_icon()) {
    const int s = scale(32);
    const QImage img = TznImages::load_image(m_icon_name, this);
    m_image1->setPixmap(QPixmap::fromImage(
        img.isNull() ? img : img.scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_image1->setGeometry(g, 2 * g, s, s);
    prompt_left = m_image1->geometry().right() + 1 + g;
    icon_bottom = 2 * g + s;
  }
  const int top = scale(45);
  const QFontMetrics fm(m_lbl_prompt->font());
  const int room = cw - (prompt_left + 2 * g);
  // The huge rectangle and the missing wrap flag mean that only the message's own line breaks
  // count, so the width is that of its longest line.
  const QRect one_line = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, m_lbl_prompt->text());
  if (one_line.width() > room) {
    // Wrapping is switched on before heightForWidth so that the height covers the wrapped lines.
    m_lbl_prompt->setWordWrap(true);
    m_lbl_prompt->setGeometry(prompt_left, top, room, m_lbl_prompt->heightForWidth(room));
  } else {
    m_lbl_prompt->setWordWrap(false);
    m_lbl_prompt->setGeometry(prompt_left, top, one_line.width() + 1, one_line.height());
  }
  const int b = m_lbl_prompt->geometry().bottom() + 1;
  // The buttons go below whichever ends lower. Unscaled, an icon ends at 72, so a prompt ending at
  // 63 puts them at 72 + 40 = 112.
  int c = has_icon() ? std::max(b, icon_bottom) : b;
  if (m_box_buttons.isEmpty()) {
    set_client_size(cw, b + 2 * g);
    return;
  }
  int row = g * (int(m_box_buttons.size()) - 1);
  for (TznButton* btn : m_box_buttons) row += btn->width();
  // Centres the row including its gaps: two buttons of 80 make 180, so the first stands at (450 -
  // 180) / 2 = 135 and the second at 235.
  int x = (cw - row) / 2;
  for (TznButton* btn : m_box_buttons) {
    btn->move(x, c + 2 * g);
    x += btn->width() + g;
  }
  // Covers the gap of 2 * g above the buttons, a row height of 25 and one g below: 72 becomes 157
  // before scaling.
  c += scale(25) + 3 * g;
  if (m_cb) {
    m_cb->setFont(ui_font(10, this));
    m_cb->setGeometry(g, c, cw - 2 * g, scale(8) + scale(10));
    c += g + m_cb->height();
  }
  set_client_size(cw, c);
}

void TMsgBoxForm::showEvent(QShowEvent* e) {
  TznBaseForm::showEvent(e);
  // Laid out again so that the sizes fit the scale in force when the window appears.
  do_ppi_changed();
  for (TznButton* b : m_box_buttons) {
    if (b->is_default()) {
      b->setFocus(Qt::OtherFocusReason);  // may fail on a hidden window; that is fine
      break;
    }
  }
}

TMsgBoxForm* build_msgbox(const QString& text, const QString& caption, TznMsgDlgType dialog_type,
                          const QString& apply_to_all_caption, const QStringList& custom_captions,
                          TznMsgDlgBtn default_button, TznMsgDlgButtons buttons) {
  TMsgBoxForm* box = TznBaseForm::create<TMsgBoxForm>();
  box->set_caption(caption);
  box->set_icon(msgbox_icon_name(dialog_type));
  box->set_prompt(text);
  box->create_buttons(buttons, default_button, custom_captions);
  if (!apply_to_all_caption.isEmpty()) box->create_apply_to_all(apply_to_all_caption);
  // Must follow the creation of all parts. theme_changed comes after it, when the prompt and the
  // optional check box are there to be coloured. The caller has to delete the returned box.
  box->do_ppi_changed();
  box->theme_changed();
  return box;
}

int show_msgbox_apply_to_all(const QString& text, const QString& caption, TznMsgDlgType dialog_type, bool& checked,
                             const QString& apply_to_all_caption, const QStringList& custom_captions,
                             TznMsgDlgBtn default_button, TznMsgDlgButtons buttons) {
  // The modal loop can run code that destroys the box. The QPointer then reads null: checked stays
  // false and the delete at the end does nothing.
  QPointer<TMsgBoxForm> box =
      build_msgbox(text, caption, dialog_type, apply_to_all_caption, custom_captions, default_button, buttons);
  int result = mrCancel;
  checked = false;
  if (responder()) {
    TznMsgBoxQuestion q;
    q.text = text;
    q.caption = caption;
    q.type = dialog_type;
    // The question is read from the buttons actually built, so a responder sees the final captions
    // and results in display order.
    for (TznButton* b : box->box_buttons()) {
      q.button_captions.append(b->caption());
      q.button_results.append(b->modal_result());
      if (b->is_default()) q.default_result = b->modal_result();
      if (b->is_cancel()) q.cancel_result = b->modal_result();
    }
    if (box->check_box()) q.check_caption = box->check_box()->text();
    const TznMsgBoxAnswer a = responder()(q);
    result = a.result;
    // A responder's tick counts only if the box really has a check box.
    checked = box->check_box() ? a.checked : false;
  } else {
    result = box->show_modal();
    if (box && box->check_box()) checked = box->check_box()->isChecked();
  }
  delete box.data();
  return result;
}

int show_msgbox(const QString& text, const QString& caption, TznMsgDlgType dialog_type,
                const QStringList& custom_captions, TznMsgDlgBtn default_button, TznMsgDlgButtons buttons) {
  bool checked = false;
  // The empty caption means no check box is created, so the local flag can be dropped.
  return show_msgbox_apply_to_all(text, caption, dialog_type, checked, QString(), custom_captions, default_button,
                                  buttons);
}

void set_msgbox_responder(TznMsgBoxResponder r) { responder() = std::move(r); }

TznTestMsgBoxResponder::TznTestMsgBoxResponder() {
  // Each question is recorded, then queued answers are used up first in, first out. With none
  // left, the answer is the default button's result, or mrCancel if there is no default. The
  // lambda holds this, so the destructor must uninstall it.
  set_msgbox_responder([this](const TznMsgBoxQuestion& q) {
    m_questions.append(q);
    if (!m_answers.isEmpty()) return m_answers.takeFirst();
    TznMsgBoxAnswer a;
    a.result = q.default_result != mrNone ? q.default_result : mrCancel;
    return a;
  });
}

TznTestMsgBoxResponder::~TznTestMsgBoxResponder() { set_msgbox_responder({}); }
