// The fading overlay: a frameless window that stays on top, is shown without taking the focus
// and hides itself when closed. The sign-in screen and the workspace cover their controls with
// it while they slide them (its opacity is the tweened alpha).
#pragma once

#include <QColor>
#include <QWidget>

class TAlphaForm : public QWidget {
  Q_OBJECT
 public:
  TAlphaForm();

  // Shows the window on top of the others without activating it and without moving or
  // resizing it.
  void show_noactive();

  QColor color() const { return m_color; }
  void set_color(const QColor& c);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  QColor m_color{Qt::white};
};

// The one overlay of the program, made on first use (main thread).
TAlphaForm* alpha_form();
void free_alpha_form();
