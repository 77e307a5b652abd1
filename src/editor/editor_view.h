// TznEditorView: the right-hand pane of the workspace. It hosts the sheet editor as a centred
// column of the preferred line width, the editor's overlay scroll bar and the find and replace
// bar; loads the sheet that the sheet model edits, hands every edit back to that sheet, routes
// the edit commands to the editor or to the focused box of the find bar, shows the empty
// states, and tells its owner everything through IznEditorViewDelegate. Main thread, except
// that selected_sheets, refresh_sheet and the editor's reports may come from any thread and
// are moved to it.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "editor/editor_delegate.h"
#include "editor/find_panel.h"
#include "foundation/types.h"
#include "foundation/ui/base_view.h"
#include "mindmap/mindmap.h"

class QAction;
class QMenu;
class TznRVEditor;
class TznRVEScrollBar;

class IznEditorViewDelegate {
 public:
  virtual ~IznEditorViewDelegate() = default;
  // The mouse moves over the view or the editor while the find bar is hidden (screen
  // coordinates).
  virtual void editor_view_do_mouse_move(int x, int y) = 0;
  virtual void editor_view_do_changed() = 0;  // an edit was handed to the edited sheet
  virtual void editor_view_do_selection_changed() = 0;
  virtual void editor_view_do_content_loaded() = 0;  // a sheet or an empty state
  virtual void editor_view_do_focus_changed() = 0;   // the editor or a find-bar box
  // The receiver owns the list.
  virtual void editor_view_open_mindmap(std::unique_ptr<TznMindmapParaList> mindmap) = 0;
  virtual void editor_view_get_mindmap_para_ids(TznStringArray& ids) = 0;
  virtual void editor_view_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> mindmap) = 0;
  virtual void editor_view_need_close_mindmap(const QString& para_id) = 0;
  virtual void editor_view_finding_changed() = 0;  // a search started or was reset
  virtual void editor_view_color_changed() = 0;
  virtual void editor_view_new_sheet() = 0;  // the empty editor's new-sheet button
  virtual void editor_view_entered() = 0;    // the editor got the focus
};

class TznEditorView : public TznBaseView, public IznEditorDelegate, public IznFindReplacePanelDelegate {
 public:
  // Made with TznBaseView::create<TznEditorView>(owner, form).
  TznEditorView(QWidget* owner, QWidget* form);
  ~TznEditorView() override;

  IznEditorViewDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznEditorViewDelegate* d) { m_delegate = d; }
  TznRVEditor* editor() const { return m_editor; }
  TznRVEScrollBar* editor_scrollbar() const { return m_editor_scrollbar; }
  TznFindPanelBase* find_panel() const { return m_findpanel; }

  // ---- loading
  // The sheet selection changed: loads the sheet model's edited sheet, or an empty state.
  void selected_sheets();
  // Reloads when guid is the edited sheet's; anything else is ignored.
  void refresh_sheet(const QString& guid, bool focus_editor);
  // The editor shows the sheet model's edited sheet, or the empty state when there is none or
  // its text is not downloaded yet.
  bool holds_edited_sheet() const;

  // ---- focus, activation and look
  void focus_editor();
  void app_deactivate();
  void form_activate();
  bool editor_enabled() const;
  void option_font_changed();
  void show_mindmapbtn();
  void moving();
  void close_insight();
  void lang_changed();
  int prefer_min_width() const;
  // A copy of the editor window; answers the editor's left offset in the view.
  int get_snapshot_of_editor(QImage& snapshot) const;
  void set_editor_menu(QMenu* menu);
  // A point that belongs to the main window's sizing border (4 px along the top, bottom and
  // right edges).
  bool is_sizing_band(const QPoint& p) const;

  // ---- edit commands: the focused find-bar box, else the editor
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();
  void delete_selection();
  void select_all();
  bool can_undo() const;
  bool can_redo() const;
  bool can_copy() const;
  bool can_paste() const;

  // ---- list and fold commands, forwarded to the editor
  void inc_list_level();
  void dec_list_level();
  bool can_inc_list_level() const;
  bool can_dec_list_level() const;
  bool can_fold_list(bool& folded) const;
  void switch_fold_list();
  // The heading or bullet block at the caret as a mind map.
  bool can_mindmap() const;
  void open_mindmap();
  // The edits the mind-map windows send back, each naming its paragraph by item number and id.
  void selecte_para(int item_no, const QString& para_id);  // only while the editor is enabled
  void switch_fold_para(int item_no, const QString& para_id);
  void update_para(int item_no, const QString& para_id, const QString& text);
  void insert_topic(int item_no, const QString& para_id, const QString& text, bool at_last);
  void insert_subtopic(int item_no, const QString& para_id, const QString& text);
  void delete_para(int item_no, const QString& para_id);
  void move_para_parent(int item_no, const QString& para_id, int parent_item_no, const QString& parent_para_id,
                        int leading_item_no, const QString& leading_para_id);
  void move_para_above(int item_no, const QString& para_id, int above_item_no, const QString& above_para_id,
                       int leading_item_no, const QString& leading_para_id);
  void move_para_below(int item_no, const QString& para_id, int below_item_no, const QString& below_para_id,
                       int leading_item_no, const QString& leading_para_id);

  // ---- markup commands, forwarded to the editor
  void clear_markup();
  void heading(int level);
  void divider();
  void strong();
  void emphasis();
  void marked();
  void markup_delete();
  void ulist();
  void olist();
  void quoteblock();
  void comment();
  void commentblock();
  void code();
  void codeblock();
  void insert_date();

  // ---- find
  void find();
  void replace();
  bool finding() const;
  void hide_finding();
  void find_next();
  bool can_find_next() const;

  // The link at the caret (selected), empty when there is none.
  QString cur_link() const;
  // Opens a link in the user's browser: http, https and mailto only (an e-mail address is a
  // mailto link); false for anything else.
  static bool open_link(const QString& link);
  // The link as an address that may be opened (http, https, mailto), else an invalid one.
  static QUrl openable_url(const QString& link);
  // Where links go (tests); none: the desktop's default handler.
  static void set_link_opener(std::function<void(const QUrl&)> opener);

  // ---- IznEditorDelegate
  void editor_do_mouse_move(int x, int y) override;
  void editor_do_changed(int edited_pos) override;
  void editor_should_save_pos(int caret_pos, int scroll_pos) override;
  void editor_do_selection_changed() override;
  void editor_do_focus_changed(bool focused) override;
  void editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) override;
  void editor_get_mindmap_para_ids(TznStringArray& ids) override;
  void editor_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> paras) override;
  void editor_need_close_mindmap(const QString& para_id) override;

  // ---- IznFindReplacePanelDelegate
  void find_panel_find_start(const QString& text) override;
  void find_panel_find_next(const QString& text) override;
  void find_panel_find_prior(const QString& text) override;
  void find_panel_find_reset() override;
  void find_panel_replace(const QString& text, const QString& replace_text) override;
  void find_panel_replace_all(const QString& text, const QString& replace_text) override;
  void find_panel_closed() override;
  void find_panel_focus_changed() override;
  void find_panel_mouse_in_corner() override;

  // The sheet the editor holds (empty in an empty state).
  const QString& loaded_guid() const { return m_loaded_guid; }

 protected:
  void create_controls(QWidget* form) override;
  void free_controls() override;
  void arrange_controls() override;
  void apply_theme() override;
  void apply_ppi() override;
  void do_after_mousedown(int x, int y, bool left, bool ctrl, bool shift) override;
  void do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) override;
  void do_after_mousemove(int x, int y) override;
  void mouse_left() override;
  void before_resize() override;
  int draw_content() override;
  void wheelEvent(QWheelEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void load_sheet();
  // Before the editor holds anything else: the sheet that has not yet taken the text of its
  // last edit gets it now, as it was.
  void freeze_edited_text();
  void choose_empty_text(bool set_button);
  bool shows_newsheet_button() const;
  void set_wheel_step();
  void show_editor_scrollbar();
  void check_scrollbar_strip();
  void menu_popup();
  // The edited sheet when it is the one the editor holds.
  class TznSheet* held_sheet() const;
  int column_width(bool always_from_primary) const;
  void forward_mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods);

  TznRVEditor* m_editor = nullptr;
  TznFindPanelBase* m_findpanel = nullptr;
  IznEditorViewDelegate* m_delegate = nullptr;
  TznRVEScrollBar* m_editor_scrollbar = nullptr;
  int m_last_height = -1;
  QPointer<QMenu> m_menu;
  QAction* m_menu_openlink = nullptr;
  QAction* m_menu_cut = nullptr;
  QAction* m_menu_copy = nullptr;
  QAction* m_menu_paste = nullptr;
  QAction* m_menu_inclist = nullptr;
  QAction* m_menu_declist = nullptr;
  QString m_loaded_guid;
  // What the held sheet reads its edited text from: the editor, until it is frozen.
  struct EditedText {
    QPointer<TznRVEditor> editor;
    bool frozen = false;
    QString text;
  };
  std::shared_ptr<EditedText> m_edited_text;
  QString m_menu_link;
  bool m_forwarding_press = false;
  bool m_in_forward = false;  // a margin press went to the editor; its moves and release follow
};
