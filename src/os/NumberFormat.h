#pragma once

#include <QByteArray>
#include <QLocale>

namespace kv {

// The process-wide number format: "." as decimal and "," as thousands separator, whatever the
// user's regional settings, for both the C library and Qt's default locale.
class NumberFormat {
public:
    // Saves the current format and fixes the process to the C format.
    static NumberFormat fixToC();
    // Puts back the format saved by fixToC.
    void restore() const;

private:
    QByteArray m_savedNumeric;
    QLocale m_savedLocale;
};

} // namespace kv
