// A browser without a window: Chromium renders the page off screen at the view size with a
// device scale of 1. Load events, load errors, navigation and pop-up interception, process
// messages and results all arrive on the main thread as signals or callbacks. Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

#include "platform/browser/devtools_client.h"

namespace plat {

struct TznTileJob;

// PDF page margins in points (1/72 inch). The defaults are those of the PDF export.
struct TznPdfMargins {
  double top = 36;
  double left = 36;
  double right = 36;
  double bottom = 20;
};

// Chromium's network error code for an error name such as "net::ERR_CONNECTION_REFUSED"
// (-3 for an aborted load, -2 for names not in the table).
int net_error_code(const QString& error_text);

class TznWindowlessBrowser : public QObject {
  Q_OBJECT
 public:
  explicit TznWindowlessBrowser(QSize view_size = QSize(800, 600), QObject* parent = nullptr);
  ~TznWindowlessBrowser() override;

  // Asks for the navigations of every frame before they start (main_frame tells the page's own
  // from those of its frames, also frames of other sites that run in processes of their own):
  // false cancels one (for the main frame it then ends as a load error with code -3, aborted).
  // Set it before create().
  void set_navigation_filter(std::function<bool(const QString& url, bool main_frame)> allow);

  // Starts the engine when needed and makes the page, then loads url (when not empty).
  // Ends in created() or in browser_failed().
  void create(const QString& url = {});
  bool is_created() const { return !m_session.isEmpty() && !m_closed; }
  bool is_closed() const { return m_closed; }

  QString main_frame_url() const { return m_url; }
  // The main-frame address that was shown when the navigation that brought the present
  // document began (before any redirect); empty when unknown (no such request was seen).
  QString navigation_origin() const { return m_navigation_origin; }
  QSize view_size() const { return m_size; }

  void load(const QString& url);
  void load_file(const QString& path);
  void reload();
  // New view size in pixels (device scale 1).
  void resize(QSize size);

  // Runs a script in the page's main frame; done gets its JSON-like value or an error text.
  void run_script(const QString& js, std::function<void(const QVariant& value, const QString& error)> done);
  // The height of the document (the body's scroll height); -1 when it cannot be measured.
  void measure_height(std::function<void(int height)> done);
  // A JPEG of the whole view (at its current size), captured in tiles and stitched when it
  // is taller than the engine captures at once; empty with an error text on failure.
  void snapshot_jpeg(std::function<void(const QByteArray& jpeg, const QString& error)> done, int quality = 75);
  // Prints the page to a PDF file on A4 paper, portrait, backgrounds printed, no header or
  // footer; the file is replaced only when printing succeeded.
  void print_pdf(const QString& path, const TznPdfMargins& margins,
                 std::function<void(bool ok, const QString& error)> done);

  // Sends a named process message about this browser's page to the browser child process.
  bool send_process_message(const QString& name, const QStringList& args = {});

  // Closes the page; closed() follows (at once when the page never existed).
  void close();

  // Window support: frames of the view as they change, and input.
  void start_screencast();
  void dispatch_mouse(const char* type, QPoint pos, const char* button, int buttons, int click_count,
                      int modifiers, QPointF wheel_delta = {});
  void dispatch_key(const char* type, const QString& key, const QString& code, int virtual_key,
                    const QString& text, int modifiers);
  void insert_text(const QString& text);
  void set_focus(bool focused);

  // Tests force tiled capture above this height (0: capture at once while the engine can).
  static void set_capture_tile_limit(int height);

  // Called by the browser-process object.
  void on_event(const QString& method, const Json& params);
  // An event of the session of a frame that runs apart from the page (see set_navigation_filter).
  void on_frame_event(const QString& session, const QString& method, const Json& params);
  void on_process_message(const QString& name, const QStringList& args);
  void on_detached();
  void on_crashed();
  void on_engine_lost(const QString& reason);

 Q_SIGNALS:
  void created();
  void browser_failed(const QString& reason);  // no page could be made, or the engine was lost
  void load_started(const QString& url);       // the main frame committed a new document
  void load_ended(const QString& url, int http_status);
  void load_error(int code, const QString& text, const QString& url);
  void popup_blocked(const QString& url);  // the page asked for a new window (never opened)
  void process_message_received(const QString& name, const QStringList& args);
  void screencast_frame(const QImage& frame);
  void closed();

 private:
  void on_engine_ready(const QString& error, const QString& url);
  void on_target_created(const QString& target);
  void on_attached(const QString& session);
  void command(const char* method, Json params, TznDevToolsClient::Reply reply = {}, int timeout_ms = 30000);
  void filter_frames_of(const QString& session);
  void on_frame_attached(const Json& params);
  void on_request_paused(const QString& session, const Json& params, bool main_frame);
  void apply_size();
  void report_load_error(const QString& loader, const QString& error_text, bool canceled, const QString& url);
  void capture_tiles(int tile_height, int quality, std::function<void(const QByteArray&, const QString&)> done);
  void capture_next_tile(std::shared_ptr<TznTileJob> job);
  void mark_closed();

  QSize m_size;
  QString m_target;
  QString m_session;
  QString m_url;
  QString m_pending_url;
  int m_http_status = 0;
  bool m_creating = false;
  bool m_closing = false;
  bool m_closed = false;
  bool m_load_pending_end = false;
  std::function<bool(const QString&, bool)> m_navigation_filter;
  QSet<QString> m_frame_sessions;  // frames of the page that run apart from it
  QHash<QString, QPair<QString, QString>> m_document_requests;  // request id -> (url, loader id)
  QHash<QString, QString> m_navigation_from;  // loader id -> main-frame address when it began
  QString m_navigation_origin;
  QSet<QString> m_failed_loaders;
};

}  // namespace plat
