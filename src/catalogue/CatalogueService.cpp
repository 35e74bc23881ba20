/*
 * Turns each catalogue method into one SOAP request and reads the answer back. A method names its
 * operation and passes a lambda that writes the input parameters; exchange wraps them in a call
 * element, posts it and returns a Reader. Picture methods hand that Reader to pictureAnswer, while
 * description methods read the "return" element as text. The only state is the address and the
 * HTTP client, both set at construction, so calls do not depend on each other's order.
 */
#include "catalogue/CatalogueService.h"

#include "catalogue/CatalogueContract.h"
#include "soap/SoapCodec.h"
#include "soap/SoapTransport.h"
#include "soap/SoapTypes.h"

#include <functional>

namespace kv {

namespace {

using soap::Reader;
using soap::Writer;

// The one place where requests are built and sent. fill runs before the post and is not kept, so
// the callers' lambdas may capture their arguments by reference.
std::unique_ptr<Reader> exchange(const net::HttpClient& http, const QString& url,
                                 const char* operation, const std::function<void(Writer&)>& fill) {
    Writer writer(catalogue::kServiceNs, QString::fromLatin1(operation));
    fill(writer);
    // The same operation string names the call element and the SOAPAction header, so the two
    // cannot drift apart.
    return soap::postSoapCall(http, url, catalogue::soapAction(operation), writer.toBytes());
}

// The integer result and the picture of an answer; a missing picture is an empty one.
int pictureAnswer(Reader& answer, QByteArray& aImg) {
    // An answer without a "return" element counts as 0, so a caller cannot tell that from a 0 the
    // service sent.
    const int result = answer.getOr("return", 0);
    aImg = answer.getOr("aImg", QByteArray());
    return result;
}

} // namespace

CatalogueServiceClient::CatalogueServiceClient(QString url, net::ProxySettings proxy,
                                               net::TlsSettings tls)
    : m_url(std::move(url)), m_http(std::move(proxy), std::move(tls)) {}

int CatalogueServiceClient::getImagePreview(const QString& imageName, int maxSize,
                                            QByteArray& aImg) {
    // The temporary unique_ptr lives until the end of the full expression, so the Reader is still
    // there while pictureAnswer uses it. If exchange throws, pictureAnswer never runs and aImg
    // keeps its old bytes.
    return pictureAnswer(*exchange(m_http, m_url, "getImagePreview",
                                   [&](Writer& w) {
                                       // Names and order follow this operation's entry in
                                       // catalogue::operations(). aImg is not written because it
                                       // is an out parameter.
                                       w.param("imageName", imageName);
                                       w.param("maxSize", maxSize);
                                   }),
                         aImg);
}

int CatalogueServiceClient::getImage(const QString& imageName, QByteArray& aImg) {
    return pictureAnswer(
        *exchange(m_http, m_url, "getImage", [&](Writer& w) { w.param("imageName", imageName); }),
        aImg);
}

int CatalogueServiceClient::getArticleImagePreview(const QString& ArticleNr, int ImageNr,
                                                   int maxSize, QByteArray& aImg) {
    // ImageNr and maxSize are both int, so swapping them at a call still compiles: the image
    // number comes first, the size limit second.
    return pictureAnswer(*exchange(m_http, m_url, "getArticleImagePreview",
                                   [&](Writer& w) {
                                       w.param("ArticleNr", ArticleNr);
                                       w.param("ImageNr", ImageNr);
                                       w.param("maxSize", maxSize);
                                   }),
                         aImg);
}

int CatalogueServiceClient::getArticleImage(const QString& ArticleNr, int ImageNr,
                                            QByteArray& aImg) {
    return pictureAnswer(*exchange(m_http, m_url, "getArticleImage",
                                   [&](Writer& w) {
                                       w.param("ArticleNr", ArticleNr);
                                       w.param("ImageNr", ImageNr);
                                   }),
                         aImg);
}

int CatalogueServiceClient::getConstructionDrawing(const QString& ArticleNr, QByteArray& aImg) {
    // Takes no image number, unlike the article picture calls: the article number alone selects
    // the drawing.
    return pictureAnswer(*exchange(m_http, m_url, "getConstructionDrawing",
                                   [&](Writer& w) { w.param("ArticleNr", ArticleNr); }),
                         aImg);
}

int CatalogueServiceClient::getEANImage(const QString& EAN, int ImageNr, QByteArray& aImg) {
    // Same shape as getArticleImage, but the key travels as "EAN" instead of "ArticleNr".
    return pictureAnswer(*exchange(m_http, m_url, "getEANImage",
                                   [&](Writer& w) {
                                       w.param("EAN", EAN);
                                       w.param("ImageNr", ImageNr);
                                   }),
                         aImg);
}

int CatalogueServiceClient::getEANImagePreview(const QString& EAN, int ImageNr, int maxSize,
                                               QByteArray& aImg) {
    return pictureAnswer(*exchange(m_http, m_url, "getEANImagePreview",
                                   [&](Writer& w) {
                                       w.param("EAN", EAN);
                                       w.param("ImageNr", ImageNr);
                                       w.param("maxSize", maxSize);
                                   }),
                         aImg);
}

QString CatalogueServiceClient::getArticleNumberDescription(const QString& ArticleNr,
                                                            const QString& Language) {
    // The Reader is destroyed at the end of this statement, so the text is taken out of it within
    // the same expression. A missing "return" gives an empty string, not an error.
    return exchange(m_http, m_url, "getArticleNumberDescription",
                    [&](Writer& w) {
                        w.param("ArticleNr", ArticleNr);
                        w.param("Language", Language);
                    })
        ->getOr("return", QString());
}

QString CatalogueServiceClient::getArticleCodeDescription(const QString& ArticleCode,
                                                          const QString& Language) {
    // Differs from getArticleNumberDescription in the operation and in the key's name,
    // "ArticleCode"; the two keys are separate parameters in the contract.
    return exchange(m_http, m_url, "getArticleCodeDescription",
                    [&](Writer& w) {
                        w.param("ArticleCode", ArticleCode);
                        w.param("Language", Language);
                    })
        ->getOr("return", QString());
}

void fetchArticlePreview(ICatalogueService& service, const QString& articleNumber, int imageNr,
                         QByteArray& target, int maxSize) {
    // A local buffer takes the answer, so a service that fills part of it and then throws does not
    // touch target.
    QByteArray picture;
    // The integer result is dropped. With CatalogueServiceClient, an answer without a picture
    // therefore ends normally and leaves target empty.
    service.getArticleImagePreview(articleNumber, imageNr, maxSize, picture);
    target = std::move(picture);
}

} // namespace kv
