/*
 * Maps the service's C++ records to their XML form. Each WireType get() builds its table of
 * element names and member pointers on the first call and returns that same object from then on,
 * so callers can keep the reference. Order lines and order headers exist in two C++ declarations
 * that share one XML name, and function templates build both tables from one field list. The two
 * line tables differ in how they read figures, the two header tables in two extra fields.
 */
#include "KVSoapContract.h"

namespace kv::soap {

// This differs from kHeaderNs by the suffix "-IKVSoapService". Calls stand in the longer namespace
// and the session header in the shorter one, so the two cannot be swapped.
const char* const kServiceNs = "urn:KVSoapServiceIntf-IKVSoapService";
const char* const kHeaderNs = "urn:KVSoapServiceIntf";
const char* const kRemotablesNs = "urn:KVRemotables";
const char* const kSessionHeader = "TKVSessionInfo";

QByteArray soapAction(const char* operation) {
    // The QByteArray on the left makes + join text. On the bare pointer, + '#' would be pointer
    // arithmetic.
    return QByteArray(kServiceNs) + '#' + operation;
}

namespace {

// A string that is "0" when empty, as the shared record unit's order line keeps its figures.
class ZeroDefaultStringType : public Type {
public:
    // In XML the type is an ordinary string; the "0" rule exists on this side only.
    QualifiedName xmlType() const override { return typeOf<QString>().xmlType(); }
    // Writing applies no default: an empty member goes to the string type as it is, and "0" comes
    // in on reading alone. A value read as empty and then written again therefore travels as "0".
    void write(Writer& writer, OutElement element, const void* value) const override {
        typeOf<QString>().write(writer, element, value);
    }
    void read(Reader& reader, XmlElement element, void* value) const override {
        // The cast is unchecked, so this type may only be attached to QString members.
        QString& text = *static_cast<QString*>(value);
        typeOf<QString>().read(reader, element, &text);
        if (text.isEmpty()) {
            text = QStringLiteral("0");
        }
    }
    // The same rule as in read, for values that arrive through a ValueStream. Both must change
    // together, or a figure's value would depend on the path it was read by.
    void readStream(ValueStream& stream, void* value) const override {
        QString& text = *static_cast<QString*>(value);
        typeOf<QString>().readStream(stream, &text);
        if (text.isEmpty()) {
            text = QStringLiteral("0");
        }
    }
};

// Builds the order line table for either declaration. The figure type is a parameter because it is
// the one difference: it handles OrderedQty, AllocatedQty, GUP and Discount, while the other
// fields use the default type of their member. With ZeroDefaultStringType an empty Discount reads
// as "0", but an empty Status stays empty.
template <typename Line> RecordType orderLineTable(const Type& figure) {
    using L = kv::TKVMAIOrderLine;
    // The member pointers come from kv::TKVMAIOrderLine and field<Line> ties them to Line, which
    // fits when Line is that struct or derives from it. The quoted names, "OderNumber" among them,
    // belong to the wire form and cannot be respelled on this side alone.
    return RecordType(
        "TKVMAIOrderLine", kRemotablesNs,
        {field<Line>("CompanyNumber", &L::CompanyNumber), field<Line>("OderNumber", &L::OderNumber),
         field<Line>("Linenumber", &L::Linenumber), field<Line>("ArticleNumber", &L::ArticleNumber),
         field<Line>("ArticleDescription", &L::ArticleDescription),
         field<Line>("OrderedQty", &L::OrderedQty, figure),
         field<Line>("AllocatedQty", &L::AllocatedQty, figure),
         field<Line>("SafeWeek", &L::SafeWeek), field<Line>("PlannedWeek", &L::PlannedWeek),
         field<Line>("GUP", &L::GUP, figure), field<Line>("Discount", &L::Discount, figure),
         field<Line>("Status", &L::Status), field<Line>("InvoiceNumber", &L::InvoiceNumber),
         field<Line>("InvoiceDate", &L::InvoiceDate), field<Line>("CustNo", &L::CustNo)});
}

// The order header's fields, shared by both declarations.
template <typename O> std::vector<Field> orderHeaderFields() {
    // Returns a new vector on each call, so a caller can append fields of its own before it builds
    // the table. A field added here reaches both order declarations.
    return {field("OrderType", &O::OrderType),
            field("CompanyNo", &O::CompanyNo),
            field("OrderNo", &O::OrderNo),
            field("LineNo", &O::LineNo),
            field("OrderDate", &O::OrderDate),
            field("OrderStat", &O::OrderStat),
            field("SDW", &O::SDW),
            field("LastDate", &O::LastDate),
            field("DeliveryDate", &O::DeliveryDate),
            field("CustOrderNo", &O::CustOrderNo),
            field("CustComments", &O::CustComments),
            field("CustNo", &O::CustNo),
            field("DeliveryAddress", &O::DeliveryAddress),
            field("DeliveryCity", &O::DeliveryCity),
            field("ValutaCode", &O::ValutaCode),
            field("PlannedWeek", &O::PlannedWeek),
            field("Delayed", &O::Delayed),
            field("ShipToAddressNo", &O::ShipToAddressNo),
            field("Lines", &O::Lines),
            field("OrderLines", &O::OrderLines)};
}

} // namespace

const Type& WireType<TKVSessionInfo>::get() {
    using S = TKVSessionInfo;
    // The session record is registered in kHeaderNs, unlike the other records here, which are in
    // kRemotablesNs. XML names are case-sensitive, so "custNo" must keep its small first letter
    // although other records use "CustNo" or "Custno".
    static const RecordType type("TKVSessionInfo", kHeaderNs,
                                 {field("UserName", &S::UserName),
                                  field("Pwd", &S::Pwd),
                                  field("SessionID", &S::SessionID),
                                  field("CompanyID", &S::CompanyID),
                                  field("UserID", &S::UserID),
                                  field("DataPrivilege", &S::DataPrivilege),
                                  field("CustomerLevel", &S::CustomerLevel),
                                  field("GroupType", &S::GroupType),
                                  field("GroupID", &S::GroupID),
                                  field("FirstName", &S::FirstName),
                                  field("LastName", &S::LastName),
                                  field("custNo", &S::custNo),
                                  field("Language", &S::Language),
                                  field("GroupDescr", &S::GroupDescr),
                                  field("AccessLevel", &S::AccessLevel),
                                  field("CompanyName", &S::CompanyName),
                                  field("CustomerGroup", &S::CustomerGroup),
                                  field("ValidationServer", &S::ValidationServer),
                                  field("Email", &S::Email),
                                  field("Mobile", &S::Mobile),
                                  field("Fax", &S::Fax)});
    return type;
}

const Type& WireType<TKVPriCatRequest>::get() {
    using R = TKVPriCatRequest;
    // The request carries its own UserName and Password as fields, independent of any session
    // header sent with the call.
    static const RecordType type("TKVPriCatRequest", kRemotablesNs,
                                 {field("UserName", &R::UserName), field("Password", &R::Password),
                                  field("Custno", &R::Custno), field("Language", &R::Language),
                                  field("TargetFolder", &R::TargetFolder),
                                  field("DoVerify", &R::DoVerify)});
    return type;
}

const Type& WireType<TKVMAIOrderLine>::get() {
    // The plain string type is passed for the figures, so an empty quantity or price stays empty
    // in this declaration.
    static const RecordType type = orderLineTable<TKVMAIOrderLine>(typeOf<QString>());
    return type;
}

const Type& WireType<remotables::TKVMAIOrderLine>::get() {
    // It is static and declared before the table, because the table is built with a reference to
    // it. Statics are destroyed in reverse order, so it also outlives the table.
    static const ZeroDefaultStringType figure;
    static const RecordType type = orderLineTable<remotables::TKVMAIOrderLine>(figure);
    return type;
}

const Type& WireType<TKVMAIOrder>::get() {
    // The shared fields are the whole table here: 20 entries, without EAN_deliv and ZIP_Deliv.
    static const RecordType type("TKVMAIOrder", kRemotablesNs, orderHeaderFields<TKVMAIOrder>());
    return type;
}

const Type& WireType<remotables::TKVMAIOrder>::get() {
    using O = remotables::TKVMAIOrder;
    // The lambda runs once, when the static is first initialised, and adds two fields after the 20
    // shared ones. The XML name and namespace equal those of the other order declaration, so the
    // name alone does not tell which of the two a message was built from.
    static const RecordType type("TKVMAIOrder", kRemotablesNs, [] {
        std::vector<Field> fields = orderHeaderFields<O>();
        fields.push_back(field("EAN_deliv", &O::EAN_deliv));
        fields.push_back(field("ZIP_Deliv", &O::ZIP_Deliv));
        return fields;
    }());
    return type;
}

const Type& WireType<TKVCustomer>::get() {
    using C = TKVCustomer;
    // The table is the only link between struct and XML here: a member without an entry is neither
    // written nor read. The delivery, invoice and office groups have similar names, so check that
    // the text and the member pointer of an entry agree; the compiler cannot notice a mismatch
    // between members of the same type.
    static const RecordType type(
        "TKVCustomer", kRemotablesNs,
        {field("CustomerNumber", &C::CustomerNumber),
         field("CompanyName1", &C::CompanyName1),
         field("CompanyName2", &C::CompanyName2),
         field("Street", &C::Street),
         field("City", &C::City),
         field("PostalCode", &C::PostalCode),
         field("CountryCode", &C::CountryCode),
         field("PostboxNumber", &C::PostboxNumber),
         field("OfficeTel", &C::OfficeTel),
         field("OfficeFax", &C::OfficeFax),
         field("OfficeEmail", &C::OfficeEmail),
         field("InvoiceName1", &C::InvoiceName1),
         field("InvoiceName2", &C::InvoiceName2),
         field("InvoiceStreet", &C::InvoiceStreet),
         field("InvoiceCity", &C::InvoiceCity),
         field("InvoicePostalCode", &C::InvoicePostalCode),
         field("InvoiceCountryCode", &C::InvoiceCountryCode),
         field("InvoicePostboxNumber", &C::InvoicePostboxNumber),
         field("InvoiceTel", &C::InvoiceTel),
         field("InvoiceFax", &C::InvoiceFax),
         field("InvoiceEmail", &C::InvoiceEmail),
         field("PartialDeliveryAllowedFlag", &C::PartialDeliveryAllowedFlag),
         field("BackOrdersAllowedFlag", &C::BackOrdersAllowedFlag),
         field("NotifyOfDeliveryFlag", &C::NotifyOfDeliveryFlag),
         field("ReceiveConfirmationsFlag", &C::ReceiveConfirmationsFlag),
         field("ShipToAddressNumber", &C::ShipToAddressNumber),
         field("DeliveryTel", &C::DeliveryTel),
         field("DeliveryFax", &C::DeliveryFax),
         field("DeliveryEmail", &C::DeliveryEmail),
         field("ConfirmationFax", &C::ConfirmationFax),
         field("ConfirmationEmail", &C::ConfirmationEmail),
         field("CallNoOfDaysBeforeDelivery", &C::CallNoOfDaysBeforeDelivery),
         field("FaxNoOfDaysBeforeDelivery", &C::FaxNoOfDaysBeforeDelivery),
         field("DeliveryClosureLimitFlag", &C::DeliveryClosureLimitFlag),
         field("DeliverySpecialLimitFlag", &C::DeliverySpecialLimitFlag),
         field("DeliveryTrailerLimitFlag", &C::DeliveryTrailerLimitFlag),
         field("EachCommissnSeparateInvFlag", &C::EachCommissnSeparateInvFlag),
         field("StickersForColliFlag", &C::StickersForColliFlag),
         field("CustomerGroup", &C::CustomerGroup),
         field("DubiousCode", &C::DubiousCode),
         field("UseShipToFlag", &C::UseShipToFlag),
         field("PricingCustNum", &C::PricingCustNum),
         field("ParentCustNum", &C::ParentCustNum),
         field("SalesPersonCode", &C::SalesPersonCode)});
    return type;
}

const Type& WireType<TKVRetourRequest>::get() {
    using R = TKVRetourRequest;
    static const RecordType type(
        "TKVRetourRequest", kRemotablesNs,
        {field("FromDate", &R::FromDate), field("UntilDate", &R::UntilDate),
         field("Dimensions", &R::Dimensions), field("Conditions", &R::Conditions)});
    return type;
}

const Type& WireType<TKVDirectMessage>::get() {
    using M = TKVDirectMessage;
    // This describes a message as one record. sendPlatformMessage does not use it for sending: it
    // passes sender, receiver and text as separate call parameters.
    static const RecordType type(
        "TKVDirectMessage", kRemotablesNs,
        {field("SenderID", &M::SenderID), field("SenderValServer", &M::SenderValServer),
         field("ReceiverID", &M::ReceiverID), field("Attachments", &M::Attachments),
         field("Msg", &M::Msg), field("TimeSent", &M::TimeSent)});
    return type;
}

} // namespace kv::soap
