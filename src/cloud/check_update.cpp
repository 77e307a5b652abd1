/*
 * Asks the service for its newest build number on a worker thread, compares it with the local one
 * and posts the outcome to a window; the two dialogs that show an outcome are built and laid out
 * below. A starting check puts its shared state in a mutex-guarded list and hands it to a detached
 * thread, which fetches, evaluates, queues the message to the main thread and last takes itself
 * off the list. Stopping sets a flag that the running transfer polls, then waits for the list to
 * empty.
 */
#include "cloud/check_update.h"

#include <curl/curl.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud/https_setup.h"
#include "foundation/images.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/controls.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/settings.h"

namespace {

constexpr long kConnectTimeoutMs = 30000;
// A server that accepts the connection and then stays silent: the read gives up after this.
constexpr long kReadStallS = 30;
// The answer is one decimal number; anything longer is no answer.
constexpr qint64 kMaxBodyBytes = 256;

// One running check. The window it reports to is held as a guarded pointer made on the main
// thread and read only there, so a check that ends after the window is gone reports nothing.
struct CheckState {
  QPointer<QObject> wnd;
  bool user_asked = false;
  // Atomic because the stop writes it while the check's own thread reads it.
  std::atomic<bool> should_stop{false};
};

std::mutex g_checks_mutex;
// The list, the thread and the queued hand-off each hold a reference, so the state outlives
// whichever of them ends first.
std::vector<std::shared_ptr<CheckState>> g_checks;  // every running check, not only the newest
// Read by the check threads without the mutex, so set it before a check starts.
QString g_local_build_override;

// Surrounding white space is accepted, so " 120\n" gives 120; an empty text, "12a" or a number
// beyond int gives 0.
int to_build(const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  return ok ? n : 0;
}

// A non-zero return makes curl_easy_perform fail, so fetch_build ends with an empty body.
int on_work(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this at least once a second while the transfer runs, also while it waits
  // for data, so a stop ends the request within a second.
  return static_cast<CheckState*>(clientp)->should_stop.load() ? 1 : 0;
}

// Blocks the calling thread until the transfer ends. The caller must keep the state alive that
// long, as libcurl gets only the bare pointer.
QByteArray fetch_build(CheckState* state) {
  QByteArray body;
  // No service configured: no request, which the check reports as no answer.
  if (plat::deploy_setting(QStringLiteral("api_base")).trimmed().isEmpty()) return body;
  ensure_curl_global();
  CURL* c = curl_easy_init();
  if (!c) return body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const QByteArray url =
      (plat::deploy_setting(QStringLiteral("api_base")) + QStringLiteral("/api/v1/getkey")).toUtf8();
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  apply_https_setup(c, "Vello/UPDATECHECKER", errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Ends a transfer that averages under 1 byte per second for 30 seconds; a slow answer that keeps
  // arriving is not cut off by this.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadStallS);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Pragma: no-cache");
  headers = curl_slist_append(headers, "Cache-Control: no-cache");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  TznBodySink sink{&body, kMaxBodyBytes};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_to_body_sink);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Progress reports are off by default in libcurl, and on_work would then not be called and a
  // stop would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_work);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, state);
  const CURLcode rc = curl_easy_perform(c);
  // Stays 0 when no response arrived, which the range test below rejects too.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // libcurl does not copy the header list, so it may be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  // Any error, and any answer other than a success, leaves the body empty.
  if (rc != CURLE_OK || status < 200 || status > 299 || sink.too_long) body.clear();
  return body;
}

void finish_check(const std::shared_ptr<CheckState>& state) {
  std::lock_guard<std::mutex> lock(g_checks_mutex);
  // Only this check's own entry goes: a newer check started meanwhile stays known to the stop.
  std::erase(g_checks, state);
}

void run_check(std::shared_ptr<CheckState> state) {
  const QByteArray body = fetch_build(state.get());
  // A stopped check has an empty body as well; without this test it would be reported as a failed
  // one.
  if (!state->should_stop.load()) {
    const QString local = g_local_build_override.isEmpty() ? get_build_number() : g_local_build_override;
    const int msg = update_check_result(local, QString::fromUtf8(body), state->user_asked, option()->autoupdate());
    if (msg != 0) {
      // 1 marks an offer the user asked for; an automatic offer and the other outcomes carry 0.
      const qintptr wparam = msg == MSG_UPDATE_AVAILABLE && state->user_asked ? 1 : 0;
      // Handed to the main thread, where the guarded pointer tells whether the window still exists.
      TznThread::dispatch_to_main_thread(QCoreApplication::instance(), [state, msg, wparam] {
        if (state->wnd) post_to(state->wnd.data(), msg, wparam, 0);
      });
    }
  }
  // Reached on every path and kept last: once the entry is gone, stop_check_update may return and
  // shut-down may go on.
  finish_check(state);
}

}  // namespace

// With local "120", remote "121" is an update, "119" counts as up to date, and an empty or
// unreadable remote becomes 0 and is a failure. The last two are reported only if the user asked.
int update_check_result(const QString& local, const QString& remote, bool user_asked, bool autoupdate) {
  const int l = to_build(local);
  const int r = to_build(remote);
  if (l < r) return user_asked || autoupdate ? MSG_UPDATE_AVAILABLE : 0;
  if (!user_asked) return 0;
  return r != 0 ? MSG_UP_TO_DATE : MSG_UPDATE_CHECK_FAILED;
}

void set_local_build_for_checks(const QString& build) { g_local_build_override = build; }

void start_check_update(QObject* notify_wnd, bool notify_for_no_updates) {
  auto state = std::make_shared<CheckState>();
  state->wnd = notify_wnd;
  state->user_asked = notify_for_no_updates;
  {
    // Registered before the thread starts, so that a stop sees the check at once and finish_check
    // finds its entry.
    std::lock_guard<std::mutex> lock(g_checks_mutex);
    g_checks.push_back(state);
  }
  std::thread(run_check, state).detach();
}

int running_update_checks() {
  std::lock_guard<std::mutex> lock(g_checks_mutex);
  return static_cast<int>(g_checks.size());
}

void stop_check_update() {
  {
    std::lock_guard<std::mutex> lock(g_checks_mutex);
    for (const auto& s : g_checks) s->should_stop = true;
  }
  // The mutex is free during the wait because finish_check needs it to remove the entries.
  while (running_update_checks() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---------------------------------------------------------------- dialogs

namespace {
QLabel* make_label(QWidget* parent, const char* name) { return make_plain_label(parent, QString::fromLatin1(name)); }
}  // namespace

TUpdateForm::TUpdateForm(QWidget* owner) : TznBaseForm(owner) {
  setObjectName(QStringLiteral("TUpdateForm"));
  m_image1 = make_label(this, "Image1");
  m_txt_name = make_label(this, "txt_name");
  // Placeholder texts until build_common sets those of the current language.
  m_txt_name->setText(QStringLiteral("New Version Available"));
  m_lbl_updatehint = make_label(this, "lbl_updatehint");
  m_lbl_updatehint->setWordWrap(true);
  m_lbl_updatehint->setText(QStringLiteral("A new version is available. Would you like to upgrade now?"));
}

QString TUpdateForm::logo_name() const {
  return theme_mgr()->is_dark() ? QStringLiteral("about_logo_w") : QStringLiteral("about_logo");
}

bool TUpdateForm::get_check_update() const { return m_checkupdate && m_checkupdate->isChecked(); }

// Creates the check box, whose existence tells the layout methods that the form is built. It
// starts from the option but does not write back; callers read it through get_check_update.
void TUpdateForm::build_common(const char* name_key, const char* hint_key) {
  m_txt_name->setText(lang_res()->get(QString::fromLatin1(name_key)));
  m_lbl_updatehint->setText(lang_res()->get(QString::fromLatin1(hint_key)));
  m_checkupdate = new TznCheckBox(this, this);
  m_checkupdate->setObjectName(QStringLiteral("m_checkupdate"));
  m_checkupdate->setText(lang_res()->get(QStringLiteral("TUpdateForm_cb_checkupdate_Caption")));
  m_checkupdate->setChecked(option()->autoupdate());
}

void TUpdateForm::do_init() {
  // The buttons come before build_common, since the layout uses them without a test once the check
  // box exists.
  m_btn_ok = add_button(lang_res()->get(QStringLiteral("TUpdateForm_btn_ok_Caption")), true, false);
  m_btn_ok->set_modal_result(mrOk);
  m_btn_cancel = add_button(lang_res()->get(QStringLiteral("btn_cancel")), false, true);
  m_btn_cancel->set_modal_result(mrCancel);
  build_common("TUpdateForm_txt_name_Caption", "TUpdateForm_lbl_updatehint_Caption");
  set_caption(lang_res()->get(QStringLiteral("TUpdateForm_txt_name_Caption")));
  do_ppi_changed();
}

void TUpdateForm::do_theme_changed() {
  const auto* c = colors();
  set_label_color(m_txt_name, c->text());
  set_label_color(m_lbl_updatehint, c->text());
  if (m_checkupdate) {
    m_checkupdate->set_color(c->window_background());
    m_checkupdate->set_font_color(c->text());
  }
  const QImage logo = TznImages::load_image(logo_name(), this);
  m_image1->setPixmap(QPixmap::fromImage(logo));
  m_image1->resize(logo.size());
}

// Needs the check box. At scale 1 a logo 64 wide puts the text at 25 + 64 + 30 = 119 and leaves
// the hint 400 - 20 - 119 = 261.
int TUpdateForm::place_common() {
  const int cw = scale(400);
  const QImage logo = TznImages::load_image(logo_name(), this);
  m_image1->setPixmap(QPixmap::fromImage(logo));
  m_image1->setGeometry(scale(25), scale(45), logo.width(), logo.height());
  m_txt_name->setFont(ui_font(12, this));
  m_txt_name->adjustSize();
  const int text_left = m_image1->x() + m_image1->width() + scale(30);
  m_txt_name->move(text_left, scale(50));
  m_lbl_updatehint->setFont(ui_font(10, this));
  // The lower bound keeps the width positive beside a very wide logo.
  const int hint_w = std::max(scale(40), cw - scale(20) - text_left);
  m_lbl_updatehint->setGeometry(text_left, m_txt_name->y() + m_txt_name->height() + scale(15), hint_w,
                                m_lbl_updatehint->heightForWidth(hint_w));
  const int cb_top = m_lbl_updatehint->y() + m_lbl_updatehint->height() + scale(25);
  m_checkupdate->setFont(ui_font(10, this));
  m_checkupdate->setGeometry(text_left, cb_top, cw - scale(4) - text_left, scale(17));
  return cb_top + m_checkupdate->height();
}

void TUpdateForm::do_ppi_changed() {
  if (!m_checkupdate) return;
  const int cw = scale(400);
  const int cb_bottom = place_common();
  const QSize bs = button_size();
  const int gap = scale(15);
  // Centres the pair: at scale 1, buttons 80 wide give (400 - 175) / 2 = 112, with Cancel at 207.
  const int left = (cw - (2 * bs.width() + gap)) / 2;
  const int top = cb_bottom + scale(30);
  for (TznButton* b : {m_btn_ok, m_btn_cancel}) b->setFont(ui_font(10, this));
  m_btn_ok->setGeometry(left, top, bs.width(), bs.height());
  m_btn_cancel->setGeometry(left + bs.width() + gap, top, bs.width(), bs.height());
  set_client_size(cw, top + bs.height() + scale(20));
}

TUpToDateForm::TUpToDateForm(QWidget* owner) : TUpdateForm(owner) { setObjectName(QStringLiteral("TUpToDateForm")); }

// Adds no buttons, so both button pointers stay null and this form needs its own layout.
void TUpToDateForm::do_init() {
  build_common("TUpToDateForm_txt_name_Caption", "TUpToDateForm_lbl_updatehint_Caption");
  set_caption(strip_mnemonic(lang_res()->get(QStringLiteral("menu_check_for_updates"))));
  do_ppi_changed();
}

void TUpToDateForm::do_ppi_changed() {
  if (!m_checkupdate) return;
  const int cb_bottom = place_common();
  set_client_size(scale(400), cb_bottom + scale(50));
}

void TUpToDateForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    set_modal_result(mrCancel);
    // Outside a modal loop the result alone does not end the form, so it is closed here.
    if (!in_modal()) close();
    return;
  }
  TznBaseForm::keyPressEvent(e);
}
