// Set-up shared by the fuzz targets: a private set of folders (the store, settings and
// temporary files of one fuzzing process never touch the user's) and, for targets that need
// one, an application object on the offscreen platform.
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ppi.h"

namespace fuzzsupport {

// Creates the folders and the application once; returns the private root.
inline QString init() {
  static QString root;
  if (!root.isEmpty()) return root;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  plat::disable_qt_high_dpi_scaling();
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vello-fuzz-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "fuzz: no temporary folder\n");
    std::abort();
  }
  root = dir.path();
  for (const char* sub : {"config", "data", "run", "tmp", "home", "work"}) QDir(root).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(root + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/run")).toLocal8Bit());
  qputenv("HOME", (root + QStringLiteral("/home")).toLocal8Bit());
  qputenv("TMPDIR", (root + QStringLiteral("/tmp")).toLocal8Bit());
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives as long as the process
  (void)app;
  plat::set_ppi_override(96);
  return root;
}

// Drops Qt's messages: readers that refuse an input say why on every one of them.
inline void quiet() {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Stops the run with a message: libFuzzer records the input that got here as a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

// Any bytes as UTF-16 code units (unpaired surrogates included), an odd last byte dropped.
inline QString utf16_text(const uint8_t* data, size_t size) {
  QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
  if (!text.isEmpty()) std::memcpy(text.data(), data, static_cast<size_t>(text.size()) * 2);  // may be unaligned
  return text;
}

}  // namespace fuzzsupport
