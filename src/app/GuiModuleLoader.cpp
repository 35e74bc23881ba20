#include "GuiModule.h"
#include "common/BuildConfig.h"

#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace kv {

const GuiModule& loadGuiModule(const QString& programFile) {
    static const GuiModule* loaded = nullptr;
    if (loaded != nullptr) {
        return *loaded;
    }
    // Beside the executable in a build or an unpacked copy; where the install rules put it
    // otherwise.
    const QString name = QStringLiteral("/kvebizcc-gui.so");
    QString path = QFileInfo(programFile).absolutePath() + name;
    if (!QFileInfo::exists(path)) {
        path = QStringLiteral(KVEBIZ_GUI_MODULE_DIR) + name;
    }
    // Never unloaded: windows and their objects live until the process ends. Functions are
    // bound at their first call: binding all of the module's at once held up the first window.
    void* module = ::dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (module == nullptr) {
        throw EGuiModuleError(QStringLiteral("The windows module cannot be loaded: %1")
                                  .arg(QString::fromLocal8Bit(::dlerror())));
    }
    using Entry = const GuiModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "kvebizccGuiModule"));
    if (entry == nullptr || entry() == nullptr) {
        throw EGuiModuleError(
            QStringLiteral("\"%1\" is not the windows module of this agent").arg(path));
    }
    loaded = entry();
    return *loaded;
}

} // namespace kv
