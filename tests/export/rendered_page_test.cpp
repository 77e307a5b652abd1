// The image and PDF exports rendered by the real browser engine from a sheet with every kind
// of block: the JPEG's width, cover band and heading colour, the PDF's paper, pages, footer
// and Chinese text, and an existing target replaced.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include "common/test_support.h"
#include "export/export_image.h"
#include "export/export_pdf.h"
#include "export/export_test_support.h"
#include "foundation/options.h"
#include "platform/browser/browser_process.h"
#include "store/user_mgr.h"

using namespace exporttest;

namespace {

const char kSheet[] =
    "# Rendered sheet 标题\n"
    "Plain text with **bold**, *italic*, ~~deleted~~, ::marked:: and `code`.\n"
    "Visit https://example.org/page or write to me@example.org.\n"
    "> A quote line\n"
    "> 第二行引用\n"
    "`` int main() { return 0; }\n"
    "`` \n"
    "- first bullet\n"
    "\t- nested bullet\n"
    "\t\t- deeper bullet\n"
    "1. one\n"
    "2. two\n"
    "%% a comment\n"
    "## 第二章\n"
    "中文段落：霞鹜文楷的测试文字。\n";

QByteArray output_of(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  return p.readAllStandardOutput();
}

// Runs one export to its end and answers whether the target exists.
bool render(TznExport* exporter, const QString& sheet, const QString& target) {
  FinishRecorder rec;
  exporter->set_delegate(&rec);
  EXPECT_TRUE(exporter->export_content(sheet, target));
  EXPECT_TRUE(testsupport::wait_until([&] { return rec.calls > 0; }, 240000));
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(exporter->last_error().isEmpty()) << exporter->last_error().toStdString();
  return rec.target_exists;
}

// Mean of blue minus red over a band of rows: the cover band is bluish, the paper is not.
double blueness(const QImage& image, int top, int bottom) {
  double sum = 0;
  int n = 0;
  for (int y = qMax(0, top); y < qMin(image.height(), bottom); y += 2)
    for (int x = 100; x < 700; x += 4) {
      const QRgb p = image.pixel(x, y);
      sum += qBlue(p) - qRed(p);
      ++n;
    }
  return n ? sum / n : 0;
}

// Pixels of a band close to the colour of headings and links.
int heading_pixels(const QImage& image, int top, int bottom) {
  int n = 0;
  for (int y = qMax(0, top); y < qMin(image.height(), bottom); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qAbs(qRed(p) - 42) + qAbs(qGreen(p) - 140) + qAbs(qBlue(p) - 243) < 60) ++n;
    }
  return n;
}

class RenderedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::TznBrowserProcess::set_subprocess_path(testsupport::binary_dir() + QStringLiteral("/subprocess"));
    user_mgr()->save_token(QStringLiteral("token"));
    user_mgr()->save_name(QStringLiteral("<i>Eve</i>"));
    option()->set_export_footer(QStringLiteral("Footer R&D"));
  }
};

}  // namespace

TEST_F(RenderedPage, JpegIs800WideWithTheCoverBandWhereTheUserWantsIt) {
  for (int position : {0, 1, 2}) {
    SCOPED_TRACE(position);
    option()->set_show_avatar_when_export(position);
    const QString target = out_path(QStringLiteral("sheet%1.jpg").arg(position));
    // An existing file of that name is replaced, not kept beside a numbered copy.
    write_file(target, "an older file");
    auto* exporter = new TznExportImage;
    ASSERT_TRUE(render(exporter, QString::fromUtf8(kSheet) + QStringLiteral("---\nAfter the rule"), target));
    delete exporter;
    EXPECT_FALSE(QFile::exists(out_path(QStringLiteral("sheet%1(1).jpg").arg(position))));
    const QList<QByteArray> size = output_of(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), target}).split(' ');
    ASSERT_EQ(size.size(), 2);
    EXPECT_EQ(size[0], "800");
    const QImage image = QImage::fromData(read_file(target), "jpeg");
    ASSERT_EQ(image.height(), size[1].toInt());
    const int h = image.height();
    const double top = blueness(image, 10, 80), bottom = blueness(image, h - 170, h - 110);
    EXPECT_EQ(top > 12, position == 0) << top;
    EXPECT_EQ(bottom > 12, position == 1) << bottom;
    EXPECT_LT(qMin(top, bottom), 4);
    // The first heading, below the band or at the top of the page.
    const int first = position == 0 ? 190 : 0;
    EXPECT_GT(heading_pixels(image, first, first + 400), 60);
    // For a reviewer's eye.
    const QString screens = testsupport::binary_dir() + QStringLiteral("/screens/");
    QDir().mkpath(screens);
    QFile::remove(screens + QStringLiteral("export_image_%1.jpg").arg(position));
    QFile::copy(target, screens + QStringLiteral("export_image_%1.jpg").arg(position));
  }
}

TEST_F(RenderedPage, PdfIsA4WithTheFooterOnEveryPageAndAPageForEachSeparator) {
  const QString target = out_path(QStringLiteral("Trip <notes> & plans.pdf"));
  write_file(target, "an older file");
  auto* exporter = new TznExportPDF;
  ASSERT_TRUE(render(exporter,
                     QString::fromUtf8(kSheet) + QStringLiteral("`` def f(x):\n``     if x:\n`` \t\treturn 1\n") +
                         QStringLiteral("---\nPage two\n---\nPage three\n***\nPage four"),
                     target));
  delete exporter;
  const QString screens = testsupport::binary_dir() + QStringLiteral("/screens/");
  QDir().mkpath(screens);
  QFile::remove(screens + QStringLiteral("export_pdf.pdf"));
  QFile::copy(target, screens + QStringLiteral("export_pdf.pdf"));
  const QString info = QString::fromUtf8(output_of(QStringLiteral("pdfinfo"), {target}));
  EXPECT_TRUE(info.contains(QLatin1String("(A4)"))) << info.toStdString();
  // The document's title is the file's name, not the temporary page the engine printed.
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+Trip <notes> & plans\\n")))) << info.toStdString();
  const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
  ASSERT_TRUE(pages.hasMatch());
  EXPECT_GE(pages.captured(1).toInt(), 4);
  QStringList texts = QString::fromUtf8(output_of(QStringLiteral("pdftotext"), {target, QStringLiteral("-")})).split(u'\f');
  if (!texts.isEmpty() && texts.last().trimmed().isEmpty()) texts.removeLast();
  ASSERT_EQ(texts.size(), pages.captured(1).toInt());
  for (const QString& page : std::as_const(texts)) EXPECT_TRUE(page.contains(QLatin1String("Footer R&D"))) << page.toStdString();
  const QString all = texts.join(u'\n');
  EXPECT_TRUE(all.contains(QStringLiteral("中文段落"))) << all.toStdString();
  EXPECT_TRUE(all.contains(QStringLiteral("Page four")));
  EXPECT_FALSE(all.contains(QStringLiteral("a comment")));
  // Code lines keep their indentation: each indented line starts right of the one before.
  const QStringList laid_out =
      QString::fromUtf8(output_of(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), target, QStringLiteral("-")}))
          .split(u'\n');
  auto column = [&](const char* text) {
    for (const QString& line : laid_out)
      if (line.contains(QLatin1String(text))) return int(line.indexOf(QLatin1String(text)));
    return -1;
  };
  const int def = column("def f(x):"), if_x = column("if x:"), ret = column("return 1");
  EXPECT_GE(def, 0) << laid_out.join(u'\n').toStdString();
  EXPECT_GT(if_x, def) << laid_out.join(u'\n').toStdString();
  EXPECT_GT(ret, if_x) << laid_out.join(u'\n').toStdString();
}

TEST_F(RenderedPage, PdfHoldsEveryCharacterOfLinesWiderThanThePage) {
  // Lines with no place to break and lines with blanks, each far wider than the page.
  QString hash, sentence, address = QStringLiteral("https://example.org/"), code = QStringLiteral("`` ");
  for (int i = 0; i < 260; ++i) hash += QChar(u"0123456789abcdef"[(i * 7) % 16]);
  while (sentence.size() < 330) sentence += QStringLiteral("word%1 ").arg(sentence.size());
  while (address.size() < 300) address += QStringLiteral("path%1/").arg(address.size());
  for (int i = 0; i < 12; ++i) code += QStringLiteral("call_a_function_named_%1(argument);").arg(i);
  const QStringList lines = {hash, sentence.trimmed(), address, code, QStringLiteral("- ") + hash};
  const QString target = out_path(QStringLiteral("wide.pdf"));
  auto* exporter = new TznExportPDF;
  ASSERT_TRUE(render(exporter, lines.join(u'\n'), target));
  delete exporter;
  auto squeezed = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
  const QString text = squeezed(QString::fromUtf8(output_of(QStringLiteral("pdftotext"), {target, QStringLiteral("-")})));
  for (QString line : lines) {
    if (line.startsWith(QLatin1String("`` "))) line = line.mid(3);
    if (line.startsWith(QLatin1String("- "))) line = line.mid(2);
    EXPECT_TRUE(text.contains(squeezed(line))) << line.toStdString() << "\n--- pdftotext:\n" << text.toStdString();
  }
}

// Fault: the number of an ordered item hangs left of the list's 60 px indent, so a number of
// six digits or more (a date written as "20240315.") loses its leading digits at the page edge.
TEST_F(RenderedPage, PdfKeepsEveryDigitOfALongListNumber) {
  const QStringList numbers = {QStringLiteral("20240315"), QStringLiteral("1234567"), QStringLiteral("2147483647"),
                             QStringLiteral("123456"), QStringLiteral("99999")};
  QString sheet;
  for (const QString& n : numbers) sheet += n + QStringLiteral(". item numbered ") + n + QStringLiteral("\n\n");
  const QString target = out_path(QStringLiteral("numbers.pdf"));
  auto* exporter = new TznExportPDF;
  ASSERT_TRUE(render(exporter, sheet, target));
  delete exporter;
  const QString text = QString::fromUtf8(output_of(QStringLiteral("pdftotext"), {target, QStringLiteral("-")}));
  for (const QString& n : numbers)
    EXPECT_TRUE(text.contains(n + QStringLiteral(". item numbered ") + n)) << n.toStdString() << "\n--- pdftotext:\n"
                                                                          << text.toStdString();
}
