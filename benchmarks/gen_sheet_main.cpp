// vello-gen-sheet: the generated inputs of the benchmarks as a program.
//   vello-gen-sheet [--seed N] --lines N          a sheet of N lines on standard output
//   vello-gen-sheet [--seed N] --bytes N          a sheet of at least N bytes of UTF-8
//   vello-gen-sheet [--seed N] --library SHEETS [--folders N] [--first N] [--sheet-lines N] [--pos P]
//       writes a library into the store of $XDG_DATA_HOME (replacing its folders and sheets)
//       and signs a user in, for the whole-program start; with --sheet-lines every sheet has
//       exactly N lines (sheet s those of --lines N with the seed seed * 1000003 + s), and
//       --pos keeps the caret of the selected sheet at position P
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "sheet_gen.h"
#include "store/db.h"

namespace {

int usage() {
  std::fputs("usage: vello-gen-sheet [--seed N] (--lines N | --bytes N | --library SHEETS [--folders N] [--first N] [--sheet-lines N] [--pos P])\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  std::uint64_t seed = 1;
  qint64 lines = -1, bytes = -1;
  benchgen::LibraryShape library;
  bool want_library = false;
  for (int i = 0; i < args.size(); ++i) {
    bool ok = true;
    const QString& a = args[i];
    if (i + 1 >= args.size()) return usage();
    const qint64 v = args[++i].toLongLong(&ok);
    if (!ok || v < 0) return usage();
    if (a == QLatin1String("--seed")) seed = std::uint64_t(v);
    else if (a == QLatin1String("--lines")) lines = v;
    else if (a == QLatin1String("--bytes")) bytes = v;
    else if (a == QLatin1String("--library")) want_library = true, library.sheets = int(v);
    else if (a == QLatin1String("--folders")) library.folders = int(v);
    else if (a == QLatin1String("--first")) library.first_folder = int(v);
    else if (a == QLatin1String("--sheet-lines")) library.sheet_lines = int(v), library.exact_lines = true;
    else if (a == QLatin1String("--pos")) library.first_pos = int(v);
    else return usage();
  }
  if (want_library) {
    library.seed = seed;
    if (!db()->working()) {
      std::fputs("vello-gen-sheet: the store cannot be opened\n", stderr);
      return 1;
    }
    benchgen::write_library(library);
    free_db();
    return 0;
  }
  QString text;
  if (lines >= 0) text = benchgen::sheet_of_lines(seed, int(lines));
  else if (bytes >= 0) text = benchgen::sheet_of_bytes(seed, bytes);
  else return usage();
  QFile out;
  if (!out.open(stdout, QIODevice::WriteOnly)) return 1;
  out.write(text.toUtf8());
  out.write("\n");
  return 0;
}
