/*
 * Converts between dates and the fixed-position texts for days and weeks. Parts of a text that are
 * no number get a default first, and only then is the date checked, with dayZero as the answer for
 * an impossible one. Week arithmetic goes through the Monday of a week.
 */
#include "kernel/KVDateUtils.h"

namespace kv {

namespace {

// The number in text, or fallback when it is none.
int numberOr(const QString& text, int fallback) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : fallback;
}

QDate mondayOf(QDate date) {
    // dayOfWeek runs from 1 for Monday to 7 for Sunday, so a Wednesday moves back 1 - 3 = -2 days.
    return date.addDays(1 - date.dayOfWeek());
}

} // namespace

QDate dayZero() {
    return QDate(1899, 12, 30);
}

int isoWeekNumber(QDate date, int* yearOfWeek) {
    return date.weekNumber(yearOfWeek);
}

QDate dateOfDateText(const QString& text) {
    // mid gives an empty text past the end, so "2025" alone is read as 1 January 2025.
    const int day = numberOr(text.mid(6, 2), 1);
    const int month = numberOr(text.mid(4, 2), 1);
    const int year = numberOr(text.left(4), 2001);
    const QDate date(year, month, day);
    // Year 0 does not exist in the calendar the texts are written in.
    return date.isValid() && year > 0 ? date : dayZero();
}

QString weekTextOfDateText(const QString& text) {
    int year = 0;
    const int week = isoWeekNumber(dateOfDateText(text), &year);
    return QStringLiteral("%1%2")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(week, 2, 10, QLatin1Char('0'));
}

QString weekTextOfDate(QDate date) {
    int year = 0;
    const int week = isoWeekNumber(date, &year);
    return QStringLiteral("%1%2").arg(year, 4, 10, QLatin1Char('0')).arg(week);
}

QDate dateOfWeekText(const QString& text) {
    const int year = numberOr(text.left(4), 2001);
    const int week = numberOr(text.mid(4, 2), 1);
    const QDate fourthOfJanuary(year, 1, 4); // always in week 1
    if (!fourthOfJanuary.isValid() || year <= 0) {
        return dayZero();
    }
    // For "202506", 4 January 2025 is a Saturday, its Monday is 30 December 2024, and 7 * 5 = 35
    // days later is 3 February 2025.
    return mondayOf(fourthOfJanuary).addDays(7LL * (week - 1));
}

int weeksBetween(QDate a, QDate b) {
    // Two Mondays are a multiple of 7 days apart, so the division is exact for negative spans too.
    // Monday 6 January 2025 against Sunday 5 January gives 1.
    return int(mondayOf(b).daysTo(mondayOf(a)) / 7);
}

} // namespace kv
