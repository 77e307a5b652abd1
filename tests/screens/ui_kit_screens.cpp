// Screens of the overlay scroll bars, the scrolling view base, the owner-drawn menus and the
// auto-hiding menu bar.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "foundation/messages.h"
#include "foundation/theme.h"
#include "foundation/ui/base_view.h"
#include "foundation/ui/menu_bar.h"
#include "foundation/ui/menu_utils.h"
#include "foundation/ui/scroll_bar.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "screens.h"

namespace {

// A panel with lines of text under its bars, as a scrolled view shows them.
class Lines : public QWidget {
 public:
  // Qt does not clear the background of an opaque widget, so paintEvent must cover the whole area
  // itself; it fills rect() first.
  explicit Lines(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colors()->window_background());
    p.setFont(ui_font(10, window()));
    p.setPen(colors()->text());
    const int row = scale(24, window());
    // Rows are drawn until one would start below the widget, so the last may be cut. With unscaled
    // numbers and a height of 200, y runs from 6 to 198: nine lines, the ninth showing two pixels.
    for (int i = 0, y = scale(6, window()); y < height(); ++i, y += row)
      p.drawText(scale(10, window()), y, width(), row, Qt::AlignVCenter,
                 QStringLiteral("Line %1 of a long sheet that scrolls under its bars").arg(i + 1));
  }
};

// A list of cards under a fixed header and footer, scrolled so that cards, lines and texts are
// cut by both bands.
class CardList : public TznBaseView {
 public:
  CardList(QWidget* owner, QWidget* form) : TznBaseView(owner, form) {}
  void setup() {
    set_fixed_header(scale(40));
    set_fixed_footer(scale(30));
  }

 protected:
  void apply_theme() override { set_color(colors()->window_background()); }
  // Cards are laid out from the top of the content, without subtracting the scroll offset here.
  // The two bands come after the cards in the drawing order; drawn earlier, they would be painted
  // over by the cards passing under them. The result is the content height.
  int draw_content() override {
    TznColors* c = colors();
    const QFont f = ui_font(10, m_form);
    const int row = scale(56), gap = scale(8), w = width() - 2 * gap;
    int y = gap;
    for (int i = 0; i < 12; ++i, y += row) {
      const QRect card(gap, y, w, row - gap);
      // The third card is the selected one. Odd indexes get the Chinese title, so both scripts are
      // cut by the bands.
      const bool sel = i == 2;
      const QColor bg = sel ? c->sheet_card_selected_focus_background() : c->button_background();
      fill_round_rect(card, bg, 255, scale(6), true);
      draw_text(i % 2 ? QStringLiteral("卡片 %1：中文标题").arg(i + 1) : QStringLiteral("Card %1: a sheet title").arg(i + 1),
                f, sel ? c->sheet_card_selected_focus_text() : c->text(), 255,
                QRect(card.x() + scale(10), card.y(), card.width() - scale(20), card.height() / 2 + scale(4)), bg, 255,
                false);
      draw_line(QPointF(card.x() + scale(10), card.y() + card.height() - scale(12)),
                QPointF(card.right() - scale(10), card.y() + card.height() - scale(12)), 1, c->editor_flag(), 255);
    }
    // The fixed bands.
    fill_round_rect(QRect(0, 0, width(), fixed_header()), c->window_background(), 255, 0, false, true);
    draw_text(QStringLiteral("Header (fixed)"), ui_font(11, m_form, true), c->text(), 255,
              QRect(gap, 0, w, fixed_header()), QColor(), 0, false, true);
    // The footer is placed from the bottom of the view, not of the content: in a view 300 high
    // with a 30 footer it starts at 270.
    fill_round_rect(QRect(0, height() - fixed_footer(), width(), fixed_footer()), c->window_background(), 255, 0,
                    false, false, true);
    draw_text(QStringLiteral("Footer (fixed)"), f, c->gray_text(), 255,
              QRect(gap, height() - fixed_footer(), w, fixed_footer()), QColor(), 0, true, false, true);
    // With unscaled numbers this is 8 + 12 * 56 = 680: the last card ends at 672, plus one gap.
    return y;
  }
};

// A window that says whether it is in full screen.
class FullScreenAnswer : public QWidget {
 public:
  bool full = false;

 protected:
  // Fills in the result of the full-screen query, which the menu bar's window is asked through the
  // bus. Other bus messages are also reported as handled, with their result untouched; ordinary
  // events go on to QWidget.
  bool event(QEvent* e) override {
    if (e->type() == TznBusEvent::event_type()) {
      auto* be = static_cast<TznBusEvent*>(e);
      if (be->msg == MSG_QUERY_FULL_SCREEN) be->result = full ? 1 : 0;
      return true;
    }
    return QWidget::event(e);
  }
};

// Gives one entry of each kind: with a shortcut, checked, disabled, and with a submenu, which
// comes last. "&&" shows a single ampersand, while "&N" marks an access key. init_menu runs once
// the entries are in. The parent owns the menu.
QMenu* sample_menu(QWidget* parent) {
  auto* m = new QMenu(parent);
  m->addAction(QStringLiteral("&New sheet"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  m->addAction(QStringLiteral("Zoom in"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
  m->addSeparator();
  QAction* wrap = m->addAction(QStringLiteral("Wrap lines"));
  wrap->setCheckable(true);
  wrap->setChecked(true);
  QAction* off = m->addAction(QStringLiteral("Save && close"));
  off->setEnabled(false);
  off->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Comma));
  QMenu* sub = m->addMenu(QStringLiteral("Window"));
  sub->addAction(QStringLiteral("Mind map"));
  menu_utils()->init_menu(m);
  return m;
}

// popup() returns at once, unlike exec(), so the code can go on to highlight an entry and grab the
// open menu. A null action leaves the highlight alone.
QImage grab_popup(QMenu* m, QAction* active) {
  m->popup(QPoint(20, 20));
  (void)QTest::qWaitForWindowExposed(m);
  if (active) m->setActiveAction(active);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const QImage img = m->grab().toImage();
  m->hide();
  return img;
}

}  // namespace

VELLO_SCREEN("base_view_scrolled") {
  auto window = std::make_unique<QWidget>();
  QWidget* w = window.get();
  w->resize(scale(360, w), scale(300, w));
  auto* view = TznBaseView::create<CardList>(w, w);
  view->setup();
  view->setGeometry(w->rect());
  view->set_loaded(true);
  view->repaint();
  // Must come before the offset is set: until the content has been drawn once, the view does not
  // know how far it can scroll.
  view->render_view();  // learns the content height
  // Unscaled this is 123, not a whole number of 56-pixel rows (two make 112), so the edges fall
  // inside cards.
  view->set_top_offset(scale(100, w) + scale(23, w));
  view->scrollbar()->start_showing(view->top_offset());
  return {std::move(window), {}};
}

VELLO_SCREEN("menus") {
  // Owns both menus and frees them on return; the grabbed images do not depend on it.
  QWidget owner;
  owner.resize(10, 10);
  QMenu* m = sample_menu(&owner);
  set_menu_form(m, &owner);
  const QImage normal = grab_popup(m, m->actions().at(0));
  set_menu_tag(m, 1);
  QMenu* wide = sample_menu(&owner);
  set_menu_tag(wide, 1);
  // The last entry is the "Window" submenu.
  const QImage sub_selected = grab_popup(wide, wide->actions().last());
  // The extra 30 in width is a margin of 10 at the left, between the menus and at the right; the
  // extra 20 in height is 10 above and below the taller one.
  QImage out(normal.width() + sub_selected.width() + scale(30, &owner),
             std::max(normal.height(), sub_selected.height()) + scale(20, &owner), QImage::Format_ARGB32);
  out.fill(colors()->button_background());
  QPainter p(&out);
  p.drawImage(scale(10, &owner), scale(10, &owner), normal);
  p.drawImage(normal.width() + scale(20, &owner), scale(10, &owner), sub_selected);
  return {nullptr, out};
}

VELLO_SCREEN("menu_bar_states") {
  // One bar per state, each in its own window, stacked: plain; close hovered; maximise
  // pressed; hide button shown and hovered with minimise hidden; the restore glyph of a window
  // in full screen with a drop-down button hovered.
  QWidget probe;
  // The probe is not shown; it only gives scale() a widget to work from.
  const int width = scale(520, &probe), bh = scale(30, &probe), gap = scale(6, &probe);
  // Unscaled, the height is 5 * 36 + 6 = 186, and the bars start at 6, 42, 78, 114 and 150.
  QImage out(width, 5 * (bh + gap) + gap, QImage::Format_ARGB32);
  out.fill(colors()->button_background());
  QPainter painter(&out);
  for (int i = 0; i < 5; ++i) {
    // A new window for each state, so no hover or press carries over to the next bar.
    FullScreenAnswer w;
    w.full = i == 4;
    w.resize(width, bh);
    auto* bar = new TznMenuBar(&w, &w, &w);
    bar->setGeometry(0, 0, width, bh);
    bar->set_menus({sample_menu(&w), sample_menu(&w), sample_menu(&w)},
                   {QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&View")});
    if (i == 3) {
      bar->set_show_hide_button(true);
      bar->set_show_minimize_button(false);
    }
    w.show();
    (void)QTest::qWaitForWindowExposed(&w);
    // The real pointer may happen to be where the window opens; the Leave event clears a hover it
    // caused.
    for (TznToolButton* b : bar->buttons()) {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(b, &leave);
    }
    switch (i) {
      case 1:
        QTest::mouseMove(bar, bar->close_rect().center());
        break;
      case 2:
        QTest::mouseMove(bar, bar->max_rect().center());
        // The button stays down until after the grab, so that the picture shows it pressed.
        QTest::mousePress(bar, Qt::LeftButton, {}, bar->max_rect().center());
        break;
      case 3:
        QTest::mouseMove(bar, bar->hidebtn_rect().center());
        break;
      case 4: {
        // The hover is sent straight to the second button as an event, so it does not depend on
        // the real pointer.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(bar->buttons().at(1), &enter);
        break;
      }
      default:
        break;
    }
    for (int k = 0; k < 3; ++k) QApplication::processEvents();
    painter.drawImage(0, gap + i * (bh + gap), bar->grab().toImage());
    // Released at the corner, away from the maximise button, so that the press does not end as a
    // click on it.
    if (i == 2) QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(1, 1));
    w.hide();
  }
  return {nullptr, out};
}

VELLO_SCREEN("scroll_bars") {
  auto window = std::make_unique<QWidget>();
  QWidget* w = window.get();
  w->resize(scale(560, w), scale(220, w));
  const int gap = scale(10, w);
  // Two equal panels with a gap before, between and after: unscaled, (560 - 30) / 2 = 265, so the
  // right one starts at 285 and ends 10 short of the window's edge.
  const int pw = (w->width() - 3 * gap) / 2;
  // Left: both bars in the background colour, the vertical one in the middle of its content.
  auto* left = new Lines(w);
  left->setGeometry(gap, gap, pw, w->height() - 2 * gap);
  auto* v = new TznScrollBar(left, w);
  v->set_color(colors()->window_background());
  v->set_content_height(left->height() * 3);
  // Three heights of content leave two to scroll, so an offset of one height is the middle.
  v->start_showing(left->height());
  auto* h = new TznHScrollBar(left, w);
  h->set_color(colors()->window_background());
  h->set_content_width(left->width() * 2);
  // The content is twice the width, which leaves one width to scroll; this offset is a quarter of
  // the way.
  h->start_showing(left->width() / 4);
  // Right: the translucent (blurred) vertical bar over very long content: the shortest thumb.
  auto* right = new Lines(w);
  right->setGeometry(2 * gap + pw, gap, pw, w->height() - 2 * gap);
  auto* vb = new TznScrollBar(right, w);
  vb->set_color(colors()->window_background());
  vb->set_blur(true);
  // A thumb in true proportion would be a hundredth of the view, 2 pixels of 200, so the minimum
  // length applies.
  vb->set_content_height(right->height() * 100);
  vb->start_showing(right->height() * 30);
  return {std::move(window), {}};
}
