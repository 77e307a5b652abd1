// The HTML exporter's exact page: block containers, list nesting, paragraphs, inline marks,
// escaping and links.
#include <gtest/gtest.h>

#include "export/export_html.h"
#include "export/export_markdown.h"
#include "export/export_test_support.h"

using namespace exporttest;

namespace {

// Pins the HTML page byte for byte: a table pairs each sheet with the body it must give, and the
// first test sets that body between this header and the footer and compares the whole page. A
// second test calls the static escaping functions of both exporters directly, with no file
// involved. The last test derives from the exporter to record the arguments its overridable
// getters receive while a sheet is exported.
const QByteArray kHeader = "<html><head><meta charset=\"utf-8\"/><style>body{font-size:18px;}</style></head><body>";
const QByteArray kFooter = "</body></html>";

// One row of the table. The name is only printed when the row fails; the sheet is read as UTF-8.
struct HtmlCase {
  const char* name;
  const char* sheet;
  const char* body;  // the page between its header and footer
};

// A nested list stands after its parent item's closing tag, directly inside the parent list.
// Nesting follows the lists still open, not the raw indentation: in "shrinking to a level never
// opened" the item at two tabs opens one list, and the item at one tab closes it and opens
// another. After an empty line the next text gets a paragraph holding only &nbsp; and then stands
// bare, so "a\n\nb" ends in "<p>&nbsp;</p>b".
const HtmlCase kHtmlCases[] = {
    {"headings", "# One\n###### Six", "<h1>One</h1><h6>Six</h6>"},
    {"nested list opens after the item", "- a\n\t- b", "<ul><li>a</li><ul><li>b</li></ul></ul>"},
    {"three levels and back", "- a\n\t- b\n\t\t- c\n\t- d\n- e",
     "<ul><li>a</li><ul><li>b</li><ul><li>c</li></ul><li>d</li></ul><li>e</li></ul>"},
    {"blank-indented levels nest by open lists", "- a\n    - b\n        - c\n    - d\n- e",
     "<ul><li>a</li><ul><li>b</li><ul><li>c</li></ul><li>d</li></ul><li>e</li></ul>"},
    {"kind changes at one level", "- a\n3. b\n4. c", "<ul><li>a</li></ul><ol start=\"3\"><li>b</li><li>c</li></ol>"},
    {"kind changes after the level shrinks", "1. a\n\t- b\n- c",
     "<ol start=\"1\"><li>a</li><ul><li>b</li></ul></ol><ul><li>c</li></ul>"},
    {"ordered nested in bullets", "- a\n\t2. b\n- c",
     "<ul><li>a</li><ol start=\"2\"><li>b</li></ol><li>c</li></ul>"},
    {"shrinking to a level never opened", "- a\n\t\t- b\n\t- c",
     "<ul><li>a</li><ul><li>b</li></ul><ul><li>c</li></ul></ul>"},
    {"quote after a list", "- a\n> q\n> r", "<ul><li>a</li></ul><blockquote><p>q</p><p>r</p></blockquote>"},
    {"empty quote line", "> a\n> ", "<blockquote><p>a</p><p></p></blockquote>"},
    {"code block escapes its text", "`` a<b && c\n`` **d**",
     "<pre><code><p>a&lt;b &amp;&amp; c</p><p>**d**</p></code></pre>"},
    {"code lines keep their indentation", "`` def f(x):\n``     if x:\n`` \t\treturn 1  ",
     "<pre><code><p>def f(x):</p><p>    if x:</p><p>\t\treturn 1</p></code></pre>"},
    {"code block then quote then list", "`` x\n> y\n- z",
     "<pre><code><p>x</p></code></pre><blockquote><p>y</p></blockquote><ul><li>z</li></ul>"},
    {"comment block writes nothing", "%% secret", ""},
    {"comment block closes a list", "- a\n%% c\n- b", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
    {"divider", "a\n***", "<p>a</p><hr/>"},
    {"text, empty line, text", "a\n\nb", "<p>a</p><p></p><p>&nbsp;</p>b"},
    {"two empty lines", "a\n\n\nb", "<p>a</p><p></p><p>&nbsp;</p>b"},
    {"empty line alone", "\n", ""},
    {"final line break leaves an empty last line", "a\n", "<p>a</p><p></p>"},
    {"inline marks", "**b** *i* `c` ~~d~~ ::m:: ++x++",
     "<p><b>b</b> <i>i</i> <code>c</code> <s>d</s> <span class=\"marked\">m</span> </p>"},
    {"escapes", "x & \"y\" 'z' \\<w\\>", "<p>x &amp; &quot;y&quot; &#x27;z&#x27; &lt;w&gt;</p>"},
    {"link with escaped address", "go https://a.org/?q=1&r=2 now",
     "<p>go <a href=\"https://a.org/?q=1&amp;r=2\">https://a.org/?q=1&amp;r=2</a> now</p>"},
    {"e-mail address", "me@a.org", "<p><a href=\"mailto:me@a.org\">me@a.org</a></p>"},
    {"other schemes are no links", "javascript://x", "<p>javascript://x</p>"},
    {"empty sheet", "", ""},
};

}  // namespace

TEST(HtmlExport, WritesEachKindOfLineExactly) {
  for (const HtmlCase& c : kHtmlCases) {
    // A fresh exporter per row keeps open lists and previous kinds of one sheet out of the next.
    TznExportHTML exporter;
    EXPECT_EQ(export_to_bytes(exporter, QString::fromUtf8(c.sheet)).toStdString(),
              QByteArray(kHeader + QByteArray(c.body) + kFooter).toStdString())
        << c.name;
  }
}

// The ampersand must not be escaped after the other characters, or the "&lt;" made from "<" would
// become "&amp;lt;". Only an ampersand of the text itself is escaped, so a literal "&lt;" does
// become "&amp;lt;".
TEST(HtmlExport, EscapesInOrder) {
  EXPECT_EQ(TznExportHTML::escape_html(QStringLiteral("&lt; <a href=\"x\">'")),
            QStringLiteral("&amp;lt; &lt;a href=&quot;x&quot;&gt;&#x27;"));
  // Every escape at once, beside text outside Latin-1 and text with nothing to escape.
  EXPECT_EQ(TznExportMarkdown::escape_markdown(QStringLiteral("\\<>_*`&[]~^$ 我 ok")),
            QStringLiteral("\\\\\\<\\>\\_\\*\\`\\&\\[\\]\\~\\^\\$ 我 ok"));
  EXPECT_EQ(TznExportMarkdown::escape_markdown(QStringLiteral("plain 文字")), QStringLiteral("plain 文字"));
}

namespace {

// The getters a styled page overrides receive what they need to tell block lines apart.
class GetterRecorder : public TznExportHTML {
 public:
  QStringList seen;

 protected:
  // Like the other two overrides, it notes its argument and returns the base's result, so the page
  // is still written as usual.
  QString get_quote_open(const QString& prev_kind) override {
    seen << "quote after " + prev_kind;
    return TznExportHTML::get_quote_open(prev_kind);
  }
  QString get_code_close(bool empty) override {
    seen << QStringLiteral("code close %1").arg(empty);
    return TznExportHTML::get_code_close(empty);
  }
  QString get_list_item_open(int depth) override {
    seen << QStringLiteral("item depth %1").arg(depth);
    return TznExportHTML::get_list_item_open(depth);
  }
};

}  // namespace

TEST(HtmlExport, GettersSeePreviousKindAndDepth) {
  GetterRecorder exporter;
  // The first quote line has no previous kind, hence the bare "quote after " in the expected list.
  // The code line holds no text, so its close gets true, recorded as 1. Depth counts nested lists,
  // not blanks: four blanks give 1, and the five tabs of the last item give only 2.
  export_to_bytes(exporter, QStringLiteral("> a\n> b\n`` \n- x\n    - y\n\t\t\t\t\t- z"));
  EXPECT_EQ(exporter.seen, (QStringList{"quote after ", "quote after quote", "code close 1", "item depth 0",
                                        "item depth 1", "item depth 2"}))
      << exporter.seen.join(u'|').toStdString();
}
