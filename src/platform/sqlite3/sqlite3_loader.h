// Run-time binding of the SQLCipher library: the library is opened with dlopen and every entry
// point the wrapper uses is looked up by its SQLite name. Nothing links against the library, so
// a missing library or entry point is a failure of the operation that needs it, never a crash.
#pragma once

#include <sqlcipher/sqlite3.h>

#include <QString>

// One pointer per entry point; the declarations come from the library's own header.
struct TSQLite3Api {
#define VELLO_SQLITE_ENTRY(name) decltype(&::name) name = nullptr;
#include "platform/sqlite3/sqlite3_entries.inc"
#undef VELLO_SQLITE_ENTRY
};

// The library to load: on this platform the system's SQLCipher build, found by the dynamic
// loader's own rules (never the current folder).
QString sqlite_library_path();

// Loads the library (once) and binds its entry points; true when the library is loaded.
// Entry points that the library does not export stay unbound (null).
bool load_sqlite_library(const QString& path);
// load_sqlite_library(sqlite_library_path()) unless the library is already loaded.
bool init_sqlite_library();
// Unloads the library and forgets every entry point. Call only after every connection is closed.
void free_sqlite_library();
bool sqlite_library_loaded();

// The bound entry points (all null while the library is not loaded).
const TSQLite3Api& sqlite_api();
