// Small pieces every owner-drawn window shares: interface fonts in device pixels, the "none"
// colour, caption drags of frameless windows and the dialog keys (Enter and Esc).
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <functional>

class QKeyEvent;
class QLabel;
class QUrl;
class QMouseEvent;
class QWidget;

// The interface font (set_ui_font's family) at `points` for the form: the size goes through
// scale_font_size and becomes a pixel size at the primary PPI, so Qt's own point conversion is
// never used.
QFont ui_font(double points, const QWidget* form, bool bold = false);
// The pixel size that a point size scaled for the form gives (see ui_font).
int font_pixel_size(double points, const QWidget* form);
// Gives an existing font the pixel size of `points` for the form.
void set_font_points(QFont& font, double points, const QWidget* form);

// A label of plain text (never rich text) named for lookups and tests.
QLabel* make_plain_label(QWidget* parent, const QString& object_name);
// The colour of a label's text.
void set_label_color(QLabel* label, const QColor& color);

// A colour property that is not set ("none"): an invalid QColor.
inline QColor color_none() { return QColor(); }
inline bool is_none(const QColor& c) { return !c.isValid(); }

// Drags the top-level window of `source` as if by its caption: the window manager's move where
// there is one, else the window follows the mouse until the left button is released. Called
// from a left-button press on `source`.
void begin_caption_drag(QWidget* source, QMouseEvent* press);

// The dialog-key rule of a window: Enter clicks a visible, enabled `Default` button and Esc a
// `Cancel` one, only with no Shift, Ctrl or Alt held. An auto-repeated key clicks nothing more
// but still counts as handled, so one key press gives at most one click. Returns true when the
// key was handled.
bool handle_dialog_key(QWidget* window, QKeyEvent* key);

// The text of a caption with its mnemonic marks removed ("&&" stays one "&").
QString strip_mnemonic(const QString& caption);

// Opens a link in the user's web browser: only http, https and mailto addresses open; anything
// else (file:, javascript:, a program's own scheme) is refused, and so is a link that holds a
// "file:" address anywhere. Mail links lose their "attach"/"attachment" items, with which a
// mail program would attach a local file. True when it was handed over.
// Every link the system opens goes through here.
bool open_external_url(const QString& url);
// Tests see the links instead of a browser opening (an empty hook restores the browser).
void set_open_url_hook(std::function<void(const QUrl&)> hook);
// The work area (available geometry) of the screen nearest the widget, in device pixels.
QRect monitor_work_area(const QWidget* w);
// Tests fix the work area of every screen (an empty rectangle turns the override off).
void set_monitor_work_area_override(const QRect& area);
