// Screens of the editor view: a sample sheet with the scroll bar showing and the find bar in
// replace mode, and the two empty states (no sheet selected, several sheets selected).
#include <QApplication>
#include <QVBoxLayout>

#include "common/test_support.h"
#include "editor/editor_view.h"
#include "editor/rv_editor.h"
#include "editor/rv_escroll_bar.h"
#include "foundation/utils.h"
#include "screens.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"

namespace {

// Renders the editor view in three selection states over a small library that is written to the
// database once per process. The library step inserts its rows, waits for the folder tree and then
// for the sheet model. After that, a fresh form with one view is laid out, shown, given its
// selection and handed over hidden. The database and the sheet model are shared globals, so every
// screen sets its own selection and does not rely on the one before.
const char* kSample =
    "# A sample sheet\n"
    "Text with **bold**, *italic*, `code`, ::marked:: and ~~struck~~ words, and a link http://example.org.\n"
    "## Lists\n"
    "- first item\n"
    "\t- a child item\n"
    "- second item\n"
    "1. one\n"
    "2. two\n"
    "> a quoted line\n"
    "`` code block line\n"
    "%% a comment block line\n"
    "---\n"
    "中文段落：编辑器里的中文文字。";

// The sample library: one folder with three sheets, listed by the sheet model.
void ensure_library() {
  // All three screens call this function, and the static flag makes the later calls return at
  // once, so the same guids are not inserted twice.
  static bool made = false;
  if (made) return;
  made = true;
  auto folder = [](const QString& guid, int rank) {
    db()->query(QStringLiteral("INSERT INTO groups (guid, parent_folder, original_parent, title, sort_type, rank, can_delete, "
                               "create_time, update_time, expanded, selected, icon, need_sync, usn) "
                               "VALUES (?, '', '', 't', 0, ?, 1, 1000, 1000, 0, 0, '', 0, 0)"),
                {guid, QString::number(rank)});
  };
  folder(GROUP_INBOX, 0);
  folder(GROUP_TRASH, 0);
  folder(QStringLiteral("screens"), 1);
  QString body = QString::fromUtf8(kSample);
  // The call to arg binds to the literal before the append, so only the new line gets its number,
  // from 1 to 30.
  for (int i = 0; i < 30; ++i) body += QStringLiteral("\nA further line %1 so that the sheet scrolls.").arg(i + 1);
  int rank = 1;
  // The rank also forms the guid: the long body becomes screen-sheet-1, "second" screen-sheet-2
  // and "third" screen-sheet-3, the names the screens below select by.
  for (const QString& content : {body, QStringLiteral("second"), QStringLiteral("third")}) {
    db()->query(QStringLiteral("INSERT INTO sheets (guid, folder, original_folder, rank, original_rank, create_time, "
                               "update_time, need_sync, need_sync_content, content, version, version_content, pos) "
                               "VALUES (?, 'screens', 'screens', ?, ?, 1000, 1000, 0, 0, ?, 0, 0, 0)"),
                {QStringLiteral("screen-sheet-%1").arg(rank), QString::number(rank), QString::number(rank), content});
    ++rank;
  }
  testsupport::wait_until([] { return !group_tree()->loading_groups(); });
  sheet_model()->open_groups({QStringLiteral("screens")});
  testsupport::wait_until([] { return !sheet_model()->loading(); });
}

ScreenShot editor_view_with(const QStringList& selected, bool replace) {
  ensure_library();
  auto form = std::make_unique<QWidget>();
  form->resize(scale(900, form.get()), scale(560, form.get()));
  auto* view = TznBaseView::create<TznEditorView>(form.get(), form.get());
  auto* layout = new QVBoxLayout(form.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  // Showing the form and running the events lets the layout size the view before a sheet is put
  // into it.
  form->show();
  QApplication::processEvents();
  view->set_loaded(true);
  sheet_model()->set_cur_selected_sheets(selected);
  view->selected_sheets();
  if (replace) {
    view->replace();
    view->editor()->set_sel_bounds(3, 9, false);
    view->editor()->set_v_scroll_pos(scale(60, form.get()));
    // The scroll position is set first because the bar is started with values read back from the
    // editor.
    view->editor_scrollbar()->start_showing(view->editor()->doc_height(), view->editor()->v_scroll_max(),
                                            view->editor()->v_scroll_pos());
  }
  form->hide();
  return {std::move(form), {}};
}

}  // namespace

VELLO_SCREEN("editor_view_sheet") { return editor_view_with({QStringLiteral("screen-sheet-1")}, true); }
VELLO_SCREEN("editor_view_no_sheet") { return editor_view_with({}, false); }
VELLO_SCREEN("editor_view_multiple_sheets") {
  return editor_view_with({QStringLiteral("screen-sheet-2"), QStringLiteral("screen-sheet-3")}, false);
}
