// TznRVSingleLineEditor: a one-paragraph text box on the rich-text control that styles inline
// Markdown live, as the sheet editor does, so that a search text, a search-box query or a
// mind-map topic shows its marks the way the sheet does. It never holds a line break (typing,
// pasting and input methods all lose them), has no scroll bars, shows a grey hint while empty
// and undoes its own re-styling together with the user's edit that caused it.
//
// Positions are 1-based caret positions over the paragraph's characters.
//
// Owners listen to the control's signals: entered / exited (focus), changed (once per edit,
// after its re-styling), and may see every key first through set_on_key_down.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <functional>

#include "platform/richview/rv_edit.h"

class TznRVSingleLineEditor : public plat::TznRVEdit {
  Q_OBJECT

 public:
  // `form` is the window whose PPI scales lengths and font sizes.
  explicit TznRVSingleLineEditor(QWidget* owner = nullptr, QWidget* form = nullptr);
  ~TznRVSingleLineEditor() override;

  // Rebuilds the 38 text styles and the paragraph style at the given point size. Call it
  // after creating the box, when the theme changes and when the font size changes.
  void reset_rvs(double fontsize);

  // Takes the first line of content, styled; nothing for an empty content.
  void load_content(const QString& content);
  QString get_content() const;
  // Empties the undo and redo histories and the content.
  void clear_all();

  // With no selection both are 0; start_pos <= end_pos; inverted: the caret is at the start.
  void get_sel_bounds(int& start_pos, int& end_pos, bool& inverted) const;
  void set_sel_bounds(int start_pos, int end_pos, bool inverted);
  int get_last_pos() const;

  // A nesting bracket: no painting and no re-styling until the outermost end; one change
  // event for everything changed inside it.
  void begin_update();
  void end_update();

  // Re-styles the whole line from its text (see the source for the order of the ranges).
  void scan();
  // Pastes the clipboard's text as one line: control characters other than TAB go, lines are
  // joined by one blank.
  void paste_and_scan();

  QString text_hint() const { return m_text_hint; }
  void set_text_hint(const QString& hint);
  QColor text_hint_color() const { return m_text_hint_color; }
  void set_text_hint_color(const QColor& color);
  // Applied by the next reset_rvs: the base font is the interface font instead of the
  // editor font preference.
  bool use_system_font() const { return m_use_system_font; }
  void set_use_system_font(bool v) { m_use_system_font = v; }

  // Sees every key before the box; true means handled (the box then ignores the key).
  void set_on_key_down(std::function<bool(QKeyEvent*)> handler) { m_on_key_down = std::move(handler); }

  bool can_undo() const { return doc().can_undo(); }
  bool can_redo() const { return doc().can_redo(); }

  // Text as one line: control characters other than TAB removed, lines joined by one blank.
  static QString single_line(const QString& text);

  void insert_text_w(const QString& text, bool caret_before = false) override;
  void insert_text_typing(const QString& text) override;
  void undo() override;
  void redo() override;
  void paste() override { paste_and_scan(); }

 protected:
  bool key_down(QKeyEvent* e) override;
  void do_change() override;
  void paint_after(QPainter& p) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  // The custom undo group of the re-styling; undo and redo run outside of it.
  void begin_group_undo(const QString& name);
  void end_group_undo();
  static bool is_automatic_step(const plat::TznRVUndoStep& step);

  int m_updating = 0;
  int m_in_group_undo = 0;
  bool m_undoing = false;
  bool m_redoing = false;
  bool m_change_pending = false;
  QString m_text_hint;
  QColor m_text_hint_color{0xA0, 0xA0, 0xA0};
  bool m_use_system_font = false;
  QPointer<QWidget> m_form;
  std::function<bool(QKeyEvent*)> m_on_key_down;
};
