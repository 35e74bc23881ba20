// Loading and saving: a packet is read into a record store of its own and swapped in only
// once it has been read whole, so a bad packet leaves the dataset as it was.
#include "ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "os/AtomicFile.h"
#include "os/ReadFile.h"

namespace kv::dataset {

void ClientDataSet::loadFromBytes(const QByteArray& bytes) {
    if (m_calculating) {
        throw EDatabaseError(
            QStringLiteral("Cannot perform this operation while calculating fields"));
    }
    loadPacket(readDataPacket(bytes, declaredFields()));
}

void ClientDataSet::loadPacket(DataPacket packet) {
    if (m_calculating) {
        throw EDatabaseError(
            QStringLiteral("Cannot perform this operation while calculating fields"));
    }
    std::vector<int> indexFields = m_indexFields;
    if (!m_fieldsDeclared) {
        // New fields: the index must name fields the packet has. Checked before anything
        // changes, on a scratch dataset that has them.
        ClientDataSet scratch;
        scratch.setFields(packet.fields, false);
        indexFields = scratch.parseFieldList(m_indexFieldNames, "in an index");
    }
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        cancel();
    }
    if (!m_fieldsDeclared) {
        setFields(packet.fields, false);
    }
    m_indexFields = std::move(indexFields);
    resetRecords(std::move(packet.records));
}

void ClientDataSet::loadFromFile(const QString& path) {
    const QByteArray bytes = readWholeFile(path, kMaxPacketBytes);
    try {
        loadFromBytes(bytes);
    } catch (const EDataPacketError& e) {
        throw EDataPacketError(QStringLiteral("%1: %2").arg(path, e.message()));
    }
}

QByteArray ClientDataSet::saveToBytes(DataPacketFormat format) {
    checkBrowseMode();
    std::vector<uint32_t> natural;
    natural.reserve(m_store.liveCount());
    for (uint32_t id = 0; id < m_store.slots(); ++id) {
        if (m_store.contains(id)) {
            natural.push_back(id);
        }
    }
    return writeDataPacket(format, m_dataDefs, m_store, natural);
}

void ClientDataSet::saveToFile(const QString& path, DataPacketFormat format) {
    writeFileAtomically(path, saveToBytes(format));
}

DataPacketFormat ClientDataSet::formatForFileName(const QString& path) {
    return path.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive) ? DataPacketFormat::Xml
                                                                      : DataPacketFormat::Binary;
}

} // namespace kv::dataset
