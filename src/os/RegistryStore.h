#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kv {

// A registry-like store of the current user: keys named with "\" between their parts, each
// holding named values and one default (unnamed) value. On Linux it is one settings file under
// the user's configuration folder.
//
//   RegistryStore store;
//   store.writeBinary(QStringLiteral("Software\\kvebiz"), block);
//   std::optional<QByteArray> again = store.readBinary(QStringLiteral("Software\\kvebiz"));
class RegistryStore {
public:
    // The current user's store: "kvebiz/registry.conf" in the user's configuration folder.
    RegistryStore();
    // A store kept in fileName (tests use a temporary folder).
    explicit RegistryStore(QString fileName);

    const QString& fileName() const { return m_fileName; }

    // The binary value valueName (empty: the key's default value) of keyName; nullopt when the
    // key or value is missing or holds something other than bytes. Never creates the key.
    std::optional<QByteArray> readBinary(const QString& keyName,
                                         const QString& valueName = QString()) const;
    // Writes bytes as valueName (empty: the default value) of keyName, creating the key; false
    // when the store cannot be written.
    bool writeBinary(const QString& keyName, const QByteArray& bytes,
                     const QString& valueName = QString());

private:
    QString m_fileName;
};

} // namespace kv
