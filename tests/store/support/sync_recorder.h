// A listener of synchronisation requests that records them, installed for its lifetime.
#pragma once

#include <QStringList>

#include "store/sync_requests.h"

// Each request appends its short name to calls, so the list keeps arrival order and repeats. The
// constructor registers this object by raw pointer, so it must stay at one address while
// installed.
class SyncRecorder : public IznSyncRequests {
 public:
  SyncRecorder() { set_sync_requests(this); }
  // Clears the listener instead of restoring an earlier one, so keep recorders from overlapping:
  // ending an inner one would unhook the outer.
  ~SyncRecorder() override { set_sync_requests(nullptr); }
  void set_need_sync_groups_and_sheets() override { calls << "groups_and_sheets"; }
  void set_need_sync_single_sheet() override { calls << "single_sheet"; }
  void set_need_sync_empty_trash() override { calls << "empty_trash"; }
  void set_need_upload_username() override { calls << "upload_username"; }
  void set_need_upload_avatar() override { calls << "upload_avatar"; }
  void set_need_upload_settings() override { calls << "upload_settings"; }
  void set_need_sync_settings() override { calls << "sync_settings"; }
  void set_need_sync_username() override { calls << "sync_username"; }
  void set_sync_groups_at_first() override { calls << "groups_at_first"; }
  void set_should_terminate() override { calls << "terminate"; }
  QStringList calls;
};
