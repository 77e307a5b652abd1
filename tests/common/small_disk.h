// A small filesystem of its own (tmpfs with a size) mounted over a folder for a test's life, to
// run code on a disk that fills up. Mounting needs root: mounted() tells whether it worked, and
// a test without it skips.
#pragma once

#include <QString>

namespace testsupport {

class SmallDisk {
 public:
  // size as mount takes it ("256k"); the folder is made when missing.
  SmallDisk(const QString& folder, const char* size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  // Fills what is left with a file of its own; true when the disk is full now.
  bool fill();
  // Removes that file again.
  void make_room();

 private:
  QString m_folder;
  bool m_mounted = false;
};

}  // namespace testsupport
