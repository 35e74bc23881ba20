// The table model over a client dataset, bound to a real table view on the offscreen platform.
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "kernel/ExceptionCapture.h"
#include "support/Wait.h"
#include "ui/DataSetTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

using namespace dataset;

// Decodes as UTF-8, which the euro sign in the expected prices needs.
QStringList texts(std::initializer_list<const char*> utf8) {
    QStringList list;
    for (const char* text : utf8) {
        list << QString::fromUtf8(text);
    }
    return list;
}

// Binds four records to a model, a model tester and a shown view, so every change a test makes to
// the dataset also passes through a real view and the tester's checks.
class TableModel : public ::testing::Test {
protected:
    void SetUp() override {
        ds = std::make_unique<ClientDataSet>();
        ds->addField(FieldDef::integer(QStringLiteral("AAPPID")));
        ds->addField(FieldDef::integer(QStringLiteral("AMASTERAPPID")));
        ds->addField(FieldDef::text(QStringLiteral("ACOMMANDURL"), 255));
        ds->addField(FieldDef::text(QStringLiteral("ACAPTION"), 255));
        ds->addField(FieldDef::floating(QStringLiteral("GUP")));
        // Five fields minus this hidden one leave four columns: column 0 is field 0, and columns
        // 1, 2 and 3 are fields 2, 3 and 4.
        ds->field(1).setVisible(false);
        ds->fieldByName(u"ACAPTION").setDisplayLabel(QStringLiteral("Caption"));
        ds->fieldByName(u"GUP").setDisplayFormat(QStringLiteral("€ 0.00"));
        // Replaces the shown text only; the field's value stays "#".
        ds->fieldByName(u"ACOMMANDURL").setOnGetText([](const Field& f) {
            return f.asString() == u"#" ? QStringLiteral("(folder)") : f.asString();
        });
        ds->createDataSet();
        add(1, -1, "#", "Sales", 1.5);
        add(2, 1, "orders.kvx", "Orders", 2);
        add(3, -1, "#", "Admin", 0);
        add(4, 1, "#", "Archive", 10);
        model = std::make_unique<DataSetTableModel>(ds.get());
        // In Fatal mode the tester aborts at the first breach of the model rules, so each test
        // also checks the signals it does not look at itself.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        view.setModel(model.get());
        view.show();
    }

    // Sets the fields by their position in the dataset, hidden one included, not by model column.
    void add(int id, int master, const char* url, const char* caption, double gup) {
        ds->append();
        ds->field(0).setValue(id);
        ds->field(1).setValue(master);
        ds->field(2).setValue(QString::fromUtf8(url));
        ds->field(3).setValue(QString::fromUtf8(caption));
        ds->field(4).setValue(gup);
        ds->post();
    }

    // Reads through the model, so the texts come in index order and as displayed, after formats
    // and handlers.
    QStringList column(int c) const {
        QStringList texts;
        for (int r = 0; r < model->rowCount(); ++r) {
            texts << model->index(r, c).data().toString();
        }
        return texts;
    }

    // The order matters on destruction, which runs backwards: view, tester, model and at last the
    // dataset the others depend on.
    std::unique_ptr<ClientDataSet> ds;
    std::unique_ptr<DataSetTableModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    QTableView view;
};

TEST_F(TableModel, RowsFollowTheIndexAndColumnsTheVisibleFields) {
    ASSERT_EQ(model->columnCount(), 4);
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("ACOMMANDURL"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Caption"));
    EXPECT_EQ(model->fieldOfColumn(2), 3) << "AMASTERAPPID is hidden";
    EXPECT_EQ(column(2), texts({"Sales", "Orders", "Admin", "Archive"}));
    EXPECT_EQ(column(1), texts({"(folder)", "orders.kvx", "(folder)", "(folder)"}));
    EXPECT_EQ(column(3), texts({"€ 1.50", "€ 2.00", "€ 0.00", "€ 10.00"}));
    EXPECT_EQ(model->index(0, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
              Qt::AlignRight | Qt::AlignVCenter);

    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    // Master -1 comes before 1. Under -1 both addresses are "#", so the caption decides: Admin,
    // Sales. Under 1, "#" sorts before "orders.kvx": Archive, Orders.
    ds->setIndexFieldNames(QStringLiteral("AMASTERAPPID;ACOMMANDURL;ACAPTION"));
    // A new index reorders everything, which the model reports as a single reset.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(column(2), texts({"Admin", "Sales", "Archive", "Orders"}));
    EXPECT_EQ(view.model()->index(3, 2).data().toString(), QStringLiteral("Orders"));
}

TEST_F(TableModel, InsertsChangesAndDeletionsArriveAsSuchAtTheirRows) {
    // Set before the spies exist, so the reset it causes is not counted at the end of the test.
    ds->setIndexFieldNames(QStringLiteral("ACAPTION"));
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

    add(5, 1, "mail.kvx", "Mail", 3);
    ASSERT_EQ(inserted.count(), 1);
    // Argument 1 of rowsInserted is the first new row. By caption the order is Admin, Archive,
    // Mail, so Mail lands in row 2.
    EXPECT_EQ(inserted[0][1].toInt(), 2) << "between Archive and Orders";
    EXPECT_EQ(column(2), texts({"Admin", "Archive", "Mail", "Orders", "Sales"}));

    // Record 2 is Orders, in row 3 now that Mail has been put before it.
    ASSERT_TRUE(ds->locate(QStringLiteral("AAPPID"), {2}));
    ds->edit();
    ds->field(4).setValue(7.25);
    EXPECT_EQ(model->index(3, 3).data().toString(), QStringLiteral("€ 7.25"))
        << "the edit buffer shows while editing";
    ds->post();
    // How many signals an edit gives is left open; the row of the last one is what counts.
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last()[0].toModelIndex().row(), 3);

    // The caption did not change, so the posted record is still current and still in row 3.
    ds->deleteRecord();
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 3);
    EXPECT_EQ(column(2), texts({"Admin", "Archive", "Mail", "Sales"}));
    EXPECT_EQ(resets.count(), 0);
}

// Makes inserts, a new index and an edit while controls are disabled; the view has to keep its old
// picture and then catch up in one step.
TEST_F(TableModel, DisabledControlsGiveNoUpdatesThenOneReset) {
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    ds->disableControls();
    add(5, 1, "mail.kvx", "Mail", 3);
    add(6, 1, "#", "Bills", 3);
    ds->setIndexFieldNames(QStringLiteral("ACAPTION"));
    // By caption the first record is Admin; renamed to Accounts it still sorts first.
    ds->first();
    ds->edit();
    ds->field(3).setValue(QStringLiteral("Accounts"));
    ds->post();
    EXPECT_EQ(model->rowCount(), 4) << "the view's row count holds";
    EXPECT_FALSE(model->index(0, 2).data().isValid()) << "nothing is read";
    EXPECT_EQ(inserted.count() + resets.count() + changed.count(), 0);

    ds->enableControls();
    EXPECT_EQ(resets.count(), 1);
    // The reset stands for all the changes made meanwhile; reporting them again one by one would
    // count rows twice.
    EXPECT_EQ(inserted.count() + changed.count(), 0);
    EXPECT_EQ(column(2), texts({"Accounts", "Archive", "Bills", "Mail", "Orders", "Sales"}));
}

// The dataset goes first here, while model, tester and view are still attached, so the model must
// let go of its pointer.
TEST_F(TableModel, ADestroyedDatasetEmptiesTheModel) {
    ds.reset();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->columnCount(), 0);
    EXPECT_EQ(model->dataSet(), nullptr);
}

TEST_F(TableModel, AFailingDisplayHandlerReachesTheApplicationHookOnce) {
    QStringList reported;
    // Only the address matters: it identifies who set the handler, and the same address clears it
    // below.
    const int owner = 0;
    setApplicationExceptionHandler(&owner, [&](QObject*, const std::exception& e) {
        reported << QString::fromUtf8(e.what());
    });
    ds->fieldByName(u"ACAPTION").setOnGetText([](const Field&) -> QString {
        throw EDatabaseError(QStringLiteral("no caption today"));
    });
    model->refreshColumns();
    // Two cells fail, and each gives an invalid value instead of letting the exception out into
    // the view.
    EXPECT_FALSE(model->index(0, 2).data().isValid());
    EXPECT_FALSE(model->index(1, 2).data().isValid());
    // The report is waited for, as it need not arrive during the failing read.
    EXPECT_TRUE(test::waitUntil([&] { return !reported.isEmpty(); }));
    // One more round of events gives a second report the chance to arrive; the comparison below
    // allows a single one.
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, QStringList{QStringLiteral("no caption today")});
    // The handler refers to the local list, so it has to be cleared before the test returns.
    clearApplicationExceptionHandler(&owner);
}

} // namespace
} // namespace kv
