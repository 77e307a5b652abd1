// Text helpers, identifiers and hashes shared by the whole program.
//
// Text is QString: its UTF-16 code units are the "characters" counted here. Everything in this
// unit is reentrant and may run on worker threads, except text_width and ellipsize, which need
// the application's font system (a QGuiApplication) and are meant for the main thread.
#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>
#include <QStringList>

class QFont;

// ---- text

// Decodes HTML character references (&amp; &lt; &gt; &quot; &apos; and numeric references,
// decimal or hexadecimal), then replaces every "&nbsp;" by a blank and every "&#x27;" by an
// apostrophe, ignoring case. Unknown or malformed references stay as they are.
QString html_unescape(const QString& text);

// Removes every character below U+0020 except LF and TAB.
QString strip_control_chars(const QString& text);

// Removes every control character except LF and TAB: those below U+0020, DEL (U+007F) and the
// C1 controls (U+0080 to U+009F). For text pasted into a sheet or a text box, where none of
// them means anything and some (U+0085) break lines in other readers.
QString strip_pasted_control_chars(const QString& text);

// What a paste may put into a sheet: CRLF and a lone CR become LF (older programs and files
// break lines with them), a lone surrogate becomes U+FFFD (UTF-8 cannot store half a
// character), then the control characters but LF and TAB go.
QString clean_pasted_text(const QString& text);

// The same for a one-line box (a topic, the search box, a folder name): each line break
// becomes a blank, so the words on either side stay apart.
QString clean_pasted_line(const QString& text);

// True when a character lies in U+4E00..U+9FA5.
bool contains_cjk(const QString& text);

// Removes up to max leading copies of ch (0 means all).
QString trim_left_char(const QString& text, QChar ch, int max = 0);

// Removes up to max leading characters that belong to charset (0 means all) and reports how many
// went in *removed. Characters above U+00FF never belong to the set, even when listed in it.
QString trim_left_charset(const QString& text, const QString& charset, int max = 0, int* removed = nullptr);

// Drops every trailing separator first; when nothing is left, returns 0 and leaves list as it was.
// Otherwise clears list, splits at every separator (empty pieces kept) and returns the number of
// pieces: "a,,b," with "," gives "a", "" and "b".
int split_string(const QString& text, QStringList& list, const QString& separator);

// The text after the last "/", or the whole text when there is none.
QString url_last_segment(const QString& text);

// Reads a decimal number written with "," or "." as the decimal separator; def when the text is
// no (finite) number. Blanks around the number are allowed.
double str_to_float(const QString& text, double def);

// Window positions as text: "left,top,width,height" in decimal integers.
QString rect_to_str(const QRect& rect);
// The reverse: the first three comma-separated parts and the rest, each trimmed and read as an
// integer (0 when it is none), give left, top, width and height. A text with fewer than three
// commas gives the empty rect QRect(0, 0, 0, 0).
QRect str_to_rect(const QString& text);

// The advance width of the text in the font, in device pixels.
int text_width(const QString& text, const QFont& font);

// The text itself when it fits width; otherwise the longest leading part of it followed by "..."
// that fits as a whole (a surrogate pair is never split). When even "..." alone does not fit, the
// empty text.
QString ellipsize(const QString& text, const QFont& font, int width);

// ---- identifiers and hashes

// A new random GUID as 36 characters: 8-4-4-4-12 lower-case hexadecimal digits with hyphens,
// without braces.
QString new_guid_string();

// The MD5 digest as 32 lower-case hexadecimal digits. Text is hashed as its UTF-8 bytes (ASCII
// texts such as Base64 and URLs therefore hash as their own bytes); this is the one MD5 of the
// system, so every place that hashes the same text gets the same digest.
QString md5_hex(const QString& text);
QString md5_hex(const QByteArray& bytes);
inline QString md5_hex(const char* utf8) { return md5_hex(QByteArray(utf8)); }

// Standard Base64 of the bytes, without line breaks.
QString base64_encode(const QByteArray& bytes);
