// The session parameter file an applet reads: any bytes give a session or a clear error. Both
// ways round the writer and the reader agree: the session the bytes give, and the session whose
// values are the bytes' pieces, are written as exactly 23 lines and read back unchanged.
#include "kernel/AppletParameterFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using kv::TKVSessionInfo;

struct Written {
    TKVSessionInfo session;
    QString soapIntf;
    QString settingsFile;
};

QString TKVSessionInfo::*const kTexts[] = {
    &TKVSessionInfo::UserName,         &TKVSessionInfo::Pwd,
    &TKVSessionInfo::SessionID,        &TKVSessionInfo::CompanyID,
    &TKVSessionInfo::Language,         &TKVSessionInfo::custNo,
    &TKVSessionInfo::FirstName,        &TKVSessionInfo::LastName,
    &TKVSessionInfo::GroupDescr,       &TKVSessionInfo::CompanyName,
    &TKVSessionInfo::ValidationServer, &TKVSessionInfo::Email,
    &TKVSessionInfo::Mobile,           &TKVSessionInfo::Fax,
};
int TKVSessionInfo::*const kIntegers[] = {
    &TKVSessionInfo::UserID,        &TKVSessionInfo::DataPrivilege, &TKVSessionInfo::CustomerLevel,
    &TKVSessionInfo::GroupType,     &TKVSessionInfo::GroupID,       &TKVSessionInfo::AccessLevel,
    &TKVSessionInfo::CustomerGroup,
};
const char* const kKeys[] = {
    "username", "password",   "sessionid", "companyid",  "userid",       "dataprivilege",
    "language", "custlevel",  "custno",    "soapintf",   "settingsfile", "grouptype",
    "groupid",  "firstname",  "lastname",  "groupdescr", "accesslevel",  "compname",
    "custgrp",  "validation", "email",     "mobile",     "fax",
};

void roundTrip(const Written& w) {
    const QByteArray file = kv::appletParameterText(w.session, w.soapIntf, w.settingsFile);
    if (file.count('\n') != 23 || file.count('\r') != 23 || file.count("\r\n") != 23) {
        std::abort(); // a value added or broke a line
    }
    const QStringList lines = kv::appletParameterLines(file);
    if (lines.size() != 23) {
        std::abort();
    }
    for (int i = 0; i < 23; ++i) {
        if (!lines[i].startsWith(QLatin1String(kKeys[i]) + u'=')) {
            std::abort();
        }
    }
    TKVSessionInfo read;
    QString soapIntf;
    kv::readSessionParameters(lines, read, soapIntf); // must not throw
    for (QString TKVSessionInfo::*text : kTexts) {
        if (read.*text != w.session.*text) {
            std::abort();
        }
    }
    for (int TKVSessionInfo::*integer : kIntegers) {
        if (read.*integer != w.session.*integer) {
            std::abort();
        }
    }
    if (soapIntf != w.soapIntf ||
        kv::parameterValue(lines, QStringLiteral("settingsfile")) != w.settingsFile) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The bytes as a file.
    const QStringList lines = kv::appletParameterLines(bytes);
    Written fromFile;
    try {
        kv::readSessionParameters(lines, fromFile.session, fromFile.soapIntf);
        fromFile.settingsFile = kv::parameterValue(lines, QStringLiteral("settingsfile"));
        roundTrip(fromFile);
    } catch (const kv::ESessionContextError&) {
    } catch (const kv::EConvertError&) {
    }

    // The bytes as values, one piece per field, cut at 0x1E: breaks and backslashes anywhere.
    const QList<QByteArray> pieces = bytes.split('\x1e');
    const auto piece = [&](qsizetype i) {
        return i < pieces.size() ? pieces[i] : QByteArray();
    };
    Written fromValues;
    qsizetype next = 0;
    for (QString TKVSessionInfo::*text : kTexts) {
        fromValues.session.*text = QString::fromUtf8(piece(next++));
    }
    fromValues.soapIntf = QString::fromUtf8(piece(next++));
    fromValues.settingsFile = QString::fromUtf8(piece(next++));
    for (int TKVSessionInfo::*integer : kIntegers) {
        const QByteArray raw = piece(next++).leftJustified(sizeof(int), '\0', true);
        int value = 0;
        std::memcpy(&value, raw.constData(), sizeof value);
        fromValues.session.*integer = value;
    }
    roundTrip(fromValues);
    return 0;
}
