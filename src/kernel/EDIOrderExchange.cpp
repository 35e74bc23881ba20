/*
 * Posts an order message file to the platform and stores the answer as a text file. sendEDIOrder
 * reads and decodes the lines, the service call fills two arrays, and formatOrderConfirmation
 * turns these into the bytes to write. The confirmation file is touched last, so a call that
 * throws leaves an earlier confirmation as it was.
 */
#include "EDIOrderExchange.h"

#include "common/Exceptions.h"
#include "common/StringUtils.h"
#include "kernel/ProxyRequestFile.h"
#include "os/AtomicFile.h"
#include "os/ReadFile.h"
#include "soap/KVSoapServiceClient.h"

namespace kv {

QByteArray formatOrderConfirmation(const TKVMAIOrderArray& headers,
                                   const TKVMAIOrderLineArray& details) {
    QStringList lines;
    // Headers and details are each counted from 0, so equal indexes do not pair them; a detail
    // line carries its own order number.
    for (qsizetype i = 0; i < qsizetype(headers.size()); ++i) {
        const TKVMAIOrder& h = headers[size_t(i)];
        // The value goes in last, so a "%1" inside it stays as it is. Order number 4711 at index 0
        // gives "OrdNo 0= 4711".
        lines << QStringLiteral("CompanyNo %1= %2").arg(i).arg(h.CompanyNo)
              << QStringLiteral("OrdType %1= %2").arg(i).arg(h.OrderType)
              << QStringLiteral("OrdNo %1= %2").arg(i).arg(h.OrderNo)
              << QStringLiteral("LineNo %1= %2").arg(i).arg(h.LineNo)
              << QStringLiteral("OrderDate %1= %2").arg(i).arg(h.OrderDate);
    }
    for (qsizetype i = 0; i < qsizetype(details.size()); ++i) {
        const TKVMAIOrderLine& d = details[size_t(i)];
        lines << QStringLiteral("detail.CompanyNo %1= %2").arg(i).arg(d.CompanyNumber)
              << QStringLiteral("detail.OrdNo %1= %2").arg(i).arg(d.OderNumber)
              << QStringLiteral("detail.ArtNo %1= %2").arg(i).arg(d.ArticleNumber)
              << QStringLiteral("detail.ArtDesc %1= %2").arg(i).arg(d.ArticleDescription);
    }
    return joinLines(lines);
}

void sendEDIOrder(KVSoapServiceClient& service, const QString& customer, const QString& orderFile,
                  const QString& confirmationFile) {
    // Capped as the request file is: no order message comes near it.
    QStringList lines;
    for (const QByteArray& line :
         splitLineBytes(readWholeFile(orderFile, ProxyRequestFile::kMaxSize))) {
        lines.append(decodeCallerText(line));
    }
    TKVMAIOrderArray headers;
    TKVMAIOrderLineArray details;
    service.postEDIOrder(customer, lines, headers, details);
    // Only a failed write becomes EFCreateError; what the service call throws passes unchanged.
    try {
        rewriteFile(confirmationFile, formatOrderConfirmation(headers, details), 0644);
    } catch (const Exception& e) {
        // One arg call fills both places, so a "%2" in the file name is not taken for the
        // message's place.
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(confirmationFile, e.message()));
    }
}

} // namespace kv
