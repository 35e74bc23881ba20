/*
 * Checks that two main windows made with the same name and folder find each other: the later one
 * reports through its callback, and its destruction brings the minimized first one back.
 */
#include "common/Exceptions.h"
#include "support/Wait.h"
#include "ui/FCC.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::waitUntil;

TEST(MainWindow, ASecondInstanceReportsAndBringsTheFirstToTheFront) {
    QTemporaryDir folder;
    QStringList firstMessages;
    QStringList secondMessages;
    TfrmCC first(QStringLiteral("kvebizcc"), folder.path(),
                 [&](const Exception& e) { firstMessages << e.message(); });
    EXPECT_FALSE(first.isSecondInstance());
    first.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return first.isMinimized(); }));

    {
        TfrmCC second(QStringLiteral("kvebizcc"), folder.path(),
                      [&](const Exception& e) { secondMessages << e.message(); });
        EXPECT_TRUE(second.isSecondInstance());
        // Fatal, because the next check reads the first element.
        ASSERT_EQ(secondMessages.size(), 1);
        EXPECT_TRUE(secondMessages[0].startsWith(QStringLiteral("Another instance")));
    } // the second window goes: the first one is asked to come to the front

    // The request is handled in the event loop, so the first window's state is polled, not read
    // once.
    EXPECT_TRUE(waitUntil([&] { return !first.isMinimized() && first.isVisible(); }));
    EXPECT_TRUE(firstMessages.isEmpty());
}

} // namespace
} // namespace kv
