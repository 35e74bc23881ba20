/*
 * Turns a captured failure, the program's facts and the workstation's data into report text.
 * buildExceptionReport appends to the caller's list, one entry per printed line and without line
 * ends, and calls addSystemInfo for the machine's block. sessionInfoText works the other way
 * round: it returns one finished text with its CR LFs inside. Whatever the list held before stays
 * in front.
 */
#include "ExceptionReport.h"

#include "common/BuildConfig.h"
#include "common/StringUtils.h"
#include "os/DateTimeText.h"

#include <QRegularExpression>

namespace kv {

namespace {

QString dashes(int count) {
    return charString(u'-', count);
}

// Memory figures are printed as the signed 32-bit kilobyte counts the report always had.
QString kilobytes(qint64 bytes) {
    // The shift divides by 1024, rounding down: 8589934592 bytes (8 GiB) print as 8388608. The
    // signed 32-bit result holds figures below 2 TiB.
    return QString::number(static_cast<qint32>(bytes >> 10));
}

// A session line: the label padded to 20 characters, a colon, the value.
QString sessionLine(const QString& label, const QString& value) {
    return padRight(u' ', label, 20) + u':' + value + QStringLiteral("\r\n");
}

} // namespace

void buildExceptionReport(const TKVException& record, QStringList& lines,
                          const ReportFacts& facts) {
    // CR LF has to come first in the alternation: with a lone CR tried earlier, each CR LF would
    // split twice and leave an empty entry between two lines. Static, so the pattern is built on
    // the first call only.
    static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
    lines << QStringLiteral("An Exception has occured!") << dashes(24)
          << QStringLiteral("Timestamp : ") + dateTimeText(facts.timestamp)
          << QStringLiteral("Application : ") + facts.applicationTitle
          << QStringLiteral("Version : %1").arg(KVEBIZ_AGENT_VERSION) << dashes(27)
          << QStringLiteral("Class : ") + record.ExceptionClass;
    // split gives at least one entry, even for an empty message, so first() below is valid. Only
    // that entry gets the label: "a\r\nb" becomes "Message : a" and "b".
    QStringList message = record.Message.split(lineBreaks);
    message.first().prepend(QStringLiteral("Message : "));
    lines << message << dashes(27) << QStringLiteral("User Name : ") + facts.userName << dashes(27);
    addSystemInfo(lines, facts.system);
    lines << dashes(27);
}

void addSystemInfo(QStringList& lines, const SystemInfo& info) {
    // The empty entries separate the groups of the block. The platform line passes its four values
    // in one arg call, which fills the markers in a single pass, so a percent sign in the platform
    // name is not taken for a marker.
    lines << QStringLiteral("SYSTEM INFO") << dashes(27)
          << QStringLiteral("Number of Processors : %1").arg(info.processorCount)
          << QStringLiteral("Architecture : ") + info.architecture
          << QStringLiteral("Processor Type : ") + info.processorType << QString()
          << QStringLiteral("Platform : %1 v.%2.%3 b.%4")
                 .arg(info.platform, QString::number(info.majorVersion),
                      QString::number(info.minorVersion), QString::number(info.buildNumber))
          << QString()
          << QStringLiteral("Total Physical Memory : ") + kilobytes(info.totalPhysicalMemory)
          << QStringLiteral("Available Physical Memory : ") +
                 kilobytes(info.availablePhysicalMemory)
          << QStringLiteral("Total Swap Memory : ") + kilobytes(info.totalSwapMemory)
          << QStringLiteral("Available Swap Memory : ") + kilobytes(info.availableSwapMemory)
          << QString() << QStringLiteral("Computer Name : ") + info.computerName
          << QStringLiteral("Network User Name : ") + info.userName << QString()
          << QStringLiteral("System Directory : ") + info.systemDirectory
          << QStringLiteral("Temp Directory : ") + info.tempDirectory
          << QStringLiteral("Windows Directory : ") + info.windowsDirectory;
}

QString sessionInfoText(const TKVSessionInfo& session, const QDateTime& timestamp) {
    const QString stars = charString(u'*', 12) + QStringLiteral("\r\n");
    // The company and access level values bring a leading space of their own: customer 4711 of
    // Acme gives " [4711] Acme" after the colon.
    return stars + QStringLiteral("SESSION INFO\r\n") + stars +
           sessionLine(QStringLiteral("Timestamp"), dateTimeText(timestamp)) +
           sessionLine(QStringLiteral("User Name"), session.UserName) +
           sessionLine(QStringLiteral("CompanyID"), session.CompanyID) +
           sessionLine(QStringLiteral("Name"), session.FirstName + u' ' + session.LastName) +
           sessionLine(QStringLiteral("Language"), session.Language) +
           sessionLine(QStringLiteral("Company"),
                       QStringLiteral(" [%1] %2").arg(session.custNo, session.CompanyName)) +
           sessionLine(QStringLiteral("Group"), session.GroupDescr) +
           sessionLine(QStringLiteral("Validation Server"), session.ValidationServer) +
           sessionLine(QStringLiteral("Access Level"),
                       QStringLiteral(" %1").arg(session.AccessLevel)) +
           stars;
}

} // namespace kv
