/*
 * Serves the catalogue's pictures and descriptions over SOAP, without a login. call() looks the
 * operation up in a table of small functions, records it, and runs the one found. Each of those
 * reads its parameters from the message, fetches through picture(), articleOfEan() or
 * description(), and packs the result with pictureAnswer() or textAnswer(). The fetching methods
 * throw a server fault when nothing is found, so the packing functions only ever see real results.
 */
#include "CatalogueServiceHandler.h"

#include "catalogue/CatalogueContract.h"
#include "server/PlatformStore.h"
#include "soap/SoapTypes.h"

#include <map>

namespace kv::platform {

namespace {

// Sends the number of bytes as the return value and the picture itself in aImg. The cast to int
// holds for pictures kept through CatalogueImages, which refuses any above 8388608 bytes, and
// scaling only makes them smaller.
QByteArray pictureAnswer(const QString& operation, const QByteArray& picture) {
    soap::Writer answer(catalogue::kServiceNs, operation + QStringLiteral("Response"));
    answer.param("return", int(picture.size()));
    answer.param("aImg", picture);
    return answer.toBytes();
}

QByteArray textAnswer(const QString& operation, const QString& text) {
    soap::Writer answer(catalogue::kServiceNs, operation + QStringLiteral("Response"));
    answer.param("return", text);
    return answer.toBytes();
}

} // namespace

CatalogueServiceHandler::CatalogueServiceHandler(PlatformStore& store)
    : m_store(store), m_images(store) {}

QString CatalogueServiceHandler::serviceNamespace() const {
    return QString::fromLatin1(catalogue::kServiceNs);
}

// The key may be an article number or a picture code, as CatalogueImages::find takes both. A
// maxSize of 0 or less gives the picture as stored.
QByteArray CatalogueServiceHandler::picture(const QString& key, int imageNr, int maxSize) const {
    const std::optional<QByteArray> found = m_images.find(key, imageNr);
    if (!found) {
        throw EServerFault(
            QStringLiteral("There is no picture %1 of the article \"%2\"").arg(imageNr).arg(key));
    }
    return maxSize > 0 ? scaledPicture(*found, maxSize) : *found;
}

// If several articles share the EAN, the one with the lowest number is used, so repeated calls
// agree.
QString CatalogueServiceHandler::articleOfEan(const QString& ean) const {
    QString articleNo;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(
            db, "SELECT article_no FROM articles WHERE ean = ? ORDER BY article_no LIMIT 1");
        select.bind(ean);
        if (select.step()) {
            articleNo = select.text(0);
        }
    });
    if (articleNo.isEmpty()) {
        throw EServerFault(QStringLiteral("There is no article with the EAN \"%1\"").arg(ean));
    }
    return articleNo;
}

// With byCode the key is compared with characters 4 to 7 of the article number, as in the picture
// search, and the first article by number answers. Unlike that search, there is no second attempt:
// a number is not tried as a code.
QString CatalogueServiceHandler::description(const QString& key, bool byCode) const {
    // Optional, so that an article with an empty description is answered with an empty text and
    // not taken for a missing one.
    std::optional<QString> text;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, byCode ? "SELECT description FROM articles WHERE "
                                            "substr(article_no, 4, 4) = ? ORDER BY article_no "
                                            "LIMIT 1"
                                          : "SELECT description FROM articles WHERE "
                                            "article_no = ?");
        // Both statements have exactly one placeholder, so one bind serves either.
        select.bind(key);
        if (select.step()) {
            text = select.text(0);
        }
    });
    if (!text) {
        throw EServerFault(QStringLiteral("There is no article \"%1\"").arg(key));
    }
    return *text;
}

QByteArray CatalogueServiceHandler::call(soap::Reader& request, const QString&) {
    using Answer = QByteArray (*)(const CatalogueServiceHandler&, soap::Reader&, const QString&);
    // Static, so that the functions in the table can use it without capturing it; a lambda with a
    // capture would not convert to the plain function pointer Answer.
    static const auto text = [](soap::Reader& r, const char* name) {
        return r.getOr(name, QString());
    };
    // A number left out counts as 0: without maxSize the picture comes in full size, and without
    // ImageNr picture 0 is looked for.
    static const auto number = [](soap::Reader& r, const char* name) {
        return r.getOr(name, 0);
    };
    // Built once and shared by all handlers, which is why each function is given its handler as h.
    // Being written inside a member function, the lambdas may call the private methods.
    static const std::map<QString, Answer> answers = {
        {QStringLiteral("getImagePreview"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             // This operation has no picture number of its own and asks for number 1.
             return pictureAnswer(op, h.picture(text(r, "imageName"), 1, number(r, "maxSize")));
         }},
        {QStringLiteral("getImage"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             return pictureAnswer(op, h.picture(text(r, "imageName"), 1, 0));
         }},
        {QStringLiteral("getArticleImagePreview"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             return pictureAnswer(
                 op, h.picture(text(r, "ArticleNr"), number(r, "ImageNr"), number(r, "maxSize")));
         }},
        {QStringLiteral("getArticleImage"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             return pictureAnswer(op, h.picture(text(r, "ArticleNr"), number(r, "ImageNr"), 0));
         }},
        {QStringLiteral("getConstructionDrawing"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             // Drawings are kept among the article's pictures under a number set aside for them,
             // so the same lookup finds them.
             return pictureAnswer(op, h.picture(text(r, "ArticleNr"), kDrawingImageNr, 0));
         }},
        {QStringLiteral("getEANImage"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             // The EAN is resolved first; an unknown one ends in its own fault before any picture
             // is looked for.
             return pictureAnswer(
                 op, h.picture(h.articleOfEan(text(r, "EAN")), number(r, "ImageNr"), 0));
         }},
        {QStringLiteral("getEANImagePreview"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             return pictureAnswer(op, h.picture(h.articleOfEan(text(r, "EAN")),
                                                number(r, "ImageNr"), number(r, "maxSize")));
         }},
        {QStringLiteral("getArticleNumberDescription"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             return textAnswer(op, h.description(text(r, "ArticleNr"), false));
         }},
        {QStringLiteral("getArticleCodeDescription"),
         [](const CatalogueServiceHandler& h, soap::Reader& r, const QString& op) {
             return textAnswer(op, h.description(text(r, "ArticleCode"), true));
         }},
    };
    const QString operation = request.operation();
    // The name must match exactly, letter case included. The call is recorded before it runs, so
    // one that then fails for want of a picture or an article is recorded as well.
    const auto answer = answers.find(operation);
    // Nobody logs in here: unknown names are recorded under one name, never as sent.
    m_store.recordCall(answer != answers.end() ? operation : PlatformStore::kUnknownOperation,
                       std::nullopt);
    if (answer == answers.end()) {
        throw EClientFault(
            QStringLiteral("The catalogue image service has no operation \"%1\"").arg(operation));
    }
    // The operation name goes along because the answer element is named after it, as in
    // getImageResponse.
    return answer->second(*this, request, operation);
}

} // namespace kv::platform
