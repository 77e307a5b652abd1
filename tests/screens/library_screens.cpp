// Screens of the library pane over the sample library: the folder tree with its fixed button
// row, the cards in their states (selected with and without the focus, hovered, empty, not
// downloaded, Chinese), the placeholder and both messages, the search box cut at the header
// line, and the dimming overlay.
#include <QApplication>
#include <QPainter>
#include <QTest>

#include "common/library_host.h"
#include "common/sample_library.h"
#include "common/test_support.h"
#include "foundation/ui/cursor.h"
#include "foundation/theme.h"
#include "foundation/utils.h"
#include "shell/library/edit_group_form.h"
#include "shell/library/search_panel.h"
#include <QMenu>
#include "foundation/ui/rv_single_line_editor.h"
#include "store/groups.h"
#include "store/library_ids.h"
#include "screens.h"

namespace {

using testsupport::LibraryHost;

void ensure_library() {
  static bool written = false;
  if (written) return;
  written = true;
  samplelib::write();
}

// A host showing the stored selection, loaded.
std::unique_ptr<LibraryHost> library(const QStringList& selection, QSize size = QSize(560, 640)) {
  ensure_library();
  samplelib::store_selection(selection);
  auto host = std::make_unique<LibraryHost>(QSize(scale(size.width()), scale(size.height())));
  group_tree()->reload_groups();
  host->load();
  return host;
}

void click_row(TznGroupsView* tree, const QString& guid, Qt::KeyboardModifiers mods = {}) {
  const TznGroupsViewGroup* row = tree->row_by_guid(guid);
  if (!row || !row->rect_valid) return;
  QTest::mouseClick(tree, Qt::LeftButton, mods, row->rect.center() + QPoint(row->rect.width() / 4, 0));
}

ScreenShot grab(LibraryHost& host) {
  host.settle();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  return ScreenShot{nullptr, host.window()->grab().toImage()};
}

}  // namespace

// Work selected with its cards; the first card selected while the list has the focus, the
// third hovered at rest; the empty and the not-downloaded sheets further down.
VELLO_SCREEN("library_cards_focused") {
  auto host = library({samplelib::kWork});
  TznSheetsView* cards = host->cards();
  cards->setFocus();
  if (TznSheetsViewSheet* c = cards->cards().value(2)) {
    const QPoint at = c->rect.center();
    set_ui_cursor_source([cards, at] { return cards->mapToGlobal(at); });
    QTest::mouseMove(cards, at);
    testsupport::wait_until([cards] {
      const TznSheetsViewSheet* h = cards->card_by_guid(cards->hovered_guid());
      return h && cards->card_draw_size(h).height() == scale(126);
    }, 1000);
    set_ui_cursor_source({});
  }
  return grab(*host);
}

// The same selection without the focus, scrolled to the empty and not-downloaded cards, with
// two cards selected.
VELLO_SCREEN("library_cards_unfocused") {
  auto host = library({samplelib::kWork});
  TznSheetsView* cards = host->cards();
  if (TznSheetsViewSheet* c = cards->cards().value(1))
    QTest::mouseClick(cards, Qt::LeftButton, Qt::ControlModifier, c->rect.center());
  host->tree()->setFocus();
  cards->set_top_offset(scale(132));
  return grab(*host);
}

// An empty folder: the placeholder card.
VELLO_SCREEN("library_placeholder") {
  auto host = library({samplelib::kEmpty});
  return grab(*host);
}

// No folder selected, and several empty folders selected: the two messages side by side.
VELLO_SCREEN("library_messages") {
  auto none = library({samplelib::kEmpty});
  click_row(none->tree(), samplelib::kEmpty, Qt::ControlModifier);
  const QImage a = grab(*none).image;
  none.reset();
  auto several = library({samplelib::kEmpty, samplelib::kPlans});
  const QImage b = grab(*several).image;
  QImage both(a.width() + b.width(), std::max(a.height(), b.height()), QImage::Format_ARGB32);
  both.fill(Qt::black);
  QPainter p(&both);
  p.drawImage(0, 0, a);
  p.drawImage(a.width(), 0, b);
  p.end();
  return ScreenShot{nullptr, both};
}

// "All" with the Chinese folder's sheets among them, the tree scrolled to its end, and the
// download mark on the "all" row.
VELLO_SCREEN("library_all") {
  auto host = library({GROUP_ALL}, QSize(560, 420));
  host->tree()->set_top_offset(10000);
  return grab(*host);
}

// The search: typed text, and the tree scrolled so that the search row lies halfway under the
// fixed header, where the box is cut.
VELLO_SCREEN("library_search_cut") {
  auto host = library({samplelib::kWork}, QSize(560, 360));
  TznGroupsView* tree = host->tree();
  click_row(tree, GROUP_SEARCH);
  host->settle();
  tree->search_panel()->editor()->insert_text_typing(QStringLiteral("plan"));
  tree->search_panel()->search_now();
  host->settle();
  tree->set_top_offset(scale(14));
  return grab(*host);
}

// The search box whole, with the focus.
VELLO_SCREEN("library_search") {
  auto host = library({samplelib::kReading}, QSize(560, 360));
  TznGroupsView* tree = host->tree();
  click_row(tree, GROUP_SEARCH);
  host->settle();
  tree->search_panel()->editor()->insert_text_typing(QStringLiteral("月光"));
  tree->search_panel()->search_now();
  host->settle();
  return grab(*host);
}

// The dimming overlay at its full alpha (the application switched away).
VELLO_SCREEN("library_overlay") {
  auto host = library({samplelib::kReading});
  host->view()->app_deactivate(false);
  return grab(*host);
}

namespace {
QImage grab_top(QWidget* w) {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  return w->grab().toImage();
}

// Pictures side by side on the window colour.
QImage side_by_side(const QList<QImage>& parts, QWidget* scale_by) {
  const int gap = scale(10, scale_by);
  int w = gap, h = 0;
  for (const QImage& i : parts) {
    w += i.width() + gap;
    h = std::max(h, i.height());
  }
  QImage out(w, h + 2 * gap, QImage::Format_ARGB32);
  out.fill(colors()->window_background());
  QPainter p(&out);
  int x = gap;
  for (const QImage& i : parts) {
    p.drawImage(x, gap, i);
    x += i.width() + gap;
  }
  return out;
}
}  // namespace

// The card menu on a selection of two cards (both outlined as targets) and the folder menu on
// a folder (outlined), each beside the pane.
VELLO_SCREEN("library_context_menus") {
  auto host = library({samplelib::kWork});
  TznSheetsView* cards = host->cards();
  TznGroupsView* tree = host->tree();
  QMenu* sm = create_sheets_menu(host->window());
  cards->set_sheets_menu(sm);
  QMenu* gm = create_groups_menu(host->window());
  tree->set_groups_menu(gm);
  if (cards->cards().size() > 2) {
    QTest::mouseClick(cards, Qt::LeftButton, {}, cards->cards()[0]->rect.center());
    QTest::mouseClick(cards, Qt::LeftButton, Qt::ControlModifier, cards->cards()[1]->rect.center());
    QTest::mouseClick(cards, Qt::RightButton, {}, cards->cards()[1]->rect.center());
  }
  const QImage sheet_menu = grab_top(sm);
  const QImage pane1 = grab(*host).image;
  sm->hide();
  if (const TznGroupsViewGroup* row = tree->row_by_guid(samplelib::kPersonal))
    QTest::mouseClick(tree, Qt::RightButton, {}, row->rect.center() + QPoint(row->rect.width() / 4, 0));
  const QImage folder_menu = grab_top(gm);
  const QImage pane2 = grab(*host).image;
  gm->hide();
  return {nullptr, side_by_side({pane1, sheet_menu, pane2, folder_menu}, host->window())};
}

// The edit popup over the folder row below the one it edits, and the icon picker.
VELLO_SCREEN("library_edit_popup") {
  auto host = library({samplelib::kWork});
  TznGroupsView* tree = host->tree();
  const TznGroupsViewGroup* row = tree->row_by_guid(samplelib::kPersonal);
  if (!row) return grab(*host);
  const QPoint at = row->rect.center() + QPoint(row->rect.width() / 4, 0);
  QTest::mouseDClick(tree, Qt::LeftButton, {}, at);
  QTest::mouseRelease(tree, Qt::LeftButton, {}, at);
  TEditGroupForm* f = edit_group_form();
  f->ppi_changed();
  f->theme_changed();
  const QImage pane = grab(*host).image;
  QImage composed = pane;
  if (f->isVisible()) {
    QPainter p(&composed);
    p.drawImage(host->window()->mapFromGlobal(f->pos()), grab_top(f));
  }
  f->icon_button_clicked();
  QImage picker;
  if (TGroupIconSelectForm* ps = f->icon_select_form()) {
    ps->ppi_changed();
    ps->theme_changed();
    picker = grab_top(ps);
  }
  f->close_editing(false);
  return {nullptr, side_by_side({composed, picker}, host->window())};
}

// Both insertion lines: a card dragged over the manual folder's list, and a folder dragged
// between two rows of the tree.
VELLO_SCREEN("library_insertion_lines") {
  auto host = library({samplelib::kWork});
  TznSheetsView* cards = host->cards();
  TznGroupsView* tree = host->tree();
  if (cards->cards().size() > 2) {
    TznSheetsViewSheet* first = cards->cards()[0];
    QTest::mouseClick(cards, Qt::LeftButton, {}, first->rect.center());
    QTest::mousePress(cards, Qt::LeftButton, {}, first->rect.center());
    QTest::mouseMove(cards, first->rect.center() + QPoint(0, scale(20, cards)));
    TznSheetsViewSheet* third = cards->cards()[2];
    cards->drag_over(QPoint(third->rect.center().x(), third->rect.top() - scale(4, cards)));
  }
  if (const TznGroupsViewGroup* reading = tree->row_by_guid(samplelib::kReading)) {
    tree->start_dragging(samplelib::kJapan);
    tree->drag_over(QPoint(scale(60, tree), reading->rect.top()));
  }
  ScreenShot shot = grab(*host);
  host->view()->end_drag();
  return shot;
}
