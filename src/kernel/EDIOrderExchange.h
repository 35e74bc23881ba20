#pragma once

#include "soap/KVSoapTypes.h"

#include <QByteArray>
#include <QString>

namespace kv {

class KVSoapServiceClient;

// The confirmation file's content: for each order header "CompanyNo <i>= ...", "OrdType",
// "OrdNo", "LineNo", "OrderDate" lines, then for each order line "detail.CompanyNo <i>= ...",
// "detail.OrdNo", "detail.ArtNo", "detail.ArtDesc" lines, each ended by CR LF.
QByteArray formatOrderConfirmation(const TKVMAIOrderArray& headers,
                                   const TKVMAIOrderLineArray& details);

// Posts the lines of the order message file (a regular file of at most 16 MB; lines that are
// not UTF-8 are read as Latin-1) for customer through service, and writes the platform's
// confirmations to confirmationFile, which is replaced only after the call worked. Throws
// EFOpenError for the order file, EFCreateError for the confirmation file, and what the call
// throws.
void sendEDIOrder(KVSoapServiceClient& service, const QString& customer, const QString& orderFile,
                  const QString& confirmationFile);

} // namespace kv
