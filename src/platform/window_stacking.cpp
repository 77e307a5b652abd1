/*
 * Answers which of two top-level windows is on top from two sources, the X server first and then
 * an order recorded in this process. The recorded order is a rising counter: an application-wide
 * event filter and raise_window stamp its next value on a window as a dynamic property, and
 * tracked_stacked_below compares two stamps. An empty optional means that a source cannot tell,
 * which is what sends stacked_below on to the next one.
 */
#include "platform/window_stacking.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace plat {

namespace {

constexpr const char* kSeqProperty = "vello_stacking_seq";
quint64 g_seq = 0;

// The filter sees the events of child widgets too, so isWindow() keeps them from taking numbers.
// Show A (1), show B (2), activate A (3): A now holds 3 against 2 and counts as the upper one.
void note_on_top(QWidget* w) {
  if (w && w->isWindow()) w->setProperty(kSeqProperty, QVariant::fromValue(++g_seq));
}

class StackingRecorder : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // A window comes up on top when it is shown and when it is activated (a click on it, the
    // window manager, activateWindow).
    if ((e->type() == QEvent::Show || e->type() == QEvent::WindowActivate) && watched->isWidgetType())
      note_on_top(static_cast<QWidget*>(watched));
    // The recorder only watches: returning true would keep the event from its receiver.
    return false;
  }
};

StackingRecorder* g_recorder = nullptr;

bool shown_window(const QWidget* w) { return w && w->isWindow() && w->isVisible(); }

// xcb hands its replies over as malloc'ed memory that the caller must release with free.
template <typename T>
using XReply = std::unique_ptr<T, decltype(&std::free)>;

// The children of a window, bottom to top, with its root and parent.
struct XTree {
  xcb_window_t root = 0;
  xcb_window_t parent = 0;
  std::vector<xcb_window_t> children;
};

std::optional<XTree> query_tree(xcb_connection_t* c, xcb_window_t w) {
  XReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
  if (!r) return std::nullopt;
  XTree t;
  t.root = r->root;
  t.parent = r->parent;
  const xcb_window_t* kids = xcb_query_tree_children(r.get());
  // The ids lie inside the reply, so they are copied out before it is freed on return.
  t.children.assign(kids, kids + xcb_query_tree_children_length(r.get()));
  return t;
}

// The window manager's list of client windows, bottom to top; empty when none runs.
std::vector<xcb_window_t> client_stacking(xcb_connection_t* c, xcb_window_t root) {
  static const char kName[] = "_NET_CLIENT_LIST_STACKING";
  // The 1 asks for the atom only if it already exists; otherwise the reply carries XCB_ATOM_NONE.
  XReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr),
                                       &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return {};
  XReply<xcb_get_property_reply_t> prop(
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr),
      &std::free);
  if (!prop || prop->type != XCB_ATOM_WINDOW || prop->format != 32) return {};
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(prop.get()));
  // The length is in bytes and an id takes four: 12 bytes are 3 windows.
  return std::vector<xcb_window_t>(ids, ids + xcb_get_property_value_length(prop.get()) / 4);
}

// The child of the root that holds the window (its window manager's frame, or itself).
xcb_window_t root_child_of(xcb_connection_t* c, xcb_window_t w, xcb_window_t root) {
  // A client may sit several levels deep inside its frame, so the walk goes up until the parent is
  // the root. The 64 steps bound it if the tree changes meanwhile; 0 means not found.
  for (int depth = 0; depth < 64 && w; ++depth) {
    const std::optional<XTree> t = query_tree(c, w);
    if (!t) return 0;
    if (t->parent == root) return w;
    w = t->parent;
  }
  return 0;
}

int index_of(const std::vector<xcb_window_t>& list, xcb_window_t w) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == w) return int(i);
  return -1;
}

// internalWinId() only reads the id, where winId() would create a native window as a side effect.
xcb_window_t x_id(const QWidget* w) {
  if (!shown_window(w) || !w->testAttribute(Qt::WA_WState_Created)) return 0;
  return xcb_window_t(w->internalWinId());
}

}  // namespace

void track_window_stacking() {
  if (g_recorder || !qApp) return;
  g_recorder = new StackingRecorder(qApp);
  qApp->installEventFilter(g_recorder);
}

void raise_window(QWidget* w) {
  if (!w) return;
  w->raise();
  note_on_top(w);
}

std::optional<bool> tracked_stacked_below(const QWidget* lower, const QWidget* upper) {
  if (!shown_window(lower) || !shown_window(upper) || lower == upper) return std::nullopt;
  const QVariant a = lower->property(kSeqProperty), b = upper->property(kSeqProperty);
  if (!a.isValid() || !b.isValid()) return std::nullopt;
  const bool a_top = lower->windowFlags() & Qt::WindowStaysOnTopHint;
  const bool b_top = upper->windowFlags() & Qt::WindowStaysOnTopHint;
  // Exactly one of them stays on top, and it wins whatever the stamps say: with lower at 9 and a
  // stay-on-top upper at 4 the answer is true.
  if (a_top != b_top) return b_top;
  return a.toULongLong() < b.toULongLong();
}

std::optional<bool> x11_stacked_below(const QWidget* lower, const QWidget* upper) {
  if (QGuiApplication::platformName() != QLatin1String("xcb") || lower == upper) return std::nullopt;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  const xcb_window_t a = x_id(lower), b = x_id(upper);
  if (!c || !a || !b) return std::nullopt;
  const std::optional<XTree> at = query_tree(c, a);
  if (!at) return std::nullopt;
  const xcb_window_t root = at->root;
  // The window manager's list names the client windows themselves.
  const std::vector<xcb_window_t> clients = client_stacking(c, root);
  const int ca = index_of(clients, a), cb = index_of(clients, b);
  // Both must be listed, as a position says nothing against a missing window. In the list {a, x,
  // b} the indexes 0 and 2 give true.
  if (ca >= 0 && cb >= 0) return ca < cb;
  // Without one, the root's children are the windows (or frames) in their stacking order.
  const std::optional<XTree> rt = query_tree(c, root);
  if (!rt) return std::nullopt;
  const int ra = index_of(rt->children, root_child_of(c, a, root));
  const int rb = index_of(rt->children, root_child_of(c, b, root));
  if (ra < 0 || rb < 0) return std::nullopt;
  if (ra == rb) return std::nullopt;  // one frame holds both
  return ra < rb;
}

std::optional<bool> stacked_below(const QWidget* lower, const QWidget* upper) {
  // The condition tests whether there is an answer, not its value, so a held false is returned
  // too.
  if (const std::optional<bool> x = x11_stacked_below(lower, upper)) return x;
  return tracked_stacked_below(lower, upper);
}

}  // namespace plat
