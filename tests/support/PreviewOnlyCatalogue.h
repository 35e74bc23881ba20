#pragma once

#include "catalogue/CatalogueService.h"

namespace kv::test {

// A catalogue image service that answers only the preview the order storage asks for; every
// other operation gives nothing. Doubles derive and answer getArticleImagePreview.
class PreviewOnlyCatalogue : public ICatalogueService {
public:
    int getImagePreview(const QString&, int, QByteArray&) override { return 0; }
    int getImage(const QString&, QByteArray&) override { return 0; }
    int getArticleImage(const QString&, int, QByteArray&) override { return 0; }
    int getConstructionDrawing(const QString&, QByteArray&) override { return 0; }
    int getEANImage(const QString&, int, QByteArray&) override { return 0; }
    int getEANImagePreview(const QString&, int, int, QByteArray&) override { return 0; }
    QString getArticleNumberDescription(const QString&, const QString&) override { return {}; }
    QString getArticleCodeDescription(const QString&, const QString&) override { return {}; }
};

} // namespace kv::test
