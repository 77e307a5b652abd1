// The off-screen browser of the rendered exports: loads one local HTML file in a windowless
// browser and either prints it to a PDF file or takes a JPEG snapshot of it, growing the view
// to the page's full height first.
//
// The browser layer is driven from the main thread and answers there, so this is a state
// machine on the main thread rather than a thread of its own: create the page -> load ->
// (automatic height: measure -> resize -> reload -> loaded again) -> wait -> snapshot, or
// load -> print. Every step has a time limit; a step that fails or runs out of time ends the
// job in the failed state and raises the error listener. The listeners run on the main thread
// from within the browser's callbacks: they must not free this object (use terminate()).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <functional>

#include "platform/browser/windowless_browser.h"

class TznRenderBrowser : public QObject {
  Q_OBJECT
 public:
  enum class State { Idle, Creating, Loading, Measuring, Reloading, Waiting, Capturing, Printing, Done, Failed,
                     Closing, Closed };

  // The tallest view captured: a taller page is cut off there.
  static constexpr int kMaxPageHeight = 50000;
  // The JPEG quality of snapshots.
  static constexpr int kJpegQuality = 75;

  // A snapshot job: the view is width pixels wide; a height above 0 fixes its height,
  // otherwise the page's own height is measured (automatic height). The snapshot is taken
  // delay_ms after the page has loaded at its final size.
  TznRenderBrowser(const QString& html_file, int width, int height, int delay_ms, QObject* parent = nullptr);
  // A PDF job: prints the page to pdf_filename (A4, margins of 36 pt at the top, left and
  // right and 20 pt at the bottom, backgrounds printed, no header or footer).
  static TznRenderBrowser* create_for_print_pdf(const QString& html_file, const QString& pdf_filename,
                                                QObject* parent = nullptr);
  ~TznRenderBrowser() override;

  void set_on_snapshot_available(std::function<void(const QByteArray& jpeg)> fn) { m_on_snapshot = std::move(fn); }
  void set_on_pdf_done(std::function<void()> fn) { m_on_pdf_done = std::move(fn); }
  void set_on_error(std::function<void()> fn) { m_on_error = std::move(fn); }

  // Starts the job (once).
  void start();
  // Ends the job: closes the page, waiting for the engine at most the closing time limit,
  // and then calls done, queued to the main thread (dropped when this object is gone). No
  // listener runs any more once this has been called.
  void terminate(std::function<void()> done);

  State state() const { return m_state; }
  bool initialized() const { return m_initialized; }
  bool closing() const { return m_state == State::Closing || m_state == State::Closed; }
  int error_code() const { return m_error_code; }
  QString error_text() const { return m_error_text; }
  QString failed_url() const { return m_failed_url; }
  QSize view_size() const { return m_view_size; }

  // The time limit of a step in milliseconds (tests shorten them); ms < 0 restores the default.
  static void set_step_time_limit(State step, int ms);
  static int step_time_limit(State step);

 private:
  void set_state(State s);
  void fail(int code, const QString& text, const QString& url = {});
  void on_created();
  void on_loaded();
  void on_measured(int height);
  void take_snapshot();
  void finish_close();

  QString m_file;
  QSize m_view_size;
  int m_delay_ms = 0;
  bool m_auto_height = false;
  bool m_pdf_mode = false;
  QString m_pdf_filename;

  State m_state = State::Idle;
  bool m_initialized = false;
  int m_error_code = 0;
  QString m_error_text;
  QString m_failed_url;

  QPointer<plat::TznWindowlessBrowser> m_browser;
  QTimer m_step_timer;
  QTimer m_delay_timer;
  std::function<void(const QByteArray&)> m_on_snapshot;
  std::function<void()> m_on_pdf_done;
  std::function<void()> m_on_error;
  std::function<void()> m_on_closed;
};
