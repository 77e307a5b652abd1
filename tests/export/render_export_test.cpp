// The rendered exports end to end through the off-screen browser: a JPEG snapshot at the
// page's full height, a PDF, a step that runs out of time and an engine that cannot start.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QSettings>

#include "common/test_support.h"
#include "export/export_printing.h"
#include "export/export_test_support.h"
#include "export/render_browser.h"
#include "foundation/utils.h"
#include "platform/browser/browser_process.h"
#include "platform/settings.h"

using namespace exporttest;

namespace {

class ImageExport : public TznExportHTMLPrinting {
 protected:
  int get_page_width() override { return 800; }
  void save_snapshot(const QByteArray& jpeg, const QString& file_name) override {
    QSaveFile f(file_name);
    if (!f.open(QIODevice::WriteOnly) || f.write(jpeg) != jpeg.size() || !f.commit())
      throw TznExportError(QStringLiteral("cannot save"));
  }
};

class PdfExport : public TznExportHTMLPrinting {
 protected:
  bool is_pdf() override { return true; }
};

// Frees the exporter when it reports, as the sheet list does.
struct FreeingRecorder : FinishRecorder {
  void export_finished(TznExport* e, bool exists) override {
    FinishRecorder::export_finished(e, exists);
    delete e;
  }
};

// Runs one export to its end; the temporary page exists while it runs and is gone after.
bool run_export(TznExportHTMLPrinting* exporter, const QString& content, const QString& target, QString* error) {
  FreeingRecorder rec;
  exporter->set_delegate(&rec);
  exporter->export_content(content, target);
  const QString temp = exporter->temp_file();
  EXPECT_EQ(rec.calls, 0);
  EXPECT_TRUE(temp.endsWith(QLatin1String(".html")) && QFile::exists(temp)) << temp.toStdString();
  EXPECT_TRUE(testsupport::wait_until([&] { return rec.calls > 0; }, 240000));
  if (rec.calls == 0) return false;
  EXPECT_EQ(rec.calls, 1);
  EXPECT_FALSE(QFile::exists(temp));
  // The exporter is freed; a late answer of the browser must not reach it.
  testsupport::wait_until([] { return false; }, 300);
  EXPECT_EQ(rec.calls, 1);
  if (error) *error = rec.target_exists ? QString() : QStringLiteral("no target");
  return rec.target_exists;
}

QString sample_sheet() {
  QString s = QStringLiteral("# Render test\n- first\n\t- second\n> a quote\n`` code <b>\n**bold** and ~~gone~~\n");
  for (int i = 0; i < 60; ++i) s += QStringLiteral("Line %1 of the sheet\n").arg(i);
  return s;
}

}  // namespace

TEST(RenderExport, RendersJpegAndPdfAndEndsStepsThatRunOutOfTime) {
  plat::TznBrowserProcess::set_subprocess_path(testsupport::binary_dir() + QStringLiteral("/subprocess"));

  // JPEG: 800 pixels wide, as tall as the page.
  const QString jpg = out_path(QStringLiteral("sheet.jpg"));
  ASSERT_TRUE(run_export(new ImageExport, sample_sheet(), jpg, nullptr));
  const QImage image = QImage::fromData(read_file(jpg), "jpeg");
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 800);
  EXPECT_GT(image.height(), 60 * 20);
  EXPECT_LE(image.height(), TznRenderBrowser::kMaxPageHeight);
  // A white page with dark text: the top-left corner is white.
  EXPECT_GT(qGray(image.pixel(2, 2)), 240);

  // PDF printed by the engine.
  const QString pdf = out_path(QStringLiteral("sheet.pdf"));
  ASSERT_TRUE(run_export(new PdfExport, sample_sheet(), pdf, nullptr));
  EXPECT_TRUE(read_file(pdf).startsWith("%PDF-"));

  // A step that runs out of time ends the export as failed, without a target.
  TznRenderBrowser::set_step_time_limit(TznRenderBrowser::State::Loading, 0);
  const QString late = out_path(QStringLiteral("late.pdf"));
  EXPECT_FALSE(run_export(new PdfExport, sample_sheet(), late, nullptr));
  EXPECT_FALSE(QFile::exists(late));
  TznRenderBrowser::set_step_time_limit(TznRenderBrowser::State::Loading, -1);
}

TEST(RenderExport, EngineThatCannotStartEndsTheExport) {
  plat::TznBrowserProcess::set_subprocess_path(testsupport::binary_dir() + QStringLiteral("/subprocess"));
  QSettings ini(plat::registry_path(), QSettings::IniFormat);
  ini.setValue(QStringLiteral("deploy/chromium"), QString(testsupport::test_root() + QStringLiteral("/no/chromium")));
  ini.sync();

  auto* exporter = new ImageExport;
  FinishRecorder rec;
  exporter->set_delegate(&rec);
  const QString target = out_path(QStringLiteral("never.jpg"));
  EXPECT_TRUE(exporter->export_content(QStringLiteral("# x"), target));
  const QString temp = exporter->temp_file();
  // A second export of the same exporter while the first runs is refused and touches nothing.
  const QString second = out_path(QStringLiteral("second.jpg"));
  EXPECT_FALSE(exporter->export_content(QStringLiteral("# y"), second));
  EXPECT_EQ(exporter->temp_file(), temp);
  ASSERT_TRUE(testsupport::wait_until([&] { return rec.calls > 0; }, 30000));
  EXPECT_FALSE(rec.target_exists);
  EXPECT_FALSE(QFile::exists(temp));
  EXPECT_FALSE(QFile::exists(target));
  EXPECT_FALSE(QFile::exists(second));
  EXPECT_TRUE(exporter->last_error().contains(QStringLiteral("browser"))) << exporter->last_error().toStdString();
  testsupport::wait_until([] { return false; }, 300);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_TRUE(QDir(get_temp_dir()).entryList({QStringLiteral("*.html")}, QDir::Files).isEmpty());
  // Once the first has ended, the exporter takes the next export.
  EXPECT_TRUE(exporter->export_content(QStringLiteral("# y"), second));
  ASSERT_TRUE(testsupport::wait_until([&] { return rec.calls > 1; }, 30000));
  delete exporter;
}

namespace {

// A snapshot handler that fails with something other than a standard error.
class ThrowingSnapshot : public TznExportHTMLPrinting {
 public:
  void deliver(const QByteArray& jpeg) { on_snapshot_available(jpeg); }

 protected:
  void save_snapshot(const QByteArray&, const QString&) override { throw 42; }
};

}  // namespace

TEST(RenderExport, SnapshotThatCannotBeSavedEndsTheExportAsFailed) {
  ThrowingSnapshot exporter;
  FinishRecorder rec;
  exporter.set_delegate(&rec);
  EXPECT_NO_THROW(exporter.deliver(QByteArray("jpeg")));
  ASSERT_TRUE(testsupport::wait_until([&] { return rec.calls > 0; }, 5000));
  EXPECT_EQ(rec.calls, 1);
  EXPECT_FALSE(rec.target_exists);
  EXPECT_FALSE(exporter.last_error().isEmpty());
}
