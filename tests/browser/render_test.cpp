// Off-screen rendering: measuring, full-height JPEG snapshots, A4 PDFs, load events and errors,
// navigation and pop-up interception, and a missing engine.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMarginsF>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QUrl>

#include "browser/browser_test_support.h"
#include "common/test_support.h"
#include "platform/browser/browser_process.h"
#include "platform/paths.h"
#include "platform/settings.h"

using namespace browsertest;
using plat::TznWindowlessBrowser;

namespace {

// A page of the given height: a lime band at the top, a yellow one at the bottom, blue between.
QByteArray tall_page(int height) {
  return QStringLiteral(
             "<html><body style='margin:0'><div style='height:%1px;background:#0000ff'></div>"
             "<div style='position:absolute;top:0;width:100%;height:40px;background:#00ff00'></div>"
             "<div style='position:absolute;top:%2px;width:100%;height:40px;background:#ffff00'></div></body></html>")
      .arg(height)
      .arg(height - 40)
      .toUtf8();
}

bool near(QRgb c, QRgb want) {
  return qAbs(qRed(c) - qRed(want)) < 40 && qAbs(qGreen(c) - qGreen(want)) < 40 && qAbs(qBlue(c) - qBlue(want)) < 40;
}

QImage snapshot(TznWindowlessBrowser& b) {
  QByteArray jpeg;
  QString error = QStringLiteral("no answer");
  b.snapshot_jpeg([&](const QByteArray& j, const QString& e) { jpeg = j, error = e; });
  testsupport::wait_until([&] { return !jpeg.isEmpty() || error != QLatin1String("no answer"); }, 120000);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_TRUE(jpeg.startsWith("\xff\xd8"));
  return QImage::fromData(jpeg, "jpeg");
}

void expect_tall_image(const QImage& img, int height) {
  ASSERT_EQ(img.size(), QSize(800, height));
  EXPECT_TRUE(near(img.pixel(400, 5), qRgb(0, 255, 0)));
  EXPECT_TRUE(near(img.pixel(400, height / 2), qRgb(0, 0, 255)));
  EXPECT_TRUE(near(img.pixel(400, height - 5), qRgb(255, 255, 0)));
  EXPECT_TRUE(near(img.pixel(400, height - 60), qRgb(0, 0, 255)));
}

// The margins of the first PDF page, read from its content: the engine scales its drawing
// to points ("s 0 0 -s 0 page_height cm") and clips it to the printable area ("x y w h re").
QMarginsF first_page_margins(const QByteArray& pdf, QSizeF page) {
  const QRegularExpression area(QStringLiteral("([\\d.]+) 0 0 -[\\d.]+ 0 [\\d.]+ cm\\s+q\\s+([\\d.]+) ([\\d.]+) ([\\d.]+) ([\\d.]+) re"));
  qsizetype pos = 0;
  while ((pos = pdf.indexOf("stream", pos)) >= 0) {
    const qsizetype start = pdf.indexOf('\n', pos) + 1;
    const qsizetype end = pdf.indexOf("endstream", start);
    if (start <= 0 || end < 0) break;
    QByteArray out(1 << 20, '\0');
    uLongf out_len = uLongf(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len,
                   reinterpret_cast<const Bytef*>(pdf.constData() + start), uLong(end - start)) == Z_OK) {
      const auto m = area.match(QString::fromLatin1(out.left(qsizetype(out_len))));
      if (m.hasMatch()) {
        const double k = m.captured(1).toDouble();
        const double x = m.captured(2).toDouble() * k, y = m.captured(3).toDouble() * k;
        const double w = m.captured(4).toDouble() * k, h = m.captured(5).toDouble() * k;
        return QMarginsF(x, y, page.width() - x - w, page.height() - y - h);
      }
    }
    pos = end + 9;
  }
  return {};
}

}  // namespace

TEST(OffscreenRender, MeasuresCapturesAndPrintsATallPage) {
  use_built_subprocess();
  TznWindowlessBrowser b(QSize(800, 100));
  ASSERT_TRUE(create_browser(b)) << "Chromium did not start";

  // Taller than the engine's largest texture (16,384 px), short enough to stay quick.
  const int height = 17000;
  ASSERT_EQ(load_and_wait(b, QUrl::fromLocalFile(write_page(QStringLiteral("tall.html"), tall_page(height))).toString()),
            200);
  int measured = 0;
  b.measure_height([&](int h) { measured = h; });
  ASSERT_TRUE(testsupport::wait_until([&] { return measured != 0; }, 30000));
  EXPECT_EQ(measured, height);

  b.resize(QSize(800, measured));
  expect_tall_image(snapshot(b), height);

  // Taken in slices when the engine cannot capture the whole height at once (two whole slices
  // and a shorter last one).
  TznWindowlessBrowser::set_capture_tile_limit(6000);
  expect_tall_image(snapshot(b), height);
  TznWindowlessBrowser::set_capture_tile_limit(0);

  // A4 with the export's margins: 36 pt at the top, left and right, 20 pt at the bottom.
  const QString pdf_path = testsupport::test_root() + QStringLiteral("/tmp/out.pdf");
  int result = 0;
  b.print_pdf(pdf_path, plat::TznPdfMargins{}, [&](bool ok, const QString& e) {
    result = ok ? 1 : -1;
    EXPECT_TRUE(e.isEmpty()) << e.toStdString();
  });
  ASSERT_TRUE(testsupport::wait_until([&] { return result != 0; }, 120000));
  ASSERT_EQ(result, 1);
  QFile f(pdf_path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray pdf = f.readAll();
  EXPECT_TRUE(pdf.startsWith("%PDF-"));
  const auto box = QRegularExpression(QStringLiteral("/MediaBox \\[0 0 ([\\d.]+) ([\\d.]+)\\]")).match(QString::fromLatin1(pdf));
  ASSERT_TRUE(box.hasMatch());
  EXPECT_NEAR(box.captured(1).toDouble(), 595.28, 1.5);
  EXPECT_NEAR(box.captured(2).toDouble(), 841.89, 1.5);
  // 17,000 px of content fill many pages.
  EXPECT_GT(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page "), 10);
  const QMarginsF margins = first_page_margins(pdf, QSizeF(box.captured(1).toDouble(), box.captured(2).toDouble()));
  EXPECT_NEAR(margins.top(), 36, 1);
  EXPECT_NEAR(margins.left(), 36, 1);
  EXPECT_NEAR(margins.right(), 36, 1);
  EXPECT_NEAR(margins.bottom(), 20, 1);
}

TEST(OffscreenRender, ReportsLoadsErrorsNavigationAndPopups) {
  use_built_subprocess();
  LoopbackServer server;
  server.add(QStringLiteral("/ok"), "<html><body><a id=go href='/blocked'>go</a><a id=ok href='/second'>ok</a>"
                                    "<a id=pop href='/popup' target=_blank>pop</a></body></html>");
  server.add(QStringLiteral("/second"), "<html><body>second</body></html>");
  server.add(QStringLiteral("/gone"), "<html><body>gone</body></html>", 404);

  TznWindowlessBrowser b(QSize(800, 600));
  QStringList asked;
  b.set_navigation_filter([&](const QString& url, bool) {
    asked << url;
    return !url.endsWith(QLatin1String("/blocked"));
  });
  QList<int> errors;
  QStringList started, ended, popups;
  QObject::connect(&b, &TznWindowlessBrowser::load_error, [&](int code, const QString&, const QString&) { errors << code; });
  QObject::connect(&b, &TznWindowlessBrowser::load_started, [&](const QString& u) { started << u; });
  QObject::connect(&b, &TznWindowlessBrowser::load_ended, [&](const QString& u, int) { ended << u; });
  QObject::connect(&b, &TznWindowlessBrowser::popup_blocked, [&](const QString& u) { popups << u; });
  ASSERT_TRUE(create_browser(b)) << "Chromium did not start";

  // Load events carry the main frame's address and the HTTP status.
  EXPECT_EQ(load_and_wait(b, server.url(QStringLiteral("/ok"))), 200);
  EXPECT_EQ(started.value(0), server.url(QStringLiteral("/ok")));
  EXPECT_EQ(ended.value(0), server.url(QStringLiteral("/ok")));
  EXPECT_EQ(b.main_frame_url(), server.url(QStringLiteral("/ok")));
  EXPECT_EQ(load_and_wait(b, server.url(QStringLiteral("/gone"))), 404);

  // A refused connection and a missing file are load errors with Chromium's codes.
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 port = closed.serverPort();
  closed.close();
  errors.clear();
  EXPECT_EQ(load_and_wait(b, QStringLiteral("http://127.0.0.1:%1/").arg(port)), -1);
  EXPECT_EQ(errors, QList<int>{-102});
  errors.clear();
  EXPECT_EQ(load_and_wait(b, QUrl::fromLocalFile(testsupport::test_root() + "/tmp/none.html").toString()), -1);
  EXPECT_EQ(errors, QList<int>{-6});

  // A navigation the filter refuses is cancelled (aborted), one it allows goes ahead.
  ASSERT_EQ(load_and_wait(b, server.url(QStringLiteral("/ok"))), 200);
  errors.clear();
  b.run_script(QStringLiteral("document.getElementById('go').click(); 1"), [](const QVariant&, const QString&) {});
  ASSERT_TRUE(testsupport::wait_until([&] { return !errors.isEmpty(); }, 15000));
  EXPECT_EQ(errors, QList<int>{-3});
  EXPECT_TRUE(asked.contains(server.url(QStringLiteral("/blocked"))));
  EXPECT_EQ(b.main_frame_url(), server.url(QStringLiteral("/ok")));
  ended.clear();
  b.run_script(QStringLiteral("document.getElementById('ok').click(); 1"), [](const QVariant&, const QString&) {});
  ASSERT_TRUE(testsupport::wait_until([&] { return !ended.isEmpty(); }, 15000));
  EXPECT_EQ(ended.value(0), server.url(QStringLiteral("/second")));

  // A pop-up is reported and never opened.
  ASSERT_EQ(load_and_wait(b, server.url(QStringLiteral("/ok"))), 200);
  // A real click carries a user gesture, so the engine's own pop-up blocker lets it through.
  QPoint at;
  b.run_script(QStringLiteral("(() => { const r = document.getElementById('pop').getBoundingClientRect();"
                              " return [r.x + r.width / 2, r.y + r.height / 2]; })()"),
               [&](const QVariant& v, const QString&) { at = QPoint(v.toList().value(0).toInt(), v.toList().value(1).toInt()); });
  ASSERT_TRUE(testsupport::wait_until([&] { return !at.isNull(); }, 10000));
  b.dispatch_mouse("mousePressed", at, "left", 1, 1, 0);
  b.dispatch_mouse("mouseReleased", at, "left", 0, 1, 0);
  ASSERT_TRUE(testsupport::wait_until([&] { return !popups.isEmpty(); }, 15000));
  EXPECT_EQ(popups.value(0), server.url(QStringLiteral("/popup")));
  const auto popup_pages = [&] {
    int n = -1;
    plat::TznBrowserProcess::instance()->command("Target.getTargets", plat::Json::object(), {},
        [&](const plat::Json& r, const QString&) {
          n = 0;
          for (const plat::Json& t : r.value("targetInfos", plat::Json::array()))
            if (plat::json_text(t, "type") == QLatin1String("page") && plat::json_text(t, "url").endsWith(QLatin1String("/popup"))) ++n;
        });
    testsupport::wait_until([&] { return n >= 0; }, 10000);
    return n;
  };
  // Give the pop-up the time to come into being before checking that it is gone.
  testsupport::wait_until([] { return false; }, 1000);
  EXPECT_TRUE(testsupport::wait_until([&] { return popup_pages() == 0; }, 5000));

  bool closed_seen = false;
  QObject::connect(&b, &TznWindowlessBrowser::closed, [&] { closed_seen = true; });
  b.close();
  EXPECT_TRUE(testsupport::wait_until([&] { return closed_seen; }, 10000));

  // Shutting the engine down leaves neither a process nor the private profile folder behind.
  const QString profiles = plat::private_temp_dir() + QStringLiteral("browser-profile-");
  EXPECT_FALSE(processes_mentioning(profiles).isEmpty());
  plat::TznBrowserProcess::instance()->shutdown();
  EXPECT_TRUE(processes_mentioning(profiles).isEmpty());
  EXPECT_TRUE(QDir(plat::private_temp_dir()).entryList({QStringLiteral("browser-profile-*")}, QDir::AllEntries).isEmpty());
}

TEST(OffscreenRender, MissingChromiumIsAClearError) {
  use_built_subprocess();
  plat::TznBrowserProcess::instance()->shutdown();
  QSettings ini(plat::registry_path(), QSettings::IniFormat);
  ini.setValue(QStringLiteral("deploy/chromium"), QString(testsupport::test_root() + QStringLiteral("/no/chromium")));
  ini.sync();
  TznWindowlessBrowser b;
  QString reason;
  QObject::connect(&b, &TznWindowlessBrowser::browser_failed, [&](const QString& r) { reason = r; });
  b.create(QStringLiteral("about:blank"));
  ASSERT_TRUE(testsupport::wait_until([&] { return !reason.isEmpty(); }, 5000));
  EXPECT_TRUE(reason.contains(QStringLiteral("Chromium"))) << reason.toStdString();
  EXPECT_FALSE(b.is_created());
}
