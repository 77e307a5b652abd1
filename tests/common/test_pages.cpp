#include "test_pages.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

struct TestPages::Impl {
  Handler handler;
  std::unique_ptr<httplib::SSLServer> tls;
  httplib::Server plain;
  std::thread tls_thread, plain_thread;
  int tls_port = 0, plain_port = 0;
  std::mutex m;
  std::condition_variable stopped;
  bool stopping = false;

  void serve(const httplib::Request& in, httplib::Response& out, bool is_tls) {
    CloudRequest r;
    r.tls = is_tls;
    r.method = QString::fromStdString(in.method);
    r.target = QString::fromStdString(in.target);
    r.path = QString::fromStdString(in.path);
    r.key = r.path;
    // A header sent twice keeps one value here, since the map's insert replaces the earlier one.
    for (const auto& [k, v] : in.headers) r.headers.insert(QString::fromStdString(k).toLower(), QString::fromStdString(v));
    r.body = QByteArray::fromStdString(in.body);
    for (const auto& [k, v] : in.params) r.form.insert(QString::fromStdString(k), QString::fromStdString(v));
    const PageAnswer a = handler(r);
    if (a.delay_ms > 0) {
      std::unique_lock g(m);
      // Waiting releases the mutex, so delayed answers on several threads overlap instead of
      // queueing.
      stopped.wait_for(g, std::chrono::milliseconds(a.delay_ms), [this] { return stopping; });
    }
    out.status = a.status;
    for (const auto& [k, v] : a.headers) out.set_header(k.toStdString(), v.toStdString());
    out.set_content(a.body.toStdString(), a.content_type.toStdString());
  }
};

TestPages::TestPages(Handler handler) : d(std::make_unique<Impl>()) {
  d->handler = std::move(handler);
  d->tls = std::make_unique<httplib::SSLServer>(tls_cert_file().toLocal8Bit().constData(),
                                                tls_key_file().toLocal8Bit().constData());
  for (auto* s : {static_cast<httplib::Server*>(d->tls.get()), &d->plain}) {
    const bool is_tls = s == d->tls.get();
    const auto h = [this, is_tls](const httplib::Request& in, httplib::Response& out) { d->serve(in, out, is_tls); };
    s->Get(".*", h);
    s->Post(".*", h);
  }
  // Both ports are bound before the threads start, so the base URLs are complete once the
  // constructor returns.
  d->tls_port = d->tls->bind_to_any_port("127.0.0.1");
  d->plain_port = d->plain.bind_to_any_port("127.0.0.1");
  d->tls_thread = std::thread([this] { d->tls->listen_after_bind(); });
  d->plain_thread = std::thread([this] { d->plain.listen_after_bind(); });
}

TestPages::~TestPages() {
  {
    // Set under the mutex, so a request about to wait cannot miss the wake-up.
    std::lock_guard g(d->m);
    d->stopping = true;
  }
  // Comes before the joins, which wait for running requests: a 5000 ms delay would otherwise hold
  // up destruction.
  d->stopped.notify_all();
  // A stop before the loops began would be lost.
  while (!d->tls->is_running() || !d->plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  d->tls->stop();
  d->plain.stop();
  d->tls_thread.join();
  d->plain_thread.join();
}

QString TestPages::base_url() const { return QStringLiteral("https://127.0.0.1:%1").arg(d->tls_port); }
QString TestPages::plain_base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(d->plain_port); }
QString TestPages::ca_file() const { return tls_ca_file(); }

}  // namespace testsupport
