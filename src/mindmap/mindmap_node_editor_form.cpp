#include "mindmap/mindmap_node_editor_form.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>

#include "foundation/markdown_utils.h"
#include "foundation/messages.h"
#include "foundation/options.h"
#include "foundation/theme.h"
#include "foundation/ui/rv_single_line_editor.h"
#include "foundation/ui/ui_common.h"
#include "mindmap/mindmap.h"

namespace {

TEditMindmapNodeForm*& the_form() {
  static TEditMindmapNodeForm* form = nullptr;
  return form;
}

// What the panels see: the editor window, made when a topic is first edited.
class TznLazyNodeEditor final : public IznEditMindmapNodeForm {
 public:
  void show_for_node(const TznMindmapNodeRec& node, const QRect& screen_rect, int font_size,
                     IznEditMindmapNodeFormDelegate* delegate, bool select_all) override {
    edit_mindmap_node_form_window()->show_for_node(node, screen_rect, font_size, delegate, select_all);
  }
  void cancel_editing() override {
    if (TEditMindmapNodeForm* f = the_form()) f->cancel_editing();
  }
  IznEditMindmapNodeFormDelegate* editing_delegate() const override {
    TEditMindmapNodeForm* f = the_form();
    return f ? f->editing_delegate() : nullptr;
  }
};

TznLazyNodeEditor& lazy_editor() {
  static TznLazyNodeEditor editor;
  return editor;
}

}  // namespace

TEditMindmapNodeForm::TEditMindmapNodeForm() {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  set_show_close(false);
}

// The rich-text control always wraps at its width: an unwrapped line is a control this wide,
// slid sideways inside the area that shows it.
constexpr int kUnwrappedWidth = 32000;

void TEditMindmapNodeForm::do_init() {
  m_editor_area = new QWidget(this);
  m_editor_area->setObjectName(QStringLiteral("node_editor_area"));
  m_editor = new TznRVSingleLineEditor(m_editor_area, this);
  m_editor->setObjectName(QStringLiteral("node_editor"));
  m_editor->setFrameShape(QFrame::NoFrame);
  // The window sees every key first.
  m_editor->set_on_key_down([this](QKeyEvent* e) { return editor_key_down(e); });
  setFocusProxy(m_editor);
  for (auto signal : {&plat::TznRVEdit::caret_moved, &plat::TznRVEdit::selection_changed, &plat::TznRVEdit::changed})
    connect(m_editor, signal, this, [this] { follow_caret(); });
  // A hidden window gets its resize events when shown: the line is laid out anew then.
  m_editor_viewport = m_editor->viewport();
  m_editor_viewport->installEventFilter(this);
}

bool TEditMindmapNodeForm::eventFilter(QObject* obj, QEvent* e) {
  // Compared by address only: the editor sends events while it is being destroyed.
  if (m_editor && obj == m_editor_viewport && e->type() == QEvent::Resize) follow_caret();
  return TznBaseForm::eventFilter(obj, e);
}

void TEditMindmapNodeForm::do_uninit() {
  m_editor = nullptr;
  m_editor_viewport = nullptr;
  delete m_editor_area;  // with the editor
  m_editor_area = nullptr;
}

QRect TEditMindmapNodeForm::editor_area() const { return m_editor_area ? m_editor_area->geometry() : QRect(); }

void TEditMindmapNodeForm::do_theme_changed() {
  TznColors* c = colors();
  m_color = c->editor_background();
  if (!m_editor) return;
  QPalette pal = m_editor->palette();
  pal.setColor(QPalette::Base, c->editor_background());
  m_editor->setPalette(pal);
  m_editor->reset_rvs(m_cur_fontsize);
}

int TEditMindmapNodeForm::measure_line_height() const {
  QFont f(option()->font_name());
  set_font_points(f, m_cur_fontsize, this);
  return QFontMetrics(f).boundingRect(measure_text()).height();
}

// A window lower than two lines holds one centred line; a taller one a wrapping box inside a
// margin of 5.
void TEditMindmapNodeForm::place_editor() {
  if (!m_editor) return;
  m_line_height = measure_line_height();
  const int h = m_line_height;
  const int w = std::max(1, width() - scale(10));
  m_one_line = height() < 2 * h;
  if (m_one_line) {
    m_editor_area->setGeometry(scale(5), (height() - h) / 2, w, h);
    m_editor->setGeometry(0, 0, kUnwrappedWidth, h);
    follow_caret();
  } else {
    m_editor_area->setGeometry(scale(5), scale(5), w, std::max(1, height() - scale(10)));
    m_editor->setGeometry(m_editor_area->rect());
  }
}

// Keeps the caret of the unwrapped line inside the area, and the line's end at the area's right
// edge while text is hidden on the left.
void TEditMindmapNodeForm::follow_caret() {
  if (!m_one_line || !m_editor) return;
  const int view = m_editor_area->width();
  const QRect caret = m_editor->caret_rect();
  const int cw = std::max(1, caret.width());
  int x = m_editor->x();
  if (x + caret.left() < 0)
    x = -caret.left();
  else if (x + caret.left() + cw > view)
    x = view - caret.left() - cw;
  QRect last;
  const int end = m_editor->get_line_count() > 0 && m_editor->get_item_coords(m_editor->get_line_count() - 1, last)
                      ? last.right() + 1
                      : 0;
  x = std::min(0, std::max(x, view - end - cw));
  if (x != m_editor->x()) m_editor->move(x, 0);
}

void TEditMindmapNodeForm::set_node(const TznMindmapNodeRec& node, int font_size, bool select_all) {
  m_cur_fontsize = font_size;
  m_para_id = node.para_id;
  m_item_no = node.item_no;
  m_keydone = false;
  place_editor();
  m_loaded_text = TznMarkdownUtils::text_without_para_markup(node.origial_text, m_para_flag);
  m_editor->begin_update();
  m_editor->clear_all();
  m_editor->reset_rvs(m_cur_fontsize);
  m_editor->load_content(m_loaded_text);
  m_editor->end_update();
  const int last = m_editor->get_last_pos();
  if (select_all)
    m_editor->set_sel_bounds(1, last, false);
  else
    m_editor->set_sel_bounds(last, last, false);
  follow_caret();
}

void TEditMindmapNodeForm::show_for_node(const TznMindmapNodeRec& node, const QRect& screen_rect, int font_size,
                                         IznEditMindmapNodeFormDelegate* delegate, bool select_all) {
  setGeometry(screen_rect);
  place_controls();  // a hidden window gets its resize event only when shown
  m_delegate = delegate;
  set_node(node, font_size, select_all);
  m_active_since_show = false;
  show();
  raise();
  activateWindow();
  m_editor->setFocus(Qt::ActiveWindowFocusReason);
}

void TEditMindmapNodeForm::cancel_editing() {
  if (isVisible()) close_editor(true);
}

void TEditMindmapNodeForm::commit() {
  const QString content = m_editor->get_content();
  if (content == m_loaded_text) {
    // Nothing changed: the line keeps its own spelling of the prefix ("* " stays "* ") and the
    // sheet is not touched.
    close_editor(true);
    return;
  }
  const QString text = m_para_flag + content;
  const QString para_id = m_para_id;
  const int item_no = m_item_no;
  IznEditMindmapNodeFormDelegate* d = m_delegate;
  close_editor(false);
  if (d) d->edit_node_done(para_id, text, item_no);
}

void TEditMindmapNodeForm::close_editor(bool notify_cancelled) {
  IznEditMindmapNodeFormDelegate* d = m_delegate;
  m_active_since_show = false;
  hide();
  m_delegate = nullptr;
  m_para_id.clear();
  m_item_no = -1;
  m_para_flag.clear();
  m_loaded_text.clear();
  m_editor->clear_all();
  if (notify_cancelled && d) d->edit_node_cancelled();
}

bool TEditMindmapNodeForm::editor_key_down(QKeyEvent* e) {
  const int k = e->key();
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (k == Qt::Key_Escape) {
    m_keydone = true;
    close_editor(true);
    return true;
  }
  // Enter, and the line feed that Ctrl+Enter or Ctrl+J types.
  if (k == Qt::Key_Return || k == Qt::Key_Enter || (k == Qt::Key_J && mods == Qt::ControlModifier)) {
    m_keydone = true;
    commit();
    return true;
  }
  if (k == Qt::Key_A && mods == Qt::ControlModifier) {
    m_editor->set_sel_bounds(1, m_editor->get_last_pos(), false);
    return true;
  }
  return false;
}

void TEditMindmapNodeForm::deactivated() {
  if (m_keydone) {
    m_keydone = false;
    return;
  }
  // A deactivation queued before the window was shown again belongs to the earlier edit.
  if (!m_active_since_show || !isVisible() || m_item_no < 0) return;
  commit();
}

void TEditMindmapNodeForm::do_message(int msg, qintptr, qintptr) {
  if (msg == MSG_APP_TERMINATING) close_editor(true);
}

// Closed from outside (the window manager's close key): like losing the activation.
void TEditMindmapNodeForm::closeEvent(QCloseEvent* e) {
  if (isVisible() && m_item_no >= 0 && !m_keydone) commit();
  TznBaseForm::closeEvent(e);
}

// The editor lies over the topic's own box: no dialog border line, only the page colour.
void TEditMindmapNodeForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color());
}

bool TEditMindmapNodeForm::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowActivate:
      if (isVisible()) m_active_since_show = true;
      break;
    case QEvent::WindowDeactivate:
      deactivated();
      break;
    case QEvent::Show:
      raise();
      break;
    default:
      break;
  }
  return TznBaseForm::event(e);
}

// ---------------------------------------------------------------- the single editor

TEditMindmapNodeForm* edit_mindmap_node_form_window() {
  if (!the_form()) the_form() = TznBaseForm::create<TEditMindmapNodeForm>();
  return the_form();
}

TEditMindmapNodeForm* edit_mindmap_node_form_window_if_made() { return the_form(); }

void install_edit_mindmap_node_form() { set_edit_mindmap_node_form(&lazy_editor()); }

void free_edit_mindmap_node_form() {
  if (edit_mindmap_node_form() == &lazy_editor()) set_edit_mindmap_node_form(nullptr);
  delete the_form();
  the_form() = nullptr;
}
