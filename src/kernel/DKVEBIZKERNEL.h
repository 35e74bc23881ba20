#pragma once

#include "common/BuildConfig.h"
#include "dataset/SoapConnection.h"
#include "errors/ReportMail.h"
#include "kernel/CustomThreadedKernel.h"
#include "kernel/DKVEBIZCCSTORAGE.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/DeferredFailures.h"
#include "kernel/KVEBizClientSettings.h"
#include "kernel/PlatformConnection.h"
#include "kernel/RunningApplets.h"
#include "kernel/SettingsFiles.h"
#include "kernel/UserQuestions.h"
#include "net/HttpClient.h"
#include "os/HostEnvironment.h"
#include "os/ProcessLauncher.h"
#include "os/ProtectedData.h"
#include "os/Shell.h"
#include "soap/CatalogSoap.h"
#include "soap/KVSoapTypes.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace kv {

// The name the platform knows a catalogue address by: what follows its last "/" or "\\",
// query included.
QString catalogueFileNameOf(const QString& address);

// The single object holding the agent's process-wide state. Created once at start-up and left
// alive until the process ends; everything else reaches it through IKVEBIZKERNEL. It holds the
// state and hands the work to the classes of each capability (the settings, the platform
// connection, the proxy request runner, the EDI order exchange, the report mail).
class TdmEBIZKERNEL : public TCustomThreadedKernel, public IKVEBIZKERNEL {
    Q_OBJECT
public:
    // Loads the settings (beside the program, or for an installed agent from places); a failure
    // to load is passed on.
    explicit TdmEBIZKERNEL(HostEnvironment environment,
                           std::unique_ptr<IShell> shell = std::make_unique<SystemShell>(),
                           const SettingsPlaces& places = SettingsPlaces::current());
    ~TdmEBIZKERNEL() override;

    void sendPriCatToFena(const TKVPriCatRequest& request) override;
    bool checkSession() override;
    IKVEBIZCCSTORAGE& getOrderStorage() override { return *m_orderStorage; }
    TStatusEvent getOnStatus() const override { return m_onStatus; }
    void setOnStatus(TStatusEvent handler) override { m_onStatus = std::move(handler); }
    void noOperation() override {}
    TWorkBeginEvent getOnWorkBegin() const override { return m_onWorkBegin; }
    TWorkEndEvent getOnWorkEnd() const override { return m_onWorkEnd; }
    TNotifyEvent getAuxHandler() const override { return m_onAux; }
    QString getSettingsFileName() const override;
    bool isFirstRun() const override;
    QString getSoapIntf() const override;
    TNewVersionEvent getOnNewVersion() const override { return m_onNewVersion; }
    QString getDownloadName() const override { return m_downloadName; }
    void setDownloadName(const QString& name) override { m_downloadName = name; }
    void setSoapIntf(const QString& address) override { m_soapIntf = address; }
    void setAuxHandler(TNotifyEvent handler) override { m_onAux = std::move(handler); }
    void setOnWork(TWorkEvent handler) override { m_onWork = std::move(handler); }
    void setOnWorkBegin(TWorkBeginEvent handler) override { m_onWorkBegin = std::move(handler); }
    void setOnWorkEnd(TWorkEndEvent handler) override { m_onWorkEnd = std::move(handler); }
    void setOnNewVersion(TNewVersionEvent handler) override { m_onNewVersion = std::move(handler); }
    void checkForUpdate() override;
    void queueException(const std::exception& e) override;
    QString expandPath(const QString& path) const override;
    void loadSettings() override;
    void saveSettings() override;
    bool loadOrderHeaders(const QString& customer) override;
    void loadOrderLines(const QString& customer, const QString& orderNo) override;
    void retrieveUserCustomers(const QString& userName) override;
    const QStringList& getCustomerList() const override { return m_customerList; }
    void downloadPriCat(TKVPriCatRequest& request) override;
    void orderPriCat(const TKVPriCatRequest& request) override;
    bool login(const QString& address) override;
    bool logoff(const QString& address) override;
    TKVSessionInfo& getSessionInfo() override { return m_sessionInfo; }
    TKVEBizClientSettings& getSettings() override { return *m_settings; }
    void attachSessionHeader(KVSoapServiceClient& proxy) override;
    std::unique_ptr<KVSoapServiceClient> getSessionService(const QString& address) override;
    std::unique_ptr<KVSoapServiceClient> getService(const QString& address) override;
    dataset::TSoapConnection& getDataConnection() override;
    bool runProxyRequest(const QString& path) override;
    void editSettings() override;
    void askConnectionSettings(const QString& message) override;
    void resetProgramFolderDataSet(dataset::ClientDataSet& dataSet, const QString& name) override;
    int shellOpen(const QString& file, const QString& folder) override;
    int shellPrint(const QString& file, const QString& folder) override;
    void resetObjectFolderDataSet(dataset::ClientDataSet& dataSet, const QString& name) override;
    QString getObjectPath(const QString& name) const override;
    bool closeSession() override;
    QString retrieveApplet(const QString& url, const QString& name) override;
    void launchApplet(const QString& path, const QString& soapIntf, int appId) override;
    TAppletsChangedEvent getOnAppletsChanged() const override { return m_onAppletsChanged; }
    void setOnAppletsChanged(TAppletsChangedEvent handler) override {
        m_onAppletsChanged = std::move(handler);
    }
    void setLoggedIn(bool loggedIn) override { m_loggedIn = loggedIn; }
    bool isLoggedIn() const override { return m_loggedIn; }
    const TKVExceptionQueue& getExceptionQueue() const override { return m_failures.queue(); }
    const TRunningApplets& getRunningApplets() const override { return m_runningApplets; }
    TConfirmLogoutEvent getOnConfirmLogout() const override { return m_onConfirmLogout; }
    void setOnConfirmLogout(TConfirmLogoutEvent handler) override {
        m_onConfirmLogout = std::move(handler);
    }
    [[noreturn]] void raiseAppletRunning() override;
    void sendExceptionReport(const TKVException& record, QStringList& lines) override;
    void sendReportMail(const QString& sender, const QString& subject, QStringList* lines) override;
    void queueReportMail(const QString& sender, const QString& subject,
                         QStringList* lines) override;
    bool isOnCompanyNetwork() const override;
    void markFirstRunDone() override;

    // Where report mails go; the values of the build unless replaced (tests).
    void setMailSettings(MailSettings settings) { m_mailSettings = std::move(settings); }

    // Posts the lines of the order message file for customer at the session address and writes
    // the platform's confirmations to confirmationFile (replaced only after the call worked).
    void sendEDIOrder(const QString& customer, const QString& orderFile,
                      const QString& confirmationFile);

    // A new proxy of the catalogue image service at the settings' address, without a header.
    std::unique_ptr<ICatalogueService> getCatalogueService();

    // The outside catalogue service's contract, with the host the settings map it to.
    CatalogSoapContract catalogContract() const;

    // The order storage itself, for what its interface does not offer.
    TdmKVEBIZCCSTORAGE& orderStorage() { return *m_orderStorage; }

    // Who answers the kernel's questions; the kernel does not own it. Null: nobody (No).
    void setUserQuestions(IUserQuestions* questions) { m_questions = questions; }
    void setSettingsEditor(SettingsEditor editor) override { m_settingsEditor = std::move(editor); }
    void endSessionUnattended(std::chrono::milliseconds deadline) override;

    // The application's exception hook: captures e as queueException does.
    void handleApplicationException(QObject* sender, const std::exception& e);
    // Classifies one captured failure and shows it: a refused login as a plain message, a
    // connection failure as the connection question, anything else in the error dialog with
    // its report.
    void processException(const TKVException& record);

    // The application version number kept under "appversion".
    int appVersion() const { return m_settings->AppVersion; }
    // name=value entries; a "settingsfile" entry names the settings file. Empty in the agent;
    // in an applet, the lines of the parameter file the agent wrote for it.
    QStringList& sessionContext() { return m_sessionContext; }

    // Clears the session record's credentials and user, as a logoff leaves it.
    void forgetCredentials();

    // Whether this kernel is an applet's, made with the agent's session parameter file.
    bool runsAsApplet() const { return m_env.appletParameterFile.has_value(); }
    // An applet's kernel: reads the parameter file into the session context and the session
    // record and deletes it. Throws ESessionContextError when there is none, EConvertError for
    // a value that is not a number. Called by the constructor, before the settings load.
    void readSessionContext();

    // The applets: download, launch, supervision. isAppletRunning and findRunningApplet look
    // for name anywhere in the running entries, letter case aside.
    QString downloadApplet(const QString& url, const QString& name);
    bool isAppletRunning(const QString& name) const { return findRunningApplet(name) >= 0; }
    int findRunningApplet(const QString& name) const { return m_runningApplets.find(name); }
    // Kills every running applet, each reported ended, then deletes the packages when the
    // settings say so. Throws EAppletTerminateError for one that cannot be killed; it and those
    // after it stay listed.
    void terminateAllApplets();
    // Deletes the "*.kvx" files of folder (after expandPath); others stay, as do those that
    // cannot be deleted.
    void cleanAppletPackages(const QString& folder);
    // 32 upper-case hexadecimal digits of a new GUID.
    static QString newAppletIdentifier();
    // The launcher's completion: the applet ended.
    void appletFinished(const QString& fileName, const QString& identifier);
    // Tells the platform that the logged-in user's applet appId did activity ("START", "END").
    void reportAppletActivity(int appId, const QString& activity);

    // The update check's steps: the location of a newer revision, fetched from location and
    // handed to the new-version handler; failures are silent.
    void checkRevision(const QString& location, int currentRevision);
    QString fetchAvailableRevision(const QString& location, int currentRevision);
    // The agent's own revision.
    static constexpr int AgentRevision = KVEBIZ_AGENT_VERSION;

private:
    // Asks about running applets and the confirm-logout handler; true when logging out may go on.
    bool confirmLogout();
    bool ask(QuestionKind kind, const QString& text);
    IUserQuestions& questions() { return m_questions != nullptr ? *m_questions : m_unattended; }
    void status(const QString& text) { callHandler(m_onStatus, this, text); }
    // The transfer events that drive the download hooks.
    net::TransferEvents downloadEvents();

    // The program file's folder and its name up to the first ".", as "<folder>/<name>".
    QString programStem() const;

    void registerRunningApplet(int appId, const QString& entry);
    void handleLaunchFailed(const QString& fileName, const QString& identifier, int errorCode,
                            const QString& message);
    void deleteParameterFile(const QString& identifier);
    void notifyAppletsChanged(const QString& entry, int count) {
        callHandler(m_onAppletsChanged, this, entry, count);
    }

    HostEnvironment m_env;
    std::unique_ptr<IShell> m_shell;
    ProtectedData m_protectedData;
    TKVSessionInfo m_sessionInfo;
    std::unique_ptr<TKVEBizClientSettings> m_settings;
    SettingsFiles m_settingsFiles;
    PlatformConnection m_connection;
    // The dataset connection: its address is the scripts address until getDataConnection.
    dataset::TSoapConnection m_dataConnection;
    QStringList m_sessionContext;
    QString m_soapIntf;
    QString m_downloadName;
    TRunningApplets m_runningApplets;
    ProcessLauncher m_launcher;
    bool m_loggedIn = false;
    // Set while the session ends unattended: every platform call must end within it.
    std::optional<std::chrono::milliseconds> m_unattendedDeadline;
    QStringList m_customerList;
    // Full paths of the documents the agent wrote itself (catalogues): shellOpen opens them
    // wherever they are.
    QSet<QString> m_fetchedFiles;
    std::unique_ptr<TdmKVEBIZCCSTORAGE> m_orderStorage;
    DeferredFailures m_failures{*this, [this](const TKVException& r) {
                                    processException(r);
                                }};
    MailSettings m_mailSettings = MailSettings::builtIn();
    UnattendedQuestions m_unattended;
    IUserQuestions* m_questions = nullptr;
    SettingsEditor m_settingsEditor;

    TStatusEvent m_onStatus;
    TWorkBeginEvent m_onWorkBegin;
    TWorkEvent m_onWork;
    TWorkEndEvent m_onWorkEnd;
    TNotifyEvent m_onAux;
    TNewVersionEvent m_onNewVersion;
    TAppletsChangedEvent m_onAppletsChanged;
    TConfirmLogoutEvent m_onConfirmLogout;
};

} // namespace kv
