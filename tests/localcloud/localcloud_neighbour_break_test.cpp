// Faults of the local service found through what its authority lets the embedded browser trust.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "localcloud/cloud_tls.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A self-signed authority as the service made them before: a CA certificate with its key and
// the given name constraints (none: nothing limits the names it may vouch for).
bool write_old_authority(const std::string& dir, const char* constraints) {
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
  if (constraints) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_name_constraints, constraints);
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

Cert read_cert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  Cert c(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr, X509_free);
  if (f) std::fclose(f);
  return c;
}

// The DNS names the authority's constraints exclude.
std::vector<std::string> excluded_names(X509* ca) {
  std::vector<std::string> names;
  auto* nc = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, nullptr, nullptr));
  if (!nc) return names;
  for (int i = 0; nc->excludedSubtrees && i < sk_GENERAL_SUBTREE_num(nc->excludedSubtrees); ++i) {
    const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(nc->excludedSubtrees, i)->base;
    if (base->type == GEN_DNS)
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(base->d.dNSName)),
                         ASN1_STRING_length(base->d.dNSName));
  }
  NAME_CONSTRAINTS_free(nc);
  return names;
}

// What OpenSSL finds checking cert up to the authority ca (its names against the constraints).
int chain_error(X509* cert, X509* ca) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, cert, nullptr);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  const int error = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return error;
}

}  // namespace

// The browser engine trusts the service's authority (ca_bundle) like any public one, for every
// name, counting on its name constraints to keep it to 127.0.0.1 and localhost. An authority made
// by an earlier version is valid for ten years: one without constraints would have the engine
// trust, for every host on the Internet (the sign-in pages among them), whatever its key signs,
// and one limited to the subtree "localhost" every name below localhost. Both are replaced at
// the next start (and the server certificate with them).
TEST(LocalCloudNeighbourBreak, AnAuthorityWithoutNameConstraintsIsReplaced) {
  const struct {
    const char* what;
    const char* constraints;
  } cases[] = {
      {"no constraints", nullptr},
      {"localhost as a subtree", "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost"},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString();
    ASSERT_TRUE(write_old_authority(path, c.constraints)) << c.what;
    const Cert old = read_cert(path + "/ca.pem");
    localcloud::TlsFiles files;
    std::string error;
    ASSERT_TRUE(localcloud::ensure_tls_files(path, files, error)) << error;
    const Cert ca = read_cert(files.ca_cert);
    const Cert server = read_cert(files.server_chain);
    ASSERT_TRUE(old && ca && server) << c.what;
    EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(ca.get()), X509_get0_pubkey(old.get())), 1) << c.what;
    EXPECT_EQ(excluded_names(ca.get()), std::vector<std::string>{".localhost"}) << c.what;
    EXPECT_EQ(chain_error(server.get(), ca.get()), X509_V_OK) << c.what << ": the service's own certificate";
  }
}
