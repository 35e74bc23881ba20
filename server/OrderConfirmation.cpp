/*
 * Parses posted semicolon-separated text into order header and detail records in one pass.
 * confirmOrders does all the parsing; confirmOrderLines runs it over the whole list and filters
 * the result. The two line-start functions build their prefixes from the same kind constants the
 * parser compares with, so searching and parsing stay in step.
 */
#include "OrderConfirmation.h"

#include <map>
#include <vector>

namespace kv::platform {

namespace {

const QString kHeaderKind = QStringLiteral("ORDER");
const QString kLineKind = QStringLiteral("LINE");

} // namespace

OrderConfirmation confirmOrders(const QStringList& lines, const QString& companyNo,
                                const QString& custNo) {
    OrderConfirmation result;
    std::map<QString, int> lineCounts; // per order number
    for (const QString& raw : lines) {
        QString line = raw;
        while (line.endsWith(u'\r') || line.endsWith(u'\n')) {
            line.chop(1);
        }
        const QStringList fields = line.split(u';');
        const QString kind = fields.value(0);
        if (kind == kHeaderKind && fields.size() >= 4) {
            TKVMAIOrder header;
            header.CompanyNo = companyNo;
            header.OrderType = QStringLiteral("EDI");
            header.OrderNo = fields[1];
            header.LineNo = QStringLiteral("0");
            header.OrderDate = fields[2];
            header.CustOrderNo = fields[3];
            header.CustNo = custNo;
            result.headers.push_back(std::move(header));
        } else if (kind == kLineKind && fields.size() >= 5) {
            TKVMAIOrderLine detail;
            detail.CompanyNumber = companyNo;
            detail.OderNumber = fields[1];
            // Counting needs no ORDER line first: a new map entry starts at 0 and is raised before
            // use, so lines for A1, B2, A1 get "1", "1", "2".
            detail.Linenumber = QString::number(++lineCounts[fields[1]]);
            detail.ArticleNumber = fields[2];
            detail.OrderedQty = fields[3];
            // "LINE;A1;ART-1;5;Bolts;M8" splits into six fields; joining from index 4 restores
            // "Bolts;M8".
            detail.ArticleDescription = fields.mid(4).join(u';');
            detail.CustNo = custNo;
            result.details.push_back(std::move(detail));
        }
    }
    return result;
}

TKVMAIOrderLineArray confirmOrderLines(const QStringList& lines, const QString& orderNo,
                                       const QString& companyNo, const QString& custNo) {
    TKVMAIOrderLineArray details = confirmOrders(lines, companyNo, custNo).details;
    std::erase_if(details, [&](const TKVMAIOrderLine& line) { return line.OderNumber != orderNo; });
    return details;
}

QString orderHeaderLineStart() {
    return kHeaderKind + u';';
}

QString orderLineStart(const QString& orderNo) {
    // The closing ";" keeps a search for A1 from also matching A10.
    return kLineKind + u';' + orderNo + u';';
}

} // namespace kv::platform
