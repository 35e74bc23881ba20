// Inflating a zlib stream into a file that is replaced only by complete data.
#include "os/InflatingFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <zlib.h>

namespace kv::test {
namespace {

// Compresses text into one whole zlib stream. compressBound gives the largest size the result can
// take, so compress cannot run out of room; size goes in as the capacity and comes out as the
// length used.
QByteArray deflated(const QByteArray& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(text.constData()),
                       static_cast<uLong>(text.size())),
              Z_OK);
    // Cuts the unused zero bytes off. Left on, they would follow the end of the stream, which
    // InflatingFile refuses as data after the stream.
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

// Feeds data in pieces of the given size, as a download would.
void feed(InflatingFile& file, const QByteArray& data, qsizetype piece) {
    // Empty data gives no write at all, so the empty body case reaches commit() with nothing fed.
    for (qsizetype at = 0; at < data.size(); at += piece) {
        file.write(data.constData() + at, qMin(piece, data.size() - at));
    }
}

// A line takes 50 bytes: 8 for ARTICLE-, 8 digits, 31 of description, 1 digit and the line end.
// The default 20000 lines thus give 1,000,000 bytes and 300000 lines give 15,000,000.
QByteArray catalogueText(int lines = 20000) {
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        text += "ARTICLE-" + QByteArray::number(i).rightJustified(8, '0') +
                " some description that repeats " + QByteArray::number(i % 7) + "\r\n";
    }
    return text;
}

TEST(InflatingFile, InflatesAStreamGivenInAnyPieces) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("KVEANPRICAT.TXT"));
    const QByteArray small = catalogueText();       // 1 MB
    const QByteArray large = catalogueText(300000); // several of the blocks the file is written in
    const struct {
        const QByteArray& text;
        qsizetype piece;
    } cases[] = {{small, 1}, {small, 7}, {large, 32768}, {large, 1 << 30}};
    for (const auto& c : cases) {
        const QByteArray& text = c.text;
        const QByteArray data = deflated(text);
        const qsizetype piece = qMin(c.piece, data.size());
        SCOPED_TRACE(testing::Message() << text.size() << " bytes in pieces of " << piece);
        // Puts the old text back for each case, so that a match below cannot come from the case
        // before.
        env.writeFile(QStringLiteral("KVEANPRICAT.TXT"), "the previous catalogue");
        InflatingFile file(path);
        feed(file, data, piece);
        file.commit();
        EXPECT_EQ(env.readFile(QStringLiteral("KVEANPRICAT.TXT")), text);
    }
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("KVEANPRICAT.TXT")})
        << "no temporary file is left";
}

TEST(InflatingFile, BadDataLeavesThePreviousFileAlone) {
    const QByteArray good = deflated(catalogueText());
    QByteArray badCheck = good;
    // A zlib stream ends with the Adler-32 sum of its text, so this text inflates without error
    // and just the check at the end fails.
    badCheck[badCheck.size() - 1] = char(badCheck.back() ^ 0x55);
    QByteArray corrupt = good;
    // Where the damage shows depends on the compressed bytes, so this case expects just the common
    // start of the message.
    corrupt[good.size() / 2] = char(corrupt[good.size() / 2] ^ 0xff);
    const struct {
        const char* name;
        QByteArray data;
        const char* message;
    } cases[] = {
        {"an error page", "<html><body>Internal Server Error</body></html>",
         "The data is not a valid compressed stream: incorrect header check"},
        {"an empty body", "", "The compressed data ends before its stream is complete"},
        {"a truncated stream", good.left(good.size() / 2),
         "The compressed data ends before its stream is complete"},
        {"a wrong check value", badCheck,
         "The data is not a valid compressed stream: incorrect data check"},
        {"corrupt data", corrupt, "The data is not a valid compressed stream"},
        {"data after the stream", good + "more", "goes on after the end of its stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEnvironment env;
        env.writeFile(QStringLiteral("KVEANPRICAT.TXT"), "the previous catalogue");
        try {
            InflatingFile file(env.path(QStringLiteral("KVEANPRICAT.TXT")));
            // The error may come from a write or from commit(). Either way file is destroyed on
            // leaving the try block, before the folder is looked at.
            feed(file, c.data, 1000);
            file.commit();
            ADD_FAILURE() << "bad data was accepted";
        } catch (const EZDecompressionError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromLatin1(c.message)))
                << e.message().toStdString();
        }
        EXPECT_EQ(env.readFile(QStringLiteral("KVEANPRICAT.TXT")), "the previous catalogue");
        EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden).size(), 1)
            << "the temporary file is removed";
    }
}

TEST(InflatingFile, AFailedWriteIsReportedAndLeavesThePreviousFile) {
    // A file size limit fails the writes as a full disk would, past the first block.
    TestEnvironment env;
    env.writeFile(QStringLiteral("KVEANPRICAT.TXT"), "the previous catalogue");
    const QString path = env.path(QStringLiteral("KVEANPRICAT.TXT"));
    // 15 MB of text meets a limit of 5 MiB; the limit counts the inflated file, while the
    // compressed data stays in memory.
    const QByteArray data = deflated(catalogueText(300000));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the process. Ignored, the write fails with EFBIG instead
    // and can be reported as an exception.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Just the soft limit is lowered; a process without privileges could not raise the hard limit
    // again.
    rlimit small = saved;
    small.rlim_cur = 5 * 1024 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString message;
    try {
        InflatingFile file(path);
        feed(file, data, 65536);
        file.commit();
    } catch (const EFCreateError& e) {
        message = e.message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the handler are process-wide, so both are put back before the checks.
    std::signal(SIGXFSZ, previousHandler);
    // If nothing was thrown, message is still empty and this check fails.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot write file \"%1\". ").arg(path)))
        << message.toStdString();
    EXPECT_EQ(env.readFile(QStringLiteral("KVEANPRICAT.TXT")), "the previous catalogue");
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "the temporary file is removed";
}

TEST(InflatingFile, AFolderThatDoesNotExistFailsAtOnce) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("missing/KVEANPRICAT.TXT"));
    try {
        InflatingFile file(path);
        FAIL() << "created a file in a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(path)))
            << e.message().toStdString();
    }
}

TEST(InflatingFile, ALinkInThePlaceOfTheFileIsReplacedNotFollowed) {
    // Another user may plant a link in a shared download folder, pointing to a file of ours.
    TestEnvironment env;
    env.writeFile(QStringLiteral("precious.txt"), "mine");
    const QString path = env.path(QStringLiteral("downloads/KVEANPRICAT.TXT"));
    ASSERT_TRUE(QFile::link(env.path(QStringLiteral("precious.txt")), path));
    InflatingFile file(path);
    feed(file, deflated("catalogue\r\n"), 4);
    file.commit();
    // Writing through the link would have put the catalogue into precious.txt; instead the link
    // itself gave way to the new file.
    EXPECT_EQ(env.readFile(QStringLiteral("precious.txt")), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(env.readFile(QStringLiteral("downloads/KVEANPRICAT.TXT")),
              QByteArray("catalogue\r\n"));
    EXPECT_EQ(permissionBits(path), 0644u);
}

} // namespace
} // namespace kv::test
