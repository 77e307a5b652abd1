#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>

#include <QThread>

#include "foundation/markdown_utils.h"

// Readable QString values in failure messages (this file only).
[[maybe_unused]] static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using MU = TznMarkdownUtils;

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// "format[text] format[text] ..." for readable comparisons.
std::string describe(const TznMarkdownTextItems& items) {
  QString out;
  for (const TznMarkdownTextItem& it : items) {
    if (!out.isEmpty()) out += QLatin1Char(' ');
    out += it.format + QLatin1Char('[') + it.text + QLatin1Char(']');
  }
  return out.toStdString();
}

std::string describe(const TznMarkdownRanges& ranges) {
  std::string out;
  for (const TznMarkdownRange& r : ranges)
    out += "(" + std::to_string(r.start) + "," + std::to_string(r.length) + "," + std::to_string(r.style) + ")";
  return out;
}

TEST(MarkdownUtils, LineClasses) {
  struct Case {
    const char* line;
    int heading, list, ordered_level, ordered_number;
    bool quote, code, comment, separator;
  };
  const Case cases[] = {
      {"# Title", 1, -1, 0, -1, false, false, false, false},
      {"###### x", 6, -1, 0, -1, false, false, false, false},
      {"## ", 2, -1, 0, -1, false, false, false, false},
      {"####### x", 0, -1, 0, -1, false, false, false, false},
      {"#Title", 0, -1, 0, -1, false, false, false, false},
      {"##", 0, -1, 0, -1, false, false, false, false},
      {" # x", 0, -1, 1, -1, false, false, false, false},
      {"#\tx", 0, -1, 0, -1, false, false, false, false},
      {"> q", 0, -1, 0, -1, true, false, false, false},
      {">quote", 0, -1, 0, -1, false, false, false, false},
      {" > q", 0, -1, 1, -1, false, false, false, false},
      {"`` code", 0, -1, 0, -1, false, true, false, false},
      {"``code", 0, -1, 0, -1, false, false, false, false},
      {"` code", 0, -1, 0, -1, false, false, false, false},
      {"%% note", 0, -1, 0, -1, false, false, true, false},
      {"%%note", 0, -1, 0, -1, false, false, false, false},
      // dividers
      {"---", 0, -1, 0, -1, false, false, false, true},
      {"***", 0, -1, 0, -1, false, false, false, true},
      {"___", 0, -1, 0, -1, false, false, false, true},
      {"--- -", 0, -1, 0, -1, false, false, false, true},
      {"---  ", 0, -1, 0, -1, false, false, false, true},
      {"---\t", 0, -1, 0, -1, false, false, false, true},
      {"-----", 0, -1, 0, -1, false, false, false, true},
      {"*** * *", 0, -1, 0, -1, false, false, false, true},
      {"--", 0, -1, 0, -1, false, false, false, false},
      {"---x", 0, -1, 0, -1, false, false, false, false},
      {"--- *", 0, -1, 0, -1, false, false, false, false},
      {" ---", 0, -1, 1, -1, false, false, false, false},
      {"- - -", 0, 0, 0, -1, false, false, false, false},
      {"* * *", 0, 0, 0, -1, false, false, false, false},
      // bullets
      {"- x", 0, 0, 0, -1, false, false, false, false},
      {"+ x", 0, 0, 0, -1, false, false, false, false},
      {"* x", 0, 0, 0, -1, false, false, false, false},
      {"\xE2\x80\xA2 x", 0, 0, 0, -1, false, false, false, false},
      {"\xE2\x80\xA2x", 0, -1, 0, -1, false, false, false, false},
      {"- ", 0, 0, 0, -1, false, false, false, false},
      {"-", 0, -1, 0, -1, false, false, false, false},
      {"-x", 0, -1, 0, -1, false, false, false, false},
      {"-\tx", 0, -1, 0, -1, false, false, false, false},
      {"  - x", 0, 2, 2, -1, false, false, false, false},
      {"\t\t* x", 0, 2, 2, -1, false, false, false, false},
      {" \t+ x", 0, 2, 2, -1, false, false, false, false},
      {"- 1. x", 0, 0, 0, -1, false, false, false, false},
      // ordered items
      {"1. one", 0, -1, 0, 1, false, false, false, false},
      {"10. ten", 0, -1, 0, 10, false, false, false, false},
      {"0. zero", 0, -1, 0, 0, false, false, false, false},
      {"007. x", 0, -1, 0, 7, false, false, false, false},
      {"\t 3. x", 0, -1, 2, 3, false, false, false, false},
      {"2023. A year. Two", 0, -1, 0, 2023, false, false, false, false},
      {"1. ", 0, -1, 0, 1, false, false, false, false},
      {"1.5. x", 0, -1, 0, -1, false, false, false, false},
      {"a. b", 0, -1, 0, -1, false, false, false, false},
      {". x", 0, -1, 0, -1, false, false, false, false},
      {"1 . x", 0, -1, 0, -1, false, false, false, false},
      {"1.x", 0, -1, 0, -1, false, false, false, false},
      {"1.\tx", 0, -1, 0, -1, false, false, false, false},
      {"x 1. y", 0, -1, 0, -1, false, false, false, false},
      {"+1. x", 0, -1, 0, -1, false, false, false, false},
      {"99999999999. x", 0, -1, 0, -1, false, false, false, false},
      {"", 0, -1, 0, -1, false, false, false, false},
  };
  for (const Case& c : cases) {
    const QString line = q(c.line);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(MU::is_heading(line), c.heading);
    int level = -7;
    EXPECT_EQ(MU::is_heading(line, level), c.heading > 0);
    EXPECT_EQ(level, c.heading);
    EXPECT_EQ(MU::is_list(line), c.list);
    level = -7;
    EXPECT_EQ(MU::is_list(line, level), c.list >= 0);
    EXPECT_EQ(level, c.list);
    EXPECT_EQ(MU::is_ordered_list(line), c.ordered_number);
    int number = -7;
    level = -7;
    EXPECT_EQ(MU::is_ordered_list(line, level, number), c.ordered_number >= 0);
    EXPECT_EQ(level, c.ordered_level);
    EXPECT_EQ(number, c.ordered_number);
    EXPECT_EQ(MU::is_quotes(line), c.quote);
    EXPECT_EQ(MU::is_codeblock(line), c.code);
    EXPECT_EQ(MU::is_commentblock(line), c.comment);
    EXPECT_EQ(MU::is_separator(line), c.separator);
  }
}

TEST(MarkdownUtils, InlineRuns) {
  struct Case {
    const char* line;
    const char* runs;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "normal[plain text]"},
      // each mark with its span and mark style
      {"**bold**", "boldflag[**] bold[bold] boldflag[**]"},
      {"__bold__", "boldflag[__] bold[bold] boldflag[__]"},
      {"*it*", "italicflag[*] italic[it] italicflag[*]"},
      {"_it_", "italicflag[_] italic[it] italicflag[_]"},
      {"`c`", "codeflag[`] code[c] codeflag[`]"},
      {"++n++", "commentflag[++] comment[n] commentflag[++]"},
      {"~~d~~", "deleteflag[~~] delete[d] deleteflag[~~]"},
      {"::m::", "markedflag[::] marked[m] markedflag[::]"},
      {"a+b~c:d", "normal[a+b~c:d]"},
      {"**a *b* c**", "boldflag[**] bold[a ] italicflag[*] italic[b] italicflag[*] bold[ c] boldflag[**]"},
      {"****", "boldflag[****]"},
      {"中文**粗**", "normal[中文] boldflag[**] bold[粗] boldflag[**]"},
      // unclosed marks style the rest of the line
      {"**abc", "boldflag[**] bold[abc]"},
      {"a ~~b", "normal[a ] deleteflag[~~] delete[b]"},
      {"x**", "normal[x] boldflag[**]"},
      // only the same mark closes, and only the innermost
      {"**a__", "boldflag[**] bold[a] boldflag[__]"},
      {"*a_", "italicflag[*] italic[a] italicflag[_]"},
      {"*a_b*", "italicflag[*] italic[a] italicflag[_] italic[b] italicflag[*]"},
      // escapes
      {"a\\*b", "normal[a] escapeflag[\\] normal[*b]"},
      {"a\\\\b", "normal[a] escapeflag[\\] normal[\\b]"},
      {"**a\\*b**", "boldflag[**] bold[a] escapeflag[\\] bold[*b] boldflag[**]"},
      // a span's style lasts up to its end, past every escape inside it, and no further
      {"**2 \\* 3 \\* 4**",
       "boldflag[**] bold[2 ] escapeflag[\\] bold[* 3 ] escapeflag[\\] bold[* 4] boldflag[**]"},
      {"~~a ++b++ c ++d++ e~~ f",
       "deleteflag[~~] delete[a ] commentflag[++] comment[b] commentflag[++] delete[ c ] commentflag[++] "
       "comment[d] commentflag[++] delete[ e] deleteflag[~~] normal[ f]"},
      {"ab\\", "normal[ab] escapeflag[\\]"},
      {"\\`a`", "escapeflag[\\] normal[`a] codeflag[`]"},
      // inside inline code nothing opens and a backslash is text
      {"`a\\b`", "codeflag[`] code[a\\b] codeflag[`]"},
      {"`**x**`", "codeflag[`] code[**x**] codeflag[`]"},
      {"`a_b ++c", "codeflag[`] code[a_b ++c]"},
      // links: the terminator is not part of the link; "," and a single "_" are
      {"see http://a.b/c_d, and more", "normal[see ] url[http://a.b/c_d,] normal[ and more]"},
      {"x http://ab y", "normal[x ] url[http://ab] normal[ y]"},
      {"x http://ab(y", "normal[x ] url[http://ab] normal[(y]"},
      {"x http://ab)y", "normal[x ] url[http://ab] normal[)y]"},
      {"x http://ab<y", "normal[x ] url[http://ab] normal[<y]"},
      {"x http://ab>y", "normal[x ] url[http://ab] normal[>y]"},
      {"x http://ab{y", "normal[x ] url[http://ab] normal[{y]"},
      {"x http://ab}y", "normal[x ] url[http://ab] normal[}y]"},
      {"x http://ab（y", "normal[x ] url[http://ab] normal[（y]"},
      {"x http://ab）y", "normal[x ] url[http://ab] normal[）y]"},
      {"http://a~b`c\\d", "url[http://a~b`c\\d]"},
      {"http://a\tb y", "url[http://a\tb] normal[ y]"},
      {"x-y://z", "normal[x-] url[y://z]"},
      {"://x", "url[://x]"},
      {"http://a*b*", "url[http://a] italicflag[*] italic[b] italicflag[*]"},
      {"http://a__b", "url[http://a] boldflag[__] bold[b]"},
      {"http://a++b", "url[http://a] commentflag[++] comment[b]"},
      {"http://a~~b~~", "url[http://a] deleteflag[~~] delete[b] deleteflag[~~]"},
      {"http://a::b", "url[http://a] markedflag[::] marked[b]"},
      // two ranges at one start: the sort's order gives the empty run to the link
      {"**http://x**", "boldflag[**] url[] bold[http://x] boldflag[**]"},
      // a link inside inline code is still a link for the line routines
      {"`http://x`", "codeflag[`] code[] url[http://x`]"},
      // e-mail addresses
      {"mail a.b@c.d.", "normal[mail ] url[a.b@c.d] normal[.]"},
      {"ab_cd@ef.gh", "url[ab_cd@ef.gh]"},
      {"a++b@c.d", "url[a++b@c.d]"},
      {"ab@cd", "normal[ab@cd]"},
      {"ab@cd and", "normal[ab@cd and]"},
      {"@ab.c", "normal[@ab.c]"},
      {"x -.a@b.c", "normal[x -.] url[a@b.c]"},
      {"a@b@c.d", "normal[a@] url[b@c.d]"},
      {"(a@b.c)", "normal[(] url[a@b.c] normal[)]"},
      {"a@b.c-- x", "url[a@b.c] normal[-- x]"},
      {"a@b.c*d*", "url[a@b.c] italicflag[*] italic[d] italicflag[*]"},
      {"a*b@c.d", "normal[a] italicflag[*] italic[] url[b@c.d]"},
      {"中a@b.c", "normal[中] url[a@b.c]"},
      {"a＠b.c", "normal[a＠b.c]"},
      // the walk to an address's start passes every extra and stops at anything else
      {"a!#$%&-./=?^{|}b@c.d", "url[a!#$%&-./=?^{|}b@c.d]"},
      {"a'b@c.d", "normal[a'] url[b@c.d]"},
      {"a@b_c.d", "normal[a@b] italicflag[_] italic[c.d]"},
      // marks opened inside an address are dropped, except inline code and one opened before it
      {"a~~b@c.d", "url[a~~b@c.d]"},
      {"a__b@c.d", "url[a__b@c.d]"},
      {"a`b@c.d", "url[a`] code[b@c.d]"},
      {"_ab@c.d", "italicflag[_] italic[] url[ab@c.d]"},
      // merged adjacent marks followed by a range inside the second: no character twice
      {"\\*_*", "escapeflag[\\] normal[*] italicflag[_*] italic[]"},
      {"_*", "italicflag[_] italic[] italicflag[*]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(MU::process_line_text(q(c.line))), c.runs);
  }
}

TEST(MarkdownUtils, ProcessLineTextAppendsAndFlagsRuns) {
  TznMarkdownTextItems list;
  list.append({QStringLiteral("normal"), false, false, QStringLiteral("kept")});
  EXPECT_EQ(MU::process_line_text(QStringLiteral("~~a~~ ++b++"), list), 8);
  ASSERT_EQ(list.size(), 8);
  EXPECT_EQ(list[0].text, QStringLiteral("kept"));
  for (const TznMarkdownTextItem& it : list) {
    EXPECT_EQ(it.delete_, it.format == QStringLiteral("delete")) << it.format.toStdString();
    EXPECT_EQ(it.comment, it.format == QStringLiteral("comment")) << it.format.toStdString();
  }
  EXPECT_TRUE(list[2].delete_);
  EXPECT_TRUE(list[6].comment);
}

TEST(MarkdownUtils, TextWithoutParaMarkup) {
  struct Case {
    const char* line;
    const char* text;
    const char* flag;
  };
  const Case cases[] = {
      {"##  Title", "Title", "## "},
      {"#### ####x", "####x", "#### "},
      {"# ", "", "# "},
      {"> quote", "quote", "> "},
      {">  \tq", "q", "> "},
      {">quote", ">quote", ""},
      {"> > x", "> x", "> "},
      {"``   x", "x", "`` "},
      {"`` code", "code", "`` "},
      {"%% note", "note", "%% "},
      {"+ x", "x", "- "},
      {"\xE2\x80\xA2 x", "x", "- "},
      {"   - item", "item", "\t\t\t- "},
      {"\t* x", "x", "\t- "},
      {"- ", "", "- "},
      {"- - -", "- -", "- "},
      {"  12. x", "x", "\t\t12. "},
      {"007. x", "x", "007. "},
      {"2023. A year. Two", "A year. Two", "2023. "},
      {"---", "", "---"},
      {"*** ", "", "---"},
      {"plain **text**", "plain **text**", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    QString flag = QStringLiteral("junk");
    EXPECT_EQ(MU::text_without_para_markup(q(c.line), flag), q(c.text));
    EXPECT_EQ(flag, q(c.flag));
  }
}

TEST(MarkdownUtils, TextWithoutMarkup) {
  struct Case {
    const char* line;
    bool with_comments;
    const char* text;
  };
  const Case cases[] = {
      {"# **Bold** title", false, "Bold title"},
      {"1. item", false, "1. item"},
      {"  2. **x**", false, "  2. x"},
      {"++note++ text", false, " text"},
      {"++note++ text", true, "note text"},
      {"- ~~gone~~ kept", false, "gone kept"},
      {"  * *em*", false, "em"},
      {"\xE2\x80\xA2 **x**", false, "x"},
      {"> a\\*b", false, "a*b"},
      {"`` `x`", false, "x"},
      {"%% ::hi::", false, "hi"},
      {"---", false, "---"},
      {"a@b.c and http://x.y", false, "a@b.c and http://x.y"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(MU::text_without_markup(q(c.line), c.with_comments), q(c.text));
  }
}

TEST(MarkdownUtils, StyleNumbersAndFormatNames) {
  EXPECT_EQ(TS_LAST, 37);
  EXPECT_EQ(TS_HIDDEN, TS_LAST);
  EXPECT_EQ(PS_LAST, 32);
  EXPECT_EQ(PS_ULIST19, PS_LAST);
  EXPECT_EQ(PS_ULIST0 + 19, PS_ULIST19);
  EXPECT_EQ(PS_HEADING1 + 5, PS_HEADING6);
  EXPECT_EQ(TS_HEADING1_FLAG - TS_HEADING1, 6);

  const std::pair<int, const char*> named[] = {
      {TS_NORMAL, "normal"},          {TS_BOLD, "bold"},       {TS_BOLD_FLAG, "boldflag"},
      {TS_ITALIC, "italic"},          {TS_ITALIC_FLAG, "italicflag"}, {TS_URL, "url"},
      {TS_ESCAPE_FLAG, "escapeflag"}, {TS_CODE, "code"},       {TS_CODE_FLAG, "codeflag"},
      {TS_COMMENT, "comment"},        {TS_COMMENT_FLAG, "commentflag"}, {TS_DELETE, "delete"},
      {TS_DELETE_FLAG, "deleteflag"}, {TS_MARKED, "marked"},   {TS_MARKED_FLAG, "markedflag"},
  };
  int with_name = 0;
  for (int style = 0; style <= TS_LAST; ++style) {
    const QString name = MU::format_name(style);
    if (name.isEmpty()) continue;
    ++with_name;
    EXPECT_EQ(MU::style_of_format(name), style);
  }
  EXPECT_EQ(with_name, int(std::size(named)));
  for (const auto& [style, name] : named) EXPECT_EQ(MU::format_name(style), QString::fromLatin1(name));
  EXPECT_TRUE(MU::format_name(TS_HEADING1).isEmpty());
  EXPECT_TRUE(MU::format_name(TS_PENDING_FLAG).isEmpty());
  EXPECT_EQ(MU::style_of_format(QStringLiteral("heading")), -1);
}

// The editors' use of the core: scanning from a prefix's end, the variant that hides links in
// inline code, and the conversion with a default style.
TEST(MarkdownUtils, ScannerCoreForEditors) {
  using M = MU::ScanMode;
  const QString code_link = QStringLiteral("`http://x`");
  EXPECT_EQ(describe(MU::scan_inline(code_link, 1, M::CodeHidesLinks)),
            describe(TznMarkdownRanges{{1, 1, TS_CODE_FLAG}, {2, 8, TS_CODE}, {10, 1, TS_CODE_FLAG}}));
  EXPECT_EQ(describe(MU::scan_inline(code_link, 1, M::Plain)),
            describe(TznMarkdownRanges{{1, 1, TS_CODE_FLAG}, {2, 9, TS_URL}, {2, 9, TS_CODE}}));
  // An accepted address keeps the mark that ended it; the variant never starts one.
  const QString code_mail = QStringLiteral("`a@b.c`");
  EXPECT_EQ(describe(MU::scan_inline(code_mail, 1, M::Plain)),
            describe(TznMarkdownRanges{{1, 1, TS_CODE_FLAG}, {2, 5, TS_URL}, {2, 5, TS_CODE}, {7, 1, TS_CODE_FLAG}}));
  EXPECT_EQ(describe(MU::scan_inline(code_mail, 1, M::CodeHidesLinks)),
            describe(TznMarkdownRanges{{1, 1, TS_CODE_FLAG}, {2, 5, TS_CODE}, {7, 1, TS_CODE_FLAG}}));
  // A link or address in the variant outside code is the same as in the plain scan.
  const QString mixed = QStringLiteral("`a` http://x *y* a@b.c");
  EXPECT_EQ(MU::scan_inline(mixed, 1, M::CodeHidesLinks), MU::scan_inline(mixed, 1, M::Plain));

  // Heading line: prefix range, inline ranges from after the prefix, gaps in the heading style.
  const QString heading = QStringLiteral("# a **b** c");
  TznMarkdownRanges ranges{{1, 2, TS_HEADING1_FLAG}};
  ranges += MU::scan_inline(heading, 3);
  EXPECT_EQ(describe(ranges), describe(TznMarkdownRanges{{1, 2, TS_HEADING1_FLAG},
                                                          {5, 2, TS_BOLD_FLAG},
                                                          {7, 1, TS_BOLD},
                                                          {8, 2, TS_BOLD_FLAG}}));
  EXPECT_EQ(describe(MU::ranges_to_runs(ranges, int(heading.size()), TS_HEADING1)),
            describe(TznMarkdownRanges{{1, 2, TS_HEADING1_FLAG},
                                       {3, 2, TS_HEADING1},
                                       {5, 2, TS_BOLD_FLAG},
                                       {7, 1, TS_BOLD},
                                       {8, 2, TS_BOLD_FLAG},
                                       {10, 2, TS_HEADING1}}));
  // A scan that starts after a prefix does not reach into it for a link's or address's start.
  EXPECT_EQ(describe(MU::scan_inline(QStringLiteral("ab://c"), 2)), describe(TznMarkdownRanges{{2, 5, TS_URL}}));
  EXPECT_EQ(describe(MU::scan_inline(QStringLiteral("xa@b.c"), 2)), describe(TznMarkdownRanges{{2, 5, TS_URL}}));
}

// The mark that ends an address is kept when the address is accepted: a closing backtick, a
// closing "__" or an opening backtick right after an address stays a mark.
TEST(MarkdownUtils, MarkRightAfterAnAddressStays) {
  using M = MU::ScanMode;
  struct Case {
    const char* line;
    M mode;
    TznMarkdownRanges ranges;
  };
  const Case cases[] = {
      {"`pkg@1.2.3`", M::Plain, {{1, 1, TS_CODE_FLAG}, {2, 9, TS_URL}, {2, 9, TS_CODE}, {11, 1, TS_CODE_FLAG}}},
      {"__a@b.org__", M::CodeHidesLinks, {{1, 2, TS_BOLD_FLAG}, {3, 7, TS_URL}, {3, 7, TS_BOLD}, {10, 2, TS_BOLD_FLAG}}},
      {"a@b.org`c`", M::CodeHidesLinks, {{1, 7, TS_URL}, {8, 1, TS_CODE_FLAG}, {9, 1, TS_CODE}, {10, 1, TS_CODE_FLAG}}},
      {"a@b.org\\*x", M::CodeHidesLinks, {{1, 7, TS_URL}, {8, 1, TS_ESCAPE_FLAG}}},
      // An emphasis opened inside the address is still dropped with it.
      {"a_b@c.org x", M::CodeHidesLinks, {{1, 9, TS_URL}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe(MU::scan_inline(QString::fromUtf8(c.line), 1, c.mode)), describe(c.ranges)) << c.line;
}

// The editor's styling of whole lines: block, prefix, where the text starts, and the runs, with
// inline code hiding links and addresses.
TEST(MarkdownUtils, StyleLineAsTheEditorShowsIt) {
  struct Case {
    const char* line;
    int para_style, level, number, text_start;
    TznMarkdownRanges runs;
  };
  const Case cases[] = {
      {"", PS_NORMAL, 0, -1, 1, {}},
      {"---", PS_SEPARATOR, 0, -1, 1, {{1, 3, TS_SEPARATOR}}},
      {"## `http://x` y", PS_HEADING2, 2, -1, 4,
       {{1, 3, TS_HEADING2_FLAG}, {4, 1, TS_CODE_FLAG}, {5, 8, TS_CODE}, {13, 1, TS_CODE_FLAG}, {14, 2, TS_HEADING2}}},
      {"#x a@b.c", PS_NORMAL, 0, -1, 1, {{1, 3, TS_NORMAL}, {4, 5, TS_URL}}},
      {"> q", PS_QUOTE, 0, -1, 3, {{1, 2, TS_QUOTE_FLAG}, {3, 1, TS_QUOTE}}},
      {"%% **c**", PS_COMMENTBLOCK, 0, -1, 4,
       {{1, 3, TS_COMMENTBLOCK_FLAG}, {4, 2, TS_BOLD_FLAG}, {6, 1, TS_BOLD}, {7, 2, TS_BOLD_FLAG}}},
      {"``   **x**", PS_CODEBLOCK, 0, -1, 4, {{1, 3, TS_CODEBLOCK_FLAG}, {4, 7, TS_CODEBLOCK}}},
      {"\t - `a@b.c`", PS_ULIST0 + 2, 2, -1, 5,
       {{1, 4, TS_ULIST_FLAG}, {5, 1, TS_CODE_FLAG}, {6, 5, TS_CODE}, {11, 1, TS_CODE_FLAG}}},
      {"\t12. x", PS_OLIST_WIDE, 1, 12, 6, {{1, 1, TS_HIDDEN}, {2, 4, TS_OLIST_NUMBER}, {6, 1, TS_NORMAL}}},
      {"1. ", PS_OLIST, 0, 1, 4, {{1, 3, TS_OLIST_NUMBER}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const TznMarkdownLineStyle s = MU::style_line(QString::fromUtf8(c.line));
    EXPECT_EQ(s.para_style, c.para_style);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.number, c.number);
    EXPECT_EQ(s.text_start, c.text_start);
    EXPECT_EQ(describe(s.runs), describe(c.runs));
  }
  EXPECT_EQ(MU::style_line(QString(30, u'\t') + QStringLiteral("- x")).para_style, PS_ULIST19);
}

// The quicksort's order among equal starts is part of the contract (it decides which range
// carries the characters); pin it on a list whose ties a stable sort would order differently.
TEST(MarkdownUtils, SortOrderOfTies) {
  TznMarkdownRanges r{{1, 2, 14}, {3, 8, 13}, {11, 2, 14}, {3, 8, 18}};
  MU::sort_ranges(r);
  EXPECT_EQ(describe(r), "(1,2,14)(3,8,18)(3,8,13)(11,2,14)");
  TznMarkdownRanges s{{1, 1, 16}, {2, 1, 16}, {2, 1, 15}};
  MU::sort_ranges(s);
  EXPECT_EQ(describe(s), "(1,1,16)(2,1,15)(2,1,16)");
  TznMarkdownRanges empty;
  MU::sort_ranges(empty);
  EXPECT_TRUE(empty.isEmpty());
}

// The procedure whose order among equal starts the sort must reproduce, step by step.
void reference_sort(TznMarkdownRanges& a, int l, int r) {
  while (l < r) {
    if (r - l == 1) {
      if (a[l].start > a[r].start) std::swap(a[l], a[r]);
      return;
    }
    const int pivot = a[(l + r) / 2].start;
    int i = l, j = r;
    do {
      while (a[i].start < pivot) ++i;
      while (a[j].start > pivot) --j;
      if (i <= j) {
        if (i != j) std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    reference_sort(a, l, j);
    l = i;
  }
}

// Long lists take a faster path through the same procedure; it must leave ties in exactly the
// same order, including on the shapes that nested open marks record.
TEST(MarkdownUtils, SortOfLongListsKeepsTheOrderOfTies) {
  std::mt19937 rng(7);
  for (int t = 0; t < 300; ++t) {
    const int n = 1 + int(rng() % 400);
    const int spread = 1 + int(rng() % 40);
    TznMarkdownRanges ranges;
    for (int k = 0; k < n; ++k) ranges.append({1 + int(rng() % spread), k, TS_NORMAL});
    if (t % 3 == 0) {
      std::sort(ranges.begin(), ranges.begin() + n / 2,
                [](const TznMarkdownRange& x, const TznMarkdownRange& y) { return x.start < y.start; });
    }
    TznMarkdownRanges expected = ranges;
    reference_sort(expected, 0, n - 1);
    MU::sort_ranges(ranges);
    ASSERT_EQ(describe(ranges), describe(expected));
  }
  const TznMarkdownRanges nested = MU::scan_inline(QStringLiteral("*_").repeated(300));
  TznMarkdownRanges expected = nested, sorted = nested;
  reference_sort(expected, 0, int(expected.size()) - 1);
  MU::sort_ranges(sorted);
  EXPECT_EQ(describe(sorted), describe(expected));
}

// 100,000 marks nested and left open record long runs of descending starts; the sort must
// neither recurse once per range (the statistics count runs on a worker thread with a small
// stack) nor step through them quadratically.
TEST(MarkdownUtils, DeeplyNestedOpenMarksOnALongLine) {
  const QString line = QStringLiteral("*_").repeated(50000);
  QString joined, plain = QStringLiteral("x");
  std::atomic<bool> done{false};  // orders the results for ThreadSanitizer, which cannot see wait()
  QThread* worker = QThread::create([&] {
    for (const TznMarkdownTextItem& it : MU::process_line_text(line)) joined += it.text;
    plain = MU::text_without_markup(line);
    done.store(true, std::memory_order_release);
  });
  worker->setStackSize(512 * 1024);
  worker->start();
  worker->wait();
  delete worker;
  ASSERT_TRUE(done.load(std::memory_order_acquire));
  EXPECT_EQ(joined, line);
  EXPECT_TRUE(plain.isEmpty());
}

// Whatever the line, its runs put together give it back, with no run splitting a surrogate
// pair, in both scan modes.
TEST(MarkdownUtils, RunsGiveTheLineBackOnRandomLines) {
  const QString alphabet = QStringLiteral("**__``++~~::\\\\@@..//--()<>{} \t#>%abcXYZ019") +
                           QString::fromUtf8("（）中文•😀😀");
  std::mt19937 rng(20240611);
  for (int n = 0; n < 20000; ++n) {
    QString line;
    const int len = int(rng() % 28);
    for (int i = 0; i < len; ++i) {
      const QChar c = alphabet[int(rng() % alphabet.size())];
      if (c.isHighSurrogate()) {
        line += QString::fromUtf8("😀");
      } else if (!c.isLowSurrogate()) {
        line += c;
      }
    }
    SCOPED_TRACE(line.toStdString());
    QString joined;
    for (const TznMarkdownTextItem& it : MU::process_line_text(line)) joined += it.text;
    ASSERT_EQ(joined, line);
    for (MU::ScanMode mode : {MU::ScanMode::Plain, MU::ScanMode::CodeHidesLinks}) {
      const TznMarkdownRanges runs = MU::ranges_to_runs(MU::scan_inline(line, 1, mode), int(line.size()), TS_NORMAL);
      int pos = 1;
      for (const TznMarkdownRange& run : runs) {
        ASSERT_EQ(run.start, pos);
        ASSERT_GE(run.length, 0);
        pos = run.end();
        if (pos <= line.size()) {
          ASSERT_FALSE(line[pos - 1].isLowSurrogate());
        }
      }
      ASSERT_EQ(pos, line.size() + 1);
    }
    MU::text_without_markup(line, true);
  }
}

}  // namespace
