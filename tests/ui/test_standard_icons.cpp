// The bar's first standard icons are the pictures the style gives where the icon theme has
// none: on the offscreen platform no theme has any, so the two must match pixel for pixel.
#include "ui/StandardIcons.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(StandardIcons, BuiltInPicturesAreTheStylesOwnInEveryModeAndSize) {
    const QStyle::StandardPixmap shown[] = {QStyle::SP_ComputerIcon, QStyle::SP_DirHomeIcon,
                                            QStyle::SP_DialogApplyButton,
                                            QStyle::SP_DialogCancelButton};
    for (const QStyle::StandardPixmap which : shown) {
        const QIcon ours = builtInStandardIcon(which);
        const QIcon style = QApplication::style()->standardIcon(which);
        ASSERT_FALSE(ours.isNull()) << which;
        for (const QIcon::Mode mode :
             {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            for (const int size : {8, 16, 20, 24, 32, 48, 128}) {
                const QImage a = ours.pixmap(size, mode).toImage();
                const QImage b = style.pixmap(size, mode).toImage();
                EXPECT_EQ(a.size(), b.size()) << which << " mode " << mode << " size " << size;
                EXPECT_TRUE(a.convertToFormat(QImage::Format_ARGB32) ==
                            b.convertToFormat(QImage::Format_ARGB32))
                    << which << " mode " << mode << " size " << size;
            }
        }
    }
}

TEST(StandardIcons, OtherStandardIconsAreNotGuessed) {
    EXPECT_TRUE(builtInStandardIcon(QStyle::SP_TrashIcon).isNull());
}

} // namespace
} // namespace kv
