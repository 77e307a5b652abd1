// The edit routing every bar shares, and the plain bar the editor view makes: a search box and,
// with the replace row, a replace box, laid out over the editor's text column. Enter searches
// (a new text from the start, the same text onwards), Escape closes, emptying the search box
// drops the match.
#include "editor/find_panel.h"

#include <QKeyEvent>
#include <QPainter>

#include "editor/rv_single_line_editor.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

bool TznFindPanelBase::can_undo() const { return focused_box() && focused_box()->can_undo(); }
bool TznFindPanelBase::can_redo() const { return focused_box() && focused_box()->can_redo(); }
bool TznFindPanelBase::can_cut() const { return focused_box() && focused_box()->selection_exists(); }
bool TznFindPanelBase::can_paste() const { return focused_box() && focused_box()->isEnabled(); }

void TznFindPanelBase::undo() {
  if (auto* b = focused_box()) b->undo();
}
void TznFindPanelBase::redo() {
  if (auto* b = focused_box()) b->redo();
}
void TznFindPanelBase::cut() {
  if (auto* b = focused_box()) b->cut();
}
void TznFindPanelBase::copy() {
  if (auto* b = focused_box()) b->copy();
}
void TznFindPanelBase::paste() {
  if (auto* b = focused_box()) b->paste_and_scan();
}
void TznFindPanelBase::delete_selection() {
  if (auto* b = focused_box()) b->delete_selection();
}
void TznFindPanelBase::select_all() {
  if (auto* b = focused_box()) b->select_all();
}

namespace {

class TznPlainFindPanel final : public TznFindPanelBase {
 public:
  TznPlainFindPanel(QWidget* owner, QWidget* form) : TznFindPanelBase(owner), m_form(form) {
    m_search = new TznRVSingleLineEditor(this, form);
    m_replace = new TznRVSingleLineEditor(this, form);
    m_replace->setEnabled(false);
    for (TznRVSingleLineEditor* box : {m_search, m_replace}) {
      box->set_use_system_font(true);
      box->set_on_key_down([this](QKeyEvent* e) { return key_down(e); });
      connect(box, &plat::TznRVEdit::entered, this, [this] { focus_changed(); });
      connect(box, &plat::TznRVEdit::exited, this, [this] { focus_changed(); });
    }
    connect(m_search, &plat::TznRVEdit::changed, this, [this] {
      m_last_find_text.clear();
      if (m_search->get_content().isEmpty() && delegate()) delegate()->find_panel_find_reset();
    });
    theme_changed();
    lang_changed();
    place_controls();
  }

  void open_find() override { open(false); }
  void open_replace() override { open(true); }
  void close() override { close_immediatelly(); }
  void close_immediatelly() override {
    if (!isVisible()) return;
    hide();
    move(0, -height());
    if (delegate()) delegate()->find_panel_closed();
  }
  void clear_and_close() override {
    m_search->clear_all();
    m_replace->clear_all();
    close();
  }
  void focus_search() override {
    const QSignalBlocker quiet(m_search);
    m_search->setFocus();
  }
  void set_margin(int margin_left, int content_width) override {
    m_margin_left = margin_left;
    m_content_width = content_width;
    place_controls();
  }
  void place_controls() override {
    m_replace->setEnabled(m_show_replace);
    resize(width(), scale(m_show_replace ? 100 : 50, m_form));
    const int box_h = QFontMetrics(ui_font(11, m_form)).height();
    m_search_frame = QRect(m_margin_left + scale(20, m_form), scale(10, m_form),
                           std::max(0, m_content_width - scale(160, m_form)), scale(30, m_form));
    m_search->setGeometry(m_search_frame.x() + scale(28, m_form), m_search_frame.y() + (m_search_frame.height() - box_h) / 2,
                          std::max(0, m_search_frame.width() - scale(60, m_form)), box_h);
    m_replace_frame = QRect(m_search_frame.x(), m_search_frame.bottom() + 1 + scale(10, m_form),
                            std::max(0, m_search_frame.width() - scale(180, m_form)), scale(30, m_form));
    m_replace->setGeometry(m_replace_frame.x() + scale(10, m_form),
                           m_replace_frame.y() + (m_replace_frame.height() - box_h) / 2,
                           std::max(0, m_replace_frame.width() - scale(20, m_form)), box_h);
    m_replace->setVisible(m_show_replace);
    update();
  }
  void theme_changed() override {
    for (TznRVSingleLineEditor* box : {m_search, m_replace}) {
      QPalette pal = box->palette();
      pal.setColor(QPalette::Base, colors()->editor_background());
      box->setPalette(pal);
      box->reset_rvs(11);  // the control scales points by the form's PPI itself
      box->set_text_hint_color(colors()->editor_flag());
    }
    update();
  }
  void lang_changed() override {
    m_search->set_text_hint(lang_res()->get(QStringLiteral("find")));
    m_replace->set_text_hint(lang_res()->get(QStringLiteral("replace")));
  }
  void form_activate(bool activate) override {
    m_form_activate = activate;
    update();
  }
  bool focused_editor() const override { return isVisible() && focused_box(); }
  QString last_find_text() const override { return m_search->get_content(); }
  TznRVSingleLineEditor* focused_box() const override {
    if (m_search->hasFocus()) return m_search;
    if (m_replace->hasFocus()) return m_replace;
    return nullptr;
  }

  TznRVSingleLineEditor* search_box() const { return m_search; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(colors()->editor_background());
    {
      QPainter p(&canvas);
      p.setRenderHint(QPainter::Antialiasing, true);
      auto frame = [&](const QRect& r, bool focused) {
        const QColor c = focused && m_form_activate ? colors()->sheet_card_selected_focus_background() : colors()->editor_line();
        p.setPen(QPen(c, scale(2, m_form)));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), scale(5, m_form), scale(5, m_form));
      };
      frame(m_search_frame, m_search->hasFocus());
      if (m_show_replace) frame(m_replace_frame, m_replace->hasFocus());
      p.setPen(colors()->editor_line());
      p.drawLine(0, height() - 1, width(), height() - 1);
    }
    QPainter(this).drawImage(0, 0, canvas);
  }

 private:
  void open(bool replace) {
    m_show_replace = replace;
    place_controls();
    move(0, 0);
    raise();
    show();
    m_last_find_text.clear();
    focus_search();
  }
  void search() {
    const QString text = m_search->get_content();
    if (text.isEmpty() || !delegate()) return;
    if (text == m_last_find_text)
      delegate()->find_panel_find_next(text);
    else
      delegate()->find_panel_find_start(text);
    m_last_find_text = text;
  }
  bool key_down(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
      close();
      return true;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      search();
      return true;
    }
    return false;
  }
  void focus_changed() {
    update();
    if (delegate()) delegate()->find_panel_focus_changed();
  }

  QWidget* m_form;
  TznRVSingleLineEditor* m_search;
  TznRVSingleLineEditor* m_replace;
  QRect m_search_frame, m_replace_frame;
  int m_margin_left = 0, m_content_width = 0;
  bool m_show_replace = false;
  bool m_form_activate = true;
  QString m_last_find_text;
};

}  // namespace

TznFindPanelBase* create_find_panel(QWidget* owner, QWidget* form) {
  auto* panel = new TznPlainFindPanel(owner, form);
  panel->hide();
  panel->move(0, -panel->height());
  return panel;
}
