/*
 * Maps a handful of standard pixmap ids to icons assembled from PNG files in Qt's own resources,
 * without asking a style or an icon theme. Each file is registered with its pixel size, from which
 * QIcon picks the best match when it paints.
 */
#include "ui/StandardIcons.h"

#include <initializer_list>
#include <utility>

namespace kv {

namespace {

// Files and the sizes they stand for, as Qt's common style adds them.
QIcon fromResources(std::initializer_list<std::pair<const char*, int>> files) {
    QIcon icon;
    for (const auto& [file, size] : files) {
        icon.addFile(QStringLiteral(":/qt-project.org/styles/commonstyle/images/") +
                         QLatin1String(file),
                     QSize(size, size));
    }
    return icon;
}

} // namespace

QIcon builtInStandardIcon(QStyle::StandardPixmap which) {
    switch (which) {
    case QStyle::SP_ComputerIcon:
        // There is just a 16 pixel picture here, and QIcon does not scale pictures up: a request
        // for 32 pixels still gives 16.
        return fromResources({{"computer-16.png", 16}});
    case QStyle::SP_DirHomeIcon:
        return fromResources(
            {{"dirclosed-16.png", 16}, {"dirclosed-32.png", 32}, {"dirclosed-128.png", 128}});
    case QStyle::SP_DialogApplyButton:
        return fromResources({{"standardbutton-apply-16.png", 16},
                              {"standardbutton-apply-32.png", 32},
                              {"standardbutton-apply-128.png", 128}});
    case QStyle::SP_DialogCancelButton:
        return fromResources({{"standardbutton-cancel-16.png", 16},
                              {"standardbutton-cancel-32.png", 32},
                              {"standardbutton-cancel-128.png", 128}});
    default:
        return QIcon();
    }
}

} // namespace kv
