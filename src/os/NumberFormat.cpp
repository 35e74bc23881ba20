/*
 * Saves and replaces two separate settings, the C library's LC_NUMERIC and Qt's default locale;
 * restore puts both back.
 */
#include "NumberFormat.h"

#include <clocale>

namespace kv {

NumberFormat NumberFormat::fixToC() {
    NumberFormat saved;
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr)) {
        // Copied, since the next setlocale call may overwrite the returned string.
        saved.m_savedNumeric = current;
    }
    saved.m_savedLocale = QLocale();
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    return saved;
}

void NumberFormat::restore() const {
    if (!m_savedNumeric.isEmpty()) {
        std::setlocale(LC_NUMERIC, m_savedNumeric.constData());
    }
    QLocale::setDefault(m_savedLocale);
}

} // namespace kv
