// The wire format of the API client without a network: content packing and JSON conversions.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QLocale>

#include "cloud/api_caller.h"
#include "common/test_cloud.h"

using nlohmann::json;

namespace {
// Digest of the UTF-8 bytes as hex text, so a single wrong character anywhere in a packed string
// changes the value compared.
QString md5(const QString& s) {
  return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}
}  // namespace

// The whole packed string can be compared because the header carries no time stamp: the same text
// packs to the same characters on every run.
TEST(ApiPacking, PacksWithTheFixedGzipHeader) {
  const QString packed = TznAPICaller::gzip_string(QStringLiteral("abc"));
  EXPECT_EQ(packed, QStringLiteral("H4sIAAAAAAAAAEtMSgYAwkEkNQMAAAA="));
  EXPECT_EQ(md5(packed), QStringLiteral("53c43ec370f16203d83fad2b0e04cfc4"));
  const QByteArray gz = QByteArray::fromBase64(packed.toLatin1());
  // The length 10 must be passed explicitly, since the literal contains zero bytes and would
  // otherwise end at the first of them. Empty text is a special case below: it packs to an empty
  // string, not to a gzip member without contents.
  EXPECT_EQ(gz.left(10), QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x00", 10));
  EXPECT_EQ(TznAPICaller::gzip_string(QString()), QString());
}

TEST(ApiPacking, LongTextsBreakBase64LinesWithCrLfAndRoundTrip) {
  QString text;
  // The second number jumps about (i = 1 gives 919, i = 2 gives 838), so the text compresses badly
  // enough to fill several Base64 lines. The non-ASCII characters check that packing goes through
  // an encoding that keeps them.
  for (int i = 0; i < 400; ++i) text += QStringLiteral("Zeile %1 – 中文 ✓ %2\n").arg(i).arg(i * 7919 % 1000);
  const QString packed = TznAPICaller::gzip_string(text);
  const QStringList lines = packed.split(QStringLiteral("\r\n"));
  ASSERT_GT(lines.size(), 2);
  // The loop stops before the last piece, which may be shorter than 76 characters.
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76);
  EXPECT_FALSE(packed.contains(QLatin1Char('\n')) && !packed.contains(QStringLiteral("\r\n")));
  EXPECT_EQ(packed, packed.trimmed());
  EXPECT_EQ(TznAPICaller::ungzip_string(packed), text);
}

TEST(ApiPacking, UnpackingToleratesBlanksForPlusAndOtherGzipWriters) {
  // Find a text whose packed form has plus signs, then let "form transport" turn them into blanks.
  QString text = QStringLiteral("plus?");
  QString packed;
  // The loop runs at least once because packed starts empty, and it leaves text and packed
  // belonging to the same attempt, as the comparisons below need.
  for (int i = 0; !packed.contains(QLatin1Char('+')); ++i) {
    text = QStringLiteral("plus sign hunt %1 ~~~ >>> ???").arg(i);
    packed = TznAPICaller::gzip_string(text);
  }
  QString blanked = packed;
  blanked.replace(QLatin1Char('+'), QLatin1Char(' '));
  EXPECT_EQ(TznAPICaller::ungzip_string(blanked), text);
  // The service's own gzip header (Unix, best compression) unpacks as well.
  EXPECT_EQ(TznAPICaller::ungzip_string(testsupport::TestCloud::pack(text)), text);
}

TEST(ApiPacking, DamagedContentsUnpackToEmptyText) {
  const QString good = TznAPICaller::gzip_string(QStringLiteral("some sheet text"));
  // The truncated case loses eight Base64 characters, at most six bytes. A gzip member ends in an
  // eight-byte trailer, so the compressed data are still complete and only the trailer is cut; the
  // result must be empty all the same, not the readable text.
  for (const QString& bad : {QStringLiteral("not base64 !!"), QStringLiteral("YWJj"),  // Base64, not gzip
                             good.left(good.size() - 8),                             // truncated member
                             QString()}) {
    EXPECT_EQ(TznAPICaller::ungzip_string(bad), QString()) << bad.toStdString();
  }
}

TEST(ApiJson, ScalarsBecomeText) {
  // Fractions are written in the process-wide default locale, so it is pinned before "1.5" is
  // expected.
  QLocale::setDefault(QLocale::c());
  const json obj = json::parse(R"({"i":12,"w":12.0,"f":1.5,"neg":-3,"t":true,"n":false,"z":null,
                                   "o":{"a":1},"a":[1],"s":"x","big":18446744073709551615,"dup":1,"dup":2})");
  const TznStringDict d = TznAPICaller::json_to_dict(obj);
  EXPECT_EQ(d.value("i"), "12");
  EXPECT_EQ(d.value("w"), "12");
  EXPECT_EQ(d.value("f"), "1.5");
  EXPECT_EQ(d.value("neg"), "-3");
  EXPECT_EQ(d.value("t"), "1");
  EXPECT_EQ(d.value("n"), "0");
  // Null, objects and arrays keep their key with an empty value, so a caller can still tell them
  // from a key that was not sent.
  for (const char* empty : {"z", "o", "a"}) {
    EXPECT_TRUE(d.contains(empty));
    EXPECT_EQ(d.value(empty), "");
  }
  EXPECT_EQ(d.value("s"), "x");
  // This is the largest unsigned 64-bit number; passing it through a signed integer or a double
  // would change its digits.
  EXPECT_EQ(d.value("big"), "18446744073709551615");
  EXPECT_EQ(d.value("dup"), "2");
  EXPECT_TRUE(TznAPICaller::json_to_dict(json::array()).isEmpty());

  // An element that is no object becomes an empty dictionary instead of being skipped, so
  // positions in the list still match those in the JSON.
  const TznDictArray list = TznAPICaller::json_to_dict_array(json::parse(R"([{"a":"1"}, 5, {"b":2}])"));
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].value("a"), "1");
  EXPECT_TRUE(list[1].isEmpty());
  EXPECT_EQ(list[2].value("b"), "2");
  EXPECT_TRUE(TznAPICaller::json_to_dict_array(json::object()).isEmpty());

  // Fractions in the user's locale, without group separators; whole numbers always as digits.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // 1e20 is beyond 64-bit integers and is parsed as a floating-point number, yet as a whole number
  // it must come out as plain digits without an exponent.
  const TznStringDict de = TznAPICaller::json_to_dict(json::parse(R"({"f":12345.5,"w":1e20,"i":123456})"));
  EXPECT_EQ(de.value("f"), "12345,5");
  EXPECT_EQ(de.value("w"), "100000000000000000000");
  EXPECT_EQ(de.value("i"), "123456");
}

TEST(ApiJson, DictArraysBecomeAsciiJsonOfStrings) {
  EXPECT_EQ(TznAPICaller::dict_array_to_json({}), "[]");
  // Every character below 32 or above 127 as a \u sequence, also line breaks and tabs.
  EXPECT_EQ(TznAPICaller::dict_array_to_json({TznStringDict{{"a", QStringLiteral("x\n\t\x01\"\\/\u00e9\U0001F600")}, {"b", ""}},
                                              TznStringDict{}}),
            QStringLiteral(R"([{"a":"x\u000a\u0009\u0001\"\\/\u00e9\ud83d\ude00","b":""},{}])"));
  const QString text = TznAPICaller::dict_array_to_json(
      {TznStringDict{{"local_id", "a"}, {"name", QStringLiteral("Café \"q\"\n中")}, {"usn", "12"}}});
  // Checks each UTF-16 unit, so both halves of a surrogate pair would have to be escaped too.
  for (const QChar c : text) EXPECT_LT(c.unicode(), 128);
  const json back = json::parse(text.toStdString());
  ASSERT_TRUE(back.is_array());
  EXPECT_EQ(back[0]["usn"], "12");  // numbers travel as strings
  EXPECT_EQ(QString::fromStdString(back[0]["name"].get<std::string>()), QStringLiteral("Café \"q\"\n中"));
}
