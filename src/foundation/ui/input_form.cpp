/*
 * Builds and runs a modal prompt for one line of text: a label, a frameless edit lying on a
 * rounded shape, and two buttons. input_query() creates the form, fills it, runs it and reads the
 * edit back while the form still exists. The layout is stacked downwards from the label's height,
 * so it has to be computed after the prompt is set.
 */
#include "foundation/ui/input_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

TznShape::TznShape(QWidget* parent, QWidget* form) : QWidget(parent), m_form(form) {
  // Clicks on the margin around the edit pass through to the form.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TznShape::set_colors(const QColor& fill, const QColor& pen) {
  m_fill = fill;
  m_pen = pen;
  update();
}

void TznShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const double r = scale(4, m_form);
  QPainterPath path;
  // The half-pixel inset keeps the one-pixel outline on whole pixels: at width 100 the path runs
  // from 0.5 to 99.5 and its stroke covers 0 to 100.
  path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), r, r);
  p.fillPath(path, m_fill);
  p.strokePath(path, QPen(m_pen, 1));
}

TInputForm::TInputForm(QWidget* owner) : TznBaseForm(owner) {
  setObjectName(QStringLiteral("TInputForm"));
  m_lbl_prompt = new QLabel(this);
  m_lbl_prompt->setObjectName(QStringLiteral("lbl_prompt"));
  m_lbl_prompt->setTextFormat(Qt::PlainText);
  m_shape = new TznShape(this, this);
  m_edt_input = new QLineEdit(this);
  m_edt_input->setObjectName(QStringLiteral("edt_input"));
  m_edt_input->setFrame(false);
  // The shape fills its whole area, so the edit must lie above it to be seen.
  m_edt_input->raise();
}

void TInputForm::do_init() {
  m_btn_ok = add_button(lang_res()->get(QStringLiteral("btn_ok")), true, false);
  m_btn_ok->set_modal_result(mrOk);
  m_btn_cancel = add_button(lang_res()->get(QStringLiteral("btn_cancel")), false, true);
  m_btn_cancel->set_modal_result(mrCancel);
}

void TInputForm::do_uninit() {
  // Emptied before the deletes, so the list holds no pointer to a destroyed button.
  m_buttons.clear();
  delete m_btn_ok;
  delete m_btn_cancel;
  m_btn_ok = m_btn_cancel = nullptr;
}

void TInputForm::do_theme_changed() {
  QPalette lp = m_lbl_prompt->palette();
  lp.setColor(QPalette::WindowText, colors()->text());
  m_lbl_prompt->setPalette(lp);
  QPalette ep = m_edt_input->palette();
  // The same colour as the shape's fill, so edit and frame look like one field.
  ep.setColor(QPalette::Base, colors()->editor_background());
  ep.setColor(QPalette::Text, colors()->text());
  m_edt_input->setPalette(ep);
  m_shape->set_colors(colors()->editor_background(), colors()->editor_flag());
}

void TInputForm::set_prompt(const QString& prompt) { m_lbl_prompt->setText(prompt); }

void TInputForm::do_ppi_changed() {
  const int cw = scale(400);
  m_lbl_prompt->setFont(ui_font(12, this));
  m_lbl_prompt->adjustSize();
  m_lbl_prompt->move(scale(20), scale(45));
  m_edt_input->setFont(ui_font(11, this));
  m_edt_input->setGeometry(scale(25), m_lbl_prompt->geometry().bottom() + 1 + scale(15), cw - scale(50), scale(20));
  const QRect e = m_edt_input->geometry();
  // At scale 1 the edit starts at x = 25 and the shape at 20, in line with the prompt's left side.
  m_shape->setGeometry(e.left() - scale(5), e.top() - scale(5), e.width() + scale(10), e.height() + scale(10));
  const QSize bs = button_size();
  const int top = e.bottom() + 1 + scale(30);
  // Centres both buttons with a gap of 15: at scale 1 and a button width of 80, (400 - 160 - 15) /
  // 2 = 112, which puts Cancel at 207.
  const int left = (cw - 2 * bs.width() - scale(15)) / 2;
  m_btn_ok->setGeometry(left, top, bs.width(), bs.height());
  m_btn_cancel->setGeometry(left + bs.width() + scale(15), top, bs.width(), bs.height());
  set_client_size(cw, top + bs.height() + scale(20));
}

void TInputForm::showEvent(QShowEvent* e) {
  TznBaseForm::showEvent(e);
  // The prompt's text may have changed since the last layout, and everything below the label
  // depends on its height.
  do_ppi_changed();
  m_edt_input->selectAll();
  m_edt_input->setFocus(Qt::OtherFocusReason);
}

bool input_query(const QString& caption, const QString& prompt, QString& text) {
  std::unique_ptr<TInputForm> form(TznBaseForm::create<TInputForm>(TznBaseForm::main_form()));
  form->set_caption(caption);
  form->set_prompt(prompt);
  form->edt_input()->setText(text);
  form->theme_changed();
  const int result = form->show_modal();
  const QString typed = form->edt_input()->text();
  if (result != mrOk || typed == text) return false;
  text = typed;
  return true;
}
