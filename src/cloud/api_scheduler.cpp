#include "cloud/api_scheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtDebug>
#include <limits>

#include "cloud/api_caller.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/startup_steps.h"
#include "foundation/text_utils.h"
#include "foundation/thread.h"
#include "platform/clock.h"
#include "platform/sqlite3/sqlite3_wrapper.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"
#include "store/user_mgr.h"

namespace {

constexpr qint64 kNever = std::numeric_limits<qint64>::min();

const QString kLocalId = QStringLiteral("local_id");

TznAPIScheduler* g_scheduler = nullptr;

// Holds a counter raised for as long as the guard lives.
class CountGuard {
 public:
  explicit CountGuard(std::atomic<int>& counter) : m_counter(counter) { ++m_counter; }
  ~CountGuard() { --m_counter; }
  CountGuard(const CountGuard&) = delete;
  CountGuard& operator=(const CountGuard&) = delete;

 private:
  std::atomic<int>& m_counter;
};


void save_info_safely(const QString& key, const QString& value) {
  try {
    db()->save_info(key, value);
  } catch (const ESQLite3Error& e) {
    qWarning("sync: saving %s failed: %s", qPrintable(key), qPrintable(e.message()));
  }
}

bool load_flag(const QString& key) {
  try {
    return db()->load_info_bool(key, false);
  } catch (const ESQLite3Error&) {
    return false;
  }
}

int dict_int(const TznStringDict& d, const char* key) {
  bool ok = false;
  const int v = d.value(QString::fromLatin1(key)).toInt(&ok);
  return ok ? v : 0;
}

// While an emptying of the service's trash waits, what was moved into the trash since waits for
// it: sent first, it would be emptied with it. Moves out of the trash still go first.
TznDictArray outside_trash(TznDictArray list, const QString& place_key) {
  QStringList trash;
  db()->get_all_trashed_group_guids(trash);
  trash << GROUP_TRASH;
  list.removeIf([&](const TznStringDict& d) { return trash.contains(d.value(place_key)); });
  return list;
}

// Rows of an emptying of the trash not confirmed yet.
bool trash_rows_waiting() {
  try {
    return !db()->query(QStringLiteral("SELECT 1 FROM groups WHERE need_sync = %1 UNION ALL "
                                       "SELECT 1 FROM sheets WHERE need_sync = %1 LIMIT 1")
                            .arg(SYNC_DELETED_BY_EMPTY_TRASH))
                .isEmpty();
  } catch (const ESQLite3Error&) {
    return false;
  }
}

// An HTTP status that the same request gets again, whenever it is sent (too large, malformed):
// not a passing fault of the way, the service's load or the token.
bool refused_for_good(long status) {
  return status >= 400 && status < 500 && status != 401 && status != 408 && status != 429;
}

// The request named no other row than the one it was asked about.
bool answers_for(const TznStringDict& answer, const QString& id) { return answer.value(kLocalId) == id; }

// Sheet moves sent without an answer (sheet -> the folder sent), kept in the store: the program
// may end before the answer comes, and the service may hold them all the same.
const QString kUnansweredPlacesKey = QStringLiteral("sync_unanswered_places");

QHash<QString, QString> load_unanswered_places() {
  QHash<QString, QString> places;
  try {
    const nlohmann::json stored = nlohmann::json::parse(db()->load_info(kUnansweredPlacesKey).toStdString(), nullptr, false);
    const TznStringDict d = TznAPICaller::json_to_dict(stored);
    for (auto it = d.cbegin(); it != d.cend(); ++it) places.insert(it.key(), it.value());
  } catch (const ESQLite3Error&) {
  }
  return places;
}

void save_unanswered_places(const QHash<QString, QString>& places) {
  nlohmann::json stored = nlohmann::json::object();
  for (auto it = places.cbegin(); it != places.cend(); ++it) stored[it.key().toStdString()] = it.value().toStdString();
  save_info_safely(kUnansweredPlacesKey, places.isEmpty() ? QString() : QString::fromStdString(stored.dump()));
}

// What emptying the service's whole trash would take that the emptying here did not: the rows
// of the service's trash (its folder list and sheet list) that are neither marked by the
// emptying here nor inside a folder it marked. Such a row never lay in the trash here (another
// device trashed it, and it may have been moved or typed into here since): it is not erased.
// Then only the rows the emptying here took are deleted, one by one, by their ids. A row the
// emptying here took that the service holds outside its trash (its move into the trash here had
// not gone up yet) is deleted by its id as well: emptying the service's trash would leave it,
// and the service's next list would bring it back here.
struct TrashEmptying {
  bool whole = true;   // nothing else lies in the service's trash
  QStringList groups;  // otherwise: the marked folders and sheets the service's trash holds
  QStringList sheets;
  QStringList outside_groups;  // always: the marked ones the service holds outside its trash
  QStringList outside_sheets;
};

TrashEmptying plan_trash_emptying(const TznDictArray& folders, const TznDictArray& sheets, const TznDeletedRows& taken) {
  QHash<QString, QString> parent;
  for (const TznStringDict& f : folders) parent.insert(f.value(kLocalId), f.value(QStringLiteral("primary_directory_local_id")));
  // Walks up from a folder: whether the trash is reached, and whether a marked folder is met
  // on the way (its content goes with it).
  auto walk = [&](QString id, bool& in_trash, bool& under_taken) {
    in_trash = under_taken = false;
    for (int depth = 0; depth <= parent.size() && !id.isEmpty(); ++depth) {
      if (id == GROUP_TRASH) {
        in_trash = true;
        return;
      }
      if (taken.groups.contains(id)) under_taken = true;
      const auto it = parent.constFind(id);
      if (it == parent.constEnd()) return;
      id = it.value();
    }
  };
  TrashEmptying plan;
  bool in_trash = false;
  bool under_taken = false;
  for (const TznStringDict& f : folders) {
    const QString id = f.value(kLocalId);
    if (id == GROUP_TRASH) continue;
    walk(id, in_trash, under_taken);
    if (!in_trash) {
      if (taken.groups.contains(id)) plan.outside_groups << id;
      continue;
    }
    if (taken.groups.contains(id))
      plan.groups << id;
    else if (!under_taken)
      plan.whole = false;
  }
  for (const TznStringDict& s : sheets) {
    const QString id = s.value(kLocalId);
    walk(s.value(QStringLiteral("directory_local_id")), in_trash, under_taken);
    if (!in_trash) {
      // One inside a marked folder goes with it.
      if (taken.sheets.contains(id) && !under_taken) plan.outside_sheets << id;
      continue;
    }
    if (taken.sheets.contains(id))
      plan.sheets << id;
    else if (!under_taken)
      plan.whole = false;
  }
  return plan;
}

}  // namespace

// ---------------------------------------------------------------- creation

TznAPIScheduler::TznAPIScheduler(bool start_timer)
    : m_last_sync_sheet(kNever),
      m_last_sync_groups(kNever),
      m_last_sync_settings(kNever),
      m_last_sync_alive(kNever),
      m_last_sync_username(kNever),
      m_last_sync_token_seconds(kNever),
      m_last_check_notice(kNever),
      m_context(std::make_unique<QObject>()) {
  m_start_time = now();
  m_need_sync_empty_trash = load_flag(QStringLiteral("sync_empty_trash")) || trash_rows_waiting();
  m_need_update_username = load_flag(QStringLiteral("sync_username"));
  m_need_update_avatar = load_flag(QStringLiteral("sync_avatar"));
  m_need_update_settings = load_flag(QStringLiteral("sync_settings"));
  m_synced_settings = load_flag(QStringLiteral("synced_settings"));
  try {
    m_token_seconds_left = db()->load_info(QStringLiteral("token_seconds")).toLongLong();
  } catch (const ESQLite3Error&) {
    m_token_seconds_left = 0;
  }
  m_session_token = session_key();
  m_unanswered_places = load_unanswered_places();
  // The workers hand their merges to the folder tree and the sheet model, whose objects belong
  // to the main thread: they exist before the first worker can ask for them.
  init_group_tree();
  init_sheet_model();
  m_observer = std::make_unique<TznMessageObserver>([this](int msg, qintptr, qintptr) { on_message(msg); });
  m_timer = std::make_unique<QTimer>();
  m_timer->setInterval(kTickMs);
  QObject::connect(m_timer.get(), &QTimer::timeout, m_context.get(), [this] { on_timer(); });
  if (start_timer) m_timer->start();
  TznOption::set_need_sync_settings_hook([this] { set_need_sync_settings(); });
  set_sync_requests(this);
}

TznAPIScheduler::~TznAPIScheduler() {
  set_sync_requests(nullptr);
  TznOption::set_need_sync_settings_hook({});
  m_timer.reset();
  m_observer.reset();
  // Workers read this object and the models: none may outlive it.
  if (m_workers.load() > 0) {
    TznAPICallerEngine::set_abort_requests(true);
    wait_for_workers();
    TznAPICallerEngine::set_abort_requests(false);
  }
  m_context.reset();  // drops the end handlers still queued
}

qint64 TznAPIScheduler::now() const { return plat::tick_count_ms(); }

qint64 TznAPIScheduler::seconds_since(qint64 when) const {
  if (when == kNever) return std::numeric_limits<qint64>::max();
  const qint64 d = now() - when;
  return (d < 0 ? -d : d) / 1000;
}

// ---------------------------------------------------------------- sessions

QString TznAPIScheduler::session_key() {
  // A held library is part of the session: claiming it (or emptying it for another account)
  // starts a new one, which reads the pending work of the store as it is then. A token holds
  // no line break, so the two kinds of key never meet.
  QString key = user_mgr()->token();
  if (user_mgr()->library_held()) key += QLatin1Char('\n');
  return key;
}

quint64 TznAPIScheduler::session() {
  const QString token = session_key();
  bool changed = false;
  quint64 current = 0;
  {
    std::lock_guard guard(m_lock);
    if (token != m_session_token) {
      m_session_token = token;
      // Our own refresh replaces the token within the session.
      if (m_refreshed_token.isEmpty() || token != m_refreshed_token) {
        ++m_session;
        changed = true;
      }
    }
    current = m_session;
  }
  if (changed) reset_session_state();
  return current;
}

void TznAPIScheduler::reset_session_state() {
  // What is pending is read again from the store: a library kept across a sign-out keeps its
  // unsent work (a trash emptying, name, avatar and settings uploads, the moves sent without an
  // answer) for the account that takes it back; an emptied store has none.
  m_token_rejected = false;
  m_need_sync_empty_trash = load_flag(QStringLiteral("sync_empty_trash")) || trash_rows_waiting();
  m_need_update_username = load_flag(QStringLiteral("sync_username"));
  m_need_update_avatar = load_flag(QStringLiteral("sync_avatar"));
  m_need_update_settings = load_flag(QStringLiteral("sync_settings"));
  m_synced_settings = load_flag(QStringLiteral("synced_settings"));
  m_need_sync_settings = false;
  m_need_sync_username = false;
  m_done_fullcheck = false;
  m_sync_groups_at_first = false;
  m_token_seconds_left = 0;
  m_last_sync_token_seconds = kNever;
  m_last_sync_groups = kNever;
  m_last_sync_sheet = kNever;
  m_last_sync_sheet_no_need = false;
  m_last_sync_username = kNever;
  m_last_sync_settings = kNever;
  m_online_clients = 0;
  m_refused_check = 0;
  QHash<QString, QString> unanswered = load_unanswered_places();
  {
    std::lock_guard guard(m_lock);
    m_failed_content.clear();
    m_failed_new.clear();
    m_refused_texts.clear();
    m_unanswered_places = std::move(unanswered);
  }
  save_info_safely(QStringLiteral("token_seconds"), QStringLiteral("0"));
}

void TznAPIScheduler::on_message(int msg) {
  // The service refused the token: nothing more is asked of it in this session (the main
  // window signs out, which starts a new one).
  if (msg == MSG_INVALID_TOKEN) {
    session();
    m_token_rejected = true;
  }
}

// ---------------------------------------------------------------- setters

void TznAPIScheduler::set_need_sync_groups_and_sheets() {
  session();
  m_last_sync_groups = kNever;
}

void TznAPIScheduler::set_need_sync_single_sheet() {
  session();
  m_last_sync_groups = kNever;
  m_last_sync_sheet = kNever;
  m_last_sync_sheet_no_need = false;
}

void TznAPIScheduler::set_need_sync_empty_trash() {
  session();
  save_info_safely(QStringLiteral("sync_empty_trash"), QStringLiteral("1"));
  m_need_sync_empty_trash = true;
}

void TznAPIScheduler::set_need_upload_username() {
  session();
  ++m_username_changes;
  save_info_safely(QStringLiteral("sync_username"), QStringLiteral("1"));
  m_need_update_username = true;
}

void TznAPIScheduler::set_need_upload_avatar() {
  session();
  ++m_avatar_changes;
  save_info_safely(QStringLiteral("sync_avatar"), QStringLiteral("1"));
  m_need_update_avatar = true;
}

void TznAPIScheduler::set_need_upload_settings() {
  session();
  ++m_settings_changes;
  save_info_safely(QStringLiteral("sync_settings"), QStringLiteral("1"));
  m_need_update_settings = true;
}

void TznAPIScheduler::set_need_sync_settings() {
  session();
  m_need_sync_settings = true;
}

void TznAPIScheduler::set_need_sync_username() {
  session();
  m_need_sync_username = true;
}

void TznAPIScheduler::set_sync_groups_at_first() {
  session();
  m_sync_groups_at_first = true;
}

// ---------------------------------------------------------------- workers

void TznAPIScheduler::start_worker(std::function<void()> fn, std::function<void()> done, bool at_once) {
  auto start = [this, fn = std::move(fn), done = std::move(done)]() mutable {
    ++m_workers;
    TznThread::execute_in_thread(
        [this, fn = std::move(fn)] {
          struct Leave {
            TznAPIScheduler* self;
            ~Leave() {
              std::lock_guard guard(self->m_workers_lock);
              --self->m_workers;
              self->m_workers_done.notify_all();
            }
          } leave{this};
          try {
            fn();
          } catch (const ESQLite3Error& e) {
            qWarning("sync: a store operation failed: %s", qPrintable(e.message()));
          }
        },
        std::move(done), m_context.get());
  };
  if (m_launcher && !at_once)
    m_launcher(std::move(start));
  else
    start();
}

bool TznAPIScheduler::wait_for_workers(int timeout_ms) {
  std::unique_lock lock(m_workers_lock);
  auto none = [this] { return m_workers.load() == 0; };
  if (timeout_ms < 0) {
    m_workers_done.wait(lock, none);
    return true;
  }
  return m_workers_done.wait_for(lock, std::chrono::milliseconds(timeout_ms), none);
}

void TznAPIScheduler::run_and_wait(const std::function<void()>& fn) {
  // The worker writes into the caller's frame, so the wait ends only with it. A quit of the
  // application ends every running event loop at once (and any later one before it starts):
  // the wait pumps events itself instead of relying on one loop's run.
  auto done = std::make_shared<bool>(false);
  start_worker(fn, [done] { *done = true; }, true);
  while (!*done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

TznDictArray TznAPIScheduler::failed_last(const TznDictArray& list, const QStringList& failed) const {
  TznDictArray fresh;
  TznDictArray refused;
  for (const TznStringDict& d : list) (failed.contains(d.value(kLocalId)) ? refused : fresh).append(d);
  std::stable_sort(refused.begin(), refused.end(), [&failed](const TznStringDict& a, const TznStringDict& b) {
    return failed.indexOf(a.value(kLocalId)) < failed.indexOf(b.value(kLocalId));
  });
  return fresh + refused;
}

void TznAPIScheduler::note_failure(QStringList& list, const QString& id, bool failed) {
  std::lock_guard guard(m_lock);
  list.removeAll(id);
  if (failed) list.append(id);
}

// ---------------------------------------------------------------- the tick

void TznAPIScheduler::on_timer() {
  if (m_in_tick) return;  // a token request waits inside the previous tick
  session();
  // A library kept from an involuntary sign-out waits until a sign-in claimed it.
  if (!user_mgr()->signed_in() || m_token_rejected.load() || user_mgr()->library_held()) {
    // Nothing to sync: the start has no sync pass to wait for.
    startup_step_done("content sync");
    startup_step_done("library sync");
    return;
  }
  // Cleared however the tick ends: a store error that leaves it (the disk full while a token
  // is stored) must not hold back every later tick.
  struct InTick {
    bool& flag;
    explicit InTick(bool& f) : flag(f) { flag = true; }
    ~InTick() { flag = false; }
  } in_tick(m_in_tick);
  check_sync_alive();
  check_sheet_sync();
  check_groups_and_sheets_sync();
}

// ---------------------------------------------------------------- content pass

void TznAPIScheduler::check_sheet_sync() {
  if (m_terminated.load()) return;
  const bool forced = m_force_sync_sheet_content.load();
  if (m_syncing_sheet_content.load() >= 1 && !forced) return;
  if (m_check_sheet_sync_thread.load()) return;  // a forced pass waits for it, still forced
  const qint64 limit = forced || m_should_terminate.load() ? 0 : 10;
  // 1 s after a pass that found work, 10 s after one that found none, at once when forced,
  // asked for or shutting down.
  const qint64 elapsed = seconds_since(m_last_sync_sheet.load());
  if ((elapsed == 0 || m_last_sync_sheet_no_need.load()) && elapsed < limit) return;
  m_force_sync_sheet_content = false;
  m_last_sync_sheet = now();
  m_check_sheet_sync_thread = true;
  const quint64 epoch = session();
  start_worker([this, epoch] { do_check_sheet_sync(epoch); },
               [this] {
                 m_check_sheet_sync_thread = false;
                 startup_step_done("content sync");
               });
}

TznDictArray TznAPIScheduler::without_creations(const TznDictArray& modified) const {
  if (modified.isEmpty()) return modified;
  // A sheet not yet created on the service (or whose creation is in flight) is not sent as a
  // content update: the service would take content number 0 for a conflict. Its creation
  // carries the newest text, or the update follows once the creation is answered.
  const TznResults creating = db()->query(
      QStringLiteral("SELECT guid FROM sheets WHERE need_sync IN (%1, %2) AND need_sync_content = %3")
          .arg(SYNC_NEW)
          .arg(SYNC_UPLOADING)
          .arg(CONTENT_CHANGED));
  if (creating.isEmpty()) return modified;
  QSet<QString> ids;
  for (const TznStringArray& r : creating) ids.insert(r.value(0));
  TznDictArray rest;
  for (const TznStringDict& d : modified)
    if (!ids.contains(d.value(kLocalId))) rest.append(d);
  return rest;
}

bool TznAPIScheduler::upload_content(const TznStringDict& sent, quint64 epoch) {
  CountGuard counting(m_syncing_sheet_content);
  TznAPICaller* api = api_caller();
  const QString id = sent.value(kLocalId);
  const QString text = sent.value(QStringLiteral("content"));
  TznStringDict answer;
  bool conflict = false;
  const bool in_flush = m_should_terminate.load();  // only the flush's own requests end it
  // Kept before it goes: when no answer comes (or the program ends meanwhile), the service may
  // still have stored it, and the text found there later is then known as ours.
  remember_sent_text(id, sent.value(QStringLiteral("content_usn")).toLongLong(), md5_hex(text));
  bool ok = api->update_sheet(sent, answer, conflict);
  const int result = TznAPICallerEngine::thread_last_result();
  const long status = TznAPICallerEngine::thread_last_status();
  // No answer, or a token the service refuses: the flush ends at once (the row stays changed).
  if (in_flush && (result == API_NO_ANSWER || result == API_INVALID_TOKEN)) m_flush_no_answer = true;
  if (!session_is(epoch)) return true;
  if (!ok && !conflict && !in_flush && result == API_NO_ANSWER && status == 0) {
    // The answer was lost on the way: the service's text is read back at once, before another
    // device can write over it. When it is ours, its numbers are taken over, so that what the
    // user types next goes up over it and another device's later edit comes down.
    TznStringDict held;
    if (api->get_sheet(id, held) && session_is(epoch) && answers_for(held, id) && take_over_own_text(id, text, held)) {
      note_failure(m_failed_content, id, false);
      return true;
    }
    if (!session_is(epoch)) return true;
  }
  if (!ok && conflict && answers_for(answer, id)) {
    // The service may already hold this very text: an earlier upload arrived and its answer
    // was lost. Then there is nothing to keep apart, and its numbers are taken over. When its
    // text cannot be read now, the row stays changed and the next pass asks again.
    TznStringDict held;
    if (!api->get_sheet(id, held) || !answers_for(held, id)) {
      if (in_flush && TznAPICallerEngine::thread_last_result() == API_NO_ANSWER) m_flush_no_answer = true;
      if (!session_is(epoch)) return true;
      note_failure(m_failed_content, id, true);
      return false;
    }
    if (!session_is(epoch)) return true;
    // Also a text sent earlier whose answer never came: what was typed since goes up over it.
    if (take_over_own_text(id, text, held)) {
      note_failure(m_failed_content, id, false);
      return true;
    }
  }
  if (ok && answers_for(answer, id)) {
    forget_sent_texts(id);
    note_failure(m_failed_content, id, false);
    if (db()->sync_sheet_content(answer, md5_hex(text)))
      sheet_model()->sheet_version_updated(id, dict_int(answer, "content_usn"));
    return true;
  }
  if (!ok && conflict && answers_for(answer, id)) {
    forget_sent_texts(id);
    note_failure(m_failed_content, id, false);
    // The text here becomes a copy; the next pass (at once) fetches the service's text.
    if (db()->process_conflict(id, QString())) {
      sheet_model()->reload();
      m_last_sync_groups = kNever;  // the copy is a new sheet: it goes up with the next tick
    }
    m_force_sync_sheet_content = true;
    return true;
  }
  note_failure(m_failed_content, id, true);
  // A text the service refuses as such (too large, malformed) is refused again next time: it is
  // not sent again until it changed, and the user learns which sheet cannot be sent, once per run.
  if (refused_for_good(status)) {
    refuse_text(id, text);
    report_refused(id, status == 413);
  }
  return false;
}

void TznAPIScheduler::refuse_text(const QString& id, const QString& text) {
  const QString md5 = md5_hex(text);
  std::lock_guard guard(m_lock);
  m_refused_texts.insert(id, md5);
}

TznDictArray TznAPIScheduler::without_refused_texts(TznDictArray list) const {
  QHash<QString, QString> refused;
  {
    std::lock_guard guard(m_lock);
    refused = m_refused_texts;
  }
  if (refused.isEmpty()) return list;
  list.removeIf([&refused](const TznStringDict& d) {
    const auto it = refused.constFind(d.value(kLocalId));
    return it != refused.constEnd() && *it == md5_hex(d.value(QStringLiteral("content")));
  });
  return list;
}

void TznAPIScheduler::report_refused(const QString& id, bool too_large) {
  {
    std::lock_guard guard(m_lock);
    if (m_reported_refused.contains(id)) return;
    m_reported_refused.insert(id);
  }
  qWarning("sync: the service refuses the text of %s", qPrintable(id));
  TznThread::dispatch_to_main_thread(m_context.get(), [id, too_large] {
    message_bus().post_message(MSG_SHEET_UPLOAD_REFUSED,
                               TznStringDict{{QStringLiteral("guid"), id},
                                             {QStringLiteral("too_large"), too_large ? QStringLiteral("1") : QStringLiteral("0")}});
  });
}

void TznAPIScheduler::do_check_sheet_sync(quint64 epoch) {
  QStringList failed;
  {
    std::lock_guard guard(m_lock);
    failed = m_failed_content;
  }
  const TznDictArray modified =
      failed_last(without_refused_texts(without_creations(db()->get_unsynced_modified_sheets())), failed);
  const bool uploads_left = !modified.isEmpty();  // the next pass comes 1 s later
  if (uploads_left) {
    // A text the service refuses does not hold back the rest: after a failed upload the pass
    // goes on to the downloads.
    if (upload_content(modified.first(), epoch) || m_should_terminate.load() || !session_is(epoch)) return;
  } else if (m_should_terminate.load()) {
    if (m_syncing_sheet_content.load() == 0) m_terminated = true;
    return;
  }
  m_last_sync_sheet_no_need = false;
  const QStringList waiting =
      db()->get_unsynced_need_content_sheets(navi_mgr()->cur_group(), navi_mgr()->cur_sheet());
  QStringList ids;
  {
    std::lock_guard guard(m_lock);
    for (const QString& id : waiting)
      if (!m_downloading.contains(id)) ids.append(id);
  }
  if (ids.isEmpty()) {
    bool running = false;
    {
      std::lock_guard guard(m_lock);
      running = !m_downloading.isEmpty();
    }
    if (!running && !uploads_left && db()->get_sheets_count_of_group(GROUP_INTRODUCTION) > 0)
      message_bus().post_message(MSG_SHEET_DOWNLOAD_DONE);
    m_last_sync_sheet_no_need = !uploads_left;
    return;
  }
  TznThread::dispatch_to_main_thread(m_context.get(), [this, ids, epoch] { start_downloads(ids, epoch); });
}

void TznAPIScheduler::start_downloads(const QStringList& ids, quint64 epoch) {
  if (!session_is(epoch) || m_should_terminate.load()) return;
  message_bus().post_message(MSG_SHEET_DOWNLOAD_STARTED);
  for (const QString& id : ids) {
    {
      std::lock_guard guard(m_lock);
      // At most three at once, never two of one sheet.
      if (m_downloading.size() >= kMaxDownloads) return;
      if (m_downloading.contains(id)) continue;
      m_downloading.append(id);
    }
    ++m_syncing_sheet_content;
    start_worker([this, id, epoch] { do_get_sheet(id, epoch); },
                 [this, id] {
                   {
                     std::lock_guard guard(m_lock);
                     m_downloading.removeAll(id);
                   }
                   --m_syncing_sheet_content;
                 });
  }
}

void TznAPIScheduler::do_get_sheet(const QString& guid, quint64 epoch) {
  TznStringDict answer;
  const bool ok = api_caller()->get_sheet(guid, answer);
  if (!ok || !session_is(epoch)) return;
  if (answer.isEmpty()) {
    // Gone from the service: erased here behind the views, so no editor saves into its row.
    sheet_model()->remove_sheets({guid});
  } else if (answers_for(answer, guid)) {
    sheet_model()->set_sheet(answer);
  }
}

// ---------------------------------------------------------------- folder-and-sheet pass

void TznAPIScheduler::check_groups_and_sheets_sync() {
  if (m_syncing_groups_and_sheets.load() >= 1 || m_should_terminate.load() || m_terminated.load()) return;
  if (m_check_groups_and_sheets_thread.load()) return;
  const qint64 limit = m_need_sync_empty_trash.load() ? 0 : m_online_clients.load() < 2 ? 180 : 10;
  if (seconds_since(m_last_sync_groups.load()) < limit) return;
  m_last_sync_groups = now();
  m_check_groups_and_sheets_thread = true;
  const quint64 epoch = session();
  start_worker([this, epoch] { do_check_groups_and_sheets_sync(epoch); },
               [this] {
                 m_check_groups_and_sheets_thread = false;
                 startup_step_done("library sync");
               });
}

void TznAPIScheduler::do_check_groups_and_sheets_sync(quint64 epoch) {
  TznAPICaller* api = api_caller();
  if (m_sync_groups_at_first.load()) {
    TznDictArray groups;
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->get_directory(groups);
    }
    if (!session_is(epoch)) return;
    if (ok) {
      m_last_sync_groups = now();
      group_tree()->set_groups(groups);
      m_sync_groups_at_first = false;
    } else {
      m_last_sync_groups = kNever;
    }
  }

  // 1. New folders, parents first, one per pass. From the moment its creation goes, the service
  // may hold the folder (its answer can be lost): deleted here, it is then deleted there by
  // its id, not merely dropped here.
  const TznDictArray new_groups = db()->get_need_sync_new_groups();
  if (!new_groups.isEmpty()) {
    db()->query(QStringLiteral("UPDATE groups SET need_sync = %1 WHERE guid = ? AND need_sync = %2")
                    .arg(SYNC_UPLOADING)
                    .arg(SYNC_NEW),
                {new_groups.first().value(kLocalId)});
    TznDictArray answer;
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->new_directory(new_groups.first(), answer);
    }
    if (ok && session_is(epoch)) {
      const TznDictArray sent{new_groups.first()};
      if (db()->sync_groups(answer, &sent)) group_tree()->reload_groups();
    }
    return;
  }

  // 2. New sheets, one per pass.
  if (upload_new_sheet(epoch)) return;

  // 3. Deleted sheets.
  const QStringList deleted_sheets = db()->get_unsynced_deleted_sheets();
  if (!deleted_sheets.isEmpty()) {
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->delete_sheets(deleted_sheets);
    }
    if (ok && session_is(epoch)) db()->real_delete_sheets(deleted_sheets);
    return;
  }

  // 4. Changed folders.
  TznDictArray updated_groups = db()->get_need_sync_updated_groups();
  if (m_need_sync_empty_trash.load())
    updated_groups = outside_trash(updated_groups, QStringLiteral("primary_directory_local_id"));
  if (!updated_groups.isEmpty()) {
    TznDictArray answer;
    bool need_sync = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      api->batch_update_directory(updated_groups, answer, need_sync);
    }
    if (!session_is(epoch)) return;
    if (!answer.isEmpty() && db()->sync_groups(answer, &updated_groups)) group_tree()->reload_groups();
    if (need_sync) m_last_sync_groups = kNever;
    return;
  }

  // 5. Deleted folders: only the rows marked when the request was built are purged. Sheets moved
  // here go first (also those whose text goes up before their move): one moved out of a deleted
  // folder would otherwise go with it on the service. A sheet whose text the service keeps
  // refusing holds nothing back.
  const QString folder_key = QStringLiteral("directory_local_id");
  TznDictArray updated_sheets = db()->get_unsynced_updated_sheet();
  TznDictArray moved_sheets = db()->get_moved_sheets();
  if (m_need_sync_empty_trash.load()) {
    updated_sheets = outside_trash(updated_sheets, folder_key);
    moved_sheets = outside_trash(moved_sheets, folder_key);
  }
  {
    std::lock_guard guard(m_lock);
    moved_sheets.removeIf([this](const TznStringDict& d) { return m_failed_content.contains(d.value(kLocalId)); });
  }
  if (!db()->get_need_sync_deleted_groups().isEmpty() && updated_sheets.isEmpty() && moved_sheets.isEmpty()) {
    const TznDeletedRows sent = db()->snapshot_deleted_rows(false);
    const QStringList ids = db()->get_need_sync_deleted_groups();
    TznDictArray answer;
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->delete_groups(ids, answer);
    }
    if (ok && session_is(epoch)) {
      db()->real_delete_groups(false, &sent);
      db()->sync_groups(answer);
      group_tree()->reload_groups();
    }
    return;
  }

  // 6. Changed sheet metadata.
  if (!updated_sheets.isEmpty()) {
    TznStringArray errors;
    TznDictArray succeeded;
    bool ok = false;
    {
      // Kept before the request goes: the program may end before its answer comes.
      QHash<QString, QString> places;
      {
        std::lock_guard guard(m_lock);
        places = m_unanswered_places;
      }
      for (const TznStringDict& d : updated_sheets) places.insert(d.value(kLocalId), d.value(folder_key));
      save_unanswered_places(places);
    }
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->batch_update_sheets(updated_sheets, errors, succeeded);
    }
    if (!session_is(epoch)) return;
    if (!ok) {
      // The service may have stored the changes all the same: what was sent is remembered, so
      // that a refusal of the next change as stale can be told from another device's change.
      std::lock_guard guard(m_lock);
      for (const TznStringDict& d : updated_sheets) m_unanswered_places.insert(d.value(kLocalId), d.value(folder_key));
      return;
    }
    QHash<QString, QString> unanswered;
    QHash<QString, QString> still_unanswered;
    {
      std::lock_guard guard(m_lock);
      for (const TznStringDict& d : updated_sheets) {
        const QString id = d.value(kLocalId);
        if (m_unanswered_places.contains(id)) unanswered.insert(id, m_unanswered_places.take(id));
      }
      still_unanswered = m_unanswered_places;
    }
    save_unanswered_places(still_unanswered);
    // While an emptying of the service's trash waits, a sheet placed here outside the trash that
    // another device put into it is taken out by the move made here, not put back into the trash
    // here: the user emptied a trash that did not show it.
    const bool emptying = m_need_sync_empty_trash.load();
    QStringList trash;
    if (emptying && !errors.isEmpty()) {
      db()->get_all_trashed_group_guids(trash);
      trash << GROUP_TRASH;
    }
    QHash<QString, qint64> sent_usns;
    for (const TznStringDict& d : updated_sheets) sent_usns.insert(d.value(kLocalId), dict_int(d, "usn"));
    QStringList refused;
    QStringList folder_gone;
    for (const QString& id : errors) {
      // Refused because an earlier change of ours arrived without its answer: the service holds
      // the place that change sent and a newer number, which the change made since takes over
      // and goes up again. Any other refusal fetches the service's sheet again.
      // The same holds for a folder the sheet lay in here before its latest move (the change
      // may have been sent in an earlier run or session, whose memory is gone).
      TznStringDict held;
      bool fetched = false;
      const QStringList earlier = db()->earlier_folders_of_sheet(id);
      if (unanswered.contains(id) || emptying || !earlier.isEmpty()) {
        CountGuard counting(m_syncing_groups_and_sheets);
        fetched = api->get_sheet(id, held);
      }
      const QString there = held.value(folder_key);
      const bool ours = (unanswered.contains(id) && there == unanswered.value(id)) || earlier.contains(there);
      const bool from_trash = emptying && trash.contains(there);
      // The service holds no newer state than the one the change was written over, so it was
      // refused for its folder, which is gone there (deleted by another device). Taking the
      // service's number would send the same move on every pass, holding the other changes
      // back: like a new sheet whose folder the service does not know, it goes to the inbox,
      // from where the next pass sends it. (A sheet not fetched here is fetched again and takes
      // the service's place.)
      if (fetched && answers_for(held, id) && sent_usns.contains(id) && dict_int(held, "usn") <= sent_usns.value(id)) {
        folder_gone << id;
        continue;
      }
      if (fetched && answers_for(held, id) && (ours || from_trash) && session_is(epoch)) {
        db()->query(QStringLiteral("UPDATE sheets SET version = ? WHERE guid = ? AND need_sync = %1").arg(SYNC_CHANGED),
                    {QString::number(dict_int(held, "usn")), id});
        m_last_sync_groups = kNever;
        continue;
      }
      refused << id;
    }
    if (!session_is(epoch)) return;
    if (!folder_gone.isEmpty()) {
      for (const QString& id : folder_gone) db()->update_sheet_group(id, GROUP_INBOX, 0);
      sheet_model()->reload();
      m_last_sync_groups = kNever;
    }
    if (!refused.isEmpty()) {
      sheet_model()->reset_sheets(refused);
      set_need_sync_groups_and_sheets();
    }
    if (!succeeded.isEmpty()) sheet_model()->set_sheets_version(succeeded, &updated_sheets);
    return;
  }

  // 7. A sheet to fetch again.
  const QString reset = db()->get_reset_sheet();
  if (!reset.isEmpty()) {
    TznStringDict answer;
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->get_sheet(reset, answer);
    }
    if (ok && session_is(epoch)) {
      if (answer.isEmpty())
        sheet_model()->remove_sheets({reset});
      else if (answers_for(answer, reset))
        sheet_model()->set_sheet(answer);
    }
    return;
  }

  // 8. The service's trash. A sheet taken out of the trash here after a move into it whose
  // answer was lost may lie in the service's trash: the emptying waits until its way out went.
  if (m_need_sync_empty_trash.load() && !taken_out_of_service_trash()) {
    const TznDeletedRows sent = db()->snapshot_deleted_rows(true);
    // The service empties its whole trash: what it holds there is read first.
    TznDictArray answer;
    TznDictArray listed_sheets;
    TznDictArray gone;
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->get_directory(answer) && api->get_sheets({}, listed_sheets, gone);
    }
    if (!ok || !session_is(epoch)) return;
    TrashEmptying plan = plan_trash_emptying(answer, listed_sheets, sent);
    // One that another device changed since this program last heard of it (taken out of the
    // trash there, say) is not deleted: that change is newer than the emptying here, and the
    // next list brings the row back.
    auto changed_there = [](const TznDictArray& listed, const QString& id, const QString& known) {
      for (const TznStringDict& d : listed)
        if (d.value(kLocalId) == id) return dict_int(d, "usn") > known.toLongLong();
      return false;
    };
    plan.outside_groups.removeIf([&](const QString& id) {
      const TznResults r = db()->query(QStringLiteral("SELECT usn FROM groups WHERE guid = ?"), {id});
      return r.isEmpty() || changed_there(answer, id, r[0].value(0));
    });
    plan.outside_sheets.removeIf([&](const QString& id) {
      const TznResults r = db()->query(QStringLiteral("SELECT version FROM sheets WHERE guid = ?"), {id});
      return r.isEmpty() || changed_there(listed_sheets, id, r[0].value(0));
    });
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      if (plan.whole) {
        ok = api->empty_trash(answer);
      } else {
        ok = plan.sheets.isEmpty() || api->delete_sheets(plan.sheets);
        if (ok && !plan.groups.isEmpty()) ok = api->delete_groups(plan.groups, answer);
      }
      if (ok && !plan.outside_sheets.isEmpty()) ok = api->delete_sheets(plan.outside_sheets);
      if (ok && !plan.outside_groups.isEmpty()) ok = api->delete_groups(plan.outside_groups, answer);
    }
    if (ok && session_is(epoch)) {
      db()->real_delete_groups(true, &sent);
      // The trash emptied again while this travelled: that emptying still goes.
      if (!trash_rows_waiting()) {
        m_need_sync_empty_trash = false;
        save_info_safely(QStringLiteral("sync_empty_trash"), QStringLiteral("0"));
      }
      db()->sync_groups(answer);
      group_tree()->reload_groups();
    }
    return;
  }

  // 9. Pull.
  pull(epoch);
}

bool TznAPIScheduler::taken_out_of_service_trash() {
  QHash<QString, QString> unanswered;
  {
    std::lock_guard guard(m_lock);
    unanswered = m_unanswered_places;
  }
  if (unanswered.isEmpty()) return false;
  QStringList trash;
  db()->get_all_trashed_group_guids(trash);
  trash << GROUP_TRASH;
  for (auto it = unanswered.cbegin(); it != unanswered.cend(); ++it) {
    if (!trash.contains(it.value())) continue;
    const TznResults r = db()->query(QStringLiteral("SELECT folder FROM sheets WHERE guid = ? AND need_sync = %1")
                                         .arg(SYNC_CHANGED),
                                     {it.key()});
    if (!r.isEmpty() && !trash.contains(r[0].value(0))) return true;
  }
  return false;
}

bool TznAPIScheduler::upload_new_sheet(quint64 epoch) {
  QStringList failed;
  {
    std::lock_guard guard(m_lock);
    failed = m_failed_new;
  }
  TznDictArray new_sheets = failed_last(without_refused_texts(db()->get_unsynced_new_sheets()), failed);
  // A sheet made in the trash (a conflict copy of a trashed sheet) while an emptying of the
  // service's trash waits goes after it: created first, it would be emptied with it.
  if (m_need_sync_empty_trash.load()) new_sheets = outside_trash(new_sheets, QStringLiteral("directory_local_id"));
  if (new_sheets.isEmpty()) return false;
  const TznStringDict& sent = new_sheets.first();
  const QString id = sent.value(kLocalId);
  if (id.isEmpty()) return true;
  db()->uploading_sheet(id);
  TznStringDict answer;
  bool folder_not_exists = false;
  bool ok = false;
  {
    CountGuard counting(m_syncing_groups_and_sheets);
    ok = api_caller()->new_sheet(sent, answer, folder_not_exists);
  }
  const long status = TznAPICallerEngine::thread_last_status();
  if (!session_is(epoch)) {
    // The answer belongs to a session that ended: the creation goes again in the next one.
    db()->uploading_sheet_failed(id);
    return true;
  }
  if (ok && answers_for(answer, id) && dict_int(answer, "deleted") != 0) {
    // The first creation arrived without its answer and another device deleted the sheet since:
    // the deletion stands. Only a text the deletion did not take stays, as a new sheet.
    note_failure(m_failed_new, id, false);
    const QString sent_text = sent.value(QStringLiteral("content"));
    const bool took_this_text =
        !answer.value(QStringLiteral("zip_md5")).isEmpty() &&
        answer.value(QStringLiteral("zip_md5")) == md5_hex(TznAPICaller::gzip_string(sent_text));
    sheet_model()->remove_deleted_creation(id, took_this_text ? sent_text : QString());
    return true;
  }
  if (ok && answers_for(answer, id)) {
    note_failure(m_failed_new, id, false);
    db()->uploading_sheet_succ(id);
    const QString sent_text = sent.value(QStringLiteral("content"));
    if (db()->sync_sheet_content(answer, md5_hex(sent_text)))
      sheet_model()->sheet_version_updated(id, dict_int(answer, "content_usn"));
    // A text saved after the creation was read (a new sheet's text is not marked changed) goes
    // up as a change of its own.
    db()->query(QStringLiteral("UPDATE sheets SET need_sync_content = %1 WHERE guid = ? AND need_sync_content = %2 "
                               "AND content <> ?")
                    .arg(CONTENT_CHANGED)
                    .arg(CONTENT_IN_STEP),
                {id, sent_text});
    // The service already held the sheet (an earlier creation arrived and its answer was lost)
    // in another place, or the sheet moved here while its creation travelled: the place here
    // goes up as a change.
    const QString folder_key = QStringLiteral("directory_local_id");
    const QString sort_key = QStringLiteral("sort");
    const TznResults here = db()->query(QStringLiteral("SELECT folder, rank FROM sheets WHERE guid = ?"), {id});
    if (!here.isEmpty() &&
        ((answer.contains(folder_key) && answer.value(folder_key) != here[0].value(0)) ||
         (answer.contains(sort_key) && answer.value(sort_key).toInt() != here[0].value(1).toInt())))
      db()->query(QStringLiteral("UPDATE sheets SET need_sync = %1 WHERE guid = ? AND need_sync = %2")
                      .arg(SYNC_CHANGED)
                      .arg(SYNC_IN_STEP),
                  {id});
    m_last_sync_groups = kNever;  // the next new sheet goes at the next tick
  } else {
    db()->uploading_sheet_failed(id);
    if (folder_not_exists) {
      // The service does not know its folder: it goes up from the inbox.
      db()->update_sheet_group(id, GROUP_INBOX, 0);
      note_failure(m_failed_new, id, false);
      sheet_model()->reload();
    } else {
      note_failure(m_failed_new, id, true);
      // Refused for good (too large, for one): not sent again until its text changed; the
      // passes go on with the rest.
      if (refused_for_good(status)) {
        refuse_text(id, sent.value(QStringLiteral("content")));
        report_refused(id, status == 413);
      }
    }
  }
  return true;
}

void TznAPIScheduler::pull(quint64 epoch) {
  TznAPICaller* api = api_caller();
  TznDictArray groups;
  bool ok = false;
  {
    CountGuard counting(m_syncing_groups_and_sheets);
    ok = api->get_directory(groups);
  }
  if (!session_is(epoch)) return;
  if (!ok) {
    m_last_sync_groups = kNever;
    return;
  }
  m_last_sync_groups = now();
  group_tree()->set_groups(groups);
  // While contents travel the sheet list waits: it would mark for download what is arriving.
  if (m_syncing_sheet_content.load() != 0) return;
  TznDictArray changed;
  TznDictArray deleted;
  if (!m_done_fullcheck.load()) {
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api->get_sheets({}, changed, deleted);
    }
    if (!session_is(epoch)) return;
    if (ok) sheet_model()->set_sheets_for_fullcheck(changed, deleted);
    m_done_fullcheck = true;
    set_need_sync_groups_and_sheets();
    return;
  }
  const TznDictArray local = db()->get_all_local_sheets_and_version();
  // A check the service refused as too large is refused again: not sent while the library is
  // as large.
  const qsizetype refused = m_refused_check.load();
  if (refused > 0 && local.size() >= refused) return;
  {
    CountGuard counting(m_syncing_groups_and_sheets);
    ok = api->get_sheets(local, changed, deleted);
  }
  if (!ok && TznAPICallerEngine::thread_last_status() == 413 && session_is(epoch)) {
    m_refused_check = std::max<qsizetype>(1, local.size());
    qWarning("sync: the service refuses the check of %lld sheets as too large", static_cast<long long>(local.size()));
    if (!m_reported_check.exchange(true))
      TznThread::dispatch_to_main_thread(m_context.get(), [] { message_bus().post_message(MSG_SYNC_CHECK_REFUSED); });
    return;
  }
  if (!ok || !session_is(epoch)) return;
  settle_lost_uploads(changed, epoch);
  if (session_is(epoch)) sheet_model()->set_sheets(changed, deleted);
}

void TznAPIScheduler::settle_lost_uploads(TznDictArray& changed, quint64 epoch) {
  // A text changed here whose newer number on the service comes from our own upload (stored
  // there, its answer lost) is no conflict: when the service's text is the text here, or one
  // sent from here without an answer, its numbers are taken over before the list is merged,
  // and no copy is made. A sheet with such a text that cannot be read now waits for the next
  // pull instead of being merged as a conflict.
  const TznResults edited = db()->query(
      QStringLiteral("SELECT guid, version_content, content FROM sheets WHERE need_sync_content = %1 AND need_sync >= 0")
          .arg(CONTENT_CHANGED));
  if (edited.isEmpty()) return;
  QHash<QString, QPair<qint64, QString>> local;
  for (const TznStringArray& r : edited) local.insert(r.value(0), {r.value(1).toLongLong(), r.value(2)});
  QSet<QString> in_doubt;
  for (const TznStringDict& entry : changed) {
    const QString id = entry.value(kLocalId);
    const auto it = local.constFind(id);
    if (it == local.constEnd() || entry.value(QStringLiteral("content_usn")).toLongLong() <= it->first) continue;
    TznStringDict held;
    bool ok = false;
    {
      CountGuard counting(m_syncing_groups_and_sheets);
      ok = api_caller()->get_sheet(id, held);
    }
    if (!session_is(epoch)) return;
    if (ok && answers_for(held, id))
      take_over_own_text(id, it->second, held);
    else if (!ok && sent_without_answer(id))
      in_doubt.insert(id);
  }
  if (!in_doubt.isEmpty())
    changed.removeIf([&](const TznStringDict& d) { return in_doubt.contains(d.value(kLocalId)); });
}

namespace {

// The texts sent without an answer, in info "sync_unanswered_texts":
// {"<sheet>": {"content_usn": <the number they were sent over>, "md5": ["<md5 of a text>", ...]}}.
const QString kSentTextsKey = QStringLiteral("sync_unanswered_texts");
constexpr int kMaxSentTexts = 8;  // per sheet, the newest

QJsonObject load_sent_texts() {
  try {
    return QJsonDocument::fromJson(db()->load_info(kSentTextsKey).toUtf8()).object();
  } catch (const ESQLite3Error&) {
    return {};
  }
}

void save_sent_texts(const QJsonObject& all) {
  save_info_safely(kSentTextsKey, QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

}  // namespace

void TznAPIScheduler::remember_sent_text(const QString& id, qint64 content_usn, const QString& md5) {
  std::lock_guard guard(m_sent_texts_lock);
  QJsonObject all = load_sent_texts();
  // A sheet whose text is in step, or gone, has nothing of ours left in doubt.
  QSet<QString> changed;
  try {
    for (const TznStringArray& r : db()->query(
             QStringLiteral("SELECT guid FROM sheets WHERE need_sync_content = %1").arg(CONTENT_CHANGED)))
      changed.insert(r.value(0));
  } catch (const ESQLite3Error&) {
    return;  // nothing is sent either: the store cannot be read
  }
  for (const QString& other : all.keys())
    if (other != id && !changed.contains(other)) all.remove(other);
  const QJsonObject entry = all.value(id).toObject();
  QJsonArray md5s;
  // Texts sent over an older number were settled since (their number was taken over).
  if (entry.value(QStringLiteral("content_usn")).toInteger() == content_usn)
    md5s = entry.value(QStringLiteral("md5")).toArray();
  if (!md5s.contains(md5)) md5s.append(md5);
  while (md5s.size() > kMaxSentTexts) md5s.removeFirst();
  all.insert(id, QJsonObject{{QStringLiteral("content_usn"), content_usn}, {QStringLiteral("md5"), md5s}});
  save_sent_texts(all);
}

void TznAPIScheduler::forget_sent_texts(const QString& id) {
  std::lock_guard guard(m_sent_texts_lock);
  QJsonObject all = load_sent_texts();
  if (!all.contains(id)) return;
  all.remove(id);
  save_sent_texts(all);
}

bool TznAPIScheduler::sent_without_answer(const QString& id, const QString& md5) {
  std::lock_guard guard(m_sent_texts_lock);
  const QJsonArray md5s = load_sent_texts().value(id).toObject().value(QStringLiteral("md5")).toArray();
  return md5.isEmpty() ? !md5s.isEmpty() : md5s.contains(md5);
}

bool TznAPIScheduler::take_over_own_text(const QString& id, const QString& text, const TznStringDict& held) {
  // The service's text is the text here, or one sent from here whose answer was lost: nothing
  // to keep apart. Its numbers are taken over; a text typed since stays changed and goes up
  // over it with the next pass.
  const QString there = held.value(QStringLiteral("content"));
  const QString there_md5 = md5_hex(there);
  if (there != text && !sent_without_answer(id, there_md5)) return false;
  if (db()->sync_sheet_content(held, there_md5)) sheet_model()->sheet_version_updated(id, dict_int(held, "content_usn"));
  forget_sent_texts(id);
  return true;
}

// ---------------------------------------------------------------- account pass

void TznAPIScheduler::check_sync_alive() {
  if (m_should_terminate.load() || m_terminated.load()) return;
  const quint64 epoch = session();

  // 1. One upload per tick.
  if (m_need_update_username.load() && !m_updating_username.load()) {
    m_updating_username = true;
    const quint64 generation = m_username_changes.load();
    start_worker([this, epoch, generation] { do_upload_username(epoch, generation); },
                 [this] { m_updating_username = false; });
  } else if (m_need_update_avatar.load() && !m_updating_avatar.load()) {
    m_updating_avatar = true;
    const quint64 generation = m_avatar_changes.load();
    start_worker([this, epoch, generation] { do_upload_avatar(epoch, generation); },
                 [this] { m_updating_avatar = false; });
  } else if (m_need_update_settings.load() && !m_updating_settings.load()) {
    if (m_synced_settings.load()) {
      m_updating_settings = true;
      const quint64 generation = m_settings_changes.load();
      start_worker([this, epoch, generation] { do_upload_settings(epoch, generation); },
                   [this] { m_updating_settings = false; });
    } else {
      // The account's settings were never downloaded: they win over a change made before.
      set_need_sync_settings();
      m_need_update_settings = false;
      save_info_safely(QStringLiteral("sync_settings"), QStringLiteral("0"));
    }
  }

  // 2. The token.
  check_token();
  if (!session_is(epoch)) return;

  const qint64 since_start = seconds_since(m_start_time);
  // 3. Presence.
  if (seconds_since(m_last_sync_alive.load()) >= m_sync_alive_interval.load() && since_start >= 10) {
    m_last_sync_alive = now();
    start_worker([this, epoch] { do_sync_alive(epoch); }, {});
  }
  // 4. The profile.
  if (!m_syncing_username.load() && since_start >= 6) {
    const bool has_name = !user_mgr()->name().isEmpty();
    if (!has_name || m_need_sync_username.load() || seconds_since(m_last_sync_username.load()) >= 960) {
      m_syncing_username = true;
      start_worker([this, epoch] { do_sync_username(epoch); },
                   [this] {
                     m_last_sync_username = now();
                     m_syncing_username = false;
                     m_need_sync_username = false;
                   });
    }
  }
  // 5. The settings.
  if (!m_syncing_settings.load() && since_start >= 4 &&
      (m_need_sync_settings.load() || seconds_since(m_last_sync_settings.load()) >= 960)) {
    m_syncing_settings = true;
    start_worker([this, epoch] { do_sync_settings(epoch); },
                 [this] {
                   m_last_sync_settings = now();
                   m_syncing_settings = false;
                   m_need_sync_settings = false;
                 });
  }
  // 6. Notices.
  if (seconds_since(m_last_check_notice.load()) >= 86400 && since_start >= 10) {
    m_last_check_notice = now();
    start_worker([this, epoch] { do_check_notice(epoch); }, {});
  }
}

void TznAPIScheduler::check_token() {
  const quint64 epoch = session();
  const qint64 left = m_token_seconds_left.load();
  if (left != 0 && seconds_since(m_last_sync_token_seconds.load()) < kTokenCheckSecs) {
    if (left >= kRefreshBelowSecs) return;
    QString fresh;
    bool ok = false;
    run_and_wait([&] { ok = api_caller()->refresh_token(fresh); });
    // A token that could not go into a header is no token: the old one stays.
    if (!ok || fresh.isEmpty() || !TznAPICallerEngine::is_valid_token(fresh) || !session_is(epoch)) return;
    {
      // Our own refresh keeps the session: a worker that meets the new token while it is being
      // stored (the store may be busy for a while) takes it as the same session.
      std::lock_guard guard(m_lock);
      m_refreshed_token = fresh;
    }
    // Stored before it is used: the store's copy and the session never name different tokens.
    // A store that refuses it (a full disk) keeps the old token, which the service still takes:
    // the refresh is given up and tried again at the next tick.
    try {
      user_mgr()->save_token(fresh);
    } catch (const ESQLite3Error& e) {
      qWarning("sync: the refreshed token could not be stored: %s", qPrintable(e.message()));
      std::lock_guard guard(m_lock);
      m_refreshed_token.clear();
      return;
    }
    session();
    {
      std::lock_guard guard(m_lock);
      m_refreshed_token.clear();
    }
    m_token_seconds_left = 0;
    save_info_safely(QStringLiteral("token_seconds"), QStringLiteral("0"));
    return;
  }
  m_last_sync_token_seconds = now();
  qint64 seconds = 0;
  bool ok = false;
  run_and_wait([&] { ok = api_caller()->token_seconds_left(seconds); });
  if (!ok || !session_is(epoch)) return;
  m_token_seconds_left = seconds;
  save_info_safely(QStringLiteral("token_seconds"), QString::number(seconds));
}

void TznAPIScheduler::do_upload_username(quint64 epoch, quint64 generation) {
  QString name;
  QString avatar_url;
  const bool ok = api_caller()->update_username_and_avatar(user_mgr()->name(), QString(), name, avatar_url);
  if (!ok || !session_is(epoch)) return;
  // Renamed again while this travelled: the newer name still goes up, and stays shown.
  if (m_username_changes.load() != generation) return;
  m_need_update_username = false;
  save_info_safely(QStringLiteral("sync_username"), QStringLiteral("0"));
  user_mgr()->save_name(name);
}

void TznAPIScheduler::do_upload_avatar(quint64 epoch, quint64 generation) {
  const QString file = user_mgr()->get_avatar_local_file();
  if (!QFileInfo::exists(file)) {
    if (m_avatar_changes.load() == generation && session_is(epoch)) {
      m_need_update_avatar = false;
      save_info_safely(QStringLiteral("sync_avatar"), QStringLiteral("0"));
    }
    return;
  }
  QString name;
  QString avatar_url;
  const bool ok = api_caller()->update_username_and_avatar(QString(), file, name, avatar_url);
  if (!ok || !session_is(epoch) || m_avatar_changes.load() != generation) return;
  m_need_update_avatar = false;
  save_info_safely(QStringLiteral("sync_avatar"), QStringLiteral("0"));
  if (!avatar_url.isEmpty()) user_mgr()->save_avatar_url(avatar_url);
}

void TznAPIScheduler::do_upload_settings(quint64 epoch, quint64 generation) {
  QString footer;
  int speed = 0;
  const bool ok = api_caller()->update_settings(option()->get_export_footer(), option()->reading_speed(), footer, speed);
  if (ok) ++m_settings_uploads;
  if (!ok || !session_is(epoch) || m_settings_changes.load() != generation) return;
  m_need_update_settings = false;
  save_info_safely(QStringLiteral("sync_settings"), QStringLiteral("0"));
  TznOption* opt = option();
  if (!footer.isEmpty() && footer != opt->get_export_footer()) opt->set_export_footer(footer);
  if (speed > 0 && speed != opt->reading_speed()) opt->set_reading_speed(speed);
}

void TznAPIScheduler::do_sync_alive(quint64 epoch) {
  int clients = 0;
  int interval = 0;
  if (!api_caller()->sync_alive(clients, interval) || !session_is(epoch)) return;
  m_online_clients = clients;
  m_sync_alive_interval = interval;
}

void TznAPIScheduler::do_sync_username(quint64 epoch) {
  QString name, avatar, unionid, apple_id, user_id;
  int gender = 0;
  if (!api_caller()->get_user_info(name, avatar, gender, unionid, apple_id, user_id) || !session_is(epoch)) return;
  // A name or avatar still waiting to go up is not overwritten by the service's older one.
  if (m_need_update_username.load()) name = user_mgr()->name();
  if (m_need_update_avatar.load()) avatar = user_mgr()->avatar_url();
  user_mgr()->save(name, avatar, gender, unionid, apple_id, user_id);
}

void TznAPIScheduler::do_sync_settings(quint64 epoch) {
  const quint64 changes = m_settings_changes.load();
  const quint64 uploads = m_settings_uploads.load();
  QString footer;
  int speed = 0;
  if (!api_caller()->get_settings(footer, speed) || !session_is(epoch)) return;
  // Once the account's settings were downloaded, a change made here wins: one still waiting to
  // go up, one made or sent while this download travelled (its answer may predate the upload).
  const bool newer_here = m_need_update_settings.load() || m_updating_settings.load() ||
                          m_settings_changes.load() != changes || m_settings_uploads.load() != uploads;
  if (!m_synced_settings.load() || !newer_here) {
    TznOption* opt = option();
    if (!footer.isEmpty()) opt->set_export_footer(footer);
    if (speed > 0 && speed != opt->reading_speed()) opt->set_reading_speed(speed);
  }
  if (!m_synced_settings.exchange(true)) save_info_safely(QStringLiteral("synced_settings"), QStringLiteral("1"));
}

void TznAPIScheduler::do_check_notice(quint64 epoch) {
  TznDictArray notices;
  if (!api_caller()->notice(notices) || !session_is(epoch)) return;
  bool any = false;
  for (const TznStringDict& n : notices) any = db()->message_add(n) || any;
  if (any) message_bus().post_message(MSG_NOTICES_ARRIVED);
}

// ---------------------------------------------------------------- shut-down flush

void TznAPIScheduler::set_should_terminate() {
  m_should_terminate = true;
  m_last_sync_sheet = kNever;
  if (m_timer) m_timer->stop();
  const qint64 start = now();
  // Only the requests of the flush count: a failure from long before does not end it.
  m_flush_no_answer = false;
  // Signed out, or a held library not yet claimed by its account: nothing is sent.
  if (!user_mgr()->signed_in() || user_mgr()->library_held()) m_terminated = true;
  QEventLoop loop;
  QTimer wake;
  wake.setInterval(50);
  QObject::connect(&wake, &QTimer::timeout, &loop, &QEventLoop::quit);
  wake.start();
  while (!m_terminated.load() || TznAPICallerEngine::running_count() > 0 || passes_running()) {
    check_sheet_sync();
    // Waits for the next event (a worker's end handler, or the wake-up) without spinning.
    loop.exec();
    if (seconds_since(start) >= kFlushLimitSecs || m_flush_no_answer.load()) {
      // Giving up: what is in flight ends now, and nothing that it uses goes before it.
      m_terminated = true;
      TznAPICallerEngine::set_abort_requests(true);
      wait_for_workers();
      TznAPICallerEngine::set_abort_requests(false);
      break;
    }
  }
}

// ---------------------------------------------------------------- the process-wide scheduler

TznAPIScheduler* api_scheduler() {
  if (!g_scheduler) g_scheduler = new TznAPIScheduler();
  return g_scheduler;
}

void init_api_scheduler() { api_scheduler(); }

void free_api_scheduler() {
  delete g_scheduler;
  g_scheduler = nullptr;
}
