// The screens harness: a registry of named renderers. The one "screens" test renders each of
// them in the light and the dark theme at 96 and 192 PPI and writes
// build/screens/<name>_<light|dark>_<ppi>.png. A file of this folder adds its renderers with
// VELLO_SCREEN(name) { ...return a widget or a picture... }.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

struct ScreenContext {
  int ppi = 96;
  bool dark = false;
};

// A renderer gives the window to photograph (the harness shows it off screen, grabs it and
// frees it) or, with a null window, a picture it made itself.
struct ScreenShot {
  std::unique_ptr<QWidget> widget;
  QImage image;
};
using ScreenRenderer = std::function<ScreenShot(const ScreenContext&)>;

bool register_screen(const QString& name, ScreenRenderer renderer);
QStringList registered_screens();

// Renders a widget as the harness does (shown off screen, events settled, grabbed).
QImage grab_screen_widget(QWidget* w);

#define VELLO_SCREEN_CAT2(a, b) a##b
#define VELLO_SCREEN_CAT(a, b) VELLO_SCREEN_CAT2(a, b)
// Numbered by __COUNTER__, not __LINE__: two files compiled in one unity batch may register a
// screen on the same line.
#define VELLO_SCREEN(name) VELLO_SCREEN_AT(name, __COUNTER__)
#define VELLO_SCREEN_AT(name, n)                                                                   \
  static ScreenShot VELLO_SCREEN_CAT(screen_fn_, n)(const ScreenContext& ctx);                    \
  static const bool VELLO_SCREEN_CAT(screen_reg_, n) =                                             \
      register_screen(QStringLiteral(name), &VELLO_SCREEN_CAT(screen_fn_, n));                     \
  static ScreenShot VELLO_SCREEN_CAT(screen_fn_, n)([[maybe_unused]] const ScreenContext& ctx)
