// The library views on the code sample library: a host window holding the folder tree and the
// card list, opened on a stored selection. Shared by the library views' tests.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSize>
#include <QStringList>
#include <memory>

#include "common/library_host.h"
#include "common/sample_library.h"
#include "foundation/thread.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "store/groups.h"

namespace libtest {

class LibraryFixture : public ::testing::Test {
 protected:
  // The sample library with these folders selected, in a host of this size (before scaling).
  void open(const QStringList& selection, QSize size = QSize(560, 1000)) {
    samplelib::write();
    samplelib::store_selection(selection);
    host = std::make_unique<testsupport::LibraryHost>(QSize(scale(size.width()), scale(size.height())));
    group_tree()->reload_groups();  // the models may be older than this library
    ASSERT_TRUE(host->load());
  }
  void TearDown() override {
    host.reset();
    plat::set_ppi_override(96);
  }
  TznGroupsView* tree() { return host->tree(); }
  TznSheetsView* cards() { return host->cards(); }
  // An import and the workers it started have ended, and the views have caught up.
  void settle() {
    QElapsedTimer t;
    t.start();
    while ((cards()->importing() || TznThread::running_workers() > 0) && t.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      host->settle();
    }
    ASSERT_TRUE(host->settle());
  }

  std::unique_ptr<testsupport::LibraryHost> host;
};

}  // namespace libtest
