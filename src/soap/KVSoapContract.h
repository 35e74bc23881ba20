#pragma once

// The wire contract of the platform's SOAP service: namespaces, SOAPAction form and the record
// tables of every exchanged type.
#include "soap/KVSoapTypes.h"
#include "soap/SoapTypes.h"

namespace kv::soap {

// The service interface's namespace: every call element stands in it.
extern const char* const kServiceNs;
// The namespace of the session header.
extern const char* const kHeaderNs;
// The namespace of the exchanged records.
extern const char* const kRemotablesNs;
// The session header's element name.
extern const char* const kSessionHeader;

// "urn:KVSoapServiceIntf-IKVSoapService#<operation>".
QByteArray soapAction(const char* operation);

KV_SOAP_DECLARE_TYPE(TKVSessionInfo);
KV_SOAP_DECLARE_TYPE(TKVPriCatRequest);
KV_SOAP_DECLARE_TYPE(TKVMAIOrderLine);
KV_SOAP_DECLARE_TYPE(TKVMAIOrder);
KV_SOAP_DECLARE_TYPE(TKVCustomer);
KV_SOAP_DECLARE_TYPE(TKVRetourRequest);
KV_SOAP_DECLARE_TYPE(TKVDirectMessage);
KV_SOAP_DECLARE_TYPE(remotables::TKVMAIOrderLine);
KV_SOAP_DECLARE_TYPE(remotables::TKVMAIOrder);

} // namespace kv::soap
