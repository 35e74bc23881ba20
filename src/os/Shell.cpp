/*
 * Decides which addresses may be opened and hands files or addresses to desktop programs.
 * openableTarget passes web and mail addresses through, resolves other input to a real path and
 * throws EShellOpenError unless that path passes its checks. SystemShell::execute makes none of
 * those checks; it maps a verb to a program, starts it detached and returns a status code. Both
 * rely on schemeOf to tell an address from a path.
 */
#include "Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

namespace kv {

namespace {

bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The scheme of "http://...", "mailto:..." and the like; empty for a path. A Windows drive
// letter is not a scheme. No shared objects: the bookmark readers call this on their threads.
QString schemeOf(const QString& text) {
    if (text.isEmpty() || !isAsciiLetter(text[0])) {
        return QString();
    }
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u':') {
            // A colon at index 1 follows a single letter, as in "C:\a.txt", and counts as a drive;
            // in "http:" it is at index 4.
            return i >= 2 ? text.left(i) : QString();
        }
        // A character no scheme can hold ends the search, so "docs/a:b" is a path.
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'.' && c != u'-') {
            break;
        }
    }
    return QString();
}

[[noreturn]] void refuse(const QString& address, const QString& why) {
    throw EShellOpenError(
        QStringLiteral("The address \"%1\" was not opened: %2").arg(address, why));
}

// path with every link resolved, when it is inside folder (links resolved too).
bool isInside(const QString& canonical, const QString& folder) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    // The added slash keeps a sibling out: "/data/docs2/a" does not lie inside "/data/docs".
    return !base.isEmpty() && canonical.startsWith(base + u'/');
}

} // namespace

int SystemShell::execute(const QString& verb, const QString& file, const QString& folder) {
    // A name starting with "-" must not be taken for an option.
    const QString target = file.startsWith(u'-') ? QStringLiteral("./") + file : file;
    QString program;
    QStringList arguments;
    if (verb.compare(QLatin1StringView("open"), Qt::CaseInsensitive) == 0) {
        program = QStringLiteral("xdg-open");
        arguments << target;
    } else if (verb.compare(QLatin1StringView("print"), Qt::CaseInsensitive) == 0) {
        program = QStringLiteral("lp");
        arguments << QStringLiteral("--") << target;
    } else {
        return kNoAssociation;
    }
    // lp is given files only, so its target is checked even if it looks like an address; for
    // xdg-open an address with a scheme skips the check. A relative name is looked up in folder,
    // which is also the started program's working folder.
    if (program == u"lp" || schemeOf(file).isEmpty()) {
        const QFileInfo info(
            folder.isEmpty() || QFileInfo(file).isAbsolute() ? file : folder + u'/' + file);
        if (!info.exists()) {
            return kFileNotFound;
        }
    }
    // Tells only whether the program could be started, not whether it managed to open or print the
    // target.
    if (!QProcess::startDetached(program, arguments, folder)) {
        return kNoAssociation;
    }
    return kSuccess;
}

bool isWebAddress(const QString& text) {
    const QString scheme = schemeOf(text);
    for (const char* known : {"http", "https", "mailto"}) {
        if (scheme.compare(QLatin1StringView(known), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QString openableTarget(const QString& address, const QString& folder,
                       const QSet<QString>& fetched) {
    if (isWebAddress(address)) {
        return address;
    }
    QString path = address;
    const QString scheme = schemeOf(address);
    if (scheme.compare(QLatin1StringView("file"), Qt::CaseInsensitive) == 0) {
        const QUrl url(address);
        if (!url.isValid() || !url.host().isEmpty()) {
            refuse(address, QStringLiteral("a file on another computer is not opened"));
        }
        path = url.toLocalFile();
    } else if (!scheme.isEmpty()) {
        refuse(address, QStringLiteral("only web pages (http, https) and mail addresses (mailto) "
                                       "are opened"));
    }
    if (!folder.isEmpty() && QDir::isRelativePath(path)) {
        path = folder + u'/' + path;
    }
    // Links are resolved before the checks, so a link named "a.pdf" that points to a script is
    // judged as the script. The result is empty when the file does not exist.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    struct stat st {};
    if (path.isEmpty() || canonical.isEmpty() ||
        ::stat(QFile::encodeName(canonical).constData(), &st) != 0) {
        refuse(address, QStringLiteral("there is no such file"));
    }
    // xdg-open runs programs and desktop entries; only documents are opened.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0 ||
        canonical.endsWith(QLatin1StringView(".desktop"), Qt::CaseInsensitive)) {
        refuse(address, QStringLiteral("it is no document"));
    }
    // fetched is compared with the resolved path, so its entries must be canonical paths too. With
    // an empty folder only fetched documents pass.
    if (!fetched.contains(canonical) && !(!folder.isEmpty() && isInside(canonical, folder))) {
        refuse(address, folder.isEmpty()
                            ? QStringLiteral("only documents the agent fetched are opened")
                            : QStringLiteral("only documents the agent fetched or documents in "
                                             "\"%1\" are opened")
                                  .arg(folder));
    }
    // The resolved path is returned, not the address, so the caller gets the very path that was
    // checked.
    return canonical;
}

} // namespace kv
