/*
 * Writes a price catalogue as fixed-width text lines. Each record type has a table of names,
 * widths and alignments; TKVPriCatRecord keeps one string per table row, pads it in setField and
 * cuts it to width when reading or writing. The record constructors fill in the fixed values, and
 * TKVPriCatInhouseFile joins the MSG, MDT and GRP lines with one ART line per article. A field
 * that was never set holds an empty string and adds nothing to the line, which would shift the
 * fields behind it, so blank fields are set explicitly.
 */
#include "catalogue/KVPriCatRecords.h"

#include "common/StringUtils.h"

#include <array>
#include <numeric>

namespace kv {

namespace {

// One-letter names keep the tables below readable: L pads with spaces on the right, R with spaces
// on the left, Z with zeros on the left.
constexpr auto L = PriCatAlign::Left;
constexpr auto R = PriCatAlign::Right;
constexpr auto Z = PriCatAlign::Zero;

// The wholesaler's location number.
const QString kLocationNumber = QStringLiteral("2046137000009");

// Row order is the order on the line. The widths add up to 120 characters, before the line end.
constexpr std::array kMsgFields{PriCatField{"RecType", 4, L}, PriCatField{"Number", 17, L},
                                PriCatField{"MsgType", 3, L}, PriCatField{"RefNbr", 14, L},
                                PriCatField{"MsgDate", 8, L}, PriCatField{"MsgTime", 4, L},
                                PriCatField{"Sender", 35, L}, PriCatField{"Recipient", 35, L}};

// The widths add up to 171 characters.
constexpr std::array kMdtFields{
    PriCatField{"RecType", 4, L},           PriCatField{"CurrencySellingPrice", 3, L},
    PriCatField{"CurrencyCostPrice", 3, L}, PriCatField{"ActionCode", 3, L},
    PriCatField{"ValStartDate", 8, R},      PriCatField{"ValEndDate", 8, R},
    PriCatField{"CatNbr", 17, L},           PriCatField{"CatUpdateNbr", 3, L},
    PriCatField{"CatUpdateName", 70, L},    PriCatField{"EANSupplier", 13, L},
    PriCatField{"EANBuyer", 13, L},         PriCatField{"EANBuyerGroup", 13, L},
    PriCatField{"EANCodeCentralDB", 13, L}};

// The widths add up to 20 characters.
constexpr std::array kGrpFields{PriCatField{"RecType", 4, L}, PriCatField{"GroupCode", 3, L},
                                PriCatField{"EANSupplierCode", 13, L}};

// The widths add up to 1354 characters. Field indices such as kLineNbr and kAvailability refer to
// positions in this table, counted from 0, so inserting or moving a row means adjusting them too.
constexpr std::array kArtFields{PriCatField{"RecType", 4, L},
                                PriCatField{"LineNbr", 6, Z},
                                PriCatField{"ActionCode", 3, R},
                                PriCatField{"ValStartDate", 8, L},
                                PriCatField{"ValEndDate", 8, L},
                                PriCatField{"EANCodeArticle", 14, L},
                                PriCatField{"ArticleCodeSupplier", 35, L},
                                PriCatField{"CBSNumber", 17, L},
                                PriCatField{"Classification", 14, L},
                                PriCatField{"EANCodeArtReplaced", 14, L},
                                PriCatField{"Availability", 3, L},
                                PriCatField{"MinOrdQty", 15, R},
                                PriCatField{"StepSize", 15, L},
                                PriCatField{"DeliveryTime", 8, L},
                                PriCatField{"DeliveryTimeUnit", 8, L},
                                PriCatField{"DeliverableFrom", 8, L},
                                PriCatField{"DeliverableUntil", 8, L},
                                PriCatField{"InAssortmentSince", 8, L},
                                PriCatField{"SellingPrice", 15, R},
                                PriCatField{"CostPrice", 15, R},
                                PriCatField{"TaxType", 3, L},
                                PriCatField{"TaxPct", 7, L},
                                PriCatField{"ArtLength", 9, L},
                                PriCatField{"LengthUnit", 3, L},
                                PriCatField{"Width", 9, L},
                                PriCatField{"WidthUnit", 3, L},
                                PriCatField{"Height", 9, L},
                                PriCatField{"HeightUnit", 3, L},
                                PriCatField{"NetWeight", 15, R},
                                PriCatField{"Volume", 9, L},
                                PriCatField{"Colour", 70, L},
                                PriCatField{"ArticleName", 70, L},
                                PriCatField{"BrandName", 70, R},
                                PriCatField{"ArticleDescription", 70, L},
                                PriCatField{"Manufacture", 70, L},
                                PriCatField{"ProgramName", 70, L},
                                PriCatField{"ShelfDescription", 70, L},
                                PriCatField{"TechSpec", 70, L},
                                PriCatField{"ProductInfo", 350, L},
                                PriCatField{"ActionInfo", 70, L},
                                PriCatField{"NumberOfPacking", 8, R},
                                PriCatField{"ShapeOfPacking", 7, L},
                                PriCatField{"IndStackable", 3, L},
                                PriCatField{"PackLength", 9, R},
                                PriCatField{"PackLengthUnit", 3, L},
                                PriCatField{"PackWidth", 9, R},
                                PriCatField{"PackWidthUnit", 3, L},
                                PriCatField{"PackHeight", 9, R},
                                PriCatField{"PackHeightUnit", 3, L},
                                PriCatField{"PackGrossWeight", 15, R},
                                PriCatField{"PackVolume", 9, R}};

// Stops the build when a row is lost or added by accident. It does not notice a wrong width or two
// swapped rows.
static_assert(kMsgFields.size() == 8 && kMdtFields.size() == 13 && kGrpFields.size() == 3 &&
              kArtFields.size() == 51);

} // namespace

// The spans only point at the arrays above, which exist for the whole run of the program, so
// records can keep a span without owning the table.
const std::span<const PriCatField> TKVPriCatMSG::kFields{kMsgFields};
const std::span<const PriCatField> TKVPriCatMDT::kFields{kMdtFields};
const std::span<const PriCatField> TKVPriCatGRP::kFields{kGrpFields};
const std::span<const PriCatField> TKVPriCatART::kFields{kArtFields};

// ---- TKVPriCatRecord ---------------------------------------------------------------------

TKVPriCatRecord::TKVPriCatRecord(std::span<const PriCatField> fields)
    : m_fields(fields), m_values(fields.size()) {}

// A linear search with an exact, case-sensitive match. The -1 for an unknown name must be checked
// before it goes to field or setField, which use the index without a range check.
int TKVPriCatRecord::indexOf(QStringView name) const {
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (name == QLatin1StringView(m_fields[i].name)) {
            return int(i);
        }
    }
    return -1;
}

// Cuts here because a stored value can be longer than its field; the left end is kept. Padding is
// part of the result, so a RecType set to "MSG" reads as "MSG ".
QString TKVPriCatRecord::field(int index) const {
    return m_values[size_t(index)].left(m_fields[size_t(index)].width);
}

void TKVPriCatRecord::setField(int index, const QString& value) {
    const PriCatField& spec = m_fields[size_t(index)];
    // The record type may replace the value first, so padding is worked out from the text that is
    // really stored.
    const QString stored = storedForm(index, value);
    // The same kind of code lands differently by table: ActionCode "2" in MDT becomes "2" and two
    // spaces, while "1" in ART becomes two spaces and "1".
    switch (spec.align) {
    case PriCatAlign::Left:
        m_values[size_t(index)] = padRight(u' ', stored, spec.width);
        break;
    case PriCatAlign::Right:
        m_values[size_t(index)] = padLeft(u' ', stored, spec.width);
        break;
    case PriCatAlign::Zero:
        m_values[size_t(index)] = padLeft(u'0', stored, spec.width);
        break;
    }
}

// The default keeps the value unchanged; TKVPriCatART has its own version for one field.
QString TKVPriCatRecord::storedForm(int, const QString& value) const {
    return value;
}

// Counts characters without the line end, which is why callers add 2 for "\r\n".
int TKVPriCatRecord::recordWidth() const {
    return std::accumulate(m_fields.begin(), m_fields.end(), 0,
                           [](int sum, const PriCatField& f) { return sum + f.width; });
}

void TKVPriCatRecord::appendLine(QByteArray& out) const {
    // Gathered as text and converted once: a record has dozens of fields.
    QString line;
    line.reserve(recordWidth() + 2);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        // Makes the same cut as field(), so an over-long value cannot push the following fields
        // out of their columns.
        line += QStringView(m_values[i]).left(m_fields[i].width);
    }
    line += QLatin1StringView("\r\n");
    out += line.toUtf8();
}

QByteArray TKVPriCatRecord::toLine() const {
    QByteArray line;
    // Only a starting size: letters outside ASCII take more than one byte in UTF-8, and the array
    // then grows.
    line.reserve(recordWidth() + 2);
    appendLine(line);
    return line;
}

// ---- the records ---------------------------------------------------------------------------

TKVPriCatMSG::TKVPriCatMSG(QDate created) : TKVPriCatRecord(kFields) {
    setRecType(QStringLiteral("MSG"));
    setNumber(QStringLiteral("KORVAN"));
    setMsgType(QStringLiteral("9"));
    setRefNbr(QStringLiteral("KORVAN001"));
    // Year, then two-digit month and day: 5 March 2024 gives "20240305", which fills the 8
    // characters exactly.
    setMsgDate(QString::asprintf("%d%.2d%.2d", created.year(), created.month(), created.day()));
    // Setting an empty value is not a no-op: setField pads it to four spaces, and without it the
    // line would be four characters short. The other empty values in these constructors serve the
    // same purpose.
    setMsgTime(QString());
    setSender(kLocationNumber);
    setRecipient(QString());
}

TKVPriCatMDT::TKVPriCatMDT(QDate created) : TKVPriCatRecord(kFields) {
    setRecType(QStringLiteral("MDT"));
    setCurrencySellingPrice(QStringLiteral("EUR"));
    setCurrencyCostPrice(QStringLiteral("EUR"));
    setActionCode(QStringLiteral("2"));
    setValStartDate(QString());
    setValEndDate(QString());
    // Longer than the field: it reads as "KORVAN CATALOGUS " whatever the date.
    setCatNbr(QString::asprintf("KORVAN CATALOGUS %d%d", created.year(), created.month()));
    setCatUpdateNbr(QStringLiteral("000"));
    // Unlike CatNbr, this field has room for the year: "Catalogus 2024" is 14 of 70 characters.
    setCatUpdateName(QString::asprintf("Catalogus %d", created.year()));
    setEANSupplier(kLocationNumber);
    setEANBuyer(QString());
    setEANBuyerGroup(QString());
    setEANCodeCentralDB(QString());
}

TKVPriCatGRP::TKVPriCatGRP() : TKVPriCatRecord(kFields) {
    setRecType(QStringLiteral("GRP"));
    setGroupCode(QStringLiteral("3"));
    setEANSupplierCode(kLocationNumber);
}

TKVPriCatART::TKVPriCatART() : TKVPriCatRecord(kFields) {
    // Gives the fields their blank padding so that the line has its full width even if the caller
    // fills in only a few. LineNbr is left out and stays empty until it is set; a line written
    // before that has 1348 characters instead of 1354.
    for (int i = 0; i < fieldCount(); ++i) {
        if (i != kLineNbr) {
            setField(i, QString());
        }
    }
    // Has to follow the loop, which would otherwise blank these values again.
    setRecType(QStringLiteral("ART"));
    setActionCode(QStringLiteral("1"));
    // Already 15 characters, the full width, so the zeros come from the text and the field's space
    // padding adds nothing.
    setMinOrdQty(QStringLiteral("000000000001000"));
    setStepSize(QStringLiteral("000000000001000"));
}

QString TKVPriCatART::storedForm(int index, const QString& value) const {
    // Only the exact text "2" is translated: it is stored as "11" and padded to "11 ". Other
    // values, and a "2" in other fields, pass through unchanged.
    if (index == kAvailability && value == u"2") {
        return QStringLiteral("11");
    }
    return value;
}

// ---- TKVPriCatInhouseFile ------------------------------------------------------------------

TKVPriCatInhouseFile::TKVPriCatInhouseFile(QDate created)
    : m_msg(std::make_unique<TKVPriCatMSG>(created)),
      m_mdt(std::make_unique<TKVPriCatMDT>(created)), m_grp(std::make_unique<TKVPriCatGRP>()) {}

// Defaulted here because destroying a unique_ptr needs the complete record type, which this file
// has.
TKVPriCatInhouseFile::~TKVPriCatInhouseFile() = default;

// The order is fixed: MSG, MDT and GRP come once, then the articles in list order. With no
// articles the result is the three opening lines, 122 + 173 + 22 = 317 bytes for plain ASCII
// values.
QByteArray TKVPriCatInhouseFile::toBytes() const {
    QByteArray out;
    m_msg->appendLine(out);
    m_mdt->appendLine(out);
    m_grp->appendLine(out);
    for (const auto& article : m_articles) {
        // Empty entries in the list are skipped and leave no blank line.
        if (article) {
            article->appendLine(out);
        }
    }
    return out;
}

} // namespace kv
