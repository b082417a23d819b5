// The double's TLS: a throwaway authority and a leaf for 127.0.0.1, made fresh by every double
// that listens with TLS. Nothing here is kept on disk or reaches the shipped library.
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <memory>
#include <stdexcept>

#include "tools/service_double/pos_service_double_routes.h"

namespace pos {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "service double: key generation failed");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(extension != nullptr, "service double: certificate extension refused");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

CertPtr newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                       bool authority) {
  CertPtr cert(X509_new());
  require(cert != nullptr, "service double: certificate allocation failed");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "service double: no random serial");
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  require(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "service double: signing failed");
  return cert;
}

QByteArray drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), cert) == 1, "service double: PEM write failed");
  return drain(bio.get());
}

QByteArray keyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "service double: PEM write failed");
  return drain(bio.get());
}

}  // namespace

PosDoubleTlsIdentity makePosDoubleTlsIdentity() {
  const KeyPtr caKey = newKey();
  const CertPtr ca =
      newCertificate(caKey.get(), "Quorvane service double test CA", nullptr, caKey.get(), true);
  const KeyPtr leafKey = newKey();
  const CertPtr leaf = newCertificate(leafKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
  PosDoubleTlsIdentity identity;
  identity.authority = QSslCertificate(certificatePem(ca.get()), QSsl::Pem);
  identity.certificate = QSslCertificate(certificatePem(leaf.get()), QSsl::Pem);
  identity.key = QSslKey(keyPem(leafKey.get()), QSsl::Ec, QSsl::Pem);
  return identity;
}

QTcpServer* listenPosDoubleTls(const PosDoubleTlsIdentity& identity, const QHostAddress& address,
                               quint16 port, QObject* parent) {
  auto* server = new QSslServer(parent);
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(identity.certificate);
  configuration.setPrivateKey(identity.key);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  server->setSslConfiguration(configuration);
  if (!server->listen(address, port)) {
    delete server;
    return nullptr;
  }
  return server;
}

}  // namespace pos
