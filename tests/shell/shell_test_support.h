// Recording views for the workspace: every command that reaches them is written down, and the
// answers of their tests are fields the test sets. And the main window shown over the real views.
#pragma once

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <memory>

#include "common/test_support.h"
#include "shell/main_form.h"
#include "shell/main_panel.h"
#include "shell/workspace_views.h"
#include "store/groups.h"

namespace shelltest {

// A focusable widget that records the keys that reach it.
class KeyWidget : public QWidget {
 public:
  explicit KeyWidget(QWidget* parent = nullptr) : QWidget(parent) { setFocusPolicy(Qt::StrongFocus); }
  QStringList keys;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // QTest presses the modifiers first; only the keys themselves count.
    switch (e->key()) {
      case Qt::Key_Control:
      case Qt::Key_Shift:
      case Qt::Key_Alt:
      case Qt::Key_Meta: return;
      default: keys << QKeySequence(e->keyCombination()).toString();
    }
  }
};

struct Log {
  QStringList calls;     // commands
  QStringList messages;  // the panel's messages to its views (theme, DPI, activation, layout, menus)
};

// The edit commands the panel passes on to a view without recording them as commands.
template <class View>
class PassedOnEdits : public View {
 public:
  void redo() override {}
  void cut() override {}
  void copy() override {}
  void paste() override {}
  void delete_selection() override {}
  bool can_redo() const override { return false; }
  bool can_copy() const override { return false; }
  bool can_paste() const override { return false; }
};

class FakeLibrary : public PassedOnEdits<IznWorkspaceLibrary> {
 public:
  FakeLibrary(Log* log, QWidget* parent) : m_log(log), m_widget(new KeyWidget(parent)) {}
  ~FakeLibrary() override { delete m_widget; }
  QWidget* widget() override { return m_widget; }
  bool has_focused_edit() const override { return focused_edit; }
  bool card_list_focused() const override { return card_list; }
  bool has_selected_sheet() const override { return selected; }
  bool settling() const override { return false; }
  void select_all_cards() override { m_log->calls << "lib.select_all_cards"; }
  void select_all() override { m_log->calls << "lib.select_all"; }
  void undo() override { m_log->calls << "lib.undo"; }
  bool can_undo() const override { return true; }
  void new_sheet() override { m_log->calls << "lib.new_sheet"; }
  void new_group() override { m_log->calls << "lib.new_group"; }
  void prev_sheet() override { m_log->calls << "lib.prev_sheet"; }
  void export_sheets(const QString& f) override { m_log->calls << "lib.export:" + f; }
  void check_for_openfiles(const QStringList& paths) override { m_log->calls << "lib.open:" + paths.join('|'); }
  void reload_sheets(const QString& select, bool, bool, bool) override { m_log->calls << "lib.reload_sheets:" + select; }
  void clear_groups_and_sheets() override { m_log->calls << "lib.clear"; }

  void next_sheet() override {}
  void del_sheet() override {}
  void publishing() override {}
  void import_vello() override {}
  void statistics() override {}
  void show_intro() override {}
  void search() override {}
  void reload_groups() override {}
  void resort_sheets(bool) override {}
  void downloading_start() override {}
  void downloading_end() override {}
  bool process_key_press(QKeyEvent*) override { return false; }
  void refresh_sheet(const QString&) override {}
  void become_normal() override {}
  void lost_focus() override {}
  void make_selected_sheet_visible() override {}
  void app_activate() override {}
  void app_deactivate(bool) override {}
  void lang_changed() override {}
  void set_blurred(bool) override {}

  void form_activate() override { m_log->messages << "lib.form_activate"; }
  void theme_changed() override { m_log->messages << "lib.theme_changed"; }
  void ppi_changed() override { m_log->messages << "lib.ppi_changed"; }
  void place_controls() override { m_log->messages << "lib.place_controls"; }
  void set_groups_menu(QMenu*) override { m_log->messages << "lib.set_groups_menu"; }
  void set_sheets_menu(QMenu*) override { m_log->messages << "lib.set_sheets_menu"; }

  bool focused_edit = false;
  bool card_list = false;
  bool selected = false;

 private:
  Log* m_log;
  KeyWidget* m_widget;
};

class FakeEditor : public PassedOnEdits<IznWorkspaceEditor> {
 public:
  FakeEditor(Log* log, QWidget* parent) : m_log(log), m_widget(new KeyWidget(parent)) {}
  ~FakeEditor() override { delete m_widget; }
  QWidget* widget() override { return m_widget; }
  KeyWidget* key_widget() const { return m_widget; }
  void markup(TznMarkupCommand c, int level) override {
    m_log->calls << QStringLiteral("ed.markup:%1:%2").arg(int(c)).arg(level);
  }
  void undo() override { m_log->calls << "ed.undo"; }
  void select_all() override { m_log->calls << "ed.select_all"; }
  bool can_undo() const override { return undo_ok; }
  bool editor_enabled() const override { return enabled; }
  int prefer_min_width() const override { return min_width; }
  void focus_editor() override { m_widget->setFocus(); }
  QImage get_snapshot_of_editor(int& left) override {
    left = 10;
    QImage img(200, 100, QImage::Format_ARGB32);
    img.fill(Qt::red);
    return img;
  }
  void move_para(MoveKind kind, int item_no, const QString& para_id, int target_item_no, const QString& target_para_id,
                 int leading_item_no, const QString& leading_para_id) override {
    m_log->calls << QStringLiteral("ed.move:%1:%2,%3,%4,%5,%6,%7")
                        .arg(int(kind))
                        .arg(item_no)
                        .arg(para_id)
                        .arg(target_item_no)
                        .arg(target_para_id)
                        .arg(leading_item_no)
                        .arg(leading_para_id);
  }

  void inc_list_level() override {}
  void dec_list_level() override {}
  void insert_date() override {}
  void switch_fold_list() override {}
  void find() override {}
  void replace() override {}
  void find_next() override {}
  void open_mindmap() override {}
  bool can_inc_list_level() const override { return false; }
  bool can_dec_list_level() const override { return false; }
  bool can_fold_list(bool& folded) const override {
    folded = false;
    return false;
  }
  bool can_mindmap() const override { return false; }
  bool can_find_next() const override { return false; }
  bool close_find_bar() override { return false; }
  void load_selected_sheet() override {}
  bool holds_edited_sheet() const override { return true; }
  void refresh_sheet(const QString&, bool) override {}
  QColor view_color() const override { return {}; }
  void show_mindmapbtn() override {}
  void option_font_changed() override {}
  void close_insight() override {}
  void moving() override {}
  void app_deactivate() override {}
  void lang_changed() override {}
  void set_loaded() override {}
  void select_para(const QString&, int) override {}
  void switch_fold_para(const QString&, int) override {}
  void update_para(const QString&, int, const QString&) override {}
  void insert_topic(const QString&, int, const QString&, bool) override {}
  void insert_subtopic(const QString&, int, const QString&) override {}
  void delete_para(const QString&, int) override {}

  void form_activate() override { m_log->messages << "ed.form_activate"; }
  void form_deactivate() override { m_log->messages << "ed.form_deactivate"; }
  void theme_changed() override { m_log->messages << "ed.theme_changed"; }
  void ppi_changed() override { m_log->messages << "ed.ppi_changed"; }
  void place_controls() override { m_log->messages << "ed.place_controls"; }
  void set_editor_menu(QMenu*) override { m_log->messages << "ed.set_editor_menu"; }

  bool undo_ok = false;
  bool enabled = true;
  int min_width = 500;

 private:
  Log* m_log;
  KeyWidget* m_widget;
};

// Installs the recording views for every panel made while it lives.
class FakeViews {
 public:
  FakeViews() {
    set_workspace_view_factory([this](TznMainPanel* panel, QWidget*) {
      TznWorkspaceViews v;
      auto lib = std::make_unique<FakeLibrary>(&log, panel);
      auto ed = std::make_unique<FakeEditor>(&log, panel);
      library = lib.get();
      editor = ed.get();
      v.library = std::move(lib);
      v.editor = std::move(ed);
      return v;
    });
  }
  ~FakeViews() { set_workspace_view_factory({}); }
  Log log;
  FakeLibrary* library = nullptr;
  FakeEditor* editor = nullptr;
};

// The main window on the store's library with the real views, active, its workspace shown with
// a sheet in the editor.
inline void show_real_workspace(std::unique_ptr<TMainForm>& form) {
  group_tree()->reload_groups();
  form = std::make_unique<TMainForm>();
  form->show();
  form->setGeometry(40, 40, 1200, 760);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  ASSERT_TRUE(testsupport::wait_until([&] {
    TznMainPanel* p = form->main_panel();
    return p && p->isVisible() && p->editor_enabled() && p->has_seleted_sheet();
  }));
}

}  // namespace shelltest
