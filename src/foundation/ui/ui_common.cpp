/*
 * Turns point sizes into pixel fonts, moves windows with the mouse, sends Enter and Esc to dialog
 * buttons and filters links before the desktop gets them. Each font helper ends in
 * font_pixel_size(), so a size follows one rounding path. A link must pass its checks in order
 * (syntax, scheme, host, embedded file address, mail items) before the hook or the desktop sees
 * it. The link hook and the work area override are process-wide and stay in force until they are
 * set again.
 */
#include "foundation/ui/ui_common.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QUrl>

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <cmath>
#include <optional>

#include "foundation/ui/controls.h"
#include "foundation/utils.h"
#include "platform/ppi.h"

int font_pixel_size(double points, const QWidget* form) {
  const int size = scale_font_size(points, form);
  // scale_font_size() has already rounded to whole points, so two roundings apply: 9 points for a
  // form at PPI 144 with a primary PPI of 96 give 13.5, rounded to 14, then 14 * 96 / 72 = 18.67,
  // so 19 pixels. Qt rejects a pixel size of 0 or less, hence the lower bound of 1.
  return std::max(1, static_cast<int>(std::lround(size * plat::primary_ppi() / 72.0)));
}

void set_font_points(QFont& font, double points, const QWidget* form) {
  font.setPixelSize(font_pixel_size(points, form));
}

QFont ui_font(double points, const QWidget* form, bool bold) {
  QFont f;
  set_ui_font(f);
  set_font_points(f, points, form);
  f.setBold(bold);
  return f;
}

QLabel* make_plain_label(QWidget* parent, const QString& object_name) {
  auto* l = new QLabel(parent);
  l->setObjectName(object_name);
  l->setTextFormat(Qt::PlainText);
  return l;
}

void set_label_color(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

namespace {

// Moves a window with the mouse where no window manager does it: installed on the widget that
// took the press (it keeps the mouse until the release), removed at the release.
class ManualDrag : public QObject {
 public:
  // The source widget is the parent, so a drag cut short by the widget's destruction is destroyed
  // with it.
  ManualDrag(QWidget* source, const QPoint& global) : QObject(source), m_source(source), m_start_global(global) {
    m_window = source->window();
    m_start_pos = m_window->pos();
    source->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (obj != m_source) return false;
    if (e->type() == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(e);
      // A move without the left button means that the release went elsewhere; the drag ends and
      // the event goes on to the widget.
      if (!(me->buttons() & Qt::LeftButton)) {
        finish();
        return false;
      }
      // Measured from the press, not from the last move, so nothing adds up: window at (100,50),
      // press at (300,60), mouse at (320,75) gives (120,65).
      if (m_window) m_window->move(m_start_pos + (me->globalPosition().toPoint() - m_start_global));
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) {
      finish();
      return true;
    }
    return false;
  }

 private:
  void finish() {
    if (m_source) m_source->removeEventFilter(this);
    // This runs inside the object's own eventFilter(), so deletion must wait for the event loop;
    // the filter comes off first so that no further event arrives until then.
    deleteLater();
  }
  QPointer<QWidget> m_source;
  QPointer<QWidget> m_window;
  QPoint m_start_global;
  QPoint m_start_pos;
};

}  // namespace

void begin_caption_drag(QWidget* source, QMouseEvent* press) {
  if (!source || !press) return;
  QWidget* window = source->window();
  // There is no window handle before the native window exists, and startSystemMove() returns false
  // where the platform cannot do the move; both cases fall through to ManualDrag.
  if (window && window->windowHandle() && window->windowHandle()->startSystemMove()) return;
  new ManualDrag(source, press->globalPosition().toPoint());
}

bool handle_dialog_key(QWidget* window, QKeyEvent* key) {
  if (!window || !key) return false;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  const bool esc = key->key() == Qt::Key_Escape;
  if (!enter && !esc) return false;
  if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) return false;
  const QList<TznButton*> buttons = window->findChildren<TznButton*>();
  for (TznButton* b : buttons) {
    // findChildren() also descends into child dialogs; their buttons belong to another window and
    // must not answer this one's keys.
    if (b->window() != window) continue;
    if (!(enter ? b->is_default() : b->is_cancel())) continue;
    if (!b->isEnabled() || !b->isVisibleTo(window)) continue;
    // The click may close the window or destroy buttons, so the list is not read again after it.
    if (!key->isAutoRepeat()) b->click();
    return true;
  }
  return false;
}

QString strip_mnemonic(const QString& caption) {
  QString out;
  out.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    if (caption.at(i) == QLatin1Char('&')) {
      // "&Save && Exit" becomes "Save & Exit"; a single mark at the very end is dropped.
      if (i + 1 < caption.size() && caption.at(i + 1) == QLatin1Char('&')) {
        out += QLatin1Char('&');
        ++i;
      }
      continue;
    }
    out += caption.at(i);
  }
  return out;
}

namespace {
std::function<void(const QUrl&)>& open_url_hook() {
  static std::function<void(const QUrl&)> hook;
  return hook;
}
}  // namespace

void set_open_url_hook(std::function<void(const QUrl&)> hook) { open_url_hook() = std::move(hook); }

namespace {

// Percent-decoded until nothing changes (encoded more than once included).
QString fully_decoded(QString text) {
  // "%2566ile:" becomes "%66ile:" and then "file:"; the third pass changes nothing and ends the
  // loop.
  for (int i = 0; i < 8; ++i) {
    const QString decoded = QUrl::fromPercentEncoding(text.toUtf8());
    if (decoded == text) break;
    text = decoded;
  }
  return text;
}

// A "file:" address anywhere in a link (a mail body, a parameter of a web address) names a
// local file to whatever program takes the link.
bool names_local_file(const QString& url) {
  // The character before "file:" must not be one that can belong to a scheme name, so "profile:"
  // does not match while "=file:" does.
  static const QRegularExpression file_scheme(QStringLiteral("(^|[^A-Za-z0-9+.-])file:"),
                                              QRegularExpression::CaseInsensitiveOption);
  return file_scheme.match(fully_decoded(url)).hasMatch();
}

bool is_attachment_key(const QString& key) {
  const QString k = fully_decoded(key).trimmed().toLower();
  return k == QLatin1String("attach") || k == QLatin1String("attachment");
}

// A mail link without the items that make mail programs attach a local file to the message
// ("attach", "attachment", in any case or encoding). Empty when such an item is still found
// once the query is decoded (hidden in an encoded "&"): such a link is not opened at all.
std::optional<QUrl> mail_link_without_attachments(const QUrl& u) {
  if (!u.hasQuery()) return u;
  QStringList kept;
  // Split while still encoded, so that an encoded "&" inside a value does not count as a
  // separator.
  for (const QString& item : u.query(QUrl::FullyEncoded).split(QLatin1Char('&')))
    if (!is_attachment_key(item.section(QLatin1Char('='), 0, 0))) kept << item;
  QUrl out(u);
  // A null string removes the query together with its "?", so hasQuery() is false below.
  out.setQuery(kept.isEmpty() ? QString() : kept.join(QLatin1Char('&')), QUrl::StrictMode);
  static const QRegularExpression hidden(QStringLiteral("(^|[&;?])\\s*attach(ment)?\\s*(=|&|;|$)"),
                                         QRegularExpression::CaseInsensitiveOption);
  // "body=a%26attach%3Dx" passes the loop above as one "body" item, but decodes to
  // "body=a&attach=x" and is refused here.
  if (out.hasQuery() && hidden.match(fully_decoded(out.query(QUrl::FullyEncoded))).hasMatch()) return std::nullopt;
  return out;
}

}  // namespace

bool open_external_url(const QString& url) {
  QUrl u(url.trimmed(), QUrl::StrictMode);
  if (!u.isValid()) return false;
  const QString scheme = u.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto")) return false;
  if (scheme != QLatin1String("mailto") && u.host().isEmpty()) return false;
  // Checked before the mail items are removed: a mail link whose attachment item holds a "file:"
  // address is refused whole, not trimmed.
  if (names_local_file(u.toString(QUrl::FullyEncoded))) return false;
  if (scheme == QLatin1String("mailto")) {
    const std::optional<QUrl> safe = mail_link_without_attachments(u);
    if (!safe || !safe->isValid()) return false;
    u = *safe;
  }
  if (open_url_hook()) {
    open_url_hook()(u);
    return true;
  }
  return QDesktopServices::openUrl(u);
}

namespace {
QRect g_work_area_override;
}  // namespace

void set_monitor_work_area_override(const QRect& area) { g_work_area_override = area; }

QRect monitor_work_area(const QWidget* w) {
  if (!g_work_area_override.isEmpty()) return g_work_area_override;
  QScreen* screen = nullptr;
  if (w) {
    const QWidget* top = w->window();
    // The window's centre decides when it spans two screens. A centre outside every screen gives
    // null, and the window's own screen is used, then the primary one.
    screen = QGuiApplication::screenAt(top->geometry().center());
    if (!screen) screen = top->screen();
  }
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}
