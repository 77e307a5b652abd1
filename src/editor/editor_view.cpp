/*
 * Hosts the sheet editor, its own scroll bar and the find panel in one view, and stands between
 * them, the sheet model and the view's delegate. load_sheet fills the editor from the model's
 * edited sheet. Edits travel back as a text-giving function that reads the editor on demand until
 * freeze_edited_text cuts the tie, which has to happen before the text is replaced or the editor
 * deleted. Edit commands go to the find panel while one of its fields has the focus, otherwise to
 * the editor. Mouse presses in the margins are passed on to the editor or work its new-sheet
 * button.
 */
#include "editor/editor_view.h"

#include "editor/insight_form.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMenu>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <cmath>

#include "editor/rv_editor.h"
#include "editor/rv_escroll_bar.h"
#include "foundation/delay.h"
#include "foundation/image_utils.h"
#include "foundation/langres.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/thread.h"
#include "foundation/ui/cursor.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"
#include "store/navi_mgr.h"
#include "store/sheets.h"

namespace {

// The wait cursor for one scope, restored on every way out of it.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  // Qt keeps override cursors on a stack, so a copied object would pop one entry too many and undo
  // the cursor of some other scope.
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

TznEditorView::TznEditorView(QWidget* owner, QWidget* form) : TznBaseView(owner, form) {
  set_no_show_scrollbar(true);  // the editor's own bar scrolls the sheet
}

// A sheet may still hold a function that reads this editor, so its text is secured before the
// editor goes. After free_controls this does nothing, because m_edited_text is already reset.
TznEditorView::~TznEditorView() { freeze_edited_text(); }

// ---------------------------------------------------------------- controls

void TznEditorView::create_controls(QWidget* form) {
  setCursor(Qt::IBeamCursor);
  setMinimumWidth(scale(300));
  m_editor = new TznRVEditor(this, form);
  m_editor->set_delegate(this);
  // Stays disabled until load_sheet finds an edited sheet whose content is ready.
  m_editor->setEnabled(false);
  create_insight_form(m_editor);  // the "/" popup, owned with the editor
  m_editor_scrollbar = new TznRVEScrollBar(this, form);
  m_editor_scrollbar->set_on_dragging_scroll([this](QWidget*, int offset) {
    m_editor->set_v_scroll_pos(offset);
    show_editor_scrollbar();
  });
  // The bar follows every scroll and size change of the editor.
  connect(m_editor, &plat::TznRVEdit::v_scrolled, this, [this] {
    // load_sheet sets both conditions while it moves the scroll position, so switching sheets does
    // not make the bar appear.
    if (!m_editor->no_show_scrollbar() && !m_editor->is_updating()) show_editor_scrollbar();
  });
  m_findpanel = create_find_panel(this, form);
  m_findpanel->set_delegate(this);
  m_findpanel->hide();
  set_wheel_step();
}

void TznEditorView::free_controls() {
  // Has to come before the deletes below: it may still call get_content() on the editor.
  freeze_edited_text();
  // The delegates are cut first so that nothing reported during destruction comes back into a view
  // that is half taken down.
  m_findpanel->set_delegate(nullptr);
  m_editor->set_delegate(nullptr);
  delete m_findpanel;
  delete m_editor_scrollbar;
  delete m_editor;
  m_findpanel = nullptr;
  m_editor_scrollbar = nullptr;
  m_editor = nullptr;
}

// W: the width of line_width zeros in the editor font; converted from the primary monitor's
// PPI to the form's and rounded up (always, for the preferred width).
int TznEditorView::column_width(bool) const {
  QFont f(option()->font_name());
  // Points to pixels: 12 pt on a 96 PPI primary monitor gives 12 * 96 / 72 = 16 pixels. The lower
  // bound of 1 is there because Qt refuses a pixel size of 0.
  f.setPixelSize(std::max(1, int(std::lround(option()->font_size() * plat::primary_ppi() / 72.0))));
  const int zeros = QFontMetrics(f).horizontalAdvance(QString(std::max(0, option()->line_width()), QLatin1Char('0')));
  // The three fixed amounts add room beside the text, 155 units before scaling; they are scaled
  // for the form, while the zeros were measured for the primary monitor.
  return int(std::ceil(scale_to_primary(m_form, zeros))) + scale(5) + scale(40) + scale(110);
}

int TznEditorView::prefer_min_width() const { return column_width(true); }

void TznEditorView::arrange_controls() {
  // A resize can arrive while there is no editor, for instance after free_controls.
  if (!m_editor || !parentWidget()) return;
  int c = column_width(false);
  // Keeps at least scale(50) of margin in total. With scale(50) = 50, a view 600 wide and a wanted
  // column of 700, the column becomes 550 and starts at x = 25. In a view narrower than the margin
  // the column is 0 wide, not negative.
  if (c > width() - scale(50)) c = width() - scale(50);
  c = std::max(0, c);
  m_editor->setGeometry((width() - c) / 2, 0, c, height());
  m_editor->refresh_editor();
  if (control_loaded()) {
    // A change of width alone only refreshes a bar that is already showing; a new height makes the
    // bar appear, as scrolling does.
    if (height() == m_last_height) {
      if (m_editor_scrollbar->isVisible()) m_editor_scrollbar->update_scrollbar();
    } else {
      m_last_height = height();
      show_editor_scrollbar();
    }
  }
  // A hidden panel is parked at minus its own height, just above the top edge, and a visible one
  // stays at 0.
  m_findpanel->setGeometry(0, m_findpanel->isVisible() ? 0 : -m_findpanel->height(), width(), m_findpanel->height());
  // The panel is told where the text column lies, so this must follow the editor's setGeometry
  // above.
  m_findpanel->set_margin(m_editor->x(), m_editor->width());
}

void TznEditorView::show_editor_scrollbar() {
  if (!m_editor || m_editor->no_show_scrollbar()) return;
  m_editor_scrollbar->start_showing(m_editor->doc_height(), m_editor->v_scroll_max(), m_editor->v_scroll_pos());
}

void TznEditorView::apply_theme() {
  if (!m_editor) return;
  m_editor->theme_changed();
  m_findpanel->theme_changed();
  QPalette pal = m_editor_scrollbar->palette();
  // The bar and the margins copy the editor's base colour, which is why the editor's
  // theme_changed() runs before this.
  pal.setColor(m_editor_scrollbar->backgroundRole(), m_editor->palette().color(QPalette::Base));
  m_editor_scrollbar->setPalette(pal);
  set_color(m_editor->palette().color(QPalette::Base));
  if (m_delegate) m_delegate->editor_view_color_changed();
  update();
}

void TznEditorView::apply_ppi() {
  if (!m_editor) return;
  m_editor->begin_update();
  m_editor->reset_rvs();
  m_editor->end_update(true);
  set_wheel_step();
  m_editor->update_selection();
  m_findpanel->place_controls();
  m_editor_scrollbar->ppi_changed();
}

void TznEditorView::set_wheel_step() {
  // line_height is used as a percentage: 150 at 96 PPI gives 1.5 * 2 = 3, and at 192 PPI it gives
  // 6. The result depends on both the option and the form's PPI, so it is set again after a PPI
  // change and on each load.
  if (m_editor) m_editor->set_wheel_step(int(std::lround(option()->line_height() / 100.0 * 2 * ppi_of_form(m_form) / 96.0)));
}

int TznEditorView::draw_content() { return 0; }  // the margins are the view's colour

void TznEditorView::option_font_changed() { ppi_changed(); }

void TznEditorView::show_mindmapbtn() { m_editor->refresh_editor(); }

void TznEditorView::moving() { m_editor->moving(); }

void TznEditorView::close_insight() { m_editor->hide_insight(); }

void TznEditorView::lang_changed() {
  m_findpanel->lang_changed();
  // Only a disabled editor shows a text in the interface language. Passing false leaves the
  // new-sheet button as load_sheet set it.
  if (!m_editor->isEnabled()) choose_empty_text(false);
}

// Returns the editor's left offset in this view, so that the caller can put the picture back where
// the editor stood.
int TznEditorView::get_snapshot_of_editor(QImage& snapshot) const {
  snapshot = snapshot_window(m_editor);
  return m_editor->x();
}

// Tests the top, bottom and right edges only; the left edge does not count. With a band of 4 and a
// height of 500, y from 0 to 3 and from 496 up are inside.
bool TznEditorView::is_sizing_band(const QPoint& p) const {
  const int band = scale(4);
  return p.y() < band || p.y() >= height() - band || p.x() >= width() - band;
}

// ---------------------------------------------------------------- loading

void TznEditorView::selected_sheets() {
  TznThread::ensure_in_main_thread(this, [this] {
    WaitCursor wait;
    load_sheet();
  });
}

void TznEditorView::refresh_sheet(const QString& guid, bool focus_editor) {
  // The lambda may run after the caller has returned, so it takes its own copy of the id instead
  // of the reference.
  const QString id = guid;
  TznThread::ensure_in_main_thread(this, [this, id, focus_editor] {
    TznSheet* sheet = sheet_model()->editing_sheet();
    // Another sheet may have become the edited one by the time this runs; the request is then
    // dropped.
    if (!sheet || sheet->guid() != id) return;
    {
      // The inner braces end the wait cursor before the focus moves.
      WaitCursor wait;
      load_sheet();
    }
    if (focus_editor) {
      // Keeps the editor's own signals quiet while the code, and not the user, moves the focus;
      // the blocker lifts at the end of the scope.
      const QSignalBlocker quiet(m_editor);
      m_editor->setFocus();
    }
  });
}

bool TznEditorView::shows_newsheet_button() const {
  // The button needs an accompanying text: with one selected sheet that is still downloading the
  // text is empty, so this is false whatever newsheet_show() says.
  return !m_editor->isEnabled() && !m_editor->disabled_text().isEmpty() && m_editor->newsheet_show();
}

// Picks what a disabled editor shows from the number of selected sheets: two or more give a notice
// without the button, one gives a blank page, none gives a notice with the button. With set_button
// false only the text changes.
void TznEditorView::choose_empty_text(bool set_button) {
  const int selected = sheet_model()->selected_sheet_count();
  if (selected >= 2) {
    m_editor->set_disabled_text(lang_res()->get(QStringLiteral("multiple_sheets_sel")));
    if (set_button) m_editor->set_newsheet_show(false);
  } else if (selected == 1) {
    m_editor->set_disabled_text(QString());  // its content is still being downloaded
    if (set_button) m_editor->set_newsheet_show(false);
  } else {
    m_editor->set_disabled_text(lang_res()->get(QStringLiteral("no_sheet_sel")));
    if (set_button) m_editor->set_newsheet_show(true);
  }
}

// Replaces the editor's whole content with the model's edited sheet, or with the empty state if
// there is none or its content is not ready. The order matters: secure the old text, clear, load,
// restore scroll and caret, and only then let the scroll bar show again.
void TznEditorView::load_sheet() {
  TznSheet* sheet = sheet_model()->editing_sheet();
  if (TznNaviMgr* navi = navi_mgr()) navi->close_mindmaps();
  // Must come before clear_all: the old sheet may not have read its text yet and would otherwise
  // get an empty text or that of the next sheet.
  freeze_edited_text();
  m_editor->begin_update();
  m_editor->clear_all();
  int caret = 0, scroll = 0;
  const bool enabled = sheet && sheet->content_ready();
  // Set before load_content, so that a change reported during the load is matched with the new
  // sheet. It is empty when no sheet is loaded, and held_sheet then returns null.
  m_loaded_guid = enabled ? sheet->guid() : QString();
  if (enabled) {
    m_editor->setEnabled(true);
    m_editor->set_disabled_text(QString());
    m_editor->set_newsheet_show(false);
    m_editor->load_content(sheet->content());
    // Both values are kept in locals because the scrolling below can report back through
    // editor_should_save_pos, which writes the position into this same sheet.
    caret = sheet->pos();
    scroll = sheet->scroll_pos();
  } else {
    m_editor->setEnabled(false);
    choose_empty_text(true);
  }
  // A disabled editor leaves the pointer to the view, which works its new-sheet button.
  m_editor->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
  set_color(m_editor->palette().color(QPalette::Base));
  QPalette pal = m_editor_scrollbar->palette();
  pal.setColor(m_editor_scrollbar->backgroundRole(), color());
  m_editor_scrollbar->setPalette(pal);
  if (m_delegate) m_delegate->editor_view_color_changed();

  // Holds the v_scrolled handler back while the position is set below; it is lifted once the load
  // is complete.
  m_editor->set_no_show_scrollbar(true);
  m_editor->viewport()->update();
  m_editor->set_v_scroll_pos(0);
  // Without this, undo could step back past the load into a text that does not belong to this
  // sheet.
  m_editor->clear_undo();
  if (enabled) {
    // A stored position beyond the present range is ignored, not clamped: with 900 stored and a
    // maximum of 600 the sheet opens at the top.
    if (scroll > 0 && scroll <= m_editor->v_scroll_max()) m_editor->set_v_scroll_pos(scroll);
    const int last = m_editor->get_last_pos();
    // Caret positions start at 1, so a stored 0 becomes 1. One past the end is pulled back: 5000
    // in a text whose last position is 1200 becomes 1200.
    const int pos = caret <= 0 ? 1 : std::min(caret, last);
    m_editor->set_sel_bounds(pos, pos, false, true);
    m_editor_scrollbar->ppi_changed();
  }
  m_editor->end_update(true);
  m_editor_scrollbar->reset();
  if (enabled) m_editor->refresh_editor();
  m_editor->viewport()->update();
  m_editor->set_no_show_scrollbar(false);

  m_findpanel->clear_and_close();
  m_findpanel->close_immediatelly();
  set_wheel_step();
  if (m_delegate) m_delegate->editor_view_do_content_loaded();
}

bool TznEditorView::holds_edited_sheet() const {
  const TznSheet* sheet = sheet_model()->editing_sheet();
  // Both sides are empty when no ready sheet is being edited and none is loaded, and that counts
  // as a match too.
  return m_loaded_guid == (sheet && sheet->content_ready() ? sheet->guid() : QString());
}

// The edited sheet, but only if its text is the one in the editor. Between the model's switch to
// another sheet and the reload the ids differ and the result is null, so callers must check it.
TznSheet* TznEditorView::held_sheet() const {
  TznSheet* sheet = sheet_model()->editing_sheet();
  return sheet && !m_loaded_guid.isEmpty() && sheet->guid() == m_loaded_guid ? sheet : nullptr;
}

// ---------------------------------------------------------------- focus and activation

void TznEditorView::focus_editor() {
  if (!m_editor->isEnabled()) return;
  const QSignalBlocker quiet(m_editor);
  m_editor->setFocus();
}

void TznEditorView::app_deactivate() {
  sheet_model()->save_editing_sheet();
  m_findpanel->form_activate(false);
}

void TznEditorView::form_activate() { m_findpanel->form_activate(true); }

// Also asks for at least one line, so it is false for an enabled but brand-new sheet. Commands
// that must work there, such as paste, test isEnabled() instead.
bool TznEditorView::editor_enabled() const { return m_editor->isEnabled() && m_editor->get_line_count() > 0; }

// ---------------------------------------------------------------- edit routing

void TznEditorView::undo() {
  // The find panel comes first, since its fields keep an undo history of their own. The editor is
  // asked only for isEnabled(), so undo also works in a sheet that has no line at the moment.
  if (m_findpanel->focused_editor())
    m_findpanel->undo();
  else if (m_editor->isEnabled())
    m_editor->undo();
}

void TznEditorView::redo() {
  if (m_findpanel->focused_editor())
    m_findpanel->redo();
  else if (m_editor->isEnabled())
    m_editor->redo();
}

void TznEditorView::cut() {
  if (m_findpanel->focused_editor())
    m_findpanel->cut();
  else if (editor_enabled())
    m_editor->cut_sel();
}

void TznEditorView::copy() {
  if (m_findpanel->focused_editor())
    m_findpanel->copy();
  else if (editor_enabled())
    m_editor->copy_sel();
}

void TznEditorView::paste() {
  if (m_findpanel->focused_editor()) {
    m_findpanel->paste();
  } else if (m_editor->isEnabled()) {
    // A new sheet has no paragraph yet: the paste makes its first one, as can_paste offers.
    WaitCursor wait;
    // Needs no existing line, unlike cut and copy; the wait cursor covers the scan of the pasted
    // text.
    m_editor->paste_and_scan();
  }
}

void TznEditorView::delete_selection() {
  if (m_findpanel->focused_editor())
    m_findpanel->delete_selection();
  else if (editor_enabled())
    m_editor->delete_selection();
}

void TznEditorView::select_all() {
  if (m_findpanel->focused_editor()) {
    m_findpanel->select_all();
  } else {
    m_editor->select_all();
    m_editor->viewport()->update();
  }
}

bool TznEditorView::can_undo() const {
  if (m_findpanel->focused_editor()) return m_findpanel->can_undo();
  return m_editor->doc().can_undo() && m_editor->isEnabled();
}

bool TznEditorView::can_redo() const {
  if (m_findpanel->focused_editor()) return m_findpanel->can_redo();
  return m_editor->doc().can_redo() && m_editor->isEnabled();
}

// Serves for cut as well as copy in menu_popup. It asks for the editor's focus, which copy()
// itself does not.
bool TznEditorView::can_copy() const {
  if (m_findpanel->focused_editor()) return m_findpanel->can_cut();
  return m_editor->selection_exists() && m_editor->isEnabled() && m_editor->hasFocus();
}

bool TznEditorView::can_paste() const {
  if (m_findpanel->focused_editor()) return m_findpanel->can_paste();
  return m_editor->isEnabled() && m_editor->hasFocus();
}

// ---------------------------------------------------------------- list commands

// Tab and Shift+Tab: the editor's own handling, which first accepts a pending closing mark at
// the caret and indents or outdents only whole bullet items.
void TznEditorView::inc_list_level() {
  if (editor_enabled()) m_editor->pre_process_for_tab();
}

void TznEditorView::dec_list_level() {
  if (editor_enabled()) m_editor->pre_process_for_backtab();
}

bool TznEditorView::can_inc_list_level() const { return editor_enabled() && m_editor->can_inc_list_level(); }
bool TznEditorView::can_dec_list_level() const { return editor_enabled() && m_editor->can_dec_list_level(); }
bool TznEditorView::can_fold_list(bool& folded) const { return m_editor->can_fold_list(folded); }
void TznEditorView::switch_fold_list() { m_editor->switch_fold_list(); }

bool TznEditorView::can_mindmap() const { return editor_enabled() && m_editor->can_mindmap(); }

void TznEditorView::open_mindmap() {
  if (editor_enabled()) m_editor->open_mindmap();
}

void TznEditorView::selecte_para(int item_no, const QString& para_id) {
  if (editor_enabled()) m_editor->select_para(item_no, para_id);
}

void TznEditorView::switch_fold_para(int item_no, const QString& para_id) { m_editor->switch_fold_para(item_no, para_id); }

void TznEditorView::update_para(int item_no, const QString& para_id, const QString& text) {
  m_editor->update_para(item_no, para_id, text);
}

void TznEditorView::insert_topic(int item_no, const QString& para_id, const QString& text, bool at_last) {
  m_editor->insert_topic(item_no, para_id, text, at_last);
}

void TznEditorView::insert_subtopic(int item_no, const QString& para_id, const QString& text) {
  m_editor->insert_subtopic(item_no, para_id, text);
}

void TznEditorView::delete_para(int item_no, const QString& para_id) { m_editor->delete_para(item_no, para_id); }

void TznEditorView::move_para_parent(int item_no, const QString& para_id, int parent_item_no,
                                     const QString& parent_para_id, int leading_item_no,
                                     const QString& leading_para_id) {
  m_editor->move_para_parent(item_no, para_id, parent_item_no, parent_para_id, leading_item_no, leading_para_id);
}

void TznEditorView::move_para_above(int item_no, const QString& para_id, int above_item_no,
                                    const QString& above_para_id, int leading_item_no, const QString& leading_para_id) {
  m_editor->move_para_above(item_no, para_id, above_item_no, above_para_id, leading_item_no, leading_para_id);
}

void TznEditorView::move_para_below(int item_no, const QString& para_id, int below_item_no,
                                    const QString& below_para_id, int leading_item_no, const QString& leading_para_id) {
  m_editor->move_para_below(item_no, para_id, below_item_no, below_para_id, leading_item_no, leading_para_id);
}

// ---------------------------------------------------------------- markup commands

void TznEditorView::clear_markup() { m_editor->clear_markup(); }
void TznEditorView::heading(int level) { m_editor->heading(level); }
void TznEditorView::divider() { m_editor->divider(); }
void TznEditorView::strong() { m_editor->strong(); }
void TznEditorView::emphasis() { m_editor->emphasis(); }
void TznEditorView::marked() { m_editor->marked(); }
void TznEditorView::markup_delete() { m_editor->markup_delete(); }
void TznEditorView::ulist() { m_editor->ulist(); }
void TznEditorView::olist() { m_editor->olist(); }
void TznEditorView::quoteblock() { m_editor->quoteblock(); }
void TznEditorView::comment() { m_editor->comment(); }
void TznEditorView::commentblock() { m_editor->commentblock(); }
void TznEditorView::code() { m_editor->code(); }
void TznEditorView::codeblock() { m_editor->codeblock(); }
void TznEditorView::insert_date() { m_editor->insert_date(); }

// ---------------------------------------------------------------- find

void TznEditorView::find() { m_findpanel->open_find(); }
void TznEditorView::replace() { m_findpanel->open_replace(); }
bool TznEditorView::finding() const { return m_findpanel->isVisible(); }

void TznEditorView::hide_finding() {
  if (m_findpanel->isVisible()) m_findpanel->close_immediatelly();
}

void TznEditorView::find_next() {
  // Repeats the panel's last search; with no search text there is nothing to repeat and the call
  // does nothing.
  const QString text = m_findpanel->last_find_text();
  if (!text.isEmpty()) m_editor->find_next(text);
}

bool TznEditorView::can_find_next() const { return editor_enabled() && !m_findpanel->last_find_text().isEmpty(); }

void TznEditorView::find_panel_find_start(const QString& text) {
  m_editor->find_start(text);
  if (m_delegate) m_delegate->editor_view_finding_changed();
}

void TznEditorView::find_panel_find_next(const QString& text) { m_editor->find_next(text); }

void TznEditorView::find_panel_find_prior(const QString& text) { m_editor->find_prior(text); }

void TznEditorView::find_panel_find_reset() {
  m_editor->deselect();
  m_editor->viewport()->update();
  if (m_delegate) m_delegate->editor_view_finding_changed();
}

void TznEditorView::find_panel_replace(const QString& text, const QString& replace_text) {
  m_editor->replace(text, replace_text);
}

void TznEditorView::find_panel_replace_all(const QString& text, const QString& replace_text) {
  m_editor->replace_all(text, replace_text);
}

void TznEditorView::find_panel_closed() {
  // Gives the keyboard back to the text without the editor's signals announcing it, as
  // focus_editor does.
  const QSignalBlocker quiet(m_editor);
  m_editor->setFocus();
}

void TznEditorView::find_panel_focus_changed() {
  if (m_delegate) m_delegate->editor_view_do_focus_changed();
}

void TznEditorView::find_panel_mouse_in_corner() { hide_finding(); }

// ---------------------------------------------------------------- the editor's reports

void TznEditorView::editor_do_mouse_move(int x, int y) {
  // While the find panel is visible the delegate hears of no pointer moves; do_after_mousemove
  // keeps the same rule for the margins.
  if (!m_findpanel->isVisible() && m_delegate) m_delegate->editor_view_do_mouse_move(x, y);
}

// Reports may come from elsewhere than the main thread and arrive after the model switched its
// edited sheet but before the editor was reloaded: only the sheet the editor holds takes them.
// The sheet reads the text from the editor when it needs it (its save, its summary), not per key.
void TznEditorView::editor_do_changed(int edited_pos) {
  // The id is taken at the time of the report. If a report for sheet A runs only after B was
  // loaded, held_sheet returns B, the ids differ and the report is dropped.
  const QString guid = m_loaded_guid;
  TznThread::ensure_in_main_thread(this, [this, edited_pos, guid] {
    TznSheet* sheet = held_sheet();
    if (!sheet || sheet->guid() != guid || !m_editor) return;
    // One EditedText serves all edits between two freezes; the first change after a freeze makes a
    // new one.
    if (!m_edited_text) {
      m_edited_text = std::make_shared<EditedText>();
      m_edited_text->editor = m_editor;
    }
    sheet->real_edited(
        [source = m_edited_text]() -> QString {
          if (!source->frozen && source->editor) return source->editor->get_content();
          return source->text;
        },
        m_editor->get_last_pos() <= 1, edited_pos);
    if (m_delegate) m_delegate->editor_view_do_changed();
  });
}

// Turns the functions handed to real_edited from live readers into holders of a fixed text. The
// view's own share counts as 1, so a use_count of 1 means no sheet is waiting and the copy of a
// long text is saved.
void TznEditorView::freeze_edited_text() {
  if (!m_edited_text) return;
  // Only a sheet that still holds the giver needs the text; one that took it let go of it.
  if (m_edited_text.use_count() > 1 && m_edited_text->editor) m_edited_text->text = m_edited_text->editor->get_content();
  // Set even when nothing was copied, so that no remaining holder can reach the editor from here
  // on.
  m_edited_text->frozen = true;
  m_edited_text.reset();
}

void TznEditorView::editor_should_save_pos(int caret_pos, int scroll_pos) {
  // Guarded like editor_do_changed: a late report must not write one sheet's caret and scroll
  // position into another.
  const QString guid = m_loaded_guid;
  TznThread::ensure_in_main_thread(this, [this, caret_pos, scroll_pos, guid] {
    TznSheet* sheet = held_sheet();
    if (!sheet || sheet->guid() != guid) return;
    sheet->set_scroll_pos(scroll_pos);
    sheet->set_pos(caret_pos);
  });
}

void TznEditorView::editor_do_selection_changed() {
  if (m_delegate) m_delegate->editor_view_do_selection_changed();
}

void TznEditorView::editor_do_focus_changed(bool focused) {
  if (!m_delegate) return;
  m_delegate->editor_view_do_focus_changed();
  // Sent only when the focus arrives, and after the general focus report, which goes out for both
  // directions.
  if (focused) m_delegate->editor_view_entered();
}

void TznEditorView::editor_open_mindmap(std::unique_ptr<TznMindmapParaList> paras) {
  // Ownership passes to the delegate; without one the list is freed when this returns.
  if (m_delegate) m_delegate->editor_view_open_mindmap(std::move(paras));
}

void TznEditorView::editor_get_mindmap_para_ids(TznStringArray& ids) {
  if (m_delegate) m_delegate->editor_view_get_mindmap_para_ids(ids);
}

void TznEditorView::editor_refresh_mindmap(const QString& para_id, std::unique_ptr<TznMindmapParaList> paras) {
  if (m_delegate) m_delegate->editor_view_refresh_mindmap(para_id, std::move(paras));
}

void TznEditorView::editor_need_close_mindmap(const QString& para_id) {
  if (m_delegate) m_delegate->editor_view_need_close_mindmap(para_id);
}

// ---------------------------------------------------------------- mouse in the margins

void TznEditorView::forward_mouse(QEvent::Type type, int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  // The editor sees the event at its left or right edge, at the pointer's height.
  const int ex = x > m_editor->x() ? m_editor->viewport()->width() - 1 : 0;
  const QPoint local(ex, y - m_editor->y());
  const QPoint global = m_editor->viewport()->mapToGlobal(local);
  // Qt's convention: a move event names no button of its own and carries the held ones in buttons.
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent ev(type, QPointF(local), QPointF(global), button, buttons, mods);
  // An event the editor leaves unhandled travels back up to this view: it must not come round
  // again.
  if (m_in_forward) return;
  m_in_forward = true;
  QCoreApplication::sendEvent(m_editor->viewport(), &ev);
  m_in_forward = false;
}

void TznEditorView::do_after_mousedown(int x, int y, bool left, bool ctrl, bool shift) {
  if (!left) return;
  if (shows_newsheet_button()) {
    // The button's rectangle is in the editor's coordinates, while x and y are the view's. The
    // press only marks the button as down; the new sheet is made on release.
    const QPoint at(x - m_editor->x(), y - m_editor->y());
    if (m_editor->newsheet_rect().contains(at)) m_editor->set_newsheet_down(true);
    return;
  }
  if (!m_editor->isEnabled()) return;
  Qt::KeyboardModifiers mods;
  if (ctrl) mods |= Qt::ControlModifier;
  if (shift) mods |= Qt::ShiftModifier;
  // Remembers that this press went to the editor, so that the moves and the release that belong to
  // it follow, wherever the pointer is by then.
  m_forwarding_press = true;
  forward_mouse(QEvent::MouseButtonPress, x, y, Qt::LeftButton, mods);
}

void TznEditorView::do_after_mouseup(int x, int y, bool left, bool ctrl, bool shift) {
  if (!left) return;
  if (m_forwarding_press) {
    m_forwarding_press = false;
    Qt::KeyboardModifiers mods;
    if (ctrl) mods |= Qt::ControlModifier;
    if (shift) mods |= Qt::ShiftModifier;
    // No button is held any more once the left one is released, hence NoButton for the held state.
    forward_mouse(QEvent::MouseButtonRelease, x, y, Qt::NoButton, mods);
    return;
  }
  if (shows_newsheet_button()) {
    const QPoint at(x - m_editor->x(), y - m_editor->y());
    // Counts as a click only if the press began on the button and the release is on it too. This
    // has to be worked out before the next line clears the down state.
    const bool inside = m_editor->newsheet_down() && m_editor->newsheet_rect().contains(at);
    m_editor->set_newsheet_down(false);
    if (inside && m_delegate) m_delegate->editor_view_new_sheet();
  }
}

void TznEditorView::do_after_mousemove(int x, int y) {
  // The real button state is checked as well, so a press whose release never reached this view
  // does not go on selecting text.
  if (m_forwarding_press && (QApplication::mouseButtons() & Qt::LeftButton))
    forward_mouse(QEvent::MouseMove, x, y, Qt::LeftButton, QApplication::keyboardModifiers());
  if (shows_newsheet_button()) {
    const bool in = m_editor->newsheet_rect().contains(QPoint(x - m_editor->x(), y - m_editor->y()));
    // Acts only when the pointer crosses the button's edge, so the cursor is not set again on each
    // move.
    if (in != m_editor->newsheet_in()) {
      m_editor->set_newsheet_in(in);
      setCursor(in ? Qt::PointingHandCursor : Qt::IBeamCursor);
    }
  }
  if (!m_editor_scrollbar->isVisible() && x >= width() - m_editor_scrollbar->width() && x <= width())
    delay().run(this, [this] { check_scrollbar_strip(); }, 60);
  if (!m_findpanel->isVisible() && m_delegate) {
    const QPoint g = mapToGlobal(QPoint(x, y));
    m_delegate->editor_view_do_mouse_move(g.x(), g.y());
  }
}

// Shows the editor's bar when the pointer still rests in the strip along the right edge.
void TznEditorView::check_scrollbar_strip() {
  const QPoint p = mapFromGlobal(ui_cursor_pos());
  if (p.x() >= width() - m_editor_scrollbar->width() && p.x() <= width() && p.y() >= 0 && p.y() <= height())
    show_editor_scrollbar();
}

// No more moves arrive once the pointer has left, so the button's hover and pressed looks and the
// hand cursor are taken back here.
void TznEditorView::mouse_left() {
  if (m_editor->newsheet_down() || m_editor->newsheet_in()) {
    m_editor->set_newsheet_down(false);
    m_editor->set_newsheet_in(false);
    setCursor(Qt::IBeamCursor);
  }
}

void TznEditorView::before_resize() { close_insight(); }

void TznEditorView::resizeEvent(QResizeEvent* e) {
  TznBaseView::resizeEvent(e);
  arrange_controls();
}

// Both directions go to the editor's own wheel handling, which adds up small touchpad steps.
void TznEditorView::wheelEvent(QWheelEvent* e) {
  // A new event is needed because the local position must be relative to the editor's viewport;
  // everything else is handed on unchanged.
  QWheelEvent ev(m_editor->viewport()->mapFromGlobal(e->globalPosition()), e->globalPosition(), e->pixelDelta(),
                 e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted());
  QCoreApplication::sendEvent(m_editor->viewport(), &ev);
  // Passes the editor's verdict back, so Qt treats the original event as handled only if the
  // editor accepted its copy.
  e->setAccepted(ev.isAccepted());
}

// ---------------------------------------------------------------- context menu and links

void TznEditorView::set_editor_menu(QMenu* menu) {
  m_menu = menu;
  m_editor->set_popup_menu(menu);
  const QList<QAction*> items = menu->actions();
  // Items are found by position: 0, 2, 3, 4, 6 and 7 are used, 1 and 5 are passed over. The window
  // must keep this order, or texts and handlers land on the wrong items. A shorter menu gives
  // null, which the loop below and menu_popup skip.
  auto item = [&](int i) { return i < items.size() ? items[i] : nullptr; };
  m_menu_openlink = item(0);
  m_menu_cut = item(2);
  m_menu_copy = item(3);
  m_menu_paste = item(4);
  m_menu_inclist = item(6);
  m_menu_declist = item(7);
  const struct {
    QAction* action;
    const char* key;
    std::function<void()> run;
  } wiring[] = {
      {m_menu_openlink, "editor_open_link", [this] { open_link(m_menu_link); }},
      {m_menu_cut, "menu_cut", [this] { cut(); }},
      {m_menu_copy, "menu_copy", [this] { copy(); }},
      {m_menu_paste, "menu_paste", [this] { paste(); }},
      {m_menu_inclist, "menu_inclistlevel", [this] { inc_list_level(); }},
      {m_menu_declist, "menu_declistlevel", [this] { dec_list_level(); }},
  };
  // The window hands the menu over again when the language changes: one handler per item.
  QObject::disconnect(menu, &QMenu::aboutToShow, this, nullptr);
  for (const auto& w : wiring) {
    if (!w.action) continue;
    // Removes only the connections made to this view; handlers that others attached to the action
    // stay.
    QObject::disconnect(w.action, &QAction::triggered, this, nullptr);
    w.action->setText(lang_res()->get(QString::fromLatin1(w.key)));
    QObject::connect(w.action, &QAction::triggered, this, w.run);
  }
  QObject::connect(menu, &QMenu::aboutToShow, this, [this] { menu_popup(); });
}

void TznEditorView::menu_popup() {
  // Kept in a member so that the link opened is the one that decided whether the item is visible.
  m_menu_link = cur_link();
  if (m_menu_openlink) m_menu_openlink->setVisible(openable_url(m_menu_link).isValid());
  if (m_menu_cut) m_menu_cut->setEnabled(can_copy());
  // Cut and copy share one condition, so the answer is taken from the cut item and worked out
  // afresh only if the menu has none.
  if (m_menu_copy) m_menu_copy->setEnabled(m_menu_cut ? m_menu_cut->isEnabled() : can_copy());
  if (m_menu_paste) m_menu_paste->setEnabled(can_paste());
  if (m_menu_inclist) m_menu_inclist->setEnabled(can_inc_list_level());
  if (m_menu_declist) m_menu_declist->setEnabled(can_dec_list_level());
}

void TznEditorView::contextMenuEvent(QContextMenuEvent* e) {
  if (!m_menu) return;
  menu_utils()->popup_menu(m_menu);
  m_menu->popup(e->globalPos());
}

// Empty without an enabled editor and a line of text; openable_url then gives an invalid address
// and the menu hides its link item.
QString TznEditorView::cur_link() const { return editor_enabled() ? m_editor->cur_link(true) : QString(); }

void TznEditorView::set_link_opener(std::function<void(const QUrl&)> opener) { set_open_url_hook(std::move(opener)); }

// Turns a link's text into an address that may be opened, or returns an invalid QUrl. An @ without
// a colon is taken as mail, so x@y becomes mailto:x@y, while text that already starts with mailto:
// has a colon and is not prefixed again.
QUrl TznEditorView::openable_url(const QString& link) {
  const QString text = link.trimmed();
  if (text.isEmpty()) return {};
  const bool mail = text.contains(QLatin1Char('@')) && !text.contains(QLatin1Char(':'));
  const QUrl url(mail ? QStringLiteral("mailto:") + text : text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Only http, https and mailto pass. A file: link is refused, and so is a bare host name, because
  // its scheme is empty.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                         scheme != QLatin1String("mailto")))
    return {};
  return url;
}

bool TznEditorView::open_link(const QString& link) {
  // Tests the link again instead of relying on the menu, so callers that come from elsewhere are
  // held to the same schemes; a refused link returns false.
  const QUrl url = openable_url(link);
  if (!url.isValid()) return false;
  // The one way the system opens links: the desktop's handler for the scheme, never a shell.
  return open_external_url(url.toString(QUrl::FullyEncoded));
}
