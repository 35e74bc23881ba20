#pragma once

#include <QString>

namespace kv {

// Protects small secrets (the proxy password) so that only the same user can read them again:
// AES-256-GCM with a random key kept in a file readable by its owner alone. The protected text
// starts with a fixed marker, so it is told apart from a secret stored in plain text.
//
//   ProtectedData data(ProtectedData::defaultKeyFile());
//   QString stored = data.protect(password);      // "kvdp1:..."
//   QString back = data.unprotect(stored);        // == password
class ProtectedData {
public:
    explicit ProtectedData(QString keyFile);

    // The user's key file under the user's configuration folder.
    static QString defaultKeyFile();
    // True when text has the protected form (it starts with the marker).
    static bool isProtected(const QString& text);

    // The protected form of plain; an empty text stays empty. Creates the key file on first use.
    // Throws EProtectedDataError when the key cannot be made or read.
    QString protect(const QString& plain) const;
    // The plain text of a protected value. Throws EProtectedDataError when the value is damaged
    // or was protected with another user's key.
    QString unprotect(const QString& text) const;

    const QString& keyFile() const { return m_keyFile; }

private:
    QByteArray readKey() const;
    QByteArray readOrCreateKey() const;

    QString m_keyFile;
};

} // namespace kv
