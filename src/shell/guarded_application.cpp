#include "shell/guarded_application.h"

#include <QCoreApplication>
#include <QTimer>
#include <exception>

#include "foundation/langres.h"
#include "foundation/ui/msgbox.h"
#include "platform/sqlite3/sqlite3_wrapper.h"

namespace {

// One notice at a time: a failing store can make many handlers fail in a row, and the user
// needs to hear it once, not once per event.
bool g_notice_pending = false;

void tell_store_failed() {
  if (g_notice_pending || !QCoreApplication::instance()) return;
  g_notice_pending = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    show_msgbox(lang_res()->get(QStringLiteral("save_failed")), QCoreApplication::applicationName(), TznMsgDlgType::error,
                {lang_res()->get(QStringLiteral("btn_ok"))}, mbOK, msg_buttons({mbOK}));
    g_notice_pending = false;
  });
}

}  // namespace

void tell_save_failed(const QString& reason) {
  if (!QCoreApplication::instance()) return;
  QString why = reason;
  why.remove(QStringLiteral("SQLite3 error: "));
  // Queued: the failing save may run inside a delivery or a paint.
  QTimer::singleShot(0, QCoreApplication::instance(), [why] {
    show_msgbox(format_text(lang_res()->get(QStringLiteral("sheet_save_failed")), {why}),
                QCoreApplication::applicationName(), TznMsgDlgType::error, {lang_res()->get(QStringLiteral("btn_ok"))},
                mbOK, msg_buttons({mbOK}));
  });
}

bool deliver_guarded(const std::function<bool()>& deliver) {
  try {
    return deliver();
  } catch (const ESQLite3Error& e) {
    qWarning("an event handler stopped on a store error: %s", e.what());
    tell_store_failed();
  } catch (const std::exception& e) {
    qWarning("an event handler stopped on an error: %s", e.what());
  } catch (...) {
    qWarning("an event handler stopped on an unknown error");
  }
  return false;
}

TznGuardedApplication::TznGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TznGuardedApplication::notify(QObject* receiver, QEvent* event) {
  return deliver_guarded([&] { return QApplication::notify(receiver, event); });
}
