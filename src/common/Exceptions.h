#pragma once

#include <QString>

#include <exception>

namespace kv {

// Base of every failure the agent raises. The class name is part of the behaviour: the error
// handling classifies failures by it, so each subclass reports its own declared name.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    // The text shown to the user and written into reports and request files.
    const QString& message() const noexcept { return m_message; }
    // The declared class name, for example "EOSError".
    virtual QString className() const { return QStringLiteral("Exception"); }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace kv

// Declares an exception class whose reported class name is its own name.
#define KV_DECLARE_EXCEPTION(Name, Base)                                                           \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        QString className() const override { return QStringLiteral(#Name); }                       \
    }

namespace kv {

// An operating-system call failed; the message is "code, text".
KV_DECLARE_EXCEPTION(EOSError, Exception);
// A settings (profile) file could not be written.
KV_DECLARE_EXCEPTION(EIniFileException, Exception);
// A protected secret could not be recovered (damaged, or protected for another user).
KV_DECLARE_EXCEPTION(EProtectedDataError, Exception);

} // namespace kv

namespace kv {

// A file could not be created: "Cannot create file "<path>". <reason>".
KV_DECLARE_EXCEPTION(EFCreateError, Exception);

} // namespace kv

namespace kv {

// A file could not be opened for reading: "Cannot open file "<path>". <reason>".
KV_DECLARE_EXCEPTION(EFOpenError, Exception);
// A capability this version of the agent does not have yet.
KV_DECLARE_EXCEPTION(ENotAvailable, Exception);

} // namespace kv

namespace kv {

// A list was asked for an index it does not have: "List index out of bounds (<index>)".
KV_DECLARE_EXCEPTION(EListError, Exception);
// A thread could not be started: "Thread creation error: <reason>".
KV_DECLARE_EXCEPTION(EThread, Exception);

} // namespace kv

namespace kv {

// Opening data in the foreground failed; the error handling treats it as a connection failure.
KV_DECLARE_EXCEPTION(EThreadException, Exception);
// Ends an action without a word: the application's exception hook lets it pass unseen.
KV_DECLARE_EXCEPTION(EAbort, Exception);
// An operation declared for a class that no class of the program implements: "Abstract Error".
KV_DECLARE_EXCEPTION(EAbstractError, Exception);

} // namespace kv

namespace kv {

// A text that should hold a number does not: "'abc' is not a valid integer value".
KV_DECLARE_EXCEPTION(EConvertError, Exception);

} // namespace kv
