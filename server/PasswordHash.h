#pragma once

#include <QByteArray>
#include <QString>

namespace kv::platform {

// A password as the store keeps it: PBKDF2-HMAC-SHA256 over a random per-user salt.
struct PasswordHash {
    QByteArray salt;
    QByteArray hash;
    int iterations = 0;
};

// Iterations for new hashes; stored with each hash, so raising it leaves old ones readable.
inline constexpr int kPasswordIterations = 150000;

// Hashes password with a fresh 16-byte random salt.
PasswordHash hashPassword(const QString& password);
// Whether password matches stored, compared in constant time.
bool verifyPassword(const QString& password, const PasswordHash& stored);
// Spends the time of one verification, so an unknown user answers as slowly as a known one.
void spendVerificationTime(const QString& password);

// count bytes from the system's secure random source; throws kv::Exception when it fails.
QByteArray randomBytes(int count);
// A new session id: 128 random bits as 32 lower-case hex digits.
QString newSessionId();
// A random password of length letters and digits, for demo users.
QString randomPassword(int length = 16);
// The SHA-256 of text's UTF-8 bytes; the store keeps session ids only in this form.
QByteArray sha256(const QString& text);

} // namespace kv::platform
