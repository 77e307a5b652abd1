// The views the workspace uses until the full library view and editor view join it: a plain
// library panel that follows the folder selection and picks the remembered sheet, and an editor
// view that hosts the sheet editor and saves what is typed.
#pragma once

#include <QPointer>

#include "editor/editor_delegate.h"
#include "foundation/ui/controls.h"
#include "shell/workspace_views.h"

class TznRVEditor;

class TznLibraryStandIn : public TznPanel, public IznWorkspaceLibrary {
 public:
  TznLibraryStandIn(TznMainPanel* owner, QWidget* parent);

  QWidget* widget() override { return this; }
  bool has_selected_sheet() const override;
  void select_all_cards() override;
  void new_sheet() override;
  void prev_sheet() override;
  void next_sheet() override;
  void del_sheet() override;
  void reload_groups() override;
  void reload_sheets(const QString& select, bool for_search, bool focus_editor, bool keep_pos) override;
  void clear_groups_and_sheets() override;
  void theme_changed() override;

 private:
  void step_sheet(int delta);
  TznMainPanel* m_owner;
  bool m_loaded = false;
};

class TznEditorStandIn : public TznPanel, public IznWorkspaceEditor, public IznEditorDelegate {
 public:
  TznEditorStandIn(TznMainPanel* owner, QWidget* parent);
  ~TznEditorStandIn() override;

  QWidget* widget() override { return this; }
  TznRVEditor* editor() const { return m_editor; }

  void undo() override;
  void redo() override;
  void cut() override;
  void copy() override;
  void paste() override;
  void delete_selection() override;
  void select_all() override;
  bool can_undo() const override;
  bool can_redo() const override;
  bool can_copy() const override;
  bool can_paste() const override;
  bool editor_enabled() const override;
  void load_selected_sheet() override;
  void refresh_sheet(const QString& guid, bool focus_editor) override;
  void focus_editor() override;
  int prefer_min_width() const override;
  QImage get_snapshot_of_editor(int& left) override;
  QColor view_color() const override;
  void theme_changed() override;
  void place_controls() override;

  // IznEditorDelegate
  void editor_do_mouse_move(int x, int y) override;
  void editor_do_changed(const QString& content, int edited_pos) override;
  void editor_should_save_pos(int caret_pos, int scroll_pos) override;
  void editor_do_selection_changed() override;
  void editor_do_focus_changed(bool focused) override;
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) override;
  void editor_get_mindmap_para_ids(TznStringArray& ids) override;
  void editor_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> paras) override;
  void editor_need_close_mindmap(const QString& para_id) override;

 protected:
  void do_place_controls() override { place_controls(); }

 private:
  void load_sheet(const QString& guid);
  TznMainPanel* m_owner;
  TznRVEditor* m_editor;
  QString m_sheet_guid;
  bool m_loading = false;
};
