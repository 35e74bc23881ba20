// The in-house catalogue records: every field's width, alignment, default and cut, the layout's
// edge cases, ownership, and the SOAP form.
#include "catalogue/KVPriCatRecords.h"
#include "catalogue/KVPriCatSoap.h"
#include "soap/KVSoapContract.h"
#include "soap/SoapTypes.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

// Checks the fixed-width catalogue records against a table of their fields, then the catalogue
// file built from them as text and as a SOAP object. A setter stores the value whole, and padding
// and cutting happen when the field is read, so the tests compare both sides. The table test walks
// each record type in layout order, the edge cases cover values with rules of their own, and the
// last two tests follow articles through ownership, line output and a SOAP round trip. The fixed
// creation date keeps the dated defaults predictable.
const QDate kCreated(2024, 3, 5);

// The values 0 to 3 also index the position array in the table test, so a further kind needs a
// larger array there as well as a case in make.
enum class Kind { MSG, MDT, GRP, ART };

std::unique_ptr<TKVPriCatRecord> make(Kind kind) {
    switch (kind) {
    case Kind::MSG:
        return std::make_unique<TKVPriCatMSG>(kCreated);
    case Kind::MDT:
        return std::make_unique<TKVPriCatMDT>(kCreated);
    case Kind::GRP:
        return std::make_unique<TKVPriCatGRP>();
    case Kind::ART:
        return std::make_unique<TKVPriCatART>();
    }
    // Reached only for a value outside the enumeration. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a missing kind.
    return nullptr;
}

struct FieldCase {
    Kind kind;
    const char* name;
    int width;
    char align; // 'L', 'R' or 'Z'
    // What a fresh record reads: nullptr for blanks of the width, "" for never assigned.
    const char* fresh;
};

// Within one kind the rows must stand in the order of the record's layout, because the test
// derives the expected index by counting them. LineNbr is the one field here that reads as empty
// text until it is assigned; the others read as a default or as blanks of full width.
const FieldCase kFields[] = {
    {Kind::MSG, "RecType", 4, 'L', "MSG "},
    {Kind::MSG, "Number", 17, 'L', "KORVAN           "},
    {Kind::MSG, "MsgType", 3, 'L', "9  "},
    {Kind::MSG, "RefNbr", 14, 'L', "KORVAN001     "},
    {Kind::MSG, "MsgDate", 8, 'L', "20240305"},
    {Kind::MSG, "MsgTime", 4, 'L', nullptr},
    {Kind::MSG, "Sender", 35, 'L', "2046137000009                      "},
    {Kind::MSG, "Recipient", 35, 'L', nullptr},
    {Kind::MDT, "RecType", 4, 'L', "MDT "},
    {Kind::MDT, "CurrencySellingPrice", 3, 'L', "EUR"},
    {Kind::MDT, "CurrencyCostPrice", 3, 'L', "EUR"},
    {Kind::MDT, "ActionCode", 3, 'L', "2  "},
    {Kind::MDT, "ValStartDate", 8, 'R', nullptr},
    {Kind::MDT, "ValEndDate", 8, 'R', nullptr},
    {Kind::MDT, "CatNbr", 17, 'L', "KORVAN CATALOGUS "},
    {Kind::MDT, "CatUpdateNbr", 3, 'L', "000"},
    {Kind::MDT, "CatUpdateName", 70, 'L',
     "Catalogus 2024                                                        "},
    {Kind::MDT, "EANSupplier", 13, 'L', "2046137000009"},
    {Kind::MDT, "EANBuyer", 13, 'L', nullptr},
    {Kind::MDT, "EANBuyerGroup", 13, 'L', nullptr},
    {Kind::MDT, "EANCodeCentralDB", 13, 'L', nullptr},
    {Kind::GRP, "RecType", 4, 'L', "GRP "},
    {Kind::GRP, "GroupCode", 3, 'L', "3  "},
    {Kind::GRP, "EANSupplierCode", 13, 'L', "2046137000009"},
    {Kind::ART, "RecType", 4, 'L', "ART "},
    {Kind::ART, "LineNbr", 6, 'Z', ""},
    {Kind::ART, "ActionCode", 3, 'R', "  1"},
    {Kind::ART, "ValStartDate", 8, 'L', nullptr},
    {Kind::ART, "ValEndDate", 8, 'L', nullptr},
    {Kind::ART, "EANCodeArticle", 14, 'L', nullptr},
    {Kind::ART, "ArticleCodeSupplier", 35, 'L', nullptr},
    {Kind::ART, "CBSNumber", 17, 'L', nullptr},
    {Kind::ART, "Classification", 14, 'L', nullptr},
    {Kind::ART, "EANCodeArtReplaced", 14, 'L', nullptr},
    {Kind::ART, "Availability", 3, 'L', nullptr},
    {Kind::ART, "MinOrdQty", 15, 'R', "000000000001000"},
    {Kind::ART, "StepSize", 15, 'L', "000000000001000"},
    {Kind::ART, "DeliveryTime", 8, 'L', nullptr},
    {Kind::ART, "DeliveryTimeUnit", 8, 'L', nullptr},
    {Kind::ART, "DeliverableFrom", 8, 'L', nullptr},
    {Kind::ART, "DeliverableUntil", 8, 'L', nullptr},
    {Kind::ART, "InAssortmentSince", 8, 'L', nullptr},
    {Kind::ART, "SellingPrice", 15, 'R', nullptr},
    {Kind::ART, "CostPrice", 15, 'R', nullptr},
    {Kind::ART, "TaxType", 3, 'L', nullptr},
    {Kind::ART, "TaxPct", 7, 'L', nullptr},
    {Kind::ART, "ArtLength", 9, 'L', nullptr},
    {Kind::ART, "LengthUnit", 3, 'L', nullptr},
    {Kind::ART, "Width", 9, 'L', nullptr},
    {Kind::ART, "WidthUnit", 3, 'L', nullptr},
    {Kind::ART, "Height", 9, 'L', nullptr},
    {Kind::ART, "HeightUnit", 3, 'L', nullptr},
    {Kind::ART, "NetWeight", 15, 'R', nullptr},
    {Kind::ART, "Volume", 9, 'L', nullptr},
    {Kind::ART, "Colour", 70, 'L', nullptr},
    {Kind::ART, "ArticleName", 70, 'L', nullptr},
    {Kind::ART, "BrandName", 70, 'R', nullptr},
    {Kind::ART, "ArticleDescription", 70, 'L', nullptr},
    {Kind::ART, "Manufacture", 70, 'L', nullptr},
    {Kind::ART, "ProgramName", 70, 'L', nullptr},
    {Kind::ART, "ShelfDescription", 70, 'L', nullptr},
    {Kind::ART, "TechSpec", 70, 'L', nullptr},
    {Kind::ART, "ProductInfo", 350, 'L', nullptr},
    {Kind::ART, "ActionInfo", 70, 'L', nullptr},
    {Kind::ART, "NumberOfPacking", 8, 'R', nullptr},
    {Kind::ART, "ShapeOfPacking", 7, 'L', nullptr},
    {Kind::ART, "IndStackable", 3, 'L', nullptr},
    {Kind::ART, "PackLength", 9, 'R', nullptr},
    {Kind::ART, "PackLengthUnit", 3, 'L', nullptr},
    {Kind::ART, "PackWidth", 9, 'R', nullptr},
    {Kind::ART, "PackWidthUnit", 3, 'L', nullptr},
    {Kind::ART, "PackHeight", 9, 'R', nullptr},
    {Kind::ART, "PackHeightUnit", 3, 'L', nullptr},
    {Kind::ART, "PackGrossWeight", 15, 'R', nullptr},
    {Kind::ART, "PackVolume", 9, 'R', nullptr},
};

TEST(PriCatRecords, EveryFieldHasItsWidthAlignmentDefaultAndCut) {
    // One counter per kind, holding the index the next row of that kind must have.
    int position[4] = {0, 0, 0, 0};
    for (const FieldCase& c : kFields) {
        SCOPED_TRACE(c.name);
        auto record = make(c.kind);
        const int index = record->indexOf(QString::fromLatin1(c.name));
        ASSERT_EQ(index, position[int(c.kind)]++) << "fields in the layout's order";
        EXPECT_EQ(record->fieldSpec(index).width, c.width);

        const QString fresh =
            c.fresh != nullptr ? QString::fromLatin1(c.fresh) : QString(c.width, u' ');
        EXPECT_EQ(record->field(index), fresh);

        record->setField(index, QStringLiteral("7"));
        const QString filler(c.width - 1, c.align == 'Z' ? u'0' : u' ');
        // 'Z' pads on the left like 'R' and differs only in its filler. For "7", LineNbr with
        // width 6 gives "000007", the article's ActionCode with 'R' and width 3 gives two blanks
        // and "7", and a field with 'L' has its blanks after the digit.
        const QString padded =
            c.align == 'L' ? QStringLiteral("7") + filler : filler + QStringLiteral("7");
        EXPECT_EQ(record->field(index), padded);

        // Three characters more than fit. At width 3 "xxxEND" is stored and "xxx" is read: the
        // front is kept, for right-aligned fields too.
        const QString longer = QString(c.width, u'x') + QStringLiteral("END");
        record->setField(index, longer);
        EXPECT_EQ(record->storedValue(index), longer) << "stored whole";
        EXPECT_EQ(record->field(index), QString(c.width, u'x')) << "cut on reading";
    }
    // Each counter now equals the number of rows for its kind. Comparing it with fieldCount()
    // catches a field that was added to a record but not to the table.
    EXPECT_EQ(position[int(Kind::MSG)], TKVPriCatMSG().fieldCount());
    EXPECT_EQ(position[int(Kind::MDT)], TKVPriCatMDT().fieldCount());
    EXPECT_EQ(position[int(Kind::GRP)], TKVPriCatGRP().fieldCount());
    EXPECT_EQ(position[int(Kind::ART)], TKVPriCatART().fieldCount());
}

TEST(PriCatRecords, EdgeCasesOfTheLayout) {
    TKVPriCatART art;
    art.setAvailability(QStringLiteral("12"));
    EXPECT_EQ(art.Availability(), QStringLiteral("12 "));
    art.setSellingPrice(QStringLiteral("12"));
    EXPECT_EQ(art.SellingPrice(), QString(13, u' ') + QStringLiteral("12"));
    EXPECT_EQ(art.LineNbr(), QString());
    art.setLineNbr(QStringLiteral("7"));
    EXPECT_EQ(art.LineNbr(), QStringLiteral("000007"));
    // Twenty letters in a field of 17: the last three, R to T, are lost on reading.
    art.setCBSNumber(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(art.CBSNumber(), QStringLiteral("ABCDEFGHIJKLMNOPQ"));
    // Availability translates one value: exactly "2" reads as "11", padded to three characters.
    // "12" above and "1" below pass through unchanged.
    art.setAvailability(QStringLiteral("2"));
    EXPECT_EQ(art.Availability(), QStringLiteral("11 "));
    art.setAvailability(QStringLiteral("1"));
    EXPECT_EQ(art.Availability(), QStringLiteral("1  "));
    art.setAvailability(QStringLiteral(" 2"));
    EXPECT_EQ(art.Availability(), QStringLiteral(" 2 ")) << "only exactly \"2\" changes";
    art.setNumberOfPacking(QStringLiteral("DOZ"));
    EXPECT_EQ(art.NumberOfPacking(), QStringLiteral("     DOZ"));
    art.setPackLengthUnit(QStringLiteral("CMTR"));
    EXPECT_EQ(art.PackLengthUnit(), QStringLiteral("CMT"));

    // The dates cover one-digit months and days, which must be filled with zeros: 9 September 1999
    // gives "19990909". Only the year enters the catalogue's name, and its number is the same for
    // each date.
    for (const QDate created : {QDate(2024, 1, 31), QDate(2024, 12, 1), QDate(1999, 9, 9)}) {
        const TKVPriCatMDT mdt(created);
        EXPECT_EQ(mdt.CatNbr(), QStringLiteral("KORVAN CATALOGUS "));
        EXPECT_EQ(
            mdt.CatUpdateName(),
            (QStringLiteral("Catalogus ") + QString::number(created.year())).leftJustified(70));
        EXPECT_EQ(TKVPriCatMSG(created).MsgDate(), created.toString(QStringLiteral("yyyyMMdd")));
    }
}

// Counts the articles destroyed.
struct CountedArticle : TKVPriCatART {
    // The counter is held by reference, so it has to outlive the articles that report to it.
    explicit CountedArticle(int& destroyed) : m_destroyed(destroyed) {}
    // The articles are destroyed through pointers to their base type, so this runs only because
    // the base destructor is virtual; override makes the build fail if it ever is not.
    ~CountedArticle() override { ++m_destroyed; }
    int& m_destroyed;
};

TEST(PriCatRecords, TheCatalogueOwnsItsArticlesAndSkipsEmptySlots) {
    // Declared outside the block, so that it can still be read after the file and its articles are
    // gone.
    int destroyed = 0;
    {
        TKVPriCatInhouseFile file(kCreated);
        EXPECT_TRUE(file.ARTArray().empty());
        TKVPriCatARTArray articles;
        articles.push_back(std::make_unique<CountedArticle>(destroyed));
        articles.push_back(nullptr);
        articles.push_back(std::make_unique<CountedArticle>(destroyed));
        articles.back()->setLineNbr(QStringLiteral("2"));
        // The array holds unique pointers and cannot be copied, so ownership passes to the file by
        // a move.
        file.setARTArray(std::move(articles));

        const QByteArray text = file.toBytes();
        const QList<QByteArray> lines = text.split('\n');
        // Lines end in CR LF, so splitting at the line feed leaves an empty last piece: 3 header
        // records, 2 articles and that piece make 6. A line for the null slot would make it 7.
        ASSERT_EQ(lines.size(), 6) << "MSG, MDT, GRP, two articles, and the end";
        EXPECT_TRUE(lines[0].startsWith("MSG KORVAN"));
        // The extra character is the carriage return that the split leaves on the line.
        EXPECT_EQ(lines[0].size(), TKVPriCatMSG().recordWidth() + 1);
        EXPECT_TRUE(lines[1].startsWith("MDT EUREUR2  "));
        EXPECT_EQ(lines[2], QByteArray("GRP 3  2046137000009\r"));
        // Index 3 is the first article, which never got a line number, and index 4 the second. Its
        // start is the record type, "000002" filled with zeros, and the action code "1"
        // right-aligned in three characters.
        EXPECT_TRUE(lines[4].startsWith("ART 000002  1"));
        EXPECT_EQ(lines[4].size(), TKVPriCatART().recordWidth() + 1);
    }
    // Both articles die with the file, once each; the move neither leaked nor doubled them.
    EXPECT_EQ(destroyed, 2);
}

TEST(PriCatRecords, TravelAsSoapObjectsWithPaddedValues) {
    TKVPriCatInhouseFile file(kCreated);
    file.MSG().setRecipient(QStringLiteral("8700000000001"));
    auto article = std::make_unique<TKVPriCatART>();
    article->setLineNbr(QStringLiteral("1"));
    // The ampersand and angle brackets have to be escaped in the XML and come back unchanged.
    article->setBrandName(QStringLiteral("Kor & Van <b>"));
    file.ARTArray().push_back(std::move(article));
    file.ARTArray().push_back(nullptr);

    soap::Writer w(soap::kServiceNs, QStringLiteral("catalogueResponse"));
    w.param("return", file);
    const QByteArray xml = w.toBytes();
    EXPECT_TRUE(xml.contains("<Recipient xsi:type=\"xsd:string\">8700000000001"
                             "                      </Recipient>"))
        << xml.toStdString();
    // The array announces one element although two slots were filled: the null slot is left out of
    // the count, as it is left out of the text lines.
    EXPECT_TRUE(xml.contains("TKVPriCatART[1]"));

    soap::Reader r(xml);
    // The name must be the one given to w.param above.
    const auto back = r.get<TKVPriCatInhouseFile>("return");
    EXPECT_EQ(back.MSG().Recipient(), file.MSG().Recipient());
    EXPECT_EQ(back.MDT().CatNbr(), QStringLiteral("KORVAN CATALOGUS "));
    ASSERT_EQ(back.ARTArray().size(), 1u);
    // The text has 13 characters, so a right-aligned field of 70 puts 57 blanks before it. Those
    // blanks survive the trip through XML.
    EXPECT_EQ(back.ARTArray()[0]->BrandName(), QString(57, u' ') + QStringLiteral("Kor & Van <b>"));
    EXPECT_EQ(back.ARTArray()[0]->LineNbr(), QStringLiteral("000001"));
    // The slot dropped on the way makes no difference here, since a null slot writes no line in
    // the original either.
    EXPECT_EQ(back.toBytes(), file.toBytes());
}

} // namespace
} // namespace kv
