#pragma once

#include "soap/KVSoapTypes.h"

#include <QString>
#include <QStringList>

namespace kv::platform {

// The orders and lines a list of posted order lines confirms.
struct OrderConfirmation {
    TKVMAIOrderArray headers;
    TKVMAIOrderLineArray details;
};

// Confirms posted order lines in the platform's simple line layout, for company companyNo and
// customer custNo:
//   ORDER;<orderNo>;<orderDate>;<custOrderNo>
//   LINE;<orderNo>;<articleNo>;<qty>;<description>     (the description may hold ";")
// Lines count from 1 per order number; line ends are dropped; other lines confirm nothing.
//
//   confirmOrders({"ORDER;A1;2024-03-01;PO-7", "LINE;A1;ART-1;5;Bolts"}, "7", "100001")
//     // one header A1, one detail A1 line "1"
OrderConfirmation confirmOrders(const QStringList& lines, const QString& companyNo,
                                const QString& custNo);

// The confirmed lines of the order orderNo alone, numbered as confirmOrders numbers them.
TKVMAIOrderLineArray confirmOrderLines(const QStringList& lines, const QString& orderNo,
                                       const QString& companyNo, const QString& custNo);

// The start of every line that confirms an order header, for picking them out of a store.
QString orderHeaderLineStart();
// The start of every line that confirms a line of orderNo (and of a few others when orderNo
// holds ";"), for picking them out of a store.
QString orderLineStart(const QString& orderNo);

} // namespace kv::platform
