// A catalogue download that breaks off resumes the compressed stream where it stopped, and the
// stream's own check still covers all of it.
#include "kernel/CatalogueDownload.h"
#include "net/CuttingFileServer.h"
#include "os/InflatingFile.h"
#include "support/QtPrinters.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <zlib.h>

namespace kv {
namespace {

using test::CuttingFileServer;

QByteArray compressed(const QByteArray& text) {
    // compressBound gives room for the worst case. compress2 then overwrites size with the length
    // really used, and the array is cut down to it below.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(text.constData()),
                        static_cast<uLong>(text.size()), 1),
              Z_OK);
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// Catalogue lines that do not compress to nothing.
QByteArray catalogueText(int lines, int seed) {
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        // The second number scatters from line to line, which keeps the text from shrinking too
        // far. With seed 1 the first lines are "ART000000000001 1" and "ART000000007920 427800".
        // The multiplication is unsigned, so its overflow wraps in a defined way.
        text += "ART" + QByteArray::number(i * 7919 + seed).rightJustified(12, '0') + ' ' +
                QByteArray::number((i * 2654435761U + seed) % 1000003) + "\r\n";
    }
    return text;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    // A file that cannot be opened reads as empty, so the comparisons fail instead of the helper.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(CatalogueDownload, ACutDownloadResumesTheCompressedStreamOrTakesItWholeAgain) {
    const QByteArray text = catalogueText(60000, 1);
    const QByteArray body = compressed(text);
    for (const bool honoursRanges : {true, false}) {
        SCOPED_TRACE(honoursRanges ? "resumed" : "a server that ignores ranges");
        test::TestEnvironment env;
        const QString path = env.path(QStringLiteral("KVEANPRICAT.TXT"));
        CuttingFileServer::Options options;
        options.body = body;
        // Two cuts mean three requests: the first and one after each break.
        options.cuts = 2;
        options.honoursRanges = honoursRanges;
        CuttingFileServer server(options);
        // Starts at a value no size can have, so an event that never fires is noticed.
        qint64 total = -1;
        qint64 last = 0;
        int backwards = 0;
        const net::TransferEvents events{[&](qint64 expected) { total = expected; },
                                         [&](qint64 soFar) {
                                             // Counts how often the progress falls back. That is
                                             // what tells a resumed download from one that starts
                                             // again.
                                             backwards += soFar < last ? 1 : 0;
                                             last = soFar;
                                         },
                                         {}};
        downloadCatalogue(net::HttpClient(), server.url(), path, events);
        // Compared inside EXPECT_TRUE so that a failure does not print more than a megabyte of
        // text.
        EXPECT_TRUE(contentOf(path) == text);
        // Progress is measured in compressed bytes as they travel, not in the length of the
        // catalogue text.
        EXPECT_EQ(total, body.size());
        EXPECT_EQ(last, body.size());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3);
        // With If-Range the server sends the missing part if the tag still fits and the whole file
        // otherwise, so parts of different files are not joined unnoticed.
        EXPECT_EQ(requests[1].headers.value("if-range"), QByteArray("\"v1\""));
        // Resumed: the count only grows. Taken whole: it starts again, once per answer.
        EXPECT_EQ(backwards, honoursRanges ? 0 : 2);
        EXPECT_EQ(QDir(env.root()).entryList(QDir::Files),
                  QStringList{QStringLiteral("KVEANPRICAT.TXT")})
            << "no temporary file stays";
    }
}

TEST(CatalogueDownload, TheStreamsCheckCoversTheResumedPartsAndAFailureKeepsThePrevious) {
    // A server that changes the catalogue's second half under the same tag: the parts do not
    // make the stream that was sent, and the inflater's check over all of it says so.
    const QByteArray first = compressed(catalogueText(60000, 1));
    // Same length and same first three quarters, with 16 bytes changed after that. XOR with 0x55
    // alters each byte it touches, so none stays equal by chance.
    QByteArray other = first;
    for (qsizetype i = first.size() * 3 / 4; i < first.size() * 3 / 4 + 16; ++i) {
        other[i] = char(other[i] ^ 0x55);
    }
    test::TestEnvironment env;
    const QString path = env.path(QStringLiteral("KVEANPRICAT.TXT"));
    env.writeFile(QStringLiteral("KVEANPRICAT.TXT"), "previous catalogue\r\n");
    CuttingFileServer::Options options;
    options.body = first;
    CuttingFileServer server(options);
    // Keeps the server by reference, so the callback changes the running server and not a copy;
    // done makes the exchange happen once.
    struct Swap {
        CuttingFileServer& server;
        QByteArray other;
        bool done = false;
    } swap{server, other};
    const net::TransferEvents events{{},
                                     [&](qint64) {
                                         // The first progress report means that bytes of the
                                         // original have already arrived, so the exchange falls in
                                         // the middle of the download.
                                         if (!swap.done) {
                                             // The tag stays the same, so If-Range cannot notice
                                             // the change. What is left to catch it is the
                                             // checksum at the end of the zlib stream.
                                             swap.server.replace(swap.other, "\"v1\"");
                                             swap.done = true;
                                         }
                                     },
                                     {}};
    EXPECT_THROW(downloadCatalogue(net::HttpClient(), server.url(), path, events),
                 EZDecompressionError);
    // The old catalogue must still be complete, so the new one may not be written over it before
    // the check has passed.
    EXPECT_EQ(contentOf(path), QByteArray("previous catalogue\r\n"));
    // A failed download has to clear away its temporary file too.
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files),
              QStringList{QStringLiteral("KVEANPRICAT.TXT")});
}

} // namespace
} // namespace kv
