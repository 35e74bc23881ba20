#pragma once

#include <QDate>
#include <QString>

namespace kv {

// Dates and weeks as the platform writes them in orders: dates as "YYYYMMDD", weeks as "YYYYWW"
// with the ISO 8601 week-numbering year. Nothing here throws: text that is no date gives the
// calendar's day zero, 30 December 1899, as an impossible date does.

// The calendar's day zero.
QDate dayZero();
// The ISO 8601 week of date (1 to 53); yearOfWeek gets the week-numbering year when given.
int isoWeekNumber(QDate date, int* yearOfWeek = nullptr);
// The date of a "YYYYMMDD" text: a day or month that is no number is 1, a year that is no number
// 2001; an impossible date is day zero.
QDate dateOfDateText(const QString& text);
// The week text "YYYYWW" of the date a "YYYYMMDD" text gives (two-digit week). The year is the
// week's own, so 30 December 2024 is "202501".
QString weekTextOfDateText(const QString& text);
// The week text of date with the week number as it stands: 3 February 2025 is "20256".
QString weekTextOfDate(QDate date);
// The Monday of ISO week WW of year YYYY of a "YYYYWW" text: "202501" is 30 December 2024.
// A year that is no number is 2001, a week that is no number 1; week 0 and weeks past the
// year's last count on from its first week.
QDate dateOfWeekText(const QString& text);
// Whole weeks from the week of b to the week of a (Monday to Monday); negative when b is later.
int weeksBetween(QDate a, QDate b);

} // namespace kv
