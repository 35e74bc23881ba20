#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv {

// How a fixed-width field fills up to its width: blanks on the right (Left), blanks on the left
// (Right), or "0" characters on the left (Zero).
enum class PriCatAlign : uint8_t { Left, Right, Zero };

// One field of an in-house catalogue record: its name (also its SOAP element), width in
// characters and alignment.
struct PriCatField {
    const char* name;
    int width;
    PriCatAlign align;
};

// The base of the in-house catalogue records: a row of fixed-width text fields. Assigning pads a
// value to the field's width (a value as long or longer is kept whole); reading gives the first
// width characters of what was stored, so a field never assigned reads empty.
//
//   TKVPriCatART art;
//   art.setLineNbr(QStringLiteral("7"));      // stored "000007"
//   art.LineNbr();                            // "000007"
//   QByteArray line = art.toLine();           // every field read, then CR LF
class TKVPriCatRecord {
public:
    virtual ~TKVPriCatRecord() = default;

    int fieldCount() const { return int(m_fields.size()); }
    const PriCatField& fieldSpec(int index) const { return m_fields[size_t(index)]; }
    // The field named name (exact letter case), or -1.
    int indexOf(QStringView name) const;
    // The first width characters of the stored value.
    QString field(int index) const;
    // Stores value padded to the field's width.
    void setField(int index, const QString& value);
    // What was stored, uncut.
    const QString& storedValue(int index) const { return m_values[size_t(index)]; }
    // The sum of the widths: the length of a record line without its line end.
    int recordWidth() const;
    // Every field as read, in order, as UTF-8, ended by CR LF: the record's line in a file.
    void appendLine(QByteArray& out) const;
    QByteArray toLine() const;

protected:
    explicit TKVPriCatRecord(std::span<const PriCatField> fields);
    TKVPriCatRecord(const TKVPriCatRecord&) = default;
    TKVPriCatRecord& operator=(const TKVPriCatRecord&) = default;
    // The value a field stores before padding; a record with special values overrides it.
    virtual QString storedForm(int index, const QString& value) const;

private:
    std::span<const PriCatField> m_fields;
    std::vector<QString> m_values;
};

// A field's read and assign operations under its own name.
#define KV_PRICAT_FIELD(Name)                                                                      \
    QString Name() const {                                                                         \
        return field(k##Name);                                                                     \
    }                                                                                              \
    void set##Name(const QString& value) {                                                         \
        setField(k##Name, value);                                                                  \
    }

// The message header ("MSG").
class TKVPriCatMSG : public TKVPriCatRecord {
public:
    enum Index { kRecType, kNumber, kMsgType, kRefNbr, kMsgDate, kMsgTime, kSender, kRecipient };
    static const std::span<const PriCatField> kFields;

    // Applies the defaults; the message date is today's unless given.
    explicit TKVPriCatMSG(QDate created = QDate::currentDate());

    KV_PRICAT_FIELD(RecType)
    KV_PRICAT_FIELD(Number)
    KV_PRICAT_FIELD(MsgType)
    KV_PRICAT_FIELD(RefNbr)
    KV_PRICAT_FIELD(MsgDate)
    KV_PRICAT_FIELD(MsgTime)
    KV_PRICAT_FIELD(Sender)
    KV_PRICAT_FIELD(Recipient)
};

// The catalogue header ("MDT").
class TKVPriCatMDT : public TKVPriCatRecord {
public:
    enum Index {
        kRecType,
        kCurrencySellingPrice,
        kCurrencyCostPrice,
        kActionCode,
        kValStartDate,
        kValEndDate,
        kCatNbr,
        kCatUpdateNbr,
        kCatUpdateName,
        kEANSupplier,
        kEANBuyer,
        kEANBuyerGroup,
        kEANCodeCentralDB
    };
    static const std::span<const PriCatField> kFields;

    // Applies the defaults; the catalogue's number and name take today's year (and month) unless
    // a date is given.
    explicit TKVPriCatMDT(QDate created = QDate::currentDate());

    KV_PRICAT_FIELD(RecType)
    KV_PRICAT_FIELD(CurrencySellingPrice)
    KV_PRICAT_FIELD(CurrencyCostPrice)
    KV_PRICAT_FIELD(ActionCode)
    KV_PRICAT_FIELD(ValStartDate)
    KV_PRICAT_FIELD(ValEndDate)
    KV_PRICAT_FIELD(CatNbr)
    KV_PRICAT_FIELD(CatUpdateNbr)
    KV_PRICAT_FIELD(CatUpdateName)
    KV_PRICAT_FIELD(EANSupplier)
    KV_PRICAT_FIELD(EANBuyer)
    KV_PRICAT_FIELD(EANBuyerGroup)
    KV_PRICAT_FIELD(EANCodeCentralDB)
};

// The product group ("GRP").
class TKVPriCatGRP : public TKVPriCatRecord {
public:
    enum Index { kRecType, kGroupCode, kEANSupplierCode };
    static const std::span<const PriCatField> kFields;

    TKVPriCatGRP();

    KV_PRICAT_FIELD(RecType)
    KV_PRICAT_FIELD(GroupCode)
    KV_PRICAT_FIELD(EANSupplierCode)
};

// One article ("ART"). Assigning exactly "2" to Availability stores "11".
class TKVPriCatART : public TKVPriCatRecord {
public:
    enum Index {
        kRecType,
        kLineNbr,
        kActionCode,
        kValStartDate,
        kValEndDate,
        kEANCodeArticle,
        kArticleCodeSupplier,
        kCBSNumber,
        kClassification,
        kEANCodeArtReplaced,
        kAvailability,
        kMinOrdQty,
        kStepSize,
        kDeliveryTime,
        kDeliveryTimeUnit,
        kDeliverableFrom,
        kDeliverableUntil,
        kInAssortmentSince,
        kSellingPrice,
        kCostPrice,
        kTaxType,
        kTaxPct,
        kArtLength,
        kLengthUnit,
        kWidth,
        kWidthUnit,
        kHeight,
        kHeightUnit,
        kNetWeight,
        kVolume,
        kColour,
        kArticleName,
        kBrandName,
        kArticleDescription,
        kManufacture,
        kProgramName,
        kShelfDescription,
        kTechSpec,
        kProductInfo,
        kActionInfo,
        kNumberOfPacking,
        kShapeOfPacking,
        kIndStackable,
        kPackLength,
        kPackLengthUnit,
        kPackWidth,
        kPackWidthUnit,
        kPackHeight,
        kPackHeightUnit,
        kPackGrossWeight,
        kPackVolume
    };
    static const std::span<const PriCatField> kFields;

    TKVPriCatART();

    KV_PRICAT_FIELD(RecType)
    KV_PRICAT_FIELD(LineNbr)
    KV_PRICAT_FIELD(ActionCode)
    KV_PRICAT_FIELD(ValStartDate)
    KV_PRICAT_FIELD(ValEndDate)
    KV_PRICAT_FIELD(EANCodeArticle)
    KV_PRICAT_FIELD(ArticleCodeSupplier)
    KV_PRICAT_FIELD(CBSNumber)
    KV_PRICAT_FIELD(Classification)
    KV_PRICAT_FIELD(EANCodeArtReplaced)
    KV_PRICAT_FIELD(Availability)
    KV_PRICAT_FIELD(MinOrdQty)
    KV_PRICAT_FIELD(StepSize)
    KV_PRICAT_FIELD(DeliveryTime)
    KV_PRICAT_FIELD(DeliveryTimeUnit)
    KV_PRICAT_FIELD(DeliverableFrom)
    KV_PRICAT_FIELD(DeliverableUntil)
    KV_PRICAT_FIELD(InAssortmentSince)
    KV_PRICAT_FIELD(SellingPrice)
    KV_PRICAT_FIELD(CostPrice)
    KV_PRICAT_FIELD(TaxType)
    KV_PRICAT_FIELD(TaxPct)
    KV_PRICAT_FIELD(ArtLength)
    KV_PRICAT_FIELD(LengthUnit)
    KV_PRICAT_FIELD(Width)
    KV_PRICAT_FIELD(WidthUnit)
    KV_PRICAT_FIELD(Height)
    KV_PRICAT_FIELD(HeightUnit)
    KV_PRICAT_FIELD(NetWeight)
    KV_PRICAT_FIELD(Volume)
    KV_PRICAT_FIELD(Colour)
    KV_PRICAT_FIELD(ArticleName)
    KV_PRICAT_FIELD(BrandName)
    KV_PRICAT_FIELD(ArticleDescription)
    KV_PRICAT_FIELD(Manufacture)
    KV_PRICAT_FIELD(ProgramName)
    KV_PRICAT_FIELD(ShelfDescription)
    KV_PRICAT_FIELD(TechSpec)
    KV_PRICAT_FIELD(ProductInfo)
    KV_PRICAT_FIELD(ActionInfo)
    KV_PRICAT_FIELD(NumberOfPacking)
    KV_PRICAT_FIELD(ShapeOfPacking)
    KV_PRICAT_FIELD(IndStackable)
    KV_PRICAT_FIELD(PackLength)
    KV_PRICAT_FIELD(PackLengthUnit)
    KV_PRICAT_FIELD(PackWidth)
    KV_PRICAT_FIELD(PackWidthUnit)
    KV_PRICAT_FIELD(PackHeight)
    KV_PRICAT_FIELD(PackHeightUnit)
    KV_PRICAT_FIELD(PackGrossWeight)
    KV_PRICAT_FIELD(PackVolume)

protected:
    QString storedForm(int index, const QString& value) const override;
};

#undef KV_PRICAT_FIELD

// The articles of a catalogue; a slot may be empty.
using TKVPriCatARTArray = std::vector<std::unique_ptr<TKVPriCatART>>;

// One in-house catalogue: its three header records, made with it, and its articles. It owns
// all of them; empty article slots are skipped wherever the articles are visited.
class TKVPriCatInhouseFile {
public:
    explicit TKVPriCatInhouseFile(QDate created = QDate::currentDate());
    TKVPriCatInhouseFile(TKVPriCatInhouseFile&&) noexcept = default;
    TKVPriCatInhouseFile& operator=(TKVPriCatInhouseFile&&) noexcept = default;
    ~TKVPriCatInhouseFile();

    TKVPriCatMSG& MSG() { return *m_msg; }
    const TKVPriCatMSG& MSG() const { return *m_msg; }
    TKVPriCatMDT& MDT() { return *m_mdt; }
    const TKVPriCatMDT& MDT() const { return *m_mdt; }
    TKVPriCatGRP& GRP() { return *m_grp; }
    const TKVPriCatGRP& GRP() const { return *m_grp; }
    TKVPriCatARTArray& ARTArray() { return m_articles; }
    const TKVPriCatARTArray& ARTArray() const { return m_articles; }
    // Replaces the articles; the ones held before are destroyed.
    void setARTArray(TKVPriCatARTArray articles) { m_articles = std::move(articles); }

    // The catalogue's text: the MSG, MDT and GRP lines, then one line per article present.
    QByteArray toBytes() const;

private:
    std::unique_ptr<TKVPriCatMSG> m_msg;
    std::unique_ptr<TKVPriCatMDT> m_mdt;
    std::unique_ptr<TKVPriCatGRP> m_grp;
    TKVPriCatARTArray m_articles;
};

} // namespace kv
