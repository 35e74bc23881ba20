// The dataset's records: moving, editing, fields, calculated fields and display texts.
#include "DataSetTestSupport.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace dataset;

// Turns a thrown dataset error into its message so that a test can compare the exact text. When
// nothing is thrown it returns a marker text, which then shows up as a mismatch. Exceptions of
// other types pass through and fail the test.
template <typename F> QString errorOf(F&& operation) {
    try {
        operation();
    } catch (const EDatabaseError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Opens the dataset with one integer field N holding 10, 20, 30 and so on, so a value tells which
// record is current. A count of 0 gives an open dataset without records.
ClientDataSet& numbers(ClientDataSet& ds, int count) {
    ds.addField(FieldDef::integer(QStringLiteral("N")));
    ds.createDataSet();
    for (int i = 1; i <= count; ++i) {
        appendRecord(ds, {i * 10});
    }
    return ds;
}

TEST(Navigation, FirstNextPriorLastWithBofAndEof) {
    ClientDataSet ds;
    numbers(ds, 3);
    EXPECT_EQ(ds.position(), 2) << "a post makes the new record current";
    ds.first();
    EXPECT_TRUE(ds.bof());
    EXPECT_FALSE(ds.eof());
    EXPECT_EQ(ds.value(0), QVariant(10));
    ds.next();
    EXPECT_FALSE(ds.bof());
    EXPECT_EQ(ds.value(0), QVariant(20));
    // Reaching the last record doesn't set eof. It takes one more next, which finds nothing to
    // move to, and the current record is still the last one, 30.
    ds.next();
    EXPECT_FALSE(ds.eof()) << "on the last record, not past it";
    ds.next();
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.value(0), QVariant(30));
    // From 30 the two moves back reach 20 and then 10. As at the other end, bof turns true on the
    // third prior, the one that can't move.
    ds.prior();
    ds.prior();
    EXPECT_FALSE(ds.bof());
    ds.prior();
    EXPECT_TRUE(ds.bof());
    EXPECT_EQ(ds.value(0), QVariant(10));
    ds.last();
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.position(), 2);

    // Without records both ends are true at once and the position is -1. Reading a field then
    // gives NULL instead of an error.
    ClientDataSet empty;
    numbers(empty, 0);
    empty.first();
    EXPECT_TRUE(empty.bof() && empty.eof());
    EXPECT_EQ(empty.position(), -1);
    EXPECT_TRUE(empty.isNull(0));
}

TEST(Editing, PostCancelAndTheRulesOfFields) {
    ClientDataSet ds;
    ds.addField(FieldDef::autoInc(QStringLiteral("ROWID")).asReadOnly());
    ds.addField(FieldDef::integer(QStringLiteral("USER_ID")).asRequired());
    ds.addField(FieldDef::text(QStringLiteral("LANGUAGE_CODE"), 3));
    ds.createDataSet();
    // These handles are fetched once and used for the whole test: each read follows the current
    // record, or the edit buffer while an edit is open.
    const Field user = ds.fieldByName(u"user_id");
    const Field language = ds.fieldByName(u"Language_Code");

    EXPECT_EQ(errorOf([&] { user.setValue(1); }),
              QStringLiteral("Dataset not in edit or insert mode"));
    ds.append();
    EXPECT_EQ(ds.state(), DataSetState::Insert);
    language.setValue(QStringLiteral("NLD"));
    // USER_ID is still NULL here, so the post is refused. LANGUAGE_CODE keeps its NLD for the
    // later post, because the failed one discards nothing.
    EXPECT_EQ(errorOf([&] { ds.post(); }), QStringLiteral("Field 'USER_ID' must have a value"));
    EXPECT_EQ(ds.state(), DataSetState::Insert) << "the edit stays open";
    EXPECT_EQ(errorOf([&] { ds.fieldByName(u"ROWID").setValue(5); }),
              QStringLiteral("Field 'ROWID' cannot be modified"));
    EXPECT_EQ(errorOf([&] { user.setValue(QStringLiteral("twelve")); }),
              QStringLiteral("'twelve' is not a valid integer value for field 'USER_ID'"));
    // Text that can be read as an integer is converted on assignment, unlike "twelve" above, so
    // the post now succeeds.
    user.setValue(QStringLiteral("12"));
    ds.post();
    EXPECT_EQ(ds.value(0), QVariant(1)) << "numbered when posted";
    // The invalid QVariant makes appendRecord skip ROWID. Setting it would be refused because the
    // field is read-only; left alone, it receives the next number, 2, at the post.
    appendRecord(ds, {QVariant(), 13, QStringLiteral("FR")});
    EXPECT_EQ(ds.value(0), QVariant(2));

    ds.first();
    ds.edit();
    language.setValue(QStringLiteral("DE"));
    EXPECT_EQ(language.asString(), QStringLiteral("DE")) << "the edit buffer is read while editing";
    ds.cancel();
    EXPECT_EQ(language.asString(), QStringLiteral("NLD"));
    ds.edit();
    language.clear();
    ds.next(); // moving posts
    ds.first();
    EXPECT_TRUE(language.isNull());
    // The three changes are the two posted appends and the edit that moving posted. The cancelled
    // edit adds nothing to the count.
    EXPECT_EQ(ds.changeCount(), 3);

    // The first record is current here. After its removal the one that followed, with USER_ID 13,
    // takes its place.
    ds.deleteRecord();
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(user.asInteger(), 13);
    // One record is left, with ROWID 2. The new one gets 3, which shows that numbers don't come
    // from the record count, as that would give 2 again.
    appendRecord(ds, {QVariant(), 14});
    EXPECT_EQ(ds.value(0), QVariant(3)) << "numbers are never given twice";

    // The saved records carry the ROWIDs 2 and 3. A freshly loaded dataset has to derive its next
    // number, 4, from them.
    ClientDataSet loaded;
    loaded.loadFromBytes(ds.saveToBytes(DataPacketFormat::Binary));
    appendRecord(loaded, {QVariant(), 15});
    EXPECT_EQ(loaded.value(0), QVariant(4)) << "numbering goes on after the highest loaded";
}

TEST(Fields, NamesAreFoundInAnyLetterCaseAndTakenOnce) {
    ClientDataSet ds;
    ds.addField(FieldDef::text(QStringLiteral("ACAPTION"), 255));
    EXPECT_EQ(ds.findField(u"acaption"), 0);
    EXPECT_EQ(ds.findField(u"CAPTION"), -1);
    EXPECT_EQ(errorOf([&] { ds.fieldByName(u"NOPE"); }), QStringLiteral("Field 'NOPE' not found"));
    // The check for duplicates ignores letter case, as the lookup does; otherwise a name could
    // match two fields. The message quotes the name as it was passed in.
    EXPECT_EQ(errorOf([&] { ds.addField(FieldDef::integer(QStringLiteral("aCaption"))); }),
              QStringLiteral("Duplicate field name 'aCaption'"));
    EXPECT_EQ(
        errorOf([&] { ds.addField(FieldDef::text(QStringLiteral("NOTE"), 0)); }),
        QStringLiteral("Field 'NOTE' has the size 0; a text field holds 1 to 32767 characters"));
    EXPECT_EQ(errorOf([&] { ds.addField(FieldDef::integer(QStringLiteral("A:B"))); }),
              QStringLiteral("Invalid field name 'A:B'"));
    ds.createDataSet();
    EXPECT_EQ(errorOf([&] { ds.addField(FieldDef::integer(QStringLiteral("X"))); }),
              QStringLiteral("Cannot perform this operation on an open dataset"));
}

// The order line calculation: price = GUP x quantity x (100 - discount) / 100.
class OrderLines : public ::testing::Test {
protected:
    // The first record gives 10 x 3 x (100 - 25) / 100 = 22.5 and the info text "***". The second
    // has quantity 0, so its price is 0 and its info text is empty. The handler is in place before
    // any record is posted.
    void SetUp() override {
        ds.addField(FieldDef::floating(QStringLiteral("GUP")));
        ds.addField(FieldDef::floating(QStringLiteral("ORDEREDQTY")));
        ds.addField(FieldDef::floating(QStringLiteral("DISCOUNT")));
        ds.addField(FieldDef::floating(QStringLiteral("cLINEPRICE")).asCalculated());
        ds.addField(FieldDef::text(QStringLiteral("cLINEINFO"), 20).asCalculated());
        ds.fieldByName(u"cLINEPRICE").setDisplayFormat(QStringLiteral("€ 0.00"));
        // The handler reads the fields of the record being calculated through the dataset it is
        // given and sets both calculated fields in one run. The counter lets a test see how often
        // that happens.
        ds.setOnCalcFields([this](ClientDataSet& d) {
            ++calls;
            const double qty = d.fieldByName(u"ORDEREDQTY").asFloat();
            d.fieldByName(u"cLINEPRICE")
                .setValue(d.fieldByName(u"GUP").asFloat() * qty *
                          (100 - d.fieldByName(u"DISCOUNT").asFloat()) / 100);
            d.fieldByName(u"cLINEINFO").setValue(qty > 0 ? QStringLiteral("***") : QString());
        });
        ds.createDataSet();
        appendRecord(ds, {10, 3, 25});
        appendRecord(ds, {4, 0, QVariant()});
    }

    ClientDataSet ds;
    int calls = 0;
};

TEST_F(OrderLines, CalculatedFieldsFollowTheRecordAndItsEdits) {
    const Field price = ds.fieldByName(u"cLINEPRICE");
    const Field info = ds.fieldByName(u"cLINEINFO");
    ds.first();
    // Posting the records in SetUp and moving may already have run the handler, so counting starts
    // here. The three reads that follow must share one calculation.
    calls = 0;
    EXPECT_EQ(price.asFloat(), 22.5);
    EXPECT_EQ(info.asString(), QStringLiteral("***"));
    EXPECT_EQ(price.displayText(), QStringLiteral("€ 22.50"));
    EXPECT_EQ(calls, 1) << "once per record, not per field read";
    ds.next();
    EXPECT_EQ(price.asFloat(), 0.0);
    EXPECT_EQ(info.asString(), QStringLiteral(""));
    // The second record is current while the first is shown. Its price has to be calculated for
    // the display without replacing the current record's own result, which the last of these
    // checks reads again as 0.
    EXPECT_EQ(ds.displayText(0, price.index()), QStringLiteral("€ 22.50"))
        << "another record, shown";
    EXPECT_EQ(ds.position(), 1) << "showing it does not move the current record";
    EXPECT_EQ(price.asFloat(), 0.0);

    ds.first();
    ds.edit();
    // The new discount gives 10 x 3 x (100 - 50) / 100 = 15. The price must change before the
    // post, so a result calculated earlier can't be kept once a field has been set.
    ds.fieldByName(u"DISCOUNT").setValue(50);
    EXPECT_EQ(price.asFloat(), 15.0) << "recalculated from the edit buffer";
    ds.post();
    EXPECT_EQ(price.asFloat(), 15.0);
    EXPECT_FALSE(ds.saveToBytes(DataPacketFormat::Xml).contains("cLINEPRICE"));
}

TEST_F(OrderLines, OnlyTheCalculationSetsCalculatedFields) {
    EXPECT_EQ(errorOf([&] { ds.fieldByName(u"cLINEPRICE").setValue(1); }),
              QStringLiteral("Field 'cLINEPRICE' cannot be modified"));
    // Inside the handler the rule is reversed: calculated fields can be set and data fields are
    // refused. The error comes out of the read, because it is the read that starts the
    // calculation.
    ds.setOnCalcFields([](ClientDataSet& d) { d.fieldByName(u"GUP").setValue(1); });
    EXPECT_EQ(errorOf([&] { ds.fieldByName(u"cLINEPRICE").asFloat(); }),
              QStringLiteral("Field 'GUP' cannot be modified"));
    ds.setOnCalcFields([](ClientDataSet& d) { d.next(); });
    EXPECT_EQ(errorOf([&] { ds.fieldByName(u"cLINEPRICE").asFloat(); }),
              QStringLiteral("Cannot perform this operation while calculating fields"));
    // The handlers above left the calculation by an exception. The dataset must still return to
    // browsing, or later moves and edits would be refused as if a calculation were running.
    EXPECT_EQ(ds.state(), DataSetState::Browse);
}

TEST(DisplayText, GetTextHandlersSeeTheRecordShown) {
    ClientDataSet ds;
    ds.addField(FieldDef::text(QStringLiteral("ORDDATE"), 10));
    ds.addField(FieldDef::text(QStringLiteral("PLANWEEK"), 6));
    ds.addField(FieldDef::text(QStringLiteral("ORDNO"), 10));
    // Dates are stored as year, month and day without separators. For "20240315" the pieces are
    // mid(6, 2) = 15, mid(4, 2) = 03 and left(4) = 2024, giving 15-03-2024.
    ds.fieldByName(u"ORDDATE").setOnGetText([](const Field& f) {
        const QString v = f.asString();
        return v.isEmpty() ? QString() : v.mid(6, 2) + u'-' + v.mid(4, 2) + u'-' + v.left(4);
    });
    ds.fieldByName(u"PLANWEEK").setOnGetText([](const Field& f) {
        const QString v = f.asString();
        return QStringLiteral("Week %1/%2").arg(v.mid(4, 2), v.left(4));
    });
    // This handler asks for the display text of another field, so a second handler runs inside the
    // first. Both must see the record being shown, not the current one.
    ds.fieldByName(u"ORDNO").setOnGetText([](const Field& f) {
        return f.asString() + QStringLiteral(" of ") +
               f.dataSet().fieldByName(u"ORDDATE").displayText();
    });
    ds.createDataSet();
    appendRecord(ds, {QStringLiteral("20240315"), QStringLiteral("202411"), QStringLiteral("A1")});
    // This post makes the second record current, so the reads of record 0 below prove that
    // handlers get the values of the record asked for.
    appendRecord(ds, {QVariant(), QVariant(), QStringLiteral("B2")});

    EXPECT_EQ(ds.displayText(0, 0), QStringLiteral("15-03-2024"));
    EXPECT_EQ(ds.displayText(0, 1), QStringLiteral("Week 11/2024"));
    EXPECT_EQ(ds.displayText(0, 2), QStringLiteral("A1 of 15-03-2024"));
    EXPECT_EQ(ds.displayText(1, 0), QStringLiteral(""));
    // A handler is called for a NULL field too and gets an empty text, so its fixed parts remain.
    // The date handler tests for empty text itself and returns nothing.
    EXPECT_EQ(ds.displayText(1, 1), QStringLiteral("Week /"));
    EXPECT_EQ(ds.displayText(1, 2), QStringLiteral("B2 of "));
}

TEST(DisplayText, FormatsAndDefaultsByType) {
    const QDateTime when(QDate(2024, 3, 15), QTime(14, 30, 5), Qt::UTC);
    // Formats have up to three parts, for positive, negative and zero values. The part follows the
    // rounded value: 0.001 at two decimals is zero and shows 'nil', and -0.001 loses its sign.
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Without a negative part the
    // minus sign precedes the whole text, as in "-€ 1.00".
    const struct {
        FieldDef def;
        const char* format;
        QVariant value;
        const char* expected;
    } cases[] = {
        {FieldDef::floating(QStringLiteral("F")), "", 22.5, "22.5"},
        {FieldDef::floating(QStringLiteral("F")), "€ 0.00", 22.5, "€ 22.50"},
        {FieldDef::floating(QStringLiteral("F")), "€ 0.00", -1, "-€ 1.00"},
        {FieldDef::floating(QStringLiteral("F")), "0.00%", 25, "25.00%"},
        {FieldDef::floating(QStringLiteral("F")), "#,##0.00", 1234567.891, "1,234,567.89"},
        {FieldDef::floating(QStringLiteral("F")), "0.##", 1.5, "1.5"},
        {FieldDef::floating(QStringLiteral("F")), "0.##", 2, "2"},
        {FieldDef::floating(QStringLiteral("F")), "#.##", 0.5, ".5"},
        {FieldDef::floating(QStringLiteral("F")), "000", 7, "007"},
        {FieldDef::floating(QStringLiteral("F")), "0", 2.5, "3"},
        {FieldDef::floating(QStringLiteral("F")), "0", -2.5, "-3"},
        {FieldDef::floating(QStringLiteral("F")), "0.00", -0.001, "0.00"},
        {FieldDef::floating(QStringLiteral("F")), "0.00;(0.00)", -3.14159, "(3.14)"},
        {FieldDef::floating(QStringLiteral("F")), "0.00;(0.00);'nil'", 0.001, "nil"},
        {FieldDef::decimal(QStringLiteral("D"), 15, 9), "0.000", QStringLiteral("1.5"), "1.500"},
        {FieldDef::decimal(QStringLiteral("D"), 15, 9), "", QStringLiteral("1.5"), "1.5"},
        {FieldDef::integer(QStringLiteral("I")), "#,##0", 1234567, "1,234,567"},
        {FieldDef::integer(QStringLiteral("I")), "", QVariant(), ""},
        {FieldDef::timestamp(QStringLiteral("T")), "dd.MM.yyyy HH:mm", when, "15.03.2024 14:30"},
        {FieldDef::timestamp(QStringLiteral("T")), "", when, "2024-03-15 14:30:05"},
        {FieldDef::boolean(QStringLiteral("B")), "Yes;No", true, "Yes"},
        {FieldDef::boolean(QStringLiteral("B")), "", false, "False"},
        {FieldDef::memo(QStringLiteral("M")), "", QStringLiteral("text"), "(MEMO)"},
        {FieldDef::memo(QStringLiteral("M")), "", QVariant(), "(memo)"},
        {FieldDef::blob(QStringLiteral("L")), "", QByteArray("x"), "(BLOB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.value.toString().toStdString());
        ClientDataSet ds;
        ds.addField(c.def);
        // Formats and expected texts are read as UTF-8 because some hold the euro sign, which
        // takes several bytes in the source string.
        ds.field(0).setDisplayFormat(QString::fromUtf8(c.format));
        ds.createDataSet();
        appendRecord(ds, {c.value});
        EXPECT_EQ(ds.displayText(0), QString::fromUtf8(c.expected));
    }
    ClientDataSet precision; // ORDEREDQTY: two significant digits
    FieldDef qty = FieldDef::floating(QStringLiteral("ORDEREDQTY"));
    qty.precision = 2;
    precision.addField(qty);
    precision.createDataSet();
    appendRecord(precision, {3.14159});
    EXPECT_EQ(precision.displayText(0), QStringLiteral("3.1"));
}

TEST(States, CreateCloseAndOpenWithAFileName) {
    TestEnvironment env;
    ClientDataSet ds;
    EXPECT_EQ(errorOf([&] { ds.createDataSet(); }),
              QStringLiteral("Cannot create a dataset without data fields"));
    ds.addField(FieldDef::text(QStringLiteral("ORDNO"), 10));
    ds.addField(FieldDef::autoInc(QStringLiteral("ROWID")));
    // Fields alone aren't enough to open: neither a file name nor a loaded packet is there to take
    // records from. createDataSet is the way to start empty.
    EXPECT_EQ(errorOf([&] { ds.open(); }), QStringLiteral("Missing data provider or data packet"));
    EXPECT_EQ(errorOf([&] { ds.first(); }),
              QStringLiteral("Cannot perform this operation on a closed dataset"));

    const QString file = env.path(QStringLiteral("oh.xml"));
    ds.setFileName(file);
    ds.createDataSet();
    EXPECT_EQ(errorOf([&] { ds.createDataSet(); }),
              QStringLiteral("Cannot perform this operation on an open dataset"));
    appendRecord(ds, {QStringLiteral("A1")});
    appendRecord(ds, {QStringLiteral("A2")});
    ds.close(); // changed: written, as an XML packet for its name
    EXPECT_FALSE(ds.isActive());
    EXPECT_EQ(ds.recordCount(), 0);
    EXPECT_TRUE(env.readFile(QStringLiteral("oh.xml")).startsWith("<?xml"));

    ds.open();
    EXPECT_EQ(allValues(ds),
              (std::vector<QVariantList>{{QStringLiteral("A1"), 1}, {QStringLiteral("A2"), 2}}));
    // With the file gone, a write by the following close would bring it back, so its absence
    // afterwards proves that nothing was written.
    ASSERT_TRUE(QFile::remove(file));
    ds.close(); // nothing changed since it was read: not written
    EXPECT_FALSE(QFile::exists(file));

    // The fields outlast close, so the dataset can be created again without declaring them anew.
    // Creating it doesn't read the file, though the file name is still set.
    ds.createDataSet(); // anew, empty, from its fields
    EXPECT_TRUE(ds.isEmpty());
    appendRecord(ds, {QStringLiteral("B1")});
    ds.emptyDataSet();
    EXPECT_TRUE(ds.isEmpty());
    // Emptying an open dataset counts as a change even though no record is left to show it.
    EXPECT_GT(ds.changeCount(), 0);
}

} // namespace
} // namespace kv::test
