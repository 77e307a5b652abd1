// Named single-instance locks of this user (in place of named mutexes).
#pragma once

#include <QString>

namespace plat {

// Every call takes the folder of the lock file: empty means this user's runtime folder.

// Takes the lock of that name for the life of the process. Returns 0 when this call took it
// (or this process already holds it from an earlier call: 1 then, like a second create of the
// same mutex), 1 when another process holds it, 2 when the lock file cannot be opened.
int acquire_instance_lock(const QString& name, const QString& folder = {});

// Whether some process (this one included) holds the lock, without taking it.
bool instance_lock_held(const QString& name, const QString& folder = {});

QString instance_lock_path(const QString& name, const QString& folder = {});

// Lets go of every lock this process holds (the tests give every test the state of a new
// process).
void release_instance_locks();

}  // namespace plat
