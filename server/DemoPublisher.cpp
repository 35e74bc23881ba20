/*
 * Makes the demo's signing identity with OpenSSL: a self-signed root and a publisher certificate
 * that the root issues for code signing. ensureDemoPublisher returns the existing files when all
 * three are there, and otherwise makes both keys and certificates anew and writes them in a fixed
 * order. The helpers pass each OpenSSL result through check, which throws EDemoPublisherError on
 * failure, while owning pointers free what was made so far. The root's key stays in memory and is
 * gone after the call, so a root issues just one publisher certificate.
 */
#include "DemoPublisher.h"

#include "os/AtomicFile.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

namespace kv::platform {

const QString kDemoPublisherName = QStringLiteral("Demo Wholesale Applets");

namespace {

// Longer than the publisher's term, so the root outlives the certificate that it issues in the
// same run.
constexpr long kRootDays = 3653;      // 10 years
constexpr long kPublisherDays = 1827; // 5 years
constexpr char kOrganisation[] = "Demo Wholesale";

// Takes the free function as a template argument, so the deleter has no state and is able to free
// the object on every path, a throw from check included.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using BigNumber = std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>>;

// Throws with what was being done and OpenSSL's reason for the failure.
[[noreturn]] void fail(const char* what) {
    char reason[256] = "no reason given";
    // ERR_get_error takes the oldest entry of this thread's queue, usually the nearest to the
    // cause. The rest is cleared below, so that a later failure does not report a reason left over
    // from this one.
    if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    ERR_clear_error();
    throw EDemoPublisherError(QStringLiteral("Cannot make the demo publisher: %1 failed (%2)")
                                  .arg(QString::fromLatin1(what), QString::fromLatin1(reason)));
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

Key newKey() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "making an EC P-256 key");
    return key;
}

// value is in the syntax of OpenSSL's configuration files. Values such as "hash" and
// "keyid:always" are worked out from the certificates in context, so these need their keys before
// this is called.
void addExtension(X509* cert, X509V3_CTX& context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "making a certificate extension");
    const int added = X509_add_ext(cert, extension, -1);
    // X509_add_ext stores a copy, so this one is freed in any case, and before check, which may
    // throw.
    X509_EXTENSION_free(extension);
    check(added == 1, "adding a certificate extension");
}

struct Extension {
    int nid;
    const char* value;
};

// A certificate of key for commonName, valid from now for days, signed by issuerKey on behalf of
// issuer (itself when issuer is null).
Certificate newCertificate(EVP_PKEY* key, const char* commonName, long days, X509* issuer,
                           EVP_PKEY* issuerKey, std::initializer_list<Extension> extensions) {
    Certificate cert(X509_new());
    check(cert != nullptr, "making a certificate");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "setting the certificate version");
    // A random positive serial: certificates made again must not share one.
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "drawing a serial number");
    // Clearing the top bit keeps the number positive, and setting the next one keeps the first
    // byte from being zero, so the serial is always 16 bytes long: a first byte of 0xFF becomes
    // 0x7F, and 0x03 becomes 0x43.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7f) | 0x40);
    const BigNumber number(BN_bin2bn(serial, sizeof serial, nullptr));
    check(number != nullptr &&
              BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "setting the serial number");
    // Both ends count from the current time: an offset of 0 for the start, and days for the end.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(days), 0,
                               nullptr) != nullptr,
          "setting the validity");
    // Points into the certificate, so the entries added below change it directly and nothing is to
    // be freed. It has to be complete before the issuer is set, because a self-signed certificate
    // copies it as its issuer.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(kOrganisation), -1, -1,
                                     0) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                         0) == 1,
          "setting the subject");
    check(X509_set_issuer_name(cert.get(),
                               issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1,
          "setting the issuer");
    check(X509_set_pubkey(cert.get(), key) == 1, "setting the public key");
    X509V3_CTX context;
    // A root is its own issuer here. Its authority key identifier is read from its own subject key
    // identifier, so the latter has to come first in the extension list.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr,
                   0);
    for (const Extension& extension : extensions) {
        addExtension(cert.get(), context, extension.nid, extension.value);
    }
    // Has to be the last step, since the signature covers all the fields set above. X509_sign
    // returns the signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "signing a certificate");
    return cert;
}

// The data belongs to bio. QByteArray makes a deep copy of it, so the result outlives the Bio in
// the callers.
QByteArray bytesOf(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray certificatePem(X509* cert) {
    const Bio bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    return bytesOf(bio.get());
}

QByteArray keyPem(EVP_PKEY* key) {
    const Bio bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the PEM is unencrypted; access is limited by the 0600
    // file and its 0700 folder.
    check(bio != nullptr &&
              PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a private key");
    return bytesOf(bio.get());
}

} // namespace

DemoPublisher ensureDemoPublisher(const QString& folder) {
    const DemoPublisher publisher{folder + QStringLiteral("/ca.pem"),
                                  folder + QStringLiteral("/publisher.pem"),
                                  folder + QStringLiteral("/publisher.key"), kDemoPublisherName};
    // One missing file is enough to make the whole set anew, because the root's key is not kept
    // and a lone certificate could not be issued again.
    if (QFileInfo::exists(publisher.rootsFile) && QFileInfo::exists(publisher.certFile) &&
        QFileInfo::exists(publisher.keyFile)) {
        return publisher;
    }
    // The mode is set on a folder that exists already as well, before a key is written into it.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
        throw EDemoPublisherError(
            QStringLiteral("Cannot make the demo publisher's folder \"%1\"").arg(folder));
    }
    const Key rootKey = newKey();
    const Certificate root =
        newCertificate(rootKey.get(), "KV Demo Root CA", kRootDays, nullptr, rootKey.get(),
                       {{NID_basic_constraints, "critical,CA:TRUE"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"},
                        {NID_authority_key_identifier, "keyid:always"}});
    const Key key = newKey();
    // Held in a variable because constData() points into it during the call below.
    const QByteArray name = kDemoPublisherName.toUtf8();
    const Certificate cert =
        newCertificate(key.get(), name.constData(), kPublisherDays, root.get(), rootKey.get(),
                       {{NID_basic_constraints, "critical,CA:FALSE"},
                        {NID_key_usage, "critical,digitalSignature"},
                        {NID_ext_key_usage, "codeSigning"},
                        {NID_subject_key_identifier, "hash"},
                        {NID_authority_key_identifier, "keyid:always"}});
    // The root goes first and comes back last: a run that stops half-way leaves no root, so
    // the next one starts afresh instead of keeping a root that did not issue the publisher.
    QFile::remove(publisher.rootsFile);
    writeFileAtomically(publisher.keyFile, keyPem(key.get()), 0600);
    writeFileAtomically(publisher.certFile, certificatePem(cert.get()), 0644);
    writeFileAtomically(publisher.rootsFile, certificatePem(root.get()), 0644);
    return publisher;
}

} // namespace kv::platform
