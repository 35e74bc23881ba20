// The kernel's dataset parts: its connection to the platform's providers and the resetting of
// datasets kept in files.
#include "DKVEBIZKERNEL.h"
#include "dataset/ClientDataSet.h"

#include <QFile>

namespace kv {

namespace {

// Removes path; a file that stays is an error, one that was not there is none.
void removeFile(const QString& path) {
    QFile file(path);
    if (file.exists() && !file.remove()) {
        throw EOSError(
            QStringLiteral("Cannot delete the file \"%1\": %2").arg(path, file.errorString()));
    }
}

} // namespace

dataset::TSoapConnection& TdmEBIZKERNEL::getDataConnection() {
    m_dataConnection.setURL(m_settings->getServiceURL());
    return m_dataConnection;
}

void TdmEBIZKERNEL::resetProgramFolderDataSet(dataset::ClientDataSet& dataSet,
                                              const QString& name) {
    const QString path = m_settings->getProgramFolder() + name;
    dataSet.setFileName(path);
    removeFile(path);
    dataSet.close();
    dataSet.createDataSet();
}

void TdmEBIZKERNEL::resetObjectFolderDataSet(dataset::ClientDataSet& dataSet, const QString& name) {
    const QString path = getObjectPath(name);
    removeFile(path);
    dataSet.close();
    dataSet.setProviderName(QString());
    dataSet.setFileName(path);
    dataSet.createDataSet();
    dataSet.saveToFile(path);
}

} // namespace kv
