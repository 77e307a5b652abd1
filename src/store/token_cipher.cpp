/*
 * Turns a device id and a random salt file into a key text of 64 hex digits. load_or_make_salt
 * reads the salt or, failing that, stores a new one; derive_key then runs id and salt through
 * OpenSSL's HKDF. A failure comes back as an empty value, so an empty salt passed on gives an
 * empty key. A replaced salt file means a different key.
 */
#include "store/token_cipher.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QFile>
#include <memory>

#include "foundation/utils.h"
#include "platform/paths.h"

namespace token_cipher {

namespace {

// Feeds the derivation: changing this text changes the key, and tokens stored under the old one no
// longer decrypt.
constexpr char kInfo[] = "vello stored token key v1";

bool read_salt(const QString& path, QByteArray* salt, bool* exists) {
  const QByteArray name = QFile::encodeName(path);
  // A symbolic link here fails to open, yet counts as existing, because only ENOENT means missing.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  *exists = fd >= 0 || errno != ENOENT;
  if (fd < 0) return false;
  // One byte more than a salt, so that an overlong file shows: 33 bytes read fail the size check
  // below, as do 31.
  QByteArray buf(kSaltBytes + 1, Qt::Uninitialized);
  qsizetype got = 0;
  while (got < buf.size()) {
    const ssize_t r = ::read(fd, buf.data() + got, size_t(buf.size() - got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  ::close(fd);
  if (got != kSaltBytes) return false;
  buf.truncate(kSaltBytes);
  *salt = buf;
  return true;
}

// Written under a new name and moved into place, so that a salt file is whole or missing.
bool write_salt(const QString& path, const QByteArray& salt) {
  const QByteArray name = QFile::encodeName(path);
  const QByteArray tmp = name + ".new";
  ::unlink(tmp.constData());
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // Flushed before the rename, so that the final name does not point at data still unwritten.
  bool ok = ::write(fd, salt.constData(), size_t(salt.size())) == salt.size() && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.constData(), name.constData()) != 0) {
    ::unlink(tmp.constData());
    return false;
  }
  return true;
}

}  // namespace

QString salt_file() { return get_user_data_dir() + QStringLiteral("token.salt"); }

QByteArray load_or_make_salt(bool* made_now) {
  if (made_now) *made_now = false;
  const QString path = salt_file();
  QByteArray salt;
  bool exists = false;
  if (read_salt(path, &salt, &exists)) return salt;
  if (!plat::ensure_private_dir(get_user_data_dir())) return {};
  salt.resize(kSaltBytes);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1 || !write_salt(path, salt)) return {};
  // Replacing a damaged file leaves made_now false, and the account manager then does not take
  // over a token enciphered under the device id alone.
  if (made_now) *made_now = !exists;
  return salt;
}

QString derive_key(const QString& device_id, const QByteArray& salt) {
  if (device_id.isEmpty() || salt.isEmpty()) return {};
  const QByteArray ikm = device_id.toUtf8();
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  unsigned char out[32];
  size_t out_len = sizeof out;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.constData()),
                                  int(salt.size())) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(ikm.constData()),
                                 int(ikm.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(kInfo), int(sizeof kInfo - 1)) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out, &out_len) <= 0 || out_len != sizeof out)
    return {};
  const QString key = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(out_len)).toHex());
  OPENSSL_cleanse(out, sizeof out);
  return key;
}

}  // namespace token_cipher
