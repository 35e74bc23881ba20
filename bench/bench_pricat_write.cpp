// Writing the in-house catalogue of 200,000 articles as the platform builds it (records filled
// from the article table, one fixed-width line each) against writing the same bytes with plain
// buffered file writes. Prints MB/s of each and the ratio.
//
//   bench_pricat_write [ARTICLES]
#include "server/DemoData.h"
#include "server/PlatformStore.h"
#include "server/PriCatFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 5;

// The best of kRounds runs of work, in seconds.
template <typename Work> double best(Work work) {
    double fastest = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        fastest = std::min(fastest, timer.nsecsElapsed() / 1e9);
    }
    return fastest;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    QTemporaryDir dir;
    kv::platform::PlatformStore store(dir.filePath(QStringLiteral("platform.db")));
    store.addArticles(kv::platform::generatedArticles(0, count));
    const QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("catalogue.txt")));

    qint64 bytes = 0;
    const double records = best([&] {
        std::FILE* file = std::fopen(out.constData(), "wb");
        bytes = 0;
        kv::platform::PriCatFiles::writeText(
            store, QStringLiteral("000123"), [&](const QByteArray& piece) {
                std::fwrite(piece.constData(), 1, size_t(piece.size()), file);
                bytes += piece.size();
            });
        std::fclose(file);
    });

    QByteArray text;
    kv::platform::PriCatFiles::writeText(store, QStringLiteral("000123"),
                                         [&](const QByteArray& piece) { text += piece; });
    const double plain = best([&] {
        std::FILE* file = std::fopen(out.constData(), "wb");
        constexpr qsizetype kPiece = 64 * 1024;
        for (qsizetype at = 0; at < text.size(); at += kPiece) {
            std::fwrite(text.constData() + at, 1, size_t(std::min(kPiece, text.size() - at)), file);
        }
        std::fclose(file);
    });

    const double mb = bytes / 1e6;
    std::printf("%d articles, %.1f MB\n", count, mb);
    std::printf("in-house records from the store: %.3f s, %.1f MB/s\n", records, mb / records);
    std::printf("plain buffered writes:           %.3f s, %.1f MB/s\n", plain, mb / plain);
    std::printf("ratio (records / plain):         %.3f\n", (mb / records) / (mb / plain));
    return 0;
}
