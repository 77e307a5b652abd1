// The key that keeps the stored sign-in token.
//
// The device id alone cannot be the key: it is sent in clear with every analytics request and
// is part of request addresses. The key is derived (HKDF-SHA256) from the device id and a
// random secret of this installation, the salt, which is kept in the private data folder and
// never leaves the machine.
#pragma once

#include <QByteArray>
#include <QString>

namespace token_cipher {

constexpr int kSaltBytes = 32;

// The salt's file: the data folder + "token.salt" (readable by this user only).
QString salt_file();

// The installation's salt: read from its file, or made (random) and stored there when the
// file is missing or damaged. made_now tells that no salt file existed before this call.
// Empty when none can be read or stored.
QByteArray load_or_make_salt(bool* made_now = nullptr);

// The key text for the string cipher; empty when the device id or the salt is empty or the
// derivation fails.
QString derive_key(const QString& device_id, const QByteArray& salt);

}  // namespace token_cipher
