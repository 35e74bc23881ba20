/*
 * Keeps one title for the whole process behind a mutex; readers get their own copy.
 */
#include "ApplicationTitle.h"

#include <QMutex>

namespace kv {

namespace {

QMutex g_mutex;
QString g_title;

} // namespace

QString applicationTitle() {
    QMutexLocker lock(&g_mutex);
    return g_title;
}

void setApplicationTitle(const QString& title) {
    QMutexLocker lock(&g_mutex);
    g_title = title;
}

} // namespace kv
