// The browser engine's child-process program: started by the main program's browser layer
// with the Chromium program and a private profile folder, it runs Chromium and answers the
// main program's page queries (see platform/browser/browser_child.h).
#include <signal.h>

#include <QCoreApplication>

#include "platform/browser/browser_child.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe is seen as a failed write instead
  QCoreApplication app(argc, argv);
  QString profile, chromium;
  for (const QString& a : app.arguments().mid(1)) {
    if (a.startsWith(QLatin1String("--user-data-dir="))) profile = a.mid(16);
    else if (a.startsWith(QLatin1String("--chromium="))) chromium = a.mid(11);
  }
  if (chromium.isEmpty()) chromium = plat::deploy_setting(QStringLiteral("chromium"));
  plat::TznBrowserChild child(chromium, profile);
  return child.run();
}
