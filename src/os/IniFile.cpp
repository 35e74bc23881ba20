/*
 * Holds the text as a plain list of lines and builds no index: a lookup scans m_lines for the
 * section's Range and then, where a key is wanted, for the key inside it. Typed reads end in
 * readString and typed writes in writeString, so number parsing sits on top of one search and the
 * name checks are made in one place. Writes change only the lines in memory, and nothing reaches
 * the disk until save.
 */
#include "IniFile.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "os/AtomicFile.h"

#include <QFile>

#include <optional>

namespace kv {

namespace {

// Expects trimmed text; an indented ";" would otherwise be missed.
bool isComment(QStringView trimmed) {
    return trimmed.startsWith(u';');
}

// The section name of a "[name]" line; nothing for any other line.
std::optional<QStringView> sectionName(QStringView trimmed) {
    if (!trimmed.startsWith(u'[')) {
        return std::nullopt;
    }
    const qsizetype close = trimmed.indexOf(u']');
    // Text after the bracket is ignored and a missing "]" is tolerated: "[ soap ] x" and "[soap"
    // both give "soap". The view points into the caller's line and must not outlive it.
    return (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
}

bool holdsLineBreak(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

} // namespace

IniFile IniFile::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return fromBytes(file.readAll());
}

IniFile IniFile::loadExisting(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw EIniFileException(
            QStringLiteral("Unable to read %1: %2").arg(path, file.errorString()));
    }
    return fromBytes(file.readAll());
}

IniFile IniFile::fromBytes(const QByteArray& content) {
    IniFile ini;
    QByteArrayView bytes(content);
    // A leading UTF-8 byte order mark is dropped here, so it is not part of the first line.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
    }
    ini.m_lines = splitLines(bytes.toByteArray());
    return ini;
}

IniFile::Range IniFile::findSection(const QString& section) const {
    Range range;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const std::optional<QStringView> name = sectionName(QStringView(m_lines[i]).trimmed());
        if (!name) {
            continue;
        }
        // Any header ends the section, even one with the same name, so a repeated section is never
        // looked into. For "[a]", "x=1", "[b]" a search for "A" gives header 0 and end 2.
        if (range.header >= 0) {
            range.end = i;
            return range;
        }
        if (name->compare(section, Qt::CaseInsensitive) == 0) {
            range.header = i;
        }
    }
    range.end = m_lines.size();
    return range;
}

qsizetype IniFile::findKey(const Range& range, const QString& key) const {
    if (range.header < 0) {
        return -1;
    }
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const QStringView line = QStringView(m_lines[i]).trimmed();
        // The first "=" separates name from value; a line without one cannot hold a key.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0 || isComment(line)) {
            continue;
        }
        if (line.left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const qsizetype at = findKey(findSection(section), key);
    if (at < 0) {
        return def;
    }
    const QStringView line(m_lines[at]);
    // findKey returns only lines with a "=", so indexOf cannot fail here. "a = b=c" gives "b=c".
    return line.mid(line.indexOf(u'=') + 1).trimmed().toString();
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    // A missing key gives a null string, which fails to parse and so leads to def. "$1F" and
    // "0x1f" both give 31; a number too large for int gives def.
    const QString text = readString(section, key, QString());
    bool ok = false;
    int value = 0;
    if (text.startsWith(u'$')) {
        value = QStringView(text).mid(1).toInt(&ok, 16);
    } else if (text.startsWith(QLatin1StringView("0x"), Qt::CaseInsensitive)) {
        value = QStringView(text).mid(2).toInt(&ok, 16);
    } else {
        value = text.toInt(&ok, 10);
    }
    return ok ? value : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

QStringList IniFile::readSectionLines(const QString& section) const {
    QStringList lines;
    const Range range = findSection(section);
    if (range.header < 0) {
        return lines;
    }
    for (qsizetype i = range.header + 1; i < range.end; ++i) {
        const QString line = m_lines[i].trimmed();
        if (!line.isEmpty() && !isComment(line)) {
            lines.append(line);
        }
    }
    return lines;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    // All checks come before the first change, so a refused call leaves m_lines untouched. A "]"
    // would cut the section name short when it is read back.
    if (section.isEmpty() || section.contains(u']') || holdsLineBreak(section)) {
        throw EIniFileException(QStringLiteral("Invalid section name \"%1\"").arg(section));
    }
    const QString name = key.trimmed();
    // Such a name could not be found again: "=" would split it early, "[" would make the line a
    // header and ";" a comment.
    if (name.isEmpty() || name.contains(u'=') || name.startsWith(u'[') || isComment(name) ||
        holdsLineBreak(name)) {
        throw EIniFileException(QStringLiteral("Invalid key name \"%1\"").arg(key));
    }
    if (holdsLineBreak(value)) {
        throw EIniFileException(
            QStringLiteral("The value of \"%1\" cannot hold a line break").arg(name));
    }
    const QString line = name + u'=' + value;
    Range range = findSection(section);
    if (range.header < 0) {
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty()) {
            m_lines.append(QString());
        }
        m_lines.append(u'[' + section + u']');
        m_lines.append(line);
        return;
    }
    const qsizetype at = findKey(range, name);
    if (at >= 0) {
        // The whole line is replaced, so the old spacing and the old letter case of the key go
        // with it.
        m_lines[at] = line;
        return;
    }
    // After the section's last non-blank line, so blank separators stay between sections.
    qsizetype insertAt = range.end;
    while (insertAt > range.header + 1 && m_lines[insertAt - 1].trimmed().isEmpty()) {
        --insertAt;
    }
    // With the header at 0, "x=1" at 1, a blank line at 2 and range.end 3, the new line goes in at
    // 2.
    m_lines.insert(insertAt, line);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray IniFile::toBytes() const {
    return joinLines(m_lines);
}

void IniFile::save(const QString& path) const {
    try {
        writeFileAtomically(path, toBytes());
    } catch (const Exception& e) {
        // Rethrown as the type callers of this class expect, with the path added.
        throw EIniFileException(QStringLiteral("Unable to write to %1: %2").arg(path, e.message()));
    }
}

} // namespace kv
