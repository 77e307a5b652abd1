// The main program on the inter-instance channel "VELLOWINIPC".
//
// Commands: "quit" closes the running instance as if the user closed its main window; "show" is
// accepted and does nothing; "open-file:" followed by a list of file paths hands exchange files
// to the running instance.
//
// The file list after "open-file:" is the paths joined by "*", each path with "%" written as
// "%25" and "*" as "%2A" (and nothing else escaped), so a "*" inside a file name cannot split a
// path. A list of paths without either character reads exactly as the plain "*"-joined form.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class TznIPC;
class QWidget;

inline constexpr const char* kInstanceChannel = "VELLOWINIPC";
inline constexpr const char* kOpenFilePrefix = "open-file:";

QString encode_open_file_list(const QStringList& paths);
QStringList decode_open_file_list(const QString& list);

// Sends "open-file:" plus the list to every running instance; returns at once when the list
// is empty. The number of instances that took the list.
int send_open_files(const QStringList& paths);

// Sends the list as send_open_files does, again every 100 ms while keep_trying() holds and no
// instance took it, for at most timeout_ms; pumps events meanwhile. True once one took it.
bool hand_over_open_files(const QStringList& paths, const std::function<bool()>& keep_trying, int timeout_ms);

// The main window's listener. Create it once the main window exists.
class TznInstanceListener : public QObject {
  Q_OBJECT
 public:
  // main_window: closed on "quit" (without a window the application quits).
  explicit TznInstanceListener(QWidget* main_window, QObject* parent = nullptr);
  ~TznInstanceListener() override;

  // The files handed over and not yet taken, in the order received.
  QStringList pending_files() const { return m_open_files; }
  QStringList take_pending_files();

  // Handles one command as received from the channel.
  void handle_text(const QString& text);

  TznIPC* ipc() const { return m_ipc; }

 Q_SIGNALS:
  // New files were handed over (pending_files() holds them).
  void files_received(const QStringList& paths);
  void quit_requested();

 private:
  QPointer<QWidget> m_window;
  TznIPC* m_ipc = nullptr;
  QStringList m_open_files;
};
