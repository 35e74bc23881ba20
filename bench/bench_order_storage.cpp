// storeOrderLines of 10,000 order lines fetched from kvplatform, each with its preview picture
// (200 picture codes), with the per-code picture cache and without it. Starts its own
// kvplatform; prints lines per second of each.
//
//   bench_order_storage [KVPLATFORM] [LINES]
#include "BenchAgent.h"
#include "server/CatalogueImages.h"
#include "server/PlatformStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The default 10,000 lines name each code 50 times, and these repeats are what a per-code cache
// can save.
constexpr int kCodes = 200;
const QString kPassword = QStringLiteral("bench-Secret=9");

// The code repeats every kCodes numbers: 0 and 200 both give KV-0000-X, 199 gives KV-0199-X. The
// seeded articles and the order lines both take their codes from here, so they match.
QString articleOf(int i) {
    return QStringLiteral("KV-%1-X").arg(i % kCodes, 4, 10, QLatin1Char('0'));
}

// The data folder with a user, the articles and their pictures.
void seed(const QString& platform, const QString& data) {
    QProcess add;
    add.start(platform,
              {QStringLiteral("adduser"), QStringLiteral("--data"), data, QStringLiteral("--user"),
               QStringLiteral("bench"), QStringLiteral("--customer"), QStringLiteral("000222")});
    // adduser gets the password on its standard input; closing the channel marks the end of that
    // input.
    add.write(kPassword.toUtf8() + '\n');
    add.closeWriteChannel();
    add.waitForFinished();
    // The store is local, so it is gone before main starts the server on the same folder.
    kv::platform::PlatformStore store(data + QStringLiteral("/platform.db"));
    kv::platform::CatalogueImages images(store);
    std::vector<kv::platform::Article> articles;
    for (int i = 0; i < kCodes; ++i) {
        articles.push_back(
            {articleOf(i), QString(), QStringLiteral("Art"), QStringLiteral("STK"), 250});
        images.store(articleOf(i), 1, kv::platform::demoPicture(articleOf(i), 320, 240));
    }
    store.addArticles(articles);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString platform =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(KVPLATFORM_EXECUTABLE);
    // Text that is no number reads as 0 and is raised to 1.
    const int lines = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    seed(platform, data);

    QProcess serve;
    serve.setStandardErrorFile(QProcess::nullDevice()); // one log line per request
    serve.start(platform, {QStringLiteral("serve"), QStringLiteral("--data"), data,
                           QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    // Port 0 lets the system pick a free port, so the address is known only from the server's
    // first output line, whose last word is taken as the URL.
    serve.waitForReadyRead(30000);
    const QString url = QString::fromUtf8(serve.readLine()).trimmed().section(u' ', -1);

    try {
        BenchAgent agent("domain=" + url.toUtf8() + '\n', QStringLiteral("bench"), kPassword);
        QByteArray order = "ORDER;BIG;20240315;PO-1\n";
        for (int i = 0; i < lines; ++i) {
            order += "LINE;BIG;" + articleOf(i).toUtf8() + ";3;Line\n";
        }
        const QString orderFile = dir.filePath(QStringLiteral("order.txt"));
        QFile file(orderFile);
        file.open(QIODevice::WriteOnly);
        file.write(order);
        file.close();
        // Must come before the loop, which loads this order back by the same customer and order
        // number.
        agent.kernel().sendEDIOrder(QStringLiteral("000222"), orderFile,
                                    dir.filePath(QStringLiteral("confirm.txt")));

        // Each setting runs twice in turn, so a cost of the first run shows as a gap between its
        // two figures.
        for (const bool cache : {true, false, true, false}) {
            agent.kernel().orderStorage().setImageCacheEnabled(cache);
            QElapsedTimer timer;
            timer.start();
            agent.kernel().loadOrderLines(QStringLiteral("000222"), QStringLiteral("BIG"));
            const double seconds = timer.nsecsElapsed() / 1e9;
            // The count comes from the stored details, the rate from the lines asked for: 10,000
            // in 2 s prints 5000 lines/s.
            std::printf("%s cache: %d lines in %.2f s, %.0f lines/s\n", cache ? "with" : "without",
                        agent.kernel().getOrderStorage().getOrderDetails().recordCount(), seconds,
                        lines / seconds);
        }
    } catch (const kv::Exception& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    // The agent is already destroyed here, and the server gets time to end before dir removes its
    // data folder.
    serve.terminate();
    serve.waitForFinished();
    return 0;
}
