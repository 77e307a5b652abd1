// The key/value table in which the preferences keep their values. The store installs itself
// when its module starts, so the foundation needs nothing from the store's code; without a
// store every key reads as its default and nothing is saved.
#pragma once

#include <QString>

class IznInfoStore {
 public:
  virtual ~IznInfoStore() = default;
  virtual QString load_info(const QString& key) = 0;
  virtual QString load_info_def(const QString& key, const QString& def_val) = 0;
  virtual int load_info_int(const QString& key, int def_val) = 0;
  virtual bool load_info_bool(const QString& key, bool def_val) = 0;
  virtual void save_info(const QString& key, const QString& value) = 0;
  virtual void save_info(const QString& key, int value) = 0;
  virtual void save_info(const QString& key, bool value) = 0;
};

// The installed table, or a stand-in that keeps nothing.
IznInfoStore* info_store();
void set_info_store(IznInfoStore* store);
