/*
 * Holds one library handle and one table of function pointers for the whole process. Loading fills
 * the table by expanding the entry list once per name, and unloading resets it; a mutex guards
 * both.
 */
#include "platform/sqlite3/sqlite3_loader.h"

#include <dlfcn.h>

#include <QFile>
#include <QtDebug>
#include <mutex>

namespace {
std::mutex g_lock;
void* g_handle = nullptr;
TSQLite3Api g_api;

template <class F>
void bind_entry(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(handle, name));
}
}  // namespace

QString sqlite_library_path() {
  // A bare soname: the dynamic loader searches the system's library folders (and the
  // program's run path), never the current folder.
  return QStringLiteral("libsqlcipher.so.0");
}

bool load_sqlite_library(const QString& path) {
  std::lock_guard guard(g_lock);
  // A second call succeeds without looking at its path, so another library needs
  // free_sqlite_library first.
  if (g_handle) return true;
  // RTLD_NOW makes unresolved functions fail here rather than at a later call.
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    qWarning("SQLite library not loaded: %s", dlerror());
    return false;
  }
  g_handle = handle;
#define VELLO_SQLITE_ENTRY(name) bind_entry(handle, g_api.name, #name);
#include "platform/sqlite3/sqlite3_entries.inc"
#undef VELLO_SQLITE_ENTRY
  return true;
}

bool init_sqlite_library() { return load_sqlite_library(sqlite_library_path()); }

void free_sqlite_library() {
  std::lock_guard guard(g_lock);
  if (!g_handle) return;
  // Cleared before dlclose so the table never points into unloaded code.
  g_api = TSQLite3Api{};
  dlclose(g_handle);
  g_handle = nullptr;
}

bool sqlite_library_loaded() {
  std::lock_guard guard(g_lock);
  return g_handle != nullptr;
}

const TSQLite3Api& sqlite_api() { return g_api; }
