// The exact pages of the image and PDF exports: head and end for each avatar position, the
// font families and embedded fonts, the block markers of the image page and the PDF page
// breaks. The page is caught where it would go to the browser.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include "common/test_support.h"
#include "export/export_assets.h"
#include "export/export_image.h"
#include "export/export_pdf.h"
#include "export/export_test_support.h"
#include "foundation/images.h"
#include "foundation/options.h"
#include "platform/system_fonts.h"
#include "store/user_mgr.h"

using namespace exporttest;

namespace {

// The page as it would be rendered; the export then ends at once.
template <class Exporter>
class Captured : public Exporter {
 public:
  // Holds the page of the latest export; save_html fills it and page() returns it.
  QString html;

  // Runs one whole export and hands back the page that save_html caught. The recorder is a local
  // that dies on return while the exporter lives on, so it is taken off as delegate before the
  // function ends. The checks are EXPECTs: a failed export is reported, yet the caller still gets
  // whatever html holds.
  QString page(const QString& sheet) {
    FinishRecorder rec;
    this->set_delegate(&rec);
    this->export_content(sheet, out_path(QStringLiteral("page.out")));
    EXPECT_EQ(rec.calls, 1);
    EXPECT_TRUE(this->last_error().isEmpty()) << this->last_error().toStdString();
    this->set_delegate(nullptr);
    return html;
  }

 protected:
  // Stands in for the rendering step: it keeps a copy for page() and writes the page itself to the
  // target, so no browser is needed. The helper's name is qualified because the base class depends
  // on the template parameter, and a plain name would not be looked up there.
  void save_html(const QString& h, const QString& file_name) override {
    html = h;
    TznExport::save_utf8_file(file_name, h);
  }
  // page() looks at the recorder directly after export_content, with no event loop in between, so
  // the finish has to be reported by the time that call returns.
  bool notify_on_return() override { return true; }
};

// Gives a built-in picture in the form a data URI carries it. Expected strings are built from the
// same stored picture, so replacing a picture does not break these tests.
QString b64(const char* picture) { return QString::fromLatin1(TznImages::load_image_original_as_stream(QString::fromLatin1(picture)).toBase64()); }

// Pins down everything the pages take from their surroundings: the interface font, the installed
// families, the font folder, the user and the options. Without that the exact strings below would
// differ from one machine to the next.
class PageExport : public ::testing::Test {
 protected:
  // The fake system has no family at all, so a font missing from a page is missing for want of a
  // file or of a need for it. The name and the footer hold markup characters on purpose: a page
  // that shows them unescaped fails the comparison with cover().
  void SetUp() override {
    TznExportAssets::set_ui_font_name_for_test(QStringLiteral("Microsoft Yahei UI"));
    TznExportAssets::set_system_has_family_for_test([](const QString&) { return false; });
    // No font files beside the program unless a test puts them there.
    fonts = testsupport::test_root() + QStringLiteral("/fonts/");
    QDir().mkpath(fonts);
    TznExportAssets::set_font_folder_for_test(fonts);
    user_mgr()->save_token(QStringLiteral("token"));
    user_mgr()->save_name(QStringLiteral("<i>Eve</i>"));
    option()->set_export_footer(QStringLiteral("R&D"));
    option()->set_font_name(QStringLiteral("Georgia"));
  }
  // The three overrides are static and would outlive the fixture, so they are handed back here;
  // otherwise later tests in the same process would work with the made-up font and folder.
  void TearDown() override {
    TznExportAssets::set_ui_font_name_for_test({});
    TznExportAssets::set_system_has_family_for_test(nullptr);
    TznExportAssets::set_font_folder_for_test({});
  }
  // The bytes need not be a real font: the tests only look for their base64 form in the page, so a
  // short word that differs per file is enough to tell the fonts apart.
  void put_font_file(const char* name, const QByteArray& bytes) { write_file(fonts + QString::fromLatin1(name), bytes); }
  // Ends with a slash, so a file name can be appended directly.
  QString fonts;
};

// The block that avatar positions 0 and 1 share, with the avatar already in base64. It expects the
// name and the footer from SetUp in escaped form, so a test that changes either option cannot use
// it unchanged.
QString cover(const QString& avatar) {
  return QStringLiteral("<div class=\"con\"><div class=\"left\"><img src=\"data:image/jpg;base64,") + avatar +
         QStringLiteral("\"><span class=\"ellipsis\">&lt;i&gt;Eve&lt;/i&gt;</span></div><div class=\"right\"><img "
                        "src=\"data:image/png;base64,") +
         b64("POWEREDBY") + QStringLiteral("\"><span class=\"ellipsis\">R&amp;D</span></div></div>");
}

}  // namespace

// Compares the two ends of the page exactly: from the first tag up to the heading rule, and from
// the scrollbar rule to the closing tag. The style rules between those two stretches are not
// covered here.
TEST_F(PageExport, ImagePageHeadAndEndFollowTheAvatarPosition) {
  const QString avatar = b64("DEFAULT_AVATAR");  // no avatar cached
  const QString small_footer =
      QStringLiteral("<div class=\"footer\"><img src=\"data:image/png;base64,") + b64("POWEREDBY") +
      QStringLiteral("\" style=\"width: 42px;\" /><span style=\"font-family:'Microsoft Yahei UI','Helvetica Neue';"
                     "font-weight:300;font-size: 25px;color: rgb(153, 153, 153);padding-left:10px; white-space:nowrap;"
                     "overflow:hidden;text-overflow:ellipsis;\">R&amp;D</span></div></div>");
  // One row per avatar position: 0 puts the cover above the text, 1 below it, and 2 has only the
  // small footer without an avatar. The main padding changes along with it, for example 115px at
  // the bottom for position 0 and at the top for position 1.
  struct Case {
    int position;
    const char* padding;
    QString after_style;  // between the style sheet and the content
    QString after_main;   // between the content and the page's end
  } cases[] = {
      {0, "main {padding: 75px 75px 115px 75px;}",
       QStringLiteral("<header class=\"header\"><img class=\"bj_img\" src=\"data:image/png;base64,") +
           b64("JPG_TEMPLATE_COVER") + QStringLiteral("\">") + cover(avatar) + QStringLiteral("</header><main>"),
       QString()},
      {1, "main {padding: 115px 75px 75px 75px;}", QStringLiteral("<main>"),
       QStringLiteral("<footer class=\"header footer\"><img class=\"bj_img\" src=\"data:image/png;base64,") +
           b64("JPG_TEMPLATE_COVER_BOTTOM") + QStringLiteral("\">") + cover(avatar) +
           QStringLiteral("</div></div></footer>")},
      {2, "main {padding: 115px 75px 60px 75px;}", QStringLiteral("<main>"), small_footer},
  };
  // Each position gets an exporter of its own, and the trace names the position in any failure
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    option()->set_show_avatar_when_export(c.position);
    Captured<TznExportImage> e;
    const QString page = e.page(QStringLiteral("text"));
    // The chosen font comes first, then the interface font, then two fixed fallbacks. The same
    // list must appear in the body rule and again in the heading rule, which is why it is kept in
    // one string.
    const QString body_font = QStringLiteral(
        "font-family: \"Georgia\", \"Microsoft Yahei UI\", \"Helvetica Neue\", \"Helvetica\"; ");
    EXPECT_TRUE(page.startsWith(
        QStringLiteral("<html><head><meta charset=\"utf-8\" /><style>body {font-weight:300; line-height: 1.8; "
                       "color: rgb(87, 87, 88); font-size: 31px; ") +
        body_font + QStringLiteral("margin: 0px; overflow-wrap: break-word; background-attachment: fixed; "
                                   "background-image: url(\"data:image/png;base64,") +
        b64("JPG_TEMPLATE_BG") + QStringLiteral("\");}") + QLatin1String(c.padding) +
        QStringLiteral("h1, h2, h3 {position:relative; font-weight:500; color: rgb(42, 140, 243); ") + body_font))
        << page.left(600).toStdString();
    // One unbroken string runs from the last common style rule to the end of the page, so nothing
    // can slip in between unnoticed. Only position 2 adds a .footer rule, and it has to be the
    // last one before the style sheet closes.
    EXPECT_TRUE(page.contains(QStringLiteral("::-webkit-scrollbar {display: none;}") +
                              (c.position == 2 ? QStringLiteral(".footer {display: flex; align-items: center; "
                                                                "justify-content: center; padding: 60px 75px 0px;}")
                                               : QString()) +
                              QStringLiteral("</style></head><body>") + c.after_style +
                              QStringLiteral("<p>text</p></main>") + c.after_main + QStringLiteral("</body></html>")))
        << page.right(1500).toStdString();
    EXPECT_TRUE(page.endsWith(QStringLiteral("</body></html>")));
    // The fake system lacks every family, but no font file has been put in the folder either, so
    // there is nothing to embed.
    EXPECT_FALSE(page.contains(QLatin1String("@font-face")));
    // The user's name must not reach the page as live markup anywhere, not just in the cover
    // block.
    EXPECT_FALSE(page.contains(QLatin1String("<i>Eve")));
  }
}

TEST_F(PageExport, ImagePageShowsTheCachedAvatarAndFallsBackForADamagedOne) {
  // Position 0 includes the cover block, the only place these checks look for the avatar.
  option()->set_show_avatar_when_export(0);
  QImage picture(12, 12, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray jpeg;
  {
    // The inner scope closes the buffer before its bytes are handed on.
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
  }
  user_mgr()->update_avatar(jpeg);
  // The expected bytes are read back from the cache file and not taken from jpeg, so the test
  // holds even if update_avatar stores the picture in another form.
  const QByteArray cached = read_file(user_mgr()->get_avatar_local_file());
  ASSERT_FALSE(cached.isEmpty());
  Captured<TznExportImage> e;
  EXPECT_TRUE(e.page(QStringLiteral("x")).contains(cover(QString::fromLatin1(cached.toBase64()))));

  // A cache file that exists but cannot be read as a picture must lead to the default avatar, not
  // to a broken image in the page. A new exporter is used so that nothing kept from the first
  // export can play a part.
  write_file(user_mgr()->get_avatar_local_file(), "not a picture");
  Captured<TznExportImage> e2;
  EXPECT_TRUE(e2.page(QStringLiteral("x")).contains(cover(b64("DEFAULT_AVATAR"))));
}

TEST_F(PageExport, SecondFamilyAndEmbeddedFontsFollowTheInterfaceFontAndTheSystem) {
  // The file names are the ones the exports look up for these families. All three files are
  // present from the start, so a font that is not embedded below was left out by decision and not
  // for want of a file.
  put_font_file("LXGWWenKai-Regular.ttf", "wenkai");
  put_font_file("HarmonyOS_Sans_SC_Regular.ttf", "harmony");
  put_font_file("SourceCodePro-Regular.ttf", "scp");
  const QString wenkai = QStringLiteral("霞鹜文楷");
  // Builds the expected rule with the program's own function, so a mistake in that function would
  // pass unnoticed in the checks below. The literal comparison that follows therefore pins its
  // output first: the two bytes "ab" become "YWI=".
  auto face = [](const QString& family, const char* bytes) {
    return TznExportAssets::font_face_rule(family, QString::fromLatin1(QByteArray(bytes).toBase64()));
  };
  EXPECT_EQ(face(QStringLiteral("X"), "ab"),
            QStringLiteral("@font-face {font-family: \"X\";src: url(data:font/truetype;charset=utf-8;base64,YWI=) "
                           "format(\"truetype\");font-weight: normal;font-style: normal;}"));

  // A Yahei interface font stays the second family and has no file of its own.
  for (const char* yahei : {"Microsoft Yahei UI", "microsoft yahei", "微软雅黑"}) {
    // The spellings differ in case and script, so the family has to be recognised without regard
    // to case and by its Chinese name too.
    TznExportAssets::set_ui_font_name_for_test(QString::fromUtf8(yahei));
    Captured<TznExportImage> image;
    // The sheet is a quote because the quote mark in the margin names the second family as well,
    // between Source Code Pro and Monaco. That list uses single quotes, since double quotes would
    // end the style attribute it stands in.
    const QString page = image.page(QStringLiteral("> q"));
    EXPECT_TRUE(page.contains(QStringLiteral("\"Georgia\", \"") + QString::fromUtf8(yahei) + QStringLiteral("\", ")));
    EXPECT_TRUE(page.contains(QStringLiteral("'Source Code Pro', '") + QString::fromUtf8(yahei) + QStringLiteral("', 'Monaco'")));
    // Only Source Code Pro, which the system lacks here, travels with the page.
    EXPECT_EQ(page.count(QLatin1String("@font-face")), 1);
    EXPECT_TRUE(page.contains(face(QStringLiteral("Source Code Pro"), "scp")));
    Captured<TznExportPDF> pdf;
    const QString pdf_page = pdf.page(QStringLiteral("x"));
    // The PDF page puts the interface font first and leaves out Georgia, the preferences' font at
    // this point.
    EXPECT_TRUE(pdf_page.contains(QStringLiteral("body {line-height: 1.6; font-size: 18px; font-family: \"") +
                                  QString::fromUtf8(yahei) + QStringLiteral("\", \"Helvetica Neue\"")));
    // The PDF does not embed Source Code Pro, although its file is there and the system lacks it.
    EXPECT_FALSE(pdf_page.contains(QLatin1String("@font-face")));
  }

  // Any other interface font: the program's own families take its place, embedded in the
  // order preferences' font, second family, Source Code Pro.
  TznExportAssets::set_ui_font_name_for_test(QStringLiteral("Noto Sans CJK SC"));
  option()->set_font_name(QStringLiteral("HarmonyOS Sans SC"));
  Captured<TznExportImage> image;
  QString page = image.page(QStringLiteral("x"));
  EXPECT_TRUE(page.contains(QStringLiteral("font-family: \"HarmonyOS Sans SC\", \"霞鹜文楷\", \"Helvetica Neue\"")));
  // Positions are compared, not mere presence. A missing rule gives -1, so the chain f1 > 0, f2 >
  // f1, f3 > f2 fails for a lost font as well as for a wrong order.
  const qsizetype f1 = page.indexOf(face(QStringLiteral("HarmonyOS Sans SC"), "harmony"));
  const qsizetype f2 = page.indexOf(face(wenkai, "wenkai"));
  const qsizetype f3 = page.indexOf(face(QStringLiteral("Source Code Pro"), "scp"));
  EXPECT_TRUE(f1 > 0 && f2 > f1 && f3 > f2) << f1 << " " << f2 << " " << f3;

  Captured<TznExportPDF> pdf;
  page = pdf.page(QStringLiteral("x"));
  // The PDF page names a single family before the fixed fallbacks, so the second family of the
  // image page does not appear in this list.
  EXPECT_TRUE(page.contains(QStringLiteral("tbody {line-height: 1.6; font-size: 18px; font-family: \"HarmonyOS Sans SC\", "
                                           "\"Helvetica Neue\", \"Helvetica\"; margin: 0; overflow-wrap: break-word;}")));
  // The embedded font must be the last thing in the style sheet. Together with the count of one
  // below, this shows that neither WenKai nor Source Code Pro went along.
  EXPECT_TRUE(page.contains(QStringLiteral("@media print {tfoot {display: table-footer-group;}}") +
                            face(QStringLiteral("HarmonyOS Sans SC"), "harmony") + QStringLiteral("</style>")));
  EXPECT_EQ(page.count(QLatin1String("@font-face")), 1);

  // Families the system has installed are never embedded; neither is a family without a
  // file beside the program.
  TznExportAssets::set_system_has_family_for_test([](const QString& f) { return f != QLatin1String("Source Code Pro"); });
  Captured<TznExportImage> installed;
  page = installed.page(QStringLiteral("x"));
  // All three files are still in the folder, but the fake system now reports every family except
  // Source Code Pro as installed, which leaves exactly one to embed.
  EXPECT_EQ(page.count(QLatin1String("@font-face")), 1);
  EXPECT_TRUE(page.contains(face(QStringLiteral("Source Code Pro"), "scp")));
  TznExportAssets::set_system_has_family_for_test([](const QString&) { return false; });
  // The opposite case: nothing is installed, Source Code Pro has lost its file and Georgia never
  // had one. Of the three families only WenKai can still be embedded.
  QFile::remove(fonts + QStringLiteral("SourceCodePro-Regular.ttf"));
  option()->set_font_name(QStringLiteral("Georgia"));
  Captured<TznExportImage> missing;
  page = missing.page(QStringLiteral("x"));
  EXPECT_EQ(page.count(QLatin1String("@font-face")), 1);
  EXPECT_TRUE(page.contains(face(wenkai, "wenkai")));
}

TEST_F(PageExport, ImagePageMarksBlocksInTheMargin) {
  // With position 1 nothing stands between <main> and the content, so the comparison can begin
  // right after that tag.
  option()->set_show_avatar_when_export(1);
  Captured<TznExportImage> e;
  // One sheet holds every block kind compared below: a heading, a quote and a code block each with
  // an empty line, bullets at three depths given by TABs, and a numbered list with a nested item.
  const QString page = e.page(QStringLiteral("## Two\n> a\n> \n> c\n`` x\n`` \n- l0\n\t- l1\n\t\t- l2\n1. o\n\t2. p"));
  // The 6 is the length of "<main>", so body starts with the first block.
  const QString body = page.mid(page.indexOf(QLatin1String("<main>")) + 6);
  // The mark belongs to the block and not to each line: it sits inside the first paragraph, and
  // the paragraphs after it open with a plain <p>. The string therefore includes that first <p>.
  const QString quote_mark = QStringLiteral(
      "<p><span style=\"position: absolute; left:-38px; top:-20px; width:38px; display:inline-block; "
      "font-weight:500; font-family: 'Source Code Pro', 'Microsoft Yahei UI', 'Monaco', 'Consolas'; font-size: 50px; "
      "color: rgb(198, 201, 206); border-radius: 5px;\">“</span>");
  const QString code_mark = QStringLiteral(
      "<p><span style=\"white-space: nowrap;position: absolute; left:-42px; top:12px; width:38px; "
      "display:inline-block; font-weight:500; font-family: 'Source Code Pro', 'Menlo'; font-size: 22px; "
      "color: rgb(198, 201, 206); border-radius: 5px;\">&lt;/&gt;</span>");
  // The vertical guide line of a nested bullet, at an offset left of its text. An item has one
  // guide per level above it: l0 has none, l1 has one at -85, and l2 has two, at -147 and -85, the
  // farther one first.
  auto guide = [](int px) {
    return QStringLiteral("<span style=\"left: %1px\" class=\"borderStyle\">&nbsp;</span>").arg(px);
  };
  // Nested lists stand beside the item they follow, not inside it. Empty quote and code lines
  // become paragraphs holding &nbsp;, and the numbers written in the sheet turn into the start
  // values 1 and 2. The nested numbered item gets no guide.
  const QString expected =
      QStringLiteral("<h2><span style=\"position: absolute; left:-38px; padding-top:8px; width:38px; "
                     "display:inline-block; font-weight:500; font-family: 'Helvetica Neue', 'Helvetica'; "
                     "font-size: 22px; color: rgb(198, 201, 206); border-radius: 5px;\">H2</span>Two</h2>") +
      QStringLiteral("<blockquote>") + quote_mark + QStringLiteral("a</p><p>&nbsp;</p><p>c</p></blockquote>") +
      QStringLiteral("<pre><code>") + code_mark + QStringLiteral("x</p><p>&nbsp;</p></code></pre>") +
      QStringLiteral("<ul><li>l0</li><ul><li>") + guide(-85) + QStringLiteral("l1</li><ul><li>") + guide(-147) +
      guide(-85) + QStringLiteral("l2</li></ul></ul></ul>") +
      QStringLiteral("<ol start=\"1\"><li>o</li><ol start=\"2\"><li>p</li></ol></ol></main>");
  // Only the beginning is compared, because the avatar block follows after </main>.
  EXPECT_TRUE(body.startsWith(expected)) << body.toStdString();
}

TEST_F(PageExport, PdfPageHasAFooterOnEveryPageAndBreaksAtSeparators) {
  // The 200 letters make the footer far too wide, and the markup characters in front show that
  // escaping still holds when the text is cut.
  option()->set_export_footer(QStringLiteral("R&D <b>") + QString(200, u'w'));
  Captured<TznExportPDF> e;
  const QString page = e.page(QStringLiteral("# Title\na\n---\nb"));
  // Ends with the first w of the footer, so what is measured further down starts at the second
  // one.
  const QString footer_start = QStringLiteral(
      "</style></head><body><div class=\"page-footer\"><img src=\"data:image/png;base64,") +
      b64("POWEREDBY") +
      QStringLiteral("\" style=\"width: 42px;\" /><span style=\"font-family:'Microsoft Yahei UI','Helvetica Neue';"
                     "vertical-align: bottom;font-weight:300;font-size: 25px;color: rgb(153, 153, 153);"
                     "padding-left:10px; white-space:nowrap;overflow:hidden;text-overflow:ellipsis;\">R&amp;D &lt;b&gt;w");
  const qsizetype at = page.indexOf(footer_start);
  // The positions below are counted from here, so a footer that was not found has to stop the
  // test.
  ASSERT_GT(at, 0) << page.toStdString();
  // The footer is cut to 500 pixels and says so.
  const qsizetype end = page.indexOf(QLatin1String("</span></div>"), at);
  const QString shown = page.mid(at + footer_start.size(), end - at - footer_start.size());
  EXPECT_TRUE(shown.endsWith(QLatin1String("...")));
  // Uncut, 199 letters would follow the first one. With three dots at the end, a length below 200
  // means that at least three letters were dropped.
  EXPECT_LT(shown.size(), 200);
  // The separator turns into a pagebreak element between the paragraphs. The text sits in a table
  // because a table-footer-group is repeated on each printed page: the empty page-footer-space
  // cell keeps room there, so the text does not run under the footer.
  EXPECT_TRUE(page.mid(end).startsWith(
      QStringLiteral("</span></div><table><tbody><tr><td><div class=\"page\"><h1>Title</h1><p>a</p>"
                     "<div class=\"pagebreak\"> </div><p>b</p></div></td></tr></tbody><tfoot><tr><td>"
                     "<div class=\"page-footer-space\"> </div></td></tr></tfoot></table></body></html>")))
      << page.mid(end).toStdString();
  // The page carries the target's name as its title, which the engine takes for the PDF's.
  EXPECT_TRUE(page.startsWith(
      QStringLiteral("<html><head><meta charset=\"utf-8\" /><title>page</title><style>body {line-height: 1.6;")));
  EXPECT_TRUE(page.contains(QStringLiteral(
      "h1 {font-weight: bold; font-size: 22px; padding-left: 0px; margin:40px 0;}h2 {font-weight: bold; font-size: "
      "20px; padding-left: 0px; margin:20px 0;}")));
}

namespace {

// Gives the test access to the saving step alone, so it can supply the bytes itself without
// rendering a page.
class Snapshot : public TznExportImage {
 public:
  void save(const QByteArray& jpeg, const QString& target) { save_snapshot(jpeg, target); }
};

}  // namespace

TEST(ImageSnapshot, TakesAFreeNameWhenTheTargetAppearedDuringTheRendering) {
  const QString target = out_path(QStringLiteral("pic.jpg"));
  Snapshot s;
  // The name is still free here, so the file goes exactly where it was asked to go.
  s.save("first", target);
  EXPECT_EQ(read_file(target), "first");
  // After a save, export_file_name tells where the picture really went. Callers have to use it and
  // not the name they passed in, as the second save shows.
  EXPECT_EQ(s.export_file_name(), target);
  // The name is now taken, so the second picture goes to pic(1).jpg and the first file keeps its
  // bytes.
  s.save("second", target);
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(read_file(out_path(QStringLiteral("pic(1).jpg"))), "second");
  EXPECT_EQ(s.export_file_name(), out_path(QStringLiteral("pic(1).jpg")));
  // A missing folder is reported as an error; the save does not create it.
  EXPECT_THROW(s.save("x", out_path(QStringLiteral("no/such/folder/pic.jpg"))), TznExportError);
}

// Asks the real system and not a fake, so DejaVu Sans and the WenKai package have to be installed
// on the machine that runs this test.
TEST(SystemFonts, AnswersForInstalledFamiliesByAnyOfTheirNames) {
  EXPECT_TRUE(plat::system_has_font_family(QStringLiteral("DejaVu Sans")));
  EXPECT_TRUE(plat::system_has_font_family(QStringLiteral("dejavu sans")));
  // The WenKai package names its family in Chinese too, as pages ask for it.
  EXPECT_TRUE(plat::system_has_font_family(QStringLiteral("霞鹜文楷")));
  // A font lookup may offer the nearest substitute for an unknown name. That must not count as
  // installed, and neither must an empty name.
  EXPECT_FALSE(plat::system_has_font_family(QStringLiteral("No Such Family Anywhere")));
  EXPECT_FALSE(plat::system_has_font_family(QString()));
}

// A number wider than the list's indent would be cut at the page edge: from five digits, as
// the page counts it on from the list's start, it goes inside its item; shorter ones stay put.
TEST_F(PageExport, PdfPutsOnlyLongListNumbersInsideTheirItems) {
  Captured<TznExportPDF> e;
  // The page counts on from 9998 whatever number the sheet gives: b becomes 9999 with four digits
  // and stays put, c becomes 10000 and moves inside. The nested list counts for itself from 7, so
  // d is not affected.
  const QString page = e.page(QStringLiteral("9998. a\n1. b\n1. c\n\t7. d"));
  EXPECT_TRUE(page.contains(QStringLiteral(
      "<ol start=\"9998\"><li>a</li><li>b</li><li style=\"list-style-position: inside;\">c</li>"
      "<ol start=\"7\"><li>d</li></ol></ol>")))
      << page.toStdString();
}

// Code lines keep their indentation on both pages: the text keeps its leading blanks and TABs,
// and the page's preformatted block shows them.
TEST_F(PageExport, CodeLinesKeepTheirIndentation) {
  // The marker takes the two backticks and one blank. Of the five blanks in the second line four
  // are left, and the third line keeps both of its TABs.
  const QString sheet = QStringLiteral("`` def f(x):\n``     if x:\n`` \t\treturn 1");
  Captured<TznExportPDF> pdf;
  const QString page = pdf.page(sheet);
  // Without pre-wrap or a similar rule the engine would collapse the blanks, even though they are
  // in the page text.
  EXPECT_TRUE(page.contains(QLatin1String("pre code {white-space: pre-wrap;")));
  EXPECT_TRUE(page.contains(QLatin1String("<pre><code><p>def f(x):</p><p>    if x:</p><p>\t\treturn 1</p></code></pre>")))
      << page.toStdString();
  Captured<TznExportImage> image;
  const QString picture = image.page(sheet);
  EXPECT_TRUE(picture.contains(QLatin1String("pre code {white-space: pre-wrap;")));
  // The match starts at the text and not at <pre>, because the image page puts its code mark
  // between the first <p> and the first line.
  EXPECT_TRUE(picture.contains(QLatin1String("def f(x):</p><p>    if x:</p><p>\t\treturn 1</p></code></pre>")))
      << picture.toStdString();
}
