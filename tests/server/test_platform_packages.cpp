// Applet packages and the agent's version file as kvplatform serves them, and the signed demo
// packages `kvplatform demo` makes, checked with the openssl command.
#include "PlatformFixture.h"
#include "RawHttpClient.h"
#include "server/DirectoryStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// The last bytes of a signed package. Before them come the program, its signature and the
// signature's length in four bytes, which is the layout splitPackage takes apart.
const QByteArray kTrailer = "~Package signature appended~\n";

// The bytes of a file; empty when it cannot be read.
QByteArray contentOf(const QString& path) {
    // A missing file and an empty one give the same result, so a test that has to tell them apart
    // must check for the file itself.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing folders are made and an existing file is replaced, which the tests use to change a
// package or rebuild an applet. A failed assertion leaves only this helper: the calling test is
// marked as failed but goes on.
void writeBytes(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A package's bytes that no two places share by chance: every byte value, then the name.
QByteArray packageBytes(const QString& name) {
    QByteArray bytes;
    // The values run from 0 to 250 and start again. As 251 is prime, the pattern does not line up
    // with block sizes: byte 4096 is 80, not 0, so a block sent from the wrong offset differs. The
    // name at the end keeps two packages apart.
    for (int i = 0; i < 70000; ++i) {
        bytes.append(char(i % 251));
    }
    return bytes + name.toUtf8();
}

// What the openssl command made of its arguments.
CommandResult openssl(const QStringList& arguments) {
    QProcess process;
    // The arguments go to the program as a list, without a shell, so paths with spaces need no
    // quoting.
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000)) {
        ADD_FAILURE() << "openssl did not end";
        return {};
    }
    // A crash is reported as -1, so that whatever exit code the process left behind cannot pass
    // for success.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// A signed package taken apart by its trailer: the program and the DER signature after it.
struct SignedPackage {
    QByteArray program;
    QByteArray signature;
};

// Works from the end towards the front. With a program of 1000 bytes and a signature of 70, the
// file has 1000 + 70 + 4 + 29 = 1103 bytes; the length then stands at 1070, the signature starts
// at 1000 and the program is all before it.
std::optional<SignedPackage> splitPackage(const QByteArray& bytes) {
    const qsizetype lengthAt = bytes.size() - kTrailer.size() - 4;
    // Content too short to hold a length and the trailer gives a negative position. The empty
    // bytes of an unreadable file end here too.
    if (lengthAt < 0 || !bytes.endsWith(kTrailer)) {
        return std::nullopt;
    }
    // The length has its highest byte first: 00 00 01 2C is 300. The bytes are read as unsigned,
    // since a plain char of 0x80 or more could turn negative, and each is widened before it is
    // shifted.
    const auto* length = reinterpret_cast<const uchar*>(bytes.constData() + lengthAt);
    const qsizetype size = (qsizetype(length[0]) << 24) | (qsizetype(length[1]) << 16) |
                           (qsizetype(length[2]) << 8) | qsizetype(length[3]);
    // A signature longer than all that comes before its length would put the cut before the start
    // of the file.
    if (size <= 0 || size > lengthAt) {
        return std::nullopt;
    }
    return SignedPackage{bytes.left(lengthAt - size), bytes.mid(lengthAt - size, size)};
}

// The signer's subject when openssl verifies package's signature against roots; empty, and a
// test failure, when it does not.
QString verifiedSigner(const TestEnvironment& env, const SignedPackage& package,
                       const QString& roots) {
    // The names are fixed, so each call overwrites the files of the one before. That works because
    // the packages are checked one after the other.
    const QString signature = env.path(QStringLiteral("signature.der"));
    const QString content = env.path(QStringLiteral("content.bin"));
    const QString signer = env.path(QStringLiteral("signer.pem"));
    writeBytes(signature, package.signature);
    writeBytes(content, package.program);
    // The signature does not contain the program, so the program is passed as separate content,
    // and -binary keeps openssl from converting its line ends. The purpose is set to any because
    // openssl otherwise expects a certificate for signing mail, while this one is for code. The
    // signer's certificate is written to a file for the next command to read.
    const CommandResult verified =
        openssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-binary"),
                 QStringLiteral("-inform"), QStringLiteral("DER"), QStringLiteral("-in"), signature,
                 QStringLiteral("-content"), content, QStringLiteral("-CAfile"), roots,
                 QStringLiteral("-purpose"), QStringLiteral("any"), QStringLiteral("-out"),
                 QStringLiteral("/dev/null"), QStringLiteral("-signer"), signer});
    if (verified.exitCode != 0) {
        ADD_FAILURE() << "openssl cms -verify: " << verified.err.toStdString();
        return {};
    }
    return openssl({QStringLiteral("x509"), QStringLiteral("-in"), signer, QStringLiteral("-noout"),
                    QStringLiteral("-subject")})
        .out.trimmed();
}

// The peak memory of a process, from /proc (VmHWM, in bytes); -1 when it cannot be read.
qint64 peakMemoryOf(qint64 pid) {
    // A process that has already ended has no such file, so the text is empty and the search below
    // finds nothing.
    const QByteArray status = contentOf(QStringLiteral("/proc/%1/status").arg(pid));
    const qsizetype at = status.indexOf("VmHWM:");
    if (at < 0) {
        return -1;
    }
    // Takes the remainder of the line after the six characters of the label. From "1234 kB" it
    // keeps 1234 and returns 1263616 bytes.
    const QByteArray line = status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed();
    return line.left(line.indexOf(' ')).toLongLong() * 1024;
}

class PlatformPackages : public PlatformTest {
protected:
    // An empty argument gives the packages folder itself, which one test uses to remove it with
    // all its content.
    QString packagePath(const QString& relative) const {
        return dataFolder() + QStringLiteral("/packages/") + relative;
    }
    // Writes straight into the store, also while the platform is running. The location goes in as
    // given, so that a test can store one such as ".." from which nothing may be served.
    void addDomain(const QString& name, const QString& location) const {
        platform::PlatformStore db = store();
        platform::DomainRecord domain;
        domain.name = name;
        domain.packageLocation = location;
        platform::DirectoryStore(db).addDomain(domain);
    }
    // The answer to a GET of target sent as it stands, percent escapes and all.
    QByteArray get(const QString& target) const {
        // The request is written by hand because an ordinary client may tidy up a path with dots
        // or escapes before sending it, and those spellings are what the tests are about. Asking
        // for the connection to be closed lets the end of the answer be seen.
        RawHttpClient client(portOf(platform.url()));
        client.send("GET " + target.toUtf8() +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return client.readAnswer(30s);
    }
    static QByteArray bodyOf(const QByteArray& answer) {
        return answer.mid(answer.indexOf("\r\n\r\n") + 4);
    }
};

TEST_F(PlatformPackages, ServesThePackagesOfEveryDomainAndTheRepository) {
    // One location lies inside another, and the third has slashes at both ends that the addresses
    // below must match all the same.
    addDomain(QStringLiteral("Wholesale"), QStringLiteral("kvx"));
    addDomain(QStringLiteral("Services"), QStringLiteral("kvx/services"));
    addDomain(QStringLiteral("Untidy"), QStringLiteral("/apps/v2/"));
    // Each target is paired with the file it must lead to. %6D is the letter m, %2F a slash and
    // %20 a space, so three of the spellings name the same Crm.kvx. No domain covers korvan/doc:
    // it is the repository, which needs none.
    const struct {
        QString target;
        QString file;
    } cases[] = {
        {QStringLiteral("/kvx/Orders.kvx"), QStringLiteral("kvx/Orders.kvx")},
        {QStringLiteral("/kvx/services/Crm.kvx"), QStringLiteral("kvx/services/Crm.kvx")},
        {QStringLiteral("/kvx/services/Cr%6D.kvx"), QStringLiteral("kvx/services/Crm.kvx")},
        {QStringLiteral("/kvx%2Fservices/Crm.kvx"), QStringLiteral("kvx/services/Crm.kvx")},
        {QStringLiteral("/apps/v2/Tool%20Box.kvx"), QStringLiteral("apps/v2/Tool Box.kvx")},
        {QStringLiteral("/korvan/doc/kvebizcc.ver"), QStringLiteral("korvan/doc/kvebizcc.ver")},
        {QStringLiteral("/korvan/doc/Empty.kvx"), QStringLiteral("korvan/doc/Empty.kvx")},
    };
    for (const auto& c : cases) {
        const QString path = packagePath(c.file);
        // Cases that share a file write it once. The empty package is there to show that a body of
        // no bytes is still answered with 200.
        if (!QFileInfo::exists(path)) {
            writeBytes(path, c.file.endsWith(u"Empty.kvx") ? QByteArray() : packageBytes(c.file));
        }
    }
    ASSERT_TRUE(serve());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        const QByteArray answer = get(c.target);
        EXPECT_EQ(statusOf(answer), 200);
        EXPECT_TRUE(answer.toLower().contains("\r\ncontent-type: application/octet-stream\r\n"))
            << answer.left(300).toStdString();
        EXPECT_EQ(bodyOf(answer), contentOf(packagePath(c.file)));
    }

    // A domain added while the platform runs is served at once.
    const QString late = QStringLiteral("late/packages/Late.kvx");
    // The file is in place before its domain exists and is refused until then, so it is the domain
    // that makes it available.
    writeBytes(packagePath(late), packageBytes(late));
    EXPECT_EQ(statusOf(get(QStringLiteral("/") + late)), 404);
    addDomain(QStringLiteral("Late"), QStringLiteral("late/packages"));
    const QByteArray answer = get(QStringLiteral("/") + late);
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_EQ(bodyOf(answer), packageBytes(late));

    // The platform is stopped before its log is examined. Crm.kvx was asked for in three
    // spellings, and all three must be logged under the same decoded path.
    ASSERT_EQ(platform.stop(), 0);
    EXPECT_EQ(platform.log().count(QStringLiteral(" 127.0.0.1 GET /kvx/services/Crm.kvx - 200\n")),
              3)
        << platform.log().toStdString();
}

TEST_F(PlatformPackages, OnlyPlainFilesOfKnownLocationsAreServed) {
    addDomain(QStringLiteral("Services"), QStringLiteral("kvx/services"));
    // Locations no file may come from, whatever the store says.
    addDomain(QStringLiteral("Up"), QStringLiteral(".."));
    addDomain(QStringLiteral("Root"), QStringLiteral("/"));
    addDomain(QStringLiteral("None"), QString());
    const QString crm = packagePath(QStringLiteral("kvx/services/Crm.kvx"));
    writeBytes(crm, packageBytes(QStringLiteral("Crm")));
    // Two real files in places that must stay closed: no domain names the first folder, and the
    // second lies directly in the packages folder, where a location of "/" or an empty one would
    // lead.
    writeBytes(packagePath(QStringLiteral("other/Crm.kvx")), packageBytes(QStringLiteral("other")));
    writeBytes(packagePath(QStringLiteral("Top.kvx")), packageBytes(QStringLiteral("top")));
    // A folder with the name of a package, to show that the name alone is not enough.
    ASSERT_TRUE(QDir().mkpath(packagePath(QStringLiteral("kvx/services/Folder.kvx"))));
    // From kvx/services the three steps up lead to the data folder, so this link points at the
    // platform's own store.
    ASSERT_TRUE(QFile::link(QStringLiteral("../../../platform.db"),
                            packagePath(QStringLiteral("kvx/services/Store.kvx"))));
    // This link leads to a file that may be served under its real name, so its refusal can come
    // only from its being a link.
    ASSERT_TRUE(QFile::link(QStringLiteral("Crm.kvx"),
                            packagePath(QStringLiteral("kvx/services/Alias.kvx"))));
    ASSERT_TRUE(serve());
    // Shows that the location works and its file is found, without which the refusals below would
    // prove nothing.
    ASSERT_EQ(statusOf(get(QStringLiteral("/kvx/services/Crm.kvx"))), 200);

    // Besides the files prepared above, these try dots and slashes both plain and escaped, an
    // empty path segment, a zero byte in the name, a path going on after the file, an escaped
    // backslash and other letter case. All must get the same 404, so the answer does not tell a
    // forbidden file from a missing one.
    const char* const refused[] = {
        "/other/Crm.kvx",
        "/kvx/Crm.kvx",
        "/Top.kvx",
        "/../Top.kvx",
        "/platform.db",
        "/kvx/services/Store.kvx",
        "/kvx/services/Alias.kvx",
        "/kvx/services/Folder.kvx",
        "/kvx/services/Missing.kvx",
        "/kvx/services/",
        "/kvx/services",
        "/kvx/services/.",
        "/kvx/services/..",
        "/kvx/services/%2e%2e",
        "/kvx/services/../services/Crm.kvx",
        "/kvx/services/%2e%2e/services/Crm.kvx",
        "/kvx/services/..%2f..%2f..%2fplatform.db",
        "/kvx/services%2f..%2f..%2f..%2fplatform.db",
        "/korvan/doc/%2e%2e%2f%2e%2e%2fplatform.db",
        "/korvan/doc/%2fplatform.db",
        "/kvx//services/Crm.kvx",
        "/kvx/services/Crm.kvx%00",
        "/kvx/services/Crm.kvx%00.txt",
        "/kvx/services/%00",
        "/kvx/services/Crm.kvx/",
        "/kvx/services/Crm.kvx/x",
        "/kvx/services/a%5c..%5cCrm.kvx",
        "/kvx/services/crm.kvx",
        "/KVX/SERVICES/Crm.kvx",
    };
    for (const char* target : refused) {
        SCOPED_TRACE(target);
        const QByteArray answer = get(QString::fromLatin1(target));
        EXPECT_EQ(statusOf(answer), 404);
        // An SQLite database begins with these words, so they would give away the content of the
        // store whatever the status says.
        EXPECT_FALSE(answer.contains("SQLite format")) << "the store was served";
    }
}

TEST_F(PlatformPackages, TheRepositoryPathIsAnOption) {
    // The file exists in both places, so the 404 for the usual path below comes from the option
    // and not from a missing file.
    for (const char* file : {"apps/repo/kvebizcc.ver", "korvan/doc/kvebizcc.ver"}) {
        writeBytes(packagePath(QString::fromLatin1(file)), "21\r\nhttps://example.com/\r\n");
    }
    ASSERT_TRUE(serve({QStringLiteral("--objects-uri"), QStringLiteral("/apps/repo/")}));
    EXPECT_EQ(statusOf(get(QStringLiteral("/apps/repo/kvebizcc.ver"))), 200);
    EXPECT_EQ(statusOf(get(QStringLiteral("/korvan/doc/kvebizcc.ver"))), 404);
}

// The value of header name in answer's head; empty when it has none.
QByteArray headerOf(const QByteArray& answer, const QByteArray& name) {
    // Two bytes more than the position of the blank line keep the line end of the last header, so
    // that this one can be found and cut like the others.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2);
    // The line end before the name makes it match as a whole: a search for Range does not stop at
    // Content-Range.
    const QByteArray key = "\r\n" + name.toLower() + ':';
    const qsizetype at = head.toLower().indexOf(key);
    if (at < 0) {
        return {};
    }
    const qsizetype from = at + key.size();
    // The search runs on a lower-case copy, but the value is cut from the original head, since
    // letter case matters in an entity tag.
    return head.mid(from, head.indexOf("\r\n", from) - from).trimmed();
}

TEST_F(PlatformPackages, AnswersConditionsAndRangesAsRfc9110Says) {
    addDomain(QStringLiteral("Wholesale"), QStringLiteral("kvx"));
    const QByteArray bytes = packageBytes(QStringLiteral("Ranged"));
    const QString file = packagePath(QStringLiteral("kvx/Ranged.kvx"));
    writeBytes(file, bytes);
    ASSERT_TRUE(serve());
    const QByteArray size = QByteArray::number(bytes.size());
    // Each request has its own connection. The headers are put in as they stand, so each must
    // bring its own line end.
    const auto ask = [&](const QByteArray& headers) {
        RawHttpClient client(portOf(platform.url()));
        client.send("GET /kvx/Ranged.kvx HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                    "Connection: close\r\n\r\n");
        return client.readAnswer(30s);
    };
    // The plain answer supplies the tag and the date from which the conditions below are built.
    const QByteArray whole = ask({});
    ASSERT_EQ(statusOf(whole), 200);
    const QByteArray etag = headerOf(whole, "ETag");
    const QByteArray lastModified = headerOf(whole, "Last-Modified");
    EXPECT_TRUE(etag.startsWith('"') && etag.endsWith('"') && etag.size() > 2) << etag.data();
    EXPECT_TRUE(lastModified.endsWith(" GMT")) << lastModified.data();
    EXPECT_EQ(headerOf(whole, "Accept-Ranges"), QByteArray("bytes"));
    const QByteArray dayBefore = "Mon, 01 Jan 2024 00:00:00 GMT";
    // The tag without its quotes, so "abc" becomes abc, which is not a valid entity tag.
    const QByteArray opaque = etag.mid(1, etag.size() - 2);

    // An empty contentRange means that the header must be absent. Both ends of a range count, so
    // 100-199 is 100 bytes. The file has 70000 + 6 = 70006 bytes: its last 50 are 69956-70005, an
    // end beyond the file is cut to 70005, and a start at 70006 is already outside and gives 416.
    // If-Range needs an exact match: a weak tag, another tag or an older date brings the whole
    // file with 200 instead of a part.
    const struct {
        QByteArray headers;
        int status;
        QByteArray body;
        QByteArray contentRange;
    } cases[] = {
        {"If-None-Match: " + etag + "\r\n", 304, {}, {}},
        {"If-None-Match: W/" + etag + "\r\n", 304, {}, {}}, // the weak comparison
        {"If-None-Match: \"other\", " + etag + "\r\n", 304, {}, {}},
        {"If-None-Match: *\r\n", 304, {}, {}},
        {"If-None-Match: \"other\"\r\n", 200, bytes, {}},
        {"If-None-Match: " + opaque + "\r\n", 200, bytes, {}}, // no entity tag without quotes
        {"If-Modified-Since: " + lastModified + "\r\n", 304, {}, {}},
        {"If-Modified-Since: " + dayBefore + "\r\n", 200, bytes, {}},
        {"If-Modified-Since: yesterday\r\n", 200, bytes, {}},
        // If-None-Match decides alone when both are there.
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + lastModified + "\r\n", 200, bytes, {}},
        {"Range: bytes=100-199\r\n", 206, bytes.mid(100, 100), "bytes 100-199/" + size},
        {"Range: bytes=100-\r\n", 206, bytes.mid(100),
         "bytes 100-" + QByteArray::number(bytes.size() - 1) + '/' + size},
        {"Range: bytes=-50\r\n", 206, bytes.right(50),
         "bytes " + QByteArray::number(bytes.size() - 50) + '-' +
             QByteArray::number(bytes.size() - 1) + '/' + size},
        {"Range: bytes=10-99999999\r\n", 206, bytes.mid(10),
         "bytes 10-" + QByteArray::number(bytes.size() - 1) + '/' + size},
        {"Range: bytes=" + size + "-\r\n", 416, {}, "bytes */" + size},
        {"Range: bytes=-0\r\n", 416, {}, "bytes */" + size},
        {"Range: bytes=1-2,5-6\r\n", 200, bytes, {}}, // several: ignored
        {"Range: bytes=9-1\r\n", 200, bytes, {}},     // no range: ignored
        {"Range: items=1-2\r\n", 200, bytes, {}},
        {"Range: bytes=100-\r\nIf-Range: " + etag + "\r\n", 206, bytes.mid(100),
         "bytes 100-" + QByteArray::number(bytes.size() - 1) + '/' + size},
        {"Range: bytes=100-\r\nIf-Range: " + lastModified + "\r\n", 206, bytes.mid(100),
         "bytes 100-" + QByteArray::number(bytes.size() - 1) + '/' + size},
        {"Range: bytes=100-\r\nIf-Range: \"other\"\r\n", 200, bytes, {}},
        {"Range: bytes=100-\r\nIf-Range: W/" + etag + "\r\n", 200, bytes, {}},
        {"Range: bytes=100-\r\nIf-Range: " + dayBefore + "\r\n", 200, bytes, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.toStdString());
        const QByteArray answer = ask(c.headers);
        EXPECT_EQ(statusOf(answer), c.status) << answer.left(400).toStdString();
        EXPECT_EQ(bodyOf(answer), c.body);
        EXPECT_EQ(headerOf(answer, "Content-Range"), c.contentRange);
        // A 304 or a part must carry the same tag and date as the whole file, so that a client can
        // tell that its copy or its first half belongs to it. For 416 neither header is checked.
        if (c.status != 416) {
            EXPECT_EQ(headerOf(answer, "ETag"), etag);
            EXPECT_EQ(headerOf(answer, "Last-Modified"), lastModified);
        }
    }

    // Another version of the file is another entity: the old tag no longer matches.
    QByteArray changed = bytes;
    // Flips one bit and keeps the length, so a tag made from the size alone would not notice the
    // change.
    changed[5] = char(changed[5] ^ 1);
    writeBytes(file, changed);
    const QByteArray after = ask("If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(statusOf(after), 200);
    EXPECT_EQ(bodyOf(after), changed);
    EXPECT_NE(headerOf(after, "ETag"), etag);
}

TEST_F(PlatformPackages, ALargePackageIsStreamedNotHeld) {
    constexpr qint64 kSize = 100 * 1024 * 1024;
    const QString path = packagePath(QStringLiteral("korvan/doc/Large.kvx"));
    // Written first because this helper also makes the folders; the file is then opened again and
    // stretched.
    writeBytes(path, "start");
    {
        // Sparse but for a few marks, so that a wrong offset shows.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The stretched part reads as zeros and takes hardly any disk space where the file system
        // supports holes.
        ASSERT_TRUE(file.resize(kSize));
        // The marks stand at odd offsets, away from block boundaries. The last one is cut to three
        // bytes so that it ends exactly with the file; a fourth byte would make it longer than
        // kSize.
        for (const qint64 at : {kSize / 3, kSize / 2 + 1, kSize - 3}) {
            ASSERT_TRUE(file.seek(at));
            ASSERT_EQ(file.write("mark", at == kSize - 3 ? 3 : 4), at == kSize - 3 ? 3 : 4);
        }
    }
    QCryptographicHash expected(QCryptographicHash::Sha256);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The hash reads from the open file itself, so the test does not hold the 100 MB either.
        ASSERT_TRUE(expected.addData(&file));
    }
    ASSERT_TRUE(serve());
    // Taken after the start, so the memory needed for starting is not counted as growth.
    const qint64 peakBefore = peakMemoryOf(platform.processId());

    QCryptographicHash received(QCryptographicHash::Sha256);
    qint64 size = 0;
    // The pieces are hashed and counted as they arrive and then dropped. Size and hash together
    // show that nothing was lost, repeated or put in the wrong order.
    net::HttpClient({}, {}, net::downloadClientOptions())
        .get(platform.url() + QStringLiteral("/korvan/doc/Large.kvx"),
             [&](const char* data, qint64 count) {
                 received.addData(QByteArrayView(data, count));
                 size += count;
             });
    EXPECT_EQ(size, kSize);
    EXPECT_EQ(received.result(), expected.result());
    // The server sends from the file: its memory does not grow with the package.
    const qint64 peakAfter = peakMemoryOf(platform.processId());
    // An unreadable value is -1, which would make the difference below meaningless.
    ASSERT_GT(peakBefore, 0);
    // The limit leaves room for buffers but lies well below the 100 MB of the package, so a server
    // that read it whole would exceed it.
    EXPECT_LT(peakAfter - peakBefore, 32 * 1024 * 1024)
        << "from " << peakBefore << " to " << peakAfter << " bytes";
}

// `kvplatform demo`'s publisher, packages and version file.
class PlatformDemoPackages : public PlatformPackages {
protected:
    QString publisherPath(const char* file) const {
        return dataFolder() + QStringLiteral("/publisher/") + QString::fromLatin1(file);
    }
    // Runs demo with extra arguments, expecting success; what it printed.
    DemoOutput demo(const QStringList& extra, QString* err = nullptr) {
        // The command works on the test's own data folder and can be run there more than once, as
        // the tests do.
        const CommandResult result = runPlatform(
            QStringList{QStringLiteral("demo"), QStringLiteral("--data"), dataFolder()} + extra);
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        if (err != nullptr) {
            *err = result.err;
        }
        DemoOutput output = readDemoOutput(result.out);
        // The printed passwords join the secrets, as passwords and message texts do elsewhere in
        // these tests.
        for (const auto& user : output.users) {
            secrets << user.second;
        }
        return output;
    }
    // Every package of the demo menus, in each demo domain's location, is applet signed by the
    // demo publisher.
    void expectSignedPackages(const QByteArray& applet) {
        // Two locations with three names each make six files, all compared with the same applet.
        // Since a package holds the program unchanged in front of its signature, the bytes can be
        // compared directly.
        for (const char* location : {"kvx", "kvx/services"}) {
            for (const char* name : {"Orders.kvx", "OrderHistory.kvx", "Crm.kvx"}) {
                const QString file =
                    QString::fromLatin1(location) + u'/' + QString::fromLatin1(name);
                SCOPED_TRACE(file.toStdString());
                const std::optional<SignedPackage> package =
                    splitPackage(contentOf(packagePath(file)));
                // Stops before the package is taken apart. A file that is missing altogether ends
                // here too, because it reads as empty.
                ASSERT_TRUE(package.has_value()) << "no signature trailer";
                EXPECT_EQ(package->program, applet);
                EXPECT_TRUE(verifiedSigner(env, *package, publisherPath("ca.pem"))
                                .endsWith(QStringLiteral("CN = Demo Wholesale Applets")));
            }
        }
    }
};

TEST_F(PlatformDemoPackages, DemoSignsTheAppletForEveryLocationAndKeepsItsPublisher) {
    const QString applet = env.path(QStringLiteral("applet"));
    // The content only has to be recognisable, and the later build differs from it in both text
    // and length.
    const QByteArray firstBuild =
        "#!/bin/sh\necho first build\n" + packageBytes(QStringLiteral("1"));
    writeBytes(applet, firstBuild);
    const DemoOutput output = demo({QStringLiteral("--applet"), applet});
    EXPECT_EQ(output.rootsFile, QFileInfo(publisherPath("ca.pem")).absoluteFilePath());
    EXPECT_EQ(output.publisher, QStringLiteral("Demo Wholesale Applets"));
    EXPECT_EQ(output.users.size(), 3u);

    // Only the owner may enter the data folder, and only the owner may read or write the private
    // key.
    EXPECT_EQ(permissionBits(dataFolder()), 0700u);
    EXPECT_EQ(permissionBits(publisherPath("publisher.key")), 0600u);
    // The root names itself as issuer, and the publisher's certificate names the root. The two
    // times bracket the end of validity: 315000000 to 320000000 seconds is about 3646 to 3704
    // days, around ten years, and 157000000 to 160000000 is about 1817 to 1852 days, around five.
    const struct {
        const char* file;
        const char* subject;
        const char* issuer;
        qint64 validFor; // seconds it still has at least
        qint64 goneIn;   // seconds by which it has expired
    } certificates[] = {
        {"ca.pem", "O = Demo Wholesale, CN = KV Demo Root CA",
         "O = Demo Wholesale, CN = KV Demo Root CA", 315000000, 320000000},
        {"publisher.pem", "O = Demo Wholesale, CN = Demo Wholesale Applets",
         "O = Demo Wholesale, CN = KV Demo Root CA", 157000000, 160000000},
    };
    for (const auto& c : certificates) {
        SCOPED_TRACE(c.file);
        const QString file = publisherPath(c.file);
        const CommandResult names =
            openssl({QStringLiteral("x509"), QStringLiteral("-in"), file, QStringLiteral("-noout"),
                     QStringLiteral("-subject"), QStringLiteral("-issuer")});
        EXPECT_EQ(names.out,
                  QStringLiteral("subject=%1\nissuer=%2\n")
                      .arg(QString::fromLatin1(c.subject), QString::fromLatin1(c.issuer)));
        // With -checkend openssl exits with 0 when the certificate is still valid after that many
        // seconds. A failing command would also look like an expiry, but the first of the two
        // checks below needs the exit code 0 and so rules that out.
        const auto expiresWithin = [&](qint64 seconds) {
            return openssl({QStringLiteral("x509"), QStringLiteral("-in"), file,
                            QStringLiteral("-noout"), QStringLiteral("-checkend"),
                            QString::number(seconds)})
                       .exitCode != 0;
        };
        EXPECT_FALSE(expiresWithin(c.validFor));
        EXPECT_TRUE(expiresWithin(c.goneIn));
    }
    // Verifies the signature of the root on the publisher's certificate, where the check above
    // compared only names.
    const CommandResult chain = openssl({QStringLiteral("verify"), QStringLiteral("-CAfile"),
                                         publisherPath("ca.pem"), publisherPath("publisher.pem")});
    EXPECT_EQ(chain.exitCode, 0) << chain.out.toStdString() << chain.err.toStdString();
    EXPECT_TRUE(openssl({QStringLiteral("x509"), QStringLiteral("-in"),
                         publisherPath("publisher.pem"), QStringLiteral("-noout"),
                         QStringLiteral("-ext"), QStringLiteral("extendedKeyUsage")})
                    .out.contains(QStringLiteral("Code Signing")));
    EXPECT_TRUE(
        openssl({QStringLiteral("pkey"), QStringLiteral("-in"), publisherPath("publisher.key"),
                 QStringLiteral("-noout"), QStringLiteral("-text")})
            .out.contains(QStringLiteral("P-256")));
    // The public key is derived from the private key and compared with the one in the certificate,
    // which shows that the two belong together.
    const QString publicKey = openssl({QStringLiteral("pkey"), QStringLiteral("-in"),
                                       publisherPath("publisher.key"), QStringLiteral("-pubout")})
                                  .out;
    // Two failed commands would both print nothing and so compare as equal; this check rules that
    // out.
    EXPECT_FALSE(publicKey.isEmpty());
    EXPECT_EQ(publicKey, openssl({QStringLiteral("x509"), QStringLiteral("-in"),
                                  publisherPath("publisher.pem"), QStringLiteral("-noout"),
                                  QStringLiteral("-pubkey")})
                             .out);

    expectSignedPackages(firstBuild);
    const QByteArray version = contentOf(packagePath(QStringLiteral("korvan/doc/kvebizcc.ver")));
    // The file has two lines ending in CR LF. Splitting at LF leaves the CR on both and an empty
    // third part, which shows that the last line is ended too.
    const QList<QByteArray> lines = version.split('\n');
    ASSERT_EQ(lines.size(), 3) << version.toStdString();
    EXPECT_EQ(lines[0], "21\r");
    EXPECT_TRUE(lines[1].startsWith("https://") && lines[1].endsWith('\r'))
        << version.toStdString();
    EXPECT_TRUE(lines[2].isEmpty());

    // As the agent fetches them.
    ASSERT_TRUE(serve());
    for (const char* target : {"/kvx/services/Crm.kvx", "/korvan/doc/kvebizcc.ver"}) {
        SCOPED_TRACE(target);
        const QByteArray answer = get(QString::fromLatin1(target));
        EXPECT_EQ(statusOf(answer), 200);
        // Without its leading slash the target is the path of the file inside the packages folder.
        EXPECT_EQ(bodyOf(answer), contentOf(packagePath(QString::fromLatin1(target).mid(1))));
    }
    // The agent's home page, and nothing else of that folder.
    const QByteArray home = get(QStringLiteral("/korvan/kvagent_frame.html"));
    EXPECT_EQ(statusOf(home), 200);
    EXPECT_TRUE(bodyOf(home).contains("<h1>E-Business Agent</h1>")) << home.toStdString();
    EXPECT_EQ(statusOf(get(QStringLiteral("/korvan/other.html"))), 404);
    EXPECT_EQ(statusOf(get(QStringLiteral("/korvan/../web/kvagent_frame.html"))), 404);

    // A rebuilt applet is signed again by the same publisher.
    const QByteArray root = contentOf(publisherPath("ca.pem"));
    const QByteArray key = contentOf(publisherPath("publisher.key"));
    const QByteArray secondBuild = "#!/bin/sh\necho second build\n";
    writeBytes(applet, secondBuild);
    // This run takes place while the platform is still serving the same data folder.
    demo({QStringLiteral("--applet"), applet});
    EXPECT_EQ(contentOf(publisherPath("ca.pem")), root);
    EXPECT_EQ(contentOf(publisherPath("publisher.key")), key);
    expectSignedPackages(secondBuild);
}

TEST_F(PlatformDemoPackages, WithoutTheAppletDemoSaysSoAndGoesOn) {
    const QString missing = env.path(QStringLiteral("no-such-applet"));
    // Where demo looks when no applet is named: in the folder of the kvplatform program itself.
    const QString besideThePlatform =
        QFileInfo(QStringLiteral(KVPLATFORM_EXECUTABLE)).absolutePath() +
        QStringLiteral("/kvdemoapplet");
    const struct {
        const char* name;
        QStringList arguments;
        QString applet;
    } cases[] = {
        {"named", {QStringLiteral("--applet"), missing}, missing},
        {"beside kvplatform", {}, besideThePlatform},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what an earlier case left, so that the checks on existing and missing files
        // concern this run alone. The publisher's folder is not touched.
        QDir(packagePath(QString())).removeRecursively();
        QString err;
        const DemoOutput output = demo(c.arguments, &err);
        EXPECT_EQ(output.users.size(), 3u);
        EXPECT_TRUE(QFileInfo::exists(output.rootsFile));
        EXPECT_TRUE(QFileInfo::exists(packagePath(QStringLiteral("korvan/doc/kvebizcc.ver"))));
        // Whether the default applet exists depends on the build, so either outcome is accepted if
        // it is consistent: signed packages when it is there, the message and no packages when it
        // is not. The named file does not exist, so that case takes the second path.
        if (QFileInfo::exists(c.applet)) {
            // The lead's build puts the real demo applet there.
            expectSignedPackages(contentOf(c.applet));
            continue;
        }
        // The complete message is compared, including the path that was tried. The command still
        // ends with 0, which the helper has checked.
        EXPECT_EQ(err, QStringLiteral("kvplatform: no demo applet at %1: the demo menus' applets "
                                      "cannot be downloaded\n")
                           .arg(c.applet));
        // Not even the folder for the applets may be left behind, while the version file above is
        // written regardless.
        EXPECT_FALSE(QFileInfo::exists(packagePath(QStringLiteral("kvx"))));
    }
}

} // namespace
} // namespace kv::test
