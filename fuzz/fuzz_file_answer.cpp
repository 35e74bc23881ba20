// The platform's answer to a client's conditions and ranges: any header values give one of the
// four answers, and a part never reaches past the file.
#include "common/HttpValidators.h"
#include "server/FileAnswer.h"

#include <QList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Lines: If-None-Match, If-Modified-Since, Range, If-Range, then the file's size.
    const QList<QByteArray> lines = bytes.split('\n');
    const auto line = [&](qsizetype i) -> std::optional<QByteArray> {
        return i < lines.size() && !lines[i].isEmpty() ? std::optional<QByteArray>(lines[i])
                                                       : std::nullopt;
    };
    kv::platform::FileValidators file;
    file.etag = "\"1-2-3-4\"";
    file.modifiedAt = 1766036273;
    file.lastModified = kv::httpDate(file.modifiedAt);
    file.size = lines.size() > 4 ? lines[4].toULongLong() % (1ULL << 40) : 1000;
    const kv::platform::FileAnswerPlan plan =
        kv::platform::planFileAnswer({line(0), line(1), line(2), line(3)}, file);
    switch (plan.status) {
    case 200:
        if (plan.offset != 0 || plan.length != file.size) {
            std::abort();
        }
        break;
    case 206:
        if (plan.length == 0 || plan.offset + plan.length > file.size ||
            !plan.contentRange.endsWith('/' + QByteArray::number(file.size))) {
            std::abort();
        }
        break;
    case 304:
    case 416:
        break;
    default:
        std::abort();
    }
    // A date that reads back is written the same way.
    for (const QByteArray& text : lines) {
        const std::optional<qint64> date = kv::parseHttpDate(text);
        if (date && kv::httpDate(*date) != text) {
            std::abort();
        }
    }
    return 0;
}
