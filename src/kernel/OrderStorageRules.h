#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// The display and calculation rules of the local order storage, as plain functions.

// A "YYYYMMDD" text as "DD-MM-YYYY"; empty stays empty.
QString orderDateDisplayText(const QString& value);
// A "YYYYWW" text as "Week WW/YYYY"; empty shows "Week /".
QString orderWeekDisplayText(const QString& value);
// The status number of an order: 0 to 8 for the platform's statuses, 10 for a delayed one ("*"),
// none for any other status.
std::optional<int> orderStatusNumber(const QString& status, const QString& delayed);
// The price of a line: unit price times quantity, less the discount in percent.
double orderLinePrice(double unitPrice, double ordered, double discountPercent);

// What the note of an order line is made of: its order's status, delivery date and
// "ships during week", and its quantities.
struct OrderLineFacts {
    QString orderStatus;
    QString deliveryDate;
    QString shipWeek;
    double ordered = 0;
    double allocated = 0;
};
// The note of a line seen on today: the week it ships ("Week WW-YYYY", or "ASAP Week W-YYYY"
// when that is more than twelve weeks off), "***" when an order in delivery lacks some of its
// quantity, or empty.
QString orderLineNote(const OrderLineFacts& facts, QDate today);

// A quantity, price or discount text in the C locale ("3", "-1.5", " 2 "); throws EConvertError
// "'<text>' is not a valid floating point value" for anything else, an empty text included.
double orderNumber(const QString& text);

// Whether bytes start as a picture file does (PNG, JPEG, GIF, BMP, TIFF, WebP, ICO).
bool looksLikePicture(const QByteArray& bytes);

// How many articles without a picture a notice names; it counts the others.
constexpr int kMaxListedPictureFailures = 50;
// The notice of the articles of order orderNo that got no preview picture, from failures
// ("<article>: <reason>", one per article): a first line with their number, then one line
// each, CR LF between, the last line counting those past kMaxListedPictureFailures.
QString missingPicturesMessage(const QString& orderNo, const QStringList& failures);

} // namespace kv
