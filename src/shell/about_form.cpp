/*
 * A small about dialog: a logo above four centred lines of text, closed with Escape or Enter. The
 * constructor only makes the labels; do_init fills in the name and version and then runs
 * do_ppi_changed, which computes the whole layout and the window size. Colours are set apart from
 * that, in do_theme_changed, and both handlers load the logo through logo_name.
 */
#include "shell/about_form.h"

#include <QKeyEvent>
#include <QLabel>

#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

namespace {
QLabel* make_label(QWidget* parent, const char* name) { return make_plain_label(parent, QString::fromLatin1(name)); }
}  // namespace

TAboutForm::TAboutForm(QWidget* owner) : TznBaseForm(owner) {
  setObjectName(QStringLiteral("TAboutForm"));
  m_image1 = make_label(this, "Image1");
  m_txt_name = make_label(this, "txt_name");
  m_txt_version = make_label(this, "txt_version");
  m_txt_copyright = make_label(this, "txt_copyright");
  m_txt_copyright2 = make_label(this, "txt_copyright2");
}

QString TAboutForm::logo_name() const {
  return theme_mgr()->is_dark() ? QStringLiteral("about_logo_w") : QStringLiteral("about_logo");
}

void TAboutForm::do_init() {
  lang_res()->apply_on_form(this);
  set_caption(lang_res()->get(QStringLiteral("about")));
  m_txt_name->setText(QStringLiteral("Vello"));
  // The version line reads "Build 1.0.0.1": the text of "build", a blank and the version.
  m_txt_version->setText(lang_res()->get(QStringLiteral("build")) + QLatin1Char(' ') + get_product_version());
  // Comes last because the layout measures the labels, so their texts must be set by then.
  do_ppi_changed();
}

void TAboutForm::do_theme_changed() {
  set_label_color(m_txt_name, colors()->text());
  set_label_color(m_txt_version, colors()->gray_text());
  set_label_color(m_txt_copyright, colors()->gray_text());
  set_label_color(m_txt_copyright2, colors()->gray_text());
  // The logo is loaded again because the dark theme has an image of its own.
  const QImage logo = TznImages::load_image(logo_name(), this);
  m_image1->setPixmap(QPixmap::fromImage(logo));
  m_image1->resize(logo.size());
}

void TAboutForm::do_ppi_changed() {
  const int cw = scale(400);
  const QImage logo = TznImages::load_image(logo_name(), this);
  m_image1->setPixmap(QPixmap::fromImage(logo));
  m_image1->setGeometry((cw - logo.width()) / 2, scale(50), logo.width(), logo.height());
  // QRect's bottom() is top + height - 1, hence the + 1. With scale() leaving numbers as they are,
  // a logo 100 high at 50 gives y = 150, and the name starts at 170 after its gap of 20.
  int y = m_image1->geometry().bottom() + 1;
  struct Row {
    QLabel* label;
    double points;
    int gap;
    bool bold;
  };
  const Row rows[] = {{m_txt_name, 12, 20, true},
                      {m_txt_version, 9, 5, false},
                      {m_txt_copyright, 9, 40, false},
                      {m_txt_copyright2, 8, 5, false}};
  for (const Row& r : rows) {
    r.label->setFont(ui_font(r.points, this, r.bold));
    // The label must take its new font's size before its width can centre it and its height can
    // move y on.
    r.label->adjustSize();
    y += scale(r.gap);
    r.label->move((cw - r.label->width()) / 2, y);
    y += r.label->height();
  }
  set_client_size(cw, y + scale(20));
}

void TAboutForm::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  if (k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter) {
    set_modal_result(mrOk);
    // Only a form shown without a modal run is closed here; with one, just the result is set.
    if (!in_modal()) close();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}

void show_about_box(QWidget* owner) {
  // The form is destroyed when this function returns, so it lives exactly as long as the
  // show_modal call needs it.
  std::unique_ptr<TAboutForm> form(TznBaseForm::create<TAboutForm>(owner));
  form->show_modal();
}
