// Proxy mode: request files, their transactions, and the EDI order exchange and queries.
#include "DKVEBIZKERNEL.h"
#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "kernel/ProxyRequestFile.h"
#include "os/AtomicFile.h"
#include "os/ReadFile.h"
#include "soap/KVSoapServiceClient.h"

namespace kv {

namespace {

QString name(const char* n) {
    return QString::fromLatin1(n);
}

} // namespace

void TdmEBIZKERNEL::runTransaction(const ProxyRequestFile& request,
                                   const std::function<void()>& work) {
    m_sessionInfo.UserName = request.value(name("user"));
    m_sessionInfo.Pwd = request.value(name("password"));
    if (!login(m_settings->getServiceURL())) {
        return; // refused without an error: nothing more happens, nothing is reported
    }
    try {
        work();
    } catch (...) {
        try {
            logoff(QString());
        } catch (...) {
            // the work's failure is the one to report
        }
        throw;
    }
    logoff(QString());
}

bool TdmEBIZKERNEL::runProxyRequest(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    ProxyRequestFile request = ProxyRequestFile::read(path);
    const QString command = request.value(name("command"));
    const QString customer = request.value(name("customer"));
    try {
        if (command == u"sndord_edi_ih") {
            m_sessionInfo.custNo = customer;
            runTransaction(request, [&] {
                sendEDIOrder(customer, request.value(name("ordermsg")),
                             request.value(name("orderresp")));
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
                runTransaction(request, [&] { orderPriCat(catalogue); });
            } else {
                catalogue.TargetFolder = request.value(name("target"));
                runTransaction(request, [&] { downloadPriCat(catalogue); });
            }
        }
        // Any other command does nothing.
    } catch (const std::exception& e) {
        const auto* known = dynamic_cast<const Exception*>(&e);
        request.appendException(known != nullptr ? known->message() : QString::fromUtf8(e.what()));
        request.write(path);
        return false;
    }
    return true;
}

void TdmEBIZKERNEL::sendEDIOrder(const QString& customer, const QString& orderFile,
                                 const QString& confirmationFile) {
    // Capped as the request file is: no order message comes near it.
    QStringList lines;
    for (const QByteArray& line :
         splitLineBytes(readWholeFile(orderFile, ProxyRequestFile::kMaxSize))) {
        lines.append(decodeCallerText(line));
    }
    TKVMAIOrderArray headers;
    TKVMAIOrderLineArray details;
    getSessionService(m_sessionInfo.ValidationServer)
        ->postEDIOrder(customer, lines, headers, details);

    QStringList confirmation;
    for (qsizetype i = 0; i < qsizetype(headers.size()); ++i) {
        const TKVMAIOrder& h = headers[size_t(i)];
        confirmation << QStringLiteral("CompanyNo %1= %2").arg(i).arg(h.CompanyNo)
                     << QStringLiteral("OrdType %1= %2").arg(i).arg(h.OrderType)
                     << QStringLiteral("OrdNo %1= %2").arg(i).arg(h.OrderNo)
                     << QStringLiteral("LineNo %1= %2").arg(i).arg(h.LineNo)
                     << QStringLiteral("OrderDate %1= %2").arg(i).arg(h.OrderDate);
    }
    for (qsizetype i = 0; i < qsizetype(details.size()); ++i) {
        const TKVMAIOrderLine& d = details[size_t(i)];
        confirmation << QStringLiteral("detail.CompanyNo %1= %2").arg(i).arg(d.CompanyNumber)
                     << QStringLiteral("detail.OrdNo %1= %2").arg(i).arg(d.OderNumber)
                     << QStringLiteral("detail.ArtNo %1= %2").arg(i).arg(d.ArticleNumber)
                     << QStringLiteral("detail.ArtDesc %1= %2").arg(i).arg(d.ArticleDescription);
    }
    try {
        rewriteFile(confirmationFile, joinLines(confirmation), 0644);
    } catch (const Exception& e) {
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(confirmationFile, e.message()));
    }
}

bool TdmEBIZKERNEL::loadOrderHeaders(const QString& customer) {
    m_orderHeaders.clear();
    m_orderLines.clear();
    TKVMAIOrderArray headers =
        getSessionService(m_sessionInfo.ValidationServer)->GetMAIOrderHeaders(customer);
    if (!headers.empty()) {
        m_orderHeaders = std::move(headers);
        loadOrderLines(customer, m_orderHeaders.front().OrderNo);
    }
    return true;
}

void TdmEBIZKERNEL::loadOrderLines(const QString& customer, const QString& orderNo) {
    m_orderLines = getSessionService(m_sessionInfo.ValidationServer)
                       ->getMAIOrder(m_sessionInfo.CompanyID, customer, orderNo);
}

} // namespace kv
