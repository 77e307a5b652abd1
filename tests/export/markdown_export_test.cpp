// The export driver (line kinds, cuts, hook order, the end report, failures) and the Markdown
// exporter's exact output.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include "common/small_disk.h"
#include "export/export_html.h"
#include "export/export_markdown.h"
#include "export/export_test_support.h"

using namespace exporttest;

namespace {

// Checks the export at three levels: the exact Markdown for each kind of line, what happens to the
// target file, and the calls the driver makes to an exporter's hooks. The table test runs sheets
// through export_to_bytes, while the file tests set a FinishRecorder as delegate before exporting,
// then compare its count and result with the file on disk. The failure tests also expect a text in
// last_error(). For the driver, a recording subclass of TznExport turns each overridden hook call
// into a string, and the resulting list is compared in order.
struct MdCase {
  const char* name;
  const char* sheet;
  const char* markdown;
};

// Most lines end in an empty line, while items of one list and lines of one code block follow each
// other directly. An item is indented by the width of its parent's marker: two blanks under "- ",
// three under "2. ". Under "100. " it takes five and is also set apart by an empty line. An empty
// sheet line adds a line break pair of its own, so "a\n\nb" has four breaks between its letters.
// The code fence outgrows the longest run of backticks inside: four in the code give a fence of
// five.
const MdCase kMarkdownCases[] = {
    {"heading", "# Title  ", "# Title\n\n"},
    {"heading levels", "## Two\n###### Six", "## Two\n\n###### Six\n\n"},
    {"hash without blank stays text", "#tag", "\\#tag\n\n"},
    {"escaped hash stays escaped", "\\# not a heading", "\\# not a heading\n\n"},
    {"indented hash line", "  # x", "\\# x\n\n"},
    {"bullets join", "- a\n- b", "- a\n- b\n\n"},
    {"nested bullets", "- a\n\t- b\n\t\t- c\n- d", "- a\n  - b\n    - c\n- d\n\n"},
    // An item is indented to its parent's text, however deep the sheet indents it.
    {"level jump and no parent", "- a\n\t\t- b\n\t- c\n\n\t- d", "- a\n  - b\n  - c\n\n\n\n- d\n\n"},
    {"every bullet becomes a dash", "+ a\n* b\n• c", "- a\n- b\n- c\n\n"},
    {"ordered items", "1. a\n2. b\n\t7. c", "1. a\n2. b\n   7. c\n\n"},
    {"bullet under a wide number", "100. a\n\t- b", "100. a\n\n     - b\n\n"},
    {"number with leading zeros", "007. bond", "7. bond\n\n"},
    {"kinds of lists do not join", "- a\n1. b", "- a\n\n1. b\n\n"},
    // Only a line that shows nothing keeps ordered lists apart: a comment line ends the first.
    {"ordered lists kept apart", "1. a\n\n1. b\n%% n\n\t3. c", "1. a\n\n\n\n<!-- -->\n\n1. b\n\n<!-- -->\n\n3. c\n\n"},
    {"text or bullets end an ordered list", "1. a\nb\n1. c\n\n- d\n\n1. e", "1. a\n\nb\n\n1. c\n\n\n\n- d\n\n\n\n1. e\n\n"},
    {"quote lines stay lines of one quote", "> a\n> b\n> \n> c", "> a\n>\n> b\n>\n> \n>\n> c\n\n"},
    {"code lines join unescaped", "`` x_*y\n`` <z>", "```\nx_*y\n<z>\n```\n\n"},
    {"code lines keep their indentation", "`` def f(x):\n``     if x:\n`` \t\treturn 1  ",
     "```\ndef f(x):\n    if x:\n\t\treturn 1\n```\n\n"},
    {"fence longer than the code's backticks", "`` a ````\n`` ", "`````\na ````\n\n`````\n\n"},
    {"comment block leaves nothing", "%% secret", ""},
    {"comment block between lines", "a\n%% hidden\nb", "a\n\nb\n\n"},
    {"separators", "***\n---\n___", "----\n\n----\n\n----\n\n"},
    {"bold and italic", "**b** __b__ *i* _i_", "**b** **b** *i* *i*\n\n"},
    {"inline code keeps its text", "`a_b*c`", "`a_b*c`\n\n"},
    {"deleted run", "~~gone~~", "~~gone~~\n\n"},
    // Nested formats nest in the output; adjacent runs of one format share their marks.
    {"nested marks", "~~**b**~~\n~~`c`~~\n**a ~~b~~ c**", "~~**b**~~\n\n~~`c`~~\n\n**a ~~b~~ c**\n\n"},
    {"blanks go outside marks", "**a **b", "**a** b\n\n"},
    {"marked run is plain", "::a<b>::", "a\\<b\\>\n\n"},
    {"inline comment dropped", "a ++note++ b", "a  b\n\n"},
    {"escapes", "\\_ \\* \\< \\> \\\\ \\`", "\\_ \\* \\< \\> \\\\ \\`\n\n"},
    {"more inline escapes", "a&b [c] ~d ^e $f", "a\\&b \\[c\\] \\~d \\^e \\$f\n\n"},
    {"block starts", "> # a\n- 1. b\n1) c\nTerm\n: d\n# Issue #",
     "> \\# a\n\n- 1\\. b\n\n1\\) c\n\nTerm\n\n\\: d\n\n# Issue \\#\n\n"},
    {"link is its own target", "see (https://x.org/a_b?q=1) now",
     "see ([https://x.org/a\\_b?q=1](https://x.org/a_b?q=1)) now\n\n"},
    {"e-mail address", "mail me@x.org", "mail [me@x.org](mailto:me@x.org)\n\n"},
    // Where pandoc could read a citation; inside a word "@" stays as it is.
    {"at sign", "@a **@b** c@d", "\\@a **\\@b** c@d\n\n"},
    {"other schemes stay text", "javascript://x", "javascript://x\n\n"},
    {"empty lines", "a\n\nb", "a\n\n\n\nb\n\n"},
    {"final line break leaves an empty last line", "a\n", "a\n\n\n\n"},
    {"line breaks only", "\n\n", "\n\n\n\n\n\n"},
    {"control characters removed", "a\x01"
                                   "b\r",
     "ab\n\n"},
    {"empty sheet", "", ""},
};

}  // namespace

TEST(MarkdownExport, WritesEachKindOfLineExactly) {
  for (const MdCase& c : kMarkdownCases) {
    TznExportMarkdown exporter;
    // The sheet is read as UTF-8, and the result is compared whole, so a missing or extra line
    // break at the end fails the row too.
    const QByteArray out = export_to_bytes(exporter, QString::fromUtf8(c.sheet));
    EXPECT_EQ(out.toStdString(), std::string(c.markdown)) << c.name;
  }
}

TEST(MarkdownExport, FileIsUtf8WithoutBomAndReplacesTheOldOne) {
  const QString path = out_path(QStringLiteral("sheet.md"));
  QFile old(path);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  // Longer than the new text, so that a target overwritten without being cut would show the old
  // tail.
  old.write("old content that is longer than the new one");
  old.close();

  FinishRecorder rec;
  TznExportMarkdown exporter;
  exporter.set_delegate(&rec);
  exporter.export_content(QStringLiteral("# 中文"), path);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(rec.target_exists);
  // The comparison covers the whole file, so a byte order mark in front would fail it.
  EXPECT_EQ(read_file(path), QStringLiteral("# 中文\n\n").toUtf8());

  // An empty sheet gives a file of 0 bytes and still reports that the target exists.
  exporter.export_content(QString(), path);
  // The same recorder serves both exports, so 2 means that each of them reported its end once.
  EXPECT_EQ(rec.calls, 2);
  EXPECT_TRUE(rec.target_exists);
  // QFileInfo::size() is 0 for a missing file too, so the size below proves an empty file only
  // together with this check.
  EXPECT_TRUE(QFile::exists(path));
  EXPECT_EQ(QFileInfo(path).size(), 0);
}

// An export over a file of the same name that fails (here the disk has no room for the new
// text): the old file stays as it was, and nothing half-written is left beside it.
TEST(MarkdownExport, FailedExportOverAnExistingFileKeepsTheOldFile) {
  testsupport::SmallDisk disk(out_path(QStringLiteral("small")), "256k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem";
  TznExportMarkdown markdown;
  TznExportHTML html;
  const struct {
    const char* name;
    TznExport* exporter;
  } cases[] = {{"sheet.md", &markdown}, {"sheet.html", &html}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = out_path(QStringLiteral("small/") + QString::fromLatin1(c.name));
    // The old file has to be written while there is still room, before the disk is filled.
    write_file(path, "the user's earlier export");
    // On a disk with room left the export would succeed and the checks below would mean nothing,
    // so the test stops here if filling fails.
    ASSERT_TRUE(disk.fill());
    FinishRecorder rec;
    c.exporter->set_delegate(&rec);
    c.exporter->export_content(QString(40000, QLatin1Char('z')), path);  // more than the old file frees
    // The recorder ends with this pass of the loop but the exporter lives on, so the pointer is
    // taken back here. The second export below therefore runs without a delegate and is judged by
    // the file alone.
    c.exporter->set_delegate(nullptr);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_FALSE(rec.target_exists);
    EXPECT_FALSE(c.exporter->last_error().isEmpty());
    EXPECT_EQ(read_file(path), QByteArray("the user's earlier export"));
    disk.make_room();
    // Hidden files are listed as well, so a leftover temporary file whose name starts with a dot
    // is also found.
    const QStringList left = QDir(out_path(QStringLiteral("small"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{QString::fromLatin1(c.name)});
    // With room again the same export replaces the old file in place.
    c.exporter->export_content(QStringLiteral("new"), path);
    // The two exporters write "new" differently, so this only checks that the old bytes are gone.
    EXPECT_NE(read_file(path), QByteArray("the user's earlier export"));
    EXPECT_EQ(QDir(out_path(QStringLiteral("small"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QString::fromLatin1(c.name)});
    // The listings above expect exactly one file in the folder, so this one must go before the
    // next exporter's turn.
    QFile::remove(path);
  }
}

TEST(MarkdownExport, FailureIsReportedNotRaised) {
  FinishRecorder rec;
  TznExportMarkdown exporter;
  exporter.set_delegate(&rec);
  // The parent folders do not exist, so the target cannot be opened. The export must neither
  // create them nor throw, but report one end with no target and leave an error text.
  const QString path = out_path(QStringLiteral("no/such/folder/sheet.md"));
  EXPECT_NO_THROW(exporter.export_content(QStringLiteral("text"), path));
  EXPECT_EQ(rec.calls, 1);
  EXPECT_FALSE(rec.target_exists);
  EXPECT_FALSE(exporter.last_error().isEmpty());
  EXPECT_FALSE(QFile::exists(path));
}

namespace {

// Records every hook call with its arguments.
class HookRecorder : public TznExport {
 public:
  // One string per call, in the order in which the driver makes them.
  QStringList calls;

 protected:
  void begin_export() override { calls << "begin_export"; }
  void end_export() override { calls << "end_export"; }
  // Opening and closing the target are only noted, without a call to the base, so no file comes
  // into being.
  void open_target(const QString&) override { calls << "open_target"; }
  void close_target(const QString&) override { calls << "close_target"; }
  void begin_line(const QString& line, const QString& text, const QString& kind, const QString& prev_kind, int level,
                  int number, int prev_level) override {
    // The four strings go in with a single arg() call, so a place marker inside one of them is not
    // filled by the next. The three numbers follow in separate calls, so a sheet used here must
    // not contain markers such as "%5"; the "%% c" of the test is left alone.
    calls << QStringLiteral("line[%1|%2|%3|%4|%5|%6|%7]")
                 .arg(line, text, kind, prev_kind)
                 .arg(level)
                 .arg(number)
                 .arg(prev_level);
  }
  void end_line(const QString&, const QString& kind) override { calls << "end_line " + kind; }
  void begin_separator(const QString&) override { calls << "sep"; }
  void begin_heading(int level) override { calls << QStringLiteral("h%1").arg(level); }
  void end_quote(bool empty) override { calls << QStringLiteral("end_quote %1").arg(empty); }
  void begin_ordered_item(int level, int number, const QString& prev_kind) override {
    calls << QStringLiteral("ol %1 %2 %3").arg(level).arg(number).arg(prev_kind);
  }
  void begin_normal(const QString& prev_kind, const QString& line, const QString& prev_text,
                    const QString& prev_prev_kind) override {
    // The line received here is already cut: for "\t z" it is "z", whereas begin_line gets both
    // the raw line and the cut text.
    calls << QStringLiteral("normal[%1|%2|%3|%4]").arg(prev_kind, line, prev_text, prev_prev_kind);
  }
  void write_text(const TznExportRun& r) override {
    // The seven digits are the flags in the order bold, italic, link, code, comment, deleted,
    // marked; "0100000 T" is thus an italic T.
    calls << QStringLiteral("text %1%2%3%4%5%6%7 %8")
                 .arg(int(r.is_bold))
                 .arg(int(r.is_italic))
                 .arg(int(r.is_url))
                 .arg(int(r.is_code))
                 .arg(int(r.is_comment))
                 .arg(int(r.is_delete))
                 .arg(int(r.is_marked))
                 .arg(r.text);
  }
  void write_comment_text(const TznExportRun& r) override { calls << "comment " + r.text; }
};

}  // namespace

TEST(ExportDriver, ClassifiesCutsAndCallsTheHooksInOrder) {
  HookRecorder r;
  FinishRecorder rec;
  r.set_delegate(&rec);
  r.export_content(QStringLiteral("## *T*\n> \n  12. x **b**\n`` a *b*\n%% c\n----\n\t z"),
                   out_path(QStringLiteral("hooks")));
  // The numbers closing each line entry are level, item number and previous level. The level is
  // the count of "#" for a heading, the count of leading blank characters for the ordered item and
  // the plain text (a tab counts as one, so "\t z" has 2), and -1 for a separator. The item number
  // is -1 except for the ordered item. The code line arrives as one run with its asterisks kept,
  // and the comment line goes to write_comment_text instead of write_text.
  const QStringList want = {
      "begin_export",
      "open_target",
      "line[## *T*|*T*|heading||2|-1|0]",
      "h2",
      "text 0100000 T",
      "end_line heading",
      "line[> ||quote|heading|0|-1|2]",
      "end_quote 1",
      "end_line quote",
      "line[  12. x **b**|x **b**|orderedlist|quote|2|12|0]",
      "ol 2 12 quote",
      "text 0000000 x ",
      "text 1000000 b",
      "end_line orderedlist",
      "line[`` a *b*|a *b*|codeblock|orderedlist|0|-1|2]",
      "text 0000000 a *b*",
      "end_line codeblock",
      "line[%% c|c|commentblock|codeblock|0|-1|0]",
      "comment c",
      "end_line commentblock",
      "line[----|----|sep|commentblock|-1|-1|0]",
      "sep",
      "end_line sep",
      "line[\t z|z|normal|sep|2|-1|-1]",
      "normal[sep|z|----|commentblock]",
      "text 0000000 z",
      "end_line normal",
      "close_target",
      "end_export",
  };
  // Joined with line breaks, a mismatch is shown by gtest as a difference of lines.
  EXPECT_EQ(r.calls.join(u'\n').toStdString(), want.join(u'\n').toStdString());
  // The base target is never written, so the export reports that it does not exist.
  EXPECT_EQ(rec.calls, 1);
  EXPECT_FALSE(rec.target_exists);
}

TEST(ExportDriver, LinkTargets) {
  EXPECT_EQ(TznExport::link_target(QStringLiteral("https://a.org/x")), QStringLiteral("https://a.org/x"));
  EXPECT_EQ(TznExport::link_target(QStringLiteral("HTTP://a.org")), QStringLiteral("HTTP://a.org"));
  EXPECT_EQ(TznExport::link_target(QStringLiteral("me@a.org")), QStringLiteral("mailto:me@a.org"));
  EXPECT_EQ(TznExport::link_target(QStringLiteral("http://me@a.org")), QStringLiteral("http://me@a.org"));
  EXPECT_EQ(TznExport::link_target(QStringLiteral("file:///etc/passwd")), QString());
  EXPECT_EQ(TznExport::link_target(QStringLiteral("javascript://%0aalert(1)")), QString());
}
