#pragma once

#include "common/Exceptions.h"

class QCoreApplication;
class QString;

namespace kv {

struct HostEnvironment;
class IUserQuestions;

// The windows module cannot be found or loaded.
KV_DECLARE_EXCEPTION(EGuiModuleError, Exception);

// What the windows module ("kvebizcc-gui.so" beside the executable, or in the installed library
// folder) gives the executable. Qt Widgets and the libraries it pulls in come with the module
// and are loaded only when a window may be shown, so proxy mode starts like a console program.
// The module uses the kernel and every core object from the executable: there is one of each.
struct GuiModule {
    // The application object of a run with windows; the caller owns it.
    QCoreApplication* (*createApplication)(int& argc, char** argv);
    // Message boxes and the error dialog; with sendsReports the dialog's "Send Report" mails
    // the report through the kernel. The caller owns it.
    IUserQuestions* (*createQuestions)(bool sendsReports);
    // GUI mode: see RunModes.h.
    void (*runGuiMode)(QCoreApplication& app, const HostEnvironment& environment);
};

// Loads the windows module beside programFile, else the installed one, once. Throws
// EGuiModuleError.
const GuiModule& loadGuiModule(const QString& programFile);

} // namespace kv

// The module's one entry point.
extern "C" const kv::GuiModule* kvebizccGuiModule();
