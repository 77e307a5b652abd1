// Renders every registered screen in both themes at 96 and 192 PPI into build/screens/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMap>

#include "common/test_support.h"
#include "foundation/theme.h"
#include "platform/ppi.h"
#include "screens.h"

namespace {
// The map is built on the first call, because VELLO_SCREEN registers from static initialisers in
// several files, whose order across files is not fixed.
QMap<QString, ScreenRenderer>& registry() {
  static QMap<QString, ScreenRenderer> r;
  return r;
}
}  // namespace

// A name registered twice keeps the later renderer. The result only gives the macro's static bool
// something to be initialised with.
bool register_screen(const QString& name, ScreenRenderer renderer) {
  registry().insert(name, std::move(renderer));
  return true;
}

QStringList registered_screens() { return registry().keys(); }

QImage grab_screen_widget(QWidget* w) {
  w->show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const QImage image = w->grab().toImage();
  w->hide();
  return image;
}

TEST(Screens, RenderEveryScreenInBothThemesAtTwoPpis) {
  const QString dir = testsupport::binary_dir() + QStringLiteral("/screens");
  ASSERT_TRUE(QDir().mkpath(dir));
  ASSERT_FALSE(registry().isEmpty());
  for (auto it = registry().cbegin(); it != registry().cend(); ++it) {
    for (const int ppi : {96, 192}) {
      for (const bool dark : {false, true}) {
        // PPI and theme are set before the renderer runs, as renderers already call scale() and
        // colors() while they build.
        plat::set_ppi_override(ppi);
        theme_mgr()->set_cur_theme(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QApplication::processEvents();
        ScreenShot shot = it.value()(ScreenContext{ppi, dark});
        QImage image = shot.widget ? grab_screen_widget(shot.widget.get()) : shot.image;
        // Frees the window before the next round changes the PPI and theme.
        shot.widget.reset();
        QApplication::processEvents();
        const QString file =
            QStringLiteral("%1/%2_%3_%4.png").arg(dir, it.key(), dark ? QLatin1String("dark") : QLatin1String("light")).arg(ppi);
        // EXPECT rather than ASSERT, so one failed picture does not stop the rest.
        EXPECT_FALSE(image.isNull()) << file.toStdString();
        EXPECT_TRUE(image.save(file)) << file.toStdString();
      }
    }
  }
  // The loop ends at 192.
  plat::set_ppi_override(96);
}
