/*
 * Shows a popup grid of markup choices and reports the chosen cell to a delegate, which passes it
 * to the editor. Keys arrive either through insight_move and insight_apply or through the form's
 * own keyPressEvent; both ways move the same current row and column, and a mouse press does too. A
 * row of -1 means that nothing is picked yet, and showing or hiding the form returns to that
 * state. Painting reads the same pair to highlight the row and the cell.
 */
#include "editor/insight_form.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "editor/rv_editor.h"
#include "foundation/langres.h"
#include "foundation/theme.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"

namespace {

// Cells without a sample text show a line drawing instead.
enum class Drawing { none, bullets, numbers, clear };

// The sample is drawn as it stands, while the name is a key for the language resource. An empty
// sample goes with a drawing.
struct Cell {
  const char* sample;
  const char* name;
  Drawing drawing = Drawing::none;
};

// A cell's position is its identity: only row and column reach the delegate, so moving an entry
// here changes what the editor is told for it.
const Cell kCells[TInsightForm::row_count][TInsightForm::col_count] = {
    {{"#", "heading1"}, {"##", "heading2"}, {"###", "heading3"}, {"####", "heading4"}, {"#####", "heading5"}},
    {{"", "ulist", Drawing::bullets},
     {"", "olist", Drawing::numbers},
     {"**", "strong"},
     {"*", "emphasis"},
     {"######", "heading6"}},
    {{"---", "divider"}, {"::", "marked"}, {"~~", "markupdelete"}, {"++", "comment"}, {">", "quoteblock"}},
    {{"%%", "commentblock"}, {"`", "code"}, {"``", "codeblock"}, {"\\", "escape"}, {"", "clearmarkup", Drawing::clear}},
};

constexpr int kRowHeight = 60;

// The parent owns this adapter, and the QPointer turns null when the editor is destroyed, so a
// late choice is dropped.
class EditorDelegate final : public QObject, public IznInsightFormDelegate {
 public:
  EditorDelegate(TznRVEditor* editor, QObject* parent) : QObject(parent), m_editor(editor) {}
  void insight_form_chosen(int row, int col) override {
    if (m_editor) m_editor->insight_form_chosen(row, col);
  }

 private:
  QPointer<TznRVEditor> m_editor;
};

}  // namespace

TInsightForm::TInsightForm(QWidget* owner) : TznBaseForm(owner) {
  // A topmost tool window that never takes the focus: the editor keeps it and forwards keys.
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
}

void TInsightForm::do_init() {
  set_show_close(false);
  calc_size();
}

void TInsightForm::calc_size() {
  const QFontMetrics name_fm(ui_font(10, this));
  // All columns share one width, taken from the widest translated name or the six hashes of the
  // longest heading sample. If that is 60 at scale 1, a column is 95 wide and the grid 475.
  int widest = 0;
  for (const auto& row : kCells)
    for (const Cell& c : row)
      widest = std::max(widest, name_fm.horizontalAdvance(lang_res()->get(QLatin1String(c.name))));
  widest = std::max(widest, QFontMetrics(ui_font(12, this)).horizontalAdvance(QStringLiteral("######")));
  set_client_size((widest + scale(35)) * col_count, scale(kRowHeight * row_count) + top_border() + scale(1));
}

int TInsightForm::grid_top() const { return top_border() + scale(1); }

QRect TInsightForm::cell_rect(int row, int col) const {
  const int cw = width() / col_count;
  return QRect(col * cw, grid_top() + row * scale(kRowHeight), cw, scale(kRowHeight));
}

QPoint TInsightForm::cell_at(const QPoint& pos) const {
  // The lower bound of 1 keeps the divisions below from dividing by zero while the form is tiny.
  const int cw = std::max(1, width() / col_count);
  const int rh = std::max(1, (height() - grid_top()) / row_count);
  // A press on the border band or the last pixels must still name a cell of the grid: the
  // editor indexes its command table with it.
  const int col = std::clamp(pos.x() / cw, 0, col_count - 1);
  const int row = std::clamp(pos.y() < grid_top() ? 0 : (pos.y() - grid_top()) / rh, 0, row_count - 1);
  // The point carries the column in x and the row in y; callers have to swap them back into row,
  // column order.
  return QPoint(col, row);
}

void TInsightForm::show_noactive() {
  m_cur_row = -1;
  m_cur_col = 0;
  show_modeless(true, false);
  raise();
  update();
}

void TInsightForm::insight_show_at(const QPoint& top_left) {
  move(top_left);
  show_noactive();
}

void TInsightForm::key_up() {
  // Up stops at the first row and does not go back to the unpicked state.
  if (m_cur_row <= 0) return;
  --m_cur_row;
  update();
}

void TInsightForm::key_down() {
  // From -1 the first press lands on row 0.
  m_cur_row = std::min(m_cur_row + 1, row_count - 1);
  update();
}

void TInsightForm::key_left() {
  // The column moves even while no row is picked, though nothing shows it yet: Right, Right, Down
  // highlights row 0, column 2.
  m_cur_col = std::max(m_cur_col - 1, 0);
  update();
}

void TInsightForm::key_right() {
  m_cur_col = std::min(m_cur_col + 1, col_count - 1);
  update();
}

void TInsightForm::key_number(int number) {
  if (number < 1 || number > col_count) return;
  m_cur_col = number - 1;
  update();
  // A digit applies at once within the current row. The row is passed on as it stands, so it is -1
  // when none was picked.
  choose(m_cur_row, m_cur_col);
}

void TInsightForm::insight_move(int key) {
  switch (key) {
    case Qt::Key_Up: key_up(); break;
    case Qt::Key_Down: key_down(); break;
    case Qt::Key_Left: key_left(); break;
    case Qt::Key_Right: key_right(); break;
    default: break;
  }
}

void TInsightForm::insight_apply() {
  // Unlike choose, this leaves the popup open; hiding it is up to the caller.
  if (m_delegate) m_delegate->insight_form_chosen(m_cur_row, m_cur_col);
}

void TInsightForm::choose(int row, int col) {
  // Hide first: the delegate edits the sheet, and the popup's state is reset by the hide.
  hide();
  if (m_delegate) m_delegate->insight_form_chosen(row, col);
}

void TInsightForm::hideEvent(QHideEvent* e) {
  m_cur_row = -1;
  m_cur_col = 0;
  TznBaseForm::hideEvent(e);
}

void TInsightForm::keyPressEvent(QKeyEvent* e) {
  const int k = e->key();
  switch (k) {
    case Qt::Key_Up: key_up(); return;
    case Qt::Key_Down: key_down(); return;
    case Qt::Key_Left: key_left(); return;
    case Qt::Key_Right: key_right(); return;
    case Qt::Key_Escape: hide(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: choose(m_cur_row, m_cur_col); return;
    default: break;
  }
  if (k >= Qt::Key_1 && k <= Qt::Key_5) {  // the main keyboard and the keypad alike
    // Qt's digit key codes are consecutive, so Key_3 gives 3, which key_number turns into column
    // index 2.
    key_number(k - Qt::Key_0);
    return;
  }
  if (e->text() == QLatin1String("\n")) {
    choose(m_cur_row, m_cur_col);
    return;
  }
  // Other keys are accepted here, so they do not travel on to the parent widget.
  e->accept();
}

void TInsightForm::mousePressEvent(QMouseEvent* e) {
  const QPoint cell = cell_at(e->position().toPoint());
  // The first press only moves the highlight; a second press on the same cell chooses it.
  if (cell.y() == m_cur_row && cell.x() == m_cur_col) {
    choose(cell.y(), cell.x());
    return;
  }
  m_cur_row = cell.y();
  m_cur_col = cell.x();
  update();
}

void TInsightForm::draw_cell(QPainter& p, int row, int col) {
  TznColors* c = colors();
  const Cell& cell = kCells[row][col];
  const QRect r = cell_rect(row, col);
  const bool hl = row == m_cur_row && col == m_cur_col;
  const QColor fg = hl ? c->sheet_card_selected_focus_text() : c->editor_text();

  // Numbers appear in the current row alone, because a digit key picks a column of that row.
  if (row == m_cur_row) {
    p.setFont(ui_font(13, this));
    p.setPen(hl ? c->insight_selected_col_number() : c->editor_flag());
    p.drawText(QRect(r.x() + scale(8), r.y(), r.width(), r.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QString::number(col + 1));
  }

  const QString sample = QLatin1String(cell.sample);
  const bool code = sample == QLatin1String("`") || sample == QLatin1String("``");
  QRect band(r.x() + scale(16), r.y() + scale(10), r.width() - scale(20), scale(code ? 30 : 20));
  // setTop keeps the bottom edge, so the band grows upwards from 20 to 30 units and the centred
  // backslash sits 5 higher.
  if (sample == QLatin1String("\\")) band.setTop(r.y());
  if (cell.drawing == Drawing::none) {
    double pt = 12;
    if (code) pt = 21;
    else if (sample == QLatin1String("**") || sample == QLatin1String("*") || sample == QLatin1String("---")) pt = 15;
    p.setFont(ui_font(pt, this, true));
    p.setPen(fg);
    p.drawText(band, Qt::AlignCenter, sample);
  } else {
    // A small drawing in a box of 20 x 14 px centred in the band: three marks and their lines.
    const double s = scale_f(this, 1.0);
    const QPointF o(band.center().x() - 10 * s, band.center().y() - 7 * s);
    p.setPen(QPen(fg, std::max(1.0, s)));
    p.setBrush(fg);
    for (int i = 0; i < 3; ++i) {
      // The three lines lie at 2, 7 and 12 units below the top of the box.
      const double y = o.y() + (2 + 5 * i) * s;
      if (cell.drawing == Drawing::bullets) p.drawEllipse(QPointF(o.x() + 2 * s, y), 1.3 * s, 1.3 * s);
      // The clear drawing gets just its middle line here, starting at x = 7 where its circle of
      // radius 4 around x = 3 ends.
      if (cell.drawing != Drawing::clear || i == 1) p.drawLine(QPointF(o.x() + 7 * s, y), QPointF(o.x() + 20 * s, y));
    }
    if (cell.drawing == Drawing::numbers) {
      QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
      // Each digit's box is 6 high and starts at 5 * i - 1, so its centre, 5 * i + 2, falls on the
      // matching line.
      set_font_points(mono, 5, this);
      p.setFont(mono);
      for (int i = 0; i < 3; ++i)
        p.drawText(QRectF(o.x() - 2 * s, o.y() + (5 * i - 1) * s, 7 * s, 6 * s), Qt::AlignCenter, QString::number(i + 1));
    } else if (cell.drawing == Drawing::clear) {
      const QPointF ctr(o.x() + 3 * s, o.y() + 7 * s);
      p.drawEllipse(ctr, 4 * s, 4 * s);
      // The cross is drawn over the filled circle in a background colour, so it looks cut out; the
      // pen then returns to fg for the two shorter lines.
      p.setPen(QPen(hl ? c->sheet_card_selected_focus_background() : c->editor_background(), std::max(1.0, s)));
      p.drawLine(ctr + QPointF(-2 * s, -2 * s), ctr + QPointF(2 * s, 2 * s));
      p.drawLine(ctr + QPointF(-2 * s, 2 * s), ctr + QPointF(2 * s, -2 * s));
      p.setPen(QPen(fg, std::max(1.0, s)));
      p.drawLine(QPointF(o.x() + 10 * s, o.y() + 2 * s), QPointF(o.x() + 20 * s, o.y() + 2 * s));
      p.drawLine(QPointF(o.x() + 10 * s, o.y() + 12 * s), QPointF(o.x() + 20 * s, o.y() + 12 * s));
    }
    // The painter is shared by all cells, so the fill must not carry over into the next one.
    p.setBrush(Qt::NoBrush);
  }

  p.setFont(ui_font(10, this));
  p.setPen(fg);
  p.drawText(QRect(r.x(), r.y() + scale(30), r.width(), r.height() - scale(40)), Qt::AlignCenter,
             lang_res()->get(QLatin1String(cell.name)));
}

void TInsightForm::paintEvent(QPaintEvent*) {
  TznColors* c = colors();
  QImage canvas(size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(c->editor_background());
  {
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const int rh = scale(kRowHeight);
    for (int row = 0; row < row_count; ++row) {
      // Row bands and the highlight are painted before any cell, so that texts and drawings lie on
      // top of them.
      const QRect rr(0, grid_top() + row * rh, width(), rh);
      if (row == m_cur_row)
        p.fillRect(rr, c->insight_selected_row_background());
      else if (row < row_count - 1)
        p.fillRect(QRect(0, rr.bottom(), width(), scale(1)), c->insight_selected_row_background());
    }
    if (m_cur_row >= 0) {
      QRect hl = cell_rect(m_cur_row, m_cur_col).adjusted(scale(2), scale(2), -scale(2), -scale(2));
      // Scaling the total height and adding up scaled rows can round differently, so the last
      // row's highlight is measured from the form's bottom edge instead.
      if (m_cur_row == row_count - 1) hl.setBottom(height() - 1 - scale(2));
      QPainterPath path;
      path.addRoundedRect(QRectF(hl), scale(12), scale(12));
      p.fillPath(path, c->sheet_card_selected_focus_background());
    }
    for (int row = 0; row < row_count; ++row)
      for (int col = 0; col < col_count; ++col) draw_cell(p, row, col);
  }
  QPainter p(this);
  p.drawImage(0, 0, canvas);
  // The base's frame: the border line under the top band.
  p.fillRect(QRect(0, top_border(), width(), scale(1)), active() ? border_color() : inactive_border_color());
}

TInsightForm* create_insight_form(TznRVEditor* editor) {
  TInsightForm* form = TznBaseForm::create<TInsightForm>(editor->window());
  // The form is the adapter's parent and deletes it along with itself.
  form->set_delegate(new EditorDelegate(editor, form));
  editor->set_insight_popup(form);
  // Whichever goes first, the other forgets it: the popup goes with the editor, and an editor
  // that outlives its popup must not reach it any more.
  QObject::connect(editor, &QObject::destroyed, form, [form] { form->deleteLater(); });
  QPointer<TznRVEditor> ed(editor);
  QObject::connect(form, &QObject::destroyed, editor, [ed] {
    if (ed) ed->set_insight_popup(nullptr);
  });
  return form;
}
