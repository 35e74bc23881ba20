#pragma once

#include <QString>

namespace kv {

// The session record of the logged-in user. It goes with every call made within a session as
// the SOAP header, and applets get a copy in their parameter file. Fields in wire order.
struct TKVSessionInfo {
    QString UserName;
    QString Pwd; // the user's password: never logged, never reported
    QString SessionID;
    QString CompanyID;
    int UserID = 0; // 0 when nobody is logged in
    int DataPrivilege = -1;
    int CustomerLevel = -1;
    int GroupType = -1;
    int GroupID = -1;
    QString FirstName;
    QString LastName;
    QString custNo = QStringLiteral("000000");
    QString Language = QStringLiteral("EN");
    QString GroupDescr;
    int AccessLevel = -1;
    QString CompanyName;
    int CustomerGroup = -1;
    QString ValidationServer; // the service address the session was opened at
    QString Email;
    QString Mobile;
    QString Fax;
};

} // namespace kv
