/*
 * Encrypts short texts with AES-256-GCM under a key file and turns them back. Protecting fetches
 * the key through readOrCreateKey, which makes the file when there is none, while unprotecting
 * uses readKey alone and so never creates a key. Both directions share one layout: the marker,
 * then the base64 form of a 12-byte nonce, the ciphertext and a 16-byte tag. The key is read from
 * the file on every call and not cached. Failures are reported as EProtectedDataError.
 */
#include "ProtectedData.h"

#include "common/Exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr QLatin1StringView kMarker("kvdp1:");
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw EProtectedDataError(QStringLiteral("Out of memory while protecting a value"));
    }
    return ctx;
}

const unsigned char* bytesOf(const QByteArray& a) {
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// The non-const data() detaches the array first, so writing through this pointer does not reach
// other copies that share the buffer.
unsigned char* bytesOf(QByteArray& a) {
    return reinterpret_cast<unsigned char*>(a.data());
}

QString unreadable() {
    return QStringLiteral("The protected value cannot be read: it is damaged or was protected "
                          "for another user");
}

} // namespace

ProtectedData::ProtectedData(QString keyFile) : m_keyFile(std::move(keyFile)) {}

QString ProtectedData::defaultKeyFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/kvebizcc/user.key");
}

bool ProtectedData::isProtected(const QString& text) {
    return text.startsWith(kMarker);
}

// An empty result means the file could not be opened. An empty file throws instead, because its
// size is not kKeySize, so callers can take empty as "no key".
QByteArray ProtectedData::readKey() const {
    QFile file(m_keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // One byte more than a key is asked for, so a file that is too long shows up: 33 or more bytes
    // give a size of 33, not 32.
    QByteArray key = file.read(kKeySize + 1);
    if (key.size() != kKeySize) {
        throw EProtectedDataError(
            QStringLiteral("The key file \"%1\" is damaged; remove it and enter the protected "
                           "values again")
                .arg(m_keyFile));
    }
    return key;
}

QByteArray ProtectedData::readOrCreateKey() const {
    QByteArray key = readKey();
    if (!key.isEmpty()) {
        return key;
    }
    const QString folder = QFileInfo(m_keyFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw EProtectedDataError(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    key.resize(kKeySize);
    if (RAND_bytes(bytesOf(key), kKeySize) != 1) {
        throw EProtectedDataError(QStringLiteral("No random numbers for a new key"));
    }
    const QByteArray path = QFile::encodeName(m_keyFile);
    // O_EXCL makes the call fail rather than reuse an existing file: overwriting a key would make
    // every value protected with it unreadable.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return readKey(); // another process made it first
        }
        throw EProtectedDataError(
            QStringLiteral("Cannot create the key file \"%1\": %2")
                .arg(m_keyFile, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // A short write counts as failure, and fsync puts the key on disk before a value that depends
    // on it is returned.
    const bool written = ::write(fd, key.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    // A partial file left behind would make each later readKey throw because of its size.
    if (!written) {
        ::unlink(path.constData());
        throw EProtectedDataError(
            QStringLiteral("Cannot write the key file \"%1\"").arg(m_keyFile));
    }
    return key;
}

QString ProtectedData::protect(const QString& plain) const {
    if (plain.isEmpty()) {
        return {};
    }
    const QByteArray key = readOrCreateKey();
    const QByteArray input = plain.toUtf8();
    const QByteArray aad = QByteArray(kMarker.data(), kMarker.size());
    // Nonce, ciphertext and tag in one buffer. GCM does not pad, so the ciphertext is as long as
    // the input: 8 bytes of text give 12 + 8 + 16 = 36 bytes, 48 base64 characters, 54 with the
    // marker.
    QByteArray out(kNonceSize + input.size() + kTagSize, '\0');
    // GCM must not use a nonce twice with one key, so each call draws a new one; the same text
    // protected twice gives different results.
    if (RAND_bytes(bytesOf(out), kNonceSize) != 1) {
        throw EProtectedDataError(QStringLiteral("No random numbers for a nonce"));
    }
    CipherContext ctx = newContext();
    int len = 0;
    unsigned char* cipher = bytesOf(out) + kNonceSize;
    // The order matters: the marker goes in first as additional data (null output), then the text,
    // and the tag exists only after the final step. The && chain stops at the first failure.
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(out)) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(input),
                          static_cast<int>(input.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + input.size()) == 1;
    if (!ok) {
        throw EProtectedDataError(QStringLiteral("The value could not be protected"));
    }
    return kMarker + QString::fromLatin1(out.toBase64());
}

QString ProtectedData::unprotect(const QString& text) const {
    if (!isProtected(text)) {
        throw EProtectedDataError(unreadable());
    }
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(kMarker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // The lower bound also keeps cipherSize from going negative below; exactly 28 bytes is an
    // empty ciphertext.
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize) {
        throw EProtectedDataError(unreadable());
    }
    const QByteArray& in = decoded.decoded;
    const QByteArray key = readKey();
    if (key.isEmpty()) {
        throw EProtectedDataError(unreadable());
    }
    const int cipherSize = static_cast<int>(in.size()) - kNonceSize - kTagSize;
    // Must be the same bytes protect passed, or the tag check fails.
    const QByteArray aad = QByteArray(kMarker.data(), kMarker.size());
    QByteArray plain(cipherSize, '\0');
    QByteArray tag = in.right(kTagSize);
    CipherContext ctx = newContext();
    int len = 0;
    const unsigned char* cipher = bytesOf(in) + kNonceSize;
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytesOf(key), bytesOf(in)) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, cipher, cipherSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &len) == 1;
    // The tag is checked in the final step, so the decrypted bytes must not be used before ok is
    // known. Another key, a changed byte and a cut value all end here with the same message.
    if (!ok) {
        throw EProtectedDataError(unreadable());
    }
    return QString::fromUtf8(plain);
}

} // namespace kv
