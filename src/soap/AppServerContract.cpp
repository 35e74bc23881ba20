/*
 * Turns a provider's command parameters into wire records and back. toWire writes the value as
 * text and names its kind in DataType; fromWire chooses the conversion by that DataType and throws
 * when it has none or the text does not fit.
 */
#include "AppServerContract.h"

#include <algorithm>

namespace kv::soap {

const char* const kAppServerNs = "urn:Midas-IAppServerSOAP";
const char* const kGetRecordsOperation = "SAS_GetRecords";
const char* const kParamTypeInteger = "i4";
const char* const kParamTypeText = "string";

QByteArray appServerSoapAction(const char* operation) {
    return QByteArray(kAppServerNs) + '#' + operation;
}

const Type& WireType<TProviderParam>::get() {
    using P = TProviderParam;
    static const RecordType type(
        "TProviderParam", kAppServerNs,
        {field("Name", &P::Name), field("DataType", &P::DataType), field("Value", &P::Value)});
    return type;
}

TProviderParam toWire(const ProviderParam& param) {
    if (const int* number = std::get_if<int>(&param.value)) {
        return {param.name, QString::fromLatin1(kParamTypeInteger), QString::number(*number)};
    }
    // With int ruled out, QString is the one alternative left; a third type in ProviderParamValue
    // would need a branch here and in fromWire.
    return {param.name, QString::fromLatin1(kParamTypeText), std::get<QString>(param.value)};
}

ProviderParam fromWire(const TProviderParam& param) {
    if (param.DataType == QLatin1String(kParamTypeText)) {
        return {param.Name, param.Value};
    }
    if (param.DataType == QLatin1String(kParamTypeInteger)) {
        // Decimal digits only: no blanks, no "+", no other bases.
        const QStringView digits =
            QStringView(param.Value).mid(param.Value.startsWith(u'-') ? 1 : 0);
        // all_of holds for an empty range, so isEmpty is what turns away "" and a lone "-".
        bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                   [](QChar c) { return c >= u'0' && c <= u'9'; });
        // toInt clears ok on overflow: "2147483647" passes, "2147483648" throws. Leading zeros are
        // accepted, so "-0012" gives -12.
        const int number = ok ? param.Value.toInt(&ok) : 0;
        if (!ok) {
            // At most 64 characters of Value are quoted, which bounds the message.
            throw ESOAPDomConvertError(
                QStringLiteral("The parameter \"%1\" holds \"%2\", which is not a 32-bit integer")
                    .arg(param.Name, param.Value.left(64)));
        }
        return {param.Name, number};
    }
    throw ESOAPDomConvertError(
        QStringLiteral("The parameter \"%1\" has the unknown DataType \"%2\"; known are \"%3\" "
                       "and \"%4\"")
            .arg(param.Name, param.DataType.left(64), QString::fromLatin1(kParamTypeInteger),
                 QString::fromLatin1(kParamTypeText)));
}

} // namespace kv::soap
