// Generated inputs that look like real sheets, the same for every benchmark and for the peer
// comparison: headings, nested bullet and ordered lists, quotes, code lines, comment lines,
// bold, italic, links, inline code and comments, long wrapped paragraphs, and about a third of
// the lines in Chinese. A seed fixes the output byte for byte on every machine (the generator
// draws from its own arithmetic, not from a library distribution).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace benchgen {

// A small deterministic generator (SplitMix64).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : m_state(seed) {}
  std::uint64_t next();
  int below(int n) { return n <= 0 ? 0 : int(next() % std::uint64_t(n)); }  // 0 .. n-1
  bool chance(int percent) { return below(100) < percent; }

 private:
  std::uint64_t m_state;
};

// A sheet of exactly `lines` lines (joined with "\n", no final line break).
QString sheet_of_lines(std::uint64_t seed, int lines);
// A sheet of at least `utf8_bytes` bytes of UTF-8, cut after the line that reaches it.
QString sheet_of_bytes(std::uint64_t seed, qint64 utf8_bytes);
// A list of `items` bullet items of up to three levels, with inline marks.
QString bullet_list(std::uint64_t seed, int items);
// A heading followed by a bullet list of `topics` items of up to `depth` levels (each level
// below the first one step deeper than some item before it): a mind map's source.
QString outline(std::uint64_t seed, int topics, int depth);
// One long paragraph of about `chars` characters of prose with inline marks.
QString long_paragraph(Rng& rng, int chars, bool chinese);

// The shape of a generated library.
struct LibraryShape {
  int sheets = 10000;
  int folders = 40;           // sheets are spread over them; the first one holds `first_folder`
  int first_folder = -1;      // sheets in the first folder (-1: an even share)
  int sheet_lines = 30;       // lines of each sheet (varied around it)
  bool exact_lines = false;   // every sheet has exactly sheet_lines lines
  int first_pos = 0;          // the caret position kept for the selected sheet (0: its start)
  std::uint64_t seed = 1;
};
// Writes folders and sheets into the process's store (db()) in place of every folder and sheet,
// signs a user in, selects the first folder and its first sheet, and answers the first folder's
// id. Folder ids are "b0000000-0000-4000-8000-NNNNNNNNNNNN", sheet ids "c0000000-...". Sheet s
// holds sheet_of_lines(seed * 1000003 + s, its lines).
QString write_library(const LibraryShape& shape);
QString folder_id(int n);
QString sheet_id(int n);

}  // namespace benchgen
