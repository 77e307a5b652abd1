// What the embedded browser trusts of the local service (the real vello-cloud, configured by its
// own --configure-client): its authority as an authority, every chain checked up to it and every
// name against the certificate; never a server that merely shows the authority's certificate.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "browser/browser_test_support.h"
#include "common/test_cloud.h"
#include "common/local_cloud.h"
#include "common/test_support.h"
#include "platform/browser/browser_child.h"
#include "platform/browser/browser_process.h"
#include "platform/settings.h"

using namespace browsertest;
using testsupport::wait_until;

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Cert read_cert(const QString& path) {
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  Cert c(f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr, X509_free);
  if (f) std::fclose(f);
  return c;
}

Key read_key(const QString& path) {
  FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  Key k(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (f) std::fclose(f);
  return k;
}

// The Base64 SHA-256 hash of a certificate's public key, as key pins are written.
QString spki_pin(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  const QByteArray hash =
      QCryptographicHash::hash(QByteArray(reinterpret_cast<char*>(der), len), QCryptographicHash::Sha256);
  OPENSSL_free(der);
  return QString::fromLatin1(hash.toBase64());
}

// A server certificate for the names in san, in the issuer's name and signed by signer.
Cert server_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* signer, const char* san) {
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                                   std::pair{NID_ext_key_usage, "serverAuth"}, std::pair{NID_subject_alt_name, san}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), signer, EVP_sha256());
  return cert;
}

// A self-signed authority named cn.
Cert authority(EVP_PKEY* key, const char* cn) {
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(cert.get(), ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(cert.get(), key, EVP_sha256());
  return cert;
}

QByteArray pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  QByteArray out(data, n);
  BIO_free(bio);
  return out;
}

// An HTTPS server on one loopback address with a chain (certificates in the order shown) and
// its key; counts the requests that got past the handshake.
class TlsServer {
 public:
  TlsServer(const QString& name, const QList<X509*>& chain, EVP_PKEY* key, const char* address) {
    const QString dir = testsupport::test_root() + QStringLiteral("/tmp/");
    const QByteArray chain_path = QFile::encodeName(dir + name + QStringLiteral("-chain.pem"));
    const QByteArray key_path = QFile::encodeName(dir + name + QStringLiteral("-key.pem"));
    FILE* f = std::fopen(chain_path.constData(), "wb");
    for (X509* c : chain) PEM_write_X509(f, c);
    std::fclose(f);
    f = std::fopen(key_path.constData(), "wb");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    m_server = std::make_unique<httplib::SSLServer>(chain_path.constData(), key_path.constData());
    m_server->Get("/", [this](const httplib::Request&, httplib::Response& res) {
      ++m_hits;
      res.set_content("<html><body>not the service</body></html>", "text/html");
    });
    m_port = m_server->bind_to_any_port(address);
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
  }
  ~TlsServer() {
    m_server->stop();
    m_thread.join();
  }
  int port() const { return m_port; }
  int hits() const { return m_hits; }

 private:
  std::unique_ptr<httplib::SSLServer> m_server;
  std::thread m_thread;
  std::atomic<int> m_hits{0};
  int m_port = 0;
};

// Loads url: empty when it loaded (with status set), else the engine's error text.
QString load_failure(plat::TznWindowlessBrowser& b, const QString& url, int* status = nullptr) {
  QString error;
  bool done = false;
  QObject ctx;
  QObject::connect(&b, &plat::TznWindowlessBrowser::load_ended, &ctx, [&](const QString&, int s) {
    if (status) *status = s;
    done = true;
  });
  QObject::connect(&b, &plat::TznWindowlessBrowser::load_error, &ctx, [&](int, const QString& text, const QString&) {
    error = text;
    done = true;
  });
  b.load(url);
  if (!wait_until([&] { return done; }, 30000)) return QStringLiteral("no answer");
  return error;
}

}  // namespace

// A user whose registry.ini an earlier --configure-client wrote keeps the key pins of the
// authority and the server there: they grant nothing any more. The service loads by its
// authority; a server of its own key that shows the authority's certificate after its own, the
// service under a name its certificate does not carry, and a certificate the authority signed
// for an address beyond its constraints all fail at the handshake.
TEST(ServiceTrust, TheBrowserTrustsTheServiceAndNothingThatOnlyShowsItsAuthority) {
  use_built_subprocess();
  testsupport::clear_deploy_settings();
  struct Forget {
    ~Forget() { testsupport::clear_deploy_settings(); }  // the service's address and authority
  } forget;
  testsupport::LocalCloudProcess service;
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  ASSERT_EQ(service.configure_client(), 0);
  const Cert ca = read_cert(service.ca_file());
  const Cert server = read_cert(service.data_dir() + QStringLiteral("/server.pem"));
  const Key ca_key = read_key(service.data_dir() + QStringLiteral("/ca.key"));
  ASSERT_TRUE(ca && server && ca_key);
  testsupport::set_deploy_setting(QStringLiteral("browser_trusted_spki"),
                                  spki_pin(ca.get()) + "," + spki_pin(server.get()));

  const Key own_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const Cert forged = server_cert(own_key.get(), ca.get(), own_key.get(), "IP:127.0.0.1,DNS:localhost");
  TlsServer impostor(QStringLiteral("impostor"), {forged.get(), ca.get()}, own_key.get(), "127.0.0.1");
  const Cert beyond = server_cert(own_key.get(), ca.get(), ca_key.get(), "IP:127.0.0.2");
  TlsServer elsewhere(QStringLiteral("elsewhere"), {beyond.get(), ca.get()}, own_key.get(), "127.0.0.2");
  ASSERT_GT(impostor.port(), 0);
  ASSERT_GT(elsewhere.port(), 0);

  plat::TznBrowserProcess::instance()->shutdown();  // the engine starts with these settings
  plat::TznWindowlessBrowser b;
  ASSERT_TRUE(create_browser(b));
  int status = 0;
  EXPECT_EQ(load_failure(b, service.base() + QStringLiteral("/"), &status), QString());
  EXPECT_EQ(status, 200);

  const QString rebound = QStringLiteral("https://rebound.localhost:%1/").arg(QUrl(service.base()).port());
  const struct {
    const char* what;
    QString url;
  } refused[] = {
      {"own key, authority appended", QStringLiteral("https://127.0.0.1:%1/").arg(impostor.port())},
      {"the service under another name", rebound},
      {"signed by the authority beyond its constraints", QStringLiteral("https://127.0.0.2:%1/").arg(elsewhere.port())},
  };
  for (const auto& c : refused) {
    const QString failure = load_failure(b, c.url);
    EXPECT_TRUE(failure.startsWith(QLatin1String("net::ERR_CERT_"))) << c.what << ": " << failure.toStdString();
  }
  EXPECT_EQ(impostor.hits(), 0);
  EXPECT_EQ(elsewhere.hits(), 0);

  // The service's page still loads afterwards, by the address its certificate carries.
  status = 0;
  EXPECT_EQ(load_failure(b, service.base() + QStringLiteral("/"), &status), QString());
  EXPECT_EQ(status, 200);
}

// A bundle of several authorities (certutil takes one certificate at a time) gives the engine
// each of them, trusted to issue server certificates and nothing else, also in a database that
// exists already; a certutil that cannot run is an error, not a database without them.
TEST(ServiceTrust, EveryAuthorityOfTheBundleIsTrustedForServersOnly) {
  const Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const Cert first = authority(key.get(), "First authority");
  const Cert second = authority(key.get(), "Second authority");
  const QByteArray bundle = "comment before\n" + pem(first.get()) + "between\n" + pem(second.get());
  const QList<QByteArray> certs = plat::pem_certificates(bundle);
  ASSERT_EQ(certs.size(), 2);
  EXPECT_EQ(certs[0], pem(first.get()));
  EXPECT_EQ(certs[1], pem(second.get()));

  const QString home = testsupport::test_root() + QStringLiteral("/tmp/engine-home");
  const QString certutil = plat::deploy_setting(QStringLiteral("certutil"));
  QString error;
  ASSERT_TRUE(plat::trust_authorities(certutil, home, certs, &error)) << error.toStdString();
  QProcess list;
  list.start(certutil, {QStringLiteral("-L"), QStringLiteral("-d"), QStringLiteral("sql:%1/.pki/nssdb").arg(home)});
  ASSERT_TRUE(list.waitForFinished(20000));
  const QString listed = QString::fromLocal8Bit(list.readAllStandardOutput());
  const QStringList rows = listed.split(QLatin1Char('\n')).filter(QStringLiteral("authority"));
  EXPECT_EQ(rows.size(), 2) << listed.toStdString();
  for (const QString& row : rows) EXPECT_TRUE(row.simplified().endsWith(QLatin1String(" C,,"))) << row.toStdString();
  // Again on the database made before (certutil -N on it would wait for a password for ever).
  EXPECT_TRUE(plat::trust_authorities(certutil, home, certs, &error)) << error.toStdString();

  EXPECT_FALSE(plat::trust_authorities(QStringLiteral("/nonexistent/certutil"), home + "2", certs, &error));
  EXPECT_FALSE(error.isEmpty());
}

namespace {

// A self-signed authority as the service made them before it name-constrained them (valid for
// ten years, with its key), written where the service keeps its own.
bool write_old_authority(const QString& dir) {
  const Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Cert cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4243);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Vello local service authority"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), key.get(), EVP_sha256());
  if (!QDir().mkpath(dir)) return false;
  FILE* k = std::fopen(QFile::encodeName(dir + QStringLiteral("/ca.key")).constData(), "wb");
  FILE* c = std::fopen(QFile::encodeName(dir + QStringLiteral("/ca.pem")).constData(), "wb");
  const bool ok = k && c && PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
                  PEM_write_X509(c, cert.get()) == 1;
  if (k) std::fclose(k);
  if (c) std::fclose(c);
  return ok;
}

}  // namespace

// A constraint "DNS:localhost" alone is a subtree: it also permits every name below localhost,
// which the engine resolves to this computer. A certificate the authority signs for
// evil.localhost (another origin than the service's, on a server of anyone's on loopback) fails
// in the embedded browser: the authority vouches for 127.0.0.1 and localhost only.
TEST(ServiceTrust, TheAuthorityVouchesForNoNameBelowLocalhost) {
  use_built_subprocess();
  testsupport::clear_deploy_settings();
  struct Forget {
    ~Forget() { testsupport::clear_deploy_settings(); }
  } forget;
  testsupport::LocalCloudProcess service;
  ASSERT_TRUE(service.start()) << service.output().toStdString();
  ASSERT_EQ(service.configure_client(), 0);
  const Cert ca = read_cert(service.ca_file());
  const Key ca_key = read_key(service.data_dir() + QStringLiteral("/ca.key"));
  ASSERT_TRUE(ca && ca_key);
  const Key own_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const Cert below = server_cert(own_key.get(), ca.get(), ca_key.get(), "DNS:evil.localhost");
  TlsServer evil(QStringLiteral("below-localhost"), {below.get(), ca.get()}, own_key.get(), "127.0.0.1");
  ASSERT_GT(evil.port(), 0);

  plat::TznBrowserProcess::instance()->shutdown();  // the engine starts with these settings
  plat::TznWindowlessBrowser b;
  ASSERT_TRUE(create_browser(b));
  int status = 0;
  EXPECT_EQ(load_failure(b, service.base() + QStringLiteral("/"), &status), QString());
  EXPECT_EQ(status, 200);
  const QString failure = load_failure(b, QStringLiteral("https://evil.localhost:%1/").arg(evil.port()), &status);
  EXPECT_TRUE(failure.startsWith(QLatin1String("net::ERR_CERT_"))) << failure.toStdString() << " status " << status;
  EXPECT_EQ(evil.hits(), 0);
}

// An authority made before authorities were name-constrained is valid for years: the engine,
// which trusts ca_bundle's authorities as it trusts public ones, would take whatever that key
// signs for any name or address (here 127.0.0.2, which a constrained authority cannot vouch for).
// The service replaces an authority without the constraints, so the engine never trusts one.
TEST(ServiceTrust, AnOldUnconstrainedAuthorityVouchesForNothingElse) {
  use_built_subprocess();
  testsupport::clear_deploy_settings();
  struct Forget {
    ~Forget() { testsupport::clear_deploy_settings(); }
  } forget;
  const QString dir = testsupport::test_root() + QStringLiteral("/old-service");
  ASSERT_TRUE(write_old_authority(dir));
  testsupport::LocalCloudProcess service;
  ASSERT_TRUE(service.start(dir)) << service.output().toStdString();
  ASSERT_EQ(service.configure_client(), 0);
  const Cert ca = read_cert(service.ca_file());
  const Key ca_key = read_key(service.data_dir() + QStringLiteral("/ca.key"));
  ASSERT_TRUE(ca && ca_key);
  const Key own_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  const Cert beyond = server_cert(own_key.get(), ca.get(), ca_key.get(), "IP:127.0.0.2");
  TlsServer elsewhere(QStringLiteral("old-beyond"), {beyond.get(), ca.get()}, own_key.get(), "127.0.0.2");
  ASSERT_GT(elsewhere.port(), 0);

  plat::TznBrowserProcess::instance()->shutdown();
  plat::TznWindowlessBrowser b;
  ASSERT_TRUE(create_browser(b));
  int status = 0;
  EXPECT_EQ(load_failure(b, service.base() + QStringLiteral("/"), &status), QString());
  EXPECT_EQ(status, 200);
  const QString failure = load_failure(b, QStringLiteral("https://127.0.0.2:%1/").arg(elsewhere.port()), &status);
  EXPECT_TRUE(failure.startsWith(QLatin1String("net::ERR_CERT_"))) << failure.toStdString() << " status " << status;
  EXPECT_EQ(elsewhere.hits(), 0);
}
