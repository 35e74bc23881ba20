#pragma once

// The in-house catalogue records as SOAP types: each record travels as an object whose
// elements are its fields in order, each carrying the value as read (padded to its width).
// No operation carries them; they are declared so that both ends know their form.
//
//   soap::Writer w(ns, QStringLiteral("x"));
//   w.param("catalogue", file);               // a TKVPriCatInhouseFile
#include "catalogue/KVPriCatRecords.h"
#include "soap/SoapCodec.h"

namespace kv::soap {

KV_SOAP_DECLARE_TYPE(TKVPriCatMSG);
KV_SOAP_DECLARE_TYPE(TKVPriCatMDT);
KV_SOAP_DECLARE_TYPE(TKVPriCatGRP);
KV_SOAP_DECLARE_TYPE(TKVPriCatART);
KV_SOAP_DECLARE_TYPE(TKVPriCatARTArray);
KV_SOAP_DECLARE_TYPE(TKVPriCatInhouseFile);

} // namespace kv::soap
