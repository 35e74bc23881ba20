/*
 * Keeps entries and application ids in two parallel lists, where one index means the same applet
 * in both, so additions and removals must always change the two together.
 */
#include "RunningApplets.h"

namespace kv {

int TRunningApplets::indexOf(const QString& entry) const {
    for (int i = 0; i < count(); ++i) {
        if (m_entries.at(i).compare(entry, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

int TRunningApplets::find(const QString& name) const {
    for (int i = 0; i < count(); ++i) {
        if (m_entries.at(i).contains(name, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return -1;
}

void TRunningApplets::append(const QString& entry, int appId) {
    m_entries.append(entry);
    m_appIds.append(appId);
}

// Later applets move down by one, so indexes found earlier must be looked up again.
void TRunningApplets::removeAt(int index) {
    m_entries.removeAt(index);
    m_appIds.removeAt(index);
}

} // namespace kv
