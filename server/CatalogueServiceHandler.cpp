#include "CatalogueServiceHandler.h"

#include "catalogue/CatalogueContract.h"
#include "server/PlatformStore.h"
#include "soap/SoapTypes.h"

namespace kv::platform {

namespace {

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

QByteArray CatalogueServiceHandler::picture(const QString& key, int imageNr, int maxSize) const {
    const std::optional<QByteArray> found = m_images.find(key, imageNr);
    if (!found) {
        throw EServerFault(
            QStringLiteral("There is no picture %1 of the article \"%2\"").arg(imageNr).arg(key));
    }
    return maxSize > 0 ? scaledPicture(*found, maxSize) : *found;
}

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

QString CatalogueServiceHandler::description(const QString& key, bool byCode) const {
    std::optional<QString> text;
    m_store.withDatabase([&](SqliteDatabase& db) {
        SqliteStatement select(db, byCode ? "SELECT description FROM articles WHERE "
                                            "substr(article_no, 4, 4) = ? ORDER BY article_no "
                                            "LIMIT 1"
                                          : "SELECT description FROM articles WHERE "
                                            "article_no = ?");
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
    const QString operation = request.operation();
    m_store.recordCall(operation, std::nullopt);
    const auto text = [&](const char* name) {
        return request.getOr(name, QString());
    };
    const auto number = [&](const char* name) {
        return request.getOr(name, 0);
    };
    if (operation == u"getImagePreview") {
        return pictureAnswer(operation, picture(text("imageName"), 1, number("maxSize")));
    }
    if (operation == u"getImage") {
        return pictureAnswer(operation, picture(text("imageName"), 1, 0));
    }
    if (operation == u"getArticleImagePreview") {
        return pictureAnswer(operation,
                             picture(text("ArticleNr"), number("ImageNr"), number("maxSize")));
    }
    if (operation == u"getArticleImage") {
        return pictureAnswer(operation, picture(text("ArticleNr"), number("ImageNr"), 0));
    }
    if (operation == u"getConstructionDrawing") {
        return pictureAnswer(operation, picture(text("ArticleNr"), kDrawingImageNr, 0));
    }
    if (operation == u"getEANImage") {
        return pictureAnswer(operation, picture(articleOfEan(text("EAN")), number("ImageNr"), 0));
    }
    if (operation == u"getEANImagePreview") {
        return pictureAnswer(
            operation, picture(articleOfEan(text("EAN")), number("ImageNr"), number("maxSize")));
    }
    if (operation == u"getArticleNumberDescription") {
        return textAnswer(operation, description(text("ArticleNr"), false));
    }
    if (operation == u"getArticleCodeDescription") {
        return textAnswer(operation, description(text("ArticleCode"), true));
    }
    throw EClientFault(
        QStringLiteral("The catalogue image service has no operation \"%1\"").arg(operation));
}

} // namespace kv::platform
