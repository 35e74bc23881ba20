// The platform's data packet writer: what it writes, and the values it refuses.
#include "DataPacketReading.h"
#include "server/DataPacketWriter.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using platform::DataPacketWriter;
using platform::PacketFieldType;
using platform::PacketValue;

// One field of each type the tests use. The numbers are the width and the decimals, the flags
// required and read-only: RATE holds five digits, two of them behind the point.
const std::vector<platform::PacketField>& fields() {
    static const std::vector<platform::PacketField> list = {
        {"ID", PacketFieldType::Integer, 0, 0, true},
        {"NAME", PacketFieldType::String, 4},
        {"RATE", PacketFieldType::Decimal, 5, 2, false, true},
        {"ICON", PacketFieldType::Binary},
        {"NOTE", PacketFieldType::Memo},
        {"AT", PacketFieldType::DateTime}};
    return list;
}

TEST(DataPacketWriter, WritesTheLayoutWithNullsAbsent) {
    DataPacketWriter packet(fields());
    // NAME is four characters but five UTF-16 units, as the emoji takes a surrogate pair, so its
    // width of 4 must be counted in code points. The explicit size of 2 keeps the zero byte in
    // ICON.
    packet.addRow({7, QStringLiteral("\"<\t\U0001F600"), QStringLiteral("-123.45"),
                   QByteArray("\0\xff", 2), QStringLiteral("Ä\r\n"),
                   QDateTime(QDate(2024, 1, 31), QTime(15, 5, 9, 7), Qt::OffsetFromUTC, 3600)});
    // An empty string or byte array is a value and is written as an empty attribute; only {} is
    // NULL. RATE also takes a plain integer.
    packet.addRow({-1, QString(), 0, QByteArray(), {}, {}});
    EXPECT_EQ(packet.rowCount(), 2);
    const Packet read = readPacket(packet.toBytes());
    EXPECT_EQ(read.fields,
              (std::vector<std::string>{"ID i4 required=true", "NAME string WIDTH=4",
                                        "RATE fixed DECIMALS=2 WIDTH=5 readonly=true",
                                        "ICON bin.hex SUBTYPE=Binary", "NOTE bin.hex SUBTYPE=Text",
                                        "AT SQLdateTime"}));
    // Stops here on a wrong count, since the rows are indexed next.
    ASSERT_EQ(read.rows.size(), 2u);
    // AT comes out in UTC with the milliseconds joined to the seconds: 15:05:09.007 at one hour
    // ahead becomes 14:05:09007.
    EXPECT_EQ(read.rows[0],
              (Attributes{{"ID", "7"},
                          {"NAME", "\"<\t\xF0\x9F\x98\x80"},
                          {"RATE", "-123.45"},
                          {"ICON", "AP8="},
                          {"NOTE", QByteArray("\xC3\x84\r\n").toBase64().toStdString()},
                          {"AT", "20240131T14:05:09007"}}));
    EXPECT_EQ(read.rows[1], (Attributes{{"ID", "-1"}, {"NAME", ""}, {"RATE", "0"}, {"ICON", ""}}));
}

TEST(DataPacketWriter, RefusesValuesThatDoNotFitTheirFieldAndKeepsNoPartOfTheRow) {
    // A row at the limits that must pass: NAME fills its width of 4 and RATE is the largest value
    // of precision 5 and scale 2. Each case swaps in one bad value, so the refusal can only come
    // from that field. 1000 fails because two of the five digits are kept for decimals, leaving
    // three in front.
    const PacketValue ok[] = {
        1,         QStringLiteral("abcd"),         QStringLiteral("999.99"), QByteArray(),
        QString(), QDateTime::currentDateTimeUtc()};
    const struct {
        size_t field;
        PacketValue value;
        const char* message;
    } cases[] = {
        {0, {}, "Row 1, field ID: NULL in a required field"},
        {0, QStringLiteral("1"), "Row 1, field ID: not an integer"},
        {1, QStringLiteral("abcde"), "Row 1, field NAME: longer than 4 characters"},
        {1, QStringLiteral("a\x01"), "Row 1, field NAME: holds characters XML cannot carry"},
        {1, QString(QChar(0xD800)), "Row 1, field NAME: holds characters XML cannot carry"},
        {2, QStringLiteral("1000"), "Row 1, field RATE: not a decimal of precision 5 and scale 2"},
        {2, QStringLiteral("1.234"), "Row 1, field RATE: not a decimal of precision 5 and scale 2"},
        {2, QStringLiteral("1e3"), "Row 1, field RATE: not a decimal of precision 5 and scale 2"},
        {2, QStringLiteral("1."), "Row 1, field RATE: not a decimal of precision 5 and scale 2"},
        {2, QStringLiteral(".5"), "Row 1, field RATE: not a decimal of precision 5 and scale 2"},
        {3, QStringLiteral("x"), "Row 1, field ICON: not bytes"},
        {5, QDateTime(), "Row 1, field AT: not a valid date and time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh writer for each case, which is why every message says row 1.
        DataPacketWriter packet(fields());
        std::vector<PacketValue> row(std::begin(ok), std::end(ok));
        row[c.field] = c.value;
        try {
            packet.addRow(row);
            ADD_FAILURE() << "accepted";
        } catch (const platform::EDataPacketError& e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
        // The bad field may come after good ones, so both the count and the written packet must
        // show that nothing of the row was kept.
        EXPECT_EQ(packet.rowCount(), 0);
        EXPECT_TRUE(readPacket(packet.toBytes()).rows.empty());
        // The writer stays usable after a refusal: the good row goes in and is the only one.
        packet.addRow({ok, ok + 6});
        EXPECT_EQ(readPacket(packet.toBytes()).rows.size(), 1u);
    }
}

} // namespace
} // namespace kv::test
