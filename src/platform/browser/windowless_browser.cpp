/*
 * Drives one page of the shared browser process through DevTools commands, without a window.
 * create() waits for the engine, makes a target, attaches to it and sets it up; created() is
 * emitted when the last setup step answers, and a URL given earlier is loaded then. on_event()
 * turns engine events into load, popup and frame signals, and the remaining methods run scripts,
 * take snapshots, print and send input. m_target names the page and m_session the connection to
 * it. Closing, a detached target and a lost engine lead to mark_closed(), which emits closed()
 * once.
 */
#include "platform/browser/windowless_browser.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "platform/browser/browser_process.h"

namespace plat {

namespace {

constexpr int kCaptureTimeoutMs = 120000;
// Slice height in pixels used when a capture in one piece has failed or come back with the wrong
// size.
constexpr int kFallbackTileHeight = 4096;
constexpr int kCloseWaitMs = 5000;
// Shared by all browsers of the process. At 0 a snapshot is first tried in one piece, whatever its
// height.
int g_tile_limit = 0;

std::string s(const QString& q) { return q.toStdString(); }

QVariant to_variant(const Json& j) {
  if (j.is_boolean()) return j.get<bool>();
  // Tested before is_number(), which is also true for integers and would turn them into doubles. A
  // JSON null matches no case and becomes an invalid QVariant.
  if (j.is_number_integer()) return QVariant::fromValue(j.get<qint64>());
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return QString::fromStdString(j.get<std::string>());
  if (j.is_array()) {
    QVariantList l;
    for (const Json& e : j) l << to_variant(e);
    return l;
  }
  if (j.is_object()) {
    QVariantMap m;
    for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), to_variant(it.value()));
    return m;
  }
  return {};
}

// A missing field gives empty bytes, which the callers treat as a failed capture, print or frame.
QByteArray base64_field(const Json& r, const char* key) {
  return QByteArray::fromBase64(json_text(r, key).toLatin1());
}

}  // namespace

// The "net::" prefix is optional: "net::ERR_TIMED_OUT" and "ERR_TIMED_OUT" both give -7. A name
// not in the table gives -2, the same as ERR_FAILED.
int net_error_code(const QString& error_text) {
  static const QHash<QString, int> codes = {
      {"ERR_FAILED", -2}, {"ERR_ABORTED", -3}, {"ERR_INVALID_ARGUMENT", -4}, {"ERR_FILE_NOT_FOUND", -6},
      {"ERR_TIMED_OUT", -7}, {"ERR_ACCESS_DENIED", -10}, {"ERR_BLOCKED_BY_CLIENT", -20},
      {"ERR_BLOCKED_BY_RESPONSE", -27}, {"ERR_CONNECTION_CLOSED", -100}, {"ERR_CONNECTION_RESET", -101},
      {"ERR_CONNECTION_REFUSED", -102}, {"ERR_CONNECTION_ABORTED", -103}, {"ERR_CONNECTION_FAILED", -104},
      {"ERR_NAME_NOT_RESOLVED", -105}, {"ERR_INTERNET_DISCONNECTED", -106}, {"ERR_SSL_PROTOCOL_ERROR", -107},
      {"ERR_ADDRESS_UNREACHABLE", -109}, {"ERR_CONNECTION_TIMED_OUT", -118}, {"ERR_NAME_RESOLUTION_FAILED", -137},
      {"ERR_CERT_COMMON_NAME_INVALID", -200}, {"ERR_CERT_DATE_INVALID", -201},
      {"ERR_CERT_AUTHORITY_INVALID", -202}, {"ERR_INVALID_URL", -300}, {"ERR_UNKNOWN_URL_SCHEME", -302},
      {"ERR_TOO_MANY_REDIRECTS", -310}, {"ERR_UNSAFE_PORT", -312}, {"ERR_EMPTY_RESPONSE", -324},
      {"ERR_HTTP_RESPONSE_CODE_FAILURE", -379},
  };
  QString name = error_text;
  if (name.startsWith(QLatin1String("net::"))) name = name.mid(5);
  return codes.value(name, -2);
}

void TznWindowlessBrowser::set_capture_tile_limit(int height) { g_tile_limit = height; }

TznWindowlessBrowser::TznWindowlessBrowser(QSize view_size, QObject* parent)
    : QObject(parent), m_size(view_size.expandedTo(QSize(1, 1))) {}

TznWindowlessBrowser::~TznWindowlessBrowser() {
  TznBrowserProcess* process = TznBrowserProcess::existing();
  if (process)
    for (const QString& frame : std::as_const(m_frame_sessions)) process->detach_frame_session(frame);
  // A closed page was already detached by mark_closed(), and without a target there is no page to
  // end. Otherwise the page is closed without waiting for an answer, as no object is left to
  // receive it.
  if (!process || m_target.isEmpty() || m_closed) return;
  process->detach_browser(m_target, m_session);
  process->command("Target.closeTarget", {{"targetId", s(m_target)}}, {}, {});
}

// Has to be set before the page is attached: on_attached() checks for it once and then asks the
// engine to pause document requests. A filter set later is not asked.
void TznWindowlessBrowser::set_navigation_filter(std::function<bool(const QString&, bool)> allow) {
  m_navigation_filter = std::move(allow);
}

void TznWindowlessBrowser::command(const char* method, Json params, TznDevToolsClient::Reply reply, int timeout_ms) {
  TznDevToolsClient::Reply guarded;
  if (reply) {
    // The answer can arrive after this browser was deleted; the QPointer is null then and the
    // reply is dropped. Replies passed through here may therefore capture this directly.
    guarded = [self = QPointer<TznWindowlessBrowser>(this), reply = std::move(reply)](const Json& r, const QString& e) {
      if (self) reply(r, e);
    };
  }
  TznBrowserProcess::instance()->command(method, std::move(params), m_session, std::move(guarded), timeout_ms);
}

void TznWindowlessBrowser::create(const QString& url) {
  // Calls are ignored while a page is being made, exists or has been closed. After a failed
  // attempt m_creating is false again, so create() can be repeated.
  if (m_creating || is_created() || m_closed) return;
  m_creating = true;
  // Kept in the member, not in the chain of callbacks, so that a load() during creation replaces
  // it.
  m_pending_url = url;
  TznBrowserProcess::instance()->when_ready(this, [this](const QString& error) { on_engine_ready(error, m_pending_url); });
}

void TznWindowlessBrowser::on_engine_ready(const QString& error, const QString&) {
  if (!error.isEmpty()) {
    m_creating = false;
    Q_EMIT browser_failed(error);
    return;
  }
  // Every page in a window of its own: a page behind another in one window is hidden and draws
  // no frames, which a browser shown in a view of ours needs.
  Json p = {{"url", "about:blank"}, {"newWindow", true}};  // the size comes with the device metrics
  TznBrowserProcess::instance()->command("Target.createTarget", p, {},
      [self = QPointer<TznWindowlessBrowser>(this)](const Json& r, const QString& e) {
        const QString target = json_text(r, "targetId");
        if (!self) {
          // The browser went while the page was being made: the engine made it all the same,
          // and nobody else knows it to close it.
          if (auto* p = TznBrowserProcess::existing(); p && !target.isEmpty())
            p->command("Target.closeTarget", {{"targetId", s(target)}}, {}, {});
          return;
        }
        // A failed command answers with an empty object, so both an error and an answer without a
        // target id end here.
        if (!e.isEmpty() || target.isEmpty()) {
          self->m_creating = false;
          Q_EMIT self->browser_failed(QStringLiteral("The browser page could not be made: ") + e);
          return;
        }
        self->on_target_created(target);
      });
}

void TznWindowlessBrowser::on_target_created(const QString& target) {
  m_target = target;
  // With flatten, the session's messages travel on the same connection, marked with their session
  // id, instead of being wrapped inside other messages.
  TznBrowserProcess::instance()->command("Target.attachToTarget", {{"targetId", s(target)}, {"flatten", true}}, {},
      [self = QPointer<TznWindowlessBrowser>(this), target](const Json& r, const QString& e) {
        if (!self) {
          // Nobody wants the page any more.
          if (auto* p = TznBrowserProcess::existing()) p->command("Target.closeTarget", {{"targetId", s(target)}}, {}, {});
          return;
        }
        const QString session = json_text(r, "sessionId");
        if (!e.isEmpty() || session.isEmpty()) {
          self->m_creating = false;
          Q_EMIT self->browser_failed(QStringLiteral("The browser page could not be reached: ") + e);
          return;
        }
        self->on_attached(session);
      });
}

void TznWindowlessBrowser::on_attached(const QString& session) {
  m_session = session;
  // The browser is registered for its session before the domains are enabled, so that the events
  // they bring have a receiver.
  TznBrowserProcess::instance()->attach_browser(m_target, m_session, this);
  command("Page.enable", Json::object());
  command("Network.enable", Json::object());
  // Sizes set before this point were just stored in m_size, because apply_size() needs a session.
  apply_size();
  // Must come before the first load, or the first document would start without the filter being
  // asked.
  if (m_navigation_filter) filter_frames_of(m_session);
  // The last setup step answers after the others: then the page is ready for use.
  command("Runtime.runIfWaitingForDebugger", Json::object(), [this](const Json&, const QString&) {
    // Cleared before close() is called, since close() would otherwise put itself off again. A
    // close requested during creation is carried out here, and created() is not emitted.
    m_creating = false;
    if (m_closing) {
      close();
      return;
    }
    // Emitted before the pending URL is loaded, so receivers can set up size, screencast and focus
    // for the first document.
    Q_EMIT created();
    if (!m_pending_url.isEmpty()) load(std::exchange(m_pending_url, QString()));
  });
}

void TznWindowlessBrowser::filter_frames_of(const QString& session) {
  // The filter is asked about every document that a frame of the session is to load, before
  // its request starts. A frame of another site runs in a process of its own, a target of its
  // own that the session does not see into: each is attached as it appears and held until the
  // filter is asked about its documents in the same way, down to its own frames.
  TznBrowserProcess* p = TznBrowserProcess::instance();
  // Limited to documents, so images, scripts and other resources are not paused by this pattern.
  Json patterns = Json::array({{{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}});
  p->command("Fetch.enable", {{"patterns", patterns}}, session, {});
  p->command("Target.setAutoAttach",
             {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true},
              {"filter", Json::array({Json{{"type", "iframe"}, {"exclude", false}}})}},
             session, {});
}

void TznWindowlessBrowser::on_frame_attached(const Json& params) {
  const QString session = json_text(params, "sessionId");
  // Without a session id the frame cannot be addressed, neither to filter it nor to let it run.
  if (session.isEmpty()) return;
  TznBrowserProcess* p = TznBrowserProcess::instance();
  if (m_navigation_filter && json_text(params.value("targetInfo", Json::object()), "type") == QLatin1String("iframe")) {
    // Remembered so that the destructor, mark_closed() or the frame's own detach event can take it
    // off the process's list.
    m_frame_sessions.insert(session);
    p->attach_frame_session(session, this);
    filter_frames_of(session);
  }
  // Held until now (after the filter's set-up, which the engine takes first).
  p->command("Runtime.runIfWaitingForDebugger", Json::object(), session, {});
}

// Every request that arrives here gets one answer, fail or continue; a paused request left
// unanswered would stall its frame. Requests other than documents, and all requests when no filter
// is set, are continued.
void TznWindowlessBrowser::on_request_paused(const QString& session, const Json& params, bool main_frame) {
  const QString url = json_text(params.value("request", Json::object()), "url");
  const bool ask = m_navigation_filter && json_text(params, "resourceType") == QLatin1String("Document");
  const Json id = params.value("requestId", Json());
  TznBrowserProcess* p = TznBrowserProcess::instance();
  // The filter gets the URL and whether the page's main frame is loading it. A refused main
  // document comes back as an aborted load, which is reported with code -3.
  if (ask && !m_navigation_filter(url, main_frame))
    p->command("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session, {});
  else
    p->command("Fetch.continueRequest", {{"requestId", id}}, session, {});
}

// Handles the sessions of frames that run in their own process. Just pausing, attaching and
// detaching matter there; other events are dropped, so such a frame cannot disturb the page's load
// state. Its requests are passed on as not from the main frame.
void TznWindowlessBrowser::on_frame_event(const QString& session, const QString& method, const Json& params) {
  if (method == QLatin1String("Fetch.requestPaused")) on_request_paused(session, params, false);
  else if (method == QLatin1String("Target.attachedToTarget")) on_frame_attached(params);
  else if (method == QLatin1String("Target.detachedFromTarget")) on_event(method, params);
}

void TznWindowlessBrowser::apply_size() {
  if (m_session.isEmpty()) return;
  // A scale factor of 1 makes one page pixel one image pixel. snapshot_jpeg() and the slices rely
  // on this when they compare image sizes with the requested ones.
  command("Emulation.setDeviceMetricsOverride",
          {{"width", m_size.width()}, {"height", m_size.height()}, {"deviceScaleFactor", 1}, {"mobile", false},
           {"screenWidth", m_size.width()}, {"screenHeight", m_size.height()}});
}

void TznWindowlessBrowser::resize(QSize size) {
  // Width and height are raised to at least 1, as in the constructor: a widget that is not laid
  // out yet may report an empty size.
  m_size = size.expandedTo(QSize(1, 1));
  apply_size();
}

void TznWindowlessBrowser::load(const QString& url) {
  if (!is_created()) {
    // Before the page exists the latest URL wins and is loaded after created(). This does not
    // start creation; create() has to be called.
    m_pending_url = url;
    return;
  }
  command("Page.navigate", {{"url", s(url)}}, [this, url](const Json& r, const QString& e) {
    // The command itself was refused, so there is no loader id and the failure is reported as an
    // invalid URL. A navigation that started and failed is told in errorText instead, together
    // with its loader id.
    if (!e.isEmpty()) return report_load_error(QString(), QStringLiteral("net::ERR_INVALID_URL"), false, url);
    const QString error_text = json_text(r, "errorText");
    if (!error_text.isEmpty()) report_load_error(json_text(r, "loaderId"), error_text, false, url);
  });
}

void TznWindowlessBrowser::load_file(const QString& path) { load(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)); }

void TznWindowlessBrowser::reload() {
  if (is_created()) command("Page.reload", {{"ignoreCache", true}});
}

void TznWindowlessBrowser::report_load_error(const QString& loader, const QString& error_text, bool canceled,
                                             const QString& url) {
  // The same failure is told both by the navigation's answer and by the network events.
  if (!loader.isEmpty()) {
    // The first report of a loader wins. Failures without a loader id cannot be matched and are
    // each reported.
    if (m_failed_loaders.contains(loader)) return;
    m_failed_loaders.insert(loader);
  }
  // A canceled load gives -3 whatever its text says; otherwise the text decides, for example
  // "net::ERR_NAME_NOT_RESOLVED" gives -105.
  Q_EMIT load_error(canceled ? -3 : net_error_code(error_text), error_text, url);
}

// A successful load passes through requestWillBeSent, responseReceived, frameNavigated and
// frameStoppedLoading. m_document_requests holds the main frame's document requests until they
// finish or fail, m_navigation_from the URL each navigation began at, and m_load_pending_end
// whether a load_started() still waits for its load_ended().
void TznWindowlessBrowser::on_event(const QString& method, const Json& params) {
  // The engine uses the target's id as the id of the page's main frame, so this comparison tells
  // it from subframes.
  const bool main_frame = json_text(params, "frameId") == m_target;
  if (method == QLatin1String("Page.frameNavigated")) {
    const Json frame = params.value("frame", Json::object());
    // A frame with a parent is a subframe, whose navigations do not change the page's URL or load
    // state.
    if (frame.contains("parentId")) return;
    // Where the navigation that commits here began; navigations still pending are superseded.
    m_navigation_origin = m_navigation_from.value(json_text(frame, "loaderId"));
    m_navigation_from.clear();
    const QString unreachable = json_text(frame, "unreachableUrl");
    if (!unreachable.isEmpty()) {
      // An error page: the failure was reported as a load error.
      m_url = unreachable;
      // Keeps the error page's own frameStoppedLoading from being reported as a finished load.
      m_load_pending_end = false;
      return;
    }
    m_url = json_text(frame, "url");
    m_load_pending_end = true;
    Q_EMIT load_started(m_url);
  } else if (method == QLatin1String("Page.frameStoppedLoading")) {
    // The flag is set when a document commits, so a stop without a new document emits nothing, and
    // load_ended() comes once for each load_started().
    if (main_frame && m_load_pending_end) {
      m_load_pending_end = false;
      Q_EMIT load_ended(m_url, m_http_status);
    }
  } else if (method == QLatin1String("Network.requestWillBeSent")) {
    if (main_frame && json_text(params, "type") == QLatin1String("Document")) {
      const Json req = params.value("request", Json::object());
      const QString loader = json_text(params, "loaderId");
      m_document_requests.insert(json_text(params, "requestId"), {json_text(req, "url"), loader});
      // A redirect keeps its navigation's loader: the first request tells where it began.
      if (!params.contains("redirectResponse") && !m_navigation_from.contains(loader))
        m_navigation_from.insert(loader, m_url);
      // Cleared for each new document request, so the status of an earlier page is not reported
      // for this one. It stays 0 when no response with a status arrives.
      m_http_status = 0;
    }
  } else if (method == QLatin1String("Network.responseReceived")) {
    if (main_frame && json_text(params, "type") == QLatin1String("Document")) {
      const Json resp = params.value("response", Json::object());
      const auto st = resp.find("status");
      if (st != resp.end() && st->is_number()) m_http_status = st->get<int>();
    }
  } else if (method == QLatin1String("Network.loadingFailed")) {
    const auto it = m_document_requests.constFind(json_text(params, "requestId"));
    // Failures of images, scripts and subframes were not recorded as document requests and do not
    // count as load errors.
    if (it == m_document_requests.constEnd()) return;
    // Copies both texts, because erasing the entry on the next line destroys the originals.
    const auto [url, loader] = it.value();
    m_document_requests.erase(it);
    report_load_error(loader, json_text(params, "errorText"), params.value("canceled", false), url);
  } else if (method == QLatin1String("Network.loadingFinished")) {
    m_document_requests.remove(json_text(params, "requestId"));
  } else if (method == QLatin1String("Fetch.requestPaused")) {
    on_request_paused(m_session, params, main_frame);
  } else if (method == QLatin1String("Target.attachedToTarget")) {
    on_frame_attached(params);
  } else if (method == QLatin1String("Target.detachedFromTarget")) {
    const QString session = json_text(params, "sessionId");
    // remove() is true just for sessions registered in on_frame_attached(); others were not given
    // to the process and need no detaching.
    if (m_frame_sessions.remove(session))
      if (auto* p = TznBrowserProcess::existing()) p->detach_frame_session(session);
  } else if (method == QLatin1String("Page.windowOpen")) {
    Q_EMIT popup_blocked(json_text(params, "url"));
  } else if (method == QLatin1String("Page.javascriptDialogOpening")) {
    // Nobody can answer a dialog of a page without a window; it must not stall the page.
    command("Page.handleJavaScriptDialog", {{"accept", false}});
  } else if (method == QLatin1String("Page.screencastFrame")) {
    // The engine holds back further frames until earlier ones are acknowledged, so the answer is
    // sent even if the image cannot be decoded. This sessionId is the screencast's own number, not
    // the DevTools session.
    command("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", Json(0))}});
    const QImage frame = QImage::fromData(base64_field(params, "data"));
    if (!frame.isNull()) Q_EMIT screencast_frame(frame);
  }
}

void TznWindowlessBrowser::on_process_message(const QString& name, const QStringList& args) {
  Q_EMIT process_message_received(name, args);
}

bool TznWindowlessBrowser::send_process_message(const QString& name, const QStringList& args) {
  if (!is_created()) return false;
  return TznBrowserProcess::instance()->send_process_message(m_target, name, args);
}

void TznWindowlessBrowser::run_script(const QString& js, std::function<void(const QVariant&, const QString&)> done) {
  if (!is_created()) {
    // Posted to the event loop, so that done does not run before run_script() has returned.
    QTimer::singleShot(0, this, [done] { done({}, QStringLiteral("The browser page does not exist.")); });
    return;
  }
  // returnByValue delivers the result as JSON instead of a reference to an object in the page;
  // awaitPromise makes a script that returns a promise answer with its final value.
  command("Runtime.evaluate", {{"expression", s(js)}, {"returnByValue", true}, {"awaitPromise", true}},
          [done](const Json& r, const QString& e) {
            if (!e.isEmpty()) return done({}, e);
            // A script that throws is still a successful command; the exception is described in
            // the result. The text is taken from the exception's description, then from the
            // general text, then from a fixed one.
            if (r.contains("exceptionDetails")) {
              const Json ex = r["exceptionDetails"];
              QString text = json_text(ex.value("exception", Json::object()), "description");
              if (text.isEmpty()) text = json_text(ex, "text");
              return done({}, text.isEmpty() ? QStringLiteral("script error") : text);
            }
            // A script that evaluates to undefined has no "value", which gives an invalid QVariant
            // and an empty error.
            done(to_variant(r.value("result", Json::object()).value("value", Json())), QString());
          });
}

void TznWindowlessBrowser::measure_height(std::function<void(int)> done) {
  run_script(QStringLiteral("document.body ? document.body.scrollHeight : document.documentElement.scrollHeight"),
             [done](const QVariant& v, const QString& e) {
               bool ok = false;
               const int h = v.toInt(&ok);
               // -1 stands for a failed script or a result that is no number; a height of 0 is
               // passed on as it is.
               done(e.isEmpty() && ok ? h : -1);
             });
}

void TznWindowlessBrowser::snapshot_jpeg(std::function<void(const QByteArray&, const QString&)> done, int quality) {
  if (!is_created()) {
    QTimer::singleShot(0, this, [done] { done({}, QStringLiteral("The browser page does not exist.")); });
    return;
  }
  // The size at the time of the request, since m_size may change before the answer arrives.
  const QSize size = m_size;
  // With a limit of 4096, a page 4096 high is still tried in one piece and one 4097 high goes
  // straight to slices.
  if (g_tile_limit > 0 && size.height() > g_tile_limit) return capture_tiles(g_tile_limit, quality, done);
  Json clip = {{"x", 0}, {"y", 0}, {"width", size.width()}, {"height", size.height()}, {"scale", 1}};
  command("Page.captureScreenshot", {{"format", "jpeg"}, {"quality", quality}, {"clip", clip}},
          [this, size, quality, done](const Json& r, const QString& e) {
            QByteArray jpeg = e.isEmpty() ? base64_field(r, "data") : QByteArray();
            QBuffer buf(&jpeg);
            QImageReader reader(&buf, "jpeg");
            // The engine may answer without an error and yet deliver an image of another size, so
            // the size in the JPEG header is compared before the bytes are handed on unchanged.
            if (!jpeg.isEmpty() && reader.size() == size) return done(jpeg, QString());
            // Too tall for one capture on this engine: take it in slices.
            capture_tiles(kFallbackTileHeight, quality, done);
          }, kCaptureTimeoutMs);
}

// State of one sliced snapshot, shared by the callbacks that take it and freed with the last of
// them. y is the first row not yet captured; done is called once, with the image or with an error.
struct TznTileJob {
  QImage image;
  int y = 0;
  int tile_height = 0;
  int quality = 75;
  std::function<void(const QByteArray&, const QString&)> done;
};

void TznWindowlessBrowser::capture_tiles(int tile_height, int quality,
                                         std::function<void(const QByteArray&, const QString&)> done) {
  auto job = std::make_shared<TznTileJob>();
  job->image = QImage(m_size, QImage::Format_RGB32);
  job->tile_height = tile_height;
  job->quality = quality;
  job->done = std::move(done);
  // QImage is null when the size is too large or memory is short: at 4 bytes a pixel, 1000 x 10000
  // already takes 40 MB.
  if (job->image.isNull()) {
    QTimer::singleShot(0, this, [job] { job->done({}, QStringLiteral("The snapshot is too large.")); });
    return;
  }
  job->image.fill(Qt::white);
  capture_next_tile(job);
}

void TznWindowlessBrowser::capture_next_tile(std::shared_ptr<TznTileJob> job) {
  const int w = job->image.width(), total = job->image.height();
  // All rows are in place: the image is encoded as JPEG here, the one lossy step, as the slices
  // arrive as PNG.
  if (job->y >= total) {
    QByteArray jpeg;
    QBuffer buf(&jpeg);
    buf.open(QIODevice::WriteOnly);
    QImageWriter writer(&buf, "jpeg");
    writer.setQuality(job->quality);
    if (!writer.write(job->image)) return job->done({}, QStringLiteral("The snapshot could not be encoded."));
    return job->done(jpeg, QString());
  }
  // The last slice takes what remains: a height of 10000 with slices of 4096 gives 4096, 4096 and
  // 1808.
  const int h = qMin(job->tile_height, total - job->y);
  Json clip = {{"x", 0}, {"y", job->y}, {"width", w}, {"height", h}, {"scale", 1}};
  command("Page.captureScreenshot", {{"format", "png"}, {"clip", clip}}, [this, job, h](const Json& r, const QString& e) {
    const QImage tile = e.isEmpty() ? QImage::fromData(base64_field(r, "data"), "png") : QImage();
    // A slice of the wrong size would leave a gap or shift the rows below, so the whole snapshot
    // fails.
    if (tile.isNull() || tile.width() != job->image.width() || tile.height() != h)
      return job->done({}, e.isEmpty() ? QStringLiteral("A part of the snapshot could not be captured.") : e);
    // The painter is a temporary and ends with this statement, so the image is free again for the
    // next slice or the encoder.
    QPainter(&job->image).drawImage(0, job->y, tile);
    job->y += h;
    // The next slice is requested from the answer to the last one, so one capture is under way at
    // a time and y needs no further protection.
    capture_next_tile(job);
  }, kCaptureTimeoutMs);
}

// Margins are given in points of 1/72 inch, so 36 becomes 0.5 inch. The paper is a fixed A4
// portrait, about 8.27 x 11.69 inches, and a page size set by the page's style sheet is ignored.
void TznWindowlessBrowser::print_pdf(const QString& path, const TznPdfMargins& m,
                                     std::function<void(bool, const QString&)> done) {
  if (!is_created()) {
    QTimer::singleShot(0, this, [done] { done(false, QStringLiteral("The browser page does not exist.")); });
    return;
  }
  // A4 is 210 mm x 297 mm; the engine takes inches.
  Json p = {{"paperWidth", 210.0 / 25.4}, {"paperHeight", 297.0 / 25.4}, {"marginTop", m.top / 72.0},
            {"marginBottom", m.bottom / 72.0}, {"marginLeft", m.left / 72.0}, {"marginRight", m.right / 72.0},
            {"printBackground", true}, {"landscape", false}, {"displayHeaderFooter", false},
            {"preferCSSPageSize", false}};
  command("Page.printToPDF", p, [path, done](const Json& r, const QString& e) {
    if (!e.isEmpty()) return done(false, e);
    const QByteArray pdf = base64_field(r, "data");
    if (pdf.isEmpty()) return done(false, QStringLiteral("The browser engine printed nothing."));
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves an existing file at path as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size() || !f.flush() || !f.commit())
      return done(false, QStringLiteral("The PDF file could not be written: ") + f.errorString());
    done(true, QString());
  }, kCaptureTimeoutMs);
}

void TznWindowlessBrowser::close() {
  if (m_closed) return;
  // A page still being made has no session to close through; the wish is remembered and carried
  // out when the last setup step answers.
  if (m_creating) {
    m_closing = true;
    return;
  }
  if (m_session.isEmpty()) {
    // No page was attached, so there is nothing to wait for; closed() still comes from the event
    // loop and not from inside this call.
    QTimer::singleShot(0, this, [this] { mark_closed(); });
    return;
  }
  m_closing = true;
  TznBrowserProcess::instance()->command("Target.closeTarget", {{"targetId", s(m_target)}}, {}, {});
  // Usually on_detached() reports the end earlier. If it does not come within 5 seconds the
  // browser counts as closed anyway; when both happen, the second call does nothing.
  QTimer::singleShot(kCloseWaitMs, this, [this] { mark_closed(); });
}

void TznWindowlessBrowser::mark_closed() {
  if (m_closed) return;
  m_closed = true;
  auto* p = TznBrowserProcess::existing();
  // The set is emptied before the loop, so the destructor does not detach the same sessions again.
  // closed() follows last, when the process no longer lists this browser.
  for (const QString& frame : std::exchange(m_frame_sessions, {}))
    if (p) p->detach_frame_session(frame);
  if (p && !m_target.isEmpty()) p->detach_browser(m_target, m_session);
  Q_EMIT closed();
}

void TznWindowlessBrowser::on_detached() { mark_closed(); }

void TznWindowlessBrowser::on_crashed() {
  // A crash is told as a load error with code -2, the same as ERR_FAILED. The browser is not
  // marked closed by it.
  Q_EMIT load_error(-2, QStringLiteral("The page's renderer ended."), m_url);
}

void TznWindowlessBrowser::on_engine_lost(const QString& reason) {
  // Read before it is cleared, because it decides the end: a browser lost while being made is left
  // unclosed, so create() may be called again, while one that was already set up is marked closed.
  const bool creating = m_creating;
  m_creating = false;
  if (m_closed) return;
  Q_EMIT browser_failed(reason);
  if (!creating) mark_closed();
}

void TznWindowlessBrowser::start_screencast() {
  command("Page.startScreencast", {{"format", "jpeg"}, {"quality", 90}, {"everyNthFrame", 1}});
}

void TznWindowlessBrowser::dispatch_mouse(const char* type, QPoint pos, const char* button, int buttons,
                                          int click_count, int modifiers, QPointF wheel_delta) {
  if (!is_created()) return;
  Json p = {{"type", type}, {"x", pos.x()}, {"y", pos.y()}, {"button", button}, {"buttons", buttons},
            {"clickCount", click_count}, {"modifiers", modifiers}};
  // Compared as a std::string, since comparing two char pointers would compare addresses. The
  // scroll distances are sent with wheel events alone.
  if (std::string(type) == "mouseWheel") {
    p["deltaX"] = wheel_delta.x();
    p["deltaY"] = wheel_delta.y();
  }
  command("Input.dispatchMouseEvent", p);
}

void TznWindowlessBrowser::dispatch_key(const char* type, const QString& key, const QString& code, int virtual_key,
                                        const QString& text, int modifiers) {
  if (!is_created()) return;
  Json p = {{"type", type}, {"key", s(key)}, {"code", s(code)}, {"windowsVirtualKeyCode", virtual_key},
            {"nativeVirtualKeyCode", virtual_key}, {"modifiers", modifiers}};
  // Text makes the page insert characters, so it is left out for releases and for keys that
  // produce none.
  if (!text.isEmpty()) {
    p["text"] = s(text);
    p["unmodifiedText"] = s(text);
  }
  command("Input.dispatchKeyEvent", p);
}

void TznWindowlessBrowser::insert_text(const QString& text) {
  if (is_created() && !text.isEmpty()) command("Input.insertText", {{"text", s(text)}});
}

void TznWindowlessBrowser::set_focus(bool focused) {
  // Focus emulation makes the page behave as if its window had the focus, which a page without a
  // window does not get by itself. Before creation the call is dropped, so the owner has to repeat
  // it after created().
  if (is_created()) command("Emulation.setFocusEmulationEnabled", {{"enabled", focused}});
}

}  // namespace plat
