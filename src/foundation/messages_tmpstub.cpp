// Temporary stand-in for the message bus so that this branch links; replaced at merge.
#include <QCoreApplication>
#include <QList>
#include <mutex>

#include "foundation/messages.h"

struct TznMessages::Impl {
  std::mutex lock;
  // QPointer entries turn null when their object is destroyed, but they stay in the list.
  QList<QPointer<QObject>> observers;
};

TznMessages::Impl* TznMessages::d() {
  // A function-local static gives one shared state, built on first use with thread-safe
  // initialization, whichever TznMessages object asks.
  static Impl impl;
  return &impl;
}
const TznMessages::Impl* TznMessages::d() const { return const_cast<TznMessages*>(this)->d(); }

// Returns an empty string for every number, known ones included.
const char* message_name(int) { return ""; }

TznBusEvent::TznBusEvent(int m, qintptr w, qintptr l) : QEvent(event_type()), msg(m), wparam(w), lparam(l) {}
QEvent::Type TznBusEvent::event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void post_to(QObject* target, int msg, qintptr wparam, qintptr lparam) {
  // postEvent takes ownership of the heap event. A null target is skipped, which also covers list
  // entries whose object is gone.
  if (target) QCoreApplication::postEvent(target, new TznBusEvent(msg, wparam, lparam));
}

void TznMessages::add_observer(QObject* observer) {
  std::lock_guard g(d()->lock);
  d()->observers.append(observer);
}
void TznMessages::remove_observer(QObject* observer) {
  std::lock_guard g(d()->lock);
  // Removes every registration of the observer in one call, however often it was added.
  d()->observers.removeAll(observer);
}
void TznMessages::post_message(int msg) { post_message(msg, 0, 0); }
void TznMessages::post_message(int msg, qintptr wparam, qintptr lparam) {
  std::lock_guard g(d()->lock);
  // Only queues events, so no handler runs while the mutex is held.
  for (const auto& o : d()->observers) post_to(o.data(), msg, wparam, lparam);
}
// The payload is dropped and the message is queued with both parameters 0. Receivers therefore run
// after this returns, and userinfo() gives them nullptr.
void TznMessages::post_message(int msg, const TznStringDict&) { post_message(msg); }
void TznMessages::post_message(int msg, const TznStringArray&) { post_message(msg); }
const TznStringDict* TznMessages::userinfo() const { return nullptr; }
const TznStringArray* TznMessages::userlist() const { return nullptr; }
int TznMessages::observer_count() const {
  auto* impl = const_cast<TznMessages*>(this)->d();
  std::lock_guard g(impl->lock);
  // Includes repeated registrations and entries whose pointer has become null.
  return impl->observers.size();
}

TznMessages& message_bus() {
  static TznMessages bus;
  return bus;
}

TznMessageObserver::TznMessageObserver(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {
  message_bus().add_observer(this);
}
TznMessageObserver::~TznMessageObserver() { message_bus().remove_observer(this); }
bool TznMessageObserver::event(QEvent* e) {
  if (e->type() == TznBusEvent::event_type()) {
    auto* be = static_cast<TznBusEvent*>(e);
    if (m_handler) m_handler(be->msg, be->wparam, be->lparam);
    // Consumes the bus event whether or not a handler is set; other event types go on to QObject.
    return true;
  }
  return QObject::event(e);
}
