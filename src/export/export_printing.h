// The base of the exports that a browser renders: the sheet's HTML goes to a temporary file
// in the private temporary folder, an off-screen browser loads it and either prints it to the
// target PDF or takes a JPEG snapshot, and the export reports its end to the delegate on the
// main thread once the browser has closed. A browser that cannot be created, a page that does
// not load, a step that runs out of time or a result that cannot be saved ends the export
// with target_exists false; the temporary file is removed on every path.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <memory>

#include "export/export_html.h"

class TznRenderBrowser;

class TznExportHTMLPrinting : public TznExportHTML {
 public:
  TznExportHTMLPrinting();
  ~TznExportHTMLPrinting() override;

  // The temporary HTML file of a running export (empty when none).
  QString temp_file() const { return m_tempfile; }
  // The file the export writes: the target, or the free name the result was saved under
  // when the target's name was taken again during the rendering.
  QString export_file_name() const { return m_export_filename; }

 protected:
  // View width of the snapshot in pixels.
  virtual int get_page_width() { return 400; }
  virtual int get_page_height() { return 0; }  // not used by the rendering
  virtual bool is_pdf() { return false; }
  // Saves the snapshot for the target; raise TznExportError when it cannot be saved.
  virtual void save_snapshot(const QByteArray& jpeg, const QString& file_name) {
    (void)jpeg;
    (void)file_name;
  }

  void save_html(const QString& html, const QString& file_name) override;
  bool notify_on_return() override { return false; }
  void abort_export() override;

  void on_snapshot_available(const QByteArray& jpeg);
  void on_pdf_done();
  // Ends the export: queued to the main thread, removes the temporary file, closes the
  // browser and tells the delegate whether the target exists.
  void export_done(bool failed);

  QString m_tempfile;
  QString m_export_filename;  // the target; a subclass that saves elsewhere updates it
  TznRenderBrowser* m_thread = nullptr;

 private:
  void remove_temp_file();
  void close_and_report(bool failed);

  // Queued calls of this export are made for this object and dropped when it is gone.
  std::unique_ptr<QObject> m_guard;
  bool m_done = false;
};
