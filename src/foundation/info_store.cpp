/*
 * Keeps one process-wide pointer to the installed store and hands out a do-nothing fallback while
 * that pointer is null, so callers can use the result unchecked.
 */
#include "foundation/info_store.h"

#include <atomic>

namespace {

class NoInfoStore : public IznInfoStore {
 public:
  QString load_info(const QString&) override { return {}; }
  QString load_info_def(const QString&, const QString& def_val) override { return def_val; }
  int load_info_int(const QString&, int def_val) override { return def_val; }
  bool load_info_bool(const QString&, bool def_val) override { return def_val; }
  void save_info(const QString&, const QString&) override {}
  void save_info(const QString&, int) override {}
  void save_info(const QString&, bool) override {}
};

// Zero-initialised before any constructor runs, so an installation at start-up cannot be lost.
std::atomic<IznInfoStore*> g_store{nullptr};

}  // namespace

IznInfoStore* info_store() {
  static NoInfoStore none;
  IznInfoStore* s = g_store.load();
  return s ? s : &none;
}

// The store is not owned here: replacing it deletes nothing, and passing null brings the fallback
// back.
void set_info_store(IznInfoStore* store) { g_store.store(store); }
