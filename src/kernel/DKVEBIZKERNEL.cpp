/*
 * Builds the kernel object, wires its parts together and derives the file names that hang on the
 * program's name. The constructor gives the order storage and the launcher callbacks that lead
 * back into the kernel, then fills the session record, loads the settings and only then makes the
 * dataset connection. A process-wide pointer, set separately from construction, lets other code
 * reach the kernel.
 */
#include "DKVEBIZKERNEL.h"

#include "common/Exceptions.h"
#include "kernel/ExceptionCapture.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

namespace kv {

namespace {

// Null until setKernelReference is called. The atomic covers the pointer alone, not the state of
// the kernel behind it, and it owns nothing.
std::atomic<IKVEBIZKERNEL*> g_kernel{nullptr};

} // namespace

IKVEBIZKERNEL* kernelReference() {
    return g_kernel.load();
}

void setKernelReference(IKVEBIZKERNEL* kernel) {
    g_kernel.store(kernel);
}

// The initializers depend on the order in which the header declares the members: programStem()
// reads m_env and m_settings, and m_connection takes *m_settings, so those two must stay declared
// ahead of m_settingsFiles and m_connection.
TdmEBIZKERNEL::TdmEBIZKERNEL(HostEnvironment environment, std::unique_ptr<IShell> shell,
                             const SettingsPlaces& places)
    : TCustomThreadedKernel(nullptr, 5, 2), m_env(std::move(environment)),
      m_shell(std::move(shell)), m_protectedData(m_env.keyFile),
      m_settings(std::make_unique<TKVEBizClientSettings>(
          m_sessionInfo, withTrailingSeparator(QFileInfo(m_env.programFile).absolutePath()),
          m_env.downloadFolder, m_env.tempFolder)),
      m_settingsFiles(settingsFilesFor(programStem(), places)),
      m_connection(*m_settings, m_env.caFile) {
    setObjectName(QStringLiteral("dmEBIZKERNEL"));
    m_orderStorage = std::make_unique<TdmKVEBIZCCSTORAGE>(
        m_settings->getProgramFolder(),
        [this](const QString& customer, const QString& orderNo) {
            loadOrderLines(customer, orderNo);
        },
        [this] { return getCatalogueService(); }, TdmKVEBIZCCSTORAGE::Today(),
        // Missing pictures do not fail the load that stored the lines; they are shown and can
        // be reported like any captured failure.
        [this](const std::exception& e) { queueException(e); });
    // Starting values, set before readSessionContext so that what an applet's parameter file
    // supplies replaces them and not the reverse.
    m_sessionInfo.UserID = 0;
    m_sessionInfo.Language = QStringLiteral("EN");
    m_sessionInfo.custNo = QStringLiteral("000000");
    m_launcher.setOnLaunchFailed(
        [this](const QString& file, const QString& id, int error, const QString& message) {
            handleLaunchFailed(file, id, error, message);
        });
    m_launcher.setOnCompleted([this](const QString& file, const QString& id, int, bool) {
        appletFinished(file, id); // the exit code does not matter
    });
    try {
        if (runsAsApplet()) {
            readSessionContext();
        }
        loadSettings();
        // Made anew here because the scripts address and the proxy settings come from the settings
        // just loaded.
        m_dataConnection = dataset::TSoapConnection(m_settings->getScriptsURL(),
                                                    {m_connection.proxySettings(), {m_env.caFile}});
    } catch (...) {
        m_sessionContext.clear();
        throw;
    }
    // Installed last: a kernel that failed to start must not be left as the hook's target.
    setApplicationExceptionHandler(this, [this](QObject* sender, const std::exception& e) {
        handleApplicationException(sender, e);
    });
}

TdmEBIZKERNEL::~TdmEBIZKERNEL() {
    // The installed handler captures this, so it must not outlive the kernel.
    clearApplicationExceptionHandler(this);
}

QString TdmEBIZKERNEL::programStem() const {
    const QString name = QFileInfo(m_env.programFile).fileName();
    // Cuts at the first dot: "agent.v2.exe" gives "agent". Without a dot indexOf returns -1, for
    // which left returns the whole name.
    return m_settings->getProgramFolder() + name.left(name.indexOf(u'.'));
}

QString TdmEBIZKERNEL::getSettingsFileName() const {
    for (const QString& entry : m_sessionContext) {
        const qsizetype eq = entry.indexOf(u'=');
        // Skips entries with no "=" or nothing before it. The first match wins, and its value
        // keeps later equals signs: "SettingsFile=a=b" gives "a=b".
        if (eq > 0 &&
            entry.left(eq).compare(QLatin1StringView("settingsfile"), Qt::CaseInsensitive) == 0) {
            return entry.mid(eq + 1);
        }
    }
    return m_settingsFiles.save;
}

bool TdmEBIZKERNEL::isFirstRun() const {
    // The marker's absence means first run, so this name must match the one markFirstRunDone
    // creates.
    return !QFileInfo::exists(programStem() + QStringLiteral(".1ST"));
}

void TdmEBIZKERNEL::markFirstRunDone() {
    QFile marker(programStem() + QStringLiteral(".1ST"));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(marker.fileName(), marker.errorString()));
    }
}

QString TdmEBIZKERNEL::getSoapIntf() const {
    return m_soapIntf.isEmpty() ? QString() : m_settings->applyMappings(m_soapIntf);
}

int TdmEBIZKERNEL::shellOpen(const QString& file, const QString& folder) {
    // Menu entries, the version file and settings name what is opened: the desktop would run
    // programs or reach shares for them, so only pages, mail and documents pass.
    return m_shell->execute(QStringLiteral("open"), openableTarget(file, folder, m_fetchedFiles),
                            folder);
}

int TdmEBIZKERNEL::shellPrint(const QString& file, const QString& folder) {
    return m_shell->execute(QStringLiteral("print"), file, folder);
}

} // namespace kv
