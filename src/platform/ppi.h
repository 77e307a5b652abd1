// Pixels per inch of windows and monitors. Qt's own high-DPI scaling is off, so every length
// is in device pixels and these values are the only scaling.
#pragma once

class QWidget;

namespace plat {

// The current PPI of the window's screen; 96 without a window.
int ppi_of(const QWidget* w);
// The PPI of the primary screen.
int primary_ppi();

// Tests fix the PPI of every window (0 turns the override off).
void set_ppi_override(int ppi);

// Must run before the QApplication is created.
void disable_qt_high_dpi_scaling();

}  // namespace plat
