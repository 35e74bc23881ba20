/*
 * Turns exceptions into records of plain text, sorts such records by class name or message, and
 * keeps the one handler the whole process shares. Because the tests look only at the record, they
 * work long after the exception itself is gone. The handler and its owner change together under
 * one mutex.
 */
#include "ExceptionCapture.h"

#include "common/Exceptions.h"

#include <mutex>
#include <typeinfo>

#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#endif

namespace kv {

namespace {

QString typeName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    // The demangler allocates the returned text with malloc, so it is released with free on both
    // paths; free accepts the null of a failure. "St9bad_alloc" becomes "std::bad_alloc".
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        QString name = QString::fromLatin1(demangled);
        std::free(demangled);
        return name;
    }
    std::free(demangled);
#endif
    return QString::fromLatin1(type.name());
}

std::mutex g_handlerMutex;
const void* g_handlerOwner = nullptr;
ApplicationExceptionHandler g_handler;

} // namespace

TKVException captureException(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e)) {
        return {own->className(), own->message()};
    }
    // typeid looks through the reference to the object's real class, so the record names the
    // derived type and not std::exception.
    return {typeName(typeid(e)), QString::fromLocal8Bit(e.what())};
}

bool isLoginRejection(const TKVException& record) {
    return record.Message.contains(QLatin1StringView("Incorrect Username"), Qt::CaseSensitive);
}

bool isTransportFailure(const TKVException& record) {
    return record.ExceptionClass.toUpper() == QLatin1StringView("ESOAPHTTPEXCEPTION");
}

bool isConnectionFailure(const TKVException& record) {
    const QString name = record.ExceptionClass.toUpper();
    return name == QLatin1StringView("ETHREADEXCEPTION") ||
           (name == QLatin1StringView("EOLEEXCEPTION") &&
            record.Message.contains(QLatin1StringView("could not be resolved"), Qt::CaseSensitive));
}

void setApplicationExceptionHandler(const void* owner, ApplicationExceptionHandler handler) {
    const std::lock_guard lock(g_handlerMutex);
    g_handlerOwner = owner;
    g_handler = std::move(handler);
}

void clearApplicationExceptionHandler(const void* owner) {
    const std::lock_guard lock(g_handlerMutex);
    // An owner that clears late, after another has installed its handler, must not remove the
    // newer one.
    if (g_handlerOwner == owner) {
        g_handlerOwner = nullptr;
        g_handler = nullptr;
    }
}

bool handleApplicationException(QObject* receiver, const std::exception& e) {
    // EAbort counts as handled even when no handler is installed, so the caller does not throw it
    // on.
    if (dynamic_cast<const EAbort*>(&e) != nullptr) {
        return true;
    }
    // The handler is copied under the lock and called outside it: the mutex is not recursive, so a
    // handler that installs or clears one would otherwise block itself.
    ApplicationExceptionHandler handler;
    {
        const std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    if (!handler) {
        return false;
    }
    handler(receiver, e);
    return true;
}

} // namespace kv
