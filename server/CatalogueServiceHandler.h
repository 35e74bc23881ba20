#pragma once

#include "server/CatalogueImages.h"
#include "server/SoapDispatcher.h"

namespace kv::platform {

class PlatformStore;

// The platform side of ICatalogueService: pictures from the article images (previews scaled to
// the size asked for), descriptions from the article table. No session is needed; a picture or
// article that is not there is a server fault.
//
//   CatalogueServiceHandler images(store);
//   dispatcher.add(images);
class CatalogueServiceHandler : public SoapService {
public:
    // The image number construction drawings are kept under.
    static constexpr int kDrawingImageNr = 0;

    explicit CatalogueServiceHandler(PlatformStore& store);

    CatalogueImages& images() { return m_images; }

    QString serviceNamespace() const override;
    QByteArray call(soap::Reader& request, const QString& clientAddress) override;

private:
    // The picture imageNr of the article (or picture code) key, scaled to maxSize when above 0.
    QByteArray picture(const QString& key, int imageNr, int maxSize) const;
    // The article number of the article with ean; throws EServerFault when none has it.
    QString articleOfEan(const QString& ean) const;
    // The description of the article numbered articleNo, or of the first with that picture code.
    QString description(const QString& key, bool byCode) const;

    PlatformStore& m_store;
    CatalogueImages m_images;
};

} // namespace kv::platform
