#pragma once

#include <QDateTime>
#include <QString>

namespace kv {

// A date and time as the system writes them: its short date format, a blank and its long time
// format without a time zone. At exactly midnight the time is left out.
// dateTimeText(QDateTime({2024, 3, 5}, {14, 7, 9})) == "3/5/24 2:07:09 PM" in an en_US locale
QString dateTimeText(const QDateTime& value);

} // namespace kv
