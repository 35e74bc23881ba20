#pragma once

#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <span>

namespace kv::soap {

class Reader;
class Want;

// Posts message to url as a SOAP 1.1 call with soapAction and returns the read answer, for every
// SOAP client of the agent. Throws ESOAPHTTPException when the transfer fails or the server
// answers an HTTP error that carries no SOAP fault ("<reason> (<status>) - '<url>'"),
// ERemotableException with the fault's message, and ESOAPDomConvertError for an answer that is
// no SOAP message.
//
//   auto answer = postSoapCall(http, url, "urn:x#Login", writer.toBytes());
//   bool ok = answer->get<bool>("return");
std::unique_ptr<Reader> postSoapCall(const net::HttpClient& http, const QString& url,
                                     const QByteArray& soapAction, const QByteArray& message);
// The same, reading wants from an answer that is no HTTP error as Reader(answer, wants) does.
std::unique_ptr<Reader> postSoapCall(const net::HttpClient& http, const QString& url,
                                     const QByteArray& soapAction, const QByteArray& message,
                                     std::span<const Want> wants);

} // namespace kv::soap
