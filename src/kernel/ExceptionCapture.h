#pragma once

#include "errors/TKVException.h"

#include <QObject>

#include <exception>
#include <functional>

namespace kv {

// The record of a failure: its declared class name and its message. Failures that are not the
// agent's own get their C++ type name, "std::bad_alloc".
TKVException captureException(const std::exception& e);

// The platform refused the login: the message holds "Incorrect Username" (letter case counts).
bool isLoginRejection(const TKVException& record);
// The SOAP client's HTTP transport failed (class name compared whatever its letter case).
bool isTransportFailure(const TKVException& record);
// Opening data failed, or a host name did not resolve: the connection settings may be wrong.
bool isConnectionFailure(const TKVException& record);

// What the application does with an exception that escapes an event handler or slot; it may
// be called on any thread that runs an event loop. The kernel installs its capture here.
using ApplicationExceptionHandler = std::function<void(QObject* receiver, const std::exception& e)>;

// Installs handler on behalf of owner, replacing any other.
void setApplicationExceptionHandler(const void* owner, ApplicationExceptionHandler handler);
// Removes the handler if owner installed the current one.
void clearApplicationExceptionHandler(const void* owner);
// Hands e to the installed handler; false when there is none. EAbort passes unseen.
bool handleApplicationException(QObject* receiver, const std::exception& e);

// An application object that hands exceptions escaping event delivery to the installed
// handler instead of letting them unwind through the event loop.
//   ExceptionHookedApplication<QApplication> app(argc, argv);
template <class Application> class ExceptionHookedApplication : public Application {
public:
    using Application::Application;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return Application::notify(receiver, event);
        } catch (const std::exception& e) {
            if (!handleApplicationException(receiver, e)) {
                throw;
            }
            return false;
        }
    }
};

} // namespace kv
