// The low-level Blowfish calls are deprecated in OpenSSL 3 but stay the fallback when the legacy
// provider cannot be loaded.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "foundation/cipher.h"

#include <openssl/blowfish.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <QStringDecoder>
#include <atomic>
#include <memory>

namespace {

// Besides cutting the data into blocks, this is the IV length and the unit of the padding, so the
// stored form depends on it.
constexpr int kBlock = 8;

// Read on every blowfish() call and atomic, because those calls may run on other threads than the
// one that sets it.
std::atomic<bool> g_force_low_level{false};

// A library context of our own with the legacy provider (where Blowfish lives in OpenSSL 3), so
// the process-wide default context is left as it is. Made once, kept for the process's life.
struct LegacyContext {
  OSSL_LIB_CTX* ctx = nullptr;
  EVP_CIPHER* ecb = nullptr;
  EVP_CIPHER* cbc = nullptr;
  LegacyContext() {
    ctx = OSSL_LIB_CTX_new();
    if (!ctx) return;
    // A provider loaded by hand turns off the automatic loading of the default one in that
    // context, so both are named. On failure ecb and cbc stay null, which usable() reports.
    if (!OSSL_PROVIDER_load(ctx, "legacy") || !OSSL_PROVIDER_load(ctx, "default")) return;
    ecb = EVP_CIPHER_fetch(ctx, "BF-ECB", nullptr);
    cbc = EVP_CIPHER_fetch(ctx, "BF-CBC", nullptr);
  }
  bool usable() const { return ecb && cbc; }
};

const LegacyContext& legacy() {
  static const LegacyContext instance;  // thread-safe initialisation
  return instance;
}

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Relies on blowfish() having checked the sizes and usable(); an empty iv selects ECB.
QByteArray blowfish_evp(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt) {
  const EVP_CIPHER* cipher = iv.isEmpty() ? legacy().ecb : legacy().cbc;
  CtxPtr ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return {};
  const int enc = encrypt ? 1 : 0;
  // The key length is set between the two init calls: Blowfish's default is 16 bytes.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_set_key_length(ctx.get(), int(key.size())) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                        iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData()), enc) != 1)
    return {};
  // EVP may write up to a block more than it is given, hence the spare room. With padding off and
  // whole blocks, n1 ends as the data size and n2 as 0, and truncate() drops the spare bytes.
  QByteArray out(data.size() + kBlock, Qt::Uninitialized);
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(data.constData()),
                       int(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1)
    return {};
  out.truncate(n1 + n2);
  return out;
}

// These calls report no errors, so the size checks in blowfish() are what keeps the reads and
// writes below in bounds.
QByteArray blowfish_low_level(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt) {
  BF_KEY schedule;
  BF_set_key(&schedule, int(key.size()), reinterpret_cast<const unsigned char*>(key.constData()));
  QByteArray out(data.size(), Qt::Uninitialized);
  const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const int enc = encrypt ? BF_ENCRYPT : BF_DECRYPT;
  if (iv.isEmpty()) {
    for (qsizetype i = 0; i < data.size(); i += kBlock) BF_ecb_encrypt(in + i, o + i, &schedule, enc);
  } else {
    unsigned char ivec[kBlock];
    // BF_cbc_encrypt overwrites its IV with the chaining value, so it works on a copy and the
    // caller's iv stays intact.
    memcpy(ivec, iv.constData(), kBlock);
    BF_cbc_encrypt(in, o, long(data.size()), &schedule, ivec, enc);
  }
  OPENSSL_cleanse(&schedule, sizeof schedule);
  return out;
}

// Turns key text of any length, even none, into 32 bytes, within the 72 that blowfish() accepts.
// Empty only if the digest fails, which both callers test for.
QByteArray derive_key(const QString& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const QByteArray bytes = key.toUtf8();
  if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return QByteArray(reinterpret_cast<const char*>(digest), int(len));
}

}  // namespace

namespace cipher_detail {

QByteArray blowfish(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt) {
  // Empty data passes this check and gives an empty result, which looks the same as an error; the
  // string functions therefore never pass empty data.
  if (key.isEmpty() || key.size() > 72 || data.size() % kBlock != 0) return {};
  if (!iv.isEmpty() && iv.size() != kBlock) return {};
  // Both paths compute the same cipher, so text sealed by one opens with the other. An EVP failure
  // is returned as it is, not retried on the low-level path.
  if (!g_force_low_level.load() && legacy().usable()) return blowfish_evp(key, iv, data, encrypt);
  return blowfish_low_level(key, iv, data, encrypt);
}

// The switch holds for the whole process until it is set again. The answer does not depend on
// force.
bool force_low_level_blowfish(bool force) {
  g_force_low_level.store(force);
  return legacy().usable();
}

}  // namespace cipher_detail

QString encrypt_string(const QString& text, const QString& key) {
  if (text.isEmpty()) return text;
  const QByteArray k = derive_key(key);
  QByteArray plain = text.toUtf8();
  // Always 1 to 8, so the last byte always tells how much to remove: 5 bytes of text get three
  // bytes of value 3, and 8 bytes get a whole extra block of eights.
  const int pad = kBlock - int(plain.size() % kBlock);
  plain.append(pad, char(pad));
  QByteArray iv(kBlock, Qt::Uninitialized);
  if (k.isEmpty() || RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlock) != 1) return {};
  const QByteArray sealed = cipher_detail::blowfish(k, iv, plain, true);
  OPENSSL_cleanse(plain.data(), size_t(plain.size()));
  if (sealed.isEmpty()) return {};
  // The IV goes in front because decryption needs it. A 5-byte text makes 8 bytes of IV and 8 of
  // ciphertext, 16 in all, or 24 Base64 characters.
  return QString::fromLatin1(QByteArray(iv + sealed).toBase64());
}

QString decrypt_string(const QString& text, const QString& key) {
  if (text.isEmpty()) return text;
  // Without the abort flag Qt would skip characters that are not Base64 and decode the rest.
  const auto result64 = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray& decoded = result64.decoded;
  // The shortest valid form is the IV plus one block, 16 bytes.
  if (!result64 || decoded.size() < 2 * kBlock || decoded.size() % kBlock != 0) return {};
  const QByteArray k = derive_key(key);
  if (k.isEmpty()) return {};
  QByteArray plain = cipher_detail::blowfish(k, decoded.left(kBlock), decoded.mid(kBlock), false);
  if (plain.isEmpty()) return {};
  const int pad = static_cast<unsigned char>(plain.back());
  bool ok = pad >= 1 && pad <= kBlock;
  // The range test comes first, as ok stops the loop before at() could index past the front of
  // plain.
  for (int i = 1; ok && i <= pad; ++i) ok = static_cast<unsigned char>(plain.at(plain.size() - i)) == pad;
  QString result;
  if (ok) {
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for a next piece.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    result = utf8.decode(QByteArrayView(plain).first(plain.size() - pad));
    // Asked only after the assignment, since the conversion runs when the decoder's result becomes
    // a QString.
    if (utf8.hasError()) result.clear();
  }
  // Bad padding and bad UTF-8 come through here too, so the decrypted bytes are wiped in those
  // cases as well.
  OPENSSL_cleanse(plain.data(), size_t(plain.size()));
  return result;
}
