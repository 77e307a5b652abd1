/*
 * Checks the string helpers, mostly through tables of inputs and expected results: splitting,
 * parsing of rectangles and numbers, entity decoding, character filters, paste cleaning,
 * identifiers, hashes and shortening to a pixel width. Many cases sit on a boundary, such as the
 * last accepted code point or a broken surrogate pair. The expected values therefore fix what
 * malformed input gives as well as what good input gives.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QRegularExpression>

#include "foundation/text_utils.h"
#include "foundation/utils.h"

namespace {

TEST(TextUtils, SplitString) {
  struct Case { const char* text; int count; QStringList pieces; };
  // Leading and inner empty pieces count, trailing ones do not: ",a,," gives an empty piece and
  // "a", so 2.
  const Case cases[] = {
      {",,,", 0, {QStringLiteral("untouched")}},  // only separators: list left as it was
      {"", 0, {QStringLiteral("untouched")}},
      {"a", 1, {QStringLiteral("a")}},
      {"a,,b,", 3, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
      {",a,,", 2, {QString(), QStringLiteral("a")}},
  };
  for (const Case& c : cases) {
    // The marker tells a call that leaves the list alone from one that clears it, and shows that a
    // successful split replaces the old content.
    QStringList list{QStringLiteral("untouched")};
    EXPECT_EQ(split_string(QString::fromUtf8(c.text), list, QStringLiteral(",")), c.count) << c.text;
    EXPECT_EQ(list, c.pieces) << c.text;
  }
}

TEST(TextUtils, RectTextRoundTrip) {
  const QRect r = str_to_rect(QStringLiteral("10, 20,300,400"));
  EXPECT_EQ(r, QRect(10, 20, 300, 400));
  // The last two numbers are a width and a height, not a right and bottom edge: 10 + 300 = 310.
  // QRect::right() would give 309, hence the sums.
  EXPECT_EQ(r.left() + r.width(), 310);
  EXPECT_EQ(r.top() + r.height(), 420);
  // With fewer than four parts nothing is kept, unlike an unreadable part, which becomes 0 by
  // itself.
  EXPECT_EQ(str_to_rect(QStringLiteral("10,20")), QRect(0, 0, 0, 0));
  EXPECT_EQ(str_to_rect(QStringLiteral("10,20,30")), QRect(0, 0, 0, 0));
  EXPECT_EQ(str_to_rect(QStringLiteral("x,20,30,y")), QRect(0, 20, 30, 0));    // unreadable parts are 0
  EXPECT_EQ(str_to_rect(QStringLiteral("1,2,3,4,5")), QRect(1, 2, 3, 0));      // the rest "4,5" is no integer
  EXPECT_EQ(rect_to_str(QRect(-1920, 5, 800, 600)), QStringLiteral("-1920,5,800,600"));
  EXPECT_EQ(str_to_rect(rect_to_str(QRect(-1920, 5, 800, 600))), QRect(-1920, 5, 800, 600));
}

TEST(TextUtils, StrToFloat) {
  // A comma is accepted as the decimal mark, just like a point.
  EXPECT_DOUBLE_EQ(str_to_float(QStringLiteral("3,5"), 0), 3.5);
  EXPECT_DOUBLE_EQ(str_to_float(QStringLiteral("3.5"), 0), 3.5);
  EXPECT_DOUBLE_EQ(str_to_float(QStringLiteral(" 1.6 "), 0), 1.6);
  EXPECT_DOUBLE_EQ(str_to_float(QStringLiteral("-2"), 0), -2);
  // The fallback 7.25 differs from every readable prefix, so taking 1.6 out of "1.6x" would fail
  // here. Infinity and NaN count as unreadable too.
  for (const char* bad : {"", "abc", "1,000.5", "1.6x", "inf", "nan"})
    EXPECT_DOUBLE_EQ(str_to_float(QString::fromUtf8(bad), 7.25), 7.25) << bad;
}

TEST(TextUtils, HtmlUnescape) {
  struct Case { const char* in; const char* out; };
  // Both decimal and hexadecimal references are decoded, with either case of the x. An unknown
  // name, an empty or non-hex number, zero and a signed number stay in the text exactly as
  // written.
  const Case cases[] = {
      {"&lt;b&gt; &amp; &quot;x&quot; &apos;", "<b> & \"x\" '"},
      {"a&nbsp;b&NBSP;c", "a b c"},
      {"it&#x27;s &#X27;&#39;", "it's ''"},
      {"&#20013;&#x6587;", "中文"},
      {"&amp;nbsp;", " "},  // decoded first, then the blank replacement applies
      {"&unknown; & &#; &#xZZ; &#0; &#+5;", "&unknown; & &#; &#xZZ; &#0; &#+5;"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_unescape(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TextUtils, CharacterFilters) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and "e" is one.
  EXPECT_EQ(strip_control_chars(QStringLiteral("a\tb\nc\rd\x01" "e\x1f")), QStringLiteral("a\tb\ncde"));
  // A paste keeps no control character but TAB and LF: DEL and the C1 range go too, the
  // characters around them stay.
  EXPECT_EQ(strip_pasted_control_chars(QStringLiteral("a\tb\nc\rd\x01" "e\x1f") + QChar(0x7F) + QChar(0x80) +
                                       QChar(0x85) + QChar(0x9F) + QStringLiteral("~\u00A0\u00E9\u2028")),
            QStringLiteral("a\tb\ncde~\u00A0\u00E9\u2028"));
  // A pasted line break of any kind breaks the line (a blank in a one-line box); half a
  // character becomes U+FFFD, a whole one stays.
  const QChar hi(0xD83D), lo(0xDE00), fffd(QChar::ReplacementCharacter);
  // CR LF is one break, but LF CR is two: "c\n\rd" becomes "c\n\nd", or "c" and "d" with two
  // blanks between them in the one-line form. In the last row the low half comes before the high
  // half, so they form no pair and each becomes its own U+FFFD.
  const struct {
    QString in, text, line;
  } pastes[] = {
      {QStringLiteral("a\rb\r\nc\n\rd\r"), QStringLiteral("a\nb\nc\n\nd\n"), QStringLiteral("a b c  d ")},
      {QStringLiteral("\r\r\n\x01\t"), QStringLiteral("\n\n\t"), QStringLiteral("  \t")},
      {QString(hi) + lo + QStringLiteral("x") + lo + hi + QStringLiteral("y") + hi,
       QString(hi) + lo + QStringLiteral("x") + fffd + fffd + QStringLiteral("y") + fffd,
       QString(hi) + lo + QStringLiteral("x") + fffd + fffd + QStringLiteral("y") + fffd},
  };
  for (const auto& p : pastes) {
    EXPECT_EQ(clean_pasted_text(p.in), p.text) << p.in.toStdString();
    EXPECT_EQ(clean_pasted_line(p.in), p.line) << p.in.toStdString();
  }
  EXPECT_FALSE(contains_cjk(QStringLiteral("abc é")));
  EXPECT_TRUE(contains_cjk(QStringLiteral("ab中")));
  // U+9FA5 is the last character that counts here; the one after it already does not.
  EXPECT_FALSE(contains_cjk(QString(QChar(0x9FA6))));
  EXPECT_TRUE(contains_cjk(QString(QChar(0x9FA5))));

  // The number caps how many characters go: 2 of the three leading marks leave "#a#". Without it
  // the whole leading run goes, and the mark after "a" stays in both cases.
  EXPECT_EQ(trim_left_char(QStringLiteral("###a#"), QLatin1Char('#'), 2), QStringLiteral("#a#"));
  EXPECT_EQ(trim_left_char(QStringLiteral("###a#"), QLatin1Char('#')), QStringLiteral("a#"));
  int removed = -1;
  // A limit of 0 means no limit: two blanks, the dash and another blank are removed, 4 in all.
  // With a limit of 3 the last blank stays.
  EXPECT_EQ(trim_left_charset(QStringLiteral("  - x"), QStringLiteral(" -"), 0, &removed), QStringLiteral("x"));
  EXPECT_EQ(removed, 4);
  EXPECT_EQ(trim_left_charset(QStringLiteral("  - x"), QStringLiteral(" -"), 3, &removed), QStringLiteral(" x"));
  EXPECT_EQ(removed, 3);
  // Characters above U+00FF never belong to the set.
  EXPECT_EQ(trim_left_charset(QStringLiteral("中a"), QStringLiteral("中a"), 0, &removed), QStringLiteral("中a"));
  EXPECT_EQ(removed, 0);

  EXPECT_EQ(url_last_segment(QStringLiteral("https://h/a/b.png")), QStringLiteral("b.png"));
  EXPECT_EQ(url_last_segment(QStringLiteral("plain")), QStringLiteral("plain"));
  EXPECT_EQ(url_last_segment(QStringLiteral("dir/")), QString());
}

TEST(TextUtils, GuidShape) {
  const QRegularExpression shape(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
  const QString a = new_guid_string();
  EXPECT_EQ(a.size(), 36);
  EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, new_guid_string());
  const QString temp = new_temp_path();
  EXPECT_TRUE(temp.startsWith(get_temp_dir()));
  // The GUID must follow the directory text directly, so the separator has to be part of what
  // get_temp_dir() returns.
  EXPECT_TRUE(shape.match(temp.mid(get_temp_dir().size())).hasMatch()) << temp.toStdString();
}

TEST(TextUtils, HashesAndBase64) {
  EXPECT_EQ(md5_hex(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_EQ(md5_hex(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
  EXPECT_EQ(md5_hex(QByteArray("abc")), md5_hex(QStringLiteral("abc")));
  // Non-ASCII text hashes as its UTF-8 bytes.
  EXPECT_EQ(md5_hex(QStringLiteral("中")), md5_hex(QByteArray("\xE4\xB8\xAD")));
  EXPECT_NE(md5_hex(QStringLiteral("中")), md5_hex(QStringLiteral("中").toLatin1()));

  EXPECT_EQ(base64_encode(QByteArray()), QString());
  // The length is given because the array holds a zero byte, which would otherwise end the string
  // early.
  EXPECT_EQ(base64_encode(QByteArray("\xFF\xFE\x00", 3)), QStringLiteral("//4A"));
  // 200 bytes encode to 268 characters, well beyond the 76 at which MIME encoders wrap, so
  // inserted line breaks would show.
  const QString long_text = base64_encode(QByteArray(200, 'x'));
  EXPECT_FALSE(long_text.contains(QLatin1Char('\n')));
  EXPECT_EQ(QByteArray::fromBase64(long_text.toLatin1()), QByteArray(200, 'x'));
}

TEST(TextUtils, Ellipsize) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(14);
  const QString text = QStringLiteral("The quick brown fox jumps over the lazy dog");
  const int full = text_width(text, font);
  ASSERT_GT(full, 0);
  EXPECT_EQ(text_width(QString(), font), 0);

  EXPECT_EQ(ellipsize(text, font, full), text);  // fits: unchanged, no dots
  EXPECT_EQ(ellipsize(text, font, full + 50), text);

  const int limit = full / 2;
  const QString cut = ellipsize(text, font, limit);
  ASSERT_TRUE(cut.endsWith(QStringLiteral("...")));
  EXPECT_LE(text_width(cut, font), limit);
  const QString kept = cut.chopped(3);
  EXPECT_TRUE(text.startsWith(kept));
  // One more character would no longer fit.
  EXPECT_GT(text_width(text.left(kept.size() + 1) + QStringLiteral("..."), font), limit);

  EXPECT_EQ(ellipsize(text, font, 1), QString());  // not even the dots fit

  // A surrogate pair is kept or dropped whole.
  const QString emoji = QStringLiteral("ab\U0001F600\U0001F600\U0001F600\U0001F600");
  // Trying each width below the full one moves the cut through the whole string, including between
  // the two halves of a pair.
  for (int w = 0; w < text_width(emoji, font); ++w) {
    const QString e = ellipsize(emoji, font, w);
    // More than three units means some text was kept before the dots. If its last unit were a high
    // surrogate, the pair would have been split.
    if (e.size() > 3) {
      EXPECT_FALSE(e.chopped(3).back().isHighSurrogate()) << w;
    }
  }
}

}  // namespace
