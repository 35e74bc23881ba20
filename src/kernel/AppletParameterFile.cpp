/*
 * Carries a session from the agent to an applet through a small text file. On the writing side
 * appletParameterText renders the session as lines with escaped values and writeAppletParameters
 * puts them into a newly created file. On the reading side readAppletParameterLines loads the
 * file, appletParameterLines splits and unescapes it, and readSessionParameters fills a session
 * record from the entries. The key names tie both sides together: one renamed in the writer must
 * be renamed in the reader too.
 */
#include "AppletParameterFile.h"

#include "common/Exceptions.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

int toInteger(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt returns 0 for text it cannot convert, so only the flag tells a real "0" from a bad
    // value. Empty text fails as well, and so does a number too large for int.
    if (!ok) {
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    return value;
}

} // namespace

QString escapeParameterValue(const QString& value) {
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'\r') {
            text += QStringLiteral("\\r");
        } else if (c == u'\n') {
            text += QStringLiteral("\\n");
        } else if (c == u'\\') {
            // Doubled only where the reader would take it for an escape, so that ordinary
            // values, paths with backslashes among them, keep their bytes.
            const QChar next = i + 1 < value.size() ? value[i + 1] : QChar();
            // "C:\temp" keeps its single backslash, while "C:\new" is written as "C:\\new", since
            // the reader would take "\n" for a line feed. A real CR or LF after the backslash
            // counts too, because it is written as an escape itself: undoubled, a backslash and a
            // line feed would come out as "\\n" and be read back as a backslash and the letter n.
            const bool ambiguous =
                next == u'r' || next == u'n' || next == u'\\' || next == u'\r' || next == u'\n';
            text += ambiguous ? QStringLiteral("\\\\") : QStringLiteral("\\");
        } else {
            text += c;
        }
    }
    return text;
}

QString unescapeParameterValue(const QString& text) {
    QString value;
    value.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Past the end next is a null character, which matches none of the escapes, so a backslash
        // at the very end stays.
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar();
        if (c == u'\\' && (next == u'r' || next == u'n' || next == u'\\')) {
            value += next == u'r' ? u'\r' : next == u'n' ? u'\n' : u'\\';
            // Skips the second character so that it cannot start another escape: "\\n" gives a
            // backslash and the letter n, not a backslash and a line feed.
            ++i;
        } else {
            value += c;
        }
    }
    return value;
}

QByteArray appletParameterText(const TKVSessionInfo& session, const QString& soapIntf,
                               const QString& settingsFile) {
    const TKVSessionInfo& s = session;
    // Only the values are escaped, so a key must contain no "=" and no line break. The order is
    // free for the reader, which looks entries up by key.
    const QList<std::pair<const char*, QString>> values = {
        {"username", s.UserName},
        {"password", s.Pwd},
        {"sessionid", s.SessionID},
        {"companyid", s.CompanyID},
        {"userid", QString::number(s.UserID)},
        {"dataprivilege", QString::number(s.DataPrivilege)},
        {"language", s.Language},
        {"custlevel", QString::number(s.CustomerLevel)},
        {"custno", s.custNo},
        {"soapintf", soapIntf},
        {"settingsfile", settingsFile},
        {"grouptype", QString::number(s.GroupType)},
        {"groupid", QString::number(s.GroupID)},
        {"firstname", s.FirstName},
        {"lastname", s.LastName},
        {"groupdescr", s.GroupDescr},
        {"accesslevel", QString::number(s.AccessLevel)},
        {"compname", s.CompanyName},
        {"custgrp", QString::number(s.CustomerGroup)},
        {"validation", s.ValidationServer},
        {"email", s.Email},
        {"mobile", s.Mobile},
        {"fax", s.Fax},
    };
    QByteArray text;
    for (const auto& [key, value] : values) {
        text += QByteArray(key) + '=' + escapeParameterValue(value).toUtf8() + "\r\n";
    }
    return text;
}

void writeAppletParameters(const QString& path, const TKVSessionInfo& session,
                           const QString& soapIntf, const QString& settingsFile) {
    const QByteArray text = appletParameterText(session, soapIntf, settingsFile);
    const QByteArray file = QFile::encodeName(path);
    // Throws on each call, so nothing after it runs. The error number is passed by value because
    // later system calls may change errno.
    const auto fail = [&](int error) {
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, errnoText(error)));
    };
    // An older file keeps its permissions when truncated, so it goes first; O_EXCL then makes
    // sure the file written is the one created here with 0600, never a link someone left.
    if (::unlink(file.constData()) != 0 && errno != ENOENT) {
        fail(errno);
    }
    // O_CLOEXEC keeps the descriptor out of programs started while the file is being written. The
    // umask can only take bits away from the mode given here.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        fail(errno);
    }
    qsizetype written = 0;
    int error = 0;
    // write may take fewer bytes than it was offered: if 900 of 1000 go out, the next round offers
    // the last 100.
    while (written < text.size()) {
        const ssize_t n =
            ::write(fd, text.constData() + written, static_cast<size_t>(text.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A result of 0 sets no errno. EIO stands in for it, as otherwise error would stay 0
            // and a short file would count as complete.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    // close can report a write error that was held back until then. An earlier error takes
    // precedence, being the first cause.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(file.constData()); // a half-written file would hand the applet half a session
        fail(error);
    }
}

QStringList readAppletParameterLines(const QString& path) {
    if (path.isEmpty() || !QFile::exists(path)) {
        throw ESessionContextError(QStringLiteral("No Session Context, terminating applet"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFOpenError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    }
    // Small by nature; a huge one is not a parameter file.
    return appletParameterLines(file.read(1024 * 1024));
}

QStringList appletParameterLines(const QByteArray& bytes) {
    QStringList lines;
    for (QByteArray line : bytes.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        lines << QString::fromUtf8(line);
    }
    // Text that ends in a line break splits into one extra empty part: "a=1\r\n" gives "a=1" and
    // "". Only that last one is dropped; empty bytes give an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    // Undone only after the split: an escaped break is part of its value, never a line end.
    for (QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq >= 0) {
            line = line.left(eq + 1) + unescapeParameterValue(line.mid(eq + 1));
        }
    }
    return lines;
}

QString parameterValue(const QStringList& lines, const QString& key) {
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(u'=');
        // The first matching line wins. A missing key and a key with an empty value both give an
        // empty result, so callers cannot tell them apart by isEmpty.
        if (eq >= 0 && line.left(eq).compare(key, Qt::CaseInsensitive) == 0) {
            return line.mid(eq + 1);
        }
    }
    return QString();
}

void readSessionParameters(const QStringList& lines, TKVSessionInfo& session, QString& soapIntf) {
    const auto text = [&](const char* key) {
        return parameterValue(lines, QString::fromLatin1(key));
    };
    // An integer key that is missing reads as empty text and therefore throws EConvertError; there
    // is no default of 0.
    const auto integer = [&](const char* key) {
        return toInteger(text(key));
    };
    // The fields are filled one after another, so an exception leaves session partly set; a caller
    // must not go on using it then.
    TKVSessionInfo& s = session;
    s.SessionID = text("sessionid");
    s.CompanyID = text("companyid");
    const QString userId = text("userid");
    // Tested before the conversion, so that a file without a login is reported as a session error
    // and not as a bad number.
    if (userId.isEmpty()) {
        throw ESessionContextError(QStringLiteral("User is not logged in!"));
    }
    s.UserID = toInteger(userId);
    s.DataPrivilege = integer("dataprivilege");
    s.CustomerLevel = integer("custlevel");
    s.GroupType = integer("grouptype");
    s.GroupID = integer("groupid");
    s.FirstName = text("firstname");
    s.LastName = text("lastname");
    s.custNo = text("custno");
    s.Language = text("language");
    s.GroupDescr = text("groupdescr");
    s.AccessLevel = integer("accesslevel");
    s.CompanyName = text("compname");
    s.CustomerGroup = integer("custgrp");
    s.UserName = text("username");
    s.Pwd = text("password");
    s.ValidationServer = text("validation");
    s.Email = text("email");
    s.Mobile = text("mobile");
    s.Fax = text("fax");
    // The "settingsfile" entry is not taken over here; it stays in lines, where parameterValue can
    // find it.
    soapIntf = text("soapintf");
}

} // namespace kv
