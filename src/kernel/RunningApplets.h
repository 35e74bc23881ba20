#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

// The applets the agent started and has not seen end, oldest first. Each entry is
// "<identifier>=<package path>" with the menu entry's application id; entries compare
// ignoring letter case.
class TRunningApplets {
public:
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QString& entry(int index) const { return m_entries.at(index); }
    int appId(int index) const { return m_appIds.at(index); }
    const QStringList& entries() const { return m_entries; }

    // The index of entry itself; -1 when it is not there.
    int indexOf(const QString& entry) const;
    // The index of the first entry that contains name anywhere; -1 when none does.
    int find(const QString& name) const;

    void append(const QString& entry, int appId);
    void removeAt(int index);

private:
    QStringList m_entries;
    QList<int> m_appIds;
};

} // namespace kv
