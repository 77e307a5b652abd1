// What another reader makes of an export: the Markdown export is read back by pandoc and the
// HTML export is read as it is, and both must hold what the sheet means (a heading is a
// heading, code is code, literal text stays literal, list items keep their nesting).
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include "export/export_html.h"
#include "export/export_markdown.h"
#include "export/export_test_support.h"

using namespace exporttest;

namespace {

// The meaning of an HTML page as one record per block, "kind|text": "h1", "p", "quote", "pre",
// "hr", and "ul2" or "ol1" for an item of a bullet or ordered list nested that deep. Inline
// formats appear as {b}text{/}, {b+s}text{/} (b, i, s, code, a:target); paragraph breaks, whitespace and
// the ways of nesting a list (inside the item or beside it) are not part of the meaning.
class Meaning {
 public:
  static QStringList of(const QString& html) {
    Meaning m;
    m.parse(html);
    return m.records();
  }

 private:
  struct Element {
    QString name;
    int record;  // the record this element started, -1 none
  };
  struct Record {
    QString kind;
    QString text;
  };

  static QString decode(QString text) {
    text.replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&#x27;"), QLatin1String("'"))
        .replace(QLatin1String("&#39;"), QLatin1String("'"))
        .replace(QLatin1String("&nbsp;"), QLatin1String(" "))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
  }

  int current() const {
    if (m_loose >= 0) return m_loose;
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
      if (it->record >= 0) return it->record;
    return -1;
  }

  int list_depth() const {
    int n = 0;
    for (const Element& e : m_stack) n += e.name == QLatin1String("ul") || e.name == QLatin1String("ol");
    return n;
  }

  QString innermost_list() const {
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
      if (it->name == QLatin1String("ul") || it->name == QLatin1String("ol")) return it->name;
    return QStringLiteral("ul");
  }

  bool inside(const char* name) const {
    for (const Element& e : m_stack)
      if (e.name == QLatin1String(name)) return true;
    return false;
  }

  int start_record(const QString& kind) {
    m_records.append({kind, QString()});
    return int(m_records.size()) - 1;
  }

  void append(const QString& text) {
    int r = current();
    if (r < 0) {
      if (text.trimmed().isEmpty()) return;
      r = m_loose = start_record(QStringLiteral("p"));
    }
    m_records[r].text += text;
  }

  void open(const QString& name, const QString& attributes) {
    static const QStringList kSkipped = {"head", "style", "title"};
    if (kSkipped.contains(name)) {
      ++m_skip;
      m_stack.append({name, -1});
      return;
    }
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    static const QHash<QString, QString> kInline = {{"b", "b"}, {"strong", "b"}, {"i", "i"}, {"em", "i"},
                                                   {"s", "s"},  {"del", "s"},    {"code", "code"}};
    if (kInline.contains(name)) {
      if (!(name == QLatin1String("code") && inside("pre"))) append(kOpen + kInline[name] + kEnd);
      return;
    }
    if (name == QLatin1String("a")) {
      // Readers may percent-encode an address; the address is the same.
      const QByteArray target = decode(href.match(attributes).captured(1)).toUtf8();
      append(kOpen + QStringLiteral("a:") + QUrl::fromPercentEncoding(target) + kEnd);
      return;
    }
    if (name == QLatin1String("br")) {
      append(QStringLiteral(" "));
      return;
    }
    if (name == QLatin1String("span") || name == QLatin1String("meta")) return;
    m_loose = -1;
    if (name == QLatin1String("hr")) {
      start_record(QStringLiteral("hr"));
      return;
    }
    int record = -1;
    if (name == QLatin1String("li")) record = start_record(innermost_list() + QString::number(list_depth()));
    else if (QRegularExpression(QStringLiteral("^h[1-6]$")).match(name).hasMatch()) record = start_record(name);
    else if (name == QLatin1String("pre")) record = start_record(QStringLiteral("pre"));
    else if (name == QLatin1String("blockquote")) record = start_record(QStringLiteral("quote"));
    else if (name == QLatin1String("p") && current() < 0) record = start_record(QStringLiteral("p"));
    if (current() >= 0) m_records[current()].text += u' ';
    m_stack.append({name, record});
  }

  void close(const QString& name) {
    static const QHash<QString, QString> kInline = {{"b", "b"}, {"strong", "b"}, {"i", "i"}, {"em", "i"},
                                                   {"s", "s"},  {"del", "s"},    {"code", "code"}, {"a", "a"}};
    if (kInline.contains(name)) {
      if (!(name == QLatin1String("code") && inside("pre"))) append(kClose + kInline[name] + kEnd);
      return;
    }
    if (name == QLatin1String("span")) return;
    m_loose = -1;
    for (qsizetype i = m_stack.size() - 1; i >= 0; --i) {
      if (m_stack[i].name != name) continue;
      if (name == QLatin1String("head") || name == QLatin1String("style") || name == QLatin1String("title")) --m_skip;
      m_stack.remove(i, m_stack.size() - i);
      break;
    }
    if (current() >= 0) m_records[current()].text += u' ';
  }

  void parse(const QString& html) {
    static const QRegularExpression tag(QStringLiteral(R"(<(/?)([A-Za-z0-9]+)([^>]*)>)"));
    qsizetype pos = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
      const auto m = it.next();
      if (m_skip == 0) append(decode(html.mid(pos, m.capturedStart() - pos)));
      pos = m.capturedEnd();
      const QString name = m.captured(2).toLower();
      if (!m.captured(1).isEmpty()) close(name);
      else open(name, m.captured(3));
    }
    if (m_skip == 0) append(decode(html.mid(pos)));
  }

  // One character of a record with the formats it is shown in.
  struct Styled {
    QChar c;
    QStringList formats;
  };

  // The record's text with every run of one set of formats written as {b+s}text{/}. Blanks
  // carry no format, so a blank inside or beside a mark reads the same.
  static QString canonical(const QString& marked) {
    QList<Styled> chars;
    QStringList active;
    for (qsizetype i = 0; i < marked.size(); ++i) {
      const QChar c = marked[i];
      if (c == kOpen || c == kClose) {
        const qsizetype end = marked.indexOf(kEnd, i);
        const QString format = marked.mid(i + 1, end - i - 1);
        if (c == kOpen) {
          active << format;
        } else {
          for (qsizetype k = active.size() - 1; k >= 0; --k) {
            if (active[k] == format || (format == QLatin1String("a") && active[k].startsWith(QLatin1String("a:")))) {
              active.removeAt(k);
              break;
            }
          }
        }
        i = end;
        continue;
      }
      if (c.isSpace() || c == QChar(0xA0)) {
        if (!chars.isEmpty() && chars.last().c == u' ') continue;
        chars.append({QChar(u' '), {}});
        continue;
      }
      QStringList formats = active;
      formats.removeDuplicates();
      formats.sort();
      chars.append({c, formats});
    }
    while (!chars.isEmpty() && chars.first().c == u' ') chars.removeFirst();
    while (!chars.isEmpty() && chars.last().c == u' ') chars.removeLast();
    QString out;
    for (qsizetype i = 0; i < chars.size();) {
      qsizetype j = i;
      QString text;
      while (j < chars.size() && chars[j].formats == chars[i].formats) text += chars[j++].c;
      out += chars[i].formats.isEmpty() ? text
                                        : u'{' + chars[i].formats.join(u'+') + u'}' + text + QStringLiteral("{/}");
      i = j;
    }
    return out;
  }

  QStringList records() const {
    QStringList out;
    for (const Record& r : m_records) {
      const QString text = canonical(r.text);
      if (text.isEmpty() && r.kind != QLatin1String("hr")) continue;
      out << (text.isEmpty() ? r.kind : r.kind + u'|' + text);
    }
    return out;
  }

  static constexpr QChar kOpen = QChar(1), kClose = QChar(3), kEnd = QChar(2);

  QList<Element> m_stack;
  QList<Record> m_records;
  int m_loose = -1;  // a record of text outside any block
  int m_skip = 0;
};

// Reads Markdown the way an outside reader does; empty on failure.
QString pandoc_html(const QByteArray& markdown) {
  QProcess p;
  p.start(QStringLiteral("pandoc"), {"-f", "markdown-yaml_metadata_block", "-t", "html"});
  if (!p.waitForStarted(30000)) return QString();
  p.write(markdown);
  p.closeWriteChannel();
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return QString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

struct ReadbackCase {
  const char* name;
  const char* sheet;
  QStringList meaning;
};

const ReadbackCase kCases[] = {
    // Blocks.
    {"heading", "# Title", {"h1|Title"}},
    {"hash without blank", "#tag", {"p|#tag"}},
    {"escaped hash", "\\# not a heading", {"p|# not a heading"}},
    {"heading ending in a hash", "# Issue #\n## C#\n### a ##", {"h1|Issue #", "h2|C#", "h3|a ##"}},
    {"heading ending in braces", "## Set {#id}", {"h2|Set {#id}"}},
    {"heading starting with a hash", "# # one", {"h1|# one"}},
    {"divider", "a\n***", {"p|a", "hr"}},
    {"lines and empty lines", "a\n\nb\n\n\nc", {"p|a", "p|b", "p|c"}},
    {"comment block", "a\n%% hidden\nb", {"p|a", "p|b"}},
    // Code blocks.
    {"code lines", "`` x_*y\n`` <z> &amp;", {"pre|x_*y <z> &amp;"}},
    {"code right after a list", "- a\n`` code line", {"ul1|a", "pre|code line"}},
    {"code holding a fence", "- a\n`` ```\n`` x ````", {"ul1|a", "pre|``` x ````"}},
    {"code blocks split by a comment", "`` a\n%% c\n`` b", {"pre|a", "pre|b"}},
    // Lists.
    {"bullets", "- a\n+ b\n* c\n• d", {"ul1|a", "ul1|b", "ul1|c", "ul1|d"}},
    {"nested bullets", "- a\n\t- b\n\t\t- c\n\t- d\n- e", {"ul1|a", "ul2|b", "ul3|c", "ul2|d", "ul1|e"}},
    {"blank-indented bullets", "- a\n    - b\n        - c", {"ul1|a", "ul2|b", "ul3|c"}},
    {"level jump", "- a\n\t\t- b", {"ul1|a", "ul2|b"}},
    {"indented item without a parent", "\t- a\n\t- b", {"ul1|a", "ul1|b"}},
    {"bullet under a wide number", "100. a\n\t- b", {"ol1|a", "ul2|b"}},
    {"ordered items", "1. a\n2. b\n\t3. c\n\t\t- d", {"ol1|a", "ol1|b", "ol2|c", "ul3|d"}},
    {"kind changes", "- a\n1. b\n\t- c", {"ul1|a", "ol1|b", "ul2|c"}},
    {"list ended by a line", "- a\ntext\n\t- b", {"ul1|a", "p|text", "ul1|b"}},
    // Block markup inside block text.
    {"heading inside a quote", "> # not a heading", {"quote|# not a heading"}},
    {"list inside a quote", "> - not a list\n> + nor this\n> 1. nor this",
     {"quote|- not a list + nor this 1. nor this"}},
    {"list inside an item", "- - x\n- 2. y\n- # z", {"ul1|- x", "ul1|2. y", "ul1|# z"}},
    {"quote inside an item", "1. > x", {"ol1|> x"}},
    {"underline inside a quote", "> a\n> ===\n> -", {"quote|a === -"}},
    {"table inside a quote", "> a | b\n> -|-\n> | c |\n> :-|-:", {"quote|a | b -|- | c | :-|-:"}},
    // Lines that other readers take for blocks.
    {"parenthesis number", "1) not a list", {"p|1) not a list"}},
    {"lettered and roman", "a. lower letter\nB) upper\niv. roman\n(c) paren",
     {"p|a. lower letter", "p|B) upper", "p|iv. roman", "p|(c) paren"}},
    {"definition", "Term\n: definition\n~ another", {"p|Term", "p|: definition", "p|~ another"}},
    {"line block", "| a | b |", {"p|| a | b |"}},
    {"title line", "% title\n%x", {"p|% title", "p|%x"}},
    {"plus and equals", "+x\n=y", {"p|+x", "p|=y"}},
    {"marker split by an escape", "12\\1. x\n1\\) y", {"p|121. x", "p|1) y"}},
    {"example list label", "@d1. x", {"p|@d1. x"}},
    {"empty item under an item", "- a\n\t- \n\t- _x", {"ul1|a", "ul2|{i}x{/}"}},
    // Inline text.
    {"entity", "AT&amp;T", {"p|AT&amp;T"}},
    {"link syntax in the sheet", "see [link](http://x) here", {"p|see [link]({a:http://x}http://x{/}) here"}},
    {"sub- and superscript, math", "H~2~O x^2^ $x$", {"p|H~2~O x^2^ $x$"}},
    {"escapes", "\\_ \\* \\< \\> \\\\ \\`", {"p|_ * < > \\ `"}},
    {"html", "<b>x</b> &lt;", {"p|<b>x</b> &lt;"}},
    {"attributes after code", "`c`{.x}", {"p|{code}c{/}{.x}"}},
    {"inline marks", "**b** __b__ *i* _i_ `a_b*c` ::m::", {"p|{b}b{/} {b}b{/} {i}i{/} {i}i{/} {code}a_b*c{/} m"}},
    // A comment is what the editor dims: a bold word inside one is shown, bold.
    {"inline comment", "a ++note **b**++ c", {"p|a {b}b{/} c"}},
    {"web link", "see (https://x.org/a_b?q=1) now", {"p|see ({a:https://x.org/a_b?q=1}https://x.org/a_b?q=1{/}) now"}},
    {"e-mail address", "mail me@x.org", {"p|mail {a:mailto:me@x.org}me@x.org{/}"}},
    {"other schemes", "javascript://x", {"p|javascript://x"}},
    {"exclamation mark before a link", "!http://x.org", {"p|!{a:http://x.org}http://x.org{/}"}},
    {"link target characters", "http://x.org/a&amp;b\\c", {"p|{a:http://x.org/a&amp;b\\c}http://x.org/a&amp;b\\c{/}"}},
    {"code in bold", "**a `c` b**", {"p|{b}a{/} {b+code}c{/} {b}b{/}"}},
    // Inline code holds no link: the code ends at its backtick.
    {"link in code", "`see:http://x.org`", {"p|{code}see:http://x.org{/}"}},
    {"empty headings", "# \n## #", {"h2|#"}},
    // Nested formats.
    {"deleted bold", "~~**b**~~", {"p|{b+s}b{/}"}},
    {"deleted code", "~~`c`~~", {"p|{code+s}c{/}"}},
    {"delete inside bold", "**a ~~b~~ c**", {"p|{b}a{/} {b+s}b{/} {b}c{/}"}},
    {"bold inside delete", "~~a **b** c~~", {"p|{s}a{/} {b+s}b{/} {s}c{/}"}},
    {"bold italic", "**a *b* c**", {"p|{b}a{/} {b+i}b{/} {b}c{/}"}},
    {"blanks at a mark's edge", "**a **b\n- _ x_", {"p|{b}a{/} b", "ul1|{i}x{/}"}},
    // The editor shows the "**" as deleted text here: the two spans starting at it tie, and the
    // tie leaves the characters to the deleted span.
    {"deleted bold at a block start", "- ~~**# x**~~", {"ul1|{s}**{/}{b+s}#{/} {b+s}x{/}"}},
    // Lines of real documents: every export holds what the editor shows.
    {"address in inline code", "`https://example.com/` and `x` then text",
     {"p|{code}https://example.com/{/} and {code}x{/} then text"}},
    {"address in code before a link",
     "* \\[[`a1b2c3d`](https://x.org/commit/a1b2c3d)] - **url**: handle `file://` URLs (Ann) [#11691](https://x.org/pull/11691)",
     {"ul1|[[{code}a1b2c3d{/}]({a:https://x.org/commit/a1b2c3d}https://x.org/commit/a1b2c3d{/})] - {b}url{/}: handle "
      "{code}file://{/} URLs (Ann) [#11691]({a:https://x.org/pull/11691}https://x.org/pull/11691{/})"}},
    {"at sign before a closing backtick", "`npm install pkg@1.2.3` and `root@example.org` here",
     {"p|{code}npm{/} {code}install{/} {code}pkg@1.2.3{/} and {code}root@example.org{/} here"}},
    {"address before a mark", "mail root@example.org`now` or __me@x.org__ x",
     {"p|mail {a:mailto:root@example.org}root@example.org{/}{code}now{/} or {a:mailto:me@x.org+b}me@x.org{/} x"}},
    {"blanks at the ends of inline code", "RESULT` on the list of `2\nbar` now\n**a` b `c**",
     {"p|RESULT {code}on{/} {code}the{/} {code}list{/} {code}of{/} 2", "p|bar {code}now{/}", "p|{b}a{/} {b+code}b{/} {b}c{/}"}},
    // Quotes that pandoc would pair into typographic ones would take the blanks beside them.
    {"quotes", "new URL('http://a.org/', 'https://b.org/');\nj = \\\"{ \\\"happy\\\": true }\\\"_json;",
     {"p|new URL('{a:http://a.org/',}http://a.org/',{/} '{a:https://b.org/'}https://b.org/'{/});",
      "p|j = \"{ \"happy\": true }\"{i}json;{/}"}},
    {"C++ before a link", "[C++ TestMate](https://x.org/testmate) is a VS Code extension.",
     {"p|[C{a:https://x.org/testmate}https://x.org/testmate{/}"}},
};

}  // namespace

TEST(ExportReadback, MarkdownReadByPandocAndHtmlHoldTheSheetsMeaning) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty())
      << "pandoc is needed (scripts/setup.sh installs it)";
  for (const ReadbackCase& c : kCases) {
    const QString sheet = QString::fromUtf8(c.sheet);
    TznExportMarkdown md;
    const QByteArray markdown = export_to_bytes(md, sheet);
    const QString read_back = pandoc_html(markdown);
    ASSERT_FALSE(read_back.isEmpty() && !markdown.trimmed().isEmpty()) << c.name << ": pandoc failed";
    const std::string want = c.meaning.join(u'\n').toStdString();
    EXPECT_EQ(Meaning::of(read_back).join(u'\n').toStdString(), want)
        << c.name << "\n--- markdown:\n" << markdown.toStdString() << "--- pandoc:\n" << read_back.toStdString();

    TznExportHTML html;
    const QString page = QString::fromUtf8(export_to_bytes(html, sheet));
    EXPECT_EQ(Meaning::of(page).join(u'\n').toStdString(), want) << c.name << " (HTML)\n" << page.toStdString();
  }
}


// Consecutive quote lines are lines of one quote: a reader keeps them apart, as the rendered
// exports show them, and keeps them in one block quote.
TEST(ExportReadback, QuoteLinesStayLinesOfOneQuote) {
  struct Case {
    const char* sheet;
    QStringList lines;
  };
  const Case cases[] = {
      {"> first line\n> second line", {"first line", "second line"}},
      {"> a\n> \n> b\n> **c**", {"a", "b", "<strong>c</strong>"}},
      {"> 1. a\n> - b\n> # c", {"1. a", "- b", "# c"}},
  };
  static const QRegularExpression line_end(QStringLiteral(R"(\s*(</p>\s*<p>|<br\s*/?>)\s*)"));
  static const QRegularExpression tags(QStringLiteral(R"(^\s*<blockquote>\s*<p>|</p>\s*</blockquote>\s*$)"));
  for (const Case& c : cases) {
    TznExportMarkdown md;
    const QByteArray markdown = export_to_bytes(md, QString::fromUtf8(c.sheet));
    const QString html = pandoc_html(markdown);
    EXPECT_EQ(html.count(QLatin1String("<blockquote>")), 1) << c.sheet << "\n" << html.toStdString();
    QString inner = html;
    inner.remove(tags);
    EXPECT_EQ(inner.split(line_end, Qt::SkipEmptyParts).join(u'|').toStdString(), c.lines.join(u'|').toStdString())
        << c.sheet << "\n--- markdown:\n" << markdown.toStdString() << "--- pandoc:\n" << html.toStdString();
  }
}

// Fault: ordered lists that the sheet keeps apart (an empty line or a comment line between
// them) are written as one list, so a reader counts on ("1. a" / "" / "1. b" reads 1., 2.)
// instead of showing each list's own first number, as the HTML, PDF and DOCX exports do.
TEST(ExportReadback, OrderedListsKeptApartKeepTheirOwnNumbers) {
  struct Case {
    const char* sheet;
    const char* numbers;  // each item with the number a reader shows for it
  };
  const Case cases[] = {
      {"1. a\n\n1. b", "a=1 b=1"},
      {"3. a\n\n\n7. b", "a=3 b=7"},
      {"1. a\n%% note\n1. b", "a=1 b=1"},
      {"1. a\n\t1. x\n\n\t1. y", "a=1 x=1 y=1"},
  };
  static const QRegularExpression token(QStringLiteral(R"re(<ol(?: start="(\d+)")?[^>]*>|</ol>|<li>\s*(?:<p>)?(\w+))re"));
  for (const Case& c : cases) {
    TznExportMarkdown md;
    const QByteArray markdown = export_to_bytes(md, QString::fromUtf8(c.sheet));
    const QString html = pandoc_html(markdown);
    QList<int> next;  // the next number of each open list, innermost last
    QStringList seen;
    for (auto it = token.globalMatch(html); it.hasNext();) {
      const auto m = it.next();
      if (m.captured(0) == QLatin1String("</ol>")) {
        if (!next.isEmpty()) next.removeLast();
      } else if (m.captured(0).startsWith(QLatin1String("<ol"))) {
        next << (m.captured(1).isEmpty() ? 1 : m.captured(1).toInt());
      } else if (!next.isEmpty()) {
        seen << m.captured(2) + u'=' + QString::number(next.last()++);
      }
    }
    EXPECT_EQ(seen.join(u' ').toStdString(), c.numbers)
        << c.sheet << "\n--- markdown:\n" << markdown.toStdString() << "--- pandoc:\n" << html.toStdString();
  }
}

// Left disabled, no fault of the file: "--", "---" and "..." are written as the user wrote
// them, and a plain CommonMark reader shows them so. pandoc's own typographic extension
// ("smart", on by default in its Markdown reader) turns them into an en dash, an em dash and an
// ellipsis; read with "-f markdown-smart" the text comes back as written.
TEST(ExportReadback, DISABLED_DashesAndDotsReadAsWritten) {
  const char* const lines[] = {"run ls --all now", "a---b", "wait... ok", "- item --flag", "# Head -- dash",
                               "> quote --x"};
  for (const char* line : lines) {
    TznExportMarkdown md;
    const QByteArray markdown = export_to_bytes(md, QString::fromUtf8(line));
    QString text = pandoc_html(markdown);
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    QString want = QString::fromUtf8(line);
    want.remove(QRegularExpression(QStringLiteral(R"(^(- |# |> ))")));
    EXPECT_EQ(text.trimmed().toStdString(), want.toStdString()) << "--- markdown:\n" << markdown.toStdString();
  }
}
