// Faults of the local service found through what its authority lets the embedded browser trust;
// each test is disabled until its fault is mended.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>

#include "localcloud/cloud_tls.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A self-signed authority as the service made one before its authorities were name-constrained:
// a CA certificate with its key and nothing limiting the names it may vouch for.
bool write_unconstrained_authority(const std::string& dir) {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Cert cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Vello local service authority"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;
  FILE* k = std::fopen((dir + "/ca.key").c_str(), "w");
  FILE* c = std::fopen((dir + "/ca.pem").c_str(), "w");
  const bool ok = k && c && PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                  PEM_write_X509(c, cert.get()) == 1;
  if (k) std::fclose(k);
  if (c) std::fclose(c);
  return ok;
}

}  // namespace

// The browser engine now trusts the service's authority (ca_bundle) like any public one, for
// every name, counting on its name constraints to keep it to 127.0.0.1 and localhost. An
// existing service keeps the authority it made before it added those constraints as long as it
// is valid (ten years): the engine then trusts, for every host on the Internet (the sign-in
// pages among them), whatever certificate that key signs. Sound: an authority without the
// constraints is replaced (and the server certificate with it).
TEST(LocalCloudNeighbourBreak, DISABLED_AnAuthorityWithoutNameConstraintsIsReplaced) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.path().toStdString();
  ASSERT_TRUE(write_unconstrained_authority(path));
  localcloud::TlsFiles files;
  std::string error;
  ASSERT_TRUE(localcloud::ensure_tls_files(path, files, error)) << error;
  FILE* f = std::fopen(files.ca_cert.c_str(), "r");
  ASSERT_NE(f, nullptr);
  Cert ca(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
  std::fclose(f);
  ASSERT_TRUE(ca);
  const int where = X509_get_ext_by_NID(ca.get(), NID_name_constraints, -1);
  EXPECT_GE(where, 0) << "the authority the browser engine is given trusts every host name";
}
