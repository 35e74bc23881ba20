/*
 * Writes and reads desktop entry text in two layers that must be applied in opposite orders. When
 * writing, desktopExecLine quotes the arguments first and escapeDesktopString then escapes the
 * finished value; when reading, readDesktopEntry undoes the string escapes and
 * splitDesktopExecLine takes the result apart. The functions keep no state between calls.
 */
#include "DesktopEntry.h"

#include <algorithm>

namespace kv {

namespace {

// Characters that may appear in an Exec argument only inside double quotes.
bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Shared by quoted and splitDesktopExecLine, so what one escapes the other accepts.
bool needsBackslashInQuotes(QChar c) {
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

QString quoted(const QString& argument) {
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (needsBackslashInQuotes(c)) {
            out += u'\\';
        }
        out += c;
    }
    return out + u'"';
}

} // namespace

QString escapeDesktopString(const QString& value) {
    QString out;
    out.reserve(value.size() + 8);
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    // Readers trim spaces around the value; escaped ones stay.
    qsizetype lead = 0;
    while (lead < out.size() && out[lead] == u' ') {
        ++lead;
    }
    // Empty or all spaces: "  " becomes "\s\s". This has to return here, as the loop below has no
    // bound of its own and stops only at a character other than a space.
    if (lead == out.size()) {
        return out.replace(u' ', QStringLiteral("\\s"));
    }
    qsizetype trail = 0;
    while (out[out.size() - 1 - trail] == u' ') {
        ++trail;
    }
    // Inner spaces stay as they are: " a b " becomes "\sa b\s".
    QString middle = out.mid(lead, out.size() - lead - trail);
    return QStringLiteral("\\s").repeated(lead) + middle + QStringLiteral("\\s").repeated(trail);
}

QString unescapeDesktopString(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Both characters are consumed together, so an escaped backslash followed by n reads as a
        // backslash and an n, not as a newline.
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        default:
            out += next; // "\\" and escapes of other value kinds (";")
        }
    }
    return out;
}

QString desktopExecLine(const QStringList& arguments) {
    QStringList parts;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // An empty argument needs its quotes, or it would vanish between two spaces.
        const bool quote = i == 0 || argument.isEmpty() ||
                           std::any_of(argument.begin(), argument.end(), isReserved);
        parts << (quote ? quoted(argument) : argument);
    }
    // Doubling after the join is sound because quoting neither adds nor escapes a percent sign:
    // 50% ends up as 50%%.
    return parts.join(u' ').replace(u'%', QStringLiteral("%%"));
}

// Scans once, gathering the current argument. inArgument is kept apart from current so that ""
// still counts as an empty argument, and text touching a quoted part joins it: a"b c"d is the
// single argument ab cd.
std::optional<QStringList> splitDesktopExecLine(const QString& exec) {
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // Tested before the quotes because %% is read the same inside and outside them, while a
        // field code inside quotes is refused. A dropped code does not start an argument, so a
        // lone %u leaves none.
        if (c == u'%') {
            if (i + 1 == exec.size()) {
                return std::nullopt;
            }
            const QChar code = exec[++i];
            if (code == u'%') {
                current += u'%';
                inArgument = true;
            } else if (inQuotes || !QStringLiteral("fFuUdDnNickvm").contains(code)) {
                return std::nullopt;
            }
            continue;
        }
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\') {
                // Inside quotes a backslash may precede only the four characters that quoted
                // escapes.
                if (i + 1 == exec.size() || !needsBackslashInQuotes(exec[i + 1])) {
                    return std::nullopt;
                }
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == u' ') {
            // Runs of spaces separate only once, and leading ones add nothing.
            if (inArgument) {
                arguments << current;
                current.clear();
                inArgument = false;
            }
        } else if (c == u'"') {
            inQuotes = true;
            inArgument = true;
        } else if (isReserved(c)) {
            return std::nullopt;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inQuotes) {
        return std::nullopt;
    }
    if (inArgument) {
        arguments << current;
    }
    return arguments;
}

std::optional<QHash<QString, QString>> readDesktopEntry(const QByteArray& bytes) {
    std::optional<QHash<QString, QString>> entry;
    bool inGroup = false;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            inGroup = trimmed == "[Desktop Entry]";
            // A repeated group adds its new keys to the first one. inGroup is true only once entry
            // exists, which the lookups below rely on.
            if (inGroup && !entry) {
                entry.emplace();
            }
            continue;
        }
        // Splits at the first "=", so Exec=env A=1 x keeps "env A=1 x" as its value.
        const qsizetype eq = line.indexOf('=');
        if (!inGroup || trimmed.startsWith('#') || eq < 0) {
            continue;
        }
        const QString key = QString::fromUtf8(line.left(eq).trimmed());
        // The value is trimmed before unescaping, so spaces written as \s survive.
        if (!entry->contains(key)) {
            entry->insert(key,
                          unescapeDesktopString(QString::fromUtf8(line.mid(eq + 1).trimmed())));
        }
    }
    return entry;
}

} // namespace kv
