#include "Shell.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace kv {

namespace {

// "http://...", "mailto:..." and the like; a Windows drive letter is not a scheme.
bool isAddress(const QString& file) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(file).hasMatch();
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
    if (program == u"lp" || !isAddress(file)) {
        const QFileInfo info(
            folder.isEmpty() || QFileInfo(file).isAbsolute() ? file : folder + u'/' + file);
        if (!info.exists()) {
            return kFileNotFound;
        }
    }
    if (!QProcess::startDetached(program, arguments, folder)) {
        return kNoAssociation;
    }
    return kSuccess;
}

} // namespace kv
