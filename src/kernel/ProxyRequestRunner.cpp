/*
 * Reads a request file, maps its command to a kernel call and wraps that call in a login and
 * logoff. Work is passed as a lambda, so it runs only after the login has succeeded. Errors from
 * login, work or logoff all end in one handler, which appends them to the request and writes it
 * back.
 */
#include "ProxyRequestRunner.h"

#include "common/Exceptions.h"
#include "kernel/DKVEBIZKERNELIntf.h"
#include "kernel/EDIOrderExchange.h"
#include "kernel/KVEBizClientSettings.h"
#include "kernel/ProxyRequestFile.h"
#include "soap/KVSoapServiceClient.h"

namespace kv {

namespace {

QString name(const char* n) {
    return QString::fromLatin1(n);
}

} // namespace

ProxyRequestRunner::ProxyRequestRunner(IKVEBIZKERNEL& kernel) : m_kernel(kernel) {}

// The credentials are put into the kernel's shared session before the login. A login that throws
// leaves before the try block, so no logoff follows it.
void ProxyRequestRunner::runTransaction(const ProxyRequestFile& request,
                                        const std::function<void()>& work) {
    TKVSessionInfo& session = m_kernel.getSessionInfo();
    session.UserName = request.value(name("user"));
    session.Pwd = request.value(name("password"));
    if (!m_kernel.login(m_kernel.getSettings().getServiceURL())) {
        return; // refused without an error: nothing more happens, nothing is reported
    }
    try {
        work();
    } catch (...) {
        // A logoff that fails here must not replace the exception being handled; the rethrow below
        // passes on the original one.
        try {
            m_kernel.logoff(QString());
        } catch (...) {
            // the work's failure is the one to report
        }
        throw;
    }
    // Kept outside the try block so that a failing logoff is not followed by a second one; its
    // error is reported as the request's failure.
    m_kernel.logoff(QString());
}

bool ProxyRequestRunner::run(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    // Read before the try block: when this fails there is no request to append the error to, so
    // the exception goes to the caller.
    ProxyRequestFile request = ProxyRequestFile::read(path);
    const QString command = request.value(name("command"));
    const QString customer = request.value(name("customer"));
    try {
        if (command == u"sndord_edi_ih") {
            m_kernel.getSessionInfo().custNo = customer;
            runTransaction(request, [&] {
                // The service is fetched inside the lambda, so the session's ValidationServer is
                // read after the login.
                sendEDIOrder(
                    *m_kernel.getSessionService(m_kernel.getSessionInfo().ValidationServer),
                    customer, request.value(name("ordermsg")), request.value(name("orderresp")));
            });
        } else if (command == u"ordcat" || command == u"dwncat") {
            TKVPriCatRequest catalogue;
            catalogue.UserName = request.value(name("user"));
            catalogue.Password = request.value(name("password"));
            catalogue.Custno = customer;
            catalogue.Language = request.value(name("language"));
            // "verify" is read by callers' habit but never opens the file unattended.
            catalogue.DoVerify = false;
            if (command == u"ordcat") {
                runTransaction(request, [&] { m_kernel.orderPriCat(catalogue); });
            } else {
                catalogue.TargetFolder = request.value(name("target"));
                runTransaction(request, [&] { m_kernel.downloadPriCat(catalogue); });
            }
        }
        // Any other command does nothing.
    } catch (const std::exception& e) {
        // The program's own exceptions carry a QString message; other standard ones offer only
        // bytes, read as UTF-8.
        const auto* known = dynamic_cast<const Exception*>(&e);
        request.appendException(known != nullptr ? known->message() : QString::fromUtf8(e.what()));
        request.write(path);
        return false;
    }
    // Also reached after a refused login or an unknown command.
    return true;
}

} // namespace kv
