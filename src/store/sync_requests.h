// Requests to the synchronisation scheduler. Library and account changes reach the service only
// through the scheduler: after a change, the views, the models, the account manager and the
// preferences call one of these setters, which only set flags for the scheduler's next tick.
//
// The scheduler implements the interface and installs itself with set_sync_requests(). Calls
// go through request_sync(): with nobody listening, a request is remembered and handed to the
// listener when one is installed (the older client's migration runs before the scheduler
// exists); the shut-down flush is never remembered.
#pragma once

class IznSyncRequests {
 public:
  virtual ~IznSyncRequests() = default;
  virtual void set_need_sync_groups_and_sheets() = 0;
  virtual void set_need_sync_single_sheet() = 0;
  virtual void set_need_sync_empty_trash() = 0;
  virtual void set_need_upload_username() = 0;
  virtual void set_need_upload_avatar() = 0;
  virtual void set_need_upload_settings() = 0;
  virtual void set_need_sync_settings() = 0;
  virtual void set_need_sync_username() = 0;
  // The next folder pass takes the service's folder list first.
  virtual void set_sync_groups_at_first() = 0;
  // The shut-down flush; returns when the last uploads are done (main thread).
  virtual void set_should_terminate() = 0;
};

using TznSyncSetter = void (IznSyncRequests::*)();

// The listener (the scheduler), or null while nobody listens. Installing one hands it the
// requests remembered so far, in the order in which they were first made.
IznSyncRequests* sync_requests();
void set_sync_requests(IznSyncRequests* listener);

// Calls the setter on the listener, from any thread; without a listener the request is kept
// (set_should_terminate is dropped). Example: request_sync(&IznSyncRequests::set_need_upload_avatar).
void request_sync(TznSyncSetter setter);
// Forgets the remembered requests (sign-out, tests).
void clear_pending_sync_requests();
