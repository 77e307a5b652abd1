// Attacks on the mind-map window and its two small windows: hostile topic texts through the
// topic editor, closing in the middle of an edit, and a map handed a real editor's edits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QRandomGenerator>
#include <functional>

#include "editor/rv_editor.h"
#include "foundation/delay.h"
#include "foundation/langres.h"
#include "foundation/messages.h"
#include "foundation/ui/msgbox.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/timer_driver.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "mindmap/mindmap_form.h"
#include "mindmap/mindmap_node_editor_form.h"
#include "mindmap/mindmap_panel.h"
#include "mindmap/mindmap_style_form.h"
#include "mindmap_fixture.h"

using namespace mindmap_fixture;

namespace {

// Pumps queued events a fixed three times and waits for no condition, so callers may count only on
// work that is already queued or that those rounds queue themselves.
void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Keeps reports of both kinds in one list, in order, so a commit followed by a stray cancel shows
// up as a second entry. The paragraph id and item number are dropped; the tests here compare text
// only.
struct EditRecorder : IznEditMindmapNodeFormDelegate {
  QStringList calls;
  void edit_node_done(const QString&, const QString& text, int) override { calls << "done [" + text + "]"; }
  void edit_node_cancelled() override { calls << QStringLiteral("cancelled"); }
};

// The text is the whole line, block prefix included. The id and item number are fixed because no
// check in this fixture depends on them.
TznMindmapNodeRec topic(const QString& text) {
  TznMindmapNodeRec n;
  n.para_id = QStringLiteral("p_1_unorderlist");
  n.item_no = 7;
  n.origial_text = text;
  return n;
}

// A second window is shown and active before each edit, so opening the topic editor has to take
// the activation over. TearDown frees the shared editor window while rec, its delegate, is still
// alive, since fixture members are destroyed only afterwards.
struct BreakNodeEditor : ::testing::Test {
  void SetUp() override {
    install_edit_mindmap_node_form();
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    settle();
  }
  void TearDown() override { free_edit_mindmap_node_form(); }
  // Opens with nothing selected (the last argument), so typed characters add to the topic instead
  // of replacing it. The result is the one shared window, which later calls reuse.
  TEditMindmapNodeForm* open(const QString& text) {
    show_edit_mindmap_node_form(topic(text), QRect(100, 100, 250, 30), 13, &rec, false);
    settle();
    return edit_mindmap_node_form_window_if_made();
  }
  QWidget other;
  EditRecorder rec;
};

// Typing one character at the end of a topic and pressing Enter sends the topic's line with
// that character added, whatever the line holds: nothing else of the line may change.
TEST_F(BreakNodeEditor, HostileTopicsComeBackWhole) {
  // The cases aim at what splitting off and restoring the prefix could damage: a tab inside the
  // text, trailing spaces, a heading with no text, a second marker right after the first, and
  // invisible or right-to-left characters.
  const QStringList lines = {
      "- a\tb",
      "- emoji 😋🎉👨‍👩‍👧",
      "- שלום עולם",
      "- **bold** `code` <b>x</b> [l](u) \\* ~~s~~",
      "\t- trailing  ",
      "- " + QString(3000, 'w'),
      "## Sub heading",
      "# ",
      "- - nested dash",
      "- # hash",
      "- \u200f\u202eRTL override",
      "- zero\u200bwidth",
  };
  for (const QString& line : lines) {
    SCOPED_TRACE(line.left(60).toStdString());
    rec.calls.clear();
    TEditMindmapNodeForm* f = open(line);
    ASSERT_NE(f, nullptr);
    // End puts the caret behind the last character wherever the editor opened it, so the expected
    // line is the input plus "!".
    QTest::keyClick(f->editor(), Qt::Key_End);
    QTest::keyClicks(f->editor(), QStringLiteral("!"));
    QTest::keyClick(f->editor(), Qt::Key_Return);
    // Comparing the whole list also proves that the close after Enter reports nothing more. For "#
    // " the single entry is "done [# !]".
    EXPECT_EQ(rec.calls, QStringList{"done [" + line + "!]"});
    // Unchanged: nothing.
    rec.calls.clear();
    f = open(line);
    QTest::keyClick(f->editor(), Qt::Key_Return);
    EXPECT_EQ(rec.calls, QStringList{"cancelled"});
  }
}

// ---------------------------------------------------------------- the window on a real editor

// Stands for the workspace: the window's edits go to a real editor, and the editor's lists come
// back to the window.
struct Bridge : IznMindmapFormDelegate, IznEditorDelegate {
  TznRVEditor ed;
  // Not owned: each test deletes the form itself. The QPointer then turns null, which is what the
  // tests of form in the callbacks below rely on.
  QPointer<TMindmapForm> form;
  int closes = 0;
  Bridge() {
    ed.resize(700, 420);
    ed.theme_changed();
    ed.set_delegate(this);
  }
  // Replaces the whole text inside one begin_update/end_update pair; the two calls must stay
  // matched around both the clear and the load.
  void load(const QString& text) {
    ed.begin_update();
    ed.clear_all();
    ed.load_content(text);
    ed.end_update(true);
  }
  // IznMindmapFormDelegate: the pairs go to the editor number first.
  void mindmap_form_select_para(const QString& id, int item) override { ed.select_para(item, id); }
  void mindmap_form_switch_fold_para(const QString& id, int item) override { ed.switch_fold_para(item, id); }
  void mindmap_form_update_para(const QString& id, int item, const QString& t) override { ed.update_para(item, id, t); }
  void mindmap_form_get_undo_state(bool& u, bool& r) override {
    u = ed.doc().can_undo();
    r = ed.doc().can_redo();
  }
  void mindmap_form_undo() override { ed.undo(); }
  void mindmap_form_redo() override { ed.redo(); }
  void mindmap_form_insert_topic(const QString& id, int item, const QString& t, bool at_last) override {
    ed.insert_topic(item, id, t, at_last);
  }
  void mindmap_form_insert_subtopic(const QString& id, int item, const QString& t) override {
    ed.insert_subtopic(item, id, t);
  }
  void mindmap_form_delete_para(const QString& id, int item) override { ed.delete_para(item, id); }
  // The window names a paragraph as id then number, the editor as number then id, so all three
  // pairs are turned round. Swapping the tid pair with the lid pair would still compile, so keep
  // their order when editing.
  void mindmap_form_move_para_parent(const QString& id, int item, const QString& tid, int titem, const QString& lid,
                                     int litem) override {
    ed.move_para_parent(item, id, titem, tid, litem, lid);
  }
  void mindmap_form_move_para_above(const QString& id, int item, const QString& tid, int titem, const QString& lid,
                                    int litem) override {
    ed.move_para_above(item, id, titem, tid, litem, lid);
  }
  void mindmap_form_move_para_below(const QString& id, int item, const QString& tid, int titem, const QString& lid,
                                    int litem) override {
    ed.move_para_below(item, id, titem, tid, litem, lid);
  }
  // IznEditorDelegate
  void editor_do_mouse_move(int, int) override {}
  void editor_do_changed(int) override {}
  void editor_should_save_pos(int, int) override {}
  void editor_do_selection_changed() override {}
  void editor_do_focus_changed(bool) override {}
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList>) override {}
  // Names the map only while the form exists and the manager has this very window registered under
  // its id; otherwise the list goes back empty.
  void editor_get_mindmap_para_ids(TznStringArray& ids) override {
    ids.clear();
    if (form && navi_mgr()->get_mindmap_form(form->para_id()) == form.data()) ids << form->para_id();
  }
  // As the workspace does: a list leading with another id carries the map over to it.
  void editor_refresh_mindmap(const QString& id, std::unique_ptr<TznMindmapParaList> paras) override {
    if (!form) return;
    // The new leading id has to be read and carried over before the next line, which moves the
    // list away and leaves paras null.
    if (paras && !paras->isEmpty() && paras->first().para_id != id) form->carry_over(paras->first().para_id);
    form->refresh_mindmap(std::move(paras));
  }
  // The id can be ignored because a bridge holds one form at most.
  void editor_need_close_mindmap(const QString&) override {
    ++closes;
    if (form) form->close();
  }
};

// Sorting drops the order but keeps duplicates, so two equal lists mean the same topics the same
// number of times. The texts are whole lines, so a change of depth shows in the leading tabs.
QStringList map_texts(TMindmapForm* f) {
  QStringList out;
  for (PTznMindmapNodeRec n : f->mindmap_panel()->mindmap()->all_nodes())
    if (n->para_id != QLatin1String("DEFTITLE_unorderlist")) out << n->origial_text;
  out.sort();
  return out;
}

// Random real keys on the window, each followed by the checks: the map shows what a fresh
// collection of the editor's block gives, and the editor's text loads back to the same
// paragraphs.
TEST(BreakMindmapWindow, RandomKeysKeepMapAndTextInStep) {
  TznVirtualTime vt;
  struct K {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* name;
  };
  // Keys are drawn by index, so adding, removing or reordering entries changes the sequence that
  // every seed produces.
  const K keys[] = {
      {Qt::Key_Right, Qt::NoModifier, "Right"}, {Qt::Key_Left, Qt::NoModifier, "Left"},
      {Qt::Key_Up, Qt::NoModifier, "Up"},       {Qt::Key_Down, Qt::NoModifier, "Down"},
      {Qt::Key_Tab, Qt::NoModifier, "Tab"},     {Qt::Key_Return, Qt::NoModifier, "Enter"},
      {Qt::Key_Enter, Qt::KeypadModifier, "KeypadEnter"},
      {Qt::Key_Delete, Qt::NoModifier, "Del"},  {Qt::Key_Slash, Qt::ControlModifier, "Ctrl+/"},
      {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z"}, {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Z"},
      {Qt::Key_Equal, Qt::ControlModifier, "Ctrl+="}, {Qt::Key_Minus, Qt::ControlModifier, "Ctrl+-"},
      {Qt::Key_0, Qt::ControlModifier, "Ctrl+0"}, {Qt::Key_Space, Qt::NoModifier, "Space"},
      {Qt::Key_F2, Qt::NoModifier, "F2"},       {Qt::Key_X, Qt::NoModifier, "x"},
      {Qt::Key_Escape, Qt::NoModifier, "Esc"},  {Qt::Key_Home, Qt::NoModifier, "Home"},
  };
  // Unset, unreadable or non-positive values all read as no override and give 8 seeds. Seeds count
  // up from 1, so BREAK_SEEDS=20 repeats the default eight and goes on to 20.
  const int seeds = qEnvironmentVariableIntValue("BREAK_SEEDS") > 0 ? qEnvironmentVariableIntValue("BREAK_SEEDS") : 8;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    QRandomGenerator rng{quint32(seed)};
    Bridge b;
    b.load(QStringLiteral("intro\n# A\n- a\n\t- a1\n\t\t- a11\n\t- a2\n- b\n# B\n- c"));
    // Starts the undo history after the load, so a random Ctrl+Z cannot undo the loading of the
    // text itself.
    b.ed.doc().clear_undo();
    b.form = new TMindmapForm();
    b.form->set_delegate(&b);
    // Paragraph 0 is "intro", so the block starts at paragraph 1, "# A".
    b.form->init_with_mindmap(b.ed.collect_mindmap_paras(b.ed.doc().para_first_item(1)));
    b.form->show();
    b.form->activateWindow();
    b.form->mindmap_panel()->setFocus();
    settle();
    // Remembered because edits shift paragraph and item numbers; after each key the block is found
    // again by this id.
    const QString lead = b.form->para_id();
    QStringList log;
    for (int step = 0; step < 60 && b.form && b.form->isVisible(); ++step) {
      const K& k = keys[rng.bounded(int(std::size(keys)))];
      log << k.name;
      // Keys go to whatever has the focus, as for a user: with a topic editor open, "x" is typed
      // into it rather than sent to the map.
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : b.form.data();
      QTest::keyClick(target, k.key, k.mods);
      settle();
      SCOPED_TRACE(log.join(' ').toStdString());
      // The map shows the editor's block.
      int p = 0;
      while (p < b.ed.doc().para_count() && b.ed.doc().get_item_tag(b.ed.doc().para_first_item(p)) != lead) ++p;
      if (p == b.ed.doc().para_count()) break;  // the block is gone; the window closed
      const auto fresh = b.ed.collect_mindmap_paras(b.ed.doc().para_first_item(p));
      // A hidden window is accepted only if its block has shrunk to a single paragraph or none;
      // with more than one left, the close is a failure.
      if (!b.form || !b.form->isVisible()) {
        if (fresh->size() > 1) ADD_FAILURE() << "the window closed while its block is there";
        break;
      }
      QStringList want;
      for (const auto& r : *fresh) want << r.text;
      want.sort();
      EXPECT_EQ(map_texts(b.form), want);
      // The text loads back the same.
      Bridge f;
      // This second bridge has no form, so its map callbacks do nothing and only the text is
      // compared.
      f.load(b.ed.get_content());
      // Must stop here on a difference, as the loop below uses one count to index both documents.
      ASSERT_EQ(f.ed.doc().para_count(), b.ed.doc().para_count());
      for (int q = 0; q < f.ed.doc().para_count(); ++q)
        EXPECT_EQ(f.ed.doc().para_text(q), b.ed.doc().para_text(q));
      if (::testing::Test::HasFailure()) break;
    }
    if (qEnvironmentVariableIsSet("BREAK_VERBOSE"))
      printf("%s\n---\n%s\n", qPrintable(log.join(' ')), qPrintable(b.ed.get_content()));
    // The topic editor is shared and outlives this form, so an edit still open is ended while the
    // panel it reports to exists.
    cancel_edit_mindmap_node_form();
    delete b.form.data();
    if (::testing::Test::HasFailure()) return;
  }
}

// Huge maps: very wide and very deep ones open, lay out, refresh and refuse the picture
// without crashing.
TEST(BreakMindmapWindow, HugeMapsOpenAndSaveRefusesCleanly) {
  TznVirtualTime vt;
  struct Case {
    const char* name;
    int count;
    bool deep;
  };
  // Line i of the deep map has i tabs, so the text grows with the square of the depth: 3000 topics
  // already take 4,498,500 tabs.
  const int deep = qEnvironmentVariableIntValue("BREAK_DEEP") > 0 ? qEnvironmentVariableIntValue("BREAK_DEEP") : 3000;
  const Case cases[] = {{"wide", 4000, false}, {"deep", deep, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge b;
    QString text = QStringLiteral("# Huge\n");
    for (int i = 0; i < c.count; ++i)
      text += QString(c.deep ? i : 0, QLatin1Char('\t')) + QStringLiteral("- topic ") + QString::number(i) + "\n";
    // Drops the last line break, so that the last paragraph is a topic and not an empty line; the
    // insertion below depends on it.
    text.chop(1);
    b.load(text);
    b.form = new TMindmapForm();
    b.form->set_delegate(&b);
    b.form->init_with_mindmap(b.ed.collect_mindmap_paras(0));
    b.form->show();
    settle();
    // One more than the topics, for the root "# Huge": 4001 nodes in the wide case.
    EXPECT_EQ(b.form->mindmap_panel()->mindmap()->all_nodes().size(), c.count + 1);
    QTemporaryDir dir;
    const QString answer = dir.filePath("huge.jpeg");
    // The lambda holds answer by reference, so the responder is removed again right after the
    // save, before answer goes out of scope.
    set_save_dialog_responder([&](const TznSaveDialogQuestion&) { return answer; });
    TznTestMsgBoxResponder boxes;
    b.form->save_as_image();
    set_save_dialog_responder({});
    // Either a picture or one message, never both, never neither.
    EXPECT_NE(QFileInfo::exists(answer), boxes.count() == 1);
    // An edit at the far end comes back into the map.
    const int last = b.ed.doc().para_count() - 1;
    // The edit goes to the editor, not the map, so the new node can only arrive through
    // editor_refresh_mindmap. No events are processed before the count, which means the refresh
    // must happen within this call.
    b.ed.insert_subtopic(b.ed.doc().para_first_item(last), b.ed.doc().get_item_tag(b.ed.doc().para_first_item(last)),
                         "leaf");
    EXPECT_EQ(b.form->mindmap_panel()->mindmap()->all_nodes().size(), c.count + 2);
    delete b.form.data();
  }
}

// A picture that cannot be written (the name is taken by a folder) is a failed save, not a map
// too large to draw.
TEST(BreakMindmapWindow, AWriteFailureIsNotReportedAsAMapTooLarge) {
  TznVirtualTime vt;
  Bridge b;
  b.load(QStringLiteral("# A\n- a"));
  b.form = new TMindmapForm();
  b.form->set_delegate(&b);
  b.form->init_with_mindmap(b.ed.collect_mindmap_paras(0));
  b.form->show();
  settle();
  QTemporaryDir dir;
  const QString answer = dir.filePath("taken.jpeg");
  // A folder under the chosen name makes the write fail regardless of the picture's size.
  ASSERT_TRUE(QDir(dir.path()).mkdir("taken.jpeg"));
  set_save_dialog_responder([&](const TznSaveDialogQuestion&) { return answer; });
  TznTestMsgBoxResponder boxes;
  b.form->save_as_image();
  set_save_dialog_responder({});
  // An assertion, since the checks below index the first question.
  ASSERT_EQ(boxes.count(), 1);
  // Checked apart from the next line so that the test also fails if both messages ever get the
  // same wording.
  EXPECT_NE(boxes.questions()[0].text.toStdString(), lang_res()->get("mindmap_cannot_save").toStdString());
  EXPECT_EQ(boxes.questions()[0].text.toStdString(), lang_res()->get("cannot_save").toStdString());
  // The failed save must not have removed or replaced the folder.
  EXPECT_TRUE(QFileInfo(answer).isDir());
  delete b.form.data();
}

// Typing in the sheet above the block shifts the item numbers; a rename made in the map right
// after must still reach the text.
TEST(BreakMindmapWindow, ARenameRightAfterTypingAboveTheBlockReachesTheText) {
  TznVirtualTime vt;
  struct Case {
    const char* name;
    std::function<void(TznRVEditor&)> type;
  };
  const Case cases[] = {
      {"a new line above", [](TznRVEditor& ed) {
         ed.set_sel_bounds(1, 1, false);
         QTest::keyClick(&ed, Qt::Key_Return);
       }},
      {"a line above removed", [](TznRVEditor& ed) {
         // Three deletions for the line "ab": its two characters, then the line break, which makes
         // "# A" the first paragraph.
         ed.set_sel_bounds(1, 1, false);
         QTest::keyClick(&ed, Qt::Key_Delete);
         QTest::keyClick(&ed, Qt::Key_Delete);
         QTest::keyClick(&ed, Qt::Key_Delete);
       }},
      {"a bold word above", [](TznRVEditor& ed) {
         ed.set_sel_bounds(2, 2, false);
         QTest::keyClicks(&ed, QStringLiteral(" **w** "));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge b;
    b.ed.show();
    b.load(QStringLiteral("ab\n# A\n- a1\n- a2"));
    b.form = new TMindmapForm();
    b.form->set_delegate(&b);
    b.form->init_with_mindmap(b.ed.collect_mindmap_paras(b.ed.doc().para_first_item(1)));
    b.ed.activateWindow();
    b.ed.setFocus();
    settle();
    c.type(b.ed);
    settle();
    // Taken after the typing, so the expected text needs no separate spelling for each case.
    const QString typed = b.ed.get_content();
    // Looked up only after the typing, because a refresh may have replaced the nodes. The root is
    // "# A" and child 1 is "- a2"; value() gives null if it is missing.
    PTznMindmapNodeRec a2 = b.form->mindmap_panel()->mindmap()->root_node()->children.value(1);
    ASSERT_NE(a2, nullptr);
    // Reports the rename as the panel would, with the item number the map holds now. Had the map
    // kept the number from before the typing, it would no longer match the paragraph's place in
    // the editor.
    b.form->mindmap_panel_update_para(a2->para_id, a2->item_no, QStringLiteral("- a2x"));
    QString want = typed;
    // "- a2" occurs once in the text, so only that topic changes: with the line above removed, "#
    // A", "- a1", "- a2" becomes "# A", "- a1", "- a2x".
    want.replace(QStringLiteral("- a2"), QStringLiteral("- a2x"));
    EXPECT_EQ(b.ed.get_content(), want);
    delete b.form.data();
  }
}

}  // namespace
