// The line syntax of the application's Markdown: line classes, block prefixes, the inline
// scanner and the numbering of the editors' text and paragraph styles.
//
// The Markdown is strictly line-based: a sheet is a list of lines separated by LF and every
// construct lives inside one line (a code block is a run of lines that each begin with two
// backticks and a blank, a comment block a run of lines that each begin with "%% "). Markup
// characters always stay in the text; only the styling differs.
//
// Positions are 1-based indexes of UTF-16 code units within one line. Only code units up to
// 255 belong to a character class of the scanner.
//
// Every routine is a pure function of its arguments and may run on any thread.
#pragma once

#include <QList>
#include <QString>

// ---- Text style numbers. The editors build exactly TS_LAST + 1 text styles in this order.
inline constexpr int TS_NORMAL = 0;
inline constexpr int TS_HEADING1 = 1;
inline constexpr int TS_HEADING2 = 2;
inline constexpr int TS_HEADING3 = 3;
inline constexpr int TS_HEADING4 = 4;
inline constexpr int TS_HEADING5 = 5;
inline constexpr int TS_HEADING6 = 6;
inline constexpr int TS_HEADING1_FLAG = 7;  // "# " ... "###### " prefixes follow in order
inline constexpr int TS_HEADING2_FLAG = 8;
inline constexpr int TS_HEADING3_FLAG = 9;
inline constexpr int TS_HEADING4_FLAG = 10;
inline constexpr int TS_HEADING5_FLAG = 11;
inline constexpr int TS_HEADING6_FLAG = 12;
inline constexpr int TS_BOLD = 13;
inline constexpr int TS_BOLD_FLAG = 14;  // "**" or "__"
inline constexpr int TS_ITALIC = 15;
inline constexpr int TS_ITALIC_FLAG = 16;  // "*" or "_"
inline constexpr int TS_SEPARATOR = 17;    // a whole divider line
inline constexpr int TS_URL = 18;          // a link or an e-mail address
inline constexpr int TS_PENDING_FLAG = 19; // a closing mark inserted by the editor, not yet confirmed
inline constexpr int TS_ESCAPE_FLAG = 20;  // the escaping backslash
inline constexpr int TS_QUOTE = 21;
inline constexpr int TS_QUOTE_FLAG = 22;  // "> "
inline constexpr int TS_CODEBLOCK = 23;
inline constexpr int TS_CODEBLOCK_FLAG = 24;  // two backticks and a blank
inline constexpr int TS_CODE = 25;
inline constexpr int TS_CODE_FLAG = 26;  // the backtick
inline constexpr int TS_COMMENTBLOCK = 27;
inline constexpr int TS_COMMENTBLOCK_FLAG = 28;  // "%% "
inline constexpr int TS_COMMENT = 29;
inline constexpr int TS_COMMENT_FLAG = 30;  // "++"
inline constexpr int TS_DELETE = 31;
inline constexpr int TS_DELETE_FLAG = 32;  // "~~"
inline constexpr int TS_MARKED = 33;
inline constexpr int TS_MARKED_FLAG = 34;   // "::"
inline constexpr int TS_OLIST_NUMBER = 35;  // the "N. " of an ordered item
inline constexpr int TS_ULIST_FLAG = 36;    // a bullet with its leading indentation
inline constexpr int TS_HIDDEN = 37;        // indentation of ordered items, folded list children
inline constexpr int TS_LAST = 37;

// ---- Paragraph style numbers. The editors build exactly PS_LAST + 1 paragraph styles in this
// order; numbers above PS_LAST are list styles the sheet editor derives at run time.
inline constexpr int PS_NORMAL = 0;
inline constexpr int PS_SEPARATOR = 1;
inline constexpr int PS_HEADING1 = 2;
inline constexpr int PS_HEADING2 = 3;
inline constexpr int PS_HEADING3 = 4;
inline constexpr int PS_HEADING4 = 5;
inline constexpr int PS_HEADING5 = 6;
inline constexpr int PS_HEADING6 = 7;
inline constexpr int PS_QUOTE = 8;
inline constexpr int PS_CODEBLOCK = 9;
inline constexpr int PS_COMMENTBLOCK = 10;
inline constexpr int PS_OLIST = 11;       // ordered item numbered up to 9
inline constexpr int PS_OLIST_WIDE = 12;  // ordered item numbered 10 or more
inline constexpr int PS_ULIST0 = 13;      // bullet item of level 0; PS_ULIST0 + n for level n
inline constexpr int PS_ULIST1 = 14;
inline constexpr int PS_ULIST2 = 15;
inline constexpr int PS_ULIST3 = 16;
inline constexpr int PS_ULIST4 = 17;
inline constexpr int PS_ULIST5 = 18;
inline constexpr int PS_ULIST6 = 19;
inline constexpr int PS_ULIST7 = 20;
inline constexpr int PS_ULIST8 = 21;
inline constexpr int PS_ULIST9 = 22;
inline constexpr int PS_ULIST10 = 23;
inline constexpr int PS_ULIST11 = 24;
inline constexpr int PS_ULIST12 = 25;
inline constexpr int PS_ULIST13 = 26;
inline constexpr int PS_ULIST14 = 27;
inline constexpr int PS_ULIST15 = 28;
inline constexpr int PS_ULIST16 = 29;
inline constexpr int PS_ULIST17 = 30;
inline constexpr int PS_ULIST18 = 31;
inline constexpr int PS_ULIST19 = 32;  // also every deeper level
inline constexpr int PS_LAST = 32;

// One inline run of a line. The runs of a line put together give the line back: marks are
// runs of their own. `delete_` is the "delete" field (a C++ keyword).
struct TznMarkdownTextItem {
  QString format;        // format name, see TznMarkdownUtils::format_name
  bool delete_ = false;  // format is "delete"
  bool comment = false;  // format is "comment"
  QString text;

  bool operator==(const TznMarkdownTextItem&) const = default;
};
using TznMarkdownTextItems = QList<TznMarkdownTextItem>;

// A styled span of one line: 1-based start, length in code units, text style number. The
// scanner records these; the conversion turns them into runs of the same shape.
struct TznMarkdownRange {
  int start = 0;
  int length = 0;
  int style = TS_NORMAL;

  int end() const { return start + length; }  // first position after the span
  bool operator==(const TznMarkdownRange&) const = default;
};
using TznMarkdownRanges = QList<TznMarkdownRange>;

// How the sheet editor shows one line: its paragraph style, block prefix and the styled runs of
// the whole line. The editor builds its items from these runs and the exporters write them, so
// that an export holds what the editor shows.
struct TznMarkdownLineStyle {
  // PS_NORMAL, PS_SEPARATOR, PS_HEADING1 ... PS_HEADING6, PS_QUOTE, PS_CODEBLOCK, PS_COMMENTBLOCK,
  // PS_OLIST or PS_OLIST_WIDE, or PS_ULIST0 + level (PS_ULIST19 for every deeper level).
  int para_style = PS_NORMAL;
  int default_style = TS_NORMAL;  // the style of text outside every range
  int level = 0;    // a heading's level; a bullet's or ordered item's indentation; else 0
  int number = -1;  // an ordered item's number, else -1
  int text_start = 1;  // the first position after the block prefix
  // The recorded ranges: the prefix ranges, then the inline ranges in the order of the scan.
  TznMarkdownRanges ranges;
  // Consecutive runs covering the line (none for an empty line).
  TznMarkdownRanges runs;

  bool is_list() const { return para_style >= PS_ULIST0 && para_style <= PS_ULIST19; }
  bool is_ordered_list() const { return para_style == PS_OLIST || para_style == PS_OLIST_WIDE; }
  bool is_heading() const { return para_style >= PS_HEADING1 && para_style <= PS_HEADING6; }
};

class TznMarkdownUtils {
 public:
  TznMarkdownUtils() = delete;

  // How the inline scanner treats inline code. Plain: links and e-mail addresses are
  // recognised everywhere (the line routines, the exporters, the one-line editor).
  // CodeHidesLinks: while the innermost open mark is the backtick, "://" and "@" start
  // nothing (the sheet editor's live styling).
  enum class ScanMode { Plain, CodeHidesLinks };

  // ---- line classes
  // 1 to 6 for a line beginning with "# " ... "###### ", else 0.
  static int is_heading(const QString& text);
  static bool is_heading(const QString& text, int& level);
  // The level (length of the leading run of TABs and blanks) of a bullet item
  // ("- ", "+ ", "* " or "• " after the run), else -1.
  static int is_list(const QString& text);
  static bool is_list(const QString& text, int& level);
  // The number of an ordered item ("N. " after the leading run), else -1. `level` is always
  // the length of the leading run of TABs and blanks; `number` is -1 for no ordered item.
  static int is_ordered_list(const QString& text);
  static bool is_ordered_list(const QString& text, int& level, int& number);
  static bool is_quotes(const QString& text);        // begins with "> "
  static bool is_codeblock(const QString& text);     // begins with two backticks and a blank
  static bool is_commentblock(const QString& text);  // begins with "%% "
  static bool is_separator(const QString& text);     // a divider line

  // ---- inline runs
  // Appends the inline runs of the line to `list` and returns the list's count.
  static int process_line_text(const QString& text, TznMarkdownTextItems& list);
  static TznMarkdownTextItems process_line_text(const QString& text);

  // Plain text of a line: block prefix (not an ordered item's number) and marks removed;
  // comments are dropped unless `including_comment_text`.
  static QString text_without_markup(const QString& text, bool including_comment_text = false);
  // The line without its block prefix; `para_flag` receives the prefix in normalised form
  // ("## ", "> ", "``" + " ", "%% ", TABs + "- ", TABs + "N. ", "---" for a divider, else "").
  static QString text_without_para_markup(const QString& text, QString& para_flag);

  // ---- the editor's styling of a line
  // The line classes, prefixes and inline runs exactly as the sheet editor shows them (inline
  // code hides links and addresses). Every user that must agree with the editor (the editor
  // itself, the exporters) takes a line's styling from here.
  static TznMarkdownLineStyle style_line(const QString& line);

  // ---- the scanner core, shared with the editors
  // Records the inline ranges of `text` from position `from` on, in the order of recording
  // (mark ranges, spans, links, e-mail addresses, and the spans of marks left open at the end
  // of the line, which run to its end). Positions are those of the whole line.
  static TznMarkdownRanges scan_inline(const QString& text, int from = 1, ScanMode mode = ScanMode::Plain);
  // Sorts ranges by start position. The sort is deliberately not stable: the order it leaves
  // among ranges with equal starts decides which of them carries the characters in
  // ranges_to_runs, and every user must agree on it.
  static void sort_ranges(TznMarkdownRanges& ranges);
  // Turns recorded ranges (any order) into consecutive runs covering a line of `line_length`
  // code units; text outside every range gets `default_style`. A run may be empty where two
  // ranges start at one position.
  static TznMarkdownRanges ranges_to_runs(TznMarkdownRanges ranges, int line_length, int default_style = TS_NORMAL);

  // ---- style names
  // The format name of a text style as written into runs ("bold", "boldflag", ...); empty
  // for styles that never occur in runs.
  static QString format_name(int text_style);
  // The text style of a format name, -1 for an unknown name.
  static int style_of_format(const QString& format);
};
