// The DOCX export checked as a reader sees it: the archive tested by unzip, every part by
// xmllint, the document opened by python-docx (and pandoc where it is installed), and the
// parts' XML read for what a reader does not show (numbering instances, relationships).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "common/small_disk.h"
#include "common/test_support.h"
#include "export/export_assets.h"
#include "export/export_docx.h"
#include "export/export_test_support.h"
#include "foundation/options.h"
#include "foundation/utils.h"

using namespace exporttest;

namespace {

// The result of an outside program. An exit code of -1 stands for one that did not start, ran out
// of time or crashed, so a caller needs only to compare with 0.
struct Run {
  int exit_code = -1;
  QByteArray out;
};

// Blocks for up to 60 seconds. Only standard output is kept, so what a tool prints to standard
// error does not show in a failure message.
Run run(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  Run r;
  if (!p.waitForFinished(60000)) return r;
  r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput();
  return r;
}

// Reads one member straight from the archive through unzip's standard output, without unpacking to
// disk. A missing member gives an empty string, not an error. unzip takes the name as a pattern,
// so a name with brackets such as [Content_Types].xml would need escaping here.
QString part(const QString& docx, const char* name) {
  return QString::fromUtf8(run(QStringLiteral("unzip"), {QStringLiteral("-p"), docx, QString::fromLatin1(name)}).out);
}

// unzip -t and xmllint over every part; the parts' names.
QStringList check_archive(const QString& docx) {
  EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), docx}).exit_code, 0);
  const QString dir = out_path(QStringLiteral("unpacked"));
  // A folder left by an earlier call would mix its parts with the new ones, and unzip would stop
  // to ask before overwriting them.
  QDir(dir).removeRecursively();
  EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), docx, QStringLiteral("-d"), dir}).exit_code, 0);
  QStringList names = QString::fromUtf8(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), docx}).out)
                          .split(u'\n', Qt::SkipEmptyParts);
  for (const QString& n : std::as_const(names)) {
    // Relationship parts are XML under another extension. The logo is a PNG and would fail
    // xmllint.
    if (!n.endsWith(QLatin1String(".xml")) && !n.endsWith(QLatin1String(".rels"))) continue;
    EXPECT_EQ(run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), dir + u'/' + n}).exit_code, 0) << n.toStdString();
  }
  QDir(dir).removeRecursively();
  // Sorted so that callers can compare with a fixed list whatever the order in the archive; "["
  // sorts before "_", and both before "w".
  names.sort();
  return names;
}

// Opens the document with the Python script and returns the JSON it prints, from which the tests
// read paragraphs, footer and rels. A failed script is recorded without ending the test, and the
// object is then empty unless it still printed valid JSON, so callers check sizes before they
// index.
QJsonObject probe(const QString& docx) {
  const Run r = run(QStringLiteral("/usr/bin/python3"),
                    {testsupport::source_dir() + QStringLiteral("/tests/export/support/docx_probe.py"), docx});
  EXPECT_EQ(r.exit_code, 0) << r.out.toStdString();
  return QJsonDocument::fromJson(r.out).object();
}

// Lists every folder directly under the program's temporary folder, dotted names too, so the check
// for leftovers holds only while nothing else keeps a folder there.
QStringList temp_folders() {
  return QDir(get_temp_dir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Exports into name and checks the end that the delegate learns.
QString export_docx(TznExportDocX& e, const QString& sheet, const char* name = "sheet.docx") {
  const QString target = out_path(QString::fromLatin1(name));
  FinishRecorder rec;
  e.set_delegate(&rec);
  e.export_content(sheet, target);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(rec.target_exists) << e.last_error().toStdString();
  // The recorder is a local of this function while the exporter lives on in the caller, so the
  // pointer must not outlast the call.
  e.set_delegate(nullptr);
  return target;
}

// Fixes the interface font and the footer for each test, and afterwards checks that no export left
// a temporary folder.
class DocxExport : public ::testing::Test {
 protected:
  void SetUp() override {
    TznExportAssets::set_ui_font_name_for_test(QStringLiteral("Noto Sans CJK SC"));
    // The ampersand makes every export in these tests pass through XML escaping in the footer,
    // unless a test sets a footer of its own.
    option()->set_export_footer(QStringLiteral("R&D"));
  }
  void TearDown() override {
    TznExportAssets::set_ui_font_name_for_test({});
    // No export leaves its folder behind.
    EXPECT_TRUE(temp_folders().isEmpty()) << temp_folders().join(u' ').toStdString();
  }
};

// One line for nearly each kind of block, fifteen in all. Tests address paragraphs by position,
// and the comment on the fourth line gives none: para(2) is the third line, but para(3) is the
// fifth and para(13) the last. Adding or moving a line shifts those indexes.
const char kSheet[] =
    "# Heading **bold** end\n"
    "next line\n"
    "---\n"
    "%% a comment\n"
    "text before\n"
    "3. three\n"
    "4. four\n"
    "5. five\n"
    "- bullet\n"
    "\t- nested\n"
    "> quote\n"
    "`` code <x>\n"
    "see https://a.org/x?a=1&b=2 and me@b.org and file:///etc/passwd\n"
    "~~gone~~ *it* ::marked:: \"q\" 'a'\n"
    "中文文本";

}  // namespace

// Over an existing document on a disk with no room: the old file stays whole and nothing
// half-packed is left beside it; with room again the export replaces it.
TEST_F(DocxExport, FailedExportOverAnExistingFileKeepsTheOldFile) {
  const QString dir = out_path(QStringLiteral("small"));
  // A filesystem this small can be filled quickly, and being separate it leaves the machine's own
  // disk alone.
  testsupport::SmallDisk disk(dir, "256k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem";
  const QString path = dir + QStringLiteral("/sheet.docx");
  // Written before the disk is filled, since afterwards there would be no room for it.
  write_file(path, "the user's earlier export");
  ASSERT_TRUE(disk.fill());
  TznExportDocX e;
  FinishRecorder rec;
  e.set_delegate(&rec);
  e.export_content(QString::fromUtf8(kSheet), path);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_FALSE(rec.target_exists);
  EXPECT_EQ(read_file(path), QByteArray("the user's earlier export"));
  disk.make_room();
  // Hidden files are listed too, so a half-written temporary file with a dotted name would show
  // up.
  EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("sheet.docx")});
  // The same exporter is used again, so a failed run must leave nothing in it that spoils the
  // next. The recorder counts over both runs, hence 2.
  e.export_content(QString::fromUtf8(kSheet), path);
  EXPECT_EQ(rec.calls, 2);
  EXPECT_TRUE(rec.target_exists) << e.last_error().toStdString();
  // "PK" opens every zip archive with content, so the old text has been replaced.
  EXPECT_TRUE(read_file(path).startsWith("PK"));
  e.set_delegate(nullptr);
}

TEST_F(DocxExport, ReadersOpenTheDocumentAndSeeEveryBlock) {
  TznExportDocX e;
  const QString docx = export_docx(e, QString::fromUtf8(kSheet));
  // The whole list is compared, so a part that is added, lost or left over from packing fails
  // here.
  EXPECT_EQ(check_archive(docx),
            QStringList({QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                         QStringLiteral("word/_rels/document.xml.rels"), QStringLiteral("word/_rels/footer.xml.rels"),
                         QStringLiteral("word/document.xml"), QStringLiteral("word/fontTable.xml"),
                         QStringLiteral("word/footer.xml"), QStringLiteral("word/media/vello-logo.png"),
                         QStringLiteral("word/numbering.xml"), QStringLiteral("word/settings.xml"),
                         QStringLiteral("word/styles.xml")}));

  const QJsonObject doc = probe(docx);
  const QJsonArray paras = doc.value(QLatin1String("paragraphs")).toArray();
  // Fifteen lines, one of them a comment: fourteen paragraphs.
  ASSERT_EQ(paras.size(), 14) << QJsonDocument(doc).toJson().toStdString();
  // These helpers index without a check of their own; the size asserted above keeps the indexes in
  // range.
  auto para = [&](int i) { return paras[i].toObject(); };
  auto runs = [&](int i) { return para(i).value(QLatin1String("runs")).toArray(); };

  // The heading: every run bold at 14 pt; the next line 11 pt again.
  EXPECT_EQ(para(0).value(QLatin1String("style")).toString(), QStringLiteral("Heading 1"));
  EXPECT_EQ(para(0).value(QLatin1String("text")).toString(), QStringLiteral("Heading bold end"));
  // The bold word splits the heading into "Heading ", "bold" and " end". The runs carry weight and
  // size themselves, so each is checked.
  ASSERT_EQ(runs(0).size(), 3);
  for (const QJsonValue& r : runs(0)) {
    EXPECT_TRUE(r.toObject().value(QLatin1String("bold")).toBool());
    EXPECT_EQ(r.toObject().value(QLatin1String("size")).toDouble(), 14.0);
  }
  EXPECT_EQ(runs(1)[0].toObject().value(QLatin1String("size")).toDouble(), 11.0);
  // Null means that the run says nothing about bold and takes it from its style, which is not the
  // same as bold switched off.
  EXPECT_TRUE(runs(1)[0].toObject().value(QLatin1String("bold")).isNull());
  // The separator is a page break alone in its paragraph; the comment left nothing.
  EXPECT_TRUE(para(2).value(QLatin1String("page_break")).toBool());
  EXPECT_EQ(para(2).value(QLatin1String("text")).toString().trimmed(), QString());
  EXPECT_EQ(para(3).value(QLatin1String("text")).toString(), QStringLiteral("text before"));
  EXPECT_EQ(para(4).value(QLatin1String("style")).toString(), QStringLiteral("List Paragraph"));
  EXPECT_EQ(para(9).value(QLatin1String("style")).toString(), QStringLiteral("Intense Quote"));
  EXPECT_EQ(para(10).value(QLatin1String("text")).toString(), QStringLiteral("code <x>"));
  EXPECT_EQ(para(13).value(QLatin1String("text")).toString(), QStringLiteral("中文文本"));
  EXPECT_EQ(doc.value(QLatin1String("footer")).toString().trimmed(), QStringLiteral("R&D"));

  // Links: web and e-mail addresses, in order, external; any other scheme is plain text.
  QStringList links;
  for (const QJsonValue& v : doc.value(QLatin1String("rels")).toArray()) {
    const QJsonObject r = v.toObject();
    // The document's relationships also name its styles, numbering, settings and footer, which are
    // no links.
    if (r.value(QLatin1String("type")).toString() != QLatin1String("hyperlink")) continue;
    EXPECT_TRUE(r.value(QLatin1String("external")).toBool());
    // Sorting makes the comparison independent of the order in the part, while the id in front
    // still proves the numbering: the web address comes first in the text and gets rIdh1.
    links << r.value(QLatin1String("id")).toString() + u' ' + r.value(QLatin1String("target")).toString();
  }
  links.sort();
  EXPECT_EQ(links, QStringList({QStringLiteral("rIdh1 https://a.org/x?a=1&b=2"), QStringLiteral("rIdh2 mailto:me@b.org")}));

  // From here the raw XML is compared, since a reader hides how the document was written. The
  // expected strings fix the order of elements and attributes, so an equivalent rewrite of the
  // exporter's XML also fails.
  const QString body = part(docx, "word/document.xml");
  EXPECT_TRUE(body.startsWith(QLatin1String("<w:document xmlns:o=\"urn:schemas-microsoft-com:office:office\"")));
  EXPECT_TRUE(body.contains(QLatin1String("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>")));
  // Word picks a font by script, so the name stands in all four slots; with fewer, Latin and
  // Chinese text in one line could fall back to different fonts.
  const QString font = QStringLiteral("<w:rFonts w:ascii=\"霞鹜文楷\" w:eastAsia=\"霞鹜文楷\" w:hAnsi=\"霞鹜文楷\" w:cs=\"霞鹜文楷\"/>");
  // Sizes are in half points, so 28 is the 14 pt seen above. Spacing is in twentieths of a point,
  // so 480 is 24 pt, and with the auto rule 276 means 276 / 240 = 1.15 lines.
  EXPECT_TRUE(body.contains(
      QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:spacing w:before=\"480\" w:lineRule=\"auto\" "
                     "w:line=\"276\"/></w:pPr><w:r><w:rPr>") +
      font + QStringLiteral("<w:b/><w:sz w:val=\"28\"/><w:color w:val=\"auto\"/></w:rPr><w:t xml:space=\"preserve\">Heading </w:t></w:r>")));
  EXPECT_TRUE(body.contains(QStringLiteral("<w:hyperlink r:id=\"rIdh1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/>") + font));
  EXPECT_TRUE(body.contains(QLatin1String(">file:///etc/passwd</w:t></w:r>")));
  EXPECT_TRUE(body.contains(QLatin1String("<w:strike/>")));
  EXPECT_TRUE(body.contains(QLatin1String("<w:highlight w:val=\"yellow\"/>")));
  EXPECT_TRUE(body.contains(QLatin1String(" &quot;q&quot; &#x27;a&#x27;</w:t>")));
  EXPECT_TRUE(body.contains(QLatin1String("code &lt;x&gt;</w:t>")));
  // The section properties must be the last child of the body. The page is A4 in twentieths of a
  // point, and a margin of 1134 is 2 cm.
  EXPECT_TRUE(body.endsWith(QLatin1String(
      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" w:left=\"1134\" w:header=\"28\" w:footer=\"28\" "
      "w:gutter=\"0\"/><w:cols w:space=\"1650\"/></w:sectPr></w:body></w:document>")));
  // Items 3., 4. and 5. after text: one list, instance 3, starting at 3.
  EXPECT_EQ(body.count(QLatin1String("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr>")), 3);
  // The nested bullet is one level down but still in instance 1, which the bullets share.
  EXPECT_TRUE(body.contains(QLatin1String("<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr>")));
  const QString numbering = part(docx, "word/numbering.xml");
  // Instance 3 is not named after the item's number: a list starting at 7 gets instance 3 as well
  // in the deep list test. The first number lives only in startOverride.
  EXPECT_TRUE(numbering.endsWith(QLatin1String(
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>\r\n"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"3\"/></w:lvlOverride></w:num>"
      "</w:numbering>")))
      << numbering.right(600).toStdString();
  EXPECT_TRUE(part(docx, "word/footer.xml").contains(QLatin1String("<w:t xml:space=\"preserve\"> R&amp;D</w:t>")));
  // The address is escaped in the relationship, while the reader above gets it back with a plain
  // ampersand.
  EXPECT_TRUE(part(docx, "word/_rels/document.xml.rels")
                  .contains(QLatin1String("Target=\"https://a.org/x?a=1&amp;b=2\" TargetMode=\"External\"/>")));
  // The template's font table names PingFang, so its absence shows that the export rewrote that
  // entry.
  EXPECT_FALSE(part(docx, "word/fontTable.xml").contains(QLatin1String("PingFang")));

  // A second reader.
  if (!QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty()) {
    const QString text = QString::fromUtf8(
        run(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"),
                                       QStringLiteral("plain"), docx})
            .out);
    for (const char* s : {"Heading bold end", "three", "nested", "quote", "中文文本"})
      EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s << "\n" << text.toStdString();
  }
}

// Code is changed by losing its indentation: a code line keeps its leading blanks (kept by the
// text's preserved spaces) and TABs (tab elements, which readers show as TABs).
TEST_F(DocxExport, CodeLinesKeepTheirIndentation) {
  // The mark and one blank after it are the prefix; the rest is code. Five blanks before "if x:"
  // therefore leave four.
  TznExportDocX e;
  const QString docx = export_docx(e, QStringLiteral("`` def f(x):\n``     if x:\n`` \t\treturn 1\nnext\ta"));
  check_archive(docx);
  const QString body = part(docx, "word/document.xml");
  EXPECT_TRUE(body.contains(QLatin1String("<w:t xml:space=\"preserve\">    if x:</w:t></w:r>"))) << body.toStdString();
  // A TAB becomes an element of its own beside the text element, so two TABs give two elements
  // before "return 1".
  EXPECT_TRUE(body.contains(QLatin1String("</w:rPr><w:tab/><w:tab/><w:t xml:space=\"preserve\">return 1</w:t></w:r>")))
      << body.toStdString();
  const QJsonArray paras = probe(docx).value(QLatin1String("paragraphs")).toArray();
  QStringList texts;
  for (const QJsonValue& p : paras) texts << p.toObject().value(QLatin1String("text")).toString();
  // The last line is ordinary text, which shows that a TAB is kept outside code as well.
  EXPECT_EQ(texts, QStringList({"def f(x):", "    if x:", "\t\treturn 1", "next\ta"}));
}

TEST_F(DocxExport, TextThatXmlCannotHoldIsDroppedAndDeepListsStayInTheNumbering) {
  // XML 1.0 allows neither a vertical tab nor U+FFFF, even escaped. Both are dropped, and "ab&"
  // remains.
  option()->set_export_footer(QStringLiteral("a\vb&") + QChar(0xFFFF));
  // Twelve blanks ask for more depth than the nine levels, 0 to 8, that a Word list has.
  const QString deep = QString(12, u' ') + QStringLiteral("- deep\n") + QString(12, u' ') + QStringLiteral("7. seven");
  TznExportDocX e;
  // U+FFFE and a surrogate without its partner are dropped in the body too, leaving "xy".
  const QString docx = export_docx(e, deep + QStringLiteral("\nx") + QChar(0xFFFE) + QChar(0xD800) + QStringLiteral("y"));
  check_archive(docx);
  const QJsonObject doc = probe(docx);
  EXPECT_EQ(doc.value(QLatin1String("footer")).toString().trimmed(), QStringLiteral("ab&"));
  const QJsonArray paras = doc.value(QLatin1String("paragraphs")).toArray();
  ASSERT_EQ(paras.size(), 3);
  EXPECT_EQ(paras[2].toObject().value(QLatin1String("text")).toString(), QStringLiteral("xy"));
  const QString body = part(docx, "word/document.xml");
  // The bullet and the numbered item both end on the deepest level, 8, each in its own instance.
  EXPECT_TRUE(body.contains(QLatin1String("<w:ilvl w:val=\"8\"/><w:numId w:val=\"1\"/>")));
  EXPECT_TRUE(body.contains(QLatin1String("<w:ilvl w:val=\"8\"/><w:numId w:val=\"3\"/>")));
  EXPECT_FALSE(body.contains(QLatin1String("w:val=\"12\"")));
  // The start override has to name the same limited level as the paragraph, or the item would not
  // begin at 7.
  EXPECT_TRUE(part(docx, "word/numbering.xml").contains(QLatin1String("<w:lvlOverride w:ilvl=\"8\"><w:startOverride w:val=\"7\"/>")));
}

// The first number of every ordered list in pandoc's HTML, outermost first.
QStringList list_starts(const QString& html) {
  QStringList starts;
  static const QRegularExpression ol(QStringLiteral("<ol([^>]*)>"));
  static const QRegularExpression start(QStringLiteral("start=\"(\\d+)\""));
  for (auto it = ol.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch m = start.match(it.next().captured(1));
    // HTML leaves the attribute out for a list that starts at 1.
    starts << (m.hasMatch() ? m.captured(1) : QStringLiteral("1"));
  }
  return starts;
}

TEST_F(DocxExport, EveryOrderedListStartsAtItsOwnFirstNumber) {
  // Required here, while the test of all blocks only skips its second reader, because these starts
  // are read from pandoc's output alone.
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty()) << "pandoc is needed";
  struct Case {
    const char* sheet;
    QStringList starts;
  };
  // A nested list does not end the outer one: in the first row "2. b" continues, so the starts are
  // 1 and 3, with no 2. In the second row the list under b is a new one and starts at 7. Bullets
  // in between leave the outer list whole, as 4 and 5 show, but a line of text ends it, so "3. b"
  // in the last row opens another list.
  const Case cases[] = {
      {"1. a\n\t3. c\n\t4. d\n2. b", {"1", "3"}},
      {"1. a\n\t3. c\n2. b\n\t7. g", {"1", "3", "7"}},
      {"5. a\n\t\t8. b\n6. c", {"5", "8"}},
      {"- a\n\t2. b\n- c", {"2"}},
      {"4. a\n\t- b\n5. c", {"4"}},
      {"1. a\ntext\n3. b", {"1", "3"}},
  };
  for (const Case& c : cases) {
    TznExportDocX e;
    const QString docx = export_docx(e, QString::fromUtf8(c.sheet));
    const QString html = QString::fromUtf8(
        run(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"),
                                       QStringLiteral("html"), docx})
            .out);
    EXPECT_EQ(list_starts(html).join(u' ').toStdString(), c.starts.join(u' ').toStdString())
        << c.sheet << "\n" << html.toStdString();
  }
}

TEST_F(DocxExport, ASheetWithoutListsLeavesTheTemplatesNumberingAndReplacesAnOldFile) {
  const QString target = out_path(QStringLiteral("old.docx"));
  // The name passed below resolves to this same path, so the export has to replace the file.
  write_file(target, "an older file");
  TznExportDocX e;
  export_docx(e, QStringLiteral("just text"), "old.docx");
  check_archive(target);
  const QString numbering = part(target, "word/numbering.xml");
  // Nothing is added after the template's last instance except the closing tag, which the template
  // itself leaves off.
  EXPECT_TRUE(numbering.endsWith(QLatin1String("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>\r\n</w:numbering>")));
  EXPECT_EQ(numbering.count(QLatin1String("<w:num ")), 1);
  const QString rels = part(target, "word/_rels/document.xml.rels");
  EXPECT_FALSE(rels.contains(QLatin1String("rIdh")));
  // The place where link entries would go stays blank, and the part still closes properly.
  EXPECT_TRUE(rels.contains(QLatin1String("  \n</Relationships>")));
}

namespace {

// Has the signature of a zip archive but nothing that can be unpacked, so the failure comes while
// the template is opened.
class BrokenTemplate : public TznExportDocX {
 protected:
  QByteArray template_archive() override { return QByteArray("PK\x03\x04 not really an archive"); }
};

// A part that cannot be written: the document's place is taken by a folder.
class UnwritablePart : public TznExportDocX {
 protected:
  void open_target(const QString& file_name) override {
    // The base goes first so that m_doc_path is set before the folder is made there.
    TznExportDocX::open_target(file_name);
    QDir().mkpath(m_doc_path);
    // A file inside keeps the folder from being removed by a plain rmdir or replaced by a rename.
    QFile(m_doc_path + QStringLiteral("/keep")).open(QIODevice::WriteOnly);
  }
};

}  // namespace

// Fails the export at three stages: unpacking the template, writing a part and packing into a
// folder that does not exist. Each must report once, keep an error text and remove its temporary
// folder.
TEST_F(DocxExport, AFailureAnywhereEndsWithoutTargetAndWithoutTemporaryFolder) {
  struct Case {
    const char* name;
    // Held through the base class, so one loop can drive the two failing subclasses and the plain
    // exporter.
    std::unique_ptr<TznExportDocX> exporter;
    QString target;
  };
  Case cases[] = {
      {"template", std::make_unique<BrokenTemplate>(), out_path(QStringLiteral("a.docx"))},
      {"part", std::make_unique<UnwritablePart>(), out_path(QStringLiteral("b.docx"))},
      {"pack", std::make_unique<TznExportDocX>(), out_path(QStringLiteral("missing/folder/c.docx"))},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tests the target's folder, not the file: an old file can be put in place only where the
    // folder exists, which the pack case lacks.
    const bool had_old = QDir().exists(QFileInfo(c.target).path());
    if (had_old) write_file(c.target, "old");
    FinishRecorder rec;
    c.exporter->set_delegate(&rec);
    c.exporter->export_content(QStringLiteral("# t\n1. a"), c.target);
    EXPECT_EQ(rec.calls, 1);
    EXPECT_FALSE(rec.target_exists);
    // The earlier file stays as it was; where there was none, nothing is left.
    if (had_old)
      EXPECT_EQ(read_file(c.target), QByteArray("old"));
    else
      EXPECT_FALSE(QFile::exists(c.target));
    EXPECT_FALSE(c.exporter->last_error().isEmpty());
    EXPECT_TRUE(c.exporter->doc_folder().isEmpty());
    // Checked for each case, so that a leftover is reported under the case that made it and not
    // first at the teardown.
    EXPECT_TRUE(temp_folders().isEmpty()) << temp_folders().join(u' ').toStdString();
  }
}

// Checks the template as stored, before an export touches it. The names, ids and styles are those
// that the exported parts refer to, so renaming one in the template alone breaks the link between
// them.
TEST(DocxTemplate, HoldsEveryPartAndDefinesEveryStyleTheDocumentNames) {
  const QString dir = out_path(QStringLiteral("template"));
  const QString zip = out_path(QStringLiteral("template.zip"));
  write_file(zip, TznExportDocX::template_resource());
  // Everything below reads the unpacked files, so the test stops here if there are none.
  ASSERT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), dir}).exit_code, 0);
  auto read = [&](const char* name) { return QString::fromUtf8(read_file(dir + u'/' + QString::fromLatin1(name))); };

  const QString types = read("[Content_Types].xml");
  for (const char* p : {"/word/document.xml", "/word/styles.xml", "/word/fontTable.xml", "/word/numbering.xml",
                        "/word/settings.xml", "/word/footer.xml"})
    EXPECT_TRUE(types.contains(QStringLiteral("PartName=\"%1\"").arg(QLatin1String(p)))) << p;
  EXPECT_TRUE(types.contains(QLatin1String("Extension=\"png\" ContentType=\"image/png\"")));
  EXPECT_TRUE(read("_rels/.rels").contains(QLatin1String("Id=\"rId1\"")));
  // The document's section refers to its footer by rIdFooter, and without that entry the reference
  // would lead nowhere.
  const QString rels = read("word/_rels/document.xml.rels");
  for (const char* id : {"rIdFT", "rIdSt", "rIdNm", "rIdSet", "rIdFooter"})
    EXPECT_TRUE(rels.contains(QStringLiteral("Id=\"%1\"").arg(QLatin1String(id)))) << id;
  EXPECT_TRUE(rels.contains(QLatin1String("\n</Relationships>")));

  const QString styles = read("word/styles.xml");
  for (const char* s : {"Normal", "Heading1", "Heading2", "Heading3", "Heading4", "Heading5", "Heading6", "Heading7",
                        "Heading8", "Heading9", "ListParagraph", "IntenseQuote", "Footer", "Hyperlink"})
    EXPECT_TRUE(styles.contains(QStringLiteral("w:styleId=\"%1\"").arg(QLatin1String(s)))) << s;
  // 22 half points are the 11 pt that a reader reports for ordinary text.
  EXPECT_TRUE(styles.contains(QLatin1String("<w:sz w:val=\"22\"/>")));
  EXPECT_TRUE(styles.contains(QLatin1String("<w:spacing w:after=\"200\" w:line=\"276\" w:lineRule=\"auto\"/>")));

  const QString numbering = read("word/numbering.xml");
  // One indent for each of the nine levels. This set has a fixed hanging indent; the set below
  // leaves its hanging value open.
  for (int left : {700, 1140, 1560, 2000, 2440, 2860, 3300, 3720, 4160})
    EXPECT_TRUE(numbering.contains(QStringLiteral("<w:ind w:left=\"%1\" w:hanging=\"280\"/>").arg(left))) << left;
  for (int left : {780, 1420, 2060, 2500, 2940, 3360, 3800, 4220, 4660})
    EXPECT_TRUE(numbering.contains(QStringLiteral("<w:ind w:left=\"%1\" w:hanging=").arg(left))) << left;
  // Placeholders count from 1, so %9 is the number of level 8, the deepest level an exported list
  // reaches.
  EXPECT_TRUE(numbering.contains(QLatin1String("<w:lvlText w:val=\"%9. \"/>")));
  // The export appends list instances and then the closing tag. With the tag already here, they
  // would land outside the root element and the part would no longer be well-formed.
  EXPECT_FALSE(numbering.contains(QLatin1String("</w:numbering>")));

  // This is the entry that an exported font table no longer holds.
  EXPECT_TRUE(read("word/fontTable.xml")
                  .contains(QLatin1String("<w:font w:name=\"PingFang SC Regular\"><w:charset w:val=\"86\"/></w:font>")));
  const QString footer = read("word/footer.xml");
  EXPECT_TRUE(footer.contains(QLatin1String("r:embed=\"rIdLogo\"")));
  EXPECT_TRUE(footer.contains(QLatin1String("<!---->")));
  // The footer's image id resolves through the footer's own relationships, not the document's.
  EXPECT_TRUE(read("word/_rels/footer.xml.rels").contains(QLatin1String("Target=\"media/vello-logo.png\"")));
  EXPECT_TRUE(read_file(dir + QStringLiteral("/word/media/vello-logo.png")).startsWith("\x89PNG"));
}
