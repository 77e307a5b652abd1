/*
 * Keeps one line of Markdown text styled while it is being edited. do_change reacts to an edit by
 * running scan, which works out a style for each character, groups equal neighbours into items and
 * hands them to restyle_paras. Updates are counted, and changed() goes out from the outermost
 * end_update, after the new styles are in place. The re-styling enters the history as a group of
 * its own, so undo and redo pass over it, and their flags hold back both scan and signal
 * meanwhile. The style numbers that scan assigns index the table filled by reset_rvs.
 */
#include "editor/rv_single_line_editor.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "foundation/markdown_utils.h"
#include "foundation/options.h"
#include "foundation/text_utils.h"
#include "foundation/theme.h"
#include "foundation/utils.h"

using plat::TznRVEdit;
using plat::TznRVItem;
using plat::TznRVTextStyle;
using plat::TznRVUndoKind;
using plat::TznRVUndoStep;

// Without a form the owner takes its place; reset_rvs reads the PPI for fonts and margins from it.
TznRVSingleLineEditor::TznRVSingleLineEditor(QWidget* owner, QWidget* form)
    : TznRVEdit(owner), m_form(form ? form : owner) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
}

TznRVSingleLineEditor::~TznRVSingleLineEditor() = default;

// ---------------------------------------------------------------- styles

void TznRVSingleLineEditor::reset_rvs(double fontsize) {
  // Can run again at any time: the whole style table is rebuilt and the line laid out anew. The
  // PPI is set first because the margin below is computed from it.
  const TznOption* o = option();
  const TznColors* c = colors();
  set_ppi(ppi_of_form(m_form));
  const QString base = m_use_system_font ? get_ui_font_name() : o->font_name();
  const QString fixed = o->fixed_width_font_name();
  const double heading_size[3] = {double(o->font_size_heading1()), double(o->font_size_heading2()),
                                  double(o->font_size_heading3())};
  // An invalid QColor, which gives the style no colour of its own.
  const QColor none;

  auto& styles = rvs().text_styles;
  // One slot per style number up to and including TS_LAST. Assigning fresh styles also clears
  // bold, italic, hidden and the like from an earlier call, which the lambda below does not touch.
  styles.assign(TS_LAST + 1, TznRVTextStyle{});
  auto set = [&](int no, const QString& font, const QColor& color, const QColor& back = QColor()) -> TznRVTextStyle& {
    TznRVTextStyle& s = styles[size_t(no)];
    s.font_name = font;
    s.size = fontsize;
    s.color = color;
    s.back_color = back;
    return s;
  };
  set(TS_NORMAL, base, c->editor_text());
  for (int k = 0; k < 6; ++k) {
    set(TS_HEADING1 + k, base, c->editor_headings()).bold = true;
    set(TS_HEADING1_FLAG + k, base, none);
    // Levels 1 to 3 have their own sizes, shared by text and flag; levels 4 to 6 stay at fontsize.
    if (k < 3) styles[size_t(TS_HEADING1 + k)].size = styles[size_t(TS_HEADING1_FLAG + k)].size = heading_size[k];
  }
  set(TS_BOLD, base, c->editor_bold_text()).bold = true;
  set(TS_BOLD_FLAG, base, c->editor_bold_flag());
  set(TS_ITALIC, base, c->editor_italic_text()).italic = true;
  set(TS_ITALIC_FLAG, base, c->editor_italic_flag());
  for (int no : {TS_SEPARATOR, TS_PENDING_FLAG, TS_ESCAPE_FLAG}) set(no, base, c->editor_flag());
  for (int no : {TS_URL, TS_QUOTE}) set(no, base, c->editor_headings());
  for (int no : {TS_QUOTE_FLAG, TS_CODEBLOCK_FLAG, TS_COMMENTBLOCK_FLAG, TS_ULIST_FLAG}) set(no, fixed, none);
  set(TS_CODEBLOCK, fixed, c->editor_code_text());
  for (int no : {TS_CODE, TS_CODE_FLAG}) set(no, fixed, c->editor_code_text(), c->editor_code_background());
  set(TS_COMMENTBLOCK, base, c->editor_commentblock_text());
  set(TS_COMMENT, base, c->editor_comment_text());
  set(TS_COMMENT_FLAG, base, c->editor_comment_flag());
  set(TS_DELETE, base, c->editor_delete_text()).strike_out = true;
  set(TS_DELETE_FLAG, base, c->editor_delete_flag());
  set(TS_MARKED, base, c->editor_marked_text(), c->editor_marked_bakcground());
  set(TS_MARKED_FLAG, base, c->editor_marked_flag(), c->editor_marked_bakcground());
  set(TS_OLIST_NUMBER, fixed, c->editor_headings());
  set(TS_HIDDEN, base, none).hidden = true;

  rvs().para_styles.assign(1, plat::TznRVParaStyle{});  // 100 % spacing, no indents, no background
  // 2 device pixels on the right keep the caret visible after the last character (the control
  // scales its margins from 96 PPI).
  set_margins(0, 0, std::max(1, 2 * 96 / std::max(1, ppi())), 0);
  set_wheel_step(10);
  format();
}

// ---------------------------------------------------------------- content

void TznRVSingleLineEditor::load_content(const QString& content) {
  // Anything after the first line feed is dropped.
  const QString line = content.section(QLatin1Char('\n'), 0, 0);
  if (!line.isEmpty()) {
    TznMarkdownRanges ranges = TznMarkdownUtils::scan_inline(line);
    TznMarkdownUtils::sort_ranges(ranges);
    // Nothing is cleared here. If items exist, even the first run is added with -1, like the later
    // runs of a load, so call clear_all first to replace the content.
    bool first = doc().item_count() == 0;
    for (const TznMarkdownRange& run : TznMarkdownUtils::ranges_to_runs(ranges, int(line.size()))) {
      if (run.length <= 0) continue;
      // Runs count characters from 1, QString from 0.
      add_nl(line.mid(run.start - 1, run.length), run.style, first ? 0 : -1);
      first = false;
    }
  }
  format();
}

QString TznRVSingleLineEditor::get_content() const { return doc().item_count() > 0 ? doc().para_text(0) : QString(); }

void TznRVSingleLineEditor::clear_all() {
  clear();
  format();
}

// Positions count from 1, in front of the first character. With the anchor at index 5 and the
// caret at index 2 the result is 3, 6 and inverted. Without items or a selection both positions
// are 0.
void TznRVSingleLineEditor::get_sel_bounds(int& start_pos, int& end_pos, bool& inverted) const {
  start_pos = end_pos = 0;
  inverted = false;
  if (doc().item_count() == 0) return;
  const plat::TznRVSelection s = doc().selection();
  if (s.start_item < 0) return;
  const int anchor = doc().item_to_index(s.start_item, s.start_offs) + 1;
  const int caret = doc().item_to_index(s.end_item, s.end_offs) + 1;
  inverted = caret < anchor;
  start_pos = std::min(anchor, caret);
  end_pos = std::max(anchor, caret);
}

// The reverse of get_sel_bounds: 3, 6 and inverted puts the anchor back at index 5 and the caret
// at index 2.
void TznRVSingleLineEditor::set_sel_bounds(int start_pos, int end_pos, bool inverted) {
  if (doc().item_count() == 0) return;
  int si, so, ei, eo;
  doc().index_to_item(start_pos - 1, si, so);
  doc().index_to_item(end_pos - 1, ei, eo);
  if (inverted)
    set_selection_bounds(ei, eo, si, so);
  else
    set_selection_bounds(si, so, ei, eo);
}

// The position behind the last character; 1 for an empty line.
int TznRVSingleLineEditor::get_last_pos() const { return doc().text_length() + 1; }

// ---------------------------------------------------------------- change flow

void TznRVSingleLineEditor::begin_update() {
  if (m_updating++ == 0) TznRVEdit::begin_update();
}

void TznRVSingleLineEditor::end_update() {
  // A call without a matching begin_update is ignored, and inner calls only count down.
  if (m_updating <= 0 || --m_updating > 0) return;
  TznRVEdit::end_update();
  if (m_change_pending && !m_undoing && !m_redoing) {
    // Cleared before the signal, so that an edit made by a receiver is recorded as a new change.
    m_change_pending = false;
    Q_EMIT changed();
  }
}

// Inside an update the change is only noted. end_update does not scan, so code that groups edits
// must call scan itself, as paste_and_scan does. The count also keeps the re-styling done by scan
// from starting another scan.
void TznRVSingleLineEditor::do_change() {
  m_change_pending = true;
  if (m_updating > 0 || m_undoing || m_redoing) return;
  begin_update();
  scan();
  end_update();  // reports the change once, after its re-styling
}

// Nested groups join the outermost one, and only its name is used. While undoing or redoing, begin
// and end both do nothing, so the count stays balanced.
void TznRVSingleLineEditor::begin_group_undo(const QString& name) {
  if (m_undoing || m_redoing) return;
  if (m_in_group_undo++ == 0) {
    begin_undo_custom_group(name);
    set_undo_group_mode(true);
  }
}

void TznRVSingleLineEditor::end_group_undo() {
  if (m_undoing || m_redoing) return;
  if (m_in_group_undo > 0 && --m_in_group_undo == 0) set_undo_group_mode(false);
}

// Every range takes its characters, the last recorded first and without sorting, so where two
// ranges overlap the one recorded earlier shows.
void TznRVSingleLineEditor::scan() {
  const QString text = get_content();
  if (text.isEmpty()) return;
  // Characters outside every range keep TS_NORMAL.
  std::vector<int> styles(size_t(text.size()), TS_NORMAL);
  const TznMarkdownRanges ranges = TznMarkdownUtils::scan_inline(text);
  // Ranges count from 1 with an exclusive end: start 3 and end() 6 cover indexes 2, 3 and 4. The
  // clamps keep a range from writing outside the vector.
  for (auto it = ranges.crbegin(); it != ranges.crend(); ++it)
    for (int k = std::max(0, it->start - 1), end = std::min(int(text.size()), it->end() - 1); k < end; ++k)
      styles[size_t(k)] = it->style;
  std::vector<TznRVItem> items;
  for (int k = 0; k < text.size(); ++k) {
    // A new item starts where the style changes; only the first one opens the paragraph, so the
    // text stays one line.
    if (items.empty() || items.back().style_no != styles[size_t(k)]) {
      TznRVItem item;
      item.style_no = styles[size_t(k)];
      item.para_start = items.empty();
      items.push_back(item);
    }
    items.back().text += text.at(k);
  }
  begin_update();
  // is_automatic_step looks for this very caption; with another name, one Undo would take back
  // only the styling.
  begin_group_undo(QStringLiteral("scan"));
  restyle_paras(0, std::move(items));  // keeps the selection at its place in the text
  end_group_undo();
  end_update();
}

QString TznRVSingleLineEditor::single_line(const QString& text) { return clean_pasted_line(text); }

void TznRVSingleLineEditor::insert_text_w(const QString& text, bool caret_before) {
  const QString line = single_line(text);
  // An empty line is passed on only when there is a selection for it to replace.
  if (!line.isEmpty() || doc().selection_exists()) TznRVEdit::insert_text_w(line, caret_before);
}

void TznRVSingleLineEditor::insert_text_typing(const QString& text) {
  QString line = strip_pasted_control_chars(text);  // a typed line break is refused, not turned into a blank
  line.remove(QLatin1Char('\n'));
  // Unlike insert_text_w, this drops an empty result even with a selection, so a refused line
  // break leaves the selected text alone.
  if (!line.isEmpty()) TznRVEdit::insert_text_typing(line);
}

void TznRVSingleLineEditor::paste_and_scan() {
  if (read_only()) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  // The open update makes do_change merely note the insertion, so there is one scan and one
  // changed().
  begin_update();
  insert_text_w(text);
  scan();
  end_update();
}

// ---------------------------------------------------------------- undo

bool TznRVSingleLineEditor::is_automatic_step(const TznRVUndoStep& step) {
  switch (step.kind) {
    case TznRVUndoKind::StyleNo:
    case TznRVUndoKind::Para:
    case TznRVUndoKind::Tag:
      return true;
    case TznRVUndoKind::Custom: {
      static const QStringList automatic = {QStringLiteral("check"), QStringLiteral("scan"), QStringLiteral("determin"),
                                            QStringLiteral("remove"), QStringLiteral("autoinsert")};
      // Captions are compared exactly, so they must match the names the groups were begun with.
      return automatic.contains(step.caption);
    }
    default:
      return false;
  }
}

// One Undo takes back the automatic steps on top, then one step of the user's; it stops when
// the history runs out.
void TznRVSingleLineEditor::undo() {
  if (doc().undo_list().empty()) return;
  m_undoing = true;
  begin_update();
  // A reference, so each pass of the loop sees the list as the previous undo left it.
  const auto& list = doc().undo_list();
  while (!list.empty() && is_automatic_step(*list.newest())) TznRVEdit::undo();
  if (!list.empty()) TznRVEdit::undo();
  // Dropped before end_update, which would otherwise hold back the changed() noted during the
  // undo.
  m_undoing = false;
  end_update();
}

void TznRVSingleLineEditor::redo() {
  if (doc().redo_list().empty()) return;
  m_redoing = true;
  begin_update();
  const auto& list = doc().redo_list();
  // The order is the reverse of undo: the user's step comes first, then the automatic steps that
  // had followed it.
  TznRVEdit::redo();
  while (!list.empty() && is_automatic_step(*list.newest())) TznRVEdit::redo();
  m_redoing = false;
  end_update();
}

// ---------------------------------------------------------------- keys, mouse, painting

bool TznRVSingleLineEditor::key_down(QKeyEvent* e) {
  // The handler sees each key first, Enter included, and ends the processing by returning true.
  if (m_on_key_down && m_on_key_down(e)) return true;
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return true;  // one line only
  return TznRVEdit::key_down(e);
}

void TznRVSingleLineEditor::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    // A right press only drops the selection and does not reach the base editor.
    deselect();
    return;
  }
  TznRVEdit::mousePressEvent(e);
}

void TznRVSingleLineEditor::set_text_hint(const QString& hint) {
  m_text_hint = hint;
  viewport()->update();
}

void TznRVSingleLineEditor::set_text_hint_color(const QColor& color) {
  m_text_hint_color = color;
  viewport()->update();
}

void TznRVSingleLineEditor::paint_after(QPainter& p) {
  // The hint is only painted, never part of the content, and gives way to the first character.
  if (m_text_hint.isEmpty() || doc().text_length() > 0) return;
  p.save();
  p.setFont(rvs().font_of(TS_NORMAL, ppi()));
  p.setPen(m_text_hint_color);
  const QRect r(2, 0, std::max(0, viewport()->width() - 4), std::max(0, viewport()->height() - 1));
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_text_hint);
  p.restore();
}
