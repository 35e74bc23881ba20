#pragma once

#include "server/PlatformFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>

namespace kv::test {

// What a kvebizcc run printed.
struct AgentOutput {
    QString out;
    QString err;
};

inline const QString kPassword = QStringLiteral("edi=Secret=1"); // "=" inside a value

// kvebizcc run in proxy mode as its callers run it, against the reference platform, with a
// user "edi" (company 42, customer 000123).
class ProxyMode : public PlatformTest {
protected:
    void SetUp() override {
        addUser(QStringLiteral("edi"), kPassword,
                {QStringLiteral("--company-id"), QStringLiteral("42"), QStringLiteral("--email"),
                 QStringLiteral("edi@example.com"), QStringLiteral("--customer"),
                 QStringLiteral("000123")});
        ASSERT_TRUE(serve());
        QDir().mkpath(agentEnv.path(QStringLiteral("bin")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KVEBIZCC_EXECUTABLE), agent()));
        useDomain(platform.url());
    }

    QString agent() const { return agentEnv.path(QStringLiteral("bin/kvebizcc")); }
    void useDomain(const QString& domain) {
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\r\ndomain=" + domain.toUtf8() + "\r\n");
    }

    // Writes the request file and runs kvebizcc with it, without a display; its standard
    // error. modifier runs in the child before it starts.
    QString run(const QByteArray& request, const std::function<void()>& modifier = {}) {
        return runAgent(request, modifier).err;
    }
    AgentOutput runAgent(const QByteArray& request, const std::function<void()>& modifier = {}) {
        agentEnv.writeFile(QStringLiteral("request.txt"), request);
        return runAgentOn(agentEnv.path(QStringLiteral("request.txt")), modifier);
    }
    // Runs kvebizcc with the request file at path, as it is.
    AgentOutput runAgentOn(const QString& path, const std::function<void()>& modifier = {}) {
        QProcess process;
        QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
        for (const char* n : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            pe.remove(QString::fromLatin1(n));
        }
        pe.insert(QStringLiteral("TMPDIR"), agentEnv.path(QStringLiteral("tmp")));
        pe.insert(QStringLiteral("XDG_CONFIG_HOME"), agentEnv.path(QStringLiteral("config")));
        for (const QString& name : extraEnvironment.keys()) {
            pe.insert(name, extraEnvironment.value(name));
        }
        process.setProcessEnvironment(pe);
        if (modifier) {
            process.setChildProcessModifier(modifier);
        }
        process.start(agent(), {path});
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        return {QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }
    QByteArray requestFile() const { return agentEnv.readFile(QStringLiteral("request.txt")); }

    QByteArray ediRequest(const char* command = "sndord_edi_ih") const {
        return QByteArray("command=") + command + "\r\nuser=edi\r\npassword=" + kPassword.toUtf8() +
               "\r\ncustomer=000123\r\nordermsg=" +
               agentEnv.path(QStringLiteral("order.txt")).toUtf8() +
               "\r\norderresp=" + agentEnv.path(QStringLiteral("confirm.txt")).toUtf8() + "\r\n";
    }

    TestEnvironment agentEnv;
    // Variables the agent's runs get on top of the ones above (a PATH with stand-ins, say).
    QProcessEnvironment extraEnvironment;
};

} // namespace kv::test
