#include "PackageSignature.h"

#include "os/AtomicFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr qint64 kMagicSize = sizeof kPackageSignatureMagic - 1;
constexpr qint64 kTrailerSize = 4 + kMagicSize;
// A signature with a chain of certificates takes a few KiB; a length far beyond that is a
// damaged or hostile trailer, never a reason to allocate.
constexpr qint64 kMaxSignatureSize = 1 << 20;
// Keys, certificates and anchor lists are small; anything larger is not what it claims to be.
constexpr qint64 kMaxPemFileSize = 4 << 20;
constexpr qint64 kReadBlock = 1 << 16;
// A certificate name in a message is outside input: kept to one readable line.
constexpr qsizetype kMaxNameInMessage = 200;

template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* p) const { Free(p); }
};
void freeCertificates(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}
void freeOpenSslMemory(unsigned char* p) {
    OPENSSL_free(p);
}
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeWith<CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using CertsPtr = std::unique_ptr<STACK_OF(X509), FreeWith<freeCertificates>>;
using StorePtr = std::unique_ptr<X509_STORE, FreeWith<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, FreeWith<X509_STORE_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;

// OpenSSL keeps failures in a per-thread queue; one left behind would be blamed on whatever
// the thread asks OpenSSL next.
struct ClearOpenSslErrorsOnExit {
    ~ClearOpenSslErrorsOnExit() { ERR_clear_error(); }
};

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString openSslReason() {
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? QString::fromUtf8(reason) : QStringLiteral("unknown error");
}

class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens a regular file for reading. O_NONBLOCK: a FIFO put in a file's place must be refused,
// not waited on. On failure returns -1 with the reason in reason.
int openRegularFile(const QString& path, struct stat& st, QString& reason) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = errnoText(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        reason = errnoText(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = QStringLiteral("it is not a file");
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readAt(int fd, char* data, qint64 size, qint64 offset, QString& reason) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            reason =
                n < 0 ? errnoText(errno) : QStringLiteral("it became shorter while it was read");
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// A small file (key, certificates), or nothing with the reason in reason.
std::optional<QByteArray> readSmallFile(const QString& path, QString& reason) {
    struct stat st {};
    const FileHandle fd(openRegularFile(path, st, reason));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    if (st.st_size > kMaxPemFileSize) {
        reason = QStringLiteral("it is larger than %1 bytes").arg(kMaxPemFileSize);
        return std::nullopt;
    }
    QByteArray bytes(st.st_size, Qt::Uninitialized);
    if (!readAt(fd.get(), bytes.data(), bytes.size(), 0, reason)) {
        return std::nullopt;
    }
    return bytes;
}

BioPtr memoryBio(const QByteArray& bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.constData(), static_cast<int>(bytes.size())));
}

// Every PEM certificate in bytes; other PEM blocks (a key beside them) are skipped.
CertsPtr readCertificates(const QByteArray& bytes) {
    CertsPtr certs(sk_X509_new_null());
    const BioPtr bio = memoryBio(bytes);
    if (!certs || !bio) {
        return certs;
    }
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (sk_X509_push(certs.get(), cert) <= 0) {
            X509_free(cert);
            break;
        }
    }
    ERR_clear_error(); // the end of the data reads as a failure
    return certs;
}

// Hands OpenSSL the first `length` bytes of a file a block at a time, so a package of any
// size is digested in the same little memory. OpenSSL's copy loops take a failed read for the
// end of the data, so a failure is kept here and looked at once OpenSSL is done. The optional
// tee gets every block as it is read (signing copies the program while it digests it).
class ContentSource {
public:
    using Tee = std::function<void(const char*, qint64)>;

    ContentSource(int fd, qint64 length, Tee tee = {})
        : m_fd(fd), m_length(length), m_tee(std::move(tee)), m_buffer(new char[kReadBlock]) {
        if (const BIO_METHOD* m = method()) {
            m_bio.reset(BIO_new(m));
        }
        if (m_bio) {
            BIO_set_data(m_bio.get(), this);
            BIO_set_init(m_bio.get(), 1);
        }
    }
    ContentSource(const ContentSource&) = delete;
    ContentSource& operator=(const ContentSource&) = delete;

    BIO* bio() const { return m_bio.get(); }
    // Why reading stopped early; empty when it did not.
    const QString& failure() const { return m_failure; }
    // What the tee threw, to be thrown again outside OpenSSL.
    const std::exception_ptr& teeError() const { return m_teeError; }
    bool complete() const {
        return m_failure.isEmpty() && !m_teeError && m_offset == m_length && m_pos == m_filled;
    }

private:
    static const BIO_METHOD* method() {
        static BIO_METHOD* const kMethod = [] {
            BIO_METHOD* m =
                BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kv package content");
            if (m != nullptr) {
                BIO_meth_set_read_ex(m, &ContentSource::read);
                BIO_meth_set_ctrl(m, &ContentSource::ctrl);
            }
            return m;
        }();
        return kMethod;
    }

    static int read(BIO* bio, char* out, size_t size, size_t* done) {
        auto* self = static_cast<ContentSource*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        *done = 0;
        if (self->m_pos == self->m_filled && !self->fill()) {
            return 0;
        }
        const size_t n = std::min(size, static_cast<size_t>(self->m_filled - self->m_pos));
        std::memcpy(out, self->m_buffer.get() + self->m_pos, n);
        self->m_pos += static_cast<qint64>(n);
        *done = n;
        return 1;
    }

    static long ctrl(BIO* bio, int command, long, void*) {
        const auto* self = static_cast<const ContentSource*>(BIO_get_data(bio));
        switch (command) {
        case BIO_CTRL_EOF:
            return self->m_offset == self->m_length && self->m_pos == self->m_filled ? 1 : 0;
        case BIO_CTRL_PENDING:
            return static_cast<long>(self->m_filled - self->m_pos);
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
        }
    }

    bool fill() {
        if (!m_failure.isEmpty() || m_teeError || m_offset == m_length) {
            return false;
        }
        const qint64 size = std::min(kReadBlock, m_length - m_offset);
        if (!readAt(m_fd, m_buffer.get(), size, m_offset, m_failure)) {
            return false;
        }
        if (m_tee) {
            try {
                m_tee(m_buffer.get(), size);
            } catch (...) {
                m_teeError = std::current_exception();
                return false;
            }
        }
        m_offset += size;
        m_pos = 0;
        m_filled = size;
        return true;
    }

    int m_fd;
    qint64 m_length;
    Tee m_tee;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_offset = 0; // of the file, read so far
    qint64 m_pos = 0;    // in the buffer, handed out so far
    qint64 m_filled = 0; // in the buffer
    QString m_failure;
    std::exception_ptr m_teeError;
    std::unique_ptr<BIO, FreeWith<BIO_free>> m_bio;
};

// A name from a certificate, fit for a one-line message.
QString printableName(QString name) {
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u'?';
        }
    }
    return name.size() > kMaxNameInMessage ? name.left(kMaxNameInMessage) + u'\x2026' : name;
}

// The whole subject, for a certificate without a common name.
QString subjectText(X509* cert) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253) < 0) {
        return QString();
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, size);
}

QStringList commonNames(X509* cert) {
    QStringList names;
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i)) {
        unsigned char* utf8 = nullptr;
        const int size =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
        if (size >= 0) {
            names.append(QString::fromUtf8(reinterpret_cast<const char*>(utf8), size));
        }
        OPENSSL_free(utf8);
    }
    return names;
}

// Whether cert may take part in signing code: an end certificate must name codeSigning among
// its extended key usages; a CA above it may leave them open but must not rule code out.
bool allowsCodeSigning(X509* cert, bool endCertificate) {
    const uint32_t flags = X509_get_extension_flags(cert);
    if ((flags & EXFLAG_XKUSAGE) == 0) {
        return !endCertificate;
    }
    const uint32_t usages = X509_get_extended_key_usage(cert);
    return (usages & XKU_CODE_SIGN) != 0 || (!endCertificate && (usages & XKU_ANYEKU) != 0);
}

bool allowsDigitalSignature(X509* cert) {
    return (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0 ||
           (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) != 0;
}

bool isSignatureMismatch() {
    while (const unsigned long error = ERR_get_error()) {
        if (ERR_GET_LIB(error) == ERR_LIB_CMS &&
            (ERR_GET_REASON(error) == CMS_R_CONTENT_VERIFY_ERROR ||
             ERR_GET_REASON(error) == CMS_R_VERIFICATION_FAILURE)) {
            return true;
        }
    }
    return false;
}

class PackageCheck {
public:
    PackageCheck(const QString& path, const QString& name, const PackageTrust& trust)
        : m_path(path), m_name(name), m_trust(trust) {}

    void run();

private:
    [[noreturn]] void refuse(PackageFault fault, const QString& message) const {
        ERR_clear_error();
        throw EPackageSignatureError(fault, message);
    }
    [[noreturn]] void unreadable(const QString& reason) const {
        refuse(PackageFault::Unreadable,
               QStringLiteral("The package \"%1\" cannot be read: %2").arg(m_name, reason));
    }
    [[noreturn]] void notSigned() const {
        refuse(PackageFault::Unsigned,
               QStringLiteral("The package \"%1\" is not signed").arg(m_name));
    }
    [[noreturn]] void damaged() const {
        refuse(PackageFault::Damaged,
               QStringLiteral("The package \"%1\" has a damaged signature").arg(m_name));
    }
    [[noreturn]] void untrusted(const QString& reason) const {
        refuse(PackageFault::Untrusted,
               QStringLiteral("The package \"%1\" is signed with a certificate that is not "
                              "trusted: %2")
                   .arg(m_name, reason));
    }

    void readSignature(int fd, qint64 fileSize);
    void checkPublisher();
    void checkChain();
    void checkContent(int fd);

    const QString& m_path;
    const QString& m_name;
    const PackageTrust& m_trust;
    qint64 m_contentSize = 0;
    CmsPtr m_cms;
    X509* m_signer = nullptr; // owned by m_cms
};

// The cheap checks of the signature block come first and the digest of the content last, so a
// package nobody trusted signed is refused without reading its hundreds of megabytes. The
// publisher's name comes before the chain, so that a package of another publisher says so even
// when its CA is not ours; the chain is checked whatever the name, so a self-signed certificate
// that merely carries the right name is still refused.
void PackageCheck::run() {
    struct stat st {};
    QString reason;
    const FileHandle fd(openRegularFile(m_path, st, reason));
    if (fd.get() < 0) {
        unreadable(reason);
    }
    readSignature(fd.get(), st.st_size);
    checkPublisher();
    checkChain();
    checkContent(fd.get());
}

void PackageCheck::readSignature(int fd, qint64 fileSize) {
    char trailer[kTrailerSize];
    QString reason;
    if (fileSize < kTrailerSize) {
        notSigned();
    }
    if (!readAt(fd, trailer, kTrailerSize, fileSize - kTrailerSize, reason)) {
        unreadable(reason);
    }
    if (std::memcmp(trailer + 4, kPackageSignatureMagic, kMagicSize) != 0) {
        notSigned();
    }
    const auto* size = reinterpret_cast<const unsigned char*>(trailer);
    const qint64 signatureSize =
        qint64(size[0]) << 24 | qint64(size[1]) << 16 | qint64(size[2]) << 8 | qint64(size[3]);
    if (signatureSize == 0 || signatureSize > kMaxSignatureSize ||
        signatureSize > fileSize - kTrailerSize) {
        damaged();
    }
    m_contentSize = fileSize - kTrailerSize - signatureSize;
    QByteArray der(signatureSize, Qt::Uninitialized);
    if (!readAt(fd, der.data(), signatureSize, m_contentSize, reason)) {
        unreadable(reason);
    }

    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    m_cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    // Exactly the DER blob, a detached signature over plain data, one signer whose certificate
    // travels with it: anything else is not a signature this format makes.
    if (!m_cms || p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size() ||
        OBJ_obj2nid(CMS_get0_type(m_cms.get())) != NID_pkcs7_signed ||
        CMS_is_detached(m_cms.get()) != 1 ||
        OBJ_obj2nid(CMS_get0_eContentType(m_cms.get())) != NID_pkcs7_data) {
        damaged();
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(m_cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1 ||
        CMS_set1_signers_certs(m_cms.get(), nullptr, 0) != 1) {
        damaged();
    }
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, &m_signer, nullptr,
                             nullptr);
    if (m_signer == nullptr) {
        damaged();
    }
}

void PackageCheck::checkPublisher() {
    if (m_trust.publisher.isEmpty()) {
        untrusted(QStringLiteral("no publisher to trust is set"));
    }
    const QStringList names = commonNames(m_signer);
    if (names.size() != 1 || names.front() != m_trust.publisher) {
        refuse(PackageFault::ForeignPublisher,
               QStringLiteral("The package \"%1\" is signed by \"%2\", not by \"%3\"")
                   .arg(m_name,
                        printableName(names.isEmpty() ? subjectText(m_signer)
                                                      : names.join(QStringLiteral(", "))),
                        m_trust.publisher));
    }
}

void PackageCheck::checkChain() {
    if (m_trust.anchorsFile.isEmpty()) {
        untrusted(QStringLiteral("no file of trusted certificates is set"));
    }
    QString reason;
    const std::optional<QByteArray> pem = readSmallFile(m_trust.anchorsFile, reason);
    if (!pem) {
        untrusted(QStringLiteral("the trusted certificates \"%1\" cannot be read: %2")
                      .arg(m_trust.anchorsFile, reason));
    }
    const CertsPtr anchors = readCertificates(*pem);
    if (!anchors || sk_X509_num(anchors.get()) == 0) {
        untrusted(QStringLiteral("the file of trusted certificates \"%1\" holds no certificate")
                      .arg(m_trust.anchorsFile));
    }
    const StorePtr store(X509_STORE_new());
    const StoreCtxPtr context(X509_STORE_CTX_new());
    const CertsPtr carried(CMS_get1_certs(m_cms.get()));
    if (!store || !context) {
        untrusted(QStringLiteral("out of memory"));
    }
    for (int i = 0; i < sk_X509_num(anchors.get()); ++i) {
        X509_STORE_add_cert(store.get(), sk_X509_value(anchors.get(), i));
    }
    // Every certificate of the file is an anchor as it stands, a root or not; the ones that
    // travel in the signature only help to reach one.
    if (X509_STORE_CTX_init(context.get(), store.get(), m_signer, carried.get()) != 1) {
        untrusted(openSslReason());
    }
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        untrusted(error != X509_V_OK ? QString::fromUtf8(X509_verify_cert_error_string(error))
                                     : openSslReason());
    }
    // OpenSSL 3.0 has no code-signing purpose to hand the check, so the usages are read here.
    if (!allowsCodeSigning(m_signer, true)) {
        untrusted(QStringLiteral("it is not meant for signing code (no extended key usage "
                                 "codeSigning)"));
    }
    if (!allowsDigitalSignature(m_signer)) {
        untrusted(QStringLiteral("its key usage does not allow signatures"));
    }
    const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        if (!allowsCodeSigning(sk_X509_value(chain, i), false)) {
            untrusted(QStringLiteral("a certificate above it is not meant for signing code"));
        }
    }
}

void PackageCheck::checkContent(int fd) {
    ContentSource content(fd, m_contentSize);
    if (content.bio() == nullptr) {
        unreadable(QStringLiteral("out of memory"));
    }
    const int verified = CMS_verify(m_cms.get(), nullptr, nullptr, content.bio(), nullptr,
                                    CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    if (!content.failure().isEmpty()) {
        unreadable(content.failure());
    }
    if (verified != 1) {
        if (isSignatureMismatch()) {
            refuse(
                PackageFault::Altered,
                QStringLiteral("The package \"%1\" was altered after it was signed").arg(m_name));
        }
        damaged();
    }
    if (!content.complete()) {
        unreadable(QStringLiteral("it was not read to its end"));
    }
}

// --- signing ---

[[noreturn]] void cannotSign(const QString& message) {
    ERR_clear_error();
    throw EPackageSignatureError(PackageFault::Unreadable, message);
}

QByteArray readSigningFile(const QString& what, const QString& path) {
    QString reason;
    std::optional<QByteArray> bytes = readSmallFile(path, reason);
    if (!bytes) {
        cannotSign(QStringLiteral("The %1 \"%2\" cannot be read: %3").arg(what, path, reason));
    }
    return *std::move(bytes);
}

// A passphrase prompt has no place in a library call: an encrypted key is refused.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

KeyPtr readKey(const QString& path) {
    const QByteArray pem = readSigningFile(QStringLiteral("key file"), path);
    const BioPtr bio = memoryBio(pem);
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr) : nullptr);
    if (!key) {
        cannotSign(
            QStringLiteral("The key file \"%1\" holds no unencrypted PEM private key").arg(path));
    }
    return key;
}

void appendCertificates(const QString& path, STACK_OF(X509) * to) {
    const QByteArray pem = readSigningFile(QStringLiteral("certificate file"), path);
    const CertsPtr certs = readCertificates(pem);
    if (!certs || sk_X509_num(certs.get()) == 0) {
        cannotSign(
            QStringLiteral("The certificate file \"%1\" holds no PEM certificate").arg(path));
    }
    while (sk_X509_num(certs.get()) > 0) {
        X509* cert = sk_X509_shift(certs.get());
        if (sk_X509_push(to, cert) <= 0) {
            X509_free(cert);
            cannotSign(QStringLiteral("Out of memory while reading \"%1\"").arg(path));
        }
    }
}

QByteArray trailer(int signatureSize) {
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((static_cast<quint32>(signatureSize) >> (24 - 8 * i)) & 0xff);
    }
    return bytes + QByteArray(kPackageSignatureMagic, kMagicSize);
}

[[noreturn]] void cannotCreate(const QString& path, const QString& reason) {
    ERR_clear_error();
    throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason));
}

} // namespace

void verifyPackage(const QString& path, const QString& displayName, const PackageTrust& trust) {
    const ClearOpenSslErrorsOnExit clear;
    PackageCheck(path, displayName, trust).run();
}

void signPackage(const QString& inFile, const QString& outFile, const QString& keyFile,
                 const QString& certFile, const QStringList& chainFiles) {
    const ClearOpenSslErrorsOnExit clear;
    const KeyPtr key = readKey(keyFile);
    const CertsPtr certs(sk_X509_new_null());
    if (!certs) {
        cannotSign(QStringLiteral("Out of memory while signing \"%1\"").arg(inFile));
    }
    // The first certificate of certFile is the signer's; any after it (a "full chain" file)
    // travel along as the chain files' do.
    appendCertificates(certFile, certs.get());
    const X509Ptr signer(sk_X509_shift(certs.get()));
    for (const QString& chainFile : chainFiles) {
        appendCertificates(chainFile, certs.get());
    }
    if (X509_check_private_key(signer.get(), key.get()) != 1) {
        cannotSign(QStringLiteral("The key \"%1\" does not belong to the certificate \"%2\"")
                       .arg(keyFile, certFile));
    }

    struct stat st {};
    QString reason;
    const FileHandle in(openRegularFile(inFile, st, reason));
    if (in.get() < 0) {
        cannotSign(QStringLiteral("The file \"%1\" cannot be read: %2").arg(inFile, reason));
    }
    constexpr unsigned kFlags = CMS_BINARY | CMS_DETACHED | CMS_NOSMIMECAP | CMS_PARTIAL;
    const CmsPtr cms(CMS_sign(nullptr, nullptr, certs.get(), nullptr, kFlags));
    if (!cms ||
        CMS_add1_signer(cms.get(), signer.get(), key.get(), EVP_sha256(), kFlags) == nullptr) {
        cannotSign(
            QStringLiteral("The file \"%1\" cannot be signed: %2").arg(inFile, openSslReason()));
    }

    const unsigned mode = (st.st_mode & 0111) != 0 ? 0755 : 0644;
    std::optional<AtomicFileWriter> out;
    try {
        out.emplace(outFile, mode);
    } catch (const EOSError& e) {
        cannotCreate(outFile, e.message());
    }
    ContentSource content(in.get(), st.st_size,
                          [&](const char* data, qint64 size) { out->write(data, size); });
    if (content.bio() == nullptr) {
        cannotSign(QStringLiteral("Out of memory while signing \"%1\"").arg(inFile));
    }
    const bool signedIt = CMS_final(cms.get(), content.bio(), nullptr, kFlags) == 1;
    try {
        if (content.teeError()) {
            std::rethrow_exception(content.teeError());
        }
    } catch (const EOSError& e) {
        cannotCreate(outFile, e.message());
    }
    if (!content.failure().isEmpty()) {
        cannotSign(
            QStringLiteral("The file \"%1\" cannot be read: %2").arg(inFile, content.failure()));
    }
    if (!signedIt || !content.complete()) {
        cannotSign(
            QStringLiteral("The file \"%1\" cannot be signed: %2").arg(inFile, openSslReason()));
    }
    unsigned char* der = nullptr;
    const int derSize = i2d_CMS_ContentInfo(cms.get(), &der);
    const std::unique_ptr<unsigned char, FreeWith<freeOpenSslMemory>> derOwner(der);
    if (derSize <= 0 || derSize > kMaxSignatureSize) {
        cannotSign(
            QStringLiteral("The signature of \"%1\" cannot be written: %2")
                .arg(inFile,
                     derSize <= 0
                         ? openSslReason()
                         : QStringLiteral("it is larger than %1 bytes").arg(kMaxSignatureSize)));
    }
    try {
        out->write(reinterpret_cast<const char*>(der), derSize);
        const QByteArray end = trailer(derSize);
        out->write(end.constData(), end.size());
        out->commit();
    } catch (const EOSError& e) {
        cannotCreate(outFile, e.message());
    }
}

} // namespace kv
