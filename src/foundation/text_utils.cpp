/*
 * Cleans, cuts, parses and measures text, and makes identifiers and digests. Results depend on the
 * arguments alone, except for GUIDs, whose replaceable source is the state kept between calls and
 * is guarded by a mutex. Pasted text runs through a chain: the one-line cleaner calls the
 * multi-line one, which repairs line breaks and surrogates before the control-character filter.
 * Input that cannot be read yields a fallback value, not an error.
 */
#include "foundation/text_utils.h"

#include <openssl/evp.h>

#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QUuid>
#include <cmath>
#include <mutex>

#include "foundation/guid_source.h"

// ---------------------------------------------------------------- text

namespace {

// Decodes one reference that starts at text[pos] == '&'; on success appends the character(s) to
// out and returns the length consumed, else 0.
int decode_reference(const QString& text, qsizetype pos, QString& out) {
  const qsizetype semi = text.indexOf(QLatin1Char(';'), pos + 1);
  if (semi < 0 || semi - pos > 12) return 0;  // no reference is that long
  const QStringView body = QStringView(text).mid(pos + 1, semi - pos - 1);
  if (body.isEmpty()) return 0;
  const int consumed = int(semi - pos + 1);
  if (body.at(0) == QLatin1Char('#')) {
    bool ok = false;
    uint code = 0;
    if (body.size() > 1 && (body.at(1) == QLatin1Char('x') || body.at(1) == QLatin1Char('X')))
      code = body.mid(2).toUInt(&ok, 16);
    else
      code = body.mid(1).toUInt(&ok, 10);
    // Digits only (toUInt also takes a sign or blanks), and a scalar value that can be written.
    for (QChar c : body.mid(1)) {
      if (!c.isLetterOrNumber()) ok = false;
    }
    // Half a surrogate pair is not a character by itself, so such codes are refused along with
    // zero and values past the end of Unicode; the reference then stays in the text as written.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    const char32_t cp = code;
    out += QString::fromUcs4(&cp, 1);
    return consumed;
  }
  static const struct { const char* name; char16_t ch; } kNamed[] = {
      {"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''},
  };
  for (const auto& n : kNamed) {
    if (body == QLatin1String(n.name)) {
      out += QChar(n.ch);
      return consumed;
    }
  }
  return 0;
}

}  // namespace

QString html_unescape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    if (text.at(i) == QLatin1Char('&')) {
      if (const int n = decode_reference(text, i, out)) {
        i += n;
        continue;
      }
    }
    // After a failed reference only the ampersand is copied and scanning goes on right behind it,
    // so "&x&amp;" still becomes "&x&". Decoded characters are not scanned again by this loop:
    // "&amp;lt;" ends as "&lt;".
    out += text.at(i++);
  }
  // The named table has no entry for nbsp, so it arrives here undecoded. These replacements see
  // the decoded text, so "&amp;nbsp;" ends as a blank too.
  out.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "), Qt::CaseInsensitive);
  out.replace(QStringLiteral("&#x27;"), QStringLiteral("'"), Qt::CaseInsensitive);
  return out;
}

QString strip_control_chars(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (c.unicode() >= 0x20 || c == QLatin1Char('\n') || c == QLatin1Char('\t')) out += c;
  }
  return out;
}

QString strip_pasted_control_chars(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool control = u < 0x20 || (u >= 0x7F && u <= 0x9F);
    if (!control || c == QLatin1Char('\n') || c == QLatin1Char('\t')) out += c;
  }
  return out;
}

QString clean_pasted_text(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\r')) {
      out += QLatin1Char('\n');
      // Skipping the LF of a CRLF keeps the pair from counting as two line breaks.
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
    } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      out += c;
      out += text.at(++i);
    } else if (c.isSurrogate()) {
      out += QChar(QChar::ReplacementCharacter);
    } else {
      out += c;
    }
  }
  // The filter must come last: it drops CR, so running it first would join lines separated by a
  // lone CR.
  return strip_pasted_control_chars(out);
}

QString clean_pasted_line(const QString& text) {
  QString out = clean_pasted_text(text);
  // CRLF is already a single LF here, so it gives one blank.
  out.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return out;
}

bool contains_cjk(const QString& text) {
  for (QChar c : text) {
    // Kana and Hangul lie outside this range, so text written only in them gives false.
    if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5) return true;
  }
  return false;
}

QString trim_left_char(const QString& text, QChar ch, int max) {
  qsizetype n = 0;
  while (n < text.size() && text.at(n) == ch && (max <= 0 || n < max)) ++n;
  return text.mid(n);
}

QString trim_left_charset(const QString& text, const QString& charset, int max, int* removed) {
  qsizetype n = 0;
  while (n < text.size() && (max <= 0 || n < max)) {
    const QChar c = text.at(n);
    if (c.unicode() > 0xFF || !charset.contains(c)) break;
    ++n;
  }
  // With the set " -" and max 2, "  -a" loses its two blanks, reports 2 and keeps "-a".
  if (removed) *removed = int(n);
  return text.mid(n);
}

int split_string(const QString& text, QStringList& list, const QString& separator) {
  // An empty separator needs its own path: every text ends with it and chopping zero characters
  // never shortens the text, so the loop below would not end.
  if (separator.isEmpty()) {
    if (text.isEmpty()) return 0;
    list = QStringList{text};
    return 1;
  }
  QString rest = text;
  while (rest.endsWith(separator)) rest.chop(separator.size());
  if (rest.isEmpty()) return 0;
  // Only trailing separators were dropped, so a leading one still yields an empty first piece:
  // ",a," gives "" and "a".
  list = rest.split(separator, Qt::KeepEmptyParts);
  return int(list.size());
}

QString url_last_segment(const QString& text) {
  const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
  // A text that ends in a slash gives the empty text.
  return slash < 0 ? text : text.mid(slash + 1);
}

double str_to_float(const QString& text, double def) {
  QString t = text.trimmed();
  // Commas are not treated as thousands separators: "1,5" reads as 1.5, but "1,234.5" turns into
  // "1.234.5", which is no number and gives def.
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double v = QLocale::c().toDouble(t, &ok);
  return ok && std::isfinite(v) ? v : def;
}

QString rect_to_str(const QRect& rect) {
  return QStringLiteral("%1,%2,%3,%4").arg(rect.left()).arg(rect.top()).arg(rect.width()).arg(rect.height());
}

QRect str_to_rect(const QString& text) {
  // The first three parts end at the first three commas; the rest (commas and all) is the height.
  qsizetype cuts[3];
  qsizetype from = 0;
  for (qsizetype& cut : cuts) {
    cut = text.indexOf(QLatin1Char(','), from);
    // Too few commas reject the whole text, whereas a part that is no integer only zeroes its own
    // value.
    if (cut < 0) return QRect(0, 0, 0, 0);
    from = cut + 1;
  }
  const auto read = [](QStringView part) {
    bool ok = false;
    const int v = part.trimmed().toInt(&ok);
    return ok ? v : 0;
  };
  const QStringView t(text);
  // For "10,20,300,200" the cuts are 2, 5 and 9, so top is the two characters from index 3. In
  // "1,2,3,4,5" the height part is "4,5", which reads as 0.
  const int left = read(t.mid(0, cuts[0]));
  const int top = read(t.mid(cuts[0] + 1, cuts[1] - cuts[0] - 1));
  const int width = read(t.mid(cuts[1] + 1, cuts[2] - cuts[1] - 1));
  const int height = read(t.mid(cuts[2] + 1));
  return QRect(left, top, width, height);
}

int text_width(const QString& text, const QFont& font) { return QFontMetrics(font).horizontalAdvance(text); }

QString ellipsize(const QString& text, const QFont& font, int width) {
  const QFontMetrics fm(font);
  if (fm.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  const auto fits = [&](qsizetype keep) { return fm.horizontalAdvance(text.left(keep) + dots) <= width; };
  // Widths grow with the kept part, so a binary search finds the longest part that fits without
  // measuring every length of a long text.
  qsizetype lo = 0, hi = text.size() - 1;  // the whole text does not fit even without dots
  // The search assumes that keeping lo characters fits and never measures zero itself, so that
  // case is settled first.
  if (!fits(0)) return QString();
  while (lo < hi) {
    // Rounding up guarantees progress: with lo 3 and hi 4, rounding down would test 3 again and
    // leave lo unchanged for ever.
    const qsizetype mid = (lo + hi + 1) / 2;
    if (fits(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  // The cut would fall inside a surrogate pair, so the high half goes too; the shorter part still
  // fits.
  if (lo > 0 && text.at(lo - 1).isHighSurrogate()) --lo;
  return text.left(lo) + dots;
}

// ---------------------------------------------------------------- identifiers and hashes

namespace {
std::mutex g_guid_lock;
std::function<QString()> g_guid_source;
}  // namespace

QString new_guid_string() {
  {
    std::lock_guard guard(g_guid_lock);
    // The source runs with the lock held, which serialises its calls. It must not call
    // new_guid_string or set_guid_source itself, because the mutex is not recursive.
    if (g_guid_source) return g_guid_source();
  }
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

void set_guid_source(std::function<QString()> source) {
  std::lock_guard guard(g_guid_lock);
  // An empty function brings back the random GUIDs.
  g_guid_source = std::move(source);
}

QString md5_hex(const QByteArray& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // When OpenSSL cannot compute the digest the result is the empty text, so a caller can tell
  // failure from the usual 32 digits.
  if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &len, EVP_md5(), nullptr) != 1) return {};
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex());
}

QString md5_hex(const QString& text) { return md5_hex(text.toUtf8()); }

QString base64_encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
