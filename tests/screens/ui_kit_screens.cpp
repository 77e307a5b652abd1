// Screens of the overlay scroll bars, the scrolling view base, the owner-drawn menus and the
// auto-hiding menu bar.
#include <QPainter>

#include "foundation/theme.h"
#include "foundation/ui/scroll_bar.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "screens.h"

namespace {

// A panel with lines of text under its bars, as a scrolled view shows them.
class Lines : public QWidget {
 public:
  explicit Lines(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colors()->window_background());
    p.setFont(ui_font(10, window()));
    p.setPen(colors()->text());
    const int row = scale(24, window());
    for (int i = 0, y = scale(6, window()); y < height(); ++i, y += row)
      p.drawText(scale(10, window()), y, width(), row, Qt::AlignVCenter,
                 QStringLiteral("Line %1 of a long sheet that scrolls under its bars").arg(i + 1));
  }
};

}  // namespace

VELLO_SCREEN("scroll_bars") {
  auto window = std::make_unique<QWidget>();
  QWidget* w = window.get();
  w->resize(scale(560, w), scale(220, w));
  const int gap = scale(10, w);
  const int pw = (w->width() - 3 * gap) / 2;
  // Left: both bars in the background colour, the vertical one in the middle of its content.
  auto* left = new Lines(w);
  left->setGeometry(gap, gap, pw, w->height() - 2 * gap);
  auto* v = new TznScrollBar(left, w);
  v->set_color(colors()->window_background());
  v->set_content_height(left->height() * 3);
  v->start_showing(left->height());
  auto* h = new TznHScrollBar(left, w);
  h->set_color(colors()->window_background());
  h->set_content_width(left->width() * 2);
  h->start_showing(left->width() / 4);
  // Right: the translucent (blurred) vertical bar over very long content: the shortest thumb.
  auto* right = new Lines(w);
  right->setGeometry(2 * gap + pw, gap, pw, w->height() - 2 * gap);
  auto* vb = new TznScrollBar(right, w);
  vb->set_color(colors()->window_background());
  vb->set_blur(true);
  vb->set_content_height(right->height() * 100);
  vb->start_showing(right->height() * 30);
  return {std::move(window), {}};
}
