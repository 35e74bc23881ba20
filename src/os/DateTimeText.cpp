#include "DateTimeText.h"

#include <QLocale>

namespace kv {

namespace {

// The format without its time-zone fields ("t" runs outside quotes) and the blanks before them;
// Windows' long time format has no zone.
QString withoutTimeZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && c == u't') {
            while (result.endsWith(u' ')) {
                result.chop(1);
            }
            continue;
        }
        result.append(c);
    }
    return result.trimmed();
}

} // namespace

QString dateTimeText(const QDateTime& value) {
    const QLocale system = QLocale::system();
    const QString date = system.toString(value.date(), QLocale::ShortFormat);
    if (value.time() == QTime(0, 0)) {
        return date;
    }
    return date + u' ' +
           system.toString(value.time(), withoutTimeZone(system.timeFormat(QLocale::LongFormat)));
}

} // namespace kv
