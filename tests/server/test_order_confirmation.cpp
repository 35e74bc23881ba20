// Confirming posted EDI order lines, without a platform around it.
#include "server/OrderConfirmation.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::test {
namespace {

using namespace platform;

// Feeds lists of semicolon-separated lines to confirmOrders and compares the header and detail
// records that come back, field by field, with tables of expected text. A second test treats such
// a list as a stored file: it filters the list by the starts that orderHeaderLineStart and
// orderLineStart give, and checks that the picked lines confirm to the same orders, line numbers
// and articles as the whole list. The company and customer below are plain values that must come
// back in the records.
const QString kCompany = QStringLiteral("7");
const QString kCustomer = QStringLiteral("200003");

// Only what differs from row to row; company, customer, order type and line number are the same
// for each header and are compared with constants in the loop.
struct Header {
    const char* orderNo;
    const char* date;
    const char* custOrderNo;
};
// lineNo is text because the record holds it so; it counts from "1" within its own order, not over
// the list.
struct Detail {
    const char* orderNo;
    const char* lineNo;
    const char* article;
    const char* qty;
    const char* description;
};

// An ORDER line needs four fields and a LINE five. A header drops what follows its fourth field,
// so "PO;1" gives "PO", while a description keeps its separators and loses only the line end. A
// short line takes no number: after "LINE;A1;ART-1;5" the complete line for ART-2 is still number
// "1".
TEST(OrderConfirmation, ConfirmsHeadersAndNumbersLinesPerOrder) {
    const struct {
        const char* what;
        QStringList lines;
        std::vector<Header> headers;
        std::vector<Detail> details;
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"an order",
         {QStringLiteral("ORDER;A1;2024-03-01;PO-1"), QStringLiteral("LINE;A1;ART-1;5;Bolts")},
         {{"A1", "2024-03-01", "PO-1"}},
         {{"A1", "1", "ART-1", "5", "Bolts"}}},
        {"numbers per order, in posted order",
         {QStringLiteral("LINE;A1;ART-1;5;x"), QStringLiteral("LINE;B2;ART-2;1;y"),
          QStringLiteral("LINE;A1;ART-3;2;z")},
         {},
         {{"A1", "1", "ART-1", "5", "x"},
          {"B2", "1", "ART-2", "1", "y"},
          {"A1", "2", "ART-3", "2", "z"}}},
        {"a description with separators and line ends",
         {QStringLiteral("LINE;A1;ART-1;5;Bolts; zinc;;\r\n"),
          QStringLiteral("ORDER;A1;2024-03-01;PO;1\n\r\n")},
         {{"A1", "2024-03-01", "PO"}},
         {{"A1", "1", "ART-1", "5", "Bolts; zinc;;"}}},
        {"short lines and other kinds confirm nothing and are not counted",
         {QStringLiteral("ORDER;A1;2024-03-01"), QStringLiteral("LINE;A1;ART-1;5"),
          QStringLiteral("order;A1;2024-03-01;PO"), QStringLiteral(" LINE;A1;ART-1;5;x"),
          QStringLiteral("NOTE;A1;x;y;z"), QString(), QStringLiteral("LINE;A1;ART-2;1;")},
         {},
         {{"A1", "1", "ART-2", "1", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const OrderConfirmation result = confirmOrders(c.lines, kCompany, kCustomer);
        // This has to stop the test: the loop indexes result.headers by the expected count and
        // would read past the end of a shorter result.
        ASSERT_EQ(result.headers.size(), c.headers.size());
        for (size_t i = 0; i < c.headers.size(); ++i) {
            const TKVMAIOrder& h = result.headers[i];
            EXPECT_EQ(h.OrderNo, QString::fromLatin1(c.headers[i].orderNo));
            EXPECT_EQ(h.OrderDate, QString::fromLatin1(c.headers[i].date));
            EXPECT_EQ(h.CustOrderNo, QString::fromLatin1(c.headers[i].custOrderNo));
            EXPECT_EQ(h.CompanyNo, kCompany);
            EXPECT_EQ(h.CustNo, kCustomer);
            EXPECT_EQ(h.OrderType, QStringLiteral("EDI"));
            EXPECT_EQ(h.LineNo, QStringLiteral("0"));
        }
        ASSERT_EQ(result.details.size(), c.details.size());
        for (size_t i = 0; i < c.details.size(); ++i) {
            const TKVMAIOrderLine& d = result.details[i];
            EXPECT_EQ(d.OderNumber, QString::fromLatin1(c.details[i].orderNo));
            EXPECT_EQ(d.Linenumber, QString::fromLatin1(c.details[i].lineNo));
            EXPECT_EQ(d.ArticleNumber, QString::fromLatin1(c.details[i].article));
            EXPECT_EQ(d.OrderedQty, QString::fromLatin1(c.details[i].qty));
            EXPECT_EQ(d.ArticleDescription, QString::fromLatin1(c.details[i].description));
            EXPECT_EQ(d.CompanyNumber, kCompany);
            EXPECT_EQ(d.CustNo, kCustomer);
        }
    }
}

// A store hands over only the lines with these starts: picking them must lose nothing the
// whole file confirms.
TEST(OrderConfirmation, TheLineStartsPickEveryLineThatConfirms) {
    // A and A1 share their first letter, so a start without the closing separator would pick A1's
    // lines for A. "LINE;A;B;ART-4;4;four" belongs to order A with article "B", and is that
    // order's third line.
    const QStringList file = {
        QStringLiteral("ORDER;A;2024-03-01;PO-A"),
        QStringLiteral("LINE;A;ART-1;1;one"),
        QStringLiteral("ORDER;A1;2024-03-02;PO-A1"),
        QStringLiteral("LINE;A1;ART-2;2;two"),
        QStringLiteral("LINE;A;ART-3;3;three\r\n"),
        QStringLiteral("LINE;A;B;ART-4;4;four"),
        QStringLiteral("LINE;;ART-5;5;five"),
        QStringLiteral("LINE;A"),
        QStringLiteral("NOTE;A;x;y;z"),
        QStringLiteral("LINE;a;ART-6;6;six"),
    };
    // Keeps the order of the file, on which the line numbers depend, and compares with case, so
    // "a" and "A" stay apart.
    const auto startingWith = [&](const QString& start) {
        QStringList picked;
        for (const QString& line : file) {
            if (line.startsWith(start)) {
                picked << line;
            }
        }
        return picked;
    };
    const OrderConfirmation whole = confirmOrders(file, kCompany, kCustomer);
    ASSERT_EQ(whole.headers.size(), 2u);
    // Seven lines start with "LINE;"; "LINE;A" is too short, which leaves six.
    ASSERT_EQ(whole.details.size(), 6u);
    const OrderConfirmation headers =
        confirmOrders(startingWith(orderHeaderLineStart()), kCompany, kCustomer);
    ASSERT_EQ(headers.headers.size(), whole.headers.size());
    for (size_t i = 0; i < whole.headers.size(); ++i) {
        EXPECT_EQ(headers.headers[i].OrderNo, whole.headers[i].OrderNo);
    }
    EXPECT_TRUE(headers.details.empty());

    // A number that itself holds a separator is the hard case: "LINE;A;B;" also begins a line of
    // order A, yet no detail has the order number "A;B", so the result must be empty. "A%" must
    // not act as a pattern, and the null string stands for the line with an empty order number.
    for (const QString& orderNo :
         {QStringLiteral("A"), QStringLiteral("A1"), QString(), QStringLiteral("A;B"),
          QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("A%")}) {
        SCOPED_TRACE(orderNo.toStdString());
        std::vector<std::pair<QString, QString>> expected; // line number, article
        for (const TKVMAIOrderLine& line : whole.details) {
            if (line.OderNumber == orderNo) {
                expected.emplace_back(line.Linenumber, line.ArticleNumber);
            }
        }
        std::vector<std::pair<QString, QString>> picked;
        for (const TKVMAIOrderLine& line : confirmOrderLines(startingWith(orderLineStart(orderNo)),
                                                             orderNo, kCompany, kCustomer)) {
            EXPECT_EQ(line.OderNumber, orderNo);
            picked.emplace_back(line.Linenumber, line.ArticleNumber);
        }
        EXPECT_EQ(picked, expected);
    }
}

} // namespace
} // namespace kv::test
