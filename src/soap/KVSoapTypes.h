#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

namespace kv {

// The values the platform's SOAP service exchanges, field by field in wire order. Their wire
// form is declared once, in the contract tables of KVSoapContract.cpp.

// The session record of the logged-in user. It goes with every call made within a session as
// the SOAP header, and applets get a copy in their parameter file. The integers the platform
// leaves unset are -1 in a session, 0 before the first login.
struct TKVSessionInfo {
    QString UserName;
    QString Pwd; // the user's password: never logged, never reported
    QString SessionID;
    QString CompanyID;
    int UserID = 0; // 0 when nobody is logged in
    int DataPrivilege = 0;
    int CustomerLevel = 0;
    int GroupType = 0;
    int GroupID = 0;
    QString FirstName;
    QString LastName;
    QString custNo;
    QString Language;
    QString GroupDescr;
    int AccessLevel = 0;
    QString CompanyName;
    int CustomerGroup = 0;
    QString ValidationServer; // the service address the session was opened at
    QString Email;
    QString Mobile;
    QString Fax;
};

// A request for the price catalogue of a customer in a language.
struct TKVPriCatRequest {
    QString UserName;
    QString Password;
    QString Custno;
    QString Language;
    QString TargetFolder;
    bool DoVerify = false;
};

// One line of an order confirmation.
struct TKVMAIOrderLine {
    QString CompanyNumber;
    QString OderNumber;
    QString Linenumber;
    QString ArticleNumber;
    QString ArticleDescription;
    QString OrderedQty;
    QString AllocatedQty;
    QString SafeWeek;
    QString PlannedWeek;
    QString GUP;
    QString Discount;
    QString Status;
    QString InvoiceNumber;
    QString InvoiceDate;
    QString CustNo;
};
using TKVMAIOrderLineArray = std::vector<TKVMAIOrderLine>;

// An order header, with its lines.
struct TKVMAIOrder {
    QString OrderType;
    QString CompanyNo;
    QString OrderNo;
    QString LineNo;
    QString OrderDate;
    QString OrderStat;
    QString SDW;
    QString LastDate;
    QString DeliveryDate;
    QString CustOrderNo;
    QString CustComments;
    QString CustNo;
    QString DeliveryAddress;
    QString DeliveryCity;
    QString ValutaCode;
    QString PlannedWeek;
    QString Delayed;
    QString ShipToAddressNo;
    TKVMAIOrderLineArray Lines;
    QStringList OrderLines;
};
using TKVMAIOrderArray = std::vector<TKVMAIOrder>;

// A customer's master data.
struct TKVCustomer {
    QString CustomerNumber, CompanyName1, CompanyName2, Street, City, PostalCode, CountryCode,
        PostboxNumber, OfficeTel, OfficeFax, OfficeEmail, InvoiceName1, InvoiceName2, InvoiceStreet,
        InvoiceCity, InvoicePostalCode, InvoiceCountryCode, InvoicePostboxNumber, InvoiceTel,
        InvoiceFax, InvoiceEmail;
    int PartialDeliveryAllowedFlag = 0, BackOrdersAllowedFlag = 0, NotifyOfDeliveryFlag = 0,
        ReceiveConfirmationsFlag = 0, ShipToAddressNumber = 0;
    QString DeliveryTel, DeliveryFax, DeliveryEmail, ConfirmationFax, ConfirmationEmail;
    int CallNoOfDaysBeforeDelivery = 0, FaxNoOfDaysBeforeDelivery = 0, DeliveryClosureLimitFlag = 0,
        DeliverySpecialLimitFlag = 0, DeliveryTrailerLimitFlag = 0, EachCommissnSeparateInvFlag = 0,
        StickersForColliFlag = 0, CustomerGroup = 0, DubiousCode = 0, UseShipToFlag = 0;
    QString PricingCustNum, ParentCustNum;
    int SalesPersonCode = 0;
};

// A request for the returns cube; its dates are absent until set.
struct TKVRetourRequest {
    std::optional<QDateTime> FromDate;
    std::optional<QDateTime> UntilDate;
    QString Dimensions;
    QString Conditions;
};

// A message from one platform user to another.
struct TKVDirectMessage {
    int SenderID = 0;
    QString SenderValServer;
    int ReceiverID = 0;
    QVariant Attachments;
    QVariant Msg;
    QDateTime TimeSent;
};
using TKVDirectMessageArray = std::vector<TKVDirectMessage>;

// The second declarations of the shared record unit: the same XML names with a few more
// fields or other defaults. A platform may answer with either; the decoder takes both.
namespace remotables {

// An order line whose quantities, price and discount are "0" rather than empty.
struct TKVMAIOrderLine : kv::TKVMAIOrderLine {
    TKVMAIOrderLine() { OrderedQty = AllocatedQty = GUP = Discount = QStringLiteral("0"); }
};

// An order header with the delivery EAN and post code after the order lines.
struct TKVMAIOrder {
    QString OrderType, CompanyNo, OrderNo, LineNo, OrderDate, OrderStat, SDW, LastDate,
        DeliveryDate, CustOrderNo, CustComments, CustNo, DeliveryAddress, DeliveryCity, ValutaCode,
        PlannedWeek, Delayed, ShipToAddressNo;
    std::vector<TKVMAIOrderLine> Lines;
    QStringList OrderLines;
    QString EAN_deliv;
    QString ZIP_Deliv;
};

} // namespace remotables

} // namespace kv
