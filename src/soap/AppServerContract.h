#pragma once

// The wire contract of the dataset provider interface IAppServerSOAP, as both the agent and the
// platform speak it: its namespace, SOAPAction form, and how command parameters travel. The
// whole wire form is described in AppServerSoap.md beside this file.
#include "soap/SoapTypes.h"

#include <QString>

#include <variant>
#include <vector>

namespace kv {

// The value of a provider command parameter: an integer or a text.
using ProviderParamValue = std::variant<int, QString>;

// One named parameter of a provider's command text (":pUSERID" binds the one named pUSERID).
struct ProviderParam {
    QString name;
    ProviderParamValue value;
};
using ProviderParams = std::vector<ProviderParam>;

} // namespace kv

namespace kv::soap {

// The provider interface's namespace: every call element stands in it.
extern const char* const kAppServerNs;
// The operation that fetches a provider's records.
extern const char* const kGetRecordsOperation;
// The DataType texts of parameters: "i4" for an integer, "string" for a text.
extern const char* const kParamTypeInteger;
extern const char* const kParamTypeText;

// "urn:Midas-IAppServerSOAP#<operation>".
QByteArray appServerSoapAction(const char* operation);

// A parameter as it travels: a record {Name, DataType, Value} with the value as text.
struct TProviderParam {
    QString Name;
    QString DataType;
    QString Value;
};
KV_SOAP_DECLARE_TYPE(TProviderParam);

TProviderParam toWire(const ProviderParam& param);
// Throws ESOAPDomConvertError for an unknown DataType or an integer that is none.
ProviderParam fromWire(const TProviderParam& param);

} // namespace kv::soap
