// The windows module's entry point: built into kvebizcc-gui.so, never into the executable.
#include "app/GuiModule.h"
#include "app/RunModes.h"
#include "ui/DialogQuestions.h"
#include "ui/KVApplication.h"

namespace {

QCoreApplication* createApplication(int& argc, char** argv) {
    return new kv::TKVApplication(argc, argv);
}

kv::IUserQuestions* createQuestions() {
    return new kv::DialogQuestions();
}

const kv::GuiModule kModule{&createApplication, &createQuestions, &kv::runGuiMode};

} // namespace

extern "C" Q_DECL_EXPORT const kv::GuiModule* kvebizccGuiModule() {
    return &kModule;
}
