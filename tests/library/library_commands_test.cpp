// The library's commands over the sample library: both context menus' visible items, the
// commands' rows in the store with their boxes answered by responders, the edit popup and the
// icon picker, the drags of cards and folders, file drops and the imports of exchange files.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "common/library_host.h"
#include "common/sample_library.h"
#include "common/small_disk.h"
#include "common/test_support.h"
#include "library_fixture.h"
#include "export/vello_file.h"
#include "foundation/langres.h"
#include "foundation/thread.h"
#include "foundation/ui/msgbox.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "shell/instance_channel.h"
#include "shell/library/edit_group_form.h"
#include "store/db.h"
#include "store/group.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "store/sheets.h"

namespace {

using testsupport::LibraryHost;
namespace sl = samplelib;

QStringList visible_items(QMenu* menu) {
  QStringList out;
  const QList<QAction*> items = menu->actions();
  for (int i = 0; i < items.size(); ++i)
    if (!items[i]->isSeparator() && items[i]->isVisible()) out << QString::number(i);
  return out;
}

// A file named as an exchange file that holds no archive.
bool write_not_an_archive(const QString& path) {
  QFile bad(path);
  if (!bad.open(QIODevice::WriteOnly)) return false;
  bad.write("not an archive");
  return true;
}

QString folder_of_sheet(const QString& guid) {
  const auto rows = db()->query("SELECT folder FROM sheets WHERE guid = ?", {guid});
  return rows.isEmpty() ? QStringLiteral("<gone>") : rows[0].value(0);
}

class CommandsTest : public libtest::LibraryFixture {
 protected:
  // The library with the card and folder menus of the main window.
  void open(const QStringList& selection, QSize size = QSize(560, 1000)) {
    LibraryFixture::open(selection, size);
    if (HasFatalFailure()) return;
    sheets_menu = create_sheets_menu(host->window());
    cards()->set_sheets_menu(sheets_menu);
    groups_menu = create_groups_menu(host->window());
    tree()->set_groups_menu(groups_menu);
  }
  void TearDown() override {
    set_file_dialog_responder({});
    if (TznGroup* trash = group_tree() ? group_tree()->get_group_by_guid(GROUP_TRASH) : nullptr)
      trash->set_expanded(false);
    if (edit_group_form()->isVisible()) edit_group_form()->close_editing(false);
    LibraryFixture::TearDown();
  }
  void right_click_card(int i) {
    const TznSheetsViewSheet* c = i < 0 ? nullptr : cards()->cards().value(i);
    const QPoint p = c ? c->rect.center() : QPoint(cards()->width() / 2, cards()->height() - scale(20));
    QTest::mouseClick(cards(), Qt::RightButton, {}, p);
  }
  void right_click_row(const QString& guid) {
    const TznGroupsViewGroup* row = guid.isEmpty() ? nullptr : tree()->row_by_guid(guid);
    const QPoint p = row ? QPoint(row->rect.right() - scale(30), row->rect.center().y())
                         : QPoint(tree()->width() / 2, tree()->height() - scale(40));
    QTest::mouseClick(tree(), Qt::RightButton, {}, p);
  }
  void click_card(int i, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(cards(), Qt::LeftButton, mods, cards()->cards()[i]->rect.center());
    host->settle();
  }
  QMenu* sheets_menu = nullptr;
  QMenu* groups_menu = nullptr;
};

TEST_F(CommandsTest, CardMenuShowsItemsByTheFirstTargetAndOutlinesTheTargets) {
  open({sl::kWork});
  right_click_card(0);
  EXPECT_EQ(visible_items(sheets_menu), (QStringList{"0", "1", "3", "7"}));
  EXPECT_TRUE(cards()->draw_apply());
  EXPECT_EQ(cards()->apply_sheets(), QStringList{"s-plan"});
  sheets_menu->hide();
  EXPECT_FALSE(cards()->draw_apply());

  // An unselected card alone, a selected one takes the whole selection.
  click_card(1);
  click_card(2, Qt::ControlModifier);
  click_card(3, Qt::ControlModifier);
  EXPECT_EQ(cards()->selected_guids().size(), 3);
  right_click_card(0);
  EXPECT_EQ(cards()->target_sheets(true), QStringList{"s-plan"});
  sheets_menu->hide();
  right_click_card(2);
  EXPECT_EQ(cards()->target_sheets(true).size(), 3);
  sheets_menu->hide();

  right_click_card(-1);  // empty space in a real folder: New Sheet alone
  EXPECT_EQ(visible_items(sheets_menu), QStringList{"10"});
  sheets_menu->hide();
}

TEST_F(CommandsTest, CardMenuInTheTrashAndInAllOffersPutBackOrReveal) {
  open({GROUP_TRASH});
  right_click_card(0);
  EXPECT_EQ(visible_items(sheets_menu), (QStringList{"8", "9"}));
  sheets_menu->hide();
  right_click_card(-1);  // empty space in the trash: nothing
  EXPECT_TRUE(visible_items(sheets_menu).isEmpty());
  sheets_menu->hide();

  sl::store_selection({GROUP_ALL});
  host.reset();
  open({GROUP_ALL});
  right_click_card(0);
  EXPECT_TRUE(visible_items(sheets_menu).contains("5"));
  sheets_menu->hide();
}

TEST_F(CommandsTest, TrashEraseAndPutBackOfCardsReachTheStore) {
  open({sl::kWork});
  // Move to Trash from the menu.
  right_click_card(1);
  sheets_menu->actions()[7]->trigger();
  sheets_menu->hide();
  settle();
  EXPECT_EQ(folder_of_sheet("s-meeting"), GROUP_TRASH);

  // Erase asks; Cancel keeps the sheet, Yes erases it.
  const TznGroupsViewGroup* trash = tree()->row_by_guid(GROUP_TRASH);
  QTest::mouseClick(tree(), Qt::LeftButton, {}, QPoint(trash->rect.right() - scale(30), trash->rect.center().y()));
  settle();
  ASSERT_EQ(cards()->cards().size(), 2);
  TznTestMsgBoxResponder answers;
  answers.answer(mrCancel);
  answers.answer(mrYes);
  const QString first = cards()->cards()[0]->guid;
  right_click_card(0);
  sheets_menu->actions()[9]->trigger();
  sheets_menu->hide();
  settle();
  ASSERT_EQ(answers.count(), 1);
  EXPECT_EQ(answers.questions()[0].text, lang_res()->get("erase_sheet_warning"));
  EXPECT_EQ(answers.questions()[0].default_result, mrCancel);
  EXPECT_EQ(folder_of_sheet(first), GROUP_TRASH);
  right_click_card(0);
  sheets_menu->actions()[9]->trigger();
  sheets_menu->hide();
  settle();
  EXPECT_EQ(cards()->card_by_guid(first), nullptr);  // marked deleted for the service, gone from the list

  // Put Back returns the other to the folder it came from.
  ASSERT_EQ(cards()->cards().size(), 1);
  right_click_card(0);
  const QString other = cards()->cards()[0]->guid;
  sheets_menu->actions()[8]->trigger();
  sheets_menu->hide();
  settle();
  EXPECT_NE(folder_of_sheet(other), GROUP_TRASH);
}

TEST_F(CommandsTest, RevealSortAndEraseOfFoldersReachTheStore) {
  open({GROUP_ALL});
  // Reveal in Folder from "all" opens the sheet's folder with that sheet current.
  int roadmap = -1;
  for (int i = 0; i < cards()->cards().size(); ++i)
    if (cards()->cards()[i]->guid == "s-roadmap") roadmap = i;
  ASSERT_GE(roadmap, 0);
  right_click_card(roadmap);
  ASSERT_TRUE(visible_items(sheets_menu).contains("5"));
  sheets_menu->actions()[5]->trigger();
  sheets_menu->hide();
  settle();
  const auto sel = db()->query("SELECT guid, cur_sheet FROM groups WHERE selected = 1");
  ASSERT_EQ(sel.size(), 1);
  EXPECT_EQ(sel[0].value(0), sl::kProjects);
  EXPECT_EQ(sel[0].value(1), "s-roadmap");
  EXPECT_TRUE(group_tree()->get_group_by_guid(sl::kProjects)->selected());

  // Sort from the menu: stored and checked the next time.
  right_click_row(sl::kPersonal);
  groups_menu->actions()[2]->menu()->actions()[3]->trigger();
  groups_menu->hide();
  settle();
  EXPECT_EQ(db()->query("SELECT sort_type FROM groups WHERE guid = ?", {sl::kPersonal})[0].value(0), "3");
  right_click_row(sl::kPersonal);
  EXPECT_TRUE(groups_menu->actions()[2]->menu()->actions()[3]->isChecked());
  groups_menu->hide();

  // Erase of a folder in the trash: Cancel keeps it, OK erases it.
  group_tree()->get_group_by_guid(GROUP_TRASH)->set_expanded(true);
  group_tree()->reload_groups();
  settle();
  TznTestMsgBoxResponder boxes;
  boxes.answer(mrCancel);
  boxes.answer(mrOk);
  const auto visible = [] {
    return db()->query("SELECT guid FROM groups WHERE guid = ? AND need_sync >= 0", {sl::kOldDrafts}).size();
  };
  for (int round = 0; round < 2; ++round) {
    right_click_row(sl::kOldDrafts);
    ASSERT_TRUE(visible_items(groups_menu).contains("8"));
    groups_menu->actions()[8]->trigger();
    groups_menu->hide();
    settle();
    EXPECT_EQ(visible(), round == 0 ? 1 : 0) << round;
  }
  EXPECT_EQ(boxes.count(), 2);
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get("erase_warning"));
  EXPECT_EQ(boxes.questions()[0].default_result, mrCancel);
  EXPECT_FALSE(group_tree()->get_group_by_guid(sl::kOldDrafts));
}

TEST_F(CommandsTest, GuideSheetsAreNeverTrashed) {
  open({sl::kWork});
  const QString guide = GUIDE_SHEET_GUIDS.first();
  cards()->trash_sheets({guide});
  settle();
  EXPECT_EQ(folder_of_sheet(guide), "<gone>");  // not in the sample: nothing was done, nothing broke
  cards()->trash_sheets({guide, "s-plan"});
  settle();
  EXPECT_EQ(folder_of_sheet("s-plan"), GROUP_TRASH);
}

TEST(SystemFolder, RefusedByWholeComponentsAfterResolvingLinks) {
  QTemporaryDir tmp;
  const QString link = tmp.path() + "/to-etc";
  ASSERT_TRUE(QFile::link("/etc", link));
  const struct {
    QString folder;
    bool refused;
  } cases[] = {{"/", true},           {"/usr", true},           {"/usr/share/doc", true}, {"/etc/", true},
               {"/opt/x", true},      {"/usrdata", false},      {"/tmp/usr", false},      {tmp.path(), false},
               {link, true},          {"/home/../etc", true},   {"/devices-backup", false}};
  for (const auto& c : cases) EXPECT_EQ(is_system_folder(c.folder), c.refused) << c.folder.toStdString();
}

TEST_F(CommandsTest, ExportsProposeTheTitleAndRefuseSystemFolders) {
  open({sl::kWork});
  QTemporaryDir out;
  QList<TznFileDialogRequest> asked;
  QStringList answer;
  set_file_dialog_responder([&](const TznFileDialogRequest& r) {
    asked << r;
    return answer;
  });
  click_card(0);
  click_card(1, Qt::ControlModifier);

  answer = {"/usr/share/plan.md"};
  TznTestMsgBoxResponder boxes;
  cards()->export_sheets("md");
  settle();
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0].file_name, "Quarterly plan.md");
  EXPECT_EQ(asked[0].default_suffix, "md");
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get("cannot_save"));
  EXPECT_FALSE(QFile::exists("/usr/share/plan.md"));

  // Markdown of two sheets: one file with both texts.
  answer = {out.filePath("plan.md")};
  cards()->export_sheets("md");
  settle();
  QFile f(out.filePath("plan.md"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(text.contains("Quarterly plan"));
  EXPECT_TRUE(text.contains("Meeting notes"));

  // The image keeps "jpg" as its suffix though its filter names "*.jpeg".
  answer = {};
  cards()->export_sheets("jpg");
  settle();
  EXPECT_EQ(asked.last().default_suffix, "jpg");
  EXPECT_EQ(asked.last().filter, lang_res()->get("export_image_filter"));

  // Several sheets to exchange files: a folder, one file per sheet; a system folder refused.
  answer = {"/etc"};
  cards()->export_sheets("vello");
  settle();
  EXPECT_EQ(asked.last().kind, TznFileDialogRequest::folder);
  EXPECT_EQ(boxes.count(), 2);
  answer = {out.path()};
  cards()->export_sheets("vello");
  settle();
  EXPECT_EQ(QDir(out.path()).entryList({"*.vello"}).size(), 2);
}

// Exports into a folder on a full disk: the file is not left behind empty or cut, and the user
// is told which file was not written.
TEST_F(CommandsTest, ExportsToAFullDiskLeaveNoFileAndAreTold) {
  QTemporaryDir out;
  testsupport::SmallDisk disk(out.filePath("full"), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem";
  open({sl::kWork});
  QString target;
  set_file_dialog_responder([&](const TznFileDialogRequest&) { return QStringList{target}; });
  click_card(0);
  ASSERT_TRUE(disk.fill());
  for (const QString format : {"md", "vello"}) {
    SCOPED_TRACE(format.toStdString());
    target = out.filePath("full/plan.") + format;
    TznTestMsgBoxResponder boxes;
    cards()->export_sheets(format);
    settle();
    ASSERT_TRUE(testsupport::wait_until([&] { return boxes.count() > 0; }));
    EXPECT_EQ(boxes.count(), 1);
    EXPECT_TRUE(boxes.questions()[0].text.contains(target)) << boxes.questions()[0].text.toStdString();
    EXPECT_EQ(QDir(out.filePath("full")).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{})
        << "something was left on the full disk";
  }
}

// A sound exchange file imported while the temporary folder is full: nothing is imported and
// the user hears which file could not be read and why; files that are no exchange files are
// still skipped without a word.
TEST_F(CommandsTest, ImportWithAFullTemporaryFolderIsTold) {
  open({sl::kWork});
  QTemporaryDir dir;
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-plan", dir.filePath("a.vello")));
  ASSERT_TRUE(write_not_an_archive(dir.filePath("bad.vello")));
  testsupport::SmallDisk disk(get_temp_dir(), "64k");
  if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small filesystem";
  ASSERT_TRUE(disk.fill());
  const int before = db()->query("SELECT guid FROM sheets").size();
  TznTestMsgBoxResponder boxes;
  cards()->import_vello_sheets({dir.filePath("a.vello"), dir.filePath("bad.vello")}, sl::kPersonal, -1);
  settle();
  ASSERT_TRUE(testsupport::wait_until([&] { return boxes.count() > 0; }));
  EXPECT_EQ(boxes.count(), 1);
  EXPECT_TRUE(boxes.questions()[0].text.contains("a.vello")) << boxes.questions()[0].text.toStdString();
  EXPECT_FALSE(boxes.questions()[0].text.contains("bad.vello"));
  EXPECT_EQ(db()->query("SELECT guid FROM sheets").size(), before);
  disk.make_room();
}

TEST_F(CommandsTest, ImportAsksForDuplicatesWithApplyToAllOnlyWhileMoreFollow) {
  open({sl::kWork});
  QTemporaryDir dir;
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-plan", dir.filePath("a.vello")));
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-meeting", dir.filePath("b.vello")));
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-list", dir.filePath("c.vello")));
  ASSERT_TRUE(write_not_an_archive(dir.filePath("bad.vello")));
  const int before = db()->query("SELECT guid FROM sheets").size();

  TznTestMsgBoxResponder boxes;
  boxes.answer(mrYes);
  boxes.answer(mrNo);
  boxes.answer(mrYes);
  cards()->import_vello_sheets({dir.filePath("a.vello"), dir.filePath("bad.vello"), dir.filePath("b.vello"),
                                dir.filePath("c.vello")},
                               sl::kPersonal, -1);
  settle();
  ASSERT_EQ(boxes.count(), 3);
  EXPECT_EQ(boxes.questions()[0].check_caption, lang_res()->get("import_apply_to_all"));
  EXPECT_TRUE(boxes.questions()[0].text.contains("a.vello"));
  EXPECT_FALSE(boxes.questions()[0].text.contains(dir.path()));
  EXPECT_TRUE(boxes.questions()[2].check_caption.isEmpty());
  EXPECT_EQ(db()->query("SELECT guid FROM sheets").size(), before + 2);
  EXPECT_EQ(db()->query("SELECT guid FROM sheets WHERE folder = ?", {sl::kPersonal}).size(), 3);

  // Skip with Apply to All skips every later duplicate without asking.
  TznTestMsgBoxResponder skip;
  skip.answer(mrNo, true);
  cards()->import_vello_sheets({dir.filePath("a.vello"), dir.filePath("b.vello"), dir.filePath("c.vello")},
                               QString(), -1);
  settle();
  EXPECT_EQ(skip.count(), 1);
  EXPECT_EQ(db()->query("SELECT guid FROM sheets").size(), before + 2);
}

namespace {

// An exchange file that states a sheet larger than the reader takes, without being that large:
// the entry's uncompressed size in its local header, its data descriptor and the central
// directory, which must agree.
void state_entry_size(const QString& file, quint32 size) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  QByteArray b = f.readAll();
  auto u16 = [&](qsizetype at) { return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8; };
  auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
  auto put32 = [&](qsizetype at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  const qsizetype central = b.lastIndexOf(QByteArray("PK\x01\x02", 4));
  ASSERT_GT(central, 0);
  put32(central + 24, size);
  put32(22, size);
  if (u16(6) & 0x08) {  // the sizes again in a data descriptor after the data
    qsizetype at = 30 + u16(26) + u16(28) + u32(central + 20);
    if (b.mid(at, 4) == QByteArray("PK\x07\x08", 4)) at += 4;
    put32(at + 8, size);
  }
  ASSERT_TRUE(f.seek(0));
  ASSERT_EQ(f.write(b), b.size());
}

}  // namespace

TEST_F(CommandsTest, ASheetTooLargeToImportIsNamedToTheUser) {
  open({sl::kWork});
  QTemporaryDir dir;
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-plan", dir.filePath("big.vello")));
  state_entry_size(dir.filePath("big.vello"), quint32(TznVelloFile::kMaxSize + 1));
  ASSERT_TRUE(write_not_an_archive(dir.filePath("bad.vello")));
  const int before = db()->query("SELECT guid FROM sheets").size();

  TznTestMsgBoxResponder boxes;
  boxes.answer(mrOk);
  cards()->import_vello_sheets({dir.filePath("bad.vello"), dir.filePath("big.vello")}, QString(), -1);
  settle();
  // One notice naming the file without its folder; the file that is no exchange file is
  // skipped quietly, as before.
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text.toStdString(),
            format_text(lang_res()->get("import_too_large"), {"big.vello"}).toStdString());
  EXPECT_EQ(db()->query("SELECT guid FROM sheets").size(), before);
}

TEST_F(CommandsTest, WaitingFilesAddUpAndATxtDropImportsNothing) {
  open({sl::kWork});
  QTemporaryDir dir;
  QFile txt(dir.filePath("note.txt"));
  ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
  txt.write("hello");
  txt.close();
  const int before = db()->query("SELECT guid FROM sheets").size();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(txt.fileName())});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(cards(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(cards(), &drop);
  settle();
  EXPECT_EQ(db()->query("SELECT guid FROM sheets").size(), before);

  // Files handed over by a second instance: split by the channel's own rule, so a "*" inside a
  // name survives.
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-plan", dir.filePath("a*b.vello")));
  ASSERT_TRUE(TznVelloFile::export_single_sheet("s-list", dir.filePath("c.vello")));
  TznTestMsgBoxResponder boxes;
  boxes.answer(mrYes);
  boxes.answer(mrYes);
  cards()->check_for_openfiles(encode_open_file_list({dir.filePath("a*b.vello"), dir.filePath("c.vello")}));
  settle();
  EXPECT_EQ(boxes.count(), 2);
  EXPECT_TRUE(boxes.questions()[0].text.contains("a*b.vello"));
  EXPECT_EQ(db()->query("SELECT guid FROM sheets").size(), before + 2);
  EXPECT_TRUE(cards()->waiting_files().isEmpty());

  // A ".VELLO" file is accepted whatever the case.
  data.setUrls({QUrl::fromLocalFile(dir.filePath("x.VELLO"))});
  QDragEnterEvent enter2(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  QCoreApplication::sendEvent(cards(), &enter2);
  EXPECT_TRUE(enter2.isAccepted());
  // The drag leaves: Qt keeps the target of an accepted drag until then, and a later test's
  // drop would go to this list once it is gone.
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(cards(), &leave);
}

TEST_F(CommandsTest, CardsReorderOnlyInAManualFolder) {
  open({sl::kWork});
  const QStringList order = sl::work_sheets();
  click_card(0);
  TznSheetsViewSheet* first = cards()->cards()[0];
  TznSheetsViewSheet* third = cards()->cards()[2];
  QTest::mousePress(cards(), Qt::LeftButton, {}, first->rect.center());
  QTest::mouseMove(cards(), first->rect.center() + QPoint(0, scale(20)));
  ASSERT_TRUE(cards()->dragging_started());
  const QPoint target = QPoint(third->rect.center().x(), third->rect.bottom() - 2);
  host->view()->drag_moved(cards()->mapToGlobal(target), false);
  EXPECT_EQ(cards()->dragging_over_y(), target.y());
  host->view()->drag_moved(cards()->mapToGlobal(target), true);
  settle();
  EXPECT_FALSE(cards()->dragging_started());
  EXPECT_EQ(cards()->dragging_over_y(), -1);
  const auto ranks = db()->query("SELECT guid, rank FROM sheets WHERE folder = ? ORDER BY rank", {sl::kWork});
  ASSERT_EQ(ranks.size(), order.size());
  // The first card now goes after the third; every card of the folder is ranked 200 + its place.
  const QStringList expected = {order[1], order[2], order[0], order[3], order[4], order[5], order[6]};
  for (int i = 0; i < ranks.size(); ++i) {
    EXPECT_EQ(ranks[i].value(0), expected.value(i)) << i;
    EXPECT_EQ(ranks[i].value(1), QString::number(200 + i)) << i;
  }

  // Sorted by title: no line, and a drop changes no rank.
  group_tree()->get_group_by_guid(sl::kWork)->set_sort_type(1);
  group_tree()->reload_groups();
  settle();
  EXPECT_FALSE(cards()->is_manual_folder());
  const auto before = db()->query("SELECT guid, rank FROM sheets ORDER BY guid");
  TznSheetsViewSheet* top = cards()->cards()[0];
  QTest::mousePress(cards(), Qt::LeftButton, {}, top->rect.center());
  QTest::mouseMove(cards(), top->rect.center() + QPoint(0, scale(20)));
  ASSERT_TRUE(cards()->dragging_started());
  EXPECT_FALSE(cards()->drag_over(QPoint(10, 100)));
  EXPECT_EQ(cards()->dragging_over_y(), -1);
  host->view()->drag_moved(cards()->mapToGlobal(cards()->cards()[2]->rect.bottomLeft()), true);
  settle();
  EXPECT_FALSE(cards()->dragging_started());
  EXPECT_EQ(db()->query("SELECT guid, rank FROM sheets ORDER BY guid"), before);
}

TEST_F(CommandsTest, CardsDroppedOnAFolderRowMove) {
  open({sl::kWork});
  click_card(0);
  TznSheetsViewSheet* first = cards()->cards()[0];
  QTest::mousePress(cards(), Qt::LeftButton, {}, first->rect.center());
  QTest::mouseMove(cards(), first->rect.center() + QPoint(0, scale(20)));
  ASSERT_TRUE(cards()->dragging_started());
  const TznGroupsViewGroup* all = tree()->row_by_guid(GROUP_ALL);
  EXPECT_FALSE(tree()->sheets_drag_over(all->rect.center()));
  const QPoint on_personal = tree()->row_by_guid(sl::kPersonal)->rect.center();
  host->view()->drag_moved(tree()->mapToGlobal(on_personal), true);
  settle();
  EXPECT_EQ(folder_of_sheet("s-plan"), sl::kPersonal);
  EXPECT_FALSE(cards()->dragging_started());
  EXPECT_TRUE(tree()->dragging_over_group().isEmpty());
}

// Real pointer events through the windows, as the platform delivers them: the list that
// starts a drag holds the mouse until the drag ends, whichever way it ends.
TEST_F(CommandsTest, DragsHoldTheMouseAndEndByDropEscapeOrALostGrab) {
  open({sl::kWork});
  QWindow* win = host->window()->windowHandle();
  ASSERT_TRUE(win);
  const auto at = [this](QWidget* w, QPoint p) { return w->mapTo(host->window(), p); };
  const auto personal = [this] { return tree()->row_by_guid(sl::kPersonal)->rect.center(); };
  click_card(0);
  const QString dragged = cards()->cards()[0]->guid;
  const auto start_card_drag = [&] {
    const QPoint p = cards()->cards()[0]->rect.center();
    QTest::mousePress(win, Qt::LeftButton, {}, at(cards(), p));
    QTest::mouseMove(win, at(cards(), p + QPoint(0, scale(20))));
  };

  // Released over the tree, outside the list that started it: the drop happens there.
  start_card_drag();
  ASSERT_TRUE(cards()->dragging_started());
  EXPECT_EQ(QWidget::mouseGrabber(), cards());
  QTest::mouseMove(win, at(tree(), personal()));
  EXPECT_EQ(tree()->dragging_over_group(), sl::kPersonal);
  QTest::mouseRelease(win, Qt::LeftButton, {}, at(tree(), personal()));
  settle();
  EXPECT_EQ(folder_of_sheet(dragged), sl::kPersonal);
  EXPECT_FALSE(cards()->dragging_started());
  EXPECT_TRUE(tree()->dragging_over_group().isEmpty());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);

  // Escape, with the focus anywhere, ends both lists' parts of the drag; the release after it
  // drops nothing.
  click_card(0);
  const QString second = cards()->cards()[0]->guid;
  start_card_drag();
  ASSERT_TRUE(cards()->dragging_started());
  QTest::mouseMove(win, at(tree(), personal()));
  ASSERT_EQ(tree()->dragging_over_group(), sl::kPersonal);
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(cards()->dragging_started());
  EXPECT_TRUE(tree()->dragging_over_group().isEmpty());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  QTest::mouseRelease(win, Qt::LeftButton, {}, at(tree(), personal()));
  settle();
  EXPECT_EQ(folder_of_sheet(second), sl::kWork);

  // A folder drag ends when another window takes the mouse; nothing moves.
  const TznGroupsViewGroup* travel = tree()->row_by_guid(sl::kTravel);
  ASSERT_TRUE(travel);
  const QPoint from = travel->rect.center();
  QTest::mousePress(win, Qt::LeftButton, {}, at(tree(), from));
  QTest::mouseMove(win, at(tree(), from + QPoint(0, scale(20))));
  ASSERT_TRUE(tree()->dragging_started());
  EXPECT_EQ(QWidget::mouseGrabber(), tree());
  QWidget other;
  other.setGeometry(0, 0, 50, 50);
  other.show();
  other.grabMouse();
  QTest::mouseMove(win, at(tree(), personal()));
  EXPECT_FALSE(tree()->dragging_started());
  EXPECT_TRUE(tree()->dragging_over_group().isEmpty());
  other.releaseMouse();
  QTest::mouseRelease(win, Qt::LeftButton, {}, at(tree(), personal()));
  settle();
  EXPECT_TRUE(group_tree()->get_group_by_guid(sl::kTravel)->parent_guid().isEmpty());
}

TEST_F(CommandsTest, FolderMenuShowsItemsByKindOfTargets) {
  open({sl::kWork});
  group_tree()->get_group_by_guid(GROUP_TRASH)->set_expanded(true);
  group_tree()->reload_groups();
  settle();
  const struct {
    QString row;
    QStringList visible;
  } cases[] = {
      {sl::kPersonal, {"0", "1", "2", "4"}}, {GROUP_INBOX, {"2"}}, {GROUP_TRASH, {"6"}},
      {sl::kOldDrafts, {"7", "8"}},         {GROUP_ALL, {}},      {QString(), {"0"}},
  };
  for (const auto& c : cases) {
    const TznGroupsViewGroup* row = c.row.isEmpty() ? nullptr : tree()->row_by_guid(c.row);
    if (!c.row.isEmpty() && (!row || !row->rect_valid)) {
      ADD_FAILURE() << "no row " << c.row.toStdString();
      continue;
    }
    right_click_row(c.row);
    EXPECT_EQ(visible_items(groups_menu), c.visible) << c.row.toStdString() << " got " << visible_items(groups_menu).join(',').toStdString();
    groups_menu->hide();
  }
  // The sort item of the folder's sort type is checked.
  group_tree()->get_group_by_guid(sl::kPersonal)->set_sort_type(2);
  right_click_row(sl::kPersonal);
  EXPECT_TRUE(groups_menu->actions()[2]->menu()->actions()[2]->isChecked());
  EXPECT_FALSE(groups_menu->actions()[2]->menu()->actions()[0]->isChecked());
  groups_menu->hide();
}

TEST_F(CommandsTest, FolderTrashAsksThenSelectsTheNextInTheChain) {
  open({sl::kWork});
  TznTestMsgBoxResponder boxes;
  boxes.answer(mrCancel);
  boxes.answer(mrOk);
  boxes.answer(mrOk);
  right_click_row(sl::kPlans);  // the only child of Projects
  groups_menu->actions()[4]->trigger();
  groups_menu->hide();
  settle();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPlans)->parent_guid(), sl::kProjects);  // Cancel
  right_click_row(sl::kPlans);
  groups_menu->actions()[4]->trigger();
  groups_menu->hide();
  settle();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPlans)->parent_guid(), GROUP_TRASH);
  EXPECT_EQ(tree()->selected_guids(), QStringList{sl::kProjects});
  // The last top-level folder: the previous one is selected.
  right_click_row(sl::kEmpty);
  groups_menu->actions()[4]->trigger();
  groups_menu->hide();
  settle();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kEmpty)->parent_guid(), GROUP_TRASH);
  EXPECT_EQ(tree()->selected_guids(), QStringList{sl::kReading});
}

TEST_F(CommandsTest, NewFolderGoesToTheTopFromTheTrashAndOpensTheEditPopup) {
  open({sl::kWork});
  tree()->new_group();  // under the selected folder
  settle();
  bool found = false;
  for (const TznGroup* g : group_tree()->get_group_by_guid(sl::kWork)->children())
    found |= g->title() == lang_res()->get("default_group_name");
  EXPECT_TRUE(found);
  EXPECT_TRUE(edit_group_form()->isVisible());
  EXPECT_FALSE(tree()->editing_group().isEmpty());
  edit_group_form()->close_editing(true);
  EXPECT_TRUE(tree()->editing_group().isEmpty());

  const int top_before = int(group_tree()->get_groups().size());
  tree()->create_group(sl::kOldDrafts);  // inside the trash: at the top level
  settle();
  EXPECT_EQ(int(group_tree()->get_groups().size()), top_before + 1);
  edit_group_form()->close_editing(true);
}

TEST_F(CommandsTest, EditPopupKeysAndDeactivation) {
  open({sl::kWork});
  TznGroupsViewGroup* row = tree()->row_by_guid(sl::kPersonal);
  QTest::mouseDClick(tree(), Qt::LeftButton, {}, QPoint(row->rect.right() - scale(30), row->rect.center().y()));
  QTest::mouseRelease(tree(), Qt::LeftButton, {}, QPoint(row->rect.right() - scale(30), row->rect.center().y()));
  EXPECT_EQ(tree()->editing_group(), sl::kPersonal);
  TEditGroupForm* f = edit_group_form();
  ASSERT_TRUE(f->isVisible());
  EXPECT_EQ(f->edit()->text(), "Personal");
  EXPECT_EQ(f->geometry().top(), tree()->mapToGlobal(row->rect.bottomLeft()).y() + 1 + scale(2));
  // Escape: the name stays; the deactivation that follows is ignored.
  f->edit()->setText("Changed");
  QTest::keyClick(f->edit(), Qt::Key_Escape);
  EXPECT_FALSE(f->isVisible());
  EXPECT_TRUE(f->key_done());
  f->deactivated();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPersonal)->title(), "Personal");

  // Clicking elsewhere commits the typed name.
  tree()->edit_group(sl::kPersonal);
  f->edit()->setText("Private");
  f->deactivated();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPersonal)->title(), "Private");
  EXPECT_FALSE(f->isVisible());

  // An empty name is ignored; Enter commits.
  tree()->edit_group(sl::kPersonal);
  f->edit()->clear();
  QTest::keyClick(f->edit(), Qt::Key_Return);
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPersonal)->title(), "Private");

  // An icon picked, then a click outside: the icon is saved.
  tree()->edit_group(sl::kPersonal);
  f->icon_button_clicked();
  ASSERT_TRUE(f->icon_select_form());
  EXPECT_TRUE(f->showing_icon_select());
  f->icon_select_form()->icon_clicked(42);
  EXPECT_FALSE(f->showing_icon_select());
  f->deactivated();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPersonal)->icon(), "icon-42");

  // Special folders are not edited.
  tree()->edit_group(GROUP_INBOX);
  EXPECT_FALSE(f->isVisible());
}

TEST(IconPicker, GridOrderNamesAndMissingImages) {
  const QList<int>& n = group_icon_numbers();
  ASSERT_EQ(n.size(), 165);
  EXPECT_EQ(n[19], 20);
  EXPECT_EQ(n[20], 91);
  EXPECT_EQ(n[31], 21);
  EXPECT_EQ(n[77], 81);
  EXPECT_EQ(n[87], 102);
  EXPECT_EQ(n.last(), 179);
  EXPECT_EQ(group_icon_base_name(7), "icon-07");
  EXPECT_EQ(group_icon_base_name(42), "icon-42");
  EXPECT_EQ(group_icon_base_name(66), "iocn-Introduce");
  EXPECT_TRUE(group_icon_image("icon-no-such", false, false).isNull());
}

class PickerPpi : public CommandsTest, public ::testing::WithParamInterface<int> {};

TEST_P(PickerPpi, ButtonsSitOnTheGridAndThePickerOpensAboveOrBelow) {
  plat::set_ppi_override(GetParam());
  open({sl::kWork});
  TEditGroupForm* f = edit_group_form();
  f->ppi_changed();
  tree()->edit_group(sl::kPersonal);
  ASSERT_TRUE(f->isVisible());
  EXPECT_EQ(f->height(), scale(45));
  f->icon_button_clicked();
  TGroupIconSelectForm* p = f->icon_select_form();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width(), scale(305));
  EXPECT_EQ(p->height() - p->client_top(), scale(515));
  const QList<int>& n = group_icon_numbers();
  const TznButton* b11 = p->icon_buttons().value(n[11]);  // row 1, column 1
  EXPECT_EQ(b11->geometry(), QRect(scale(35), p->client_top() + scale(35), scale(25), scale(25)));
  const QRect work = f->screen()->availableGeometry();
  // Near the top: below the popup (moved up to end at the work area's bottom); below the
  // middle: above it, never above 0.
  f->move(f->x(), work.top() + 10);
  ASSERT_LE(f->y(), work.top() + work.height() / 2);
  const int below = f->y() + f->height() + scale(2) - p->client_top();
  EXPECT_EQ(f->icon_select_position().y(), std::min(below, work.bottom() + 1 - p->height()));
  f->move(f->x(), work.top() + work.height() * 3 / 4);
  if (f->y() > work.top() + work.height() / 2)
    EXPECT_EQ(f->icon_select_position().y(), std::max(0, f->y() + p->client_top() - p->height() - scale(2)));
  f->close_editing(true);
}

INSTANTIATE_TEST_SUITE_P(Ppi, PickerPpi, ::testing::Values(96, 192));

TEST_F(CommandsTest, FolderDragsIntoBesideAndRefusals) {
  open({sl::kWork});
  auto drag = [this](const QString& guid) {
    tree()->end_dragging();
    tree()->start_dragging(guid);
    return tree()->dragging_started();
  };
  ASSERT_TRUE(drag(sl::kPersonal));
  const auto center = [this](const QString& g) { return tree()->row_by_guid(g)->rect.center(); };
  EXPECT_FALSE(tree()->drag_over(center(GROUP_ALL)));
  EXPECT_FALSE(tree()->drag_over(center(GROUP_INBOX)));
  EXPECT_FALSE(tree()->drag_over(center(sl::kPersonal)));  // itself
  EXPECT_TRUE(tree()->drag_over(center(sl::kReading)));
  // The inbox cannot be dragged at all.
  EXPECT_FALSE(drag(GROUP_INBOX));
  // A folder into its own sub-folder is refused.
  ASSERT_TRUE(drag(sl::kWork));
  EXPECT_FALSE(tree()->drag_over(center(sl::kPlans)));
  // Dropped on the trash row it goes to the trash, keeping its place for Put Back.
  ASSERT_TRUE(drag(sl::kTravel));
  EXPECT_TRUE(tree()->drop(center(GROUP_TRASH)));
  tree()->end_dragging();
  settle();
  const TznGroup* travel = group_tree()->get_group_by_guid(sl::kTravel);
  EXPECT_EQ(travel->parent_guid(), GROUP_TRASH);
  EXPECT_TRUE(travel->original_parent().isEmpty() || travel->original_parent() == "");
  // A sub-folder dropped there remembers its parent and rank.
  const int plans_rank = group_tree()->get_group_by_guid(sl::kPlans)->rank();
  ASSERT_TRUE(drag(sl::kPlans));
  EXPECT_TRUE(tree()->drop(center(GROUP_TRASH)));
  tree()->end_dragging();
  settle();
  const TznGroup* plans = group_tree()->get_group_by_guid(sl::kPlans);
  EXPECT_EQ(plans->parent_guid(), GROUP_TRASH);
  EXPECT_EQ(plans->original_parent(), sl::kProjects);
  EXPECT_EQ(plans->original_rank(), plans_rank);
  // Beside: between Work's last child row and Personal, far left, the folder lands at the top.
  ASSERT_TRUE(drag(sl::kJapan));
  const TznGroupsViewGroup* personal = tree()->row_by_guid(sl::kPersonal);
  const QPoint line(scale(10), personal->rect.top());
  EXPECT_TRUE(tree()->drag_over(line));
  EXPECT_GE(tree()->dragging_over_y(), 0);
  EXPECT_EQ(tree()->dragging_over_level(), 0);
  EXPECT_TRUE(tree()->drop(line));
  tree()->end_dragging();
  settle();
  EXPECT_TRUE(group_tree()->get_group_by_guid(sl::kJapan)->parent_guid().isEmpty());
}

}  // namespace

namespace {
TEST_F(CommandsTest, FolderPutBackEraseAndEmptyTrash) {
  open({sl::kWork});
  group_tree()->get_group_by_guid(GROUP_TRASH)->set_expanded(true);
  group_tree()->reload_groups();
  settle();
  TznTestMsgBoxResponder boxes;
  // A folder whose former parent is unknown goes back to the top level.
  tree()->set_right_click_group(sl::kOldDrafts);
  tree()->putback_groups();
  settle();
  ASSERT_TRUE(group_tree()->get_group_by_guid(sl::kOldDrafts));
  EXPECT_TRUE(group_tree()->get_group_by_guid(sl::kOldDrafts)->parent_guid().isEmpty());
  EXPECT_EQ(boxes.count(), 0);

  // Trashed and put back: under its former parent again.
  boxes.answer(mrOk);
  tree()->set_right_click_group(sl::kPlans);
  tree()->trash_groups();
  settle();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPlans)->parent_guid(), GROUP_TRASH);
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPlans)->original_parent(), sl::kProjects);
  tree()->set_right_click_group(sl::kPlans);
  tree()->putback_groups();
  settle();
  EXPECT_EQ(group_tree()->get_group_by_guid(sl::kPlans)->parent_guid(), sl::kProjects);

  // Erase only when every target lies in the trash: no box for a normal folder.
  const int asked = boxes.count();
  tree()->set_right_click_group(sl::kWork);
  tree()->erase_groups();
  settle();
  EXPECT_EQ(boxes.count(), asked);
  ASSERT_TRUE(group_tree()->get_group_by_guid(sl::kWork));

  // Empty Trash: Cancel keeps, OK erases the trash's folders.
  boxes.answer(mrOk);
  tree()->set_right_click_group(sl::kTravel);
  tree()->trash_groups();
  settle();
  ASSERT_EQ(group_tree()->get_group_by_guid(sl::kTravel)->parent_guid(), GROUP_TRASH);
  boxes.answer(mrCancel);
  boxes.answer(mrOk);
  tree()->set_right_click_group(GROUP_TRASH);
  tree()->empty_trash();
  settle();
  EXPECT_TRUE(group_tree()->get_group_by_guid(sl::kTravel));
  tree()->set_right_click_group(GROUP_TRASH);
  tree()->empty_trash();
  settle();
  EXPECT_FALSE(group_tree()->get_group_by_guid(sl::kTravel));
  EXPECT_EQ(boxes.questions().last().text, lang_res()->get("empty_trash_warning"));
}
}  // namespace
