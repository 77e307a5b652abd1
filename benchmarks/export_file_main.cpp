// vello-export-file: one export of a Markdown file with the program's own exporters, as a
// whole process (the peer comparison times it beside pandoc on the same file).
//   vello-export-file (docx | html | md) INPUT OUTPUT
#include <QApplication>
#include <QFile>
#include <cstdio>
#include <memory>

#include "bench_support.h"
#include "export/export_docx.h"
#include "export/export_html.h"
#include "export/export_markdown.h"
#include "platform/ppi.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vello-export-file (docx | html | md) INPUT OUTPUT\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  plat::disable_qt_high_dpi_scaling();
  const auto home = bench::private_home();
  QApplication app(argc, argv);
  const QString kind = QString::fromLocal8Bit(argv[1]);
  std::unique_ptr<TznExport> exporter;
  if (kind == QLatin1String("docx")) exporter = std::make_unique<TznExportDocX>();
  else if (kind == QLatin1String("html")) exporter = std::make_unique<TznExportHTML>();
  else if (kind == QLatin1String("md")) exporter = std::make_unique<TznExportMarkdown>();
  else return 2;
  QFile in(QString::fromLocal8Bit(argv[2]));
  if (!in.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "vello-export-file: cannot read %s\n", argv[2]);
    return 1;
  }
  QString content = QString::fromUtf8(in.readAll());
  if (content.endsWith(QLatin1Char('\n'))) content.chop(1);
  if (!exporter->export_content(content, QString::fromLocal8Bit(argv[3])) || !exporter->last_error().isEmpty()) {
    std::fprintf(stderr, "vello-export-file: %s\n", qPrintable(exporter->last_error()));
    return 1;
  }
  return 0;
}
