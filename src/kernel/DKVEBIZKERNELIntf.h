#pragma once

#include "kernel/DeferredFailures.h"
#include "kernel/KernelHandlers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace kv {

struct TKVSessionInfo;
struct TKVPriCatRequest;
class TKVEBizClientSettings;
class IKVEBIZCCSTORAGE;
class TRunningApplets;
class KVSoapServiceClient;
namespace dataset {
class ClientDataSet;
class TSoapConnection;
} // namespace dataset

// Everything other parts need of the agent's process-wide state. Operations keep the order of
// the kernel's published operation table; those of capabilities still to come join in place.
// Every operation runs on the main thread unless its comment says otherwise.
class IKVEBIZKERNEL {
public:
    // Asks the platform to send a catalogue to the outside catalogue service; its answer is
    // not returned.
    virtual void sendPriCatToFena(const TKVPriCatRequest& request) = 0;
    // Asks the platform whether the session of the session record is still valid.
    virtual bool checkSession() = 0;
    // The local order storage: the orders and lines the order queries brought.
    virtual IKVEBIZCCSTORAGE& getOrderStorage() = 0;
    virtual TStatusEvent getOnStatus() const = 0;
    virtual void setOnStatus(TStatusEvent handler) = 0;
    // Does nothing.
    virtual void noOperation() = 0;
    virtual TWorkBeginEvent getOnWorkBegin() const = 0;
    virtual TWorkEndEvent getOnWorkEnd() const = 0;
    // Stored and returned, never called.
    virtual TNotifyEvent getAuxHandler() const = 0;
    // The settings file saving writes: the session context's "settingsfile" entry, else
    // "<program>.set" beside the executable, or the user's own for an installed agent.
    virtual QString getSettingsFileName() const = 0;
    // True while the first-run marker "<program>.1ST" does not exist.
    virtual bool isFirstRun() const = 0;
    // The data-service address set by setSoapIntf, after the address mappings; empty when unset.
    virtual QString getSoapIntf() const = 0;
    virtual TNewVersionEvent getOnNewVersion() const = 0;
    // The name of the package being downloaded, or downloaded last.
    virtual QString getDownloadName() const = 0;
    virtual void setDownloadName(const QString& name) = 0;
    virtual void setSoapIntf(const QString& address) = 0;
    virtual void setAuxHandler(TNotifyEvent handler) = 0;
    virtual void setOnWork(TWorkEvent handler) = 0;
    virtual void setOnWorkBegin(TWorkBeginEvent handler) = 0;
    virtual void setOnWorkEnd(TWorkEndEvent handler) = 0;
    virtual void setOnNewVersion(TNewVersionEvent handler) = 0;
    // When the settings ask for it, looks for a newer revision of the agent on the platform and
    // hands its location to the new-version handler. Every failure is silent.
    virtual void checkForUpdate() = 0;
    // Captures e and returns at once; the failure is shown later on the main thread, after
    // those captured before it. May be called on any thread.
    virtual void queueException(const std::exception& e) = 0;
    // path with ($INSTDIR) or ($TMP) expanded and doubled separators removed; a path without a
    // placeholder comes back as a folder, with "/" appended.
    virtual QString expandPath(const QString& path) const = 0;
    // Reads the settings file into the settings object (missing values take their defaults) and
    // creates the object folder.
    virtual void loadSettings() = 0;
    // Writes the settings file, then loads it again. Throws EIniFileException when it cannot.
    virtual void saveSettings() = 0;
    // Fetches the order headers of customer from the platform, and the lines of the first
    // order. Always true when it returns.
    virtual bool loadOrderHeaders(const QString& customer) = 0;
    // Fetches the lines of the customer's order orderNo (of the session's company).
    virtual void loadOrderLines(const QString& customer, const QString& orderNo) = 0;
    // Fills the customer list with the customers of userName (the session's user when empty).
    virtual void retrieveUserCustomers(const QString& userName) = 0;
    virtual const QStringList& getCustomerList() const = 0;
    // Fetches the catalogue the platform prepares for request into "KVEANPRICAT.TXT" in the
    // request's target folder (a "/" is appended to the folder when it has none). The file is
    // replaced only by a complete catalogue. Reports progress through the status handler.
    virtual void downloadPriCat(TKVPriCatRequest& request) = 0;
    // Orders the catalogue by mail and tells the user where it will be sent.
    virtual void orderPriCat(const TKVPriCatRequest& request) = 0;
    // Logs the session record's user in at address: true and the record filled from the
    // platform's session header, or false and nothing changed when the platform says no.
    virtual bool login(const QString& address) = 0;
    // Logs off at the service address (the argument is not used); clears the credentials.
    virtual bool logoff(const QString& address) = 0;
    // The session record itself, not a copy.
    virtual TKVSessionInfo& getSessionInfo() = 0;
    virtual TKVEBizClientSettings& getSettings() = 0;
    // Puts the session record into proxy's header for its next call.
    virtual void attachSessionHeader(KVSoapServiceClient& proxy) = 0;
    // A new service proxy for address (a local default when empty), with the session header.
    virtual std::unique_ptr<KVSoapServiceClient> getSessionService(const QString& address) = 0;
    // A new service proxy for address, without header, honouring the proxy settings.
    virtual std::unique_ptr<KVSoapServiceClient> getService(const QString& address) = 0;
    // The kernel's dataset connection, pointed at the service address first.
    virtual dataset::TSoapConnection& getDataConnection() = 0;
    // Carries out the proxy request file at path: logs in with its credentials, runs its
    // command, logs off; a failure is appended to the file. False when the path is empty or
    // the request failed. Throws EFOpenError when the file cannot be read at all.
    virtual bool runProxyRequest(const QString& path) = 0;
    // Shows the options for the settings; saves them when the user confirms.
    virtual void editSettings() = 0;
    // After a connection failure: offers the connection settings; No ends the application.
    virtual void askConnectionSettings(const QString& message) = 0;
    // Deletes the file name in the program's folder and opens dataSet anew, empty, with that
    // file as its own (closing it first writes its changes there, as a closing dataset does).
    virtual void resetProgramFolderDataSet(dataset::ClientDataSet& dataSet,
                                           const QString& name) = 0;
    // Hand a file or address to the desktop ("open") or the printer ("print"); above 32 is success.
    // "open" takes web pages, mail addresses and documents the agent fetched or that lie in
    // folder, and throws EShellOpenError naming anything else (openableTarget).
    virtual int shellOpen(const QString& file, const QString& folder) = 0;
    virtual int shellPrint(const QString& file, const QString& folder) = 0;
    // Replaces the file name in the object folder with dataSet anew and empty, detached from
    // its provider: an XML data packet for a name ending in ".xml", else the binary format.
    virtual void resetObjectFolderDataSet(dataset::ClientDataSet& dataSet, const QString& name) = 0;
    // The object folder (expanded) followed by name.
    virtual QString getObjectPath(const QString& name) const = 0;
    // Logs off before a new login or the end; asks whether to close anyway when that fails.
    virtual bool closeSession() = 0;
    // Downloads the package name from url into the object folder and checks its signature:
    // the local path, or empty without a download when an applet of that name runs.
    virtual QString retrieveApplet(const QString& url, const QString& name) = 0;
    // Starts the package at path with a session parameter file (soapIntf for its data service)
    // and counts it as running with appId until it ends. A start that fails throws the
    // three-line "Error launching applet ..." text.
    virtual void launchApplet(const QString& path, const QString& soapIntf, int appId) = 0;
    virtual TAppletsChangedEvent getOnAppletsChanged() const = 0;
    virtual void setOnAppletsChanged(TAppletsChangedEvent handler) = 0;
    virtual void setLoggedIn(bool loggedIn) = 0;
    virtual bool isLoggedIn() const = 0;
    // The failures captured and not yet handled; the one being handled is still the first.
    virtual const TKVExceptionQueue& getExceptionQueue() const = 0;
    // The applets started and not yet seen to end.
    virtual const TRunningApplets& getRunningApplets() const = 0;
    virtual TConfirmLogoutEvent getOnConfirmLogout() const = 0;
    virtual void setOnConfirmLogout(TConfirmLogoutEvent handler) = 0;
    // Always throws EAppletRunning: "This applet is already running.".
    [[noreturn]] virtual void raiseAppletRunning() = 0;
    // Queues the report mail of a captured failure: its message is the subject text.
    virtual void sendExceptionReport(const TKVException& record, QStringList& lines) = 0;
    // The report mail of the logged-in user (nothing when nobody is), sent at once in the
    // calling thread; the subject as given. A failed delivery is not reported.
    virtual void sendReportMail(const QString& sender, const QString& subject,
                                QStringList* lines) = 0;
    // The same mail handed to the first worker pool; returns at once. The subject gets the
    // program's file name: "<subject> - kvebizcc".
    virtual void queueReportMail(const QString& sender, const QString& subject,
                                 QStringList* lines) = 0;
    // Whether this workstation has an address in the company's range.
    virtual bool isOnCompanyNetwork() const = 0;
    // Creates the first-run marker, empty (an existing one is emptied).
    virtual void markFirstRunDone() = 0;
    // What editSettings shows: returns true when the user confirmed the changed settings.
    using SettingsEditor = std::function<bool(TKVEBizClientSettings&)>;
    virtual void setSettingsEditor(SettingsEditor editor) = 0;
    // Ends the session as a desktop logout or shutdown needs it, asking nothing: ends the
    // running applets, logs off when the platform answers within deadline, and forgets the
    // credentials whatever happens. Never throws.
    virtual void endSessionUnattended(std::chrono::milliseconds deadline) = 0;

protected:
    // The kernel is never destroyed through its interface.
    ~IKVEBIZKERNEL() = default;
};

// The process-wide kernel reference. Start-up sets it before either run mode begins; releasing
// it (setting null) never destroys the kernel.
IKVEBIZKERNEL* kernelReference();
void setKernelReference(IKVEBIZKERNEL* kernel);

} // namespace kv
