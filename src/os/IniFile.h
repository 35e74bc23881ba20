#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// A settings file in the profile (INI) format, with the semantics of the Windows profile
// functions: sections in square brackets, one key=value per line, section and key names
// compared without regard to letter case, names and values trimmed, no quoting or escaping, the
// first occurrence of a section or key wins, lines starting with ";" are comments, and every
// line the program does not write is kept as it was. Written with CR LF line ends.
//
//   IniFile ini = IniFile::load(path);
//   int v = ini.readInteger(u"soap"_s, u"appversion"_s, 1);
//   ini.writeInteger(u"soap"_s, u"appversion"_s, v + 1);
//   ini.save(path);
class IniFile {
public:
    IniFile() = default;
    // The file's content; a missing or unreadable file gives an empty one.
    static IniFile load(const QString& path);
    // Like load, for a file about to be rewritten: a file that exists but cannot be read throws
    // EIniFileException, so that saving never drops the lines it could not see.
    static IniFile loadExisting(const QString& path);
    static IniFile fromBytes(const QByteArray& content);

    QString readString(const QString& section, const QString& key, const QString& def) const;
    // The default when the value is missing or not a whole number (decimal, or hex after "$"/"0x").
    int readInteger(const QString& section, const QString& key, int def) const;
    // True for any non-zero number; the default when the value is not a number.
    bool readBool(const QString& section, const QString& key, bool def) const;
    // Every non-blank, non-comment line of the section, trimmed, in file order.
    QStringList readSectionLines(const QString& section) const;

    // Replaces the key's first line or adds it at the end of its section (creating the section
    // at the end of the file). Names and values holding a line break are refused.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    QByteArray toBytes() const;
    // Writes the whole file atomically, readable and writable by its owner only.
    // Throws EIniFileException "Unable to write to <path>: <reason>".
    void save(const QString& path) const;

private:
    struct Range {
        qsizetype header = -1; // index of the "[section]" line, -1 when absent
        qsizetype end = 0;     // one past the section's last line
    };
    Range findSection(const QString& section) const;
    qsizetype findKey(const Range& range, const QString& key) const;

    QStringList m_lines;
};

} // namespace kv
