// The About box: logo, product name, version and two notice lines. Esc or Enter closes it.
#pragma once

#include "foundation/ui/base_form.h"

class QLabel;

class TAboutForm : public TznBaseForm {
  Q_OBJECT
 public:
  void do_ppi_changed() override;

  QLabel* image1() const { return m_image1; }
  QLabel* txt_name() const { return m_txt_name; }
  QLabel* txt_version() const { return m_txt_version; }
  QLabel* txt_copyright() const { return m_txt_copyright; }
  QLabel* txt_copyright2() const { return m_txt_copyright2; }
  // The name of the logo picture shown ("about_logo", or "about_logo_w" in the dark theme).
  QString logo_name() const;

 protected:
  explicit TAboutForm(QWidget* owner = nullptr);
  void do_init() override;
  void do_theme_changed() override;
  void keyPressEvent(QKeyEvent* e) override;

  QLabel* m_image1 = nullptr;
  QLabel* m_txt_name = nullptr;
  QLabel* m_txt_version = nullptr;
  QLabel* m_txt_copyright = nullptr;
  QLabel* m_txt_copyright2 = nullptr;
};

// Shows the About box modally over the main window.
void show_about_box(QWidget* owner = nullptr);
