/*
 * Keeps the orders and order lines received from the service in two datasets, each tied to an XML
 * file in a folder that can be written to. Storing headers refills the header dataset, moves to
 * the first order and then asks the load callback for that order's lines; storeOrderLines fills
 * the line dataset and fetches the preview pictures on the way. The calculated line fields read
 * the header dataset's current record, so its cursor has to stand on the order whose lines are
 * held. Missing pictures do not stop a store; they are gathered and reported together at its end.
 */
#include "kernel/DKVEBIZCCSTORAGE.h"

#include "catalogue/CatalogueContract.h"
#include "catalogue/CatalogueService.h"
#include "common/Exceptions.h"
#include "kernel/OrderStorageRules.h"
#include "os/PrivateFolder.h"
#include "soap/SoapErrors.h"

#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cmath>
#include <unordered_map>

namespace kv {

using dataset::ClientDataSet;
using dataset::Field;
using dataset::FieldDef;

namespace {

const QString kHeadersFile = QStringLiteral("oh.xml");
const QString kDetailsFile = QStringLiteral("od.xml");

// Week texts are "YYYYWW": six characters.
constexpr int kWeekSize = 6;

QString handleDateGetText(const Field& field) {
    return orderDateDisplayText(field.asString());
}

QString handleWeekGetText(const Field& field) {
    return orderWeekDisplayText(field.asString());
}

QString dsORDERDETAILSARTICLENOGetText(const Field& field) {
    return field.isNull() ? QString() : field.asString();
}

// Whether a file can be made in folder.
bool takesFiles(const QString& folder) {
    // Actually creating a file tests the folder more reliably than reading its permissions. The
    // name is appended as is, so folder must end with a separator; the probe file is removed again
    // when the object goes out of scope.
    QTemporaryFile probe(folder + QStringLiteral(".kvebizcc-XXXXXX"));
    return probe.open();
}

// Hides the dataset's changes from its views until the end of the scope.
class ControlsDisabled {
public:
    explicit ControlsDisabled(ClientDataSet& dataSet) : m_dataSet(dataSet) {
        m_dataSet.disableControls();
    }
    ~ControlsDisabled() { m_dataSet.enableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    ClientDataSet& m_dataSet;
};

} // namespace

// The preview pictures of one store: fetched once per code (unless the cache is off); a
// picture that cannot be had leaves its lines without one, and each of their articles is noted
// once with the reason. Once the service cannot be reached, no more are tried.
class TdmKVEBIZCCSTORAGE::PreviewSource {
public:
    explicit PreviewSource(TdmKVEBIZCCSTORAGE& storage) : m_storage(storage) {}

    // Returns the picture for an article, or empty bytes when there is none. Take three lines with
    // articles A, A and B, where A and B share one code and the service sends no picture: the
    // cache makes that one fetch, and two notes are left, one per article. With the cache off it
    // is three fetches and still two notes.
    QByteArray pictureFor(const QString& article) {
        const QString code = imageCodeOf(article);
        Preview preview;
        // With the cache off this is the end iterator, which counts as not found and leads to a
        // fetch for each line.
        const auto known = m_storage.m_imageCache ? m_previews.find(code) : m_previews.end();
        if (known != m_previews.end()) {
            preview = known->second;
        } else {
            preview = fetch(code);
            if (m_storage.m_imageCache) {
                // Failures are kept too, with their reason, so a code without a picture is not
                // asked for again during this store.
                m_previews.emplace(code, preview);
            }
        }
        // Noted by article and not by code, because the message to the user lists articles.
        if (preview.picture.isEmpty() && !m_noted.contains(article)) {
            m_noted.insert(article);
            m_storage.m_imageFailures.append(article + QStringLiteral(": ") + preview.reason);
        }
        return preview.picture;
    }

private:
    struct Preview {
        QByteArray picture;
        QString reason; // why there is none
    };

    // Gets one picture from the service and checks it. A result has either a picture or a reason,
    // never both, so the caller can tell them apart by the empty picture alone.
    Preview fetch(const QString& code) {
        // Checked here and not in pictureFor, so pictures already in the cache are still handed
        // out after the service is lost.
        if (m_unreachable) {
            return {QByteArray(), m_unreachableReason};
        }
        QByteArray picture;
        try {
            // Made at the first fetch and reused for the rest of the store; a store without lines
            // never asks the factory for one. A factory that throws is handled like a failed
            // fetch.
            if (!m_service) {
                m_service = m_storage.m_imageService();
            }
            fetchArticlePreview(*m_service, code, kPreviewImageNr, picture, kPreviewSize);
        } catch (const ESOAPHTTPException& e) {
            // This kind of error gives up on the service for the rest of the store, so that the
            // remaining lines do not each wait for the same failure. The errors caught below cost
            // just the one picture.
            m_unreachable = true;
            m_unreachableReason = e.message();
            return {QByteArray(), e.message()};
        } catch (const Exception& e) {
            return {QByteArray(), e.message()};
        }
        // The size is tested before the content is looked at, and an oversized picture is dropped
        // whole, since a cut one would be of no use.
        if (picture.size() > catalogue::kMaxPreviewBytes) {
            return {QByteArray(), QStringLiteral("the picture of %1 bytes is too big for a preview")
                                      .arg(picture.size())};
        }
        if (picture.isEmpty()) {
            return {QByteArray(), QStringLiteral("the image service sent no picture")};
        }
        if (!looksLikePicture(picture)) {
            return {QByteArray(), QStringLiteral("the answer is no picture")};
        }
        return {picture, QString()};
    }

    TdmKVEBIZCCSTORAGE& m_storage;
    // Null until the first fetch.
    std::unique_ptr<ICatalogueService> m_service;
    std::unordered_map<QString, Preview> m_previews;
    QSet<QString> m_noted;
    // Stays set for the life of this object, which is one store; the next store tries the service
    // again.
    bool m_unreachable = false;
    QString m_unreachableReason;
};

// Sets up both datasets' fields but creates no data yet; that happens at the first reset. Without
// a today function the system's date is used; passing one fixes the day the line notes are worked
// out against.
TdmKVEBIZCCSTORAGE::TdmKVEBIZCCSTORAGE(QString programFolder, LoadOrderLines loadOrderLines,
                                       ImageServiceFactory imageService, Today today,
                                       FailureReporter report)
    : m_programFolder(std::move(programFolder)), m_loadOrderLines(std::move(loadOrderLines)),
      m_imageService(std::move(imageService)),
      m_today(today ? std::move(today) : Today([] { return QDate::currentDate(); })),
      m_reportFailure(std::move(report)) {
    m_headers.setName(QStringLiteral("dsORDERHEADERS"));
    m_details.setName(QStringLiteral("dsORDERDETAILS"));
    // The design-time name; the first reset replaces it before anything is written.
    m_headers.setFileName(QStringLiteral("ORDERHEADERS.XML"));
    defineHeaderFields();
    defineDetailFields();
}

TdmKVEBIZCCSTORAGE::~TdmKVEBIZCCSTORAGE() = default;

// Defines the columns of the order list. The names must match those used in storeOrderHeaders and
// in the calculations, because fields are looked up by name at run time and not by the compiler.
void TdmKVEBIZCCSTORAGE::defineHeaderFields() {
    ClientDataSet& ds = m_headers;
    ds.addField(FieldDef::text(QStringLiteral("ORDNO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("LINE"), 3));
    ds.addField(FieldDef::text(QStringLiteral("ORDDATE"), 10));
    ds.addField(FieldDef::text(QStringLiteral("ORDSTATUS"), 20));
    ds.addField(FieldDef::text(QStringLiteral("CUSTNO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("CUSTREF"), 10));
    ds.addField(FieldDef::memo(QStringLiteral("COMMENTS")));
    ds.addField(FieldDef::text(QStringLiteral("SDW"), 20));
    ds.addField(FieldDef::text(QStringLiteral("NODELBEFORE"), 10));
    ds.addField(FieldDef::text(QStringLiteral("DELDATE"), 10));
    ds.addField(FieldDef::text(QStringLiteral("DELADDRESS"), 50));
    ds.addField(FieldDef::text(QStringLiteral("DELCITY"), 50));
    ds.addField(FieldDef::text(QStringLiteral("VALUTA"), 4));
    // Six, not five: week texts are "YYYYWW" and would lose their last digit.
    ds.addField(FieldDef::text(QStringLiteral("PLANNEDWEEK"), kWeekSize));
    // Not filled by storeOrderHeaders; the dataset numbers the rows itself.
    ds.addField(FieldDef::autoInc(QStringLiteral("ROWID")));
    ds.addField(FieldDef::text(QStringLiteral("DELAYED"), 1));
    ds.addField(FieldDef::integer(QStringLiteral("calcSTATUS")).asCalculated());

    ds.fieldByName(u"ORDNO").setDisplayLabel(QStringLiteral("Order Nbr"));
    for (const char16_t* name : {u"ORDDATE", u"NODELBEFORE", u"DELDATE"}) {
        // Changes the displayed text; asString(), which the calculations use, is what the handler
        // itself starts from.
        ds.fieldByName(name).setOnGetText(&handleDateGetText);
    }
    for (const char16_t* name : {u"SDW", u"PLANNEDWEEK"}) {
        ds.fieldByName(name).setOnGetText(&handleWeekGetText);
    }
    ds.setOnCalcFields([this](ClientDataSet& headers) { calculateHeader(headers); });
}

void TdmKVEBIZCCSTORAGE::defineDetailFields() {
    ClientDataSet& ds = m_details;
    FieldDef orderedQty = FieldDef::floating(QStringLiteral("ORDEREDQTY"));
    // The precision has to be set before the definition is handed to addField further down, where
    // the order of the calls gives the order of the columns.
    orderedQty.precision = 2;
    FieldDef discount = FieldDef::floating(QStringLiteral("DISCOUNT"));
    discount.precision = 2;
    ds.addField(FieldDef::autoInc(QStringLiteral("ROWID")));
    ds.addField(FieldDef::text(QStringLiteral("COMPANYNO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("ORDNO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("LINENO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("ARTICLENO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("ARTDESC"), 50));
    ds.addField(FieldDef::text(QStringLiteral("SAFEWEEK"), kWeekSize));
    ds.addField(FieldDef::text(QStringLiteral("PLANWEEK"), kWeekSize));
    ds.addField(FieldDef::text(QStringLiteral("INVNO"), 10));
    ds.addField(FieldDef::text(QStringLiteral("INVDATE"), 10));
    ds.addField(FieldDef::text(QStringLiteral("CUSTNO"), 10));
    ds.addField(FieldDef::floating(QStringLiteral("cLINEPRICE")).asCalculated());
    ds.addField(FieldDef::floating(QStringLiteral("GUP")));
    ds.addField(orderedQty);
    ds.addField(discount);
    ds.addField(FieldDef::floating(QStringLiteral("ALLOCQTY")));
    ds.addField(FieldDef::text(QStringLiteral("STATUS"), 2));
    ds.addField(FieldDef::text(QStringLiteral("cLINEINFO"), 20).asCalculated());
    ds.addField(FieldDef::blob(QStringLiteral("ARTIMG")));

    ds.fieldByName(u"ARTICLENO").setOnGetText(&dsORDERDETAILSARTICLENOGetText);
    ds.fieldByName(u"SAFEWEEK").setOnGetText(&handleWeekGetText);
    ds.fieldByName(u"PLANWEEK").setOnGetText(&handleWeekGetText);
    ds.fieldByName(u"cLINEPRICE").setDisplayFormat(QStringLiteral("€ 0.00"));
    ds.fieldByName(u"GUP").setDisplayFormat(QStringLiteral("€ 0.00"));
    ds.fieldByName(u"DISCOUNT").setDisplayFormat(QStringLiteral("0.00%"));
    ds.setOnCalcFields([this](ClientDataSet& details) { calculateLine(details); });
}

// handleCalcOrderHeaderFields
void TdmKVEBIZCCSTORAGE::calculateHeader(ClientDataSet& headers) {
    // Worked out from the status text and the delayed mark together; a pair that yields no number
    // leaves the field null instead of showing a made-up status.
    const std::optional<int> status = orderStatusNumber(
        headers.fieldByName(u"ORDSTATUS").asString(), headers.fieldByName(u"DELAYED").asString());
    headers.fieldByName(u"calcSTATUS").setValue(status ? QVariant(*status) : QVariant());
}

// dsORDERDETAILSCalcFields: against the current order.
void TdmKVEBIZCCSTORAGE::calculateLine(ClientDataSet& details) {
    // The first three facts come from the header dataset's current record, not from the line.
    // Moving the header cursor without loading the new order's lines would therefore judge the old
    // lines by another order's status and dates.
    OrderLineFacts facts;
    facts.orderStatus = m_headers.fieldByName(u"ORDSTATUS").asString();
    facts.deliveryDate = m_headers.fieldByName(u"DELDATE").asString();
    facts.shipWeek = m_headers.fieldByName(u"SDW").asString();
    facts.ordered = details.fieldByName(u"ORDEREDQTY").asFloat();
    facts.allocated = details.fieldByName(u"ALLOCQTY").asFloat();
    const double unitPrice = details.fieldByName(u"GUP").asFloat();
    const double discount = details.fieldByName(u"DISCOUNT").asFloat();
    // Figures so huge that their product overflows have no price.
    const double price = orderLinePrice(unitPrice, facts.ordered, discount);
    // An infinite or NaN price becomes a null field.
    details.fieldByName(u"cLINEPRICE")
        .setValue(std::isfinite(price) ? QVariant(price) : QVariant());
    details.fieldByName(u"cLINEINFO").setValue(orderLineNote(facts, m_today()));
}

QString TdmKVEBIZCCSTORAGE::userDataFolder() {
    // Ends with a slash because file names are appended to the folder directly.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/kvebizcc/");
}

QString TdmKVEBIZCCSTORAGE::dataFolder() {
    // Decided once and then kept, so both files stay in the same folder even if the program
    // folder's permissions change later. If making the private folder throws, nothing is kept and
    // the next call tries again.
    if (!m_dataFolder) {
        m_dataFolder =
            takesFiles(m_programFolder) ? m_programFolder : makePrivateFolder(userDataFolder());
    }
    return *m_dataFolder;
}

// Leaves the dataset empty and open under its file in the data folder. The name is set before the
// close, so that whatever the close writes goes to this path and not to an earlier one.
void TdmKVEBIZCCSTORAGE::resetDataSet(ClientDataSet& dataSet, const QString& name) {
    const QString path = dataFolder() + name;
    dataSet.setFileName(path);
    QFile::remove(path); // a file that stays is written over when the dataset closes
    dataSet.close();
    dataSet.createDataSet();
}

// Empties both datasets without calling the load callback, unlike storing an empty list of orders.
void TdmKVEBIZCCSTORAGE::clearOrders() {
    resetDataSet(m_headers, kHeadersFile);
    resetDataSet(m_details, kDetailsFile);
}

// Replaces the stored orders and then has the first order's lines loaded. An order without
// comments gets a single dot in that field.
void TdmKVEBIZCCSTORAGE::storeOrderHeaders(const TKVMAIOrderArray& orders) {
    resetDataSet(m_headers, kHeadersFile);
    {
        // The inner scope ends before the lines are loaded, so views already see the new headers
        // by then.
        const ControlsDisabled quiet(m_headers);
        for (const TKVMAIOrder& o : orders) {
            m_headers.append();
            const auto set = [this](const char16_t* name, const QString& value) {
                m_headers.fieldByName(name).setValue(value);
            };
            set(u"ORDNO", o.OrderNo);
            set(u"LINE", o.LineNo);
            set(u"ORDDATE", o.OrderDate);
            set(u"ORDSTATUS", o.OrderStat);
            set(u"CUSTNO", o.CustNo);
            set(u"CUSTREF", o.CustOrderNo);
            set(u"COMMENTS", o.CustComments.isEmpty() ? QStringLiteral(".") : o.CustComments);
            set(u"SDW", o.SDW);
            set(u"NODELBEFORE", o.LastDate);
            set(u"DELDATE", o.DeliveryDate);
            set(u"DELADDRESS", o.DeliveryAddress);
            set(u"DELCITY", o.DeliveryCity);
            set(u"VALUTA", o.ValutaCode);
            set(u"PLANNEDWEEK", o.PlannedWeek);
            set(u"DELAYED", o.Delayed);
            m_headers.post();
        }
        m_headers.first();
    }
    // The cursor is on the first order here, so the lines that arrive are calculated against the
    // right header. The callback also runs when orders is empty.
    m_loadOrderLines(m_headers.fieldByName(u"CUSTNO").asString(),
                     m_headers.fieldByName(u"ORDNO").asString());
}

void TdmKVEBIZCCSTORAGE::storeOrderLines(const TKVMAIOrderLineArray& lines) {
    resetDataSet(m_details, kDetailsFile);
    // Keeps pictures missed in an earlier store out of this one's report.
    m_imageFailures.clear();
    // The first line's order number stands for the whole list in the report. With no lines it is
    // empty, but then there are no missing pictures to report either.
    const QString orderNo = lines.empty() ? QString() : lines.front().OderNumber;
    // The lines stay stored without their pictures; the user hears which they are, also when a
    // bad figure ends the store early.
    try {
        appendOrderLines(lines);
    } catch (...) {
        reportImageFailures(orderNo);
        throw;
    }
    reportImageFailures(orderNo);
}

void TdmKVEBIZCCSTORAGE::reportImageFailures(const QString& orderNo) {
    // One report covers the whole store, however many pictures are missing; without a reporter
    // they are passed over silently.
    if (!m_imageFailures.isEmpty() && m_reportFailure) {
        m_reportFailure(EArticlePictureError(missingPicturesMessage(orderNo, m_imageFailures)));
    }
}

void TdmKVEBIZCCSTORAGE::appendOrderLines(const TKVMAIOrderLineArray& lines) {
    // Made anew for each store, so the picture cache and the mark for an unreachable service do
    // not carry over to the next one.
    PreviewSource previews(*this);
    const ControlsDisabled quiet(m_details);
    for (const TKVMAIOrderLine& l : lines) {
        // Converted first: a line that fails leaves no half record behind.
        const double ordered = orderNumber(l.OrderedQty);
        const double allocated = orderNumber(l.AllocatedQty);
        const double unitPrice = orderNumber(l.GUP);
        const double discount = orderNumber(l.Discount);
        // Fetched before the append as well, so no record is open in the dataset while the service
        // is being asked.
        const QByteArray picture = previews.pictureFor(l.ArticleNumber);

        m_details.append();
        const auto set = [this](const char16_t* name, const QVariant& value) {
            m_details.fieldByName(name).setValue(value);
        };
        set(u"COMPANYNO", l.CompanyNumber);
        set(u"ORDNO", l.OderNumber);
        set(u"LINENO", l.Linenumber);
        set(u"ARTICLENO", l.ArticleNumber);
        set(u"ARTDESC", l.ArticleDescription);
        set(u"SAFEWEEK", l.SafeWeek);
        set(u"PLANWEEK", l.PlannedWeek);
        set(u"INVNO", l.InvoiceNumber);
        set(u"INVDATE", l.InvoiceDate);
        set(u"CUSTNO", l.CustNo);
        set(u"GUP", unitPrice);
        set(u"ORDEREDQTY", ordered);
        set(u"DISCOUNT", discount);
        set(u"ALLOCQTY", allocated);
        set(u"STATUS", l.Status);
        // A line without a picture keeps a null field instead of an empty blob.
        if (!picture.isEmpty()) {
            set(u"ARTIMG", picture);
        }
        m_details.post();
    }
    // Reached only when all lines were stored. After a failing line the ones before it stay in the
    // dataset, and the cursor is left where the last post put it.
    m_details.first();
}

// Fetches one picture on request, with a service object of its own for each call. It uses neither
// the preview cache nor the checks of PreviewSource, and errors go straight to the caller instead
// of into the list of missing pictures.
void TdmKVEBIZCCSTORAGE::loadArticleImage(const QString& code, int imageNr, QByteArray& stream,
                                          int maxSize) {
    const std::unique_ptr<ICatalogueService> service = m_imageService();
    fetchArticlePreview(*service, code, imageNr, stream, maxSize);
}

// The code for the line the detail cursor stands on, derived in the same way as for the previews,
// so both ask the service for the same picture code.
QString TdmKVEBIZCCSTORAGE::getImageCode() {
    return imageCodeOf(m_details.fieldByName(u"ARTICLENO").asString());
}

} // namespace kv
