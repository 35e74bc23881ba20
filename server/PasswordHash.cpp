/*
 * Derives and checks salted password hashes, and produces random bytes, session ids, passwords and
 * SHA-256 digests through OpenSSL. Hashing, verifying and the dummy verification share derive, so
 * they cost the same for equal iteration counts. Salts, session ids and generated passwords all
 * draw on randomBytes. OpenSSL failures surface as exceptions, so no caller receives a half-filled
 * buffer.
 */
#include "PasswordHash.h"

#include "common/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kv::platform {

namespace {

constexpr int kSaltSize = 16;
// verifyPassword rejects stored hashes of another length, so changing this makes existing
// passwords fail. The salt size can change freely, since verification uses the stored salt at its
// own length.
constexpr int kHashSize = 32;

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(kHashSize, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashSize,
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw Exception(QStringLiteral("The password could not be hashed"));
    }
    return out;
}

} // namespace

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw Exception(QStringLiteral("The system's random source failed"));
    }
    return bytes;
}

PasswordHash hashPassword(const QString& password) {
    PasswordHash result;
    result.salt = randomBytes(kSaltSize);
    result.iterations = kPasswordIterations;
    result.hash = derive(password, result.salt, result.iterations);
    return result;
}

bool verifyPassword(const QString& password, const PasswordHash& stored) {
    // The length check must come before the comparison below, which reads kHashSize bytes from
    // both buffers. An unusable record still costs one derivation, so its refusal does not come
    // back early.
    if (stored.iterations <= 0 || stored.hash.size() != kHashSize) {
        spendVerificationTime(password);
        return false;
    }
    const QByteArray candidate = derive(password, stored.salt, stored.iterations);
    return CRYPTO_memcmp(candidate.constData(), stored.hash.constData(), kHashSize) == 0;
}

void spendVerificationTime(const QString& password) {
    // A fixed salt is enough here because the derived hash is thrown away.
    static const QByteArray salt(kSaltSize, '\x5a');
    derive(password, salt, kPasswordIterations);
}

QString newSessionId() {
    return QString::fromLatin1(randomBytes(16).toHex());
}

QString randomPassword(int length) {
    // 62 symbols: bytes at or above 248 are redrawn so that every symbol is equally likely.
    static const char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString password;
    while (password.size() < length) {
        for (const char byte : randomBytes(length)) {
            const auto value = static_cast<unsigned char>(byte);
            // 248 is 4 * 62, so each symbol has exactly four byte values: 0, 62, 124 and 186 all
            // give "A". The length is tested again because a later batch may hold more usable
            // bytes than are still needed.
            if (value < 248 && password.size() < length) {
                password += QLatin1Char(kSymbols[value % 62]);
            }
        }
    }
    return password;
}

QByteArray sha256(const QString& text) {
    // Fetched once: EVP_sha256() has OpenSSL look the implementation up again on every call,
    // which cost more than the hash of a session id on every call that carries one.
    static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const QByteArray utf8 = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed fetch leaves the static pointer null for the life of the process, so each later
    // call throws as well.
    if (kSha256 == nullptr || EVP_Digest(utf8.constData(), static_cast<size_t>(utf8.size()), digest,
                                         &size, kSha256, nullptr) != 1) {
        throw Exception(QStringLiteral("SHA-256 failed"));
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size));
}

} // namespace kv::platform
