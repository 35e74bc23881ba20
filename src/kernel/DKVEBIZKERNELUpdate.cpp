// The kernel's update check: a newer revision of the agent on the platform.
#include "DKVEBIZKERNEL.h"
#include "kernel/VersionFile.h"

#include <QFileInfo>

namespace kv {

namespace {

// A version file is two short lines; anything longer is not one.
constexpr qint64 kMaxVersionFileSize = 64 * 1024;

} // namespace

void TdmEBIZKERNEL::checkForUpdate() {
    if (runsAsApplet()) {
        return;
    }
    const QString name = QFileInfo(m_env.programFile).fileName();
    const QString stem = name.left(name.indexOf(u'.'));
    // Over the platform address's own scheme: the location the file names is offered to the
    // user, so it must come from the platform and nobody in between.
    const QString location =
        m_settings->expandURL(QStringLiteral("($obj)/") + stem + QStringLiteral(".ver"), false);
    if (m_settings->CheckForUpdates) {
        checkRevision(location, AgentRevision);
    }
}

void TdmEBIZKERNEL::checkRevision(const QString& location, int currentRevision) {
    try {
        const QString available =
            m_settings->applyMappings(fetchAvailableRevision(location, currentRevision));
        if (!available.isEmpty()) {
            callHandler(m_onNewVersion, this, available);
        }
    } catch (const std::exception&) {
        // No answer, a damaged file, a failing handler: the agent goes on as it is.
    }
}

QString TdmEBIZKERNEL::fetchAvailableRevision(const QString& location, int currentRevision) {
    QByteArray body;
    net::HttpClient({}, {m_env.caFile}).get(location, [&](const char* data, qint64 size) {
        if (body.size() + size > kMaxVersionFileSize) {
            throw EVersionFileError(QStringLiteral("The version file is too large"));
        }
        body.append(data, size);
    });
    return newerRevisionLocation(body, currentRevision);
}

} // namespace kv
