/*
 * Draws and measures menu items through a proxy style, and reports the closing of a menu through
 * an application-wide event filter. MenuStyle keeps no state: it forwards to the static draw_item
 * and measure_item, which share their offsets and find the window that scales them through
 * menu_form. The filter turns Show and Hide into menu_shown and menu_hidden, which move a menu
 * from m_popup_menu into m_opened_menu_handles and out again, so a menu must be announced before
 * it shows and its callback registered before it hides. Containers keyed by raw pointers depend on
 * watch, whose destroyed connection removes a dead menu's entries.
 */
#include "foundation/ui/menu_utils.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <cmath>

#include "foundation/images.h"
#include "foundation/theme.h"
#include "foundation/ui/ui_common.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

namespace {

TznMenuUtils* g_menu_utils = nullptr;
// Both values live on the QMenu as dynamic properties, so they go with the menu and forget has
// nothing to clear for them.
const char kTagProperty[] = "vello_menu_tag";
const char kFormProperty[] = "vello_menu_form";

// The style of our menus: items, panel and margins are ours; everything else is the
// application's style.
class MenuStyle : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    if (element == CE_MenuItem) {
      if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt)) {
        TznMenuUtils::draw_item(p, qobject_cast<const QMenu*>(w), *mi);
        return;
      }
    }
    // These areas get the plain background, so the base style's colours do not show around our
    // items.
    if (element == CE_MenuEmptyArea || element == CE_MenuScroller || element == CE_MenuTearoff) {
      p->fillRect(opt->rect, colors()->window_background());
      return;
    }
    QProxyStyle::drawControl(element, opt, p, w);
  }
  void drawPrimitive(PrimitiveElement element, const QStyleOption* opt, QPainter* p, const QWidget* w) const override {
    // The frame element is swallowed without painting; passing it on would let the base style draw
    // a border around the panel.
    if (element == PE_PanelMenu || element == PE_FrameMenu) {
      if (element == PE_PanelMenu) p->fillRect(opt->rect, colors()->window_background());
      return;
    }
    QProxyStyle::drawPrimitive(element, opt, p, w);
  }
  QSize sizeFromContents(ContentsType type, const QStyleOption* opt, const QSize& size, const QWidget* w) const override {
    // The size Qt proposes is ignored for items, because draw_item uses its own columns for check
    // mark, text and shortcut.
    if (type == CT_MenuItem) {
      if (auto* mi = qstyleoption_cast<const QStyleOptionMenuItem*>(opt))
        return TznMenuUtils::measure_item(qobject_cast<const QMenu*>(w), mi->text,
                                          mi->menuItemType == QStyleOptionMenuItem::Separator);
    }
    return QProxyStyle::sizeFromContents(type, opt, size, w);
  }
  int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
    // With zero margins the items reach the menu's edges and the selection fills the whole width;
    // the indents are made inside draw_item instead.
    switch (m) {
      case PM_MenuPanelWidth:
      case PM_MenuHMargin:
      case PM_MenuVMargin:
      case PM_MenuDesktopFrameWidth:
        return 0;
      default:
        return QProxyStyle::pixelMetric(m, opt, w);
    }
  }
  int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override {
    if (hint == SH_Menu_FadeOutOnHide) return 0;
    return QProxyStyle::styleHint(hint, opt, w, ret);
  }
};

// Qt hands over an item's text as caption, tab, shortcut: "&Open\tCtrl+O" gives "&Open" here and
// "Ctrl+O" in shortcut_part. Text without a tab is all caption.
QString caption_part(const QString& text) {
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  return tab < 0 ? text : text.left(tab);
}

QString shortcut_part(const QString& text) {
  const qsizetype tab = text.indexOf(QLatin1Char('\t'));
  if (tab < 0) return {};
  // The native text is parsed back into a key sequence so that shortcut_text can apply its own
  // spellings to it.
  return shortcut_text(QKeySequence::fromString(text.mid(tab + 1), QKeySequence::NativeText));
}

}  // namespace

// A null menu and a menu without the property both give 0, so 0 means no tag.
int menu_tag(const QMenu* menu) { return menu ? menu->property(kTagProperty).toInt() : 0; }
void set_menu_tag(QMenu* menu, int tag) {
  if (menu) menu->setProperty(kTagProperty, tag);
}

void set_menu_form(QMenu* menu, QWidget* form) {
  if (menu) menu->setProperty(kFormProperty, QVariant::fromValue(static_cast<QObject*>(form)));
}

// A form set on the menu itself wins. Otherwise the walk goes up past parent menus to the first
// other widget and takes its window; a null menu, or a chain that ends without such a widget,
// gives null.
QWidget* menu_form(const QMenu* menu) {
  if (!menu) return nullptr;
  if (auto* f = qobject_cast<QWidget*>(menu->property(kFormProperty).value<QObject*>())) return f;
  QWidget* p = menu->parentWidget();
  while (auto* m = qobject_cast<QMenu*>(p)) p = m->parentWidget();  // a sub-menu: its top menu's form
  return p ? p->window() : nullptr;
}

QString shortcut_text(const QKeySequence& shortcut) {
  if (shortcut.isEmpty()) return {};
  const QKeyCombination k = shortcut[0];
  const Qt::KeyboardModifiers mods = k.keyboardModifiers();
  // The fixed spellings need exactly one key combination with exactly these modifiers. "Ctrl+K,
  // Ctrl+/" has a count of 2 and so falls through to the native text.
  if (shortcut.count() == 1 && mods == Qt::ControlModifier) {
    switch (k.key()) {
      case Qt::Key_Plus: return QStringLiteral("Ctrl++");
      case Qt::Key_Minus: return QStringLiteral("Ctrl+-");
      case Qt::Key_Slash: return QStringLiteral("Ctrl+/");
      case Qt::Key_QuoteLeft: return QStringLiteral("Ctrl+`");
      default: break;
    }
  }
  if (shortcut.count() == 1 && mods == (Qt::ControlModifier | Qt::AltModifier) && k.key() == Qt::Key_Comma)
    return QStringLiteral("Ctrl+Alt+,");
  return shortcut.toString(QKeySequence::NativeText);
}

// ---------------------------------------------------------------- TznMenuUtils

TznMenuUtils* menu_utils() {
  if (!g_menu_utils) g_menu_utils = new TznMenuUtils;
  return g_menu_utils;
}

void finalize_menu_utils() {
  delete g_menu_utils;
  // Cleared so that a later menu_utils() call creates a new object instead of returning the freed
  // one.
  g_menu_utils = nullptr;
}

TznMenuUtils::TznMenuUtils() {
  m_style = new MenuStyle;
  // As a child object the style is freed by the QObject destructor, which runs after the body of
  // ~TznMenuUtils; that body can therefore still compare menus' styles with m_style.
  m_style->setParent(this);
  // These two settings apply to the whole application, not just to menus passed to init_menu.
  QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
  QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);
  if (qApp) qApp->installEventFilter(this);
}

TznMenuUtils::~TznMenuUtils() {
  if (qApp) qApp->removeEventFilter(this);
  // Menus still alive go back to the application's style before ours is freed.
  for (const QPointer<QObject>& o : m_menu_handles)
    if (auto* m = qobject_cast<QMenu*>(o.data()); m && m->style() == m_style) m->setStyle(nullptr);
}

void TznMenuUtils::watch(QMenu* menu) {
  // One destroyed connection per menu is enough. forget takes the menu out of m_watched, so a new
  // menu allocated at the same address is connected again.
  if (m_watched.contains(menu)) return;
  m_watched.insert(menu);
  connect(menu, &QObject::destroyed, this, [this](QObject* o) { forget(o); });
}

// Runs while the menu is being destroyed, so the pointer serves only as a key and is not
// dereferenced. A QPointer to the dying object may already read null, which is why null entries
// are removed too.
void TznMenuUtils::forget(QObject* menu) {
  m_watched.remove(menu);
  m_menu_callbacks.remove(menu);
  m_opened_menu_handles.remove(menu);
  m_menu_handles.removeIf([menu](const QPointer<QObject>& m) { return !m || m.data() == menu; });
  if (m_popup_menu.data() == menu) m_popup_menu = nullptr;
}

// Can be repeated, for instance after adding actions: the menu keeps one entry in m_menu_handles
// while style and background are applied again. A widget's style does not pass to its child menus,
// so each sub-menu is visited through init_menuitem.
void TznMenuUtils::init_menu(QMenu* menu) {
  if (!menu) return;
  watch(menu);
  bool known = false;
  for (const QPointer<QObject>& m : m_menu_handles) known = known || m.data() == menu;
  if (!known) m_menu_handles.append(menu);
  menu->setStyle(m_style);
  set_menu_background(menu);
  for (QAction* a : menu->actions()) init_menuitem(a);
}

void TznMenuUtils::init_menuitem(QAction* item, const QString& caption) {
  if (!item) return;
  item->setText(caption);
  if (QMenu* sub = item->menu()) init_menu(sub);
}

void TznMenuUtils::init_menuitem(QAction* item) {
  if (item && item->menu()) init_menu(item->menu());
}

void TznMenuUtils::set_menu_background(QMenu* menu) {
  if (!menu) return;
  QPalette pal = menu->palette();
  pal.setColor(QPalette::Window, colors()->window_background());
  menu->setPalette(pal);
  for (QAction* a : menu->actions())
    if (QMenu* sub = a->menu()) set_menu_background(sub);
  menu->update();
}

// Only the palettes need renewing, since draw_item reads the theme's colours at each paint.
// Entries whose menu is gone cast to null and are skipped.
void TznMenuUtils::theme_changed() {
  for (const QPointer<QObject>& m : m_menu_handles)
    if (auto* menu = qobject_cast<QMenu*>(m.data())) set_menu_background(menu);
}

// A new announcement overwrites an unused one, and null withdraws it.
void TznMenuUtils::popup_menu(QMenu* menu) { m_popup_menu = menu; }

QMenu* TznMenuUtils::announced_menu() const { return qobject_cast<QMenu*>(m_popup_menu.data()); }

void TznMenuUtils::register_menu_callback(QMenu* menu, QObject* receiver, std::function<void()> callback) {
  if (!menu) return;
  watch(menu);
  Callback cb;
  cb.receiver = receiver;
  // A QPointer reads null both when no receiver was given and when the receiver has died. This
  // flag tells them apart: the first callback still runs, the second is dropped in menu_hidden.
  cb.has_receiver = receiver != nullptr;
  cb.fn = std::move(callback);
  m_menu_callbacks.insert(menu, std::move(cb));
}

void TznMenuUtils::unreigster_menu_callback(QMenu* menu) { m_menu_callbacks.remove(menu); }

bool TznMenuUtils::has_callback(const QMenu* menu) const {
  return m_menu_callbacks.contains(const_cast<QMenu*>(menu));
}

bool TznMenuUtils::is_menu_opened(const QMenu* menu) const {
  return m_opened_menu_handles.contains(const_cast<QMenu*>(menu));
}

int TznMenuUtils::opened_menu_count() const { return static_cast<int>(m_opened_menu_handles.size()); }

bool TznMenuUtils::eventFilter(QObject* watched, QEvent* event) {
  // The filter sees events of all the application's objects, so the cheap type test comes before
  // the cast. The base call returns false, so the event still reaches its target.
  if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
    if (auto* menu = qobject_cast<QMenu*>(watched)) {
      if (event->type() == QEvent::Show)
        menu_shown(menu);
      else
        menu_hidden(menu);
    }
  }
  return QObject::eventFilter(watched, event);
}

// If A is announced and B shows first, the early return leaves the announcement of A in place.
void TznMenuUtils::menu_shown(QMenu* menu) {
  // Only the announced menu pairs; the announcement is used up.
  if (!m_popup_menu || m_popup_menu.data() != static_cast<QObject*>(menu)) return;
  m_popup_menu = nullptr;
  // An announced menu need not have been through init_menu, so it is watched here; otherwise its
  // pointer could stay in the opened set after it is destroyed.
  watch(menu);
  m_opened_menu_handles.insert(menu);
}

void TznMenuUtils::menu_hidden(QMenu* menu) {
  // The pair ends before the callback runs, so is_menu_opened is already false inside it. The
  // registration itself stays in the hash and serves the menu's next announced showing.
  if (!m_opened_menu_handles.remove(menu)) return;
  auto it = m_menu_callbacks.find(menu);
  if (it == m_menu_callbacks.end()) return;
  if (it->has_receiver && !it->receiver) {  // its receiver is gone: the callback goes too
    m_menu_callbacks.erase(it);
    return;
  }
  const std::function<void()> fn = it->fn;  // the callback may re-register or free things
  if (fn) fn();
}

// Widths follow from the text without its mnemonic mark, as draw_item hides it. Before scaling, a
// text 100 px wide gives 140, raised to 200 when the tag is 1. A separator has a fixed size.
QSize TznMenuUtils::measure_item(const QMenu* menu, const QString& text, bool separator) {
  const QWidget* form = menu_form(menu);
  if (separator) return QSize(scale(40, form), scale(10, form));
  const QFontMetrics fm(ui_font(10, form));
  const QString shortcut = shortcut_part(text);
  int w = scale(40, form) + fm.horizontalAdvance(strip_mnemonic(caption_part(text)) + QLatin1Char(' ') + shortcut);
  if (menu_tag(menu) == 1) w = std::max(w, scale(200, form));
  return QSize(w, scale(25, form));
}

void TznMenuUtils::draw_item(QPainter* p, const QMenu* menu, const QStyleOptionMenuItem& opt) {
  const QWidget* form = menu_form(menu);
  TznColors* c = colors();
  const QRect r = opt.rect;
  // Font, pen and render hint are changed below; each way out must restore, or they would carry
  // over to whatever the painter draws next.
  p->save();
  if (opt.menuItemType == QStyleOptionMenuItem::Separator) {
    p->fillRect(r, c->window_background());
    const int y = r.top() + r.height() / 2;
    // Both corners share one y, which makes the rectangle 1 px high. Unscaled, an item from x 0
    // with width 100 gets a line from 20 to 94.
    p->fillRect(QRect(QPoint(r.left() + scale(20, form), y), QPoint(r.right() - scale(5, form), y)), c->editor_flag());
    p->restore();
    return;
  }
  const bool selected = opt.state & QStyle::State_Selected;
  const bool enabled = opt.state & QStyle::State_Enabled;
  p->fillRect(r, selected ? c->sheet_card_selected_focus_background() : c->window_background());
  // Disabled beats selected.
  const QColor fg = !enabled ? c->gray_text() : selected ? c->sheet_card_selected_focus_text() : c->text();
  p->setFont(ui_font(10, form));
  p->setPen(fg);
  // The text starts at 32, just right of the 30-wide box in which the check mark is centred.
  const QRect text_rect(r.left() + scale(32, form), r.top(), r.width() - scale(32, form), r.height());
  // "&&" shows one "&"; a single "&" marks the mnemonic and is not shown.
  p->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
              caption_part(opt.text));
  const QString shortcut = shortcut_part(opt.text);
  if (!shortcut.isEmpty()) {
    const QRect sc(r.left(), r.top(), r.width() - scale(15, form), r.height());
    p->drawText(sc, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shortcut);
  }
  if (opt.checked && opt.checkType != QStyleOptionMenuItem::NotCheckable) {
    // The white image also serves a selected item in the light theme, where it lies on the
    // selection colour.
    const bool white = theme_mgr()->is_dark() || selected;
    const QImage img = TznImages::load_image(white ? QStringLiteral("checked_w") : QStringLiteral("checked"),
                                             form ? form->window() : nullptr);
    if (!img.isNull()) {
      const int box = scale(30, form);
      p->drawImage(r.left() + (box - img.width()) / 2, r.top() + (r.height() - img.height()) / 2, img);
    }
  }
  if (opt.menuItemType == QStyleOptionMenuItem::SubMenu) {
    // Our own sub-menu arrow (Qt draws none in this style): white in the dark theme.
    const int right = r.left() + r.width();
    const int item_h = r.height();
    const int a = plat::ppi_of(form) >= 144 ? 5 : plat::primary_ppi() >= 192 ? 2 : 4;
    int h = static_cast<int>(std::lround(scale_primary_f(7.49)));
    int w = static_cast<int>(std::lround(scale_primary_f(4)));
    int e = static_cast<int>(std::lround(scale_primary_f(10)));
    // g is the gap above an arrow sized by the primary screen's scale. If that scale leaves the
    // values unchanged, h is 7; with a = 4 and an item height of 25, g = (25 - 7 - 4) / 2 = 7 and
    // this arrow is used. At g of 6 or less, as when h is large for the item, the arrow is sized
    // by the form's scale and centred.
    const int g = (item_h - h - a) / 2;
    int y0, x;
    if (g > 6) {
      y0 = r.top() + g;
      x = right - e - 1;
    } else {
      w = scale(4, form);
      h = scale(7, form);
      e = scale(10, form);
      y0 = r.top() + (item_h - h) / 2;
      x = right - e;
    }
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(QPen(theme_mgr()->is_dark() ? QColor(Qt::white) : c->text(), 1));
    // The two strokes meet at the arrow's tip, halfway down. With h = 7 and y0 = 7 the first runs
    // from y 6 to 10 and the second from 15 back to 10.
    p->drawLine(QPointF(x, y0 - 1), QPointF(x + w, y0 + h / 2));
    p->drawLine(QPointF(x, y0 + h + 1), QPointF(x + w + 1, y0 + h / 2));
  }
  p->restore();
}
