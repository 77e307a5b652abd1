/*
 * Passes a sheet's HTML to an off-screen browser through a temporary file and turns the browser's
 * callbacks into one end report. save_html starts the run; the PDF, snapshot and error callbacks
 * all meet in export_done, which queues close_and_report on the main thread. There a browser still
 * held is terminated and deleted before finish_export runs.
 */
#include "export/export_printing.h"

#include <QFile>

#include "export/render_browser.h"
#include "foundation/thread.h"
#include "foundation/utils.h"

namespace {
constexpr int kSnapshotDelayMs = 500;
}

TznExportHTMLPrinting::TznExportHTMLPrinting() : m_guard(std::make_unique<QObject>()) {}

TznExportHTMLPrinting::~TznExportHTMLPrinting() {
  m_guard.reset();  // drops every queued call of this export
  delete m_thread;  // closes its page
  remove_temp_file();
}

void TznExportHTMLPrinting::remove_temp_file() {
  if (m_tempfile.isEmpty()) return;
  QFile::remove(m_tempfile);
  m_tempfile.clear();
}

void TznExportHTMLPrinting::save_html(const QString& html, const QString& file_name) {
  m_tempfile = new_temp_path() + QStringLiteral(".html");
  save_utf8_file(m_tempfile, html);
  m_export_filename = file_name;
  // Without this reset, export_done would ignore the end of a second export made with the same
  // object.
  m_done = false;
  if (is_pdf()) {
    m_thread = TznRenderBrowser::create_for_print_pdf(m_tempfile, file_name);
    m_thread->set_on_pdf_done([this] { on_pdf_done(); });
  } else {
    m_thread = new TznRenderBrowser(m_tempfile, get_page_width(), 0, kSnapshotDelayMs);
    m_thread->set_on_snapshot_available([this](const QByteArray& jpeg) { on_snapshot_available(jpeg); });
  }
  m_thread->set_on_error([this] {
    set_last_error(m_thread->error_text());
    export_done(true);
  });
  m_thread->start();
}

void TznExportHTMLPrinting::abort_export() {
  // Destroying the old guard nulls the QPointer held by calls already queued, so they return
  // without touching this object; the new guard serves the next export.
  m_guard = std::make_unique<QObject>();
  delete std::exchange(m_thread, nullptr);
  remove_temp_file();
}

void TznExportHTMLPrinting::on_snapshot_available(const QByteArray& jpeg) {
  bool failed = false;
  try {
    if (!jpeg.isEmpty()) save_snapshot(jpeg, m_export_filename);
  } catch (const std::exception& e) {
    set_last_error(QString::fromUtf8(e.what()));
    failed = true;
  } catch (...) {
    set_last_error(QStringLiteral("The snapshot could not be saved."));
    failed = true;
  }
  export_done(failed);
}

void TznExportHTMLPrinting::on_pdf_done() { export_done(false); }

void TznExportHTMLPrinting::export_done(bool failed) {
  // The first end wins: an error that follows a finished PDF queues no second report.
  if (m_done) return;
  m_done = true;
  TznThread::dispatch_to_main_thread(nullptr, [guard = QPointer<QObject>(m_guard.get()), this, failed] {
    if (guard) close_and_report(failed);
  });
}

void TznExportHTMLPrinting::close_and_report(bool failed) {
  remove_temp_file();
  if (!m_thread) return finish_export(false);
  m_thread->terminate([guard = QPointer<QObject>(m_guard.get()), this, failed] {
    if (!guard) return;
    delete std::exchange(m_thread, nullptr);
    // The name is read this late because save_snapshot may have changed it; a run without errors
    // still reports false when no such file exists.
    finish_export(!failed && QFile::exists(m_export_filename));
  });
}
