// Bad packets and files: each is refused with a message that says where it went wrong, and
// the dataset that was asked to load it stays as it was.
#include "DataSetTestSupport.h"
#include "common/Exceptions.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace kv::test {
namespace {

using namespace dataset;

// A dataset holding the hand-written menu, and a check that a failed load left it so.
class LoadFailure : public ::testing::Test {
protected:
    // The index puts the records in AAPPID order, and the last of the three becomes current. The
    // snapshot is taken in that order. Since allValues moves the current record, last is called
    // again to set the position that the checks expect.
    void SetUp() override {
        ds.loadFromBytes(dataPacketFile(QStringLiteral("usermenu-by-hand.xml")));
        ds.setIndexFieldNames(QStringLiteral("AAPPID"));
        ds.last();
        before = allValues(ds);
        ds.last();
    }

    // Loads bytes, expects EDataPacketError containing fragment, and the dataset unchanged.
    void expectRefused(const QByteArray& bytes, const QString& fragment) {
        // Bytes that load by mistake are reported, yet the comparison below still runs and shows
        // what was altered. Another exception type isn't caught and fails the test. The fragment
        // may stand anywhere in the message, since text about the format can precede it.
        try {
            ds.loadFromBytes(bytes);
            ADD_FAILURE() << "loaded; expected: " << fragment.toStdString();
        } catch (const EDataPacketError& e) {
            EXPECT_TRUE(e.message().contains(fragment))
                << e.message().toStdString() << "\n  expected: " << fragment.toStdString();
        }
        expectUnchanged();
    }

    // Position and current value are checked before allValues, because that call moves the current
    // record. Position 2 is the third record, whose AAPPID is 12. The closing last restores the
    // position, so the check can be repeated after each failed load in a loop.
    void expectUnchanged() {
        EXPECT_TRUE(ds.isActive());
        EXPECT_EQ(ds.fieldCount(), 11);
        EXPECT_EQ(ds.position(), 2);
        EXPECT_EQ(ds.value(1), QVariant(12));
        EXPECT_EQ(allValues(ds), before);
        ds.last();
    }

    ClientDataSet ds;
    std::vector<QVariantList> before;
};

TEST_F(LoadFailure, BadXmlPacketsAreRefusedNamingWhatIsWrong) {
    // Rows are counted from 1. Some values are wrong by a small margin: 2147483648 is one more
    // than a 32-bit integer holds, 2023 has no 29 February, and '/w==' is valid base64 for the
    // byte FF, which UTF-8 doesn't allow. The field names 'AAPPID' and 'aappid' clash because
    // names are compared without letter case.
    const struct {
        const char* file;
        const char* fragment;
    } cases[] = {
        {"not-well-formed-unclosed-rowdata.xml", "not well-formed XML: the message ends inside"},
        {"doctype-entity-expansion.xml", "not well-formed XML: a document type declaration"},
        {"external-entity-reference.xml", "not well-formed XML: an unknown entity reference"},
        {"text-after-root.xml", "not well-formed XML: text after the root element"},
        {"root-not-datapacket.xml", "the root element is DATASET, not DATAPACKET"},
        {"version-missing.xml", "DATAPACKET must have Version=\"2.0\""},
        {"rowdata-missing.xml", "DATAPACKET has no ROWDATA element"},
        {"fields-empty.xml", "FIELDS declares no field"},
        {"unknown-field-type.xml", "field 'ASHAPE' has the unknown type 'geometry'"},
        {"unknown-field-subtype.xml", "field 'APIC' has the unknown type 'bin.hex' SUBTYPE "
                                      "'Graphics'"},
        {"unknown-field-attribute.xml", "a FIELD has the unknown attribute hidden"},
        {"nested-dataset-field.xml", "a FIELD holds content (nested datasets are not read)"},
        {"field-names-differ-only-in-case.xml", "names the field 'aappid' twice"},
        {"field-name-not-a-name.xml", "the field name 'A B' is not valid"},
        {"field-name-not-ascii.xml", "the field name 'NAAMé' is not valid"},
        {"string-without-width.xml", "field 'ACAPTION' has no size"},
        {"string-width-zero.xml", "field 'ACAPTION' has WIDTH '0'; 1 to 32767 is expected"},
        {"row-with-undeclared-attribute.xml", "row 2 has the attribute AEXTRA, which is no field"},
        {"row-with-rowstate-change-log.xml", "row 1 has the attribute RowState, which is no field"},
        {"row-with-attribute-twice.xml", "row 1 has field AAPPID twice"},
        {"row-with-content.xml", "row 1 is not an empty ROW element"},
        {"rowdata-with-other-element.xml", "row 2 is not an empty ROW element"},
        {"i4-value-not-a-number.xml", "row 2: 'abc' is not a valid integer value for field "
                                      "'AAPPID'"},
        {"i4-value-out-of-range.xml", "row 1: '2147483648' is not a valid integer value"},
        {"i4-value-with-spaces.xml", "row 1: ' 1' is not a valid integer value"},
        {"string-not-utf8.xml", "is not a valid text value for field 'ACAPTION'"},
        {"blob-not-base64.xml", "row 1: 'AAE*' is not a valid blob value for field 'AICON'"},
        {"blob-base64-with-line-break.xml", "is not a valid blob value for field 'AICON'"},
        {"memo-not-utf8.xml", "row 1: '/w==' is not a valid memo value for field 'AHELPTEXT'"},
        {"timestamp-impossible-date.xml", "'20230229T10:00:00000' is not a valid timestamp value"},
        {"timestamp-iso-form.xml", "'2024-03-15T10:00:00' is not a valid timestamp value"},
        {"boolean-not-a-boolean.xml", "'yes' is not a valid boolean value for field 'AACTIVE'"},
        {"fixed-too-many-digits.xml", "'1234.5' is not a valid decimal value for field 'APRICE'"},
        {"fixed-with-exponent.xml", "'1e3' is not a valid decimal value"},
        {"float-not-finite.xml", "'inf' is not a valid float value for field 'AGUP'"},
    };
    // The same dataset takes all the packets in turn, so a change left behind by one of them is
    // found right after it, under that file's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expectRefused(dataPacketFile(QStringLiteral("bad/") + QString::fromLatin1(c.file)),
                      QString::fromUtf8(c.fragment));
    }
}

TEST_F(LoadFailure, AFileThatFailsNamesItsPath) {
    const QString path = QStringLiteral(KVEBIZ_TEST_DATA "/dataset/bad/i4-value-not-a-number.xml");
    try {
        ds.loadFromFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const EDataPacketError& e) {
        // Loading from a file puts the path before the message that the same bytes give without
        // one, so the reader learns both the file and the row.
        EXPECT_TRUE(e.message().startsWith(path + QStringLiteral(": XML data packet: row 2")))
            << e.message().toStdString();
    }
    expectUnchanged();
}

TEST_F(LoadFailure, BytesOfNoKnownFormatAndPacketsPastTheCapAreRefused) {
    expectRefused(QByteArray(), QStringLiteral("The data packet is empty"));
    expectRefused("PK\x03\x04", QStringLiteral("neither an XML data packet nor a binary dataset"));
    // The block starts like an XML packet, so its beginning gives no reason to refuse it and the
    // message must name the size. The limit of 67108864 bytes is 64 x 1024 x 1024.
    QByteArray huge(100'000'000, ' ');
    huge.replace(0, 5, "<?xml");
    expectRefused(huge, QStringLiteral("The data packet is 100000000 bytes; at most 67108864 "
                                       "bytes are read"));

    TestEnvironment env;
    QFile sparse(env.path(QStringLiteral("huge.cds")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(100'000'000)); // a hole: nothing is written
    sparse.close();
    // For a file the limit is reported as an error of opening it, which is another exception type
    // than expectRefused catches, so this case has its own try block.
    try {
        ds.loadFromFile(sparse.fileName());
        ADD_FAILURE() << "loaded a 100 MB file";
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("It is larger than 67108864 bytes")))
            << e.message().toStdString();
    }
    expectUnchanged();
}

// A binary file with the fields ID integer, NAME text 10, ON boolean, AT timestamp, X float
// and one record (5, "Ann", true, 2024-03-15, 1.5). Offsets follow the documented layout:
// a 20-byte header, descriptors of 10 + name bytes, then per value 4 length bytes and the value.
class BinaryFailure : public LoadFailure {
protected:
    static constexpr int kIdType = 20;       // first descriptor
    // A descriptor has four bytes before the name, and the size field follows the name. Its place
    // therefore depends on the name's length: 4 + 2 for ID, 4 + 4 for NAME.
    static constexpr int kIdSize = 20 + 6;   // its size field
    static constexpr int kNameSize = 32 + 8; // NAME's descriptor starts at 32
    static constexpr int kOnName = 46 + 4;   // ON's descriptor starts at 46
    // The descriptors take 12, 14, 12, 12 and 11 bytes, so they start at 20, 32, 46, 58 and 70,
    // and the record starts at 81.
    static constexpr int kRecord = 81;       // after X's descriptor (70 + 11)
    // ID takes 4 length bytes and 4 value bytes, and NAME has 4 length bytes of its own, so "Ann"
    // starts at 81 + 8 + 4 = 93. In the same way the later values start at 100, 105 and 117.
    static constexpr int kNameValue = kRecord + 8 + 4;
    static constexpr int kOnValue = kNameValue + 3 + 4;
    static constexpr int kAtValue = kOnValue + 1 + 4;
    static constexpr int kXValue = kAtValue + 8 + 4;

    // The offsets above hold for exactly these names, this field order and these values. A longer
    // name or text here would shift all that follows it.
    static QByteArray good() {
        ClientDataSet source;
        source.addField(FieldDef::integer(QStringLiteral("ID")));
        source.addField(FieldDef::text(QStringLiteral("NAME"), 10));
        source.addField(FieldDef::boolean(QStringLiteral("ON")));
        source.addField(FieldDef::timestamp(QStringLiteral("AT")));
        source.addField(FieldDef::floating(QStringLiteral("X")));
        source.createDataSet();
        appendRecord(source, {5, QStringLiteral("Ann"), true,
                              QDateTime(QDate(2024, 3, 15), QTime(0, 0), Qt::UTC), 1.5});
        return source.saveToBytes(DataPacketFormat::Binary);
    }

    // Overwrites as many bytes as the argument's type has, so callers must pass the width of the
    // field: quint16(2) changes two bytes and quint32(0) four. The copy isn't checked against the
    // end of the file. Values are stored with the lowest byte first on any machine.
    template <typename T> static QByteArray patched(int at, T value) {
        QByteArray bytes = good();
        value = qToLittleEndian(value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    }
    // Replaces as many bytes as the text has, without its closing zero, so the file keeps its
    // length and later offsets stay valid. String literals choose this overload over the template.
    static QByteArray patched(int at, const char* text) {
        QByteArray bytes = good();
        bytes.replace(at, qsizetype(std::strlen(text)), text);
        return bytes;
    }
};

// Guards the constants the other tests rely on. If the layout moved, the patches would hit other
// bytes and the refusals would be for the wrong reason. The file must end 8 bytes after X starts,
// at 125.
TEST_F(BinaryFailure, TheLayoutOffsetsAreRight) {
    const QByteArray bytes = good();
    EXPECT_EQ(bytes.size(), kXValue + 8);
    EXPECT_EQ(bytes.mid(kNameValue, 3), QByteArray("Ann"));
    EXPECT_EQ(bytes.mid(kOnName, 2), QByteArray("ON"));
    ClientDataSet back;
    back.loadFromBytes(bytes);
    EXPECT_EQ(back.value(4), QVariant(1.5));
}

TEST_F(BinaryFailure, BadBinaryFilesAreRefusedNamingWhatIsWrong) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The header holds the format version at byte 8, flags at 10, the field count at 12 and the
    // record count at 16. The flags message says byte 12 because two bytes have been read by then.
    // In the text case C3 opens a two-byte character that '(' can't complete. With an ID length of
    // 3, reading goes on one byte early: the next length comes from 00 03 00 00, which is 768, far
    // past the end.
    const struct {
        const char* label;
        QByteArray bytes;
        const char* fragment;
    } cases[] = {
        {"future version", patched(8, quint16(2)),
         "the file has format version 2, newer than version 1, which this program reads"},
        {"version zero", patched(8, quint16(0)), "format version 0 is not valid"},
        {"flags", patched(10, quint16(1)), "unknown flags (at byte 12)"},
        {"no fields", patched(12, quint32(0)), "0 fields; 1 to 1024 are read"},
        {"too many fields", patched(12, quint32(5000)), "5000 fields; 1 to 1024 are read"},
        {"record count past the bytes", patched(16, quint32(0xFFFFFFFF)),
         "4294967295 records announced, more than the file can hold"},
        {"unknown type", patched(kIdType, quint8(11)), "field 'ID' has the unknown type 11"},
        {"unknown attribute bits", patched(kIdType + 1, quint8(4)),
         "field 'ID' has unknown attributes 4"},
        {"size on an integer", patched(kIdSize, quint32(5)),
         "field 'ID' has sizes its type does not have"},
        {"text of size 0", patched(kNameSize, quint32(0)),
         "Field 'NAME' has the size 0; a text field holds 1 to 32767 characters"},
        {"field names differing in case", patched(kOnName, "id"), "names the field 'id' twice"},
        {"field name not a name", patched(kOnName, "O:"), "field 3 has no valid name"},
        {"text not UTF-8", patched(kNameValue, "\xC3("),
         "record 1: the value of field 'NAME' is not a valid text"},
        {"boolean 2", patched(kOnValue, quint8(2)),
         "record 1: the value of field 'ON' is not a valid boolean"},
        {"timestamp past 9999", patched(kAtValue, std::numeric_limits<qint64>::max()),
         "record 1: the value of field 'AT' is not a valid timestamp"},
        {"float not a number", patched(kXValue, nan),
         "record 1: the value of field 'X' is not a valid float"},
        {"integer of 3 bytes", patched(kRecord, quint32(3)), "the file ends inside"},
        {"a byte after the last record", good() + '\0', "1 bytes after the last record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectRefused(c.bytes, QString::fromUtf8(c.fragment));
    }
}

TEST_F(BinaryFailure, EveryTruncationIsRefused) {
    const QByteArray bytes = good();
    // Tries the lengths from 0 to one less than the whole file, so cuts inside the header, the
    // descriptors, a length and a value are all covered. The full length is left out because it
    // loads.
    for (qsizetype size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_THROW(ds.loadFromBytes(bytes.left(size)), EDataPacketError);
    }
    // One check after the loop is enough: a cut file that had loaded would have replaced the
    // fields and records.
    expectUnchanged();
}

} // namespace
} // namespace kv::test
