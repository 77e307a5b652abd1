/*
 * Keeps a list of QObject observers and hands bus events to them by two routes. Queued broadcasts
 * walk the list under the mutex and give each entry its own heap event through post_to, so a
 * worker may call them. Broadcasts with a dictionary or list publish a pointer to the payload,
 * then deliver synchronously from a snapshot of the list with the mutex released.
 * TznMessageObserver sits at the receiving end and unpacks the event into a handler call.
 */
#include "foundation/messages.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QThread>
#include <mutex>

#include "foundation/thread.h"

namespace {

struct NameEntry {
  int msg;
  const char* name;
};

// A number without a row here still travels over the bus, but message_name() returns an empty
// string for it. Row order does not matter to the lookup.
constexpr NameEntry kNames[] = {
    {MSG_INVALID_TOKEN, "MSG_INVALID_TOKEN"},
    {MSG_USER_INFO_CHANGED, "MSG_USER_INFO_CHANGED"},
    {MSG_USER_AVATAR_CHANGED, "MSG_USER_AVATAR_CHANGED"},
    {MSG_APP_TERMINATING, "MSG_APP_TERMINATING"},
    {MSG_LOGGED_IN, "MSG_LOGGED_IN"},
    {MSG_EXPORT_FOOTER_CHANGED, "MSG_EXPORT_FOOTER_CHANGED"},
    {MSG_READING_SPEED_CHANGED, "MSG_READING_SPEED_CHANGED"},
    {MSG_SHOW_INTRODUCTION_CHANGED, "MSG_SHOW_INTRODUCTION_CHANGED"},
    {MSG_FONT_NAME_CHANGED, "MSG_FONT_NAME_CHANGED"},
    {MSG_FONT_SIZE_CHANGED, "MSG_FONT_SIZE_CHANGED"},
    {MSG_HEADING1_SIZE_CHANGED, "MSG_HEADING1_SIZE_CHANGED"},
    {MSG_HEADING2_SIZE_CHANGED, "MSG_HEADING2_SIZE_CHANGED"},
    {MSG_HEADING3_SIZE_CHANGED, "MSG_HEADING3_SIZE_CHANGED"},
    {MSG_LINE_HEIGHT_CHANGED, "MSG_LINE_HEIGHT_CHANGED"},
    {MSG_LINE_WIDTH_CHANGED, "MSG_LINE_WIDTH_CHANGED"},
    {MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED, "MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED"},
    {MSG_SHOW_MINDMAPBTN_CHANGED, "MSG_SHOW_MINDMAPBTN_CHANGED"},
    {MSG_GROUPS_CHANGED, "MSG_GROUPS_CHANGED"},
    {MSG_THEME_CHANGED, "MSG_THEME_CHANGED"},
    {MSG_SHEET_RELOADED, "MSG_SHEET_RELOADED"},
    {MSG_SHEET_SET, "MSG_SHEET_SET"},
    {MSG_SHEET_SUMMARY_CHANGED, "MSG_SHEET_SUMMARY_CHANGED"},
    {MSG_SHEETS_LOADED, "MSG_SHEETS_LOADED"},
    {MSG_SHEETS_RESORTED, "MSG_SHEETS_RESORTED"},
    {MSG_SHEET_SELECTION_CHANGED, "MSG_SHEET_SELECTION_CHANGED"},
    {MSG_SHEET_DOWNLOAD_STARTED, "MSG_SHEET_DOWNLOAD_STARTED"},
    {MSG_SHEET_DOWNLOAD_DONE, "MSG_SHEET_DOWNLOAD_DONE"},
    {MSG_SHEET_CONTENT_SAVED, "MSG_SHEET_CONTENT_SAVED"},
    {MSG_UPDATE_AVAILABLE, "MSG_UPDATE_AVAILABLE"},
    {MSG_UP_TO_DATE, "MSG_UP_TO_DATE"},
    {MSG_UPDATE_CHECK_FAILED, "MSG_UPDATE_CHECK_FAILED"},
    {MSG_LANGUAGE_CHANGED, "MSG_LANGUAGE_CHANGED"},
    {MSG_UNDO_STATE_CHANGED, "MSG_UNDO_STATE_CHANGED"},
    {MSG_TOGGLE_FULL_SCREEN, "MSG_TOGGLE_FULL_SCREEN"},
    {MSG_QUERY_FULL_SCREEN, "MSG_QUERY_FULL_SCREEN"},
    {MSG_OPEN_PENDING_FILES, "MSG_OPEN_PENDING_FILES"},
    {MSG_NOTICES_ARRIVED, "MSG_NOTICES_ARRIVED"},
    {MSG_SHEET_UPLOAD_REFUSED, "MSG_SHEET_UPLOAD_REFUSED"},
    {MSG_SYNC_CHECK_REFUSED, "MSG_SYNC_CHECK_REFUSED"},
};

}  // namespace

// Linear scan, first match wins. The result points to a string literal, so callers never free it.
// For example, 1024 + 187 = 1211 gives "MSG_THEME_CHANGED", while 1025 matches no row and gives
// "".
const char* message_name(int msg) {
  for (const NameEntry& e : kNames)
    if (e.msg == msg) return e.name;
  return "";
}

// ---- the event

TznBusEvent::TznBusEvent(int m, qintptr w, qintptr l) : QEvent(event_type()), msg(m), wparam(w), lparam(l) {}

qintptr send_to(QObject* target, int msg, qintptr wparam, qintptr lparam) {
  if (!target) return 0;
  // A stack event is enough because sendEvent handles it before returning and takes no ownership.
  // The receiver writes its answer into this same object, which is read back below.
  TznBusEvent e(msg, wparam, lparam);
  QCoreApplication::sendEvent(target, &e);
  return e.result;
}

QEvent::Type TznBusEvent::event_type() {
  // registerEventType() hands out a new number on each call, so the static keeps the first one.
  // Senders and receivers must compare against the same value, and its initialization is
  // thread-safe.
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void post_to(QObject* target, int msg, qintptr wparam, qintptr lparam) {
  if (!target) return;
  // On the heap because postEvent takes ownership and the event queue deletes it after delivery.
  auto* event = new TznBusEvent(msg, wparam, lparam);
  // Must come before postEvent: once queued, the event may already be handled and deleted on the
  // receiver's thread. Paired with the acquire in TznMessageObserver::event().
  tsan_handoff_release();
  QCoreApplication::postEvent(target, event);
}

// ---- the bus

// The list is guarded by a mutex because workers post while the main thread registers and
// unregisters windows. Posting happens under the same lock: an observer leaves the list (at the
// latest from QObject's destroyed signal, still inside its destructor) only after a post that
// has already taken its pointer has finished, and QObject's destructor then discards the event.
struct TznMessages::Impl {
  mutable std::mutex lock;
  // One entry per registration, in delivery order, so duplicates are meaningful.
  QList<QObject*> observers;
  QHash<QObject*, QMetaObject::Connection> watches;  // one destroyed-watch per distinct observer
  const TznStringDict* userinfo = nullptr;  // main thread only
  const TznStringArray* userlist = nullptr;

  // Drops every registration at once, unlike remove_observer(), which takes off one. Runs from the
  // destroyed signal, when the pointer serves only as a key and is not dereferenced.
  void forget(QObject* o) {
    std::lock_guard guard(lock);
    observers.removeAll(o);
    watches.remove(o);
  }
};

TznMessages::TznMessages() : m_d(new Impl) {}
TznMessages::~TznMessages() { delete m_d; }

TznMessages& message_bus() {
  static TznMessages bus;
  return bus;
}

void TznMessages::add_observer(QObject* observer) {
  if (!observer) return;
  std::lock_guard guard(m_d->lock);
  // A second registration adds a list entry but no second connection, since one forget() already
  // clears all entries.
  if (!m_d->watches.contains(observer)) {
    Impl* d = m_d;
    m_d->watches.insert(observer, QObject::connect(observer, &QObject::destroyed,
                                                   [d, observer] { d->forget(observer); }));
  }
  m_d->observers.append(observer);
}

void TznMessages::remove_observer(QObject* observer) {
  std::lock_guard guard(m_d->lock);
  const int i = m_d->observers.indexOf(observer);
  if (i < 0) return;
  m_d->observers.removeAt(i);
  // The watch stays until the last registration goes. With the list A, B, A, removing A leaves B,
  // A and keeps the watch; removing A again takes the watch out and disconnects it.
  if (!m_d->observers.contains(observer)) QObject::disconnect(m_d->watches.take(observer));
}

void TznMessages::post_message(int msg) { post_message(msg, 0, 0); }

void TznMessages::post_message(int msg, qintptr wparam, qintptr lparam) {
  std::lock_guard guard(m_d->lock);
  // Holding the non-recursive mutex here cannot deadlock on a handler, because postEvent only
  // queues and no receiver runs inside the loop.
  for (QObject* o : std::as_const(m_d->observers)) post_to(o, msg, wparam, lparam);
}

void TznMessages::post_message(int msg, const TznStringDict& userinfo) {
  // Saved on the stack so that broadcasts nest. If a receiver of a dictionary broadcast sends a
  // list one, userinfo() is null and userlist() set during the inner call, and the outer
  // dictionary is back afterwards.
  const TznStringDict* prev_info = m_d->userinfo;
  const TznStringArray* prev_list = m_d->userlist;
  // Only the address is kept. The caller's object outlives its use because delivery finishes
  // before this function returns.
  m_d->userinfo = &userinfo;
  m_d->userlist = nullptr;
  send_to_all(msg);
  // A receiver may itself have sent a broadcast; restore the payload of an enclosing one.
  m_d->userinfo = prev_info;
  m_d->userlist = prev_list;
}

void TznMessages::post_message(int msg, const TznStringArray& userlist) {
  const TznStringDict* prev_info = m_d->userinfo;
  const TznStringArray* prev_list = m_d->userlist;
  m_d->userinfo = nullptr;
  m_d->userlist = &userlist;
  send_to_all(msg);
  m_d->userinfo = prev_info;
  m_d->userlist = prev_list;
}

void TznMessages::send_to_all(int msg) {
  Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
  // Receivers may register, unregister or destroy observers while handling the message, so
  // delivery walks a copy without the lock. An observer added meanwhile misses this broadcast; one
  // unregistered but still alive receives it.
  QList<QPointer<QObject>> targets;
  {
    std::lock_guard guard(m_d->lock);
    targets.reserve(m_d->observers.size());
    for (QObject* o : std::as_const(m_d->observers)) targets.append(o);
  }
  for (const QPointer<QObject>& o : std::as_const(targets)) {
    if (!o) continue;  // destroyed by an earlier receiver
    // A fresh event for each receiver, so no accepted flag or result carries over to the next.
    // Results are not collected.
    TznBusEvent e(msg, 0, 0);
    QCoreApplication::sendEvent(o.data(), &e);
  }
}

const TznStringDict* TznMessages::userinfo() const { return m_d->userinfo; }
const TznStringArray* TznMessages::userlist() const { return m_d->userlist; }

int TznMessages::observer_count() const {
  std::lock_guard guard(m_d->lock);
  // Counts registrations, so an observer added twice counts as two.
  return static_cast<int>(m_d->observers.size());
}

// ---- ready-made observer

TznMessageObserver::TznMessageObserver(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
  message_bus().add_observer(this);
}

// Unregisters while m_handler still exists, before the base destructor runs.
TznMessageObserver::~TznMessageObserver() { message_bus().remove_observer(this); }

bool TznMessageObserver::event(QEvent* e) {
  tsan_handoff_acquire();  // the event may come from a worker
  if (e->type() == TznBusEvent::event_type()) {
    const auto* be = static_cast<TznBusEvent*>(e);
    if (m_handler) m_handler(be->msg, be->wparam, be->lparam);
    // Bus events stop here even with an empty handler. The handler cannot set a result, so
    // send_to() to such an observer returns 0.
    return true;
  }
  return QObject::event(e);
}
