// The windows module's entry point: built into kvebizcc-gui.so, never into the executable.
#include "app/GuiModule.h"
#include "app/RunModes.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "ui/DialogQuestions.h"
#include "ui/KVApplication.h"

namespace {

QCoreApplication* createApplication(int& argc, char** argv) {
    return new kv::TKVApplication(argc, argv);
}

kv::IUserQuestions* createQuestions(bool sendsReports) {
    if (!sendsReports) {
        return new kv::DialogQuestions();
    }
    // "Send Report" queues the report mail on the kernel's first pool and returns at once.
    return new kv::DialogQuestions([](const kv::TKVException& record, QStringList& lines) {
        kv::kernelReference()->sendExceptionReport(record, lines);
    });
}

const kv::GuiModule kModule{&createApplication, &createQuestions, &kv::runGuiMode};

} // namespace

extern "C" Q_DECL_EXPORT const kv::GuiModule* kvebizccGuiModule() {
    return &kModule;
}
