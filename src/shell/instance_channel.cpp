/*
 * Passes file paths from one instance to another as one line of text, and acts on the commands
 * that arrive. The sender escapes and joins the paths behind a prefix, and may repeat the send
 * until an instance takes it. The listener checks the prefix, undoes the escaping, queues the
 * files and then signals.
 */
#include "shell/instance_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFileInfo>
#include <QWidget>

#include "foundation/ipc.h"

QString encode_open_file_list(const QStringList& paths) {
  QStringList parts;
  parts.reserve(paths.size());
  for (QString p : paths) {
    // "%" must be escaped before "*": the other way round, "a*b" would become "a%252Ab" and decode
    // to "a%2Ab".
    p.replace(QLatin1Char('%'), QLatin1String("%25"));
    p.replace(QLatin1Char('*'), QLatin1String("%2A"));
    parts.append(p);
  }
  return parts.join(QLatin1Char('*'));
}

QStringList decode_open_file_list(const QString& list) {
  QStringList out;
  if (list.isEmpty()) return out;
  for (const QString& part : list.split(QLatin1Char('*'))) {
    QString p;
    p.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
      // An escape needs two characters after the "%"; a cut-off or unknown one stays as written,
      // so "50%" comes back as "50%".
      if (part[i] == QLatin1Char('%') && i + 2 < part.size()) {
        const QString code = part.mid(i + 1, 2).toUpper();
        if (code == QLatin1String("25")) {
          p += QLatin1Char('%');
          i += 2;
          continue;
        }
        if (code == QLatin1String("2A")) {
          p += QLatin1Char('*');
          i += 2;
          continue;
        }
      }
      p += part[i];
    }
    if (!p.isEmpty()) out.append(p);
  }
  return out;
}

int send_open_files(const QStringList& paths) {
  if (paths.isEmpty()) return 0;
  TznIPC ipc;
  ipc.set_ipc_name(QLatin1String(kInstanceChannel));
  return ipc.send_text_message(QLatin1String(kOpenFilePrefix) + encode_open_file_list(paths));
}

bool hand_over_open_files(const QStringList& paths, const std::function<bool()>& keep_trying, int timeout_ms) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (send_open_files(paths) > 0) return true;
    // Checked only after a send, so even a timeout of 0 makes one attempt.
    if (waited.elapsed() >= timeout_ms || !keep_trying()) return false;
    QEventLoop pause;
    QTimer::singleShot(100, &pause, &QEventLoop::quit);
    pause.exec();
  }
}

TznInstanceListener::TznInstanceListener(QWidget* main_window, QObject* parent)
    : QObject(parent), m_window(main_window), m_ipc(new TznIPC(this)) {
  m_ipc->set_ipc_name(QLatin1String(kInstanceChannel));
  m_ipc->on_text_msg_received = [this](TznIPC*, const QString& text) { handle_text(text); };
}

TznInstanceListener::~TznInstanceListener() = default;

QStringList TznInstanceListener::take_pending_files() {
  QStringList files;
  // The swap empties the queue, so each file is taken once.
  files.swap(m_open_files);
  return files;
}

void TznInstanceListener::handle_text(const QString& text) {
  if (text == QLatin1String("quit")) {
    Q_EMIT quit_requested();
    // Closing runs the window's close handling before the sender is acknowledged.
    if (m_window) m_window->close();
    else QCoreApplication::quit();
    return;
  }
  if (text == QLatin1String("show")) return;
  if (text.startsWith(QLatin1String(kOpenFilePrefix))) {
    const QStringList files = decode_open_file_list(text.mid(static_cast<qsizetype>(strlen(kOpenFilePrefix))));
    if (files.isEmpty()) return;
    // Queued before the signal, so a slot that calls take_pending_files() already finds them.
    m_open_files.append(files);
    Q_EMIT files_received(files);
  }
}
