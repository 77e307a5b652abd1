// The process-wide broadcast channel and the table of message numbers.
//
// Observers are QObjects (the "windows" of the bus). A broadcast delivers a TznBusEvent to
// every observer in registration order: posted (queued, from any thread) or sent (handled
// before the call returns, main thread only, with a dictionary or list payload that receivers
// read through message_bus().userinfo() / userlist() while they handle it).
//
// An observer may be registered more than once and then receives every broadcast once per
// registration. An observer that is destroyed without unregistering is dropped from the list
// (every registration of it), so a post from a worker never reaches freed memory.
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <functional>

#include "foundation/types.h"

constexpr int WM_USER = 1024;

// wParam of MSG_INVALID_TOKEN when the user chose to sign out (the library goes with the
// account); any other value is a token the service refused (the library is kept).
constexpr qintptr kSignOutByUser = 1;

enum TznMessageNumber : int {
  MSG_INVALID_TOKEN = WM_USER + 6,
  MSG_USER_INFO_CHANGED = WM_USER + 168,
  MSG_USER_AVATAR_CHANGED = WM_USER + 170,
  MSG_APP_TERMINATING = WM_USER + 172,
  MSG_LOGGED_IN = WM_USER + 173,
  MSG_EXPORT_FOOTER_CHANGED = WM_USER + 174,
  MSG_READING_SPEED_CHANGED = WM_USER + 175,
  MSG_SHOW_INTRODUCTION_CHANGED = WM_USER + 176,
  MSG_FONT_NAME_CHANGED = WM_USER + 177,
  MSG_FONT_SIZE_CHANGED = WM_USER + 178,
  MSG_HEADING1_SIZE_CHANGED = WM_USER + 179,
  MSG_HEADING2_SIZE_CHANGED = WM_USER + 180,
  MSG_HEADING3_SIZE_CHANGED = WM_USER + 181,
  MSG_LINE_HEIGHT_CHANGED = WM_USER + 182,
  MSG_LINE_WIDTH_CHANGED = WM_USER + 183,
  MSG_SHOW_AVATAR_WHEN_EXPORT_CHANGED = WM_USER + 184,
  MSG_SHOW_MINDMAPBTN_CHANGED = WM_USER + 185,
  MSG_GROUPS_CHANGED = WM_USER + 186,
  MSG_THEME_CHANGED = WM_USER + 187,
  MSG_SHEET_RELOADED = WM_USER + 188,
  MSG_SHEET_SET = WM_USER + 189,
  MSG_SHEET_SUMMARY_CHANGED = WM_USER + 190,
  MSG_SHEETS_LOADED = WM_USER + 191,
  MSG_SHEETS_RESORTED = WM_USER + 192,
  MSG_SHEET_SELECTION_CHANGED = WM_USER + 193,
  MSG_SHEET_DOWNLOAD_STARTED = WM_USER + 194,
  MSG_SHEET_DOWNLOAD_DONE = WM_USER + 195,
  MSG_SHEET_CONTENT_SAVED = WM_USER + 196,
  // Plain messages in the same number space, never broadcast.
  MSG_UPDATE_AVAILABLE = WM_USER + 197,
  MSG_UP_TO_DATE = WM_USER + 198,
  MSG_UPDATE_CHECK_FAILED = WM_USER + 199,
  MSG_LANGUAGE_CHANGED = WM_USER + 200,
  MSG_UNDO_STATE_CHANGED = WM_USER + 201,
  MSG_TOGGLE_FULL_SCREEN = WM_USER + 202,
  MSG_QUERY_FULL_SCREEN = WM_USER + 203,
  MSG_OPEN_PENDING_FILES = WM_USER + 204,
  MSG_NOTICES_ARRIVED = WM_USER + 205,
  // The service refuses a sheet's text every time (too large, for one): userinfo "guid", and
  // "too_large" "1" when it said so (HTTP 413).
  MSG_SHEET_UPLOAD_REFUSED = WM_USER + 230,
  // The service refuses the sync pass's check of the library as too large (too many sheets).
  MSG_SYNC_CHECK_REFUSED = WM_USER + 231,
};

// The name of a message number ("MSG_THEME_CHANGED"), empty for an unknown number.
const char* message_name(int msg);

// The event an observer receives for every broadcast and for plain messages posted to it.
class TznBusEvent : public QEvent {
 public:
  TznBusEvent(int msg, qintptr wparam, qintptr lparam);
  static QEvent::Type event_type();
  int msg;
  qintptr wparam;
  qintptr lparam;
  // The receiver's answer to a message sent to it (sendEvent); 0 when nobody answered.
  qintptr result = 0;
};

// Sends a plain message to one object on the main thread and returns its answer (0 when the
// object does not answer or is null).
qintptr send_to(QObject* target, int msg, qintptr wparam = 0, qintptr lparam = 0);

// Posts a plain message (wparam, lparam) to one observer, from any thread.
void post_to(QObject* target, int msg, qintptr wparam = 0, qintptr lparam = 0);

class TznMessages {
 public:
  void add_observer(QObject* observer);
  void remove_observer(QObject* observer);

  void post_message(int msg);                                 // queued to every observer; any thread
  void post_message(int msg, qintptr wparam, qintptr lparam);  // the same with parameters
  void post_message(int msg, const TznStringDict& userinfo);   // sent; main thread only
  void post_message(int msg, const TznStringArray& userlist);  // sent; main thread only

  // The payload of the current synchronous broadcast (nullptr outside one). Read it on the
  // main thread while handling the message; it is not kept after the broadcast returns.
  const TznStringDict* userinfo() const;
  const TznStringArray* userlist() const;

  int observer_count() const;

 private:
  friend TznMessages& message_bus();
  TznMessages();
  ~TznMessages();
  void send_to_all(int msg);
  struct Impl;
  Impl* m_d;
};

TznMessages& message_bus();

// A ready-made observer: registers itself on construction, unregisters on destruction and
// calls the handler for every message it receives (on the thread it lives in, the main one).
class TznMessageObserver : public QObject {
 public:
  using Handler = std::function<void(int msg, qintptr wparam, qintptr lparam)>;
  explicit TznMessageObserver(Handler handler, QObject* parent = nullptr);
  ~TznMessageObserver() override;

 protected:
  bool event(QEvent* e) override;

 private:
  Handler m_handler;
};
