// TEditMindmapNodeForm: the single floating editor in which a mind-map topic's text is edited
// in place, over the topic's box. It shows the paragraph's text without its block prefix ("- ",
// "## ", TABs of the indentation...) in a one-line editor that styles inline Markdown, and
// sends the prefix with the new text back. Enter commits, Escape cancels, and losing the
// activation commits; a commit that changed nothing sends nothing, so that a mere focus change
// never rewrites the line. Made on first use, it lives until the program ends. Main thread
// only.
#pragma once

#include <QString>

#include "foundation/ui/base_form.h"
#include "mindmap/node_editor_seam.h"

class TznRVSingleLineEditor;

class TEditMindmapNodeForm : public TznBaseForm, public IznEditMindmapNodeForm {
 public:
  // The text whose height sets the editor's line: descenders, capitals, CJK and an emoji.
  static QString measure_text() { return QStringLiteral("gH我😋"); }

  IznEditMindmapNodeFormDelegate* delegate() const { return m_delegate; }
  void set_delegate(IznEditMindmapNodeFormDelegate* d) { m_delegate = d; }

  // Keeps the font size and the topic's paragraph id and item number, lays the editor out for
  // the window's height and loads the text without its block prefix; select_all selects it
  // all, else the caret goes to the end.
  void set_node(const TznMindmapNodeRec& node, int font_size, bool select_all);
  // The block prefix and the editor's text go to the delegate; unchanged text sends nothing.
  void commit();
  // Hides the editor, optionally tells the delegate edit_node_cancelled, and forgets the topic.
  void close_editor(bool notify_cancelled);

  const QString& para_id() const { return m_para_id; }
  int item_no() const { return m_item_no; }
  const QString& para_flag() const { return m_para_flag; }
  int cur_fontsize() const { return m_cur_fontsize; }
  bool keydone() const { return m_keydone; }
  bool one_line() const { return m_one_line; }
  // The measured height of measure_text() at the current font size.
  int line_height() const { return m_line_height; }
  TznRVSingleLineEditor* editor() const { return m_editor; }
  // The part of the window the editor shows in (window coordinates).
  QRect editor_area() const;

  // ---- IznEditMindmapNodeForm
  void show_for_node(const TznMindmapNodeRec& node, const QRect& screen_rect, int font_size,
                     IznEditMindmapNodeFormDelegate* delegate, bool select_all) override;
  void cancel_editing() override;
  IznEditMindmapNodeFormDelegate* editing_delegate() const override { return m_delegate; }

 protected:
  TEditMindmapNodeForm();
  void do_init() override;
  void do_uninit() override;
  void do_theme_changed() override;
  void do_place_controls() override { place_editor(); }
  void do_message(int msg, qintptr wparam, qintptr lparam) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* obj, QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  bool editor_key_down(QKeyEvent* e);
  void deactivated();
  void place_editor();
  void follow_caret();
  int measure_line_height() const;

  IznEditMindmapNodeFormDelegate* m_delegate = nullptr;
  QString m_para_id;
  int m_item_no = -1;
  TznRVSingleLineEditor* m_editor = nullptr;
  QObject* m_editor_viewport = nullptr;  // compared by address only
  QWidget* m_editor_area = nullptr;  // clips the unwrapped line, which slides to keep the caret in view
  bool m_keydone = false;
  QString m_para_flag;
  int m_cur_fontsize = 13;
  QString m_loaded_text;         // the text as loaded, to tell whether a commit changes it
  bool m_one_line = true;
  int m_line_height = 0;
  bool m_active_since_show = false;  // a deactivation counts only after the window had the activation
};

// The single editor, made on first use.
TEditMindmapNodeForm* edit_mindmap_node_form_window();
// The editor when it was made, else null (nothing is made).
TEditMindmapNodeForm* edit_mindmap_node_form_window_if_made();
// Makes the mind-map panels use this editor (made when a topic is first edited).
void install_edit_mindmap_node_form();
// Uninstalls and frees the editor at the end of the program.
void free_edit_mindmap_node_form();
