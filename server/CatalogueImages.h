#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kv::platform {

class PlatformStore;

// The article pictures the catalogue image service hands out, kept in the store.
//
//   CatalogueImages images(store);
//   images.store("TUL-RED-10", 1, demoPicture("TUL-RED-10", 320, 240));
//   images.find("-RED", 1);          // by article number, else by picture code
class CatalogueImages {
public:
    // Pictures bigger than this are not kept.
    static constexpr qsizetype kMaxImageBytes = 8 * 1024 * 1024;

    explicit CatalogueImages(PlatformStore& store) : m_store(store) {}

    // Keeps picture imageNr of articleNo, replacing one kept before. Throws EPlatformStoreError
    // for an empty or oversized picture or article number.
    void store(const QString& articleNo, int imageNr, const QByteArray& picture);
    // Picture imageNr of the article numbered key, else of the first article (by number) whose
    // picture code (characters 4 to 7 of its number) is key.
    std::optional<QByteArray> find(const QString& key, int imageNr) const;

private:
    PlatformStore& m_store;
};

// A small generated picture for text (a 24-bit BMP): a colour of its own with a band across.
QByteArray demoPicture(const QString& text, int width, int height);
// picture made to fit within maxSize x maxSize, its proportions kept (nearest pixel): 24-bit
// BMPs are scaled, anything else, and anything within the size already, comes back as it is.
QByteArray scaledPicture(const QByteArray& picture, int maxSize);

} // namespace kv::platform
