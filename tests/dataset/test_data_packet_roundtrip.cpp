// Every field type through both file formats in real files, the XML layout byte for byte, a
// packet written by hand, and packets bound to fields a dataset declares.
#include "DataSetTestSupport.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "support/TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

namespace kv::test {
namespace {

using namespace dataset;

// Test times are in UTC so that values compare equal whatever time zone the machine is set to.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Holds the values 0 to 255 once each. It includes the zero byte and bytes that aren't valid
// UTF-8, which a blob must carry unchanged.
QByteArray everyByte() {
    QByteArray bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += char(i);
    }
    return bytes;
}

// The value and the expected result differ where the field itself changes what it is given, by
// converting, cutting, rounding or numbering. The label also serves as the file name.
struct TypeCase {
    const char* label;
    FieldDef def;
    QVariant value;    // set in the record
    QVariant expected; // read back; decimals compare as text
};

std::vector<TypeCase> typeCases() {
    const auto f = [] {
        return QStringLiteral("F");
    };
    // A long memo with line ends of two characters and letters outside ASCII shows whether size,
    // line ends or encoding suffer on the way.
    QString memo;
    for (int i = 0; i < 5000; ++i) {
        memo += QStringLiteral("line %1 – ü\r\n").arg(i);
    }
    // Several values are chosen to expose a detour. 9007199254740993 is 2^53 + 1, which a double
    // can't hold, so passing through one would alter it. Text sizes count whole characters: the
    // clef in "a𝄞b" takes two UTF-16 units, yet a size of 2 keeps "a𝄞". The decimal 2.345 with two
    // places becomes 2.35, and 0.1 from a double shows no stray digits.
    return {
        {"integer zero", FieldDef::integer(f()), 0, 0},
        {"integer lowest", FieldDef::integer(f()), INT_MIN, INT_MIN},
        {"integer highest", FieldDef::integer(f()), INT_MAX, INT_MAX},
        {"integer NULL", FieldDef::integer(f()), QVariant(), QVariant()},
        {"integer from text", FieldDef::integer(f()), QStringLiteral(" -42 "), -42},
        {"large integer lowest", FieldDef::largeInt(f()), qlonglong(LLONG_MIN),
         qlonglong(LLONG_MIN)},
        {"large integer past 2^53", FieldDef::largeInt(f()), qlonglong(9007199254740993),
         qlonglong(9007199254740993)},
        {"automatic increment given", FieldDef::autoInc(f()), 7, 7},
        {"automatic increment numbered", FieldDef::autoInc(f()), QVariant(), 1},
        {"float fraction", FieldDef::floating(f()), 22.5, 22.5},
        {"float one tenth", FieldDef::floating(f()), 0.1, 0.1},
        {"float smallest", FieldDef::floating(f()), 4.9406564584124654e-324,
         4.9406564584124654e-324},
        {"float largest", FieldDef::floating(f()), DBL_MAX, DBL_MAX},
        {"decimal 15,9", FieldDef::decimal(f(), 15, 9), QStringLiteral("123456.123456789"),
         QStringLiteral("123456.123456789")},
        {"decimal smallest step", FieldDef::decimal(f(), 15, 9), QStringLiteral("-0.000000001"),
         QStringLiteral("-0.000000001")},
        {"decimal largest", FieldDef::decimal(f(), 15, 9), QStringLiteral("999999.999999999"),
         QStringLiteral("999999.999999999")},
        {"decimal from a double", FieldDef::decimal(f(), 10, 2), 0.1, QStringLiteral("0.1")},
        {"decimal rounded to its scale", FieldDef::decimal(f(), 10, 2), QStringLiteral("2.345"),
         QStringLiteral("2.35")},
        {"text unicode", FieldDef::text(f(), 10), QStringLiteral("Zoë ✓ 𝄞"),
         QStringLiteral("Zoë ✓ 𝄞")},
        {"text markup and line ends", FieldDef::text(f(), 40),
         QStringLiteral("a&b<c>\"d' \t\n\r e &amp;"), QStringLiteral("a&b<c>\"d' \t\n\r e &amp;")},
        {"text empty is not NULL", FieldDef::text(f(), 5), QStringLiteral(""), QStringLiteral("")},
        {"text cut to its size", FieldDef::text(f(), 5), QStringLiteral("abcdefgh"),
         QStringLiteral("abcde")},
        {"text cut by characters", FieldDef::text(f(), 3), QStringLiteral("ééééé"),
         QStringLiteral("ééé")},
        {"text cut keeps a character whole", FieldDef::text(f(), 2), QStringLiteral("a𝄞b"),
         QStringLiteral("a𝄞")},
        {"memo long", FieldDef::memo(f()), memo, memo},
        {"memo empty", FieldDef::memo(f()), QStringLiteral(""), QStringLiteral("")},
        {"blob every byte", FieldDef::blob(f()), everyByte(), everyByte()},
        {"blob empty", FieldDef::blob(f()), QByteArray(""), QByteArray("")},
        {"timestamp first", FieldDef::timestamp(f()), utc(1, 1, 1), utc(1, 1, 1)},
        {"timestamp last", FieldDef::timestamp(f()), utc(9999, 12, 31, 23, 59, 59, 999),
         utc(9999, 12, 31, 23, 59, 59, 999)},
        {"timestamp milliseconds", FieldDef::timestamp(f()), utc(2024, 3, 15, 14, 30, 5, 250),
         utc(2024, 3, 15, 14, 30, 5, 250)},
        {"timestamp before 1970", FieldDef::timestamp(f()), utc(1899, 12, 30, 12),
         utc(1899, 12, 30, 12)},
        {"boolean true", FieldDef::boolean(f()), true, true},
        {"boolean false", FieldDef::boolean(f()), false, false},
    };
}

// Decimals are compared as text, which shows their digits exactly. A NULL decimal goes through
// value instead, so that it comes back as an invalid QVariant and not as a text.
QVariant readBack(const ClientDataSet& ds, int field) {
    return ds.fieldDef(field).type == FieldType::Decimal && !ds.isNull(field)
               ? QVariant(ds.asString(field))
               : ds.value(field);
}

TEST(DataPacketRoundTrip, EveryFieldTypeThroughBothFormatsInFiles) {
    TestEnvironment env;
    for (const DataPacketFormat format : {DataPacketFormat::Xml, DataPacketFormat::Binary}) {
        for (const TypeCase& c : typeCases()) {
            SCOPED_TRACE(std::string(c.label) +
                         (format == DataPacketFormat::Xml ? " (XML)" : " (binary)"));
            ClientDataSet ds;
            // A required field comes first, so the record has content even when the tested field
            // is NULL, and the tested field is at index 1.
            ds.addField(FieldDef::integer(QStringLiteral("ID")).asRequired());
            ds.addField(c.def);
            ds.createDataSet();
            appendRecord(ds, {1, c.value});
            // Checking before the save separates the two stages: a failure here lies in setting or
            // posting the value, a later one in writing or reading the file.
            EXPECT_EQ(readBack(ds, 1), c.expected) << "as posted";

            // The name has no extension, so the format is passed to saveToFile, while loadFromFile
            // must recognise it from the content. Labels don't name the format, so the binary
            // round overwrites the files of the XML round.
            const QString path = env.path(QString::fromLatin1(c.label).replace(u' ', u'-'));
            ds.saveToFile(path, format);
            ClientDataSet back;
            back.loadFromFile(path);
            // Stops this test if the count is wrong, because the lines below index the fields
            // directly.
            ASSERT_EQ(back.fieldCount(), 2);
            EXPECT_EQ(back.fieldDef(0), ds.fieldDef(0));
            EXPECT_EQ(back.fieldDef(1), c.def);
            ASSERT_EQ(back.recordCount(), 1);
            EXPECT_EQ(back.value(0), QVariant(1));
            EXPECT_EQ(readBack(back, 1), c.expected);
            // Keeps empty and NULL apart: an empty text, memo or blob must not come back as NULL,
            // nor a NULL as something empty.
            EXPECT_EQ(back.isNull(1), !c.expected.isValid());
        }
    }
}

// Fills one record in all ten data fields and a second in USER_ID alone, so both a full and a
// nearly empty row are written. ROWID is left out both times and is numbered 1 and 2. The
// calculated field has no handler and stays NULL.
ClientDataSet& fillOnlineUsers(ClientDataSet& ds) {
    ds.addField(FieldDef::autoInc(QStringLiteral("ROWID")).asReadOnly());
    ds.addField(FieldDef::integer(QStringLiteral("USER_ID")).asRequired());
    ds.addField(FieldDef::text(QStringLiteral("LAST_NAME"), 30));
    ds.addField(FieldDef::decimal(QStringLiteral("ISONLINE"), 15, 9));
    ds.addField(FieldDef::timestamp(QStringLiteral("SESSIONTIME")));
    ds.addField(FieldDef::floating(QStringLiteral("GUP")));
    ds.addField(FieldDef::largeInt(QStringLiteral("BIG")));
    ds.addField(FieldDef::blob(QStringLiteral("ICON")));
    ds.addField(FieldDef::memo(QStringLiteral("NOTE")));
    ds.addField(FieldDef::boolean(QStringLiteral("ACTIVE")));
    ds.addField(FieldDef::floating(QStringLiteral("cPRICE")).asCalculated());
    ds.createDataSet();
    // The byte array gets its length explicitly, because it starts with a zero byte and would
    // otherwise end there.
    appendRecord(ds, {QVariant(), 7, QStringLiteral("Ann & <Bo> \"x\""), QStringLiteral("1.5"),
                      utc(2024, 3, 15, 14, 30, 5, 250), 22.5, qlonglong(-9007199254740993),
                      QByteArray("\x00\x01\xff", 3), QStringLiteral("hi\n"), true});
    appendRecord(ds, {QVariant(), 8});
    return ds;
}

TEST(DataPacketRoundTrip, TheXmlPacketHasTheDocumentedLayout) {
    ClientDataSet ds;
    fillOnlineUsers(ds);
    // A NULL field has no attribute in its row, so the second row is just ROWID and USER_ID. Blobs
    // and memos are written as base64: the bytes 00 01 FF become "AAH/" and "hi" with a line feed
    // becomes "aGkK". Milliseconds follow the seconds without a separator, as in 05250 for 5.250
    // seconds. The calculated field appears neither among the fields nor in the rows.
    EXPECT_EQ(ds.saveToBytes(DataPacketFormat::Xml),
              QByteArray("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
                         "<METADATA><FIELDS>"
                         "<FIELD attrname=\"ROWID\" fieldtype=\"i4\" SUBTYPE=\"Autoinc\" "
                         "readonly=\"true\"/>"
                         "<FIELD attrname=\"USER_ID\" fieldtype=\"i4\" required=\"true\"/>"
                         "<FIELD attrname=\"LAST_NAME\" fieldtype=\"string\" WIDTH=\"30\"/>"
                         "<FIELD attrname=\"ISONLINE\" fieldtype=\"fixed\" DECIMALS=\"9\" "
                         "WIDTH=\"15\"/>"
                         "<FIELD attrname=\"SESSIONTIME\" fieldtype=\"SQLdateTime\"/>"
                         "<FIELD attrname=\"GUP\" fieldtype=\"r8\"/>"
                         "<FIELD attrname=\"BIG\" fieldtype=\"i8\"/>"
                         "<FIELD attrname=\"ICON\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
                         "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
                         "<FIELD attrname=\"ACTIVE\" fieldtype=\"boolean\"/>"
                         "</FIELDS><PARAMS/></METADATA><ROWDATA>"
                         "<ROW ROWID=\"1\" USER_ID=\"7\" LAST_NAME=\"Ann &amp; &lt;Bo&gt; "
                         "&quot;x&quot;\" ISONLINE=\"1.5\" SESSIONTIME=\"20240315T14:30:05250\" "
                         "GUP=\"22.5\" BIG=\"-9007199254740993\" ICON=\"AAH/\" NOTE=\"aGkK\" "
                         "ACTIVE=\"TRUE\"/>"
                         "<ROW ROWID=\"2\" USER_ID=\"8\"/>"
                         "</ROWDATA></DATAPACKET>"));
}

TEST(DataPacketRoundTrip, APacketWrittenByTheDatasetReadsBackEqual) {
    ClientDataSet ds;
    fillOnlineUsers(ds);
    // Taken before the loop, since reading all the records moves the dataset. These rows have
    // eleven columns, the calculated one included.
    const std::vector<QVariantList> written = allValues(ds);
    for (const DataPacketFormat format : {DataPacketFormat::Xml, DataPacketFormat::Binary}) {
        ClientDataSet back;
        back.loadFromBytes(ds.saveToBytes(format));
        ASSERT_EQ(back.fieldCount(), 10) << "calculated fields are not written";
        for (int i = 0; i < back.fieldCount(); ++i) {
            EXPECT_EQ(back.fieldDef(i), ds.fieldDef(i));
        }
        std::vector<QVariantList> read = allValues(back);
        // The loaded dataset has ten columns, so a NULL is added to each row to match the eleven
        // of the source. Without it the lists would differ in length alone.
        for (QVariantList& row : read) {
            row << QVariant(); // the calculated field, NULL without a handler
        }
        EXPECT_EQ(read, written);
        // Writing the loaded dataset again must give the same bytes, which also catches
        // differences that comparing values would miss, such as a lost attribute of a field.
        EXPECT_EQ(back.saveToBytes(format), ds.saveToBytes(format));
    }
}

TEST(DataPacketRoundTrip, APacketWrittenByHandReads) {
    ClientDataSet ds;
    ds.loadFromBytes(dataPacketFile(QStringLiteral("usermenu-by-hand.xml")));
    ASSERT_EQ(ds.fieldCount(), 11);
    EXPECT_EQ(ds.fieldDef(0), FieldDef::autoInc(QStringLiteral("ROWID")).asReadOnly());
    EXPECT_EQ(ds.fieldDef(1), FieldDef::integer(QStringLiteral("AAPPID")).asRequired());
    EXPECT_EQ(ds.fieldDef(4), FieldDef::text(QStringLiteral("ACAPTION"), 10)); // string.uni: bytes
    EXPECT_EQ(ds.fieldDef(6), FieldDef::memo(QStringLiteral("AHELPTEXT")));
    EXPECT_EQ(ds.fieldDef(7), FieldDef::timestamp(QStringLiteral("SESSIONTIME")));
    EXPECT_EQ(ds.fieldDef(9), FieldDef::decimal(QStringLiteral("APRICE"), 10, 2));

    const QVariant null;
    // Absent values are expected as invalid QVariants, while the third record's empty text is a
    // value. The blob has an explicit length because of its zero byte. Decimals are compared as
    // numbers here, and the text check below covers the digits of one of them.
    const std::vector<QVariantList> expected = {
        {1, 10, -1, QStringLiteral("#"), QStringLiteral("Orders & D"), null, null, utc(2024, 3, 15),
         true, null, null},
        {2, 11, 10, QStringLiteral("($OBJ)/Orders.kvx"), QStringLiteral("Café \"1\""),
         QByteArray("\x00\x01\x02\xff\xfe\x3c", 6),
         QStringLiteral("Bestellen – Übersicht\r\nzweite Zeile"), utc(2024, 3, 15, 14, 30, 5),
         false, 12.5, 1000.0},
        {3, 12, null, QStringLiteral(""), null, null, null, utc(1999, 12, 31, 23, 59, 59, 999),
         null, -0.01, -0.25},
    };
    EXPECT_EQ(allValues(ds), expected);
    ds.last();
    EXPECT_EQ(ds.asString(9), QStringLiteral("-0.01")) << "-0.005 rounds away from zero";
}

// A file written by another program from the documented binary layout alone.
TEST(DataPacketRoundTrip, ABinaryFileWrittenFromTheLayoutReadsAndIsWrittenAlike) {
    const QByteArray file =
        dataPacketFile(QStringLiteral("online-users-written-from-the-layout.cds"));
    ClientDataSet ds;
    ds.loadFromBytes(file);
    ASSERT_EQ(ds.fieldCount(), 10);
    EXPECT_EQ(ds.fieldDef(0), FieldDef::autoInc(QStringLiteral("ROWID")).asReadOnly());
    EXPECT_EQ(ds.fieldDef(1), FieldDef::integer(QStringLiteral("USER_ID")).asRequired());
    EXPECT_EQ(ds.fieldDef(3), FieldDef::decimal(QStringLiteral("ISONLINE"), 15, 9));
    const QVariant null;
    EXPECT_EQ(allValues(ds),
              (std::vector<QVariantList>{
                  {1, 7, QStringLiteral("Ann & <Bo> ü"), 1.5, utc(2024, 3, 15, 14, 30, 5, 250),
                   22.5, qlonglong(-9007199254740993), QByteArray("\x00\x01\xff", 3),
                   QStringLiteral("hi\r\n"), true},
                  {2, 8, null, null, null, null, null, null, null, null}}));
    // Equal bytes in this direction mean that the writer follows the layout exactly, NULL values
    // included, and not just in a form that its own reader accepts.
    EXPECT_EQ(ds.saveToBytes(DataPacketFormat::Binary), file);
}

TEST(DataPacketRoundTrip, DeclaredFieldsTakeTheirValuesFromAPacketByName) {
    ClientDataSet source;
    for (const FieldDef& def : userMenuFields()) {
        source.addField(def);
    }
    source.createDataSet();
    appendRecord(source, {5, -1, QStringLiteral("app"), QStringLiteral("#"), QByteArray("ico"),
                          QStringLiteral("Orders and deliveries"), QStringLiteral("{x}"),
                          QStringLiteral("IOrders"), QStringLiteral("help")});

    for (const DataPacketFormat format : {DataPacketFormat::Xml, DataPacketFormat::Binary}) {
        ClientDataSet menu; // fewer fields, another order, another letter case, shorter text
        // The size declared here wins over the packet's 255: "Orders and deliveries" is cut to its
        // first six characters, "Orders".
        menu.addField(FieldDef::text(QStringLiteral("acaption"), 6));
        // An automatic increment field accepts a plain integer column and keeps the packet's
        // value, 5, instead of numbering the record itself.
        menu.addField(FieldDef::autoInc(QStringLiteral("AAPPID")));
        // The packet has no such column, which is no error for a calculated field. A data field
        // without a column is refused, as the last case of this loop shows.
        menu.addField(FieldDef::text(QStringLiteral("cLABEL"), 20).asCalculated());
        menu.loadFromBytes(source.saveToBytes(format));
        ASSERT_EQ(menu.fieldCount(), 3);
        EXPECT_EQ(menu.fieldDef(0).size, 6);
        EXPECT_EQ(allValues(menu),
                  (std::vector<QVariantList>{{QStringLiteral("Orders"), 5, QVariant()}}));

        // The integer could be shown as text, but types aren't converted while loading. The
        // message names both types, so it is clear which side has to change.
        ClientDataSet mistyped;
        mistyped.addField(FieldDef::text(QStringLiteral("AAPPID"), 10));
        try {
            mistyped.loadFromBytes(source.saveToBytes(format));
            ADD_FAILURE() << "a text field took an integer column";
        } catch (const EDataPacketError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Field 'AAPPID' is of type integer in the data "
                                                  "packet, of type text in the dataset"));
        }
        // The first field matches the packet and the second has no column there. The load must
        // fail as a whole and leave the dataset closed, not open with part of its fields.
        ClientDataSet missing;
        missing.addField(FieldDef::integer(QStringLiteral("AAPPID")));
        missing.addField(FieldDef::integer(QStringLiteral("AORDER")));
        EXPECT_THROW(missing.loadFromBytes(source.saveToBytes(format)), EDataPacketError);
        EXPECT_FALSE(missing.isActive());
    }
}

TEST(DataPacketRoundTrip, TheFileNameChoosesTheFormatAndTheContentIsRecognised) {
    TestEnvironment env;
    ClientDataSet ds;
    fillOnlineUsers(ds);
    // The extension in capitals must still choose XML.
    const QString xml = env.path(QStringLiteral("oh.XML"));
    const QString binary = env.path(QStringLiteral("usermenu.cds"));
    ds.saveToFile(xml);
    ds.saveToFile(binary);
    EXPECT_TRUE(env.readFile(QStringLiteral("oh.XML")).startsWith("<?xml"));
    EXPECT_TRUE(env.readFile(QStringLiteral("usermenu.cds")).startsWith("KVCDS\x1A\r\n"));
    // The last extension alone decides, so a name with .xml in the middle gets the binary format.
    EXPECT_EQ(ClientDataSet::formatForFileName(QStringLiteral("a.xml.bak")),
              DataPacketFormat::Binary);
    for (const QString& path : {xml, binary}) {
        ClientDataSet back;
        back.loadFromFile(path);
        EXPECT_EQ(back.recordCount(), 2);
    }
}

TEST(DataPacketRoundTrip, AFailedSaveLeavesTheOldFile) {
    TestEnvironment env;
    ClientDataSet ds;
    ds.addField(FieldDef::text(QStringLiteral("ORDNO"), 10));
    ds.createDataSet();
    appendRecord(ds, {QStringLiteral("A1")});
    const QString path = env.path(QStringLiteral("oh.xml"));
    ds.saveToFile(path);
    // The bytes of the first good save are kept to compare with the file after the failed one.
    const QByteArray before = env.readFile(QStringLiteral("oh.xml"));

    appendRecord(ds, {QStringLiteral("bell\x07")}); // no XML 1.0 form
    try {
        // The first record could be written and the second can't, so this save fails partway
        // through the data. The message gives the field and the record, counted from 1.
        ds.saveToFile(path);
        ADD_FAILURE() << "a control character went into an XML packet";
    } catch (const EDataPacketError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Field 'ORDNO' of record 2")))
            << e.message().toStdString();
    }
    EXPECT_EQ(env.readFile(QStringLiteral("oh.xml")), before);
    // The listing includes hidden files, so a temporary file left behind by the failed save would
    // be noticed.
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("oh.xml")});
    // A format passed explicitly overrides the one the name suggests. The .xml file now holds
    // binary content, and loadFromFile still reads it because it goes by the content.
    ds.saveToFile(path, DataPacketFormat::Binary); // the binary format carries it
    ClientDataSet back;
    back.loadFromFile(path);
    back.last();
    EXPECT_EQ(back.value(0), QVariant(QStringLiteral("bell\x07")));
}

} // namespace
} // namespace kv::test
