// The Markdown line routines on any UTF-16 line: the runs give the line back exactly, the
// ranges turn into consecutive runs that cover the line once, and the plain text is never
// longer than the line.
#include <cstddef>
#include <cstdint>

#include "foundation/markdown_utils.h"
#include "fuzz_support.h"

using U = TznMarkdownUtils;

namespace {

void check_runs(const TznMarkdownRanges& runs, int length) {
  int next = 1;
  for (const TznMarkdownRange& r : runs) {
    if (r.start != next || r.length < 0) fuzzsupport::fail("runs are not consecutive");
    if (r.style < 0 || r.style > TS_LAST) fuzzsupport::fail("run with an unknown style");
    next = r.end();
  }
  if (length > 0 && next != length + 1) fuzzsupport::fail("runs do not cover the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // lines, not books: longer inputs only slow the search down
  // The first byte picks the mode; the rest is the line. A line never holds LF.
  const U::ScanMode mode = size > 0 && (data[0] & 1) ? U::ScanMode::CodeHidesLinks : U::ScanMode::Plain;
  QString line = size > 0 ? fuzzsupport::utf16_text(data + 1, size - 1) : QString();
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const int length = static_cast<int>(line.size());

  QString joined;
  for (const TznMarkdownTextItem& item : U::process_line_text(line)) {
    if (U::style_of_format(item.format) < 0 && !item.format.isEmpty()) fuzzsupport::fail("run with an unknown format");
    joined += item.text;
  }
  if (joined != line) fuzzsupport::fail("the runs do not give the line back");

  for (const int from : {1, length / 2 + 1}) {
    TznMarkdownRanges ranges = U::scan_inline(line, from, mode);
    for (const TznMarkdownRange& r : ranges)
      if (r.start < 1 || r.length < 0 || r.end() > length + 1) fuzzsupport::fail("range outside the line");
    U::sort_ranges(ranges);
    check_runs(U::ranges_to_runs(ranges, length), length);
  }

  const TznMarkdownLineStyle style = U::style_line(line);
  check_runs(style.runs, length);
  if (style.text_start < 1 || style.text_start > length + 1) fuzzsupport::fail("text start outside the line");

  if (U::text_without_markup(line).size() > line.size() || U::text_without_markup(line, true).size() > line.size())
    fuzzsupport::fail("plain text longer than the line");
  QString flag;
  if (U::text_without_para_markup(line, flag).size() > line.size()) fuzzsupport::fail("body longer than the line");

  int level = 0, number = 0;
  U::is_heading(line);
  U::is_list(line, level);
  U::is_ordered_list(line, level, number);
  U::is_quotes(line);
  U::is_codeblock(line);
  U::is_commentblock(line);
  U::is_separator(line);
  return 0;
}
