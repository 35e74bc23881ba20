/*
 * Keeps binary values in an INI file through QSettings, addressed by registry-style key names.
 * Reading and writing both build their path with settingsKey, so they agree on where a value lies.
 * Each call opens its own QSettings; the object holds only the file name.
 */
#include "os/RegistryStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace kv {

namespace {

// QSettings separates keys with "/"; a value named "Default" is a key's unnamed value, as
// QSettings names it in the Windows registry too.
QString settingsKey(const QString& keyName, const QString& valueName) {
    QString key = keyName;
    // For example "Software\kvebiz\" with an empty value name becomes "Software/kvebiz/Default";
    // an empty key name leaves just the value name.
    key.replace(u'\\', u'/');
    while (key.endsWith(u'/')) {
        key.chop(1);
    }
    const QString value = valueName.isEmpty() ? QStringLiteral("Default") : valueName;
    return key.isEmpty() ? value : key + u'/' + value;
}

} // namespace

RegistryStore::RegistryStore()
    : m_fileName(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/kvebiz/registry.conf")) {}

RegistryStore::RegistryStore(QString fileName) : m_fileName(std::move(fileName)) {}

std::optional<QByteArray> RegistryStore::readBinary(const QString& keyName,
                                                    const QString& valueName) const {
    if (!QFileInfo::exists(m_fileName)) {
        return std::nullopt;
    }
    const QSettings settings(m_fileName, QSettings::IniFormat);
    const QVariant value = settings.value(settingsKey(keyName, valueName));
    // QSettings marks byte arrays in the INI file, so ordinary text comes back as another type and
    // is refused rather than converted.
    if (value.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value.toByteArray();
}

bool RegistryStore::writeBinary(const QString& keyName, const QByteArray& bytes,
                                const QString& valueName) {
    if (!QDir().mkpath(QFileInfo(m_fileName).absolutePath())) {
        return false;
    }
    QSettings settings(m_fileName, QSettings::IniFormat);
    settings.setValue(settingsKey(keyName, valueName), bytes);
    // Writes the change out now; otherwise status() would be asked before the file was touched.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace kv
