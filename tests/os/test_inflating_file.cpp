// Inflating a zlib stream into a file that is replaced only by complete data.
#include "os/InflatingFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <zlib.h>

namespace kv::test {
namespace {

QByteArray deflated(const QByteArray& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    QByteArray out(static_cast<qsizetype>(size), '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(text.constData()),
                       static_cast<uLong>(text.size())),
              Z_OK);
    out.truncate(static_cast<qsizetype>(size));
    return out;
}

// Feeds data in pieces of the given size, as a download would.
void feed(InflatingFile& file, const QByteArray& data, qsizetype piece) {
    for (qsizetype at = 0; at < data.size(); at += piece) {
        file.write(data.constData() + at, qMin(piece, data.size() - at));
    }
}

QByteArray catalogueText() {
    QByteArray text;
    for (int i = 0; i < 20000; ++i) {
        text += "ARTICLE-" + QByteArray::number(i).rightJustified(8, '0') +
                " some description that repeats " + QByteArray::number(i % 7) + "\r\n";
    }
    return text; // far larger than one 32 KB piece, in and out
}

TEST(InflatingFile, InflatesAStreamGivenInAnyPieces) {
    TestEnvironment env;
    const QString path = env.path(QStringLiteral("KVEANPRICAT.TXT"));
    const QByteArray text = catalogueText();
    const QByteArray data = deflated(text);
    for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(32768), data.size()}) {
        SCOPED_TRACE(piece);
        env.writeFile(QStringLiteral("KVEANPRICAT.TXT"), "the previous catalogue");
        InflatingFile file(path);
        feed(file, data, piece);
        file.commit();
        EXPECT_EQ(env.readFile(QStringLiteral("KVEANPRICAT.TXT")), text);
    }
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("KVEANPRICAT.TXT")})
        << "no temporary file is left";
}

TEST(InflatingFile, BadDataLeavesThePreviousFileAlone) {
    const QByteArray good = deflated(catalogueText());
    QByteArray badCheck = good;
    badCheck[badCheck.size() - 1] = char(badCheck.back() ^ 0x55);
    QByteArray corrupt = good;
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
    EXPECT_EQ(env.readFile(QStringLiteral("precious.txt")), QByteArray("mine"));
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(env.readFile(QStringLiteral("downloads/KVEANPRICAT.TXT")),
              QByteArray("catalogue\r\n"));
    EXPECT_EQ(permissionBits(path), 0644u);
}

} // namespace
} // namespace kv::test
