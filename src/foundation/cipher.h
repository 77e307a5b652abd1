// The string cipher that keeps the sign-in token at rest.
//
// Stored tokens depend on this exact form; do not change it without migrating them:
//   key        = SHA-256 of the key text's UTF-8 bytes (a 256-bit Blowfish key)
//   plaintext  = the text's UTF-8 bytes (no character is lost), padded as in PKCS#7 to 8 bytes
//   cipher     = Blowfish in CBC mode with a fresh random 8-byte IV per call
//   output     = standard Base64 (no line breaks) of IV || ciphertext
// An empty text is returned as it is, without using the key. Decryption of a text that is not in
// this form (bad Base64, wrong length, wrong key, bad padding, invalid UTF-8) gives the empty text.
//
// Blowfish comes from OpenSSL: through EVP with the "legacy" provider, loaded into a library
// context of our own; where that provider is missing, through OpenSSL's low-level Blowfish
// functions. Both are reentrant; every call makes its own cipher objects.
#pragma once

#include <QByteArray>
#include <QString>

QString encrypt_string(const QString& text, const QString& key);
QString decrypt_string(const QString& text, const QString& key);

namespace cipher_detail {

// Raw Blowfish over whole 8-byte blocks without padding: ECB when iv is empty, else CBC with that
// 8-byte iv. The key is 4 to 56 bytes (OpenSSL takes 1 to 72). Empty result on any error. Used by
// the string cipher and by the tests against the published test vectors.
QByteArray blowfish(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt);

// Which implementation runs: true to force the low-level fallback (tests run the vectors through
// both). Returns whether the EVP path with the legacy provider is available at all.
bool force_low_level_blowfish(bool force);

}  // namespace cipher_detail
