// The dataset service base against the reference platform: opens in the background and in the
// foreground, their events, failures and the cursor, and a module destroyed mid-open.
#include "AgentOnPlatform.h"
#include "dataset/ClientDataSet.h"
#include "messaging/KVDataKernel.h"
#include "messaging/OpenCDSThread.h"
#include "server/DirectoryStore.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::test {
namespace {

using dataset::ClientDataSet;

// A module with two datasets of the domains provider; what happens to it goes to log, which
// outlives it.
class TestModule : public TDataKernel {
public:
    // The handlers capture this module by pointer and write to log by reference, so log has to be
    // declared before the module in each test.
    TestModule(IKVEBIZKERNEL& kernel, QStringList& log) : TDataKernel(kernel), m_log(log) {
        first.setName(QStringLiteral("cdsFIRST"));
        second.setName(QStringLiteral("cdsSECOND"));
        for (ClientDataSet* dataSet : {&first, &second}) {
            dataSet->setProviderName(QStringLiteral("provDOMAINS"));
            dataSet->setRemoteServer(&connection());
        }
        // The count is read while the event runs, so the text shows that the open being announced
        // is already included: the first of two opens logs "(1 open)", the second "(2 open)".
        setOnOpenStarted(
            [this](TDataKernel*, const QString& name, const QString& caption, TOpenCDSThread*) {
                m_log << QStringLiteral("started %1 \"%2\" (%3 open)")
                             .arg(name, caption)
                             .arg(OpenCount());
            });
        // The error text is reduced to the word error, so that the tests can compare whole lines
        // without depending on its wording. Whether the controls are enabled is read at the moment
        // of the event, which shows that they are back on before the handlers hear of the end.
        setOnOpenFinished([this](TDataKernel*, TOpenCDSThread* thread) {
            m_log << QStringLiteral("finished %1 %2 \"%3\" controls %4")
                         .arg(thread->DataSetName)
                         .arg(thread->Status())
                         .arg(thread->ErrorMessage().isEmpty() ? QString()
                                                               : QStringLiteral("error"))
                         .arg(QLatin1String(thread->DataSet().controlsDisabled() ? "off" : "on"));
        });
        // This leads to the virtual hooks below. Called from this constructor's body, they reach
        // the overrides here; called from the base constructor they would not, as this class's
        // part would not exist yet. It comes last so that the datasets and handlers are ready.
        completeCreation();
    }

    // As members of the derived class, both datasets are destroyed before the base part of the
    // module, an order that counts when the module goes while an open is running.
    ClientDataSet first;
    ClientDataSet second;

protected:
    void initialize() override { m_log << QStringLiteral("initialize"); }
    void afterCreate() override { m_log << QStringLiteral("afterCreate"); }
    // Logs the cursor as it stands during the call, which is how the tests tell an open that ends
    // while another runs ("busy") from the last one ("default").
    void afterOpen(ClientDataSet& dataSet) override {
        m_log << QStringLiteral("afterOpen %1 with %2 rows, cursor %3")
                     .arg(dataSet.name())
                     .arg(dataSet.recordCount())
                     .arg(QLatin1String(ScreenCursor::current() == CursorShape::Default ? "default"
                                                                                        : "busy"));
    }
    // Returns no node: the tests need just the trace of the call, which is "createNode 1" when a
    // module is created.
    std::unique_ptr<TDataNode> createNode(QObject*, const QString& name, const QVariant&) override {
        m_log << QStringLiteral("createNode ") + name;
        return nullptr;
    }

private:
    QStringList& m_log;
};

// Serves three domains from the directory, so a successful open of either dataset has 3 rows, the
// number expected in the afterOpen lines.
class DataKernelOnPlatform : public AgentOnPlatform {
protected:
    void SetUp() override {
        // The server has to run first, because the domains below take their endpoint from its URL.
        // A fatal failure here also keeps the test body from running.
        ASSERT_TRUE(serve());
        platform::PlatformStore s = store();
        platform::DirectoryStore directory(s);
        for (const char* name : {"Wholesale", "Services", "Archive"}) {
            platform::DomainRecord domain;
            domain.name = QString::fromLatin1(name);
            domain.endpoint = platform.url();
            domain.packageLocation = QStringLiteral("kvx");
            directory.addDomain(domain);
        }
        // The cursor is shared by the whole process, so a shape left by an earlier test would
        // falsify the checks for "default".
        ScreenCursor::set(CursorShape::Default);
    }

    QString providerUrl() const { return platform.url() + kServicePath; }
};

TEST_F(DataKernelOnPlatform, TwoBackgroundOpensEndInTurnAndTheCursorComesBackAfterTheLast) {
    QStringList log;
    TestModule module(kernel(), log);
    EXPECT_EQ(log, QStringList({QStringLiteral("initialize"), QStringLiteral("createNode 1"),
                                QStringLiteral("afterCreate")}));
    // Drops the lines of the creation, so that log[0] is the first open's started line.
    log.clear();
    QList<CursorShape> shapes;
    ScreenCursor::setDisplay([&](CursorShape shape) { shapes << shape; });

    TOpenCDSThread* one = module.openDataSet(true, module.first, providerUrl(),
                                             CursorShape::HourGlass, QStringLiteral("One"));
    TOpenCDSThread* two = module.openDataSet(true, module.second, providerUrl(),
                                             CursorShape::HourGlass, QStringLiteral("Two"));
    // A null result would mean a foreground open, which has no thread.
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(module.OpenCount(), 2);
    // The running opens are pairs of dataset name and thread, in the order they were started.
    ASSERT_EQ(module.RunningOpens().size(), 2u);
    EXPECT_EQ(module.RunningOpens()[0].first, QStringLiteral("cdsFIRST"));
    EXPECT_EQ(module.RunningOpens()[1].second, two);

    ASSERT_TRUE(waitUntil([&] { return module.OpenCount() == 0; }, 20000))
        << log.join(u'\n').toStdString();
    // The display callback refers to the local list shapes, so it is removed before that list goes
    // out of scope.
    ScreenCursor::setDisplay({});
    // Two started lines, then two lines for each open: 2 + 2 * 2 = 6.
    ASSERT_EQ(log.size(), 6) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[0], QStringLiteral("started cdsFIRST \"One\" (1 open)"));
    EXPECT_EQ(log[1], QStringLiteral("started cdsSECOND \"Two\" (2 open)"));
    // Each open: finished, then afterOpen for its own dataset, in the order they ended; the
    // cursor is still busy after the first and back after the second.
    for (int i : {2, 4}) {
        // The second word of the line is the dataset's name: "finished cdsSECOND 200 ..." gives
        // cdsSECOND. It is taken from the log because either thread may end first.
        const QString name = log[i].section(u' ', 1, 1);
        EXPECT_EQ(log[i], QStringLiteral("finished %1 200 \"\" controls on").arg(name));
        EXPECT_EQ(log[i + 1], QStringLiteral("afterOpen %1 with 3 rows, cursor %2")
                                  .arg(name, QLatin1String(i == 2 ? "busy" : "default")));
    }
    // Without this, one dataset reported twice and the other never would pass the loop above.
    EXPECT_NE(log[2].section(u' ', 1, 1), log[4].section(u' ', 1, 1));
    EXPECT_EQ(shapes.last(), CursorShape::Default);
    // The default shape set in SetUp came before the display was attached and is not in the list,
    // so the one entry is the return after the last open.
    EXPECT_EQ(shapes.count(CursorShape::Default), 1)
        << "the cursor came back before the last open ended";
    EXPECT_TRUE(module.RunningOpens().empty());
    // The threads' connections are gone with them: the next open brings a new one.
    EXPECT_EQ(module.first.remoteServer(), nullptr);
    EXPECT_EQ(module.second.remoteServer(), nullptr);
    EXPECT_TRUE(questions.shown.isEmpty()) << questions.shown.join(u'\n').toStdString();
}

TEST_F(DataKernelOnPlatform, AFailingBackgroundOpenReportsOnceAndSkipsAfterOpen) {
    QStringList log;
    TestModule module(kernel(), log);
    log.clear();
    module.first.setProviderName(QStringLiteral("provNOSUCH"));
    module.openDataSet(true, module.first, providerUrl(), CursorShape::HourGlass, QString());
    ASSERT_TRUE(waitUntil([&] { return module.OpenCount() == 0; }, 20000));
    // The count reaching 0 does not rule out a late second report or afterOpen; this gives them
    // time to show up before the checks.
    waitForQuiet();
    ASSERT_EQ(log.size(), 2) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[1], QStringLiteral("finished cdsFIRST -1 \"error\" controls on"));
    EXPECT_FALSE(module.first.isActive());
    EXPECT_EQ(ScreenCursor::current(), CursorShape::Default);
    ASSERT_EQ(questions.shown.size(), 1) << questions.shown.join(u'\n').toStdString();
    EXPECT_TRUE(questions.shown[0].contains(QStringLiteral("provNOSUCH")))
        << questions.shown[0].toStdString();
}

TEST_F(DataKernelOnPlatform, AForegroundFailureIsAThreadExceptionWithTheSameMessage) {
    QStringList log;
    TestModule module(kernel(), log);
    module.connection().setURL(providerUrl());
    module.first.setProviderName(QStringLiteral("provNOSUCH"));
    QString underneath;
    try {
        // Asks the same connection for the same missing provider directly, to learn the message
        // that the failing open has to pass on unchanged.
        module.connection().getRecords(QStringLiteral("provNOSUCH"), QString(), {});
    } catch (const std::exception& e) {
        underneath = QString::fromUtf8(e.what());
    }
    ASSERT_FALSE(underneath.isEmpty());
    try {
        // The URL is left empty here, and the open goes to the one set on the module's connection
        // above.
        module.openDataSet(false, module.first, QString(), CursorShape::HourGlass, QString());
        FAIL() << "the open succeeded";
    } catch (const EThreadException& e) {
        EXPECT_EQ(e.message(), underneath);
    }
    EXPECT_EQ(ScreenCursor::current(), CursorShape::Default);
    EXPECT_FALSE(log.contains(QStringLiteral("afterOpen cdsFIRST with 0 rows, cursor default")));

    // And in the foreground a good open calls afterOpen at once, with no thread.
    module.first.setProviderName(QStringLiteral("provDOMAINS"));
    log.clear();
    // The log is complete as soon as the call returns, with no wait, and its single line shows
    // that a foreground open raises neither the started nor the finished event.
    EXPECT_EQ(module.openDataSet(false, module.first, QString(), CursorShape::HourGlass, QString()),
              nullptr);
    EXPECT_EQ(log, QStringList(QStringLiteral("afterOpen cdsFIRST with 3 rows, cursor default")));
}

// A listening socket that never accepts: requests to it wait until it is closed.
class SilentListener {
public:
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and bind picks a free one, which getsockname reads back below.
        // Clients can still connect, since the system completes connections into the backlog
        // without an accept.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(); }
    // May be called more than once: the test closes the socket early and the destructor calls this
    // again. Resetting the descriptor keeps the second call from closing a number that may by then
    // belong to something else.
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/soap").arg(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST_F(DataKernelOnPlatform, AModuleDestroyedWhileItsOpenRunsIsNeverReachedByIt) {
    QStringList log;
    SilentListener silent;
    auto module = std::make_unique<TestModule>(kernel(), log);
    log.clear();
    module->openDataSet(true, module->first, silent.url(), CursorShape::HourGlass, QString());
    // The listener has not answered, so the open is certain to be under way when the module is
    // destroyed.
    ASSERT_EQ(TOpenCDSThread::liveCount(), 1);
    // Destroyed at once, without waiting for the open.
    module.reset();
    // The open ends only now; it must find no module, touch no dataset and report nothing.
    silent.close();
    // The count of live threads is static and can be asked without the module, which the thread
    // outlives here.
    ASSERT_TRUE(waitUntil([] { return TOpenCDSThread::liveCount() == 0; }, 20000));
    waitForQuiet();
    // Just the started line: the handler for the finish would have written to log, which is still
    // alive, had it been reached.
    EXPECT_EQ(log, QStringList({QStringLiteral("started cdsFIRST \"\" (1 open)")}));
    EXPECT_TRUE(questions.shown.isEmpty()) << questions.shown.join(u'\n').toStdString();
}

} // namespace
} // namespace kv::test
