/*
 * Paints one flat colour over a parentless window, whose single instance is built on demand and
 * lives until it is freed.
 */
#include "cloud/alpha_form.h"

#include <QCloseEvent>
#include <QPainter>

namespace {
TAlphaForm* g_alpha_form = nullptr;
}

TAlphaForm::TAlphaForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("TAlphaForm"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
}

void TAlphaForm::show_noactive() {
  if (!isVisible()) show();
  raise();
}

void TAlphaForm::set_color(const QColor& c) {
  if (m_color == c) return;
  m_color = c;
  update();
}

void TAlphaForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_color);
}

void TAlphaForm::closeEvent(QCloseEvent* e) {
  // With the event refused, close() returns false and the window is only hidden, ready for
  // show_noactive().
  e->ignore();
  hide();
}

TAlphaForm* alpha_form() {
  if (!g_alpha_form) g_alpha_form = new TAlphaForm();
  return g_alpha_form;
}

void free_alpha_form() {
  delete g_alpha_form;
  // Lets a later alpha_form() build a new window and a repeated free do nothing.
  g_alpha_form = nullptr;
}
