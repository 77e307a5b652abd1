// The editor view over a real store, in a shown window, on the virtual clock: the folders Inbox,
// Trash and "A" made, the pointer far outside, and a host that counts what the view tells it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QPoint>
#include <QWidget>

#include "common/test_support.h"
#include "editor/editor_view.h"
#include "editor/rv_editor.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/timer_driver.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"
#include "store/support/store_fixture.h"

namespace editorviewtest {

// Stands in for the host window so that a view can run alone: four callbacks add to counters that
// tests compare, and the rest do nothing. The fixture below hands its one recorder to the view
// before showing it.
class Recorder : public IznEditorViewDelegate {
 public:
  void editor_view_do_mouse_move(int, int) override {}
  void editor_view_do_changed() override { ++changed; }
  void editor_view_do_selection_changed() override {}
  void editor_view_do_content_loaded() override { ++loaded; }
  void editor_view_do_focus_changed() override { ++focus; }
  // Ownership of the list arrives with the call, so it is freed on return.
  void editor_view_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  void editor_view_get_mindmap_para_ids(TznStringArray&) override {}
  void editor_view_refresh_mindmap(const QString&, std::unique_ptr<TznMindmapParaList>) override {}
  void editor_view_need_close_mindmap(const QString&) override {}
  void editor_view_finding_changed() override {}
  void editor_view_color_changed() override {}
  void editor_view_new_sheet() override { ++new_sheet; }
  void editor_view_entered() override {}
  // Nothing resets these within a test, so they add up: four selections in a row leave loaded at
  // 4.
  int changed = 0, loaded = 0, focus = 0, new_sheet = 0;
};

class EditorViewFixture : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    set_ui_cursor_source([this] { return cursor; });
    add_folder_row(GROUP_INBOX, "", 0, 0, false);
    add_folder_row(GROUP_TRASH, "", 0, 0, false);
    add_folder_row("A", "", 1, 0);
    // A failure here ends SetUp with view still null, which the delete in TearDown accepts.
    ASSERT_TRUE(testsupport::wait_until([] { return !group_tree()->loading_groups(); }));
    window.resize(900, 500);
    view = TznBaseView::create<TznEditorView>(&window, &window);
    view->setGeometry(0, 0, 900, 500);
    view->set_delegate(&rec);
    view->set_loaded(true);
    window.show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // Deleted by hand, ahead of the models and of rec: members die in reverse order, so a view
    // left to its parent window would outlive its delegate.
    delete view;
    free_sheet_model();
    free_group_tree();
    // The installed lambda captures this fixture, so it must not stay behind after the test.
    set_ui_cursor_source({});
  }
  TznRVEditor* ed() const { return view->editor(); }

  TznVirtualTime vt{1'000'000};
  // In global coordinates and read afresh on each query, so a test moves the pointer by assigning
  // view->mapToGlobal(...).
  QPoint cursor{-1000, -1000};
  QWidget window;
  TznEditorView* view = nullptr;
  Recorder rec;
};

}  // namespace editorviewtest
