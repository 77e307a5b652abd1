// The mind-map window: its menu table reached by real keys, the undo items following the bus,
// registration under the first paragraph's id, and closing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>

#include "foundation/langres.h"
#include "foundation/ui/msgbox.h"
#include "foundation/utils.h"

#include "foundation/delay.h"
#include "foundation/messages.h"
#include "foundation/ui/timer_driver.h"
#include "mindmap/mindmap_form.h"
#include "mindmap_fixture.h"

using namespace mindmap_fixture;

namespace {

struct FormRecorder : IznMindmapFormDelegate {
  QStringList calls;  // the edits; selections are counted apart
  int selects = 0;
  bool can_undo = false, can_redo = false;
  void mindmap_form_select_para(const QString&, int) override { ++selects; }
  void mindmap_form_switch_fold_para(const QString& id, int) override { calls << "fold " + id; }
  void mindmap_form_update_para(const QString& id, int, const QString& t) override { calls << "update " + id + " " + t; }
  void mindmap_form_get_undo_state(bool& u, bool& r) override {
    u = can_undo;
    r = can_redo;
  }
  void mindmap_form_undo() override { calls << "undo"; }
  void mindmap_form_redo() override { calls << "redo"; }
  void mindmap_form_insert_topic(const QString& id, int, const QString&, bool heading) override {
    calls << QStringLiteral("topic %1 %2").arg(id).arg(heading);
  }
  void mindmap_form_insert_subtopic(const QString& id, int, const QString&) override { calls << "subtopic " + id; }
  void mindmap_form_delete_para(const QString& id, int) override { calls << "delete " + id; }
  void mindmap_form_move_para_parent(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_form_move_para_above(const QString&, int, const QString&, int, const QString&, int) override {}
  void mindmap_form_move_para_below(const QString&, int, const QString&, int, const QString&, int) override {}
};

std::unique_ptr<TznMindmapParaList> map_list(const char* first_id = "h_heading") {
  return std::make_unique<TznMindmapParaList>(para_list({{first_id, "# Root", -1},
                                                         {"a_0_unorderlist", "- a", 0},
                                                         {"b_1_unorderlist", "\t- b", 1},
                                                         {"c_0_unorderlist", "- c", 0}}));
}

struct MindmapFormTest : ::testing::Test {
  void SetUp() override {
    form = new TMindmapForm();
    form->set_delegate(&rec);
    form->init_with_mindmap(map_list());
    form->show();
    form->activateWindow();
    form->mindmap_panel()->setFocus();
    QApplication::processEvents();
  }
  void TearDown() override { delete form.data(); }
  void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : form.data(), k, mods);
  }
  TznVirtualTime vt;
  FormRecorder rec;
  QPointer<TMindmapForm> form;
};

TEST_F(MindmapFormTest, TheMenuTableIsReachedByKeys) {
  ASSERT_TRUE(form->isActiveWindow());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), form.data());
  // Nothing selected, then the root: delete stays disabled on the root.
  key(Qt::Key_Right);
  ASSERT_NE(form->mindmap_panel()->selected_node(), nullptr);
  EXPECT_EQ(form->mindmap_panel()->selected_node()->para_id, "h_heading");
  EXPECT_FALSE(form->menu_del()->isEnabled());
  key(Qt::Key_Delete);
  EXPECT_TRUE(rec.calls.isEmpty());
  EXPECT_EQ(rec.selects, 1);
  // Tab inserts a subtopic of the root (a topic at the list's end), Enter a topic.
  key(Qt::Key_Tab);
  key(Qt::Key_Return);
  ASSERT_EQ(rec.calls.size(), 2);
  EXPECT_EQ(rec.calls[0], "topic h_heading 1");
  EXPECT_EQ(rec.calls[1], "topic h_heading 1");
  rec.calls.clear();
  // Down to a, which has a child: Ctrl+/ folds it, Del deletes it.
  key(Qt::Key_Right);
  ASSERT_EQ(form->mindmap_panel()->selected_node()->para_id, "a_0_unorderlist");
  EXPECT_TRUE(form->menu_fold()->isEnabled());
  key(Qt::Key_Slash, Qt::ControlModifier);
  key(Qt::Key_Tab);
  key(Qt::Key_Delete);
  EXPECT_EQ(rec.calls, (QStringList{"fold a_0_unorderlist", "subtopic a_0_unorderlist", "delete a_0_unorderlist"}));
}

TEST_F(MindmapFormTest, UndoItemsFollowTheBus) {
  EXPECT_FALSE(form->menu_undo()->isEnabled());
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(rec.calls.isEmpty());
  rec.can_undo = true;
  message_bus().post_message(MSG_UNDO_STATE_CHANGED);
  QApplication::processEvents();
  EXPECT_TRUE(form->menu_undo()->isEnabled());
  EXPECT_FALSE(form->menu_redo()->isEnabled());
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(rec.calls, QStringList{"undo"});
}

TEST_F(MindmapFormTest, StylesAndZoomFromTheMenu) {
  form->menu_style(3)->trigger();
  EXPECT_EQ(form->mindmap_panel()->style(), 3);
  EXPECT_TRUE(form->menu_style(3)->isChecked());
  const double scale = form->mindmap_panel()->scale();
  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_GT(form->mindmap_panel()->scale(), scale);
  key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(form->mindmap_panel()->scale(), scale);
}

TEST_F(MindmapFormTest, ARefreshWithAnotherRootClosesAndUnregisters) {
  form->refresh_mindmap(map_list());
  EXPECT_TRUE(form->isVisible());
  form->refresh_mindmap(map_list("other_heading"));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), nullptr);
}

TEST_F(MindmapFormTest, AUserCloseFreesAfterTheDelay) {
  form->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(navi_mgr()->get_mindmap_form("h_heading"), nullptr);
  vt.advance(TMindmapForm::free_delay_ms - 200);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form.isNull());
  vt.advance(400);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(MindmapFormTest, ForceClosedWindowsAreGoneWhenCloseMindmapsReturns) {
  navi_mgr()->close_mindmaps();
  EXPECT_TRUE(form.isNull());
  EXPECT_TRUE(navi_mgr()->get_mindmap_paras().isEmpty());
}

}  // namespace

namespace {

TEST(SaveTargets, SystemFoldersAreRefusedByWholeComponents) {
  EXPECT_TRUE(is_system_folder("/"));
  EXPECT_TRUE(is_system_folder("/usr"));
  EXPECT_TRUE(is_system_folder("/usr/share/x"));
  EXPECT_TRUE(is_system_folder("/etc/../etc"));
  EXPECT_FALSE(is_system_folder("/usrdata/maps"));
  EXPECT_FALSE(is_system_folder(QDir::tempPath()));
  EXPECT_EQ(qt_file_filter("JPEG files|*.jpeg"), "JPEG files (*.jpeg)");
}

TEST_F(MindmapFormTest, SaveAsImageAsksWritesAndRefuses) {
  QTemporaryDir dir;
  TznSaveDialogQuestion asked;
  QString answer = dir.filePath("map.jpeg");
  set_save_dialog_responder([&](const TznSaveDialogQuestion& q) {
    asked = q;
    return answer;
  });
  TznTestMsgBoxResponder boxes;
  key(Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(asked.default_name, sanitize_file_name(form->title()));
  EXPECT_EQ(asked.default_suffix, "jpeg");
  EXPECT_EQ(asked.filter, lang_res()->get("export_image_filter"));
  EXPECT_TRUE(QFileInfo(answer).size() > 0);
  EXPECT_EQ(boxes.count(), 0);

  answer = "/usr/map.jpeg";
  form->save_as_image();
  ASSERT_EQ(boxes.count(), 1);
  EXPECT_EQ(boxes.questions()[0].text, lang_res()->get("cannot_save"));
  EXPECT_FALSE(QFileInfo::exists(answer));
  set_save_dialog_responder({});
}

}  // namespace
