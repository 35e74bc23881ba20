// Captured failures: deferred to the main thread, handled one at a time in capture order, and
// classified by class name and message.
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "net/OleException.h"
#include "soap/KVSoapServiceClient.h"
#include "soap/SoapCodec.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace kv {

// Spelled differently from the SOAP client's transport failure: only the letter case differs.
KV_DECLARE_EXCEPTION(ESoapHttpException, Exception);
KV_DECLARE_EXCEPTION(EOLEException, Exception);

namespace {

using test::TestEnvironment;
using test::waitUntil;

// What the user was shown, in order: "message", "question" or "dialog", with the text or the
// failure ("<class>: <message>").
struct Shown {
    QString kind;
    QString text;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* os) {
    *os << shown.kind.toStdString() << " \"" << shown.text.toStdString() << '"';
}

class RecordingQuestions : public IUserQuestions {
public:
    QList<Shown> shown;
    QList<QStringList> reports;
    // Runs while the error dialog for a failure is "open".
    std::function<void(const TKVException&)> whileDialogOpen;

    bool askYesNo(QuestionKind, const QString& text) override {
        shown.append({QStringLiteral("question"), text});
        return true; // no settings editor is set: Yes changes nothing
    }
    void inform(const QString& text) override { shown.append({QStringLiteral("inform"), text}); }
    void showMessage(const QString& text) override {
        shown.append({QStringLiteral("message"), text});
    }
    bool showErrorDialog(const TKVException& record, QStringList& lines) override {
        shown.append({QStringLiteral("dialog"),
                      record.ExceptionClass + QStringLiteral(": ") + record.Message});
        reports.append(lines);
        if (whileDialogOpen) {
            whileDialogOpen(record);
        }
        return false;
    }
};

Shown dialog(const char* failure) {
    return {QStringLiteral("dialog"), QString::fromUtf8(failure)};
}

QStringList queuedMessages(const TdmEBIZKERNEL& kernel) {
    QStringList messages;
    for (const TKVException& record : kernel.getExceptionQueue()) {
        messages << record.Message;
    }
    return messages;
}

class ExceptionCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = std::make_unique<TdmEBIZKERNEL>(env.host());
        kernel->setUserQuestions(&questions);
    }

    // Waits until count things were shown, then lets any step still posted run, so that a
    // failure handled twice would show up.
    bool settle(qsizetype count) {
        const bool reached = waitUntil([&] { return questions.shown.size() >= count; });
        QCoreApplication::sendPostedEvents();
        return reached;
    }

    TestEnvironment env;
    RecordingQuestions questions;
    std::unique_ptr<TdmEBIZKERNEL> kernel;
};

TEST_F(ExceptionCaptureTest, ThreeCapturesAreHandledLaterInCaptureOrderEachOnce) {
    kernel->queueException(EOSError(QStringLiteral("first")));
    kernel->queueException(EListError(QStringLiteral("second")));
    kernel->queueException(std::runtime_error("third"));
    EXPECT_TRUE(questions.shown.isEmpty()) << "handled before the capturing code returned";
    EXPECT_EQ(
        queuedMessages(*kernel),
        (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));

    ASSERT_TRUE(settle(3));
    EXPECT_EQ(questions.shown,
              (QList<Shown>{dialog("EOSError: first"), dialog("EListError: second"),
                            dialog("std::runtime_error: third")}));
    EXPECT_TRUE(kernel->getExceptionQueue().isEmpty());
}

TEST_F(ExceptionCaptureTest, LaterCapturesWaitWhileOneIsShown) {
    QList<Shown> shownWhileOpen;
    QStringList queuedWhileOpen;
    questions.whileDialogOpen = [&](const TKVException& record) {
        if (record.Message != QStringLiteral("first")) {
            return;
        }
        kernel->queueException(EOSError(QStringLiteral("third")));
        // What a modal dialog's own event loop does while it is open.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        shownWhileOpen = questions.shown;
        queuedWhileOpen = queuedMessages(*kernel);
    };
    kernel->queueException(EOSError(QStringLiteral("first")));
    kernel->queueException(EOSError(QStringLiteral("second")));

    ASSERT_TRUE(settle(3));
    EXPECT_EQ(shownWhileOpen, QList<Shown>{dialog("EOSError: first")});
    EXPECT_EQ(queuedWhileOpen, (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                            QStringLiteral("third")}))
        << "the failure being shown stays first until its dialog closes";
    EXPECT_EQ(questions.shown, (QList<Shown>{dialog("EOSError: first"), dialog("EOSError: second"),
                                             dialog("EOSError: third")}));
}

// The connection question carries the failure's message on a line of its own.
Shown question(const QString& message) {
    return {QStringLiteral("question"),
            QStringLiteral("An error occured connecting to the platform server.\r\n\r\nThe "
                           "message is :\r\n") +
                message +
                QStringLiteral("\r\nWould you \r\nlike to inspect your connection settings?")};
}

struct ClassificationCase {
    const char* what;
    std::function<void()> raise;
    QString shownKind;
    QString shownText; // the message box's or the question's message, or "<class>: <message>"
};

TEST_F(ExceptionCaptureTest, ClassNameAndMessageDecideWhatTheUserSees) {
    const QString message = QStringLiteral("message");
    const QString question = QStringLiteral("question");
    const QString dialog = QStringLiteral("dialog");
    const ClassificationCase cases[] = {
        {"a refused login: its message alone, plainly",
         [] { throw ERemotableException(QStringLiteral("Incorrect Username or password")); },
         message, QStringLiteral("Incorrect Username or password")},
        {"the login phrase wins over the class",
         [] { throw EThreadException(QStringLiteral("Incorrect Username for CDS")); }, message,
         QStringLiteral("Incorrect Username for CDS")},
        {"the login phrase in other letter case is no refused login",
         [] { throw EOSError(QStringLiteral("incorrect username or password")); }, dialog,
         QStringLiteral("EOSError: incorrect username or password")},
        {"the SOAP transport failure",
         [] { throw ESOAPHTTPException(QStringLiteral("Not Found (404) - 'http://h/x'")); },
         question, QStringLiteral("Not Found (404) - 'http://h/x'")},
        {"the transport failure's class name in other letter case",
         [] { throw ESoapHttpException(QStringLiteral("Service Unavailable (503)")); }, question,
         QStringLiteral("Service Unavailable (503)")},
        {"a host name that does not resolve",
         [] {
             throw EOleException(
                 QStringLiteral("The server name or address could not be resolved - URL:x"));
         },
         question, QStringLiteral("The server name or address could not be resolved - URL:x")},
        {"the COM-style class name in other letter case",
         [] { throw EOLEException(QStringLiteral("host could not be resolved")); }, question,
         QStringLiteral("host could not be resolved")},
        {"any other COM-style failure",
         [] { throw EOleException(QStringLiteral("Catastrophic failure")); }, dialog,
         QStringLiteral("EOleException: Catastrophic failure")},
        {"the resolution phrase in other letter case",
         [] { throw EOleException(QStringLiteral("Could Not Be Resolved")); }, dialog,
         QStringLiteral("EOleException: Could Not Be Resolved")},
        {"opening data in the foreground failed",
         [] { throw EThreadException(QStringLiteral("Timeout")); }, question,
         QStringLiteral("Timeout")},
        {"anything else", [] { throw EListError(QStringLiteral("List index out of bounds (3)")); },
         dialog, QStringLiteral("EListError: List index out of bounds (3)")},
        {"a failure that is not the agent's own", [] { throw std::runtime_error("disk on fire"); },
         dialog, QStringLiteral("std::runtime_error: disk on fire")},
    };
    for (const ClassificationCase& c : cases) {
        SCOPED_TRACE(c.what);
        questions.shown.clear();
        questions.reports.clear();
        try {
            c.raise();
        } catch (const std::exception& e) {
            kernel->queueException(e);
        }
        ASSERT_TRUE(settle(1));
        const Shown expected =
            c.shownKind == question ? ::kv::question(c.shownText) : Shown{c.shownKind, c.shownText};
        EXPECT_EQ(questions.shown, QList<Shown>{expected});
        if (c.shownKind == dialog) {
            ASSERT_EQ(questions.reports.size(), 1);
            const QStringList& report = questions.reports.first();
            EXPECT_EQ(report.value(0), QStringLiteral("An Exception has occured!"));
            EXPECT_TRUE(report.contains(QStringLiteral("Class : ") +
                                        c.shownText.section(QStringLiteral(": "), 0, 0)))
                << report.join(u'\n').toStdString();
        }
    }
}

TEST_F(ExceptionCaptureTest, AnUnknownHostGivesTheConnectionQuestion) {
    QString className;
    try {
        KVSoapServiceClient(QStringLiteral("http://no-such-host.invalid/soap")).checkSession();
        FAIL() << "an unknown host answered";
    } catch (const Exception& e) {
        className = e.className();
        kernel->queueException(e);
    }
    EXPECT_EQ(className, QStringLiteral("EOleException"));
    ASSERT_TRUE(settle(1));
    ASSERT_EQ(questions.shown.size(), 1);
    EXPECT_EQ(questions.shown[0].kind, QStringLiteral("question"));
    EXPECT_TRUE(questions.shown[0].text.contains(QStringLiteral("could not be resolved")));
}

TEST_F(ExceptionCaptureTest, AFailureWhileShowingOneIsShownInItsTurn) {
    kernel->setSettingsEditor([](TKVEBizClientSettings&) -> bool {
        throw EIniFileException(QStringLiteral("Unable to write to kvebizcc.set"));
    });
    kernel->queueException(EThreadException(QStringLiteral("Timeout")));
    kernel->queueException(EOSError(QStringLiteral("later")));

    ASSERT_TRUE(settle(3));
    EXPECT_EQ(questions.shown,
              (QList<Shown>{question(QStringLiteral("Timeout")), dialog("EOSError: later"),
                            dialog("EIniFileException: Unable to write to kvebizcc.set")}));
    EXPECT_TRUE(kernel->getExceptionQueue().isEmpty());
}

TEST_F(ExceptionCaptureTest, ACaptureOnAnotherThreadIsHandledOnTheMainThread) {
    QThread* handledOn = nullptr;
    questions.whileDialogOpen = [&](const TKVException&) {
        handledOn = QThread::currentThread();
    };
    std::thread worker(
        [&] { kernel->queueException(EOSError(QStringLiteral("from a worker thread"))); });
    worker.join();

    ASSERT_TRUE(settle(1));
    EXPECT_EQ(questions.shown, QList<Shown>{dialog("EOSError: from a worker thread")});
    EXPECT_EQ(handledOn, kernel->thread());
}

} // namespace
} // namespace kv
