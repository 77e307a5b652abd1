/*
 * Works out the pixels per inch of a widget's screen or of the primary screen, as a whole number.
 * A nonzero override is asked first, and 96 stands in where there is no screen or its value rounds
 * to zero.
 */
#include "platform/ppi.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <atomic>
#include <cmath>

namespace plat {

namespace {
std::atomic<int> g_override{0};

int ppi_of_screen(const QScreen* s) {
  if (!s) return 96;
  const int v = static_cast<int>(std::lround(s->logicalDotsPerInch()));
  return v > 0 ? v : 96;
}
}  // namespace

void set_ppi_override(int ppi) { g_override = ppi; }

int ppi_of(const QWidget* w) {
  if (const int o = g_override.load()) return o;
  if (!w) return 96;
  return ppi_of_screen(w->screen());
}

int primary_ppi() {
  if (const int o = g_override.load()) return o;
  if (!qGuiApp) return 96;
  return ppi_of_screen(QGuiApplication::primaryScreen());
}

void disable_qt_high_dpi_scaling() {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qputenv("QT_SCALE_FACTOR", "1");
}

}  // namespace plat
