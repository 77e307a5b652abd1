#include <gtest/gtest.h>

#include "foundation/cipher.h"

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Runs the test body with both Blowfish implementations.
class Blowfish : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool evp_available = cipher_detail::force_low_level_blowfish(GetParam());
    if (!GetParam()) {
      ASSERT_TRUE(evp_available) << "OpenSSL's legacy provider did not load";
    }
  }
  void TearDown() override { cipher_detail::force_low_level_blowfish(false); }
};

// Eric Young's published Blowfish test vectors.
TEST_P(Blowfish, PublishedVectors) {
  struct Case { const char* key; const char* plain; const char* cipher; };
  const Case ecb[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      // Variable key lengths (the "set_key" vectors): 4, 8, 16 and 24 bytes.
      {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
      {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  for (const Case& c : ecb) {
    EXPECT_EQ(cipher_detail::blowfish(hex(c.key), {}, hex(c.plain), true), hex(c.cipher)) << c.key;
    EXPECT_EQ(cipher_detail::blowfish(hex(c.key), {}, hex(c.cipher), false), hex(c.plain)) << c.key;
  }
  // CBC: "7654321 Now is the time for " and its terminating zero, zero-padded to 32 bytes.
  const QByteArray key = hex("0123456789ABCDEFF0E1D2C3B4A59687");
  const QByteArray iv = hex("FEDCBA9876543210");
  QByteArray plain("7654321 Now is the time for ");
  plain.append(4, '\0');
  const QByteArray cbc = hex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");
  EXPECT_EQ(cipher_detail::blowfish(key, iv, plain, true), cbc);
  EXPECT_EQ(cipher_detail::blowfish(key, iv, cbc, false), plain);
  // Data that is not whole blocks is refused.
  EXPECT_TRUE(cipher_detail::blowfish(key, {}, QByteArray(7, 'x'), true).isEmpty());
}

TEST_P(Blowfish, StringRoundTrip) {
  const QString key = QStringLiteral("device-3f2a-键");
  const QString texts[] = {
      QStringLiteral("tokenabc.DEF-123"),
      QStringLiteral("token令牌 ключ 🔑 ü"),
      QStringLiteral("12345678"),  // whole blocks: a full block of padding follows
      QString(500, QChar(0x4E2D)),
  };
  for (const QString& text : texts) {
    const QString sealed = encrypt_string(text, key);
    ASSERT_FALSE(sealed.isEmpty());
    EXPECT_FALSE(sealed.contains(text));
    for (QChar c : sealed) ASSERT_LT(c.unicode(), 0x80);  // stored as plain ASCII text
    EXPECT_EQ(decrypt_string(sealed, key), text);
    EXPECT_NE(decrypt_string(sealed, QStringLiteral("other key")), text);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, Blowfish, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LowLevel" : "Evp"; });

TEST(StringCipher, EdgeCases) {
  // The empty text stays empty whatever the key, and the key is not even looked at.
  EXPECT_EQ(encrypt_string(QString(), QStringLiteral("k")), QString());
  EXPECT_EQ(encrypt_string(QString(), QString()), QString());
  EXPECT_EQ(decrypt_string(QString(), QStringLiteral("k")), QString());
  // An empty key still enciphers.
  EXPECT_EQ(decrypt_string(encrypt_string(QStringLiteral("x"), QString()), QString()), QStringLiteral("x"));
  // A fresh IV every time: the same text never enciphers to the same value twice.
  EXPECT_NE(encrypt_string(QStringLiteral("same"), QStringLiteral("k")), encrypt_string(QStringLiteral("same"), QStringLiteral("k")));
  // Text that is not in the stored form deciphers to nothing.
  for (const char* bad : {"not base64 !", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "令牌"})
    EXPECT_EQ(decrypt_string(QString::fromUtf8(bad), QStringLiteral("k")), QString()) << bad;
}

}  // namespace
