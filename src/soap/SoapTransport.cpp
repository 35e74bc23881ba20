/*
 * Sends a SOAP message by HTTP POST and turns the response into a Reader, so a caller gets either
 * a readable answer or an exception. The short overload calls the long one with no wants. Status
 * 500 is parsed before it counts as an error, because SOAP 1.1 sends its faults with that status.
 */
#include "SoapTransport.h"

#include "soap/SoapCodec.h"

namespace kv::soap {

std::unique_ptr<Reader> postSoapCall(const net::HttpClient& http, const QString& url,
                                     const QByteArray& soapAction, const QByteArray& message) {
    return postSoapCall(http, url, soapAction, message, {});
}

std::unique_ptr<Reader> postSoapCall(const net::HttpClient& http, const QString& url,
                                     const QByteArray& soapAction, const QByteArray& message,
                                     std::span<const Want> wants) {
    const net::HttpResponse response = http.post(
        url, message,
        {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", '"' + soapAction + '"'}});
    const auto httpError = [&] {
        return ESOAPHTTPException(QStringLiteral("%1 (%2) - '%3'")
                                      .arg(response.statusText)
                                      .arg(response.status)
                                      .arg(url));
    };
    // A 404 ends here with its body unread, while a 500 goes on to be parsed.
    if (response.status >= 300 && response.status != 500) {
        throw httpError();
    }
    std::unique_ptr<Reader> reader;
    try {
        // Raises a fault with its message. A server error's values are never handed over.
        reader = response.status == 500 ? std::make_unique<Reader>(response.body)
                                        : std::make_unique<Reader>(response.body, wants);
    } catch (const ESOAPDomConvertError&) {
        if (response.status == 500) {
            throw httpError(); // a server error without a SOAP fault
        }
        throw;
    }
    // Reached when a 500 body parsed as SOAP but raised no fault: it stays an error and its reader
    // is dropped.
    if (response.status == 500) {
        throw httpError();
    }
    return reader;
}

} // namespace kv::soap
