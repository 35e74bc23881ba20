#pragma once

#include "dataset/FieldDef.h"

#include <QString>

#include <optional>
#include <string_view>

namespace kv::dataset {

// A number written with a format such as "€ 0.00", "0.00%" or "#,##0.00;(#,##0.00);-":
// up to three sections split by ';', for positive, negative and zero values (a negative value
// written with the first section gets a leading '-'); '0' is a digit always written, '#' a digit
// written only when it counts, '.' the decimal point, ',' between the digit placeholders turns
// on thousands separators; text in '...' or "..." and any other character before the first or
// after the last placeholder is written as it stands ("%" is not a percentage: 25 shows
// "25.00%"). Always the C locale: '.' and ','. An empty format writes the shortest text.
QString formatNumber(const QString& format, double value);

// The text a field shows for a value (nullopt: NULL) when it has no get-text handler: NULL shows
// empty, or "(memo)"/"(blob)"; memos and blobs with a value show "(MEMO)"/"(BLOB)"; numbers go
// through formatNumber when format is set, floats else with the field's significant digits;
// timestamps through QDateTime::toString(format) (Qt's format letters) or as
// "yyyy-MM-dd HH:mm:ss"; booleans as "True"/"False", or the two halves of a "Yes;No" format.
QString defaultDisplayText(const FieldDef& def, const QString& format,
                           std::optional<std::string_view> bytes);

} // namespace kv::dataset
