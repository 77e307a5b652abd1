/*
 * Runs one page job as a state machine that browser signals, reply callbacks and two timers push
 * forward. Steps are entered through set_state, which swaps the previous time limit for the new
 * one; the last move, to Closed, is made directly in finish_close. Handlers compare the current
 * state with the step they belong to, so an answer arriving after a time-out or terminate is
 * dropped. A job that ends in Done or Failed keeps its browser until terminate or destruction.
 */
#include "export/render_browser.h"

#include <array>

#include "foundation/thread.h"

namespace {

// Closed must stay the last enumerator. A state added without its entry in the table below shifts
// the later limits and leaves the last one 0, which expires at once.
constexpr int kStateCount = int(TznRenderBrowser::State::Closed) + 1;

// Default time limits of the steps in ms; -1: the step has none (it ends by itself).
constexpr std::array<int, kStateCount> kDefaultLimits = {
    -1,      // Idle
    60000,   // Creating: may include starting the engine
    30000,   // Loading
    15000,   // Measuring
    30000,   // Reloading
    -1,      // Waiting: a timer of its own
    150000,  // Capturing: a tall page is captured in slices
    150000,  // Printing
    -1,      // Done
    -1,      // Failed
    7000,    // Closing
    -1,      // Closed
};

// Shared by all instances; a change takes effect when a step is next entered, not for one already
// running.
std::array<int, kStateCount> g_limits = kDefaultLimits;

bool is_active(TznRenderBrowser::State s) {
  // Relies on the enum order: Creating to Printing lie between Idle and Done, while Done, Failed,
  // Closing and Closed come after.
  return s != TznRenderBrowser::State::Idle && s < TznRenderBrowser::State::Done;
}

}  // namespace

void TznRenderBrowser::set_step_time_limit(State step, int ms) {
  const int i = int(step);
  // Zero is kept as a real limit that expires on the next pass of the event loop.
  g_limits[i] = ms < 0 ? kDefaultLimits[i] : ms;
}

int TznRenderBrowser::step_time_limit(State step) { return g_limits[int(step)]; }

// Without a fixed height the page first loads in a provisional view 10 pixels high: width 0 and
// height 0 give 1 x 10 until on_measured sets the height.
TznRenderBrowser::TznRenderBrowser(const QString& html_file, int width, int height, int delay_ms, QObject* parent)
    : QObject(parent),
      m_file(html_file),
      m_view_size(qMax(1, width), height > 0 ? height : 10),
      m_delay_ms(delay_ms),
      m_auto_height(height <= 0) {
  m_step_timer.setSingleShot(true);
  m_delay_timer.setSingleShot(true);
  connect(&m_step_timer, &QTimer::timeout, this, [this] {
    // An engine that never confirms the close must not block terminate, so running out of time
    // here counts as closed.
    if (m_state == State::Closing) finish_close();
    else fail(-1, QStringLiteral("The off-screen browser did not answer in time."), m_file);
  });
  connect(&m_delay_timer, &QTimer::timeout, this, [this] {
    if (m_state != State::Waiting) return;
    // Entered before the request, so that even a reply delivered during the call passes the state
    // check.
    set_state(State::Capturing);
    m_browser->snapshot_jpeg(
        [this](const QByteArray& jpeg, const QString& error) {
          if (m_state != State::Capturing) return;
          if (jpeg.isEmpty()) {
            fail(-1, error.isEmpty() ? QStringLiteral("The page's snapshot is empty.") : error);
            return;
          }
          set_state(State::Done);
          if (m_on_snapshot) m_on_snapshot(jpeg);
        },
        kJpegQuality);
  });
}

TznRenderBrowser* TznRenderBrowser::create_for_print_pdf(const QString& html_file, const QString& pdf_filename,
                                                         QObject* parent) {
  // The fixed height of 100 keeps measuring off, and the delay goes unused because on_loaded
  // prints straight away.
  auto* r = new TznRenderBrowser(html_file, 500, 100, 500, parent);
  r->m_pdf_mode = true;
  r->m_pdf_filename = pdf_filename;
  return r;
}

TznRenderBrowser::~TznRenderBrowser() = default;  // the page is a child and closes with it

void TznRenderBrowser::set_state(State s) {
  m_state = s;
  // Stopped even when the new step has no limit; otherwise the previous step's deadline would fire
  // during Waiting or after Done.
  m_step_timer.stop();
  const int limit = step_time_limit(s);
  if (limit >= 0) m_step_timer.start(limit);
}

void TznRenderBrowser::start() {
  if (m_state != State::Idle) return;
  m_browser = new plat::TznWindowlessBrowser(m_view_size, this);
  connect(m_browser, &plat::TznWindowlessBrowser::created, this, &TznRenderBrowser::on_created);
  connect(m_browser, &plat::TznWindowlessBrowser::browser_failed, this, [this](const QString& reason) {
    fail(-1, (m_initialized ? QStringLiteral("The browser engine stopped: ")
                            : QStringLiteral("There was an error initializing the browser: ")) + reason);
  });
  connect(m_browser, &plat::TznWindowlessBrowser::load_ended, this, &TznRenderBrowser::on_loaded);
  connect(m_browser, &plat::TznWindowlessBrowser::load_error, this,
          [this](int code, const QString& text, const QString& url) {
            if (m_state == State::Loading || m_state == State::Reloading) fail(code, text, url);
          });
  connect(m_browser, &plat::TznWindowlessBrowser::closed, this, [this] {
    if (m_state == State::Closing) finish_close();
    else fail(-1, QStringLiteral("The off-screen browser closed unexpectedly."));
  });
  set_state(State::Creating);
  m_browser->create();
}

void TznRenderBrowser::fail(int code, const QString& text, const QString& url) {
  // The first failure wins: later errors, or ones after Done or during closing, leave the stored
  // code and text alone.
  if (!is_active(m_state)) return;
  m_error_code = code;
  m_error_text = text;
  m_failed_url = url;
  m_delay_timer.stop();
  set_state(State::Failed);
  if (m_on_error) m_on_error();
}

void TznRenderBrowser::on_created() {
  // Recorded before the state check, so a page created after its time limit still counts as an
  // initialized engine.
  m_initialized = true;
  if (m_state != State::Creating) return;
  set_state(State::Loading);
  m_browser->load_file(m_file);
}

void TznRenderBrowser::on_loaded() {
  // The second load, at the measured height, goes directly to the snapshot; measuring again would
  // loop.
  if (m_state == State::Reloading) return take_snapshot();
  if (m_state != State::Loading) return;
  if (m_pdf_mode) {
    set_state(State::Printing);
    m_browser->print_pdf(m_pdf_filename, plat::TznPdfMargins{}, [this](bool ok, const QString& error) {
      if (m_state != State::Printing) return;
      if (!ok) return fail(-1, error);
      set_state(State::Done);
      if (m_on_pdf_done) m_on_pdf_done();
    });
  } else if (m_auto_height) {
    set_state(State::Measuring);
    m_browser->measure_height([this](int height) { on_measured(height); });
  } else {
    take_snapshot();
  }
}

void TznRenderBrowser::on_measured(int height) {
  if (m_state != State::Measuring) return;
  if (height < 0) return fail(-1, QStringLiteral("The page's height could not be measured."));
  m_auto_height = false;
  // A measured 0 becomes 1 and 72000 becomes 50000.
  m_view_size.setHeight(qBound(1, height, kMaxPageHeight));
  m_browser->resize(m_view_size);
  // Loaded again at its full height, the page lays out for the view it is captured in.
  set_state(State::Reloading);
  m_browser->reload();
}

void TznRenderBrowser::take_snapshot() {
  set_state(State::Waiting);
  m_delay_timer.start(qMax(0, m_delay_ms));
}

// May be called repeatedly: during Closing the newest done replaces the earlier one, and once
// Closed it is queued immediately.
void TznRenderBrowser::terminate(std::function<void()> done) {
  m_on_snapshot = {};
  m_on_pdf_done = {};
  m_on_error = {};
  m_on_closed = std::move(done);
  if (m_state == State::Closed) return finish_close();
  if (m_state == State::Closing) return;
  m_delay_timer.stop();
  set_state(State::Closing);
  // With no created page there is no closed signal to wait for.
  if (m_browser && m_browser->is_created()) m_browser->close();
  else finish_close();
}

void TznRenderBrowser::finish_close() {
  m_step_timer.stop();
  m_state = State::Closed;
  if (m_browser) {
    // Disconnected first so that late signals cannot re-enter this object; deletion is deferred
    // because this may run inside one of the browser's own signals.
    m_browser->disconnect(this);
    m_browser->deleteLater();
    m_browser = nullptr;
  }
  // Emptying the member first lets each done be queued at most once.
  if (auto done = std::exchange(m_on_closed, {})) {
    // Queued, so that the caller may free this object in it.
    TznThread::dispatch_to_main_thread(nullptr, [self = QPointer<TznRenderBrowser>(this), done] {
      if (self) done();
    });
  }
}
