#pragma once

#include "net/HttpClient.h"

#include <QByteArray>
#include <QString>

namespace kv {

// The platform's catalogue image service: article pictures, construction drawings and article
// descriptions. Pictures are the picture file's bytes; the integer results carry nothing the
// agent uses.
class ICatalogueService {
public:
    virtual ~ICatalogueService() = default;

    virtual int getImagePreview(const QString& imageName, int maxSize, QByteArray& aImg) = 0;
    virtual int getImage(const QString& imageName, QByteArray& aImg) = 0;
    virtual int getArticleImagePreview(const QString& ArticleNr, int ImageNr, int maxSize,
                                       QByteArray& aImg) = 0;
    virtual int getArticleImage(const QString& ArticleNr, int ImageNr, QByteArray& aImg) = 0;
    virtual int getConstructionDrawing(const QString& ArticleNr, QByteArray& aImg) = 0;
    virtual int getEANImage(const QString& EAN, int ImageNr, QByteArray& aImg) = 0;
    virtual int getEANImagePreview(const QString& EAN, int ImageNr, int maxSize,
                                   QByteArray& aImg) = 0;
    virtual QString getArticleNumberDescription(const QString& ArticleNr,
                                                const QString& Language) = 0;
    virtual QString getArticleCodeDescription(const QString& ArticleCode,
                                              const QString& Language) = 0;
};

// A proxy of the catalogue image service at one address, without a session header: each call
// is one HTTP POST. Throws what soap::postSoapCall throws.
//
//   CatalogueServiceClient images(catalogue::serviceUrl(host), proxy, tls);
//   QByteArray picture;
//   images.getArticleImagePreview(QStringLiteral("1234"), 1, 100, picture);
class CatalogueServiceClient : public ICatalogueService {
public:
    explicit CatalogueServiceClient(QString url, net::ProxySettings proxy = {},
                                    net::TlsSettings tls = {});

    const QString& url() const { return m_url; }

    int getImagePreview(const QString& imageName, int maxSize, QByteArray& aImg) override;
    int getImage(const QString& imageName, QByteArray& aImg) override;
    int getArticleImagePreview(const QString& ArticleNr, int ImageNr, int maxSize,
                               QByteArray& aImg) override;
    int getArticleImage(const QString& ArticleNr, int ImageNr, QByteArray& aImg) override;
    int getConstructionDrawing(const QString& ArticleNr, QByteArray& aImg) override;
    int getEANImage(const QString& EAN, int ImageNr, QByteArray& aImg) override;
    int getEANImagePreview(const QString& EAN, int ImageNr, int maxSize, QByteArray& aImg) override;
    QString getArticleNumberDescription(const QString& ArticleNr, const QString& Language) override;
    QString getArticleCodeDescription(const QString& ArticleCode, const QString& Language) override;

private:
    QString m_url;
    net::HttpClient m_http;
};

// Fetches the preview picture imageNr of articleNumber, at most maxSize pixels, into target:
// target holds exactly the picture's bytes afterwards. A failed call throws and leaves target
// as it was.
void fetchArticlePreview(ICatalogueService& service, const QString& articleNumber, int imageNr,
                         QByteArray& target, int maxSize);

} // namespace kv
