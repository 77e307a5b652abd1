// The synchronisation scheduler: decides when the program talks to the cloud service.
//
// Nothing else starts synchronisation: the views, models, account manager and preferences call
// the setters of IznSyncRequests, which only set flags (some kept in the store's info table)
// and clear last-run times. A 1000 ms tick on the main thread then runs, while a user is signed
// in, the account pass, the content test and the folder test; the passes run on workers and
// call the API client.
//
// Times are read from the injectable clock (plat::tick_count_ms) and compared in whole seconds;
// a time never set is always due. Tests construct the scheduler without its timer and drive
// on_timer() themselves.
//
// Sessions: every request remembers the session it was begun in; a sign-out or a sign-in (the
// account's token changed by anything but the scheduler's own refresh) starts a new session,
// resets what belonged to the old one and drops the answers of requests begun before it.
#pragma once

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/types.h"
#include "store/sync_requests.h"

class QTimer;
class TznMessageObserver;

class TznAPIScheduler : public IznSyncRequests {
 public:
  explicit TznAPIScheduler(bool start_timer = true);
  ~TznAPIScheduler() override;  // aborts and waits for its workers
  TznAPIScheduler(const TznAPIScheduler&) = delete;
  TznAPIScheduler& operator=(const TznAPIScheduler&) = delete;

  // ---- IznSyncRequests (any thread unless noted)
  void set_need_sync_groups_and_sheets() override;
  void set_need_sync_single_sheet() override;
  void set_need_sync_empty_trash() override;
  void set_need_upload_username() override;
  void set_need_upload_avatar() override;
  void set_need_upload_settings() override;
  void set_need_sync_settings() override;
  void set_need_sync_username() override;
  void set_sync_groups_at_first() override;
  void set_should_terminate() override;  // main thread; the shut-down flush

  // ---- the tick and its tests (main thread)
  void on_timer();
  void check_sheet_sync();
  void check_groups_and_sheets_sync();
  void check_sync_alive();

  // Waits for every worker of the scheduler (timeout_ms < 0: without limit); true when none
  // runs. Results still queued to the main thread run later in its event loop.
  bool wait_for_workers(int timeout_ms = -1);
  int running_workers() const { return m_workers.load(); }

  // Where the passes' workers are started (main thread). By default each starts at once on a
  // thread of its own and runs beside the others; a test may keep the start it is handed and
  // call it later, one worker at a time and in an order of its choosing, so that a run is
  // fixed by its inputs alone. Every start handed over must be called, or dropped before the
  // scheduler ends. The token check, which the tick waits for, always starts at once.
  using WorkerLauncher = std::function<void(std::function<void()> start)>;
  void set_worker_launcher(WorkerLauncher launcher) { m_launcher = std::move(launcher); }

  // Read-outs for tests and the views.
  int online_clients() const { return m_online_clients.load(); }
  int sync_alive_interval() const { return m_sync_alive_interval.load(); }
  int syncing_sheet_content() const { return m_syncing_sheet_content.load(); }
  int syncing_groups_and_sheets() const { return m_syncing_groups_and_sheets.load(); }
  bool need_sync_empty_trash() const { return m_need_sync_empty_trash.load(); }
  bool need_update_settings() const { return m_need_update_settings.load(); }
  bool synced_settings() const { return m_synced_settings.load(); }
  bool done_fullcheck() const { return m_done_fullcheck.load(); }
  qint64 token_seconds_left() const { return m_token_seconds_left.load(); }
  bool terminated() const { return m_terminated.load(); }
  bool passes_running() const { return m_check_sheet_sync_thread.load() || m_check_groups_and_sheets_thread.load(); }

  static constexpr int kTickMs = 1000;
  static constexpr int kMaxDownloads = 3;
  static constexpr qint64 kFlushLimitSecs = 60;
  static constexpr qint64 kTokenCheckSecs = 86400;
  static constexpr qint64 kRefreshBelowSecs = 31104000;  // 360 days

 private:
  // The number of the session a request was begun in (see the header comment).
  quint64 session();
  QString session_key();
  bool session_is(quint64 epoch) { return session() == epoch && !m_token_rejected.load(); }
  void reset_session_state();
  void on_message(int msg);

  // Starts fn on a worker counted in m_workers, through the launcher unless at_once; done (may
  // be empty) runs on the main thread.
  void start_worker(std::function<void()> fn, std::function<void()> done, bool at_once = false);

  void do_check_sheet_sync(quint64 epoch);
  TznDictArray without_creations(const TznDictArray& modified) const;
  // Uploads one changed text; true when the pass is done with it (sent, a conflict, or the
  // session is gone), false when it failed and the pass may go on to the downloads.
  bool upload_content(const TznStringDict& sent, quint64 epoch);
  void report_refused(const QString& id, bool too_large);
  // Without the sheets whose text (by "content") the service refused for good: the same text is
  // not sent again; a changed one is.
  TznDictArray without_refused_texts(TznDictArray list) const;
  void refuse_text(const QString& id, const QString& text);
  void start_downloads(const QStringList& ids, quint64 epoch);
  void do_get_sheet(const QString& guid, quint64 epoch);
  void do_check_groups_and_sheets_sync(quint64 epoch);
  bool upload_new_sheet(quint64 epoch);
  bool taken_out_of_service_trash();
  void pull(quint64 epoch);
  void settle_lost_uploads(TznDictArray& changed, quint64 epoch);
  // Texts sent whose answer never came, kept in the store across a restart: a text the service
  // holds later is recognised as one of ours and no conflict.
  void remember_sent_text(const QString& id, qint64 content_usn, const QString& md5);
  void forget_sent_texts(const QString& id);
  // Whether this text of the sheet (without one: any text of it) went without an answer.
  bool sent_without_answer(const QString& id, const QString& md5 = QString());
  // Takes over the numbers of the service's sheet when its text is ours; true when it was.
  bool take_over_own_text(const QString& id, const QString& text, const TznStringDict& held);
  void do_upload_username(quint64 epoch, quint64 generation);
  void do_upload_avatar(quint64 epoch, quint64 generation);
  void do_upload_settings(quint64 epoch, quint64 generation);
  void do_sync_alive(quint64 epoch);
  void do_sync_username(quint64 epoch);
  void do_sync_settings(quint64 epoch);
  void do_check_notice(quint64 epoch);
  void check_token();
  // Runs fn on a worker and waits for it on the main thread, which keeps painting (the tick is
  // not entered again meanwhile).
  void run_and_wait(const std::function<void()>& fn);

  // A sheet whose upload failed goes behind the others (the pass takes the first of a list).
  TznDictArray failed_last(const TznDictArray& list, const QStringList& failed) const;
  void note_failure(QStringList& list, const QString& id, bool failed);

  qint64 now() const;
  qint64 seconds_since(qint64 when) const;

  std::unique_ptr<QTimer> m_timer;
  WorkerLauncher m_launcher;
  std::atomic<qint64> m_last_sync_sheet;
  std::atomic<bool> m_last_sync_sheet_no_need{false};
  std::atomic<int> m_syncing_sheet_content{0};
  std::atomic<qint64> m_last_sync_groups;
  std::atomic<int> m_syncing_groups_and_sheets{0};
  std::atomic<bool> m_need_sync_empty_trash{false};
  std::atomic<bool> m_force_sync_sheet_content{false};
  std::atomic<qint64> m_last_sync_settings;
  qint64 m_start_time = 0;
  std::atomic<qint64> m_last_sync_alive;
  std::atomic<qint64> m_last_sync_username;
  std::atomic<bool> m_syncing_username{false};
  std::atomic<bool> m_need_sync_username{false};
  std::atomic<bool> m_updating_username{false};
  std::atomic<bool> m_need_update_username{false};
  std::atomic<bool> m_updating_avatar{false};
  std::atomic<bool> m_need_update_avatar{false};
  std::atomic<bool> m_updating_settings{false};
  std::atomic<bool> m_need_update_settings{false};
  std::atomic<bool> m_syncing_settings{false};
  std::atomic<bool> m_need_sync_settings{false};
  std::atomic<int> m_online_clients{0};
  std::atomic<int> m_sync_alive_interval{240};
  std::atomic<bool> m_synced_settings{false};
  std::atomic<bool> m_should_terminate{false};
  std::atomic<bool> m_terminated{false};
  std::atomic<qint64> m_token_seconds_left{0};
  std::atomic<qint64> m_last_sync_token_seconds;
  std::atomic<bool> m_done_fullcheck{false};
  std::atomic<qint64> m_last_check_notice;
  std::atomic<bool> m_sync_groups_at_first{false};
  std::atomic<bool> m_check_sheet_sync_thread{false};
  std::atomic<bool> m_check_groups_and_sheets_thread{false};

  // A change made while its upload travelled: the upload's answer does not clear its flag.
  std::atomic<quint64> m_username_changes{0};
  std::atomic<quint64> m_avatar_changes{0};
  std::atomic<quint64> m_settings_changes{0};
  std::atomic<quint64> m_settings_uploads{0};  // settings uploads the service accepted

  bool m_in_tick = false;                 // main thread: the token request waits inside a tick
  std::atomic<bool> m_flush_no_answer{false};  // a request of the flush got no answer

  mutable std::mutex m_lock;  // guards the members below
  QString m_session_token;
  QString m_refreshed_token;  // the token our own refresh is storing
  quint64 m_session = 0;
  std::atomic<bool> m_token_rejected{false};  // the service refused the session's token
  QStringList m_downloading;            // sheets whose download runs
  QStringList m_failed_content;         // content uploads that failed, oldest first
  QStringList m_failed_new;             // creations that failed, oldest first
  QSet<QString> m_reported_refused;     // sheets whose refused text the user was told of
  QHash<QString, QString> m_refused_texts;  // sheet -> MD5 of its text the service refuses for good
  // The number of local sheets of a check the service refused as too large (0: none refused): a
  // library as large is not checked again; the user was told once.
  std::atomic<qsizetype> m_refused_check{0};
  std::atomic<bool> m_reported_check{false};
  QHash<QString, QString> m_unanswered_places;  // sheet -> folder of a change sent without answer

  std::atomic<int> m_workers{0};
  std::mutex m_workers_lock;
  std::condition_variable m_workers_done;

  std::mutex m_sent_texts_lock;  // the read, change and write of the kept unanswered texts

  std::unique_ptr<QObject> m_context;  // main-thread hand-offs die with the scheduler
  std::unique_ptr<TznMessageObserver> m_observer;
};

// The process-wide scheduler (created on first use, on the main thread).
TznAPIScheduler* api_scheduler();
void init_api_scheduler();
void free_api_scheduler();  // after the flush: aborts what still runs and waits for it
