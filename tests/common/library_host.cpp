/*
 * Puts the library pane in a plain window over the process-wide models, routes observer messages
 * to it and waits by polling until loading has ended.
 */
#include "common/library_host.h"

#include <QApplication>
#include <QTest>

#include "common/test_support.h"
#include "foundation/messages.h"
#include "store/groups.h"
#include "store/sheets.h"

namespace testsupport {

LibraryHost::LibraryHost(QSize size) {
  m_window = std::make_unique<QWidget>();
  m_window->resize(size);
  m_view = new TznLibraryView(m_window.get(), m_window.get());
  m_view->setGeometry(0, 0, size.width(), size.height());
  m_view->set_delegate(this);
  m_router = std::make_unique<TznMessageObserver>([this](int msg, qintptr, qintptr) {
    if (m_view) m_view->route_message(msg);
  });
  init_group_tree();
  init_sheet_model();
}

LibraryHost::~LibraryHost() {
  // The router goes first, so that no message is passed to the pane while it is taken down.
  m_router.reset();
  m_view->set_delegate(nullptr);
  m_window.reset();
  settle();
}

bool LibraryHost::settle() {
  // Posted events are sent before each check, since handling one can change the loading state. The
  // final processEvents() runs only if the wait succeeded; the comma expression then yields true.
  return wait_until([] {
    QCoreApplication::sendPostedEvents();
    return !group_tree()->loading_groups() && !sheet_model()->loading();
  }) && (QApplication::processEvents(), true);
}

bool LibraryHost::load() {
  m_window->show();
  m_window->activateWindow();
  QTest::qWaitForWindowActive(m_window.get());
  // The models are the process's: a pane made after their first load asks for the tree itself.
  if (!settle()) return false;
  if (!m_view->groups_view()->control_loaded()) m_view->reload_groups();
  if (!wait_until([this] { return m_view->lists_loaded(); })) return false;
  return settle();
}

}  // namespace testsupport
