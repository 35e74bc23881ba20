#pragma once

#include "errors/TKVException.h"
#include "os/SystemInfo.h"
#include "soap/KVSoapTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kv {

// What a report says besides the failure: the program, its user and the workstation.
struct ReportFacts {
    QString applicationTitle; // applicationTitle()
    QString userName;         // the session's UserName; empty when nobody is logged in
    SystemInfo system;
    QDateTime timestamp; // when the report is made, local time
};

// Appends the report lines for record, one line per entry: the failure, the program, the user
// and the SYSTEM INFO block. A message of several lines gives several entries.
void buildExceptionReport(const TKVException& record, QStringList& lines, const ReportFacts& facts);

// Appends the SYSTEM INFO block; memory figures in kilobytes.
void addSystemInfo(QStringList& lines, const SystemInfo& info);

// The SESSION INFO block as one text, every line ended by CR LF: who the user is and for which
// company. Never the password or the session id.
QString sessionInfoText(const TKVSessionInfo& session, const QDateTime& timestamp);

} // namespace kv
