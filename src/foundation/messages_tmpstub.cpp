// Temporary stand-in for the message bus, until the bus lands: posts are queued events.
#include <QCoreApplication>
#include <QList>
#include <mutex>

#include "foundation/messages.h"

struct TznMessages::Impl {
  std::mutex lock;
  QList<QPointer<QObject>> observers;
};

const char* message_name(int) { return ""; }

TznBusEvent::TznBusEvent(int m, qintptr w, qintptr l) : QEvent(event_type()), msg(m), wparam(w), lparam(l) {}
QEvent::Type TznBusEvent::event_type() {
  static const int type = QEvent::registerEventType();
  return static_cast<QEvent::Type>(type);
}

void post_to(QObject* target, int msg, qintptr wparam, qintptr lparam) {
  if (target) QCoreApplication::postEvent(target, new TznBusEvent(msg, wparam, lparam));
}

TznMessages::Impl* TznMessages::d() {
  static Impl instance;
  return &instance;
}
const TznMessages::Impl* TznMessages::d() const { return const_cast<TznMessages*>(this)->d(); }

void TznMessages::add_observer(QObject* observer) {
  std::lock_guard<std::mutex> g(d()->lock);
  d()->observers.append(observer);
}
void TznMessages::remove_observer(QObject* observer) {
  std::lock_guard<std::mutex> g(d()->lock);
  d()->observers.removeAll(observer);
}
void TznMessages::post_message(int msg) { post_message(msg, 0, 0); }
void TznMessages::post_message(int msg, qintptr wparam, qintptr lparam) {
  std::lock_guard<std::mutex> g(d()->lock);
  for (const QPointer<QObject>& o : d()->observers) post_to(o.data(), msg, wparam, lparam);
}
int TznMessages::observer_count() const {
  std::lock_guard<std::mutex> g(const_cast<Impl*>(d())->lock);
  return int(d()->observers.size());
}

TznMessages& message_bus() {
  static TznMessages bus;
  return bus;
}

TznMessageObserver::TznMessageObserver(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
  message_bus().add_observer(this);
}
TznMessageObserver::~TznMessageObserver() { message_bus().remove_observer(this); }
bool TznMessageObserver::event(QEvent* e) {
  if (e->type() == TznBusEvent::event_type()) {
    const auto* be = static_cast<TznBusEvent*>(e);
    if (m_handler) m_handler(be->msg, be->wparam, be->lparam);
    return true;
  }
  return QObject::event(e);
}
