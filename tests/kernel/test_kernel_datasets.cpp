// The kernel's dataset parts: its connection's addresses and the resetting of datasets kept in
// the program's and the object folder.
#include "dataset/ClientDataSet.h"
#include "kernel/DKVEBIZKERNEL.h"
#include "kernel/KVEBizClientSettings.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kv {
namespace {

using dataset::ClientDataSet;
using dataset::FieldDef;
using test::TestEnvironment;

// A dataset of one field holding one record.
void fillOne(ClientDataSet& dataSet) {
    // Fields are defined once, so the helper can also refill a dataset that already has its
    // structure. They have to exist before createDataSet builds the dataset from them.
    if (dataSet.fieldCount() == 0) {
        dataSet.addField(FieldDef::text(QStringLiteral("NAME"), 20));
    }
    dataSet.createDataSet();
    dataSet.append();
    dataSet.fieldByName(u"NAME").setValue(QStringLiteral("kept"));
    dataSet.post();
}

TEST(KernelDatasets, TheConnectionIsHandedOutAtTheServiceAddress) {
    TestEnvironment env;
    // The settings file is written before the kernel is made, so that the kernel's addresses
    // derive from this domain.
    env.writeFile(QStringLiteral("bin/kvebizcc.set"), "[soap]\ndomain=http://platform.test:81\n");
    TdmEBIZKERNEL kernel(env.host());
    const QString scripts = kernel.getSettings().getScriptsURL();
    const QString service = kernel.getSettings().getServiceURL();
    // If both addresses were equal, the next check could not tell which of them the connection
    // received.
    ASSERT_NE(scripts, service);
    EXPECT_EQ(kernel.getDataConnection().URL(), service);
    EXPECT_EQ(&kernel.getDataConnection(), &kernel.getDataConnection()) << "one connection";
}

TEST(KernelDatasets, AnObjectFolderResetLeavesAnEmptyFileInTheFormatItsNameSays) {
    TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    // The second name has its extension in capitals, so the choice of format must not depend on
    // case.
    for (const char* name : {"reset.cds", "reset.XML"}) {
        SCOPED_TRACE(name);
        const QString path = kernel.getObjectPath(QString::fromLatin1(name));
        ClientDataSet dataSet;
        fillOne(dataSet);
        dataSet.saveToFile(path);
        // A provider is named here so that the reset has something to clear.
        dataSet.setProviderName(QStringLiteral("provDOMAINS"));

        kernel.resetObjectFolderDataSet(dataSet, QString::fromLatin1(name));
        EXPECT_TRUE(dataSet.isActive());
        EXPECT_EQ(dataSet.recordCount(), 0);
        EXPECT_TRUE(dataSet.providerName().isEmpty());
        EXPECT_EQ(dataSet.fileName(), path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // Comparing two truth values checks both directions: the XML file starts with a
        // declaration, and the .cds file does not.
        EXPECT_EQ(bytes.startsWith("<?xml"), QByteArray(name).endsWith("XML"));
        ClientDataSet reread;
        reread.loadFromBytes(bytes);
        EXPECT_EQ(reread.recordCount(), 0);
        // Empty means without records: the field definitions survive in the file.
        EXPECT_EQ(reread.fieldCount(), 1);
    }
}

TEST(KernelDatasets, AProgramFolderResetEmptiesTheDatasetAndDeletesItsFileFirst) {
    TestEnvironment env;
    TdmEBIZKERNEL kernel(env.host());
    const QString path = kernel.getSettings().getProgramFolder() + QStringLiteral("prog.cds");
    {
        // The inner block closes the file before the reset deletes and rewrites it.
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("stale");
    }
    ClientDataSet dataSet;
    fillOne(dataSet);
    // Saving under another name gives the dataset a different file at first, so the fileName check
    // below proves that the reset moved it to prog.cds.
    dataSet.saveToFile(path + QStringLiteral(".other"));
    // Saving does not clear the change log. This pending change is what makes the closing dataset
    // write its file; without it the last check would find nothing to load.
    ASSERT_EQ(dataSet.changeCount(), 1);
    kernel.resetProgramFolderDataSet(dataSet, QStringLiteral("prog.cds"));
    EXPECT_TRUE(dataSet.isActive());
    EXPECT_EQ(dataSet.recordCount(), 0);
    EXPECT_EQ(dataSet.fileName(), path);
    // A closing dataset writes its changes to its file: the record is there, the stale bytes
    // are not.
    ClientDataSet written;
    written.loadFromFile(path);
    EXPECT_EQ(written.recordCount(), 1);
}

} // namespace
} // namespace kv
