// The local order storage: its display and calculation rules as tables, the storage with a
// fake image service, and the agent storing orders from kvplatform with their pictures.
#include "catalogue/CatalogueContract.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "kernel/KVDateUtils.h"
#include "kernel/KVEBizClientSettings.h"
#include "kernel/OrderStorageRules.h"
#include "os/ProtectedData.h"
#include "server/CatalogueImages.h"
#include "server/PlatformFixture.h"
#include "soap/SoapErrors.h"
#include "support/PreviewOnlyCatalogue.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

namespace kv::test {
namespace {

using dataset::ClientDataSet;

// ---- rules ---------------------------------------------------------------------------------

TEST(OrderStorageRules, DatesAndWeeksShowInTheCustomersForm) {
    // Both functions cut the text by position and check nothing: four characters of year, two of
    // month or week, two of day. "202411" has no day, so the date starts with a bare dash, and the
    // letters in "2024AB" are shown as they are. An empty value gives an empty date, but the week
    // keeps its frame, "Week /".
    const struct {
        const char* value;
        const char* date;
        const char* week;
    } cases[] = {
        {"20240315", "15-03-2024", "Week 03/2024"},
        {"202411", "-11-2024", "Week 11/2024"},
        {"", "", "Week /"},
        {"2024AB", "-AB-2024", "Week AB/2024"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(orderDateDisplayText(QString::fromLatin1(c.value)), QLatin1String(c.date));
        EXPECT_EQ(orderWeekDisplayText(QString::fromLatin1(c.value)), QLatin1String(c.week));
    }
}

TEST(OrderStorageRules, StatusNumbers) {
    // A status's place in this list is its number, so the order matters: Active is 0 and
    // OrderNotFound is 8.
    const char* statuses[] = {
        "Active",    "SelectedForDelivery", "DeliveryInProgress",   "Invoiced",     "Cancelled",
        "InProcess", "AvailabilityProblem", "OrderEntryNotAllowed", "OrderNotFound"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(orderStatusNumber(QLatin1String(statuses[i]), QString()), i) << statuses[i];
    }
    // Names are compared with their case, and an unknown name gives no number at all instead of a
    // default.
    EXPECT_EQ(orderStatusNumber(QStringLiteral("active"), QString()), std::nullopt);
    EXPECT_EQ(orderStatusNumber(QStringLiteral("Unknown"), QStringLiteral(" ")), std::nullopt);
    // An asterisk overrides the status: Invoiced would be 3 but becomes 10, and so does a name
    // that has no number. A blank in its place, as above, has no effect.
    EXPECT_EQ(orderStatusNumber(QStringLiteral("Invoiced"), QStringLiteral("*")), 10);
    EXPECT_EQ(orderStatusNumber(QStringLiteral("Unknown"), QStringLiteral("*")), 10);
}

TEST(OrderStorageRules, WeekArithmeticAtTheEdgesOfTheYear) {
    // Weeks follow ISO 8601, so week 1 may start in the old year: 202501 begins on 30 December
    // 2024. An unreadable week counts as 1 and an unreadable year as 2001. A week number past the
    // year's end simply runs on: 2025 has 52 weeks, and 202553 gives 29 December, the Monday of
    // 2026's first week.
    const struct {
        const char* weekText;
        QDate monday;
    } mondays[] = {
        {"202401", QDate(2024, 1, 1)},   {"202411", QDate(2024, 3, 11)},
        {"202101", QDate(2021, 1, 4)},   {"202201", QDate(2022, 1, 3)},
        {"202701", QDate(2027, 1, 4)},   {"202053", QDate(2020, 12, 28)},
        {"202501", QDate(2024, 12, 30)}, {"202152", QDate(2021, 12, 27)},
        {"2024AB", QDate(2024, 1, 1)},   {"ABCD01", QDate(2001, 1, 1)},
        {"000000", dayZero()},           {"202553", QDate(2025, 12, 29)},
    };
    for (const auto& c : mondays) {
        SCOPED_TRACE(c.weekText);
        EXPECT_EQ(dateOfWeekText(QLatin1String(c.weekText)), c.monday);
    }
    // The year in the result is the week's year, not the date's: 1 January 2021 falls in 202053.
    // Unreadable parts become year 2001, month 1 or day 1, so "2024AB15" is read as 15 January
    // 2024, in week 3. Parts that are numbers but form no date, such as 29 February 2023, end in
    // week 52 of 1899.
    const struct {
        const char* date;
        const char* weekText;
    } weeks[] = {
        {"20240315", "202411"}, {"20241230", "202501"}, {"20210101", "202053"},
        {"20220102", "202152"}, {"20240229", "202409"}, {"20230229", "189952"},
        {"00000000", "189952"}, {"99999999", "189952"}, {"2024AB15", "202403"},
        {"", "200101"},
    };
    for (const auto& c : weeks) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(weekTextOfDateText(QLatin1String(c.date)), QLatin1String(c.weekText));
    }
    // This form does not pad the week: 3 February 2025 lies in week 6 and gives "20256", where the
    // function above would write two digits. The two results cannot be compared as text.
    EXPECT_EQ(weekTextOfDate(QDate(2025, 2, 3)), QStringLiteral("20256"));
    EXPECT_EQ(weekTextOfDate(QDate(2024, 12, 30)), QStringLiteral("20251"));
    // Counts from the Monday of one week to the Monday of the other, not in elapsed days. Monday
    // 30 December and Saturday 28 December are two days apart, yet one week. The result is
    // positive when the first date is the later one.
    EXPECT_EQ(weeksBetween(QDate(2024, 12, 30), QDate(2024, 12, 28)), 1);
    EXPECT_EQ(weeksBetween(QDate(2024, 3, 11), QDate(2024, 1, 31)), 6);
    EXPECT_EQ(weeksBetween(QDate(2024, 1, 31), QDate(2024, 3, 11)), -6);
}

TEST(OrderStorageRules, LineNotes) {
    // A Wednesday in ISO week 5. The cases around it count their twelve weeks from here, up to
    // week 17.
    const QDate week5(2024, 1, 31);
    const struct {
        const char* name;
        // Holds the status, the delivery date, the planned week and the ordered and allocated
        // quantities, in this order.
        OrderLineFacts facts;
        // Passed in instead of read from the clock, so the expected notes stay true on any day.
        QDate today;
        const char* note;
    } cases[] = {
        {"ships later, within twelve weeks",
         {QStringLiteral("Active"), QStringLiteral("20240222"), QStringLiteral("202410"), 5, 5},
         week5,
         "Week 10-2024"},
        {"ships twenty weeks ahead",
         {QStringLiteral("Active"), QStringLiteral("20240222"), QStringLiteral("202425"), 5, 5},
         week5,
         "ASAP Week 17-2024"},
        {"nothing ordered",
         {QStringLiteral("DeliveryInProgress"), QStringLiteral("20240222"),
          QStringLiteral("202410"), 0, 0},
         week5,
         ""},
        {"short in delivery",
         {QStringLiteral("DeliveryInProgress"), QStringLiteral("20240222"),
          QStringLiteral("202408"), 5, 3},
         week5,
         "***"},
        {"short but active",
         {QStringLiteral("Active"), QStringLiteral("20240222"), QString(), 5, 3},
         week5,
         ""},
        {"fractional quantities compare as numbers",
         {QStringLiteral("SelectedForDelivery"), QString(), QString(), 2.5, 2},
         week5,
         "***"},
        {"fractional quantities, all allocated",
         {QStringLiteral("SelectedForDelivery"), QString(), QString(), 2.5, 2.5},
         week5,
         ""},
        {"week 1 of a year that starts in week 53, eighteen weeks off",
         {QStringLiteral("Active"), QStringLiteral("20200901"), QStringLiteral("202101"), 1, 1},
         QDate(2020, 9, 1),
         "ASAP Week 48-2020"},
        {"a delivery date in the next year's first week",
         {QStringLiteral("Active"), QStringLiteral("20241230"), QStringLiteral("202452"), 1, 1},
         QDate(2024, 12, 2),
         ""},
        {"twelve weeks ahead lies in the next year",
         {QStringLiteral("Active"), QStringLiteral("20241010"), QStringLiteral("202510"), 1, 1},
         QDate(2024, 10, 10),
         "ASAP Week 1-2025"},
        {"a week that is no number",
         {QStringLiteral("Active"), QStringLiteral("20240101"), QStringLiteral("2024AB"), 1, 1},
         week5,
         "Week AB-2024"},
    };
    // For an active line the planned week is shown when it lies after the week of the delivery
    // date: 20240222 is in week 8, so week 10 is shown. More than twelve weeks from today, the
    // note names the week twelve ahead instead: week 25 seen from week 5 becomes "ASAP Week
    // 17-2024". Three asterisks mark a line in delivery with fewer allocated than ordered.
    // Comparing week numbers without their years would break the cases around New Year.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orderLineNote(c.facts, c.today), QLatin1String(c.note));
    }
}

TEST(OrderStorageRules, FiguresAreNumbersOrConversionErrors) {
    EXPECT_DOUBLE_EQ(orderNumber(QStringLiteral("2.5")), 2.5);
    EXPECT_DOUBLE_EQ(orderNumber(QStringLiteral(" -3 ")), -3);
    // Twenty nines do not fit a 64-bit integer, so the text has to be read as a floating point
    // number from the start.
    EXPECT_DOUBLE_EQ(orderNumber(QStringLiteral("99999999999999999999")), 1e20);
    // Besides plain nonsense, this refuses an empty text, a decimal comma, a number beyond the
    // range of a double and the words for special values, which many converters accept.
    for (const char* bad : {"", "abc", "1,5", "1e400", "NaN", "inf"}) {
        SCOPED_TRACE(bad);
        try {
            orderNumber(QLatin1String(bad));
            ADD_FAILURE() << "converted";
        } catch (const EConvertError& e) {
            EXPECT_EQ(
                e.message(),
                QStringLiteral("'%1' is not a valid floating point value").arg(QLatin1String(bad)));
        }
    }
    EXPECT_TRUE(looksLikePicture(platform::demoPicture(QStringLiteral("x"), 2, 2)));
    // The PNG signature followed by filler is enough: the check looks at how the bytes begin and
    // does not decode a picture.
    EXPECT_TRUE(looksLikePicture(QByteArray("\x89PNG\r\n\x1a\n....")));
    EXPECT_FALSE(looksLikePicture(QByteArray("<html>not found</html>")));
    // WebP pictures also start with RIFF, so the first four bytes alone cannot decide.
    EXPECT_FALSE(looksLikePicture(QByteArray("RIFF....WAVE")));
}

// ---- the storage with a fake image service ---------------------------------------------------

// Pictures by code; a missing one is a fault, and the whole service can be down.
struct FakeImages {
    // The state lives outside the service because the storage gets its service from a factory. A
    // test can change the pictures or take the service down between two stores and still read the
    // count.
    std::map<QString, QByteArray> pictures;
    bool down = false;
    int calls = 0;
};

class FakeImageService : public PreviewOnlyCatalogue {
public:
    explicit FakeImageService(FakeImages& images) : m_images(images) {}
    int getArticleImagePreview(const QString& code, int imageNr, int maxSize,
                               QByteArray& aImg) override {
        // Counted before anything can fail, so refused and failed requests are part of the
        // expected numbers.
        ++m_images.calls;
        EXPECT_EQ(imageNr, 1);
        EXPECT_EQ(maxSize, 100);
        if (m_images.down) {
            // An unreachable service and a fault about one picture are thrown as different
            // classes, because the storage reacts differently: after this one it stops asking for
            // the rest of the store, after the other it goes on with the next code.
            throw ESOAPHTTPException(QStringLiteral("Connection refused"));
        }
        const auto found = m_images.pictures.find(code);
        if (found == m_images.pictures.end()) {
            throw ERemotableException(QStringLiteral("no picture of ") + code);
        }
        // A registered but empty picture is still answered with success, so the storage itself has
        // to notice that no bytes came.
        aImg = found->second;
        return 1;
    }

private:
    FakeImages& m_images;
};

// A line with a unit price of 10 and a discount of 25 percent, so its price is the ordered
// quantity times 7.5. Quantities are text, as in the order data, which lets tests pass values that
// are no numbers.
TKVMAIOrderLine line(const char* article, const char* ordered, const char* allocated = "0") {
    TKVMAIOrderLine l;
    l.ArticleNumber = QLatin1String(article);
    l.OrderedQty = QLatin1String(ordered);
    l.AllocatedQty = QLatin1String(allocated);
    l.GUP = QStringLiteral("10");
    l.Discount = QStringLiteral("25");
    return l;
}

class OrderStorage : public ::testing::Test {
protected:
    // Builds a storage whose surroundings all belong to the fixture: requests for lines are noted
    // instead of sent, pictures come from the fake, the day is fixed and failures are collected.
    // The callbacks keep a pointer to the fixture, so the storage must not outlive the test.
    TdmKVEBIZCCSTORAGE make(const QString& folder) {
        return TdmKVEBIZCCSTORAGE(
            folder, [this](const QString& c, const QString& o) { asked.emplace_back(c, o); },
            [this] { return std::make_unique<FakeImageService>(images); },
            [] { return QDate(2024, 1, 31); },
            [this](const std::exception& e) {
                // The program's own exceptions carry a class name that the tests compare. Others
                // are recorded by their text alone.
                const auto* own = dynamic_cast<const Exception*>(&e);
                reported << (own != nullptr
                                 ? own->className() + QStringLiteral(": ") + own->message()
                                 : QString::fromLatin1(e.what()));
            });
    }
    QString programFolder() const { return env.path(QStringLiteral("bin/")); }

    TestEnvironment env;
    FakeImages images;
    // The customer and order numbers that the storage asked lines for, in the order of asking.
    std::vector<std::pair<QString, QString>> asked;
    QStringList reported; // "<class>: <message>" of each failure the storage reported
};

TEST_F(OrderStorage, HeadersAreStoredCutAndShownAndTheFirstOrdersLinesAreAskedFor) {
    auto storage = make(programFolder());
    TKVMAIOrder o;
    // Longer than the field, which keeps ten characters. The cut number is also the one used in
    // the request for lines below.
    o.OrderNo = QStringLiteral("ORDER-NUMBER-TOO-LONG");
    o.CustNo = QStringLiteral("000222");
    o.OrderDate = QStringLiteral("20240315");
    o.OrderStat = QStringLiteral("Invoiced");
    o.Delayed = QStringLiteral("*");
    o.PlannedWeek = QStringLiteral("202411");
    o.SDW = QStringLiteral("2024AB");
    TKVMAIOrder second;
    second.OrderNo = QStringLiteral("B2");
    second.OrderStat = QStringLiteral("Active");
    second.CustComments = QStringLiteral("fragile");
    storage.storeOrderHeaders({o, second});

    ClientDataSet& h = storage.getOrderHeaders();
    ASSERT_EQ(h.recordCount(), 2);
    // Storing leaves the first order current, which decides whose lines are asked for.
    EXPECT_EQ(h.position(), 0);
    EXPECT_EQ(h.fieldByName(u"ORDNO").asString(), QStringLiteral("ORDER-NUMB"));
    EXPECT_EQ(h.fieldByName(u"ORDNO").displayLabel(), QStringLiteral("Order Nbr"));
    EXPECT_EQ(h.fieldByName(u"ORDDATE").displayText(), QStringLiteral("15-03-2024"));
    EXPECT_EQ(h.fieldByName(u"PLANNEDWEEK").displayText(), QStringLiteral("Week 11/2024"))
        << "the week is not cut to five characters";
    EXPECT_EQ(h.fieldByName(u"SDW").displayText(), QStringLiteral("Week AB/2024"));
    EXPECT_EQ(h.fieldByName(u"NODELBEFORE").displayText(), QString());
    // The order came without comments, and a single dot is stored in their place.
    EXPECT_EQ(h.fieldByName(u"COMMENTS").asString(), QStringLiteral("."));
    // Invoiced alone would give 3. The asterisk in Delayed makes it 10.
    EXPECT_EQ(h.fieldByName(u"calcSTATUS").asInteger(), 10);
    h.next();
    EXPECT_EQ(h.fieldByName(u"calcSTATUS").asInteger(), 0);
    EXPECT_EQ(h.fieldByName(u"COMMENTS").asString(), QStringLiteral("fragile"));
    // Two orders were stored but a single request went out, for the first of them.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(QStringLiteral("000222"), QStringLiteral("ORDER-NUMB")));

    // The reference h stays usable: the same dataset is emptied and refilled, not replaced.
    storage.storeOrderHeaders({});
    EXPECT_TRUE(h.isEmpty());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1], std::make_pair(QString(), QString())) << "an empty order is asked for";
}

TEST_F(OrderStorage, LinesGetPricesNotesAndOnePictureFetchPerCode) {
    auto storage = make(programFolder());
    const QByteArray red = platform::demoPicture(QStringLiteral("red"), 4, 4);
    // A picture code is the four characters from the article number's fourth on: TUL-RED-10 gives
    // -RED, TUL-NONE-1 gives -NON, and AB is too short and gives an empty code.
    images.pictures[QStringLiteral("-RED")] = red;
    // One byte over the limit, to test the boundary itself.
    images.pictures[QStringLiteral("-BIG")] = QByteArray(catalogue::kMaxPreviewBytes + 1, 'B');
    images.pictures[QStringLiteral("-TXT")] = QByteArray("<html>no picture</html>");
    images.pictures[QStringLiteral("")] = red;
    TKVMAIOrder order;
    order.OrderStat = QStringLiteral("DeliveryInProgress");
    // The header comes first because a line's note depends on the status of its order. Without
    // DeliveryInProgress the asterisks expected below would not appear.
    storage.storeOrderHeaders({order});

    images.pictures[QStringLiteral("-NIL")] = QByteArray();
    TKVMAIOrderLine first = line("TUL-RED-10", "3");
    first.OderNumber = QStringLiteral("B7");
    // Ten lines with six different codes. TUL-RED-10 and TUL-NONE-1 occur twice, and articles of
    // different groups share -RED and -NON, so both the cache and the list of failures meet
    // repetitions.
    storage.storeOrderLines({first, line("ROS-RED-20", "5", "3"), line("TUL-NONE-1", "2.5", "2.5"),
                             line("XXX-BIG", "1"), line("XXX-TXT", "1", "1"), line("AB", "0"),
                             line("TUL-RED-10", "-1"), line("TUL-NONE-1", "1"),
                             line("ROS-NONE-2", "1"), line("XXX-NIL", "1")});
    ClientDataSet& d = storage.getOrderDetails();
    ASSERT_EQ(d.recordCount(), 10) << "failed pictures leave the lines stored";
    EXPECT_EQ(images.calls, 6) << "-RED, -NON, -BIG, -TXT, -NIL and the empty code, once each";
    // Failures are listed by article while pictures are fetched by code. TUL-NONE-1 is on two
    // lines but listed once, and ROS-NONE-2 gets an entry of its own although its code was never
    // asked for again.
    const QStringList missing = {
        QStringLiteral("TUL-NONE-1: no picture of -NON"),
        QStringLiteral("XXX-BIG: the picture of %1 bytes is too big for a preview")
            .arg(catalogue::kMaxPreviewBytes + 1),
        QStringLiteral("XXX-TXT: the answer is no picture"),
        QStringLiteral("ROS-NONE-2: no picture of -NON"),
        QStringLiteral("XXX-NIL: the image service sent no picture"),
    };
    EXPECT_EQ(storage.imageFailures(), missing) << "each article once, in the order of the lines";
    // One report covers the whole store. Its order number comes from the lines, where the first
    // one alone has it.
    EXPECT_EQ(reported, QStringList(QStringLiteral("EArticlePictureError: ") +
                                    missingPicturesMessage(QStringLiteral("B7"), missing)));

    d.first();
    // The code follows the current record of the lines, so the checks below step through the
    // dataset and ask again.
    EXPECT_EQ(storage.getImageCode(), QStringLiteral("-RED"));
    EXPECT_EQ(d.fieldByName(u"ARTIMG").asBytes(), red);
    // 3 pieces at 10 less 25 percent make 22.5. The stored value is a plain number, and the
    // currency sign and two decimals belong to the display text.
    EXPECT_DOUBLE_EQ(d.fieldByName(u"cLINEPRICE").asFloat(), 22.5);
    EXPECT_EQ(d.fieldByName(u"cLINEPRICE").displayText(), QStringLiteral("€ 22.50"));
    EXPECT_EQ(d.fieldByName(u"GUP").displayText(), QStringLiteral("€ 10.00"));
    EXPECT_EQ(d.fieldByName(u"DISCOUNT").displayText(), QStringLiteral("25.00%"));
    // Three were ordered and none allocated, in an order that is in delivery.
    EXPECT_EQ(d.fieldByName(u"cLINEINFO").asString(), QStringLiteral("***"));
    d.next();
    EXPECT_EQ(d.fieldByName(u"ARTIMG").asBytes(), red) << "the same code, from the cache";
    d.next();
    EXPECT_TRUE(d.fieldByName(u"ARTIMG").isNull());
    EXPECT_EQ(d.fieldByName(u"cLINEINFO").asString(), QString());
    d.next();
    EXPECT_TRUE(d.fieldByName(u"ARTIMG").isNull()) << "a picture too big for a preview";
    d.next();
    EXPECT_TRUE(d.fieldByName(u"ARTIMG").isNull()) << "an answer that is no picture";
    d.next();
    // The number is too short to hold a code. The result is an empty text, not an error.
    EXPECT_EQ(storage.getImageCode(), QString());
    EXPECT_EQ(d.fieldByName(u"ARTICLENO").displayText(), QStringLiteral("AB"));
    d.next(); // the second TUL-RED-10 line
    // A negative quantity gives a negative price, -1 times 7.5, and no shortage mark, since -1 is
    // not more than the 0 allocated.
    EXPECT_DOUBLE_EQ(d.fieldByName(u"cLINEPRICE").asFloat(), -7.5);
    EXPECT_EQ(d.fieldByName(u"cLINEINFO").asString(), QString());

    images.down = true;
    images.calls = 0;
    reported.clear();
    // The three articles have three different codes, so the single call counted below cannot be
    // the cache's doing. The remaining lines are still stored, and their failures repeat the first
    // error's text.
    storage.storeOrderLines({line("AAA-X1-1", "1"), line("AAA-X2-1", "1"), line("AAA-X3-1", "1")});
    EXPECT_EQ(d.recordCount(), 3);
    EXPECT_EQ(images.calls, 1) << "an unreachable service is not asked again within one store";
    EXPECT_EQ(storage.imageFailures(),
              QStringList({QStringLiteral("AAA-X1-1: Connection refused"),
                           QStringLiteral("AAA-X2-1: Connection refused"),
                           QStringLiteral("AAA-X3-1: Connection refused")}));
    EXPECT_EQ(reported.size(), 1);

    // Every picture there: nothing to tell.
    images.down = false;
    reported.clear();
    // The list of failures belongs to the latest store: the three entries from before are gone.
    storage.storeOrderLines({line("TUL-RED-10", "1")});
    EXPECT_TRUE(storage.imageFailures().isEmpty());
    EXPECT_TRUE(reported.isEmpty()) << reported.join(u'\n').toStdString();
}

TEST(OrderStorageRules, TheMissingPicturesNoticeNamesEachArticleUpToItsLimit) {
    const auto failures = [](int count) {
        QStringList list;
        for (int i = 1; i <= count; ++i) {
            list << QStringLiteral("A-%1: gone").arg(i);
        }
        return list;
    };
    // The number of lines is the heading, up to 50 articles, and a closing line when some are left
    // over: 57 failures give 1 + 50 + 1 = 52. The heading still counts all 57.
    const struct {
        int count;
        const char* first;
        const char* last;
        int lines;
    } cases[] = {
        {1, "No preview picture could be stored for 1 article of order \"%O\":", "A-1: gone", 2},
        {3, "No preview picture could be stored for 3 articles of order \"%O\":", "A-3: gone", 4},
        {kMaxListedPictureFailures,
         "No preview picture could be stored for 50 articles of order "
         "\"%O\":",
         "A-50: gone", 51},
        {kMaxListedPictureFailures + 7,
         "No preview picture could be stored for 57 articles of order \"%O\":", "and 7 more.", 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // The order number contains a percent sign to show that it is inserted as it stands and is
        // not mistaken for a placeholder.
        const QStringList lines = missingPicturesMessage(QStringLiteral("%O"), failures(c.count))
                                      .split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.first(), QLatin1String(c.first));
        EXPECT_EQ(lines.last(), QLatin1String(c.last));
    }
}

TEST_F(OrderStorage, AFigureThatIsNoNumberEndsTheStoreKeepingTheLinesBefore) {
    auto storage = make(programFolder());
    // The second case spoils the allocated quantity and the others the ordered one. The third
    // looks like a number but exceeds the range of a double.
    const struct {
        TKVMAIOrderLine bad;
        const char* text;
    } cases[] = {
        {line("A-1", "abc"), "abc"},
        {line("A-1", "1", ""), ""},
        {line("A-1", "1e999"), "1e999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            // The bad line is the third of four. The two before it stay, and A-3 after it is never
            // reached.
            storage.storeOrderLines({line("A-1", "1"), line("A-2", "2"), c.bad, line("A-3", "3")});
            ADD_FAILURE() << "stored";
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("'%1' is not a valid floating point value")
                                       .arg(QLatin1String(c.text)));
        }
        EXPECT_EQ(storage.getOrderDetails().recordCount(), 2);
        // The record begun for the bad line must not stay open, or the dataset would remain in
        // insert mode.
        EXPECT_EQ(storage.getOrderDetails().state(), dataset::DataSetState::Browse);
        // The two lines kept have no picture: that is told too.
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported[0].contains(QStringLiteral("\r\nA-2: no picture of ")))
            << reported[0].toStdString();
        // The list is shared by the three cases, and each expects exactly one report.
        reported.clear();
    }
    TKVMAIOrderLine huge = line("A-1", "-1e300");
    // Both factors fit a double but their product does not. The price is left null instead of
    // infinite, while the quantity itself is kept.
    huge.GUP = QStringLiteral("1e308");
    // Text longer than the field is cut to its 50 characters and raises no error.
    huge.ArticleDescription = QString(500, u'x');
    storage.storeOrderLines({huge});
    ClientDataSet& d = storage.getOrderDetails();
    EXPECT_EQ(d.fieldByName(u"ARTDESC").asString().size(), 50);
    EXPECT_DOUBLE_EQ(d.fieldByName(u"ORDEREDQTY").asFloat(), -1e300);
    EXPECT_TRUE(d.fieldByName(u"cLINEPRICE").isNull()) << "a price past the largest number";
    EXPECT_EQ(d.fieldByName(u"cLINEPRICE").displayText(), QString());
}

TEST_F(OrderStorage, FilesGoToTheProgramFolderAsXmlPacketsWhenTheyWereReplaced) {
    auto storage = make(programFolder());
    TKVMAIOrder o;
    o.OrderNo = QStringLiteral("A1");
    storage.storeOrderHeaders({o});
    storage.storeOrderLines({line("A-1", "1")});
    EXPECT_EQ(storage.dataFolder(), programFolder());
    // The files appear at this point: clearing closes the datasets, and closing writes their
    // unsaved changes. Each file therefore holds the one record that was just removed from view.
    storage.clearOrders(); // writes what the datasets held
    for (const char* name : {"oh.xml", "od.xml"}) {
        SCOPED_TRACE(name);
        const QString path = programFolder() + QLatin1String(name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("<DATAPACKET"));
        ClientDataSet back;
        back.loadFromFile(path);
        EXPECT_EQ(back.recordCount(), 1);
    }
    EXPECT_TRUE(storage.getOrderHeaders().isEmpty() && storage.getOrderDetails().isEmpty());
    // The order matters to callers: one clear after a change leaves the files behind, and a second
    // one without a change removes them.
    storage.clearOrders(); // nothing changed since: the files are deleted
    EXPECT_FALSE(QFile::exists(programFolder() + QStringLiteral("oh.xml")));
}

TEST_F(OrderStorage, AProgramFolderThatTakesNoFilesSendsThemToTheUsersDataFolder) {
    // Root may write anywhere but in /proc.
    QString closed = QStringLiteral("/proc/");
    // Permission bits do not stop root, so a folder without write permission would not trigger the
    // fallback there. Other users get a folder they may read and enter but not write.
    if (::geteuid() != 0) {
        closed = env.path(QStringLiteral("closed/"));
        QDir().mkpath(closed);
        QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    // The variable belongs to the whole process and would affect later tests, so its value is kept
    // and put back at the end.
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    QDir().mkpath(env.path(QStringLiteral("data")));
    // Set before the storage is made, so the fallback leads into the test's own folder and not
    // into the real user's data.
    qputenv("XDG_DATA_HOME", env.path(QStringLiteral("data")).toUtf8());
    auto storage = make(closed);
    // One order without contents is enough to give clearOrders a change to write.
    storage.storeOrderHeaders({TKVMAIOrder()});
    storage.clearOrders();
    const QString expected = env.path(QStringLiteral("data/kvebizcc/"));
    EXPECT_EQ(storage.dataFolder(), expected);
    EXPECT_EQ(TdmKVEBIZCCSTORAGE::userDataFolder(), expected);
    EXPECT_TRUE(QFile::exists(expected + QStringLiteral("oh.xml")));
    // Order data in the user's folder is for its owner alone: no access for group or others.
    EXPECT_EQ(permissionBits(expected), 0700u);
    qputenv("XDG_DATA_HOME", savedHome);
}

TEST(ImageServiceSetting, TheHostIsTheDomainUnlessImagehostNamesAnother) {
    const TestEnvironment env;
    const TKVSessionInfo session;
    TKVEBizClientSettings settings(session, env.path(QStringLiteral("bin/")), QString(),
                                   env.path(QStringLiteral("tmp/")));
    const ProtectedData keys(env.host().keyFile);
    const QString path = QStringLiteral("/soap/kvcat.dll/soap/ICatalogueService");
    // The first domain ends in a slash, which must not be doubled before the path. In the second,
    // imagehost replaces the domain and its port is kept. In the third, the host mapping applies
    // to the image address as well.
    const struct {
        const char* file;
        const char* address;
    } cases[] = {
        {"[soap]\ndomain=https://host.example/\n", "https://host.example"},
        {"[soap]\ndomain=https://host.example\nimagehost=http://images.example:8080\n",
         "http://images.example:8080"},
        {"[soap]\ndomain=https://host.example\n[map]\nhost.example=test.example\n",
         "https://test.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        env.writeFile(QStringLiteral("bin/kvebizcc.set"), c.file);
        // The same settings object is loaded again for each case, so a value missing from the new
        // file must not survive from the old one: the third case would otherwise still point at
        // images.example.
        settings.load(env.settingsFile(), keys);
        EXPECT_EQ(settings.getImageServiceURL(), QLatin1String(c.address) + path);
    }
}

// ---- the agent against kvplatform ------------------------------------------------------------

const QString kPassword = QStringLiteral("ord-Secret=4");
// Divided over the 200 codes below, each code appears on 50 lines, which makes repeated picture
// requests stand out.
constexpr int kLines = 10000;
constexpr int kCodes = 200;
const QString kMissingCode = QStringLiteral("0007");

// Numbers wrap at kCodes: 7 and 207 both give KV-0007-X. Padding to four digits makes the number
// exactly the picture code, so 9999 leads to KV-0199-X and code 0199.
QString articleOf(int i) {
    return QStringLiteral("KV-%1-X").arg(i % kCodes, 4, 10, QLatin1Char('0'));
}

// Keeps each failure the kernel shows and the report lines that come with it.
class RecordingReport : public UnattendedQuestions {
public:
    QList<TKVException> records;
    QList<QStringList> lines;
    // Both lists grow together, so the same index in each belongs to the same failure. The report
    // is copied because it belongs to the caller.
    bool showErrorDialog(const TKVException& record, QStringList& report) override {
        records << record;
        lines << report;
        return false;
    }
};

class OrderStorageOnPlatform : public PlatformTest {
protected:
    void SetUp() override {
        // The user is tied to the customer number that the test sends and loads orders for.
        addUser(QStringLiteral("ord"), kPassword,
                {QStringLiteral("--company-id"), QStringLiteral("7"), QStringLiteral("--customer"),
                 QStringLiteral("000222")});
        auto s = store();
        std::vector<platform::Article> articles;
        platform::CatalogueImages images(s);
        for (int i = 0; i < kCodes; ++i) {
            // The price of 250 comes back as 2.5 for one piece in the line prices checked below.
            articles.push_back({articleOf(i), QString(), QStringLiteral("Art %1").arg(i),
                                QStringLiteral("STK"), 250});
            // The article of code 0007 exists and can be ordered, but gets no picture. That leaves
            // 199 pictures for 200 codes.
            if (articleOf(i).mid(3, 4) != kMissingCode) {
                images.store(articleOf(i), 1, platform::demoPicture(articleOf(i), 300, 150));
            }
        }
        s.addArticles(articles);
    }

    std::unique_ptr<TdmEBIZKERNEL> agent() {
        // The platform's address goes into the settings file before the kernel is made from it, so
        // a test has to start the platform before calling this.
        agentEnv.writeFile(QStringLiteral("bin/kvebizcc.set"),
                           "[soap]\ndomain=" + platform.url().toUtf8() + "\n");
        auto kernel = std::make_unique<TdmEBIZKERNEL>(agentEnv.host());
        // Login takes the user and password from the session record, which is why they are placed
        // there and not passed.
        kernel->getSessionInfo().UserName = QStringLiteral("ord");
        kernel->getSessionInfo().Pwd = kPassword;
        return kernel;
    }

    TestEnvironment agentEnv;
};

TEST_F(OrderStorageOnPlatform, TenThousandLinesWithTheirPicturesAndABadQuantity) {
    ASSERT_TRUE(serve());
    const auto kernel = agent();
    RecordingReport shown;
    kernel->setUserQuestions(&shown);
    ASSERT_TRUE(kernel->login(kernel->getSettings().getServiceURL()));
    secrets << kernel->getSessionInfo().SessionID;
    // BIG comes first in the file on purpose: loading the headers also fetches the lines of the
    // first order.
    QByteArray order = "ORDER;BIG;20240315;PO-1\n";
    for (int i = 0; i < kLines; ++i) {
        // Quantities run from 1 to 7 and start over, so neighbouring lines have different prices
        // and a shifted record would be noticed.
        order += "LINE;BIG;" + articleOf(i).toUtf8() + ";" + QByteArray::number(1 + i % 7) +
                 ";Line " + QByteArray::number(i) + "\n";
    }
    // The platform takes the order with the quantity abc. The error comes later, when the agent
    // turns the text into a number.
    order += "ORDER;BAD;20240316;PO-2\nLINE;BAD;KV-0001-X;2;fine\nLINE;BAD;KV-0002-X;abc;bad\n";
    agentEnv.writeFile(QStringLiteral("order.txt"), order);
    kernel->sendEDIOrder(QStringLiteral("000222"), agentEnv.path(QStringLiteral("order.txt")),
                         agentEnv.path(QStringLiteral("confirm.txt")));
    // Counted before loading, so the comparison below covers just the requests that this load
    // caused.
    const int imageCallsBefore = store().countCalls(QStringLiteral("getArticleImagePreview"));

    // One call sets off the whole chain: the headers are stored, the storage asks the kernel for
    // the first order's lines, and these are stored with their pictures.
    EXPECT_TRUE(kernel->loadOrderHeaders(QStringLiteral("000222")));
    IKVEBIZCCSTORAGE& storage = kernel->getOrderStorage();
    ClientDataSet& lines = storage.getOrderDetails();
    ASSERT_EQ(storage.getOrderHeaders().recordCount(), 2);
    ASSERT_EQ(lines.recordCount(), kLines);
    EXPECT_EQ(store().countCalls(QStringLiteral("getArticleImagePreview")) - imageCallsBefore,
              kCodes)
        << "each picture code once";
    const QString missing =
        QStringLiteral("%1: There is no picture 1 of the article \"0007\"").arg(articleOf(7));
    // Code 0007 is on 50 lines of one and the same article, which leaves a single entry.
    EXPECT_EQ(kernel->orderStorage().imageFailures(), QStringList{missing});
    // The user is told, and a report made of it names the article and why.
    ASSERT_TRUE(waitUntil([&] { return !shown.records.isEmpty(); }));
    ASSERT_EQ(shown.records.size(), 1);
    EXPECT_EQ(shown.records[0].ExceptionClass, QStringLiteral("EArticlePictureError"));
    EXPECT_EQ(shown.records[0].Message,
              QStringLiteral("No preview picture could be stored for 1 article of order "
                             "\"BIG\":\r\n") +
                  missing);
    EXPECT_TRUE(shown.lines[0].contains(missing)) << shown.lines[0].join(u'\n').toStdString();
    for (int i : {0, 7, 9999}) {
        SCOPED_TRACE(i);
        lines.setPosition(i);
        EXPECT_EQ(lines.fieldByName(u"ARTICLENO").asString(), articleOf(i));
        EXPECT_EQ(storage.getImageCode(), articleOf(i).mid(3, 4));
        EXPECT_DOUBLE_EQ(lines.fieldByName(u"cLINEPRICE").asFloat(), 2.5 * (1 + i % 7));
        const QByteArray picture = lines.fieldByName(u"ARTIMG").asBytes();
        if (i == 7) {
            EXPECT_TRUE(picture.isEmpty());
        } else {
            // The platform holds pictures of 300 by 150 and sends them scaled to the requested
            // size of 100. The expected bytes are made with the platform's own scaling.
            EXPECT_EQ(picture,
                      platform::scaledPicture(platform::demoPicture(articleOf(i), 300, 150), 100));
        }
    }
    QByteArray direct;
    // Fetches one picture straight into the given array, without a line in the dataset.
    storage.loadArticleImage(QStringLiteral("0003"), 1, direct, 100);
    EXPECT_EQ(direct, platform::scaledPicture(platform::demoPicture(articleOf(3), 300, 150), 100));

    try {
        // The conversion error passes through the storage and the kernel to whoever asked for the
        // lines.
        kernel->loadOrderLines(QStringLiteral("000222"), QStringLiteral("BAD"));
        ADD_FAILURE() << "a quantity that is no number was stored";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid floating point value"));
    }
    // The 10000 lines of BIG were replaced before the error came, so what remains is the first
    // line of BAD.
    EXPECT_EQ(lines.recordCount(), 1) << "the line before it stays";
    EXPECT_TRUE(kernel->closeSession());
}

} // namespace
} // namespace kv::test
