#pragma once

#include "catalogue/CatalogueService.h"
#include "common/Exceptions.h"
#include "dataset/ClientDataSet.h"
#include "soap/KVSoapTypes.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kv {

// Articles of stored order lines were left without their preview picture; the message names
// each with the reason (missingPicturesMessage).
KV_DECLARE_EXCEPTION(EArticlePictureError, Exception);

// The orders of one customer and the lines of one order, as last fetched from the platform, in
// two datasets with their display rules. The kernel owns the one storage and hands it out
// through getOrderStorage.
class IKVEBIZCCSTORAGE {
public:
    // One record per order.
    virtual dataset::ClientDataSet& getOrderHeaders() = 0;
    // One record per line of the order whose lines were stored last.
    virtual dataset::ClientDataSet& getOrderDetails() = 0;
    // Replaces the orders with these, then has the kernel fetch the lines of the first one.
    virtual void storeOrderHeaders(const TKVMAIOrderArray& orders) = 0;
    // Replaces the lines with these, each with its article's preview picture. Throws
    // EConvertError for a figure that is no number; the lines before it stay. Articles whose
    // picture could not be had are stored without one and reported afterwards.
    virtual void storeOrderLines(const TKVMAIOrderLineArray& lines) = 0;
    // Gives dataSet the file name in the storage's folder, deletes that file, closes the
    // dataset (which writes what it holds to the file) and opens it anew, empty.
    virtual void resetDataSet(dataset::ClientDataSet& dataSet, const QString& name) = 0;
    // Resets both datasets ("oh.xml" and "od.xml").
    virtual void clearOrders() = 0;
    // Fetches the preview picture imageNr of the article code, at most maxSize pixels, into
    // stream. Throws what the image service throws, leaving stream as it was.
    virtual void loadArticleImage(const QString& code, int imageNr, QByteArray& stream,
                                  int maxSize) = 0;
    // The picture code of the current line: its article number's characters 4 to 7.
    virtual QString getImageCode() = 0;

protected:
    virtual ~IKVEBIZCCSTORAGE() = default;
};

// The local order storage. Its files, "oh.xml" and "od.xml" (XML data packets), go into the
// program's folder, or into the user's data folder when no file can be made there.
//
//   TdmKVEBIZCCSTORAGE storage(programFolder, loadLines, makeImageService);
//   storage.storeOrderHeaders(headers);        // calls loadLines for the first order
//   storage.getOrderDetails().fieldByName(u"cLINEINFO").asString();
class TdmKVEBIZCCSTORAGE : public IKVEBIZCCSTORAGE {
public:
    // Fetches the lines of customer's order orderNo into this storage (the kernel's
    // loadOrderLines).
    using LoadOrderLines = std::function<void(const QString& customer, const QString& orderNo)>;
    // A new proxy of the catalogue image service.
    using ImageServiceFactory = std::function<std::unique_ptr<ICatalogueService>()>;
    // Today's date, for the line notes.
    using Today = std::function<QDate()>;
    // Hears of a failure that does not end the operation (the kernel's queueException).
    using FailureReporter = std::function<void(const std::exception& e)>;

    // Image number and size of the pictures stored with the lines.
    static constexpr int kPreviewImageNr = 1;
    static constexpr int kPreviewSize = 100;

    // report is told, once storeOrderLines ends, which articles got no picture: an
    // EArticlePictureError naming them. Without one nobody is.
    TdmKVEBIZCCSTORAGE(QString programFolder, LoadOrderLines loadOrderLines,
                       ImageServiceFactory imageService, Today today = {},
                       FailureReporter report = {});
    ~TdmKVEBIZCCSTORAGE() override;
    TdmKVEBIZCCSTORAGE(const TdmKVEBIZCCSTORAGE&) = delete;
    TdmKVEBIZCCSTORAGE& operator=(const TdmKVEBIZCCSTORAGE&) = delete;

    dataset::ClientDataSet& getOrderHeaders() override { return m_headers; }
    dataset::ClientDataSet& getOrderDetails() override { return m_details; }
    void storeOrderHeaders(const TKVMAIOrderArray& orders) override;
    void storeOrderLines(const TKVMAIOrderLineArray& lines) override;
    void resetDataSet(dataset::ClientDataSet& dataSet, const QString& name) override;
    void clearOrders() override;
    void loadArticleImage(const QString& code, int imageNr, QByteArray& stream,
                          int maxSize) override;
    QString getImageCode() override;

    // The folder of the files, chosen at the first reset: the program's folder when a file can
    // be made there, else "<user data folder>/kvebizcc/".
    QString dataFolder();
    // The user data folder used when the program's folder takes no files
    // ($XDG_DATA_HOME/kvebizcc/, ~/.local/share/kvebizcc/ by default).
    static QString userDataFolder();

    // Each picture code is fetched once per store unless this is off (for measurements).
    void setImageCacheEnabled(bool enabled) { m_imageCache = enabled; }
    // The articles of the last storeOrderLines left without a picture, "<article>: <reason>",
    // one per article number in the order of the lines.
    const QStringList& imageFailures() const { return m_imageFailures; }

    // The picture code of an article number: its characters 4 to 7 (fewer, or none, when it
    // is shorter).
    static QString imageCodeOf(const QString& articleNumber) { return articleNumber.mid(3, 4); }

private:
    class PreviewSource;

    void defineHeaderFields();
    void defineDetailFields();
    void calculateHeader(dataset::ClientDataSet& headers);
    void calculateLine(dataset::ClientDataSet& details);
    void appendOrderLines(const TKVMAIOrderLineArray& lines);
    // Tells the reporter which articles of order orderNo got no picture, when any.
    void reportImageFailures(const QString& orderNo);

    QString m_programFolder;
    std::optional<QString> m_dataFolder;
    LoadOrderLines m_loadOrderLines;
    ImageServiceFactory m_imageService;
    Today m_today;
    bool m_imageCache = true;
    FailureReporter m_reportFailure;
    QStringList m_imageFailures;
    dataset::ClientDataSet m_headers; // dsORDERHEADERS
    dataset::ClientDataSet m_details; // dsORDERDETAILS
};

} // namespace kv
