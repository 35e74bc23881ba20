/*
 * Turns stored field values into the text shown for them. defaultDisplayText answers nulls first,
 * then chooses by field type and hands numbers that have a format to formatNumber. That splits the
 * format into sections, parses the one that fits the value into a NumberPattern, and lets digits
 * write the magnitude between the pattern's prefix and suffix. The sign is settled in
 * formatNumber, so digits only sees values without one. Nothing is kept between calls; a format is
 * parsed anew each time.
 */
#include "DisplayFormat.h"

#include "dataset/Values.h"

#include <QStringList>

#include <cmath>
#include <cstring>

namespace kv::dataset {

namespace {

// One section of a number format, taken apart.
struct NumberPattern {
    QString prefix;
    QString suffix;
    int wholeZeros = 0; // '0' before the point
    // The fewest decimals written; fractionHashes adds more that appear only when they are not
    // trailing zeros.
    int fractionZeros = 0;
    int fractionHashes = 0;
    bool thousands = false;
    // Set by '0' or '#', not by '.' or ','. From then on literal text goes to suffix instead of
    // prefix.
    bool hasDigits = false;
};

bool isPlaceholder(QChar c) {
    return c == u'0' || c == u'#' || c == u'.' || c == u',';
}

// Splits at ';' outside quotes.
QStringList sections(const QString& format) {
    // Starts with one empty part, so parts[0] exists even for an empty format.
    QStringList parts{QString()};
    QChar quote;
    for (const QChar c : format) {
        if (!quote.isNull()) {
            // Only the character that opened the quote closes it, so "it's" in double quotes keeps
            // its apostrophe. The quotes stay in the part, because parsePattern has to read them
            // again.
            quote = c == quote ? QChar() : quote;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            parts << QString();
            continue;
        }
        parts.last() += c;
    }
    return parts;
}

NumberPattern parsePattern(const QString& section) {
    NumberPattern p;
    bool afterPoint = false;
    QChar quote;
    for (const QChar c : section) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else {
                (p.hasDigits ? p.suffix : p.prefix) += c;
            }
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (isPlaceholder(c)) {
            if (!p.suffix.isEmpty()) {
                continue; // a placeholder after literal text: the number is already placed
            }
            p.hasDigits = p.hasDigits || c == u'0' || c == u'#';
            if (c == u'.') {
                afterPoint = true;
            } else if (c == u',') {
                p.thousands = !afterPoint;
            } else if (afterPoint) {
                (c == u'0' ? p.fractionZeros : p.fractionHashes)++;
            } else if (c == u'0') {
                ++p.wholeZeros;
            }
        } else {
            (p.hasDigits ? p.suffix : p.prefix) += c;
        }
    }
    return p;
}

// The magnitude of value written with the pattern's digits.
QString digits(const NumberPattern& p, double magnitude) {
    const int decimals = p.fractionZeros + p.fractionHashes;
    // Halves round away from zero, as formats have always done, not to even.
    const double unit = std::pow(10.0, decimals);
    // With two decimals, 0.125 becomes 12.5, rounds to 13 and gives 0.13.
    const double rounded = std::round(magnitude * unit) / unit;
    // A huge magnitude times unit can overflow to infinity, as 1e308 does with two decimals; the
    // unrounded magnitude is written then.
    QString text = QString::number(std::isfinite(rounded) ? rounded : magnitude, 'f', decimals);
    QString whole = text.section(u'.', 0, 0);
    QString fraction = text.section(u'.', 1);
    // With "0.0##", 1.5 is first "1.500" and loses two zeros; the one '0' after the point stops
    // the trimming at "1.5".
    while (fraction.size() > p.fractionZeros && fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    // Without a '0' before the point, 0.5 in "#.00" shows as ".50".
    if (whole == u"0" && p.wholeZeros == 0) {
        whole.clear();
    }
    if (whole.size() < p.wholeZeros) {
        whole = QString(p.wholeZeros - whole.size(), u'0') + whole;
    }
    if (p.thousands) {
        // Works from the right so earlier insertions do not shift later positions: 1234567 gets
        // commas at 4 and then at 1. Padding came first, so 7 in "0,000" shows as "0,007".
        for (qsizetype at = whole.size() - 3; at > 0; at -= 3) {
            whole.insert(at, u',');
        }
    }
    return fraction.isEmpty() ? whole : whole + u'.' + fraction;
}

// Must round as digits does, so that the choice of sign and section agrees with the digits shown.
bool roundsToZero(const NumberPattern& p, double value) {
    const double unit = std::pow(10.0, p.fractionZeros + p.fractionHashes);
    return std::round(std::fabs(value) * unit) == 0;
}

} // namespace

QString formatNumber(const QString& format, double value) {
    if (format.isEmpty()) {
        return QString::fromLatin1(doubleText(value));
    }
    const QStringList parts = sections(format);
    NumberPattern pattern = parsePattern(parts[0]);
    // A value that rounds away loses its sign: -0.001 in "0.00" shows "0.00", not "-0.00".
    bool sign = value < 0 && !roundsToZero(pattern, value);
    // Tested before the negative section, so a tiny negative value takes the zero section when
    // there is one. An empty section counts as absent.
    if (parts.size() >= 3 && !parts[2].isEmpty() && roundsToZero(pattern, value)) {
        pattern = parsePattern(parts[2]);
        sign = false;
    } else if (value < 0 && parts.size() >= 2 && !parts[1].isEmpty()) {
        pattern = parsePattern(parts[1]);
        sign = false;
    }
    // A section of literal text only, such as "-" for zero, stands in place of the number.
    if (!pattern.hasDigits) {
        return pattern.prefix + pattern.suffix;
    }
    // The sign goes before the prefix: -5 in "€ 0.00" shows "-€ 5.00".
    return (sign ? QStringLiteral("-") : QString()) + pattern.prefix +
           digits(pattern, std::fabs(value)) + pattern.suffix;
}

QString defaultDisplayText(const FieldDef& def, const QString& format,
                           std::optional<std::string_view> bytes) {
    if (!bytes) {
        if (def.type == FieldType::Memo) {
            return QStringLiteral("(memo)");
        }
        return def.type == FieldType::Blob ? QStringLiteral("(blob)") : QString();
    }
    switch (def.type) {
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::Decimal:
        // A format takes the value through a double, so very long integers or decimals can lose
        // their last digits; without one the stored value is written directly.
        return format.isEmpty() ? valueText(def, *bytes)
                                : formatNumber(format, decodeValue(def, *bytes).toDouble());
    case FieldType::Float: {
        const double value = decodeValue(def, *bytes).toDouble();
        // A precision of 0 means none is set. Fifteen significant digits hide binary rounding
        // noise, so 0.1 + 0.2 shows as 0.3.
        return format.isEmpty()
                   ? QString::number(value, 'g', def.precision == 0 ? 15 : def.precision)
                   : formatNumber(format, value);
    }
    case FieldType::Timestamp:
        return format.isEmpty() ? valueText(def, *bytes)
                                : decodeValue(def, *bytes).toDateTime().toString(format);
    case FieldType::Boolean: {
        const bool on = (*bytes)[0] != 0;
        const QStringList halves = format.split(u';');
        // A format that does not split into exactly two halves is ignored.
        return halves.size() == 2 ? halves[on ? 0 : 1] : valueText(def, *bytes);
    }
    case FieldType::Text:
        return valueText(def, *bytes);
    case FieldType::Memo:
        return QStringLiteral("(MEMO)");
    case FieldType::Blob:
        return QStringLiteral("(BLOB)");
    }
    return {};
}

} // namespace kv::dataset
