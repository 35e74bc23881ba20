#include "common/Exceptions.h"
#include "os/SingleInstance.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QLocalSocket>

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::TestEnvironment;
using test::waitUntil;

struct Recorder {
    QStringList messages;
    SingleInstance::Reporter reporter() {
        return [this](const Exception& e) {
            messages << e.message();
        };
    }
};

TEST(SingleInstance, SecondInstanceIsToldAndWakesTheFirst) {
    TestEnvironment env;
    Recorder firstLog;
    Recorder secondLog;
    const QString name = QStringLiteral("kvebizcc");
    auto first = std::make_unique<SingleInstance>(nullptr, name, env.root(), firstLog.reporter());
    ASSERT_TRUE(first->start());
    EXPECT_FALSE(first->isSecondInstance());
    int activations = 0;
    QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++activations; });

    SingleInstance second(nullptr, name, env.root(), secondLog.reporter());
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(second.isSecondInstance());
    EXPECT_EQ(secondLog.messages,
              QStringList{QStringLiteral("Another instance of this application appears to be "
                                         "running. You must \r\nclose any previous instances "
                                         "before continuing. ")});
    second.activateFirstInstance();
    EXPECT_TRUE(waitUntil([&] { return activations == 1; }));
    EXPECT_TRUE(firstLog.messages.isEmpty());

    // Another program of the user may send one line: a command, not an activation.
    QStringList commands;
    QObject::connect(first.get(), &SingleInstance::commandReceived,
                     [&](const QString& c) { commands << c; });
    for (const QByteArray& sent : {QByteArray("syscommand frmMessages 2350\n"),
                                   QByteArray(2000, 'x'), QByteArray("two\nlines\n")}) {
        QLocalSocket client;
        client.connectToServer(env.root() + QStringLiteral("/kvebizcc.instance"));
        ASSERT_TRUE(client.waitForConnected(2000));
        client.write(sent);
        client.waitForBytesWritten(2000);
        client.disconnectFromServer();
    }
    EXPECT_TRUE(waitUntil([&] { return !commands.isEmpty(); }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(commands, QStringList(QStringLiteral("syscommand frmMessages 2350")))
        << "an over-long or many-line text is ignored";
    EXPECT_EQ(activations, 1);

    // Another program name is another instance; the first one ending frees the name.
    SingleInstance other(nullptr, QStringLiteral("other"), env.root(), {});
    EXPECT_TRUE(other.start());
    first.reset();
    SingleInstance third(nullptr, name, env.root(), {});
    EXPECT_TRUE(third.start());
}

TEST(SingleInstance, ALockThatCannotBeCheckedCountsAsAnotherInstance) {
    TestEnvironment env;
    env.writeFile(QStringLiteral("file"), "not a folder");
    Recorder log;
    SingleInstance instance(nullptr, QStringLiteral("kvebizcc"), env.path(QStringLiteral("file/x")),
                            log.reporter());
    EXPECT_FALSE(instance.start());
    EXPECT_TRUE(instance.isSecondInstance());
    ASSERT_EQ(log.messages.size(), 1);
    EXPECT_TRUE(log.messages[0].startsWith(QStringLiteral(
        "Unable to verify that Mutex already exists! An Exception was raised with the message : ")))
        << log.messages[0].toStdString();
}

TEST(SingleInstance, OneComponentPerOwner) {
    TestEnvironment env;
    QObject owner;
    owner.setObjectName(QStringLiteral("frmCC"));
    new SingleInstance(&owner, QStringLiteral("a"), env.root(), {});
    try {
        SingleInstance duplicate(&owner, QStringLiteral("b"), env.root(), {});
        FAIL() << "a second component was accepted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("OneInstance component duplicated in frmCC"));
    }
}

} // namespace
} // namespace kv
