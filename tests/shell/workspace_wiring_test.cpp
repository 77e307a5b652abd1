// The real workspace as the main window builds it, on the offscreen platform: the context menus
// the window designs reach the real views, open on a right click with their items and change
// the store; a theme switch reaches the editor's page; Paste works in a new, empty sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTest>

#include "common/sample_library.h"
#include "common/test_support.h"
#include "editor/editor_view.h"
#include "editor/rv_editor.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "shell/library/groups_view.h"
#include "shell/library/library_view.h"
#include "shell/library/sheets_view.h"
#include "shell/main_form.h"
#include "shell/main_panel.h"
#include "shell/shell_test_support.h"
#include "shell/workspace_hosts.h"
#include "store/db.h"
#include "store/groups.h"
#include "store/sheet.h"
#include "store/sheets.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']'; }

namespace {

constexpr const char* kWriting = "f0000000-0000-4000-8000-000000000001";

// The main window over the sample library with the real views, active, a sheet in the editor.
struct RealWorkspace {
  testsupport::SampleLibrary lib;
  std::unique_ptr<TMainForm> form;

  void show() {
    lib = testsupport::load_sample_library();
    ASSERT_NO_FATAL_FAILURE(shelltest::show_real_workspace(form));
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return cards() && !cards()->cards().isEmpty() && cards()->cards().first()->rect_valid; }));
  }
  ~RealWorkspace() {
    TznThread::wait_for_all_workers(5000);
    form.reset();
  }
  TznMainPanel* panel() const { return form->main_panel(); }
  TznLibraryView* library() const { return static_cast<TznLibraryViewHost*>(panel()->libview())->view(); }
  TznSheetsView* cards() const { return panel() ? library()->sheets_view() : nullptr; }
  TznGroupsView* tree() const { return library()->groups_view(); }
  TznEditorView* editor_view() const { return static_cast<TznEditorViewHost*>(panel()->editorview())->view(); }
  QString stored(const char* column, const char* table, const QString& guid) const {
    const auto rows = db()->query(QStringLiteral("SELECT %1 FROM %2 WHERE guid = ?").arg(QLatin1String(column), QLatin1String(table)),
                                  {guid});
    return rows.isEmpty() ? QStringLiteral("<none>") : rows.first().value(0);
  }
};

// The open popup menu, once one shows.
QMenu* open_popup() {
  QMenu* shown = nullptr;
  testsupport::wait_until([&] {
    shown = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return shown != nullptr;
  }, 3000);
  return shown;
}

// An item's caption: the language text, with "..." where the item opens a dialog.
QString caption(const char* key, bool dots = false) {
  return lang_res()->get(QLatin1String(key)) + (dots ? QStringLiteral("...") : QString());
}

QStringList visible_texts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    if (a->isVisible() && !a->isSeparator()) out << a->text();
  return out;
}

void click_item(QMenu* menu, QAction* item) {
  ASSERT_TRUE(item->isVisible() && item->isEnabled()) << item->text().toStdString();
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

TEST(WorkspaceWiring, ACardsContextMenuOpensWithItsItemsAndMovesTheSheetToTheTrash) {
  RealWorkspace w;
  ASSERT_NO_FATAL_FAILURE(w.show());
  // Not the sheet in the editor: a card the user is not writing in.
  TznSheetsViewSheet* card = w.cards()->cards().value(0);
  ASSERT_TRUE(card && card->rect_valid);
  const QString guid = card->guid;
  ASSERT_EQ(w.stored("folder", "sheets", guid), kWriting);
  ASSERT_NE(guid, w.lib.selected_sheet);

  QTest::mouseClick(w.cards(), Qt::RightButton, {}, card->rect.center());
  QMenu* menu = open_popup();
  ASSERT_NE(menu, nullptr) << "no menu on a right click of a card";
  EXPECT_EQ(menu, w.form->menu(QStringLiteral("menu_sheets")));
  // A sheet outside the trash: Export, Publishing, Statistics and Move to Trash.
  EXPECT_EQ(visible_texts(menu), (QStringList{caption("menu_export"), caption("menu_publishing", true),
                                              caption("menu_statistics"), caption("menu_trash")}));
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 11);
  ASSERT_NO_FATAL_FAILURE(click_item(menu, items[7]));
  EXPECT_TRUE(testsupport::wait_until([&] { return w.stored("folder", "sheets", guid) == QLatin1String("1"); }))
      << w.stored("folder", "sheets", guid).toStdString();

  // Once in the trash the card's menu offers Put Back and Erase only.
  const TznGroupsViewGroup* trash = w.tree()->row_by_guid(QStringLiteral("1"));
  ASSERT_TRUE(trash && trash->rect_valid);
  QTest::mouseClick(w.tree(), Qt::LeftButton, {}, QPoint(trash->rect.right() - 30, trash->rect.center().y()));
  ASSERT_TRUE(testsupport::wait_until([&] {
    const TznSheet* listed = sheet_model()->sheet_by_guid(guid);
    return listed && listed->group() == QLatin1String("1") && w.cards()->card_by_guid(guid) &&
           w.cards()->card_by_guid(guid)->rect_valid;
  }));
  QTest::mouseClick(w.cards(), Qt::RightButton, {}, w.cards()->card_by_guid(guid)->rect.center());
  menu = open_popup();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(visible_texts(menu), (QStringList{caption("menu_put_back"), caption("menu_erase", true)}));
  ASSERT_NO_FATAL_FAILURE(click_item(menu, menu->actions()[8]));
  EXPECT_TRUE(testsupport::wait_until([&] { return w.stored("folder", "sheets", guid) == QLatin1String(kWriting); }));
}

TEST(WorkspaceWiring, AFoldersContextMenuOpensWithItsItemsAndSortsTheFolder) {
  RealWorkspace w;
  ASSERT_NO_FATAL_FAILURE(w.show());
  const TznGroupsViewGroup* row = w.tree()->row_by_guid(QLatin1String(kWriting));
  ASSERT_TRUE(row && row->rect_valid);
  ASSERT_EQ(w.stored("sort_type", "groups", kWriting), "0");
  QTest::mouseClick(w.tree(), Qt::RightButton, {}, row->rect.center());
  QMenu* menu = open_popup();
  ASSERT_NE(menu, nullptr) << "no menu on a right click of a folder";
  EXPECT_EQ(menu, w.form->menu(QStringLiteral("menu_groups")));
  // One ordinary folder: New Group, Edit Group, Sort and Move to Trash.
  EXPECT_EQ(visible_texts(menu), (QStringList{caption("menu_new_group", true), caption("menu_edit_group", true),
                                              caption("menu_sort_group"), caption("menu_del_group", true)}));
  QMenu* sort = menu->actions()[2]->menu();
  ASSERT_NE(sort, nullptr);
  ASSERT_EQ(sort->actions().size(), 4);
  EXPECT_TRUE(sort->actions()[0]->isChecked());  // manually
  sort->actions()[1]->trigger();                  // by title
  EXPECT_TRUE(testsupport::wait_until([&] { return w.stored("sort_type", "groups", kWriting) == QLatin1String("1"); }))
      << w.stored("sort_type", "groups", kWriting).toStdString();
}

TEST(WorkspaceWiring, TheEditorsContextMenuOpensWithItsStatesAndPastes) {
  RealWorkspace w;
  ASSERT_NO_FATAL_FAILURE(w.show());
  TznRVEditor* editor = w.editor_view()->editor();
  w.panel()->library_view_focus_editor();
  ASSERT_TRUE(editor->hasFocus());
  editor->set_sel_bounds(1, 1, false);
  QApplication::clipboard()->setText(QStringLiteral("Pasted "));
  const QString before = editor->get_content();

  const QPoint at(editor->viewport()->width() / 2, editor->viewport()->height() - 20);
  QContextMenuEvent e(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
  QApplication::sendEvent(editor->viewport(), &e);
  QMenu* menu = open_popup();
  ASSERT_NE(menu, nullptr) << "no menu on a right click of the editor";
  EXPECT_EQ(menu, w.form->menu(QStringLiteral("menu_editor")));
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 8);
  // No link at the caret; nothing selected; the caret stands at the start of a heading.
  EXPECT_EQ(visible_texts(menu), (QStringList{caption("menu_cut"), caption("menu_copy"), caption("menu_paste"),
                                              caption("menu_inclistlevel"), caption("menu_declistlevel")}));
  EXPECT_FALSE(items[2]->isEnabled());
  EXPECT_FALSE(items[3]->isEnabled());
  ASSERT_NO_FATAL_FAILURE(click_item(menu, items[4]));
  QString pasted = editor->get_content();
  EXPECT_NE(pasted, before);
  EXPECT_EQ(pasted.remove(QStringLiteral("Pasted ")), before);
  const QString guid = sheet_model()->editing_sheet()->guid();
  EXPECT_TRUE(testsupport::wait_until([&] { return w.stored("content", "sheets", guid) == editor->get_content(); }, 10000));
}

// The editor's page (below its text) and the library, light and dark, switched from the View
// menu both ways.
TEST(WorkspaceWiring, TheAppearanceMenuRecoloursTheEditorsPageBothWays) {
  RealWorkspace w;
  ASSERT_NO_FATAL_FAILURE(w.show());
  TznRVEditor* editor = w.editor_view()->editor();
  auto page = [&] {
    const QImage shot = w.form->grab().toImage();
    const QPoint in_page = editor->mapTo(w.form.get(), QPoint(editor->width() / 2, editor->height() - 10));
    return shot.pixelColor(in_page);
  };
  const int start = option()->theme_mode() == 2 ? 2 : 1;
  for (int mode : {3 - start, start}) {
    w.form->item(QString::fromLatin1(mode == 2 ? "menu_dark" : "menu_light"))->trigger();
    QApplication::processEvents();
    ASSERT_EQ(theme_mgr()->is_dark(), mode == 2);
    EXPECT_EQ(page(), colors()->editor_background()) << "mode " << mode;
    EXPECT_EQ(w.editor_view()->color(), colors()->editor_background()) << "mode " << mode;
  }
}

// Edit > Paste and Ctrl+V in a sheet just made, before it holds a paragraph.
TEST(WorkspaceWiring, PasteFillsANewEmptySheetFromTheMenuAndTheKey) {
  RealWorkspace w;
  ASSERT_NO_FATAL_FAILURE(w.show());
  for (bool by_key : {false, true}) {
    const QString shown = sheet_model()->editing_sheet()->guid();
    w.panel()->library_view_focus_editor();
    w.panel()->new_sheet();
    ASSERT_TRUE(testsupport::wait_until([&] {
      TznSheet* s = sheet_model()->editing_sheet();
      return s && s->guid() != shown && w.editor_view()->editor()->hasFocus() &&
             w.editor_view()->editor()->get_content().isEmpty();
    })) << by_key;
    const QString guid = sheet_model()->editing_sheet()->guid();
    ASSERT_EQ(w.editor_view()->editor()->get_content(), QString());
    QApplication::clipboard()->setText(QStringLiteral("pasted into a new sheet"));
    w.panel()->update_edit_menu();
    if (by_key) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    } else {
      QAction* paste = w.form->item(QStringLiteral("menu_paste"));
      ASSERT_TRUE(paste->isEnabled());
      paste->trigger();
    }
    // The key waits until the new sheet has settled in the editor.
    EXPECT_TRUE(testsupport::wait_until([&] {
      return w.editor_view()->editor()->get_content() == QLatin1String("pasted into a new sheet");
    })) << by_key;
    EXPECT_TRUE(testsupport::wait_until([&] {
      return w.stored("content", "sheets", guid) == QLatin1String("pasted into a new sheet");
    }, 10000)) << by_key;
  }
}

}  // namespace
