#pragma once

#include "kernel/KernelHandlers.h"

#include <QString>

namespace kv {

struct TKVSessionInfo;
class TKVEBizClientSettings;

// Everything other parts need of the agent's process-wide state. Operations keep the order of
// the kernel's published operation table; those of capabilities still to come join in place.
// Every operation runs on the main thread unless its comment says otherwise.
class IKVEBIZKERNEL {
public:
    virtual TStatusEvent getOnStatus() const = 0;
    virtual void setOnStatus(TStatusEvent handler) = 0;
    // Does nothing.
    virtual void noOperation() = 0;
    virtual TWorkBeginEvent getOnWorkBegin() const = 0;
    virtual TWorkEndEvent getOnWorkEnd() const = 0;
    // Stored and returned, never called.
    virtual TNotifyEvent getAuxHandler() const = 0;
    // The settings file: the session context's "settingsfile" entry, else "<program>.set"
    // beside the executable.
    virtual QString getSettingsFileName() const = 0;
    // True while the first-run marker "<program>.1ST" does not exist.
    virtual bool isFirstRun() const = 0;
    // The data-service address set by setSoapIntf, after the address mappings; empty when unset.
    virtual QString getSoapIntf() const = 0;
    virtual TNewVersionEvent getOnNewVersion() const = 0;
    virtual void setSoapIntf(const QString& address) = 0;
    virtual void setAuxHandler(TNotifyEvent handler) = 0;
    virtual void setOnWork(TWorkEvent handler) = 0;
    virtual void setOnWorkBegin(TWorkBeginEvent handler) = 0;
    virtual void setOnWorkEnd(TWorkEndEvent handler) = 0;
    virtual void setOnNewVersion(TNewVersionEvent handler) = 0;
    // path with ($INSTDIR) or ($TMP) expanded and doubled separators removed; a path without a
    // placeholder comes back as a folder, with "/" appended.
    virtual QString expandPath(const QString& path) const = 0;
    // Reads the settings file into the settings object (missing values take their defaults) and
    // creates the object folder.
    virtual void loadSettings() = 0;
    // Writes the settings file, then loads it again. Throws EIniFileException when it cannot.
    virtual void saveSettings() = 0;
    // The session record itself, not a copy.
    virtual TKVSessionInfo& getSessionInfo() = 0;
    virtual TKVEBizClientSettings& getSettings() = 0;
    // Hand a file or address to the desktop ("open") or the printer ("print"); above 32 is success.
    virtual int shellOpen(const QString& file, const QString& folder) = 0;
    virtual int shellPrint(const QString& file, const QString& folder) = 0;
    // The object folder (expanded) followed by name.
    virtual QString getObjectPath(const QString& name) const = 0;
    virtual TAppletsChangedEvent getOnAppletsChanged() const = 0;
    virtual void setOnAppletsChanged(TAppletsChangedEvent handler) = 0;
    virtual TConfirmLogoutEvent getOnConfirmLogout() const = 0;
    virtual void setOnConfirmLogout(TConfirmLogoutEvent handler) = 0;
    // Creates the first-run marker, empty (an existing one is emptied).
    virtual void markFirstRunDone() = 0;

protected:
    // The kernel is never destroyed through its interface.
    ~IKVEBIZKERNEL() = default;
};

// The process-wide kernel reference. Start-up sets it before either run mode begins; releasing
// it (setting null) never destroys the kernel.
IKVEBIZKERNEL* kernelReference();
void setKernelReference(IKVEBIZKERNEL* kernel);

} // namespace kv
