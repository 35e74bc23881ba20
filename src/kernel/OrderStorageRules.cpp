/*
 * Turns the fixed-width date and week texts, statuses, amounts and picture bytes of stored orders
 * into what is displayed, calculated or reported. Each function works from its arguments alone and
 * keeps no state, so they can be called in any order. Dates and weeks are cut by character
 * position and not validated, so their layout must already be right. Only the number reader
 * reports bad input by throwing; the others answer with an empty text, no value or false.
 */
#include "kernel/OrderStorageRules.h"

#include "common/Exceptions.h"
#include "dataset/Values.h"
#include "kernel/KVDateUtils.h"

#include <array>

namespace kv {

namespace {

// The note looks this many weeks ahead before it says "as soon as possible".
constexpr int kPlanningWeeks = 12;

} // namespace

// "20240315" becomes "15-03-2024". Without the check for an empty text the separators alone would
// be shown, as "--".
QString orderDateDisplayText(const QString& value) {
    if (value.isEmpty()) {
        return QString();
    }
    return value.mid(6, 2) + u'-' + value.mid(4, 2) + u'-' + value.left(4);
}

// "202407" becomes "Week 07/2024"; the week keeps its leading zero because the digits are copied
// as text.
QString orderWeekDisplayText(const QString& value) {
    return QStringLiteral("Week ") + value.mid(4, 2) + u'/' + value.left(4);
}

// The delayed mark is tested first and overrides the status, so an "Active" order marked "*" gives
// 10 and not 0.
std::optional<int> orderStatusNumber(const QString& status, const QString& delayed) {
    if (delayed == u"*") {
        return 10;
    }
    // The position in this array is the number returned ("Invoiced" gives 3), so inserting or
    // reordering entries changes the meaning of the numbers. The comparison is exact, letter case
    // included.
    static const std::array<QLatin1StringView, 9> statuses = {
        QLatin1StringView("Active"),
        QLatin1StringView("SelectedForDelivery"),
        QLatin1StringView("DeliveryInProgress"),
        QLatin1StringView("Invoiced"),
        QLatin1StringView("Cancelled"),
        QLatin1StringView("InProcess"),
        QLatin1StringView("AvailabilityProblem"),
        QLatin1StringView("OrderEntryNotAllowed"),
        QLatin1StringView("OrderNotFound")};
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (status == statuses[i]) {
            return int(i);
        }
    }
    return std::nullopt;
}

// 12.50 times 4 at 10 percent gives 50 * 90 / 100 = 45. The result is not rounded.
double orderLinePrice(double unitPrice, double ordered, double discountPercent) {
    return unitPrice * ordered * (100 - discountPercent) / 100;
}

QString orderLineNote(const OrderLineFacts& facts, QDate today) {
    // Written as a negation so that a quantity that is not a number also gets no note, along with
    // zero and negative ones.
    if (!(facts.ordered > 0)) {
        return QString();
    }
    // The weeks are compared as texts, which works across a year's end because the year comes
    // first: "202502" is greater than "202451". An empty ship week sorts before any week and so
    // never gets a week note.
    if (!facts.deliveryDate.isEmpty() && facts.shipWeek > weekTextOfDateText(facts.deliveryDate)) {
        if (weeksBetween(dateOfWeekText(facts.shipWeek), today) <= kPlanningWeeks) {
            return QStringLiteral("Week %1-%2")
                .arg(facts.shipWeek.mid(4, 2), facts.shipWeek.left(4));
        }
        // The week named here is the one twelve weeks (84 days) from today, not the line's own
        // ship week, which lies too far off to be shown.
        const QString ahead = weekTextOfDate(today.addDays(7 * kPlanningWeeks));
        return QStringLiteral("ASAP Week %1-%2").arg(ahead.mid(4, 2), ahead.left(4));
    }
    // Reached only when no later ship week was noted, so a week note takes precedence over the
    // stars.
    if ((facts.orderStatus == u"SelectedForDelivery" ||
         facts.orderStatus == u"DeliveryInProgress") &&
        facts.allocated < facts.ordered) {
        return QStringLiteral("***");
    }
    return QString();
}

double orderNumber(const QString& text) {
    const QByteArray bytes = text.trimmed().toUtf8();
    double value = 0;
    // The trimmed text is parsed, but the error quotes the text as it was given.
    if (!dataset::parseDouble(std::string_view(bytes.constData(), size_t(bytes.size())), value)) {
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    }
    return value;
}

bool looksLikePicture(const QByteArray& bytes) {
    // The signatures that contain zero bytes need their explicit length; without it the view would
    // end at the first zero byte and match far too much.
    static const std::array<QByteArrayView, 9> signatures = {QByteArrayView("\x89PNG\r\n\x1a\n"),
                                                             QByteArrayView("\xff\xd8\xff"),
                                                             QByteArrayView("GIF87a"),
                                                             QByteArrayView("GIF89a"),
                                                             QByteArrayView("BM"),
                                                             QByteArrayView("II*\0", 4),
                                                             QByteArrayView("MM\0*", 4),
                                                             QByteArrayView("\0\0\1\0", 4),
                                                             QByteArrayView("RIFF")};
    for (const QByteArrayView signature : signatures) {
        if (bytes.startsWith(signature)) {
            // RIFF is a container for sound and video too, so the format name at bytes 8 to 11,
            // after the four size bytes, has to be WEBP.
            return signature != QByteArrayView("RIFF") || bytes.mid(8, 4) == "WEBP";
        }
    }
    return false;
}

QString missingPicturesMessage(const QString& orderNo, const QStringList& failures) {
    QStringList lines;
    lines << (failures.size() == 1
                  ? QStringLiteral("No preview picture could be stored for 1 article of order "
                                   "\"%1\":")
                        .arg(orderNo)
                  : QStringLiteral("No preview picture could be stored for %1 articles of order "
                                   "\"%2\":")
                        .arg(QString::number(failures.size()), orderNo));
    // With 53 failures the first line says 53, fifty are listed and the last line reads "and 3
    // more."
    lines << failures.mid(0, kMaxListedPictureFailures);
    if (failures.size() > kMaxListedPictureFailures) {
        lines << QStringLiteral("and %1 more.").arg(failures.size() - kMaxListedPictureFailures);
    }
    return lines.join(QStringLiteral("\r\n"));
}

} // namespace kv
