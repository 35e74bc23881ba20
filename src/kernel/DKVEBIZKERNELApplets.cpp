// The kernel's applet operations: download, session hand-off, launch and supervision.
#include "DKVEBIZKERNEL.h"
#include "common/StringUtils.h"
#include "kernel/AppletErrors.h"
#include "kernel/AppletParameterFile.h"
#include "kernel/KeptPackage.h"
#include "net/ResumableDownload.h"
#include "os/AtomicFile.h"
#include "os/PackageSignature.h"
#include "os/PrivateFolder.h"
#include "os/ScreenCursor.h"
#include "soap/KVSoapServiceClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kv {

namespace {

const QString kParameterFileExtension = QStringLiteral(".kvpar");

// The object folder as the settings hold it, made again (0700) when it went missing.
QString ensureObjectFolder(const QString& folder) {
    if (!QFileInfo::exists(folder)) {
        const QString path = folder.endsWith(u'/') ? folder.chopped(1) : folder;
        QDir().mkpath(QFileInfo(path).path());
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            throw EFCreateError(QStringLiteral("Cannot create folder \"%1\". %2")
                                    .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }
    checkPrivateFolder(folder);
    return folder;
}

// A package download's body into the new file beside the earlier copy.
class PackageTarget : public net::DownloadTarget {
public:
    PackageTarget(AtomicFileWriter& out, const QString& path) : m_out(out), m_path(path) {}
    void write(const char* data, qint64 size) override {
        try {
            m_out.write(data, size);
        } catch (const EOSError& e) {
            throw EFCreateError(
                QStringLiteral("Cannot write file \"%1\". %2").arg(m_path, e.message()));
        }
    }
    void restart() override {
        try {
            m_out.rewind();
        } catch (const EOSError& e) {
            throw EFCreateError(
                QStringLiteral("Cannot write file \"%1\". %2").arg(m_path, e.message()));
        }
    }

private:
    AtomicFileWriter& m_out;
    const QString& m_path;
};

} // namespace

void checkPackageName(const QString& name, const QString& what) {
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(u'\\') || name.contains(QChar(0))) {
        throw EAppletNameError(
            QStringLiteral("%1 names no applet file: \"%2\" is not a file name").arg(what, name));
    }
}

void TdmEBIZKERNEL::readSessionContext() {
    const QString path = m_env.appletParameterFile.value_or(QString());
    const QStringList lines = readAppletParameterLines(path);
    m_sessionContext = lines;
    QString soapIntf;
    readSessionParameters(lines, m_sessionInfo, soapIntf);
    setSoapIntf(soapIntf);
    QFile::remove(path);
}

QString TdmEBIZKERNEL::retrieveApplet(const QString& url, const QString& name) {
    const ScreenCursorScope busy(CursorShape::HourGlass);
    if (isAppletRunning(name)) {
        return QString();
    }
    return downloadApplet(url, name);
}

QString TdmEBIZKERNEL::downloadApplet(const QString& url, const QString& name) {
    checkPackageName(name, QStringLiteral("The package address \"%1\"").arg(url));
    // The signature, not the channel, proves where a package comes from.
    const QString address = replaceAllText(url, QStringLiteral("https"), QStringLiteral("http"));
    const QString folder = ensureObjectFolder(m_settings->ObjectFolder());
    m_downloadName = name;
    const QString path = folder + name;

    const PackageTrust trust{m_settings->PackageRoots, m_settings->PackagePublisher};
    const net::HttpClient http({}, {m_env.caFile});

    // The download goes to a new file beside the earlier copy and takes its place only once
    // it arrived whole and its signature holds: a failure leaves the earlier copy as it was.
    AtomicFileWriter out(path, S_IRUSR | S_IWUSR);
    PackageTarget target(out, path);
    // A verified copy from this address is kept: the platform only confirms it is current.
    const std::optional<KeptPackage> kept = readKeptPackage(path, address);
    net::DownloadResult result = net::downloadResuming(http, address, target, downloadEvents(),
                                                       kept ? kept->validators : net::Validators{});
    if (result.notModified) {
        try {
            // The copy on disk may have changed since it was checked.
            verifyPackage(path, name, trust);
            return path;
        } catch (const EPackageSignatureError&) {
            // Never started: it goes, and the package is fetched whole.
            forgetKeptPackage(path);
            QFile::remove(path);
        }
        result = net::downloadResuming(http, address, target, downloadEvents());
    }
    verifyPackage(out.temporaryPath(), name, trust);
    out.setMode(S_IRWXU);
    // The old record goes first: it must never describe the new copy.
    forgetKeptPackage(path);
    out.commit(AtomicFileWriter::Sync::No);
    writeKeptPackage(path, {address, result.validators});
    return path;
}

QString TdmEBIZKERNEL::newAppletIdentifier() {
    return QUuid::createUuid().toString(QUuid::Id128).toUpper();
}

void TdmEBIZKERNEL::launchApplet(const QString& path, const QString& soapIntf, int appId) {
    const QString identifier = newAppletIdentifier();
    const QString folder = m_settings->ObjectFolder();
    const QString parameterFile = folder + identifier + kParameterFileExtension;
    writeAppletParameters(parameterFile, m_sessionInfo, soapIntf, getSettingsFileName());
    if (m_launcher.start(path, parameterFile, folder, identifier)) {
        registerRunningApplet(appId, identifier + u'=' + path);
    }
}

void TdmEBIZKERNEL::registerRunningApplet(int appId, const QString& entry) {
    m_runningApplets.append(entry, appId);
    notifyAppletsChanged(entry, m_runningApplets.count());
    reportAppletActivity(appId, QStringLiteral("START"));
}

void TdmEBIZKERNEL::handleLaunchFailed(const QString& fileName, const QString& identifier,
                                       int errorCode, const QString& message) {
    deleteParameterFile(identifier);
    throw EAppletLaunchError(
        QStringLiteral("Error launching applet %1.\n").arg(fileName) +
        QStringLiteral("Process %1 returned error code %2\n").arg(identifier).arg(errorCode) +
        QStringLiteral("Message : %1\n").arg(message));
}

void TdmEBIZKERNEL::appletFinished(const QString& fileName, const QString& identifier) {
    // The process has ended: a parameter file it never read holds the password, and goes
    // whatever happens to the report below.
    deleteParameterFile(identifier);
    const QString entry = identifier + u'=' + fileName;
    const int index = m_runningApplets.indexOf(entry);
    if (index < 0) {
        return; // already taken off, by terminateAllApplets
    }
    reportAppletActivity(m_runningApplets.appId(index), QStringLiteral("END"));
    m_runningApplets.removeAt(index);
    notifyAppletsChanged(entry, m_runningApplets.count());
}

void TdmEBIZKERNEL::deleteParameterFile(const QString& identifier) {
    QFile::remove(m_settings->ObjectFolder() + identifier + kParameterFileExtension);
}

void TdmEBIZKERNEL::reportAppletActivity(int appId, const QString& activity) {
    // With the session header: the platform records activity for the session's own user only,
    // so a guest's applets have nobody to record them for.
    if (!m_loggedIn) {
        return;
    }
    getSessionService(m_settings->getServiceURL())
        ->registerActivity(appId, m_sessionInfo.UserID, activity);
}

void TdmEBIZKERNEL::raiseAppletRunning() {
    throw EAppletRunning(QStringLiteral("This applet is already running."));
}

void TdmEBIZKERNEL::terminateAllApplets() {
    if (runsAsApplet()) {
        return;
    }
    while (!m_runningApplets.isEmpty()) {
        const QString entry = m_runningApplets.entry(0);
        const qsizetype eq = entry.indexOf(u'=');
        const QString identifier = entry.left(eq);
        const QString path = entry.mid(eq + 1);
        if (!m_launcher.kill(path, identifier)) {
            throw EAppletTerminateError(QStringLiteral("Failed to terminate applet %1").arg(path));
        }
        appletFinished(path, identifier);
    }
    if (m_settings->CleanupAfterUse) {
        cleanAppletPackages(m_settings->ObjectFolder());
    }
}

void TdmEBIZKERNEL::cleanAppletPackages(const QString& folder) {
    const QDir dir(expandPath(folder));
    const QStringList names =
        dir.entryList({QStringLiteral("*.kvx")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        QFile::remove(dir.filePath(name)); // one in use stays, without a word
        QFile::remove(keptPackageRecordPath(dir.filePath(name)));
    }
}

} // namespace kv
