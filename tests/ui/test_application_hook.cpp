// GUI mode's application object: an exception escaping an event handler or slot reaches the
// kernel's capture and, when nothing else claims it, the error dialog.
#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "support/SmtpSink.h"
#include "support/TestEnvironment.h"
#include "support/Wait.h"
#include "ui/DialogQuestions.h"
#include "ui/FKVException.h"
#include "ui/KVApplication.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace kv {
namespace {

using test::TestEnvironment;
using test::waitUntil;

class RecordingQuestions : public IUserQuestions {
public:
    QStringList shown;
    bool askYesNo(QuestionKind, const QString& text) override {
        shown << QStringLiteral("question: ") + text;
        return true;
    }
    void inform(const QString& text) override { shown << QStringLiteral("inform: ") + text; }
    void showMessage(const QString& text) override { shown << QStringLiteral("message: ") + text; }
    bool showErrorDialog(const TKVException& record, QStringList&) override {
        shown << QStringLiteral("dialog: ") + record.ExceptionClass + QStringLiteral(": ") +
                     record.Message;
        return false;
    }
};

// An object whose event handler fails.
class FailingReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw EListError(QStringLiteral("List index out of bounds (7)"));
        }
        return QObject::event(e);
    }
};

TEST(ApplicationHook, ExceptionsEscapingEventHandlersAndSlotsReachTheKernel) {
    ASSERT_NE(dynamic_cast<TKVApplication*>(qApp), nullptr);
    TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    RecordingQuestions questions;
    kernel.setUserQuestions(&questions);

    QTimer::singleShot(0, [] { throw EOSError(QStringLiteral("from a slot")); });
    ASSERT_TRUE(waitUntil([&] { return questions.shown.size() == 1; }));
    FailingReceiver receiver;
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    ASSERT_TRUE(waitUntil([&] { return questions.shown.size() == 2; }));
    // The silent abort shows nothing; the failure after it shows that nothing came between.
    QTimer::singleShot(0, [] { throw EAbort(QStringLiteral("Operation aborted")); });
    QTimer::singleShot(0, [] { throw EThreadException(QStringLiteral("Timeout")); });
    ASSERT_TRUE(waitUntil([&] { return questions.shown.size() == 3; }));
    QCoreApplication::sendPostedEvents();

    ASSERT_EQ(questions.shown.size(), 3) << questions.shown.join(u'\n').toStdString();
    EXPECT_EQ(questions.shown[0], QStringLiteral("dialog: EOSError: from a slot"));
    EXPECT_EQ(questions.shown[1],
              QStringLiteral("dialog: EListError: List index out of bounds (7)"));
    EXPECT_TRUE(questions.shown[2].startsWith(QStringLiteral("question: ")));
    EXPECT_TRUE(questions.shown[2].contains(QStringLiteral("\r\nTimeout\r\n")));
}

// Processes events until pool has had no item waiting or running for a whole half second; false
// when it never gets there.
bool waitForQuiet(const TKVThreadPool& pool) {
    const auto idle = [&pool] {
        const TKVThreadPoolWorkerList workers = pool.Workers();
        return pool.waitingItemCount() == 0 &&
               std::all_of(workers.begin(), workers.end(),
                           [](const TKVThreadPoolWorker* w) { return w->Item() == nullptr; });
    };
    QDeadlineTimer quiet(500);
    return waitUntil(
        [&] {
            if (!idle()) {
                quiet.setRemainingTime(500);
            }
            return quiet.hasExpired();
        },
        30000);
}

TEST(ApplicationHook, AnUnexpectedFailureShowsTheErrorDialogWhoseReportIsMailedOnce) {
    TestEnvironment env;
    test::SmtpSink sink(env.root());
    ASSERT_TRUE(sink.start()) << sink.error().toStdString();
    TdmEBIZKERNEL kernel(env.host());
    kernel.setMailSettings(test::SmtpSink::mailSettings(sink.port()));
    kernel.getSessionInfo().UserName = QStringLiteral("jan");
    // As GUI mode wires it: the dialog's report goes through the kernel to the mail pool.
    DialogQuestions questions([&](const TKVException& record, QStringList& lines) {
        kernel.sendExceptionReport(record, lines);
    });
    kernel.setUserQuestions(&questions);

    QString caption;
    QString statusAfterSend;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<TfrmKVException*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !caption.isEmpty()) {
            return;
        }
        caption = dialog->windowTitle();
        dialog->findChild<QTabWidget*>(QStringLiteral("pcEXCEPTION"))
            ->setCurrentWidget(dialog->findChild<QWidget*>(QStringLiteral("tsDETAILS")));
        auto* report = dialog->findChild<QPushButton*>(QStringLiteral("btnReport"));
        report->click();
        report->click();
        statusAfterSend = dialog->statusText();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(dialog, &escape);
    });
    poll.start(10);
    QTimer::singleShot(0, [] { throw EOSError(QStringLiteral("5, Access denied")); });

    // Done once the dialog was seen and is gone again; generous, as a loaded machine needs time.
    ASSERT_TRUE(waitUntil(
        [&] { return !caption.isEmpty() && QApplication::activeModalWidget() == nullptr; }, 30000));
    EXPECT_EQ(caption, QStringLiteral("Debugging Assistant - EOSError"));
    EXPECT_EQ(statusAfterSend, QStringLiteral("Ready."));
    EXPECT_TRUE(kernel.getExceptionQueue().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !sink.messages().isEmpty(); }));
    // A second mail may still be on its way: counted once the mail pool has had nothing waiting
    // or running for a while.
    ASSERT_TRUE(waitForQuiet(kernel.pool(0)));
    const QList<QJsonObject> mails = sink.messages();
    ASSERT_EQ(mails.size(), 1) << "two clicks, one mail";
    EXPECT_EQ(mails[0][QStringLiteral("subject")].toString(),
              QStringLiteral("5, Access denied - kvebizcc"));
    const QString body = mails[0][QStringLiteral("body")].toString();
    EXPECT_TRUE(body.contains(QStringLiteral("SESSION INFO"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("An Exception has occured!")));
    EXPECT_TRUE(body.contains(QStringLiteral("EOSError")));
}

} // namespace
} // namespace kv
