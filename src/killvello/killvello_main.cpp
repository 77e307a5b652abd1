// The instance control program (no display needed).
#include <QCoreApplication>

#include "killvello/killvello.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  if (!args.isEmpty()) args.removeFirst();
  return killvello_main(args);
}
