#pragma once

#include <QString>

namespace kv {

// The session record of the logged-in user. It goes with every call made within a session as
// the SOAP header, and applets get a copy in their parameter file. Fields in wire order. The
// integers the platform leaves unset are -1 in a session, 0 before the first login.
struct TKVSessionInfo {
    QString UserName;
    QString Pwd; // the user's password: never logged, never reported
    QString SessionID;
    QString CompanyID;
    int UserID = 0; // 0 when nobody is logged in
    int DataPrivilege = 0;
    int CustomerLevel = 0;
    int GroupType = 0;
    int GroupID = 0;
    QString FirstName;
    QString LastName;
    QString custNo;
    QString Language;
    QString GroupDescr;
    int AccessLevel = 0;
    QString CompanyName;
    int CustomerGroup = 0;
    QString ValidationServer; // the service address the session was opened at
    QString Email;
    QString Mobile;
    QString Fax;
};

} // namespace kv
