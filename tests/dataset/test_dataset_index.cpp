// Order, locate, bookmarks, and what bound views are told.
#include "DataSetTestSupport.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace dataset;

// The fields are compared in turn, so siblings under one master come together, then sort by URL,
// then by caption. Folders, whose URL is "#", come out first because '#' has a lower character
// code than the '(', '1', 'h' and 'm' that start the other URLs in the test menu.
const QString kMenuIndex = QStringLiteral("AMASTERAPPID;ACOMMANDURL;ACAPTION");

// A user menu: AAPPID, AMASTERAPPID, ACOMMANDURL, ACAPTION per record, added in this order.
// Equal keys: 11 before 7 (-1, "#", "Admin"), 6 before 9, 2 before 12.
void fillMenu(ClientDataSet& ds) {
    for (const FieldDef& def : userMenuFields()) {
        ds.addField(def);
    }
    ds.createDataSet();
    const struct {
        int id;
        int master;
        const char* url;
        const char* caption;
    } rows[] = {
        {1, -1, "#", "Sales"},          {2, 1, "($OBJ)/Orders.kvx", "Orders"},
        {3, 1, "#", "Reports"},         {4, -1, "http://intranet", "Intranet"},
        {5, 3, "1report.kvx", "Daily"}, {6, 1, "#", "Archive"},
        {11, -1, "#", "Admin"},         {8, 1, "mailto:x", "Mail"},
        {9, 1, "#", "Archive"},         {10, 3, "#", "Sub"},
        {7, -1, "#", "Admin"},          {12, 1, "($OBJ)/Orders.kvx", "Orders"},
    };
    // Each QVariant() leaves its field NULL. The locate test relies on this: it searches AAPPNAME
    // for NULL and for an empty text and expects different answers.
    for (const auto& r : rows) {
        appendRecord(ds, {r.id, r.master, QVariant(), QString::fromLatin1(r.url), QVariant(),
                          QString::fromLatin1(r.caption)});
    }
}

// Walks the data set in its current order and so moves the cursor to the end. Check position() or
// the current record before calling this, and locate again before an edit, as the index test does.
std::vector<int> ids(ClientDataSet& ds) {
    std::vector<int> result;
    for (ds.first(); !ds.eof(); ds.next()) {
        result.push_back(ds.fieldByName(u"AAPPID").value().toInt());
    }
    return result;
}

// Under master -1 the "#" rows come first: Admin (11, 7), then Sales (1), then the http link (4).
// Under master 1 come Archive (6, 9), Reports (3), the two Orders (2, 12) and the mail link (8);
// under master 3, Sub (10) before Daily (5).
TEST(Index, TheUserMenuOrderPutsFoldersFirstAndKeepsEqualKeysInTheirOrder) {
    ClientDataSet ds;
    fillMenu(ds);
    EXPECT_EQ(ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 11, 8, 9, 10, 7, 12}));
    ds.setIndexFieldNames(kMenuIndex);
    const std::vector<int> menuOrder{11, 7, 1, 4, 6, 9, 3, 2, 12, 8, 10, 5};
    EXPECT_EQ(ids(ds), menuOrder);

    // Loaded again from its cache file's bytes, then indexed, as the menu load does.
    ClientDataSet cached;
    cached.loadFromBytes(ds.saveToBytes(DataPacketFormat::Binary));
    cached.setIndexFieldNames(kMenuIndex);
    EXPECT_EQ(ids(cached), menuOrder);

    // Master 1, "#", "Bills" belongs after both Archive rows and before Reports. Six records
    // precede it (11, 7, 1, 4, 6, 9), so the zero-based position is 6.
    appendRecord(ds, {13, 1, QVariant(), QStringLiteral("#"), QVariant(), QStringLiteral("Bills")});
    EXPECT_EQ(ds.position(), 6) << "posted into its place in the index";
    ds.locate(QStringLiteral("AAPPID"), {5});
    ds.edit();
    ds.fieldByName(u"AMASTERAPPID").setValue(-1);
    ds.post();
    EXPECT_EQ(ds.position(), 3) << "an edited key moves the record";
    EXPECT_EQ(ids(ds), (std::vector<int>{11, 7, 1, 5, 4, 6, 9, 13, 3, 2, 12, 8, 10}));

    // An empty index name brings back the order in which records were added. Record 5 returns to
    // its old place although its key was edited, and 13, added last, comes last.
    ds.setIndexFieldNames(QString());
    EXPECT_EQ(ids(ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 11, 8, 9, 10, 7, 12, 13}));
    // AICON and NOPE each follow a usable field, so the whole list has to be checked before any of
    // it is applied. The name read back afterwards is still the empty one set above.
    EXPECT_THROW(ds.setIndexFieldNames(QStringLiteral("AMASTERAPPID;AICON")), EDatabaseError);
    EXPECT_THROW(ds.setIndexFieldNames(QStringLiteral("AMASTERAPPID;NOPE")), EDatabaseError);
    EXPECT_EQ(ds.indexFieldNames(), QString()) << "a refused index changes nothing";
}

// Compared as text, "10" would come before "9"; the expected order is NULL, -1, 9, 9, 10. The two
// 9s show that the same NULL rule holds for the second field: {9, NULL} comes before {9, "a"}.
TEST(Index, NullSortsFirstAndNumbersSortAsNumbers) {
    ClientDataSet ds;
    ds.addField(FieldDef::integer(QStringLiteral("N")));
    ds.addField(FieldDef::text(QStringLiteral("T"), 5));
    ds.setIndexFieldNames(QStringLiteral("N;T")); // set while closed: used once open
    ds.createDataSet();
    for (const QVariantList& row :
         {QVariantList{10, QStringLiteral("b")}, QVariantList{9, QVariant()},
          QVariantList{-1, QStringLiteral("a")}, QVariantList{QVariant(), QStringLiteral("z")},
          QVariantList{9, QStringLiteral("a")}}) {
        appendRecord(ds, row);
    }
    EXPECT_EQ(allValues(ds), (std::vector<QVariantList>{{QVariant(), QStringLiteral("z")},
                                                        {-1, QStringLiteral("a")},
                                                        {9, QVariant()},
                                                        {9, QStringLiteral("a")},
                                                        {10, QStringLiteral("b")}}));
}

TEST(Index, EqualKeysKeepTheOrderTheirRecordsCameIn) {
    ClientDataSet ds;
    ds.addField(FieldDef::integer(QStringLiteral("KEY")));
    ds.addField(FieldDef::integer(QStringLiteral("SEQ")));
    ds.createDataSet();
    for (int seq = 0; seq < 300; ++seq) { // enough records for a sort that is not stable to show
        // 7 leaves remainder 1 when divided by 3, so the keys run 0, 1, 2, 0, 1, 2 and so on: 100
        // records for each key, with their SEQ values spread over the whole range.
        appendRecord(ds, {(seq * 7) % 3, seq});
    }
    ds.setIndexFieldNames(QStringLiteral("KEY"));
    appendRecord(ds, {1, 300}); // after the records with the same key already there
    // 100 records with key 0 and 100 with key 1 come before the new one, which makes its
    // zero-based position 200, just ahead of the records with key 2.
    EXPECT_EQ(ds.position(), 200);
    int key = -1;
    int seq = -1;
    for (ds.first(); !ds.eof(); ds.next()) {
        const int k = ds.value(0).toInt();
        const int s = ds.value(1).toInt();
        // Within one key SEQ must rise strictly, which is the order of adding. Starting both at -1
        // lets the first record, key 0, pass as a larger key.
        ASSERT_TRUE(k > key || (k == key && s > seq)) << "key " << k << " seq " << s;
        key = k;
        seq = s;
    }
}

TEST(Locate, FindsTheFirstMatchInIndexOrderOrStays) {
    ClientDataSet ds;
    fillMenu(ds);
    ds.setIndexFieldNames(kMenuIndex);
    ds.first();
    EXPECT_TRUE(ds.locate(QStringLiteral("ACAPTION"), {QStringLiteral("Orders")}));
    EXPECT_EQ(ds.fieldByName(u"AAPPID").asInteger(), 2);
    // Field names match in any letter case, and the text "-1" is converted to the integer field's
    // type before comparing. Both Admin records fit; 11 was added before 7, so it also leads in
    // the index.
    EXPECT_TRUE(ds.locate(QStringLiteral("amasterappid;ACAPTION"),
                          {QStringLiteral("-1"), QStringLiteral("Admin")}));
    EXPECT_EQ(ds.fieldByName(u"AAPPID").asInteger(), 11) << "first in index order";
    EXPECT_FALSE(ds.locate(QStringLiteral("AMASTERAPPID;ACAPTION"), {3, QStringLiteral("Admin")}));
    EXPECT_EQ(ds.fieldByName(u"AAPPID").asInteger(), 11) << "a miss does not move";
    EXPECT_FALSE(ds.locate(QStringLiteral("ACAPTION"), {QStringLiteral("orders")}))
        << "exact, letter case too";
    EXPECT_TRUE(ds.locate(QStringLiteral("AAPPNAME;AAPPID"), {QVariant(), 5}))
        << "NULL matches NULL";
    EXPECT_EQ(ds.fieldByName(u"ACAPTION").asString(), QStringLiteral("Daily"));
    EXPECT_FALSE(ds.locate(QStringLiteral("AAPPNAME"), {QStringLiteral("")}))
        << "an empty text is not NULL";
    // A value that cannot be converted to the field's type, or a list with fewer values than
    // fields, is an error in the call and throws. A well-formed key that matches nothing returns
    // false instead.
    EXPECT_THROW(ds.locate(QStringLiteral("AAPPID"), {QStringLiteral("five")}), EDatabaseError);
    EXPECT_THROW(ds.locate(QStringLiteral("AAPPID;ACAPTION"), {5}), EDatabaseError);
}

// Storing cuts a text to the field's size, but a search key is compared whole. If the key were cut
// too, "ENGLISH" would become "ENG" and wrongly match the stored record.
TEST(Locate, AKeyLongerThanTheFieldFindsNothing) {
    ClientDataSet ds;
    ds.addField(FieldDef::text(QStringLiteral("LANGUAGE_CODE"), 3));
    ds.createDataSet();
    appendRecord(ds, {QStringLiteral("ENGLISH")}); // cut to "ENG"
    EXPECT_EQ(ds.value(0), QVariant(QStringLiteral("ENG")));
    EXPECT_FALSE(ds.locate(QStringLiteral("LANGUAGE_CODE"), {QStringLiteral("ENGLISH")}));
    EXPECT_TRUE(ds.locate(QStringLiteral("LANGUAGE_CODE"), {QStringLiteral("ENG")}));
}

TEST(Bookmarks, LeadBackToTheirRecordAcrossIndexChanges) {
    ClientDataSet ds;
    fillMenu(ds);
    ASSERT_TRUE(ds.locate(QStringLiteral("AAPPID"), {8}));
    const Bookmark mark = ds.bookmark();
    const int naturalPosition = ds.position();
    // The last round uses the empty index, so the position compared after the loop is again the
    // one in the order of adding. Going to first() in each round leaves record 8, so the bookmark
    // has to do the work of coming back.
    for (const QString& index : {kMenuIndex, QStringLiteral("ACAPTION"), QString()}) {
        ds.setIndexFieldNames(index);
        ds.first();
        ASSERT_TRUE(ds.bookmarkValid(mark));
        ds.gotoBookmark(mark);
        EXPECT_EQ(ds.fieldByName(u"AAPPID").asInteger(), 8) << index.toStdString();
    }
    EXPECT_EQ(ds.position(), naturalPosition);
    ds.setIndexFieldNames(kMenuIndex);
    EXPECT_EQ(ds.fieldByName(u"AAPPID").asInteger(), 8) << "an index change keeps the record";

    // Holds the same rows with the same IDs, yet refuses the mark: a bookmark belongs to the data
    // set that issued it and is not a key value that can be looked up elsewhere.
    ClientDataSet other;
    fillMenu(other);
    EXPECT_FALSE(other.bookmarkValid(mark));
    ds.deleteRecord();
    EXPECT_FALSE(ds.bookmarkValid(mark));
    EXPECT_THROW(ds.gotoBookmark(mark), EDatabaseError);
    ds.first();
    const Bookmark first = ds.bookmark();
    // The bytes are the data set's own and the content is unchanged, but loading builds new
    // records. Code that wants to return to its place after a reload needs a key and locate(), not
    // a bookmark.
    ds.loadFromBytes(ds.saveToBytes(DataPacketFormat::Binary));
    EXPECT_FALSE(ds.bookmarkValid(first)) << "loaded again: other records";
}

// Keeps each event as text so that a whole sequence can be compared at once. Record events carry
// the number of their kind and the position; for the others the position is dropped.
struct Recorder : DataSetObserver {
    void dataSetChanged(ClientDataSet&, const DataSetEvent& event) override {
        events.push_back(event.kind == DataSetEvent::CurrentChanged ? "current"
                         : event.kind == DataSetEvent::Reset        ? "reset"
                         : event.kind == DataSetEvent::Destroyed
                             ? "destroyed"
                             : "record " + std::to_string(event.kind) + " at " +
                                   std::to_string(event.position));
    }
    std::vector<std::string> events;
};

TEST(Controls, ViewsHearNothingWhileDisabledAndOneResetAfter) {
    // Declared outside the inner block so that it outlives the data set, which holds a pointer to
    // it and still calls it while being destroyed.
    Recorder view;
    {
        ClientDataSet ds;
        ds.addObserver(&view);
        fillMenu(ds);
        ds.setIndexFieldNames(kMenuIndex);
        view.events.clear();

        appendRecord(ds,
                     {13, 1, QVariant(), QStringLiteral("#"), QVariant(), QStringLiteral("Bills")});
        ds.edit();
        // "Bills 2024" still sorts between Archive and Reports, so the record stays at position 6
        // and all four expected events name that place.
        ds.fieldByName(u"ACAPTION").setValue(QStringLiteral("Bills 2024"));
        ds.post();
        ds.deleteRecord();
        const std::string inserted = "record " + std::to_string(DataSetEvent::RecordInserted);
        const std::string changed = "record " + std::to_string(DataSetEvent::RecordChanged);
        const std::string deleted = "record " + std::to_string(DataSetEvent::RecordDeleted);
        EXPECT_EQ(view.events, (std::vector<std::string>{inserted + " at 6", changed + " at 6",
                                                         changed + " at 6", deleted + " at 6"}));

        view.events.clear();
        // Disabling is counted: two calls here need two calls of enableControls(). Between them
        // come an insert, an index change, a move and a reload, which the view is told of as a
        // single reset once the count is back to zero.
        ds.disableControls();
        ds.disableControls();
        appendRecord(ds,
                     {14, -1, QVariant(), QStringLiteral("#"), QVariant(), QStringLiteral("A")});
        ds.setIndexFieldNames(QString());
        ds.first();
        ds.loadFromBytes(ds.saveToBytes(DataPacketFormat::Xml));
        ds.enableControls();
        EXPECT_TRUE(view.events.empty()) << "still disabled once";
        EXPECT_TRUE(ds.controlsDisabled());
        ds.enableControls();
        EXPECT_EQ(view.events, std::vector<std::string>{"reset"});
        EXPECT_FALSE(ds.controlsDisabled());

        view.events.clear();
        ds.disableControls();
        ds.enableControls();
        EXPECT_TRUE(view.events.empty()) << "nothing changed: nothing to redo";
        ds.enableControls(); // one too many: ignored
        EXPECT_FALSE(ds.controlsDisabled());
    }
    // The events were cleared before the last disable and enable pair, so this also shows that the
    // surplus enableControls() sent nothing.
    EXPECT_EQ(view.events, std::vector<std::string>{"destroyed"});
}

} // namespace
} // namespace kv::test
