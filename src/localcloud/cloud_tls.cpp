#include "localcloud/cloud_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace localcloud {

namespace {

constexpr long kDay = 24L * 3600;
constexpr long kCaDays = 3650;
constexpr long kServerDays = 365;
constexpr long kRenewBeforeDays = 30;
// New certificates are valid from two days before they are made: a clock that was behind when they
// were made (a hardware clock kept in local time, not yet corrected) still finds them valid.
constexpr long kBackDateDays = 2;

// The names the authority may vouch for: 127.0.0.1 and localhost. A DNS constraint is a subtree,
// "localhost" alone also permitting every name below it (evil.localhost, which browsers resolve to
// this computer too); the excluded ".localhost" takes those out again and leaves localhost itself
// (OpenSSL, NSS and Chromium read a leading dot as "below this name only").
constexpr const char* kAuthorityNames =
    "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost,excluded;DNS:.localhost";

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key new_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

Key read_key(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Key(nullptr, EVP_PKEY_free);
  Key k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  return k;
}

Cert read_cert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Cert(nullptr, X509_free);
  Cert c(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  return c;
}

bool write_private(const std::string& path, const std::function<bool(FILE*)>& fn) {
  const std::string tmp = path + ".tmp";
  const mode_t old = ::umask(077);
  FILE* f = std::fopen(tmp.c_str(), "wb");
  ::umask(old);
  if (!f) return false;
  const bool ok = fn(f);
  if (std::fclose(f) != 0 || !ok) {
    std::remove(tmp.c_str());
    return false;
  }
  ::chmod(tmp.c_str(), 0600);
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert make_cert(EVP_PKEY* key, const char* cn, long days, X509* issuer, EVP_PKEY* issuer_key, bool ca, std::time_t now) {
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(-kBackDateDays), 0, &now);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(days), 0, &now);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Vello local service"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    // The authority vouches for this computer's service only: whoever gets hold of its key
    // still cannot issue a certificate that a client takes for any other host.
    ok = ok && add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         add_ext(cert.get(), signer, NID_name_constraints, kAuthorityNames);
  } else {
    ok = ok && add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always") &&
         add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (!ok || X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) <= 0) return Cert(nullptr, X509_free);
  return cert;
}

// Valid now and for at least kRenewBeforeDays more days. One made while the clock was ahead is not
// valid yet: every client would refuse it until the clock catches up.
bool fresh(X509* cert, std::time_t now) {
  std::time_t limit = now + kRenewBeforeDays * kDay;
  return X509_cmp_time(X509_get0_notBefore(cert), &now) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &limit) > 0;
}

bool signed_by(X509* cert, EVP_PKEY* ca_key) { return X509_verify(cert, ca_key) == 1; }

// Whether the authority carries exactly today's name constraints. One made by an earlier version,
// without them or with looser ones, is trusted by the browser engine for names that are not this
// computer's service: it is replaced, like an expired one.
bool constrained(X509* ca) {
  const int where = X509_get_ext_by_NID(ca, NID_name_constraints, -1);
  if (where < 0 || X509_get_ext_by_NID(ca, NID_name_constraints, where) >= 0) return false;
  X509_EXTENSION* have = X509_get_ext(ca, where);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, ca, ca, nullptr, nullptr, 0);
  X509_EXTENSION* want = X509V3_EXT_conf_nid(nullptr, &ctx, NID_name_constraints, kAuthorityNames);
  const bool same = want && X509_EXTENSION_get_critical(have) == X509_EXTENSION_get_critical(want) &&
                    ASN1_OCTET_STRING_cmp(X509_EXTENSION_get_data(have), X509_EXTENSION_get_data(want)) == 0;
  X509_EXTENSION_free(want);
  return same;
}

}  // namespace

bool ensure_tls_files(const std::string& dir, TlsFiles& files, std::string& error, std::time_t now) {
  ::mkdir(dir.c_str(), 0700);
  ::chmod(dir.c_str(), 0700);
  files.ca_cert = dir + "/ca.pem";
  const std::string ca_key_path = dir + "/ca.key";
  files.server_chain = dir + "/server.pem";
  files.server_key = dir + "/server.key";

  Key ca_key = read_key(ca_key_path);
  Cert ca = read_cert(files.ca_cert);
  if (!ca_key || !ca || !fresh(ca.get(), now) || !constrained(ca.get()) ||
      X509_check_private_key(ca.get(), ca_key.get()) != 1) {
    ca_key = new_key();
    if (!ca_key) return error = "no key could be made", false;
    ca = make_cert(ca_key.get(), "Vello local service authority", kCaDays, nullptr, nullptr, true, now);
    if (!ca) return error = "the authority's certificate could not be made", false;
    if (!write_private(ca_key_path, [&](FILE* f) {
          return PEM_write_PrivateKey(f, ca_key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }) ||
        !write_private(files.ca_cert, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; }))
      return error = "cannot write the authority into " + dir, false;
    std::remove(files.server_chain.c_str());  // signed by the old authority
  }

  Key key = read_key(files.server_key);
  Cert server = read_cert(files.server_chain);
  if (!key || !server || !fresh(server.get(), now) || !signed_by(server.get(), ca_key.get()) ||
      X509_check_private_key(server.get(), key.get()) != 1) {
    if (!key) key = new_key();
    if (!key) return error = "no key could be made", false;
    server = make_cert(key.get(), "127.0.0.1", kServerDays, ca.get(), ca_key.get(), false, now);
    if (!server) return error = "the server certificate could not be made", false;
    if (!write_private(files.server_key, [&](FILE* f) {
          return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        }) ||
        !write_private(files.server_chain,
                       [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1 && PEM_write_X509(f, ca.get()) == 1; }))
      return error = "cannot write the server certificate into " + dir, false;
  }
  return true;
}

}  // namespace localcloud
