// A window holding the library pane over the real folder and sheet models, with the bus routed
// to the pane as the workspace routes it, and a delegate that records the pane's calls.
#pragma once

#include <QSize>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "shell/library/library_view.h"

class TznMessageObserver;

namespace testsupport {

class LibraryHost : public IznLibraryViewDelegate {
 public:
  // Creates the models (their first loads start), the window and the pane.
  explicit LibraryHost(QSize size = QSize(560, 640));
  ~LibraryHost() override;

  // Shows the window and waits until both lists have loaded and the models are idle.
  bool load();
  // Waits until no model load runs and every posted message has been handled.
  bool settle();

  QWidget* window() const { return m_window.get(); }
  TznLibraryView* view() const { return m_view; }
  TznGroupsView* tree() const { return m_view->groups_view(); }
  TznSheetsView* cards() const { return m_view->sheets_view(); }

  void library_view_focus_editor() override { calls << "focus_editor"; }
  void library_view_mouse_move(int, int) override { calls << "mouse_move"; }
  void library_view_focus_changed() override { calls << "focus_changed"; }
  void library_view_loaded() override { calls << "loaded"; }

  QStringList calls;

 private:
  std::unique_ptr<QWidget> m_window;
  TznLibraryView* m_view = nullptr;
  std::unique_ptr<TznMessageObserver> m_router;
};

}  // namespace testsupport
