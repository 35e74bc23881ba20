/*
 * Gives typed access to one column of a dataset. A Field works through m_dataSet and m_index, so
 * values, definition and display settings all live in the dataset, and its setters can be const
 * because they change the dataset and not the Field. The conversions start from value() and treat
 * null as zero, false or an invalid date. asInteger and asBoolean fall back on asFloat, so they
 * share its parsing and its errors.
 */
#include "Field.h"

#include "dataset/ClientDataSet.h"
#include "dataset/DataSetErrors.h"
#include "dataset/Values.h"

#include <cmath>

namespace kv::dataset {

const FieldDef& Field::def() const {
    return m_dataSet->fieldDef(m_index);
}

bool Field::isNull() const {
    return m_dataSet->isNull(m_index);
}

QVariant Field::value() const {
    return m_dataSet->value(m_index);
}

QString Field::asString() const {
    return m_dataSet->asString(m_index);
}

double Field::asFloat() const {
    const QVariant v = value();
    // Null is answered before the type is looked at, so even a null timestamp or blob gives 0
    // instead of an error.
    if (!v.isValid()) {
        return 0;
    }
    // Text is parsed without its surrounding blanks, so " 12.5 " reads as 12.5, while the error
    // message quotes it unchanged.
    if (type() == FieldType::Text || type() == FieldType::Memo) {
        double d = 0;
        const QByteArray text = v.toString().trimmed().toUtf8();
        if (!parseDouble(std::string_view(text.constData(), size_t(text.size())), d)) {
            throw EDatabaseError(QStringLiteral("'%1' is not a valid floating point value for "
                                                "field '%2'")
                                     .arg(v.toString(), name()));
        }
        return d;
    }
    if (type() == FieldType::Timestamp || type() == FieldType::Blob) {
        throw EDatabaseError(
            QStringLiteral("Field '%1' (%2) has no number").arg(name(), typeWord(type())));
    }
    // Numbers and booleans are left here; true counts as 1.
    return v.toDouble();
}

qint64 Field::asInteger() const {
    if (type() == FieldType::LargeInt) {
        // Going through asFloat would round large values: 9007199254740993 would come back as
        // 9007199254740992. A null still gives 0.
        return value().toLongLong(); // beyond a double's 53 bits
    }
    const double d = asFloat();
    // The limit lies just under 2^63, about 9.223e18, so that llround is not given a value outside
    // the range of qint64.
    if (std::fabs(d) >= 9.2e18) {
        throw EDatabaseError(
            QStringLiteral("The value of field '%1' is too large for an integer").arg(name()));
    }
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(d);
}

bool Field::asBoolean() const {
    const QVariant v = value();
    if (!v.isValid()) {
        return false;
    }
    if (type() == FieldType::Boolean) {
        return v.toBool();
    }
    const QString text = v.toString().trimmed().toLower();
    // The words count in any letter case, but only in a Text field. Anything else, a memo
    // included, has to convert to a number, and then every value but 0 is true.
    if (type() == FieldType::Text && (text == u"true" || text == u"false")) {
        return text == u"true";
    }
    return asFloat() != 0;
}

QDateTime Field::asDateTime() const {
    const QVariant v = value();
    // Comes before the type check, so a null in a field of another type gives an invalid date and
    // does not throw.
    if (!v.isValid()) {
        return {};
    }
    if (type() != FieldType::Timestamp) {
        throw EDatabaseError(
            QStringLiteral("Field '%1' (%2) has no date").arg(name(), typeWord(type())));
    }
    return v.toDateTime();
}

QByteArray Field::asBytes() const {
    const QVariant v = value();
    // Blobs come back byte for byte; other types give the UTF-8 form of their asString text.
    if (type() == FieldType::Blob) {
        return v.toByteArray();
    }
    return asString().toUtf8();
}

QString Field::displayText() const {
    return m_dataSet->displayText(m_index);
}

void Field::setValue(const QVariant& value) const {
    m_dataSet->setValue(m_index, value);
}

QString Field::displayLabel() const {
    const QString& label = m_dataSet->m_fields.at(size_t(m_index)).displayLabel;
    // An empty label means none was set, so setting an empty one brings the field name back.
    return label.isEmpty() ? name() : label;
}

void Field::setDisplayLabel(const QString& label) const {
    m_dataSet->m_fields.at(size_t(m_index)).displayLabel = label;
}

QString Field::displayFormat() const {
    return m_dataSet->m_fields.at(size_t(m_index)).displayFormat;
}

void Field::setDisplayFormat(const QString& format) const {
    m_dataSet->m_fields.at(size_t(m_index)).displayFormat = format;
}

void Field::setOnGetText(GetTextHandler handler) const {
    m_dataSet->m_fields.at(size_t(m_index)).getText = std::move(handler);
}

bool Field::isVisible() const {
    return m_dataSet->m_fields.at(size_t(m_index)).visible;
}

void Field::setVisible(bool visible) const {
    m_dataSet->m_fields.at(size_t(m_index)).visible = visible;
}

} // namespace kv::dataset
