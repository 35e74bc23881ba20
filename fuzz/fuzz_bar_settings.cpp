// The application bar's settings block as read from the user's store: any bytes read as a
// block must give settings that write back to the same block, and the bar's size, slide and
// auto-hide arithmetic on them must stay defined.
#include "os/RegistryStore.h"
#include "ui/appbar/AppBarGeometry.h"
#include "ui/appbar/BarSettings.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The store's file itself is outside input as well.
    static const QString storeFile =
        QDir::tempPath() + QStringLiteral("/fuzz_bar_settings_%1.conf").arg(getpid());
    QFile file(storeFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
        file.close();
        kv::RegistryStore(storeFile).readBinary(QStringLiteral("Software\\kvebiz"));
    }

    kv::TBarSettings settings = kv::DefaultBarSettings(QSize(1920, 1080));
    if (!kv::DecodeBarSettings(bytes, settings)) {
        return 0;
    }
    const QByteArray again = kv::EncodeBarSettings(settings);
    kv::TBarSettings reread = kv::DefaultBarSettings(QSize(1920, 1080));
    if (!kv::DecodeBarSettings(again, reread) || !(reread == settings)) {
        std::abort();
    }
    kv::TScreenMetrics metrics;
    metrics.screen = QSize(1920, 1080);
    metrics.workArea = {0, 0, 1920, 1080};
    const kv::TRect strip =
        kv::QueryDockRect(settings.edge, settings.floatRect, metrics.screen, settings.autoHide,
                          settings.vertDockSize, settings.horzDockSize, {});
    kv::PlaceForAutoHide(settings.edge, settings.autoHide, false, strip, metrics);
    kv::SnapSizing(kv::WMSZ_BOTTOMRIGHT, settings.floatRect,
                   QSize(settings.minWidth, settings.minHeight), settings.horzSizeInc,
                   settings.vertSizeInc);
    if (settings.slideTime > 0) {
        kv::SlideStep(settings.floatRect, strip, settings.slideTime / 2, settings.slideTime);
    }
    return 0;
}
