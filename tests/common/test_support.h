// Helpers shared by the tests.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QProcess;

namespace testsupport {

// The private root folder of this test process (holds config/, data/, run/, tmp/, home/).
QString test_root();
// Whether the tests run under AddressSanitizer (slower programs, larger processes).
bool under_address_sanitizer();
// Folder of the built programs (vello, subprocess, killvello).
QString binary_dir();
// The source tree (for fixtures).
QString source_dir();

// Points every outside host of the deployment settings at a loopback port where nothing listens.
void point_hosts_at_loopback();
// Gives the next test of this process the state a new process starts with: the shared objects
// (store, preferences, account, models, scheduler, analytics, single forms...) are freed, the
// data, configuration and home folders emptied, the hosts pointed at loopback again, and the
// clock and PPI overrides restored. The test programs' main() runs it after every test.
void reset_process_state();

// The real program started on the offscreen platform with this process's folders, its errors
// passed on to this process's; fails the test when it does not start within wait_ms.
std::unique_ptr<QProcess> start_offscreen_vello(int wait_ms = 60000);

// Pumps the event loop until pred() is true or timeout_ms passes; returns pred().
bool wait_until(const std::function<bool()>& pred, int timeout_ms = 5000);

// A packed content as the service sends it (Base64 of one gzip member) of `bytes` zero bytes:
// a few hundred kilobytes that unpack to hundreds of megabytes.
QString packed_zeros(qint64 bytes);
// How far this process's memory rose, at its highest, while the meter lived: what one operation
// held at once. Resident memory says it in a plain build; under AddressSanitizer freed blocks
// stay resident in its quarantine, so there the bytes of live heap blocks are counted instead.
class MemoryRise {
 public:
  MemoryRise();
  qint64 bytes() const;

 private:
  qint64 m_start = 0;
};

}  // namespace testsupport
