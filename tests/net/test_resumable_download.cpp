// Downloads that break off are resumed with guarded ranges, or started over where a resume
// could mix two versions; whatever happens, the target ends up with one whole version.
#include "net/CuttingFileServer.h"
#include "net/ResumableDownload.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace kv::net {
namespace {

using test::CuttingFileServer;

// The body as the target holds it.
class MemoryTarget : public DownloadTarget {
public:
    void write(const char* data, qint64 size) override { bytes.append(data, size); }
    // Drops what was written so far, as a new version must not follow a part of the old; the count
    // lets tests tell a resume from a fresh start.
    void restart() override {
        bytes.clear();
        ++restarts;
    }
    QByteArray bytes;
    int restarts = 0;
};

// Bytes no two offsets share by chance.
QByteArray bodyOf(int size, char salt) {
    // Offset 251 with salt 1 gives 1757 + 1 + 1 = 1759, stored as 223. The i / 251 term shifts the
    // pattern, which would otherwise repeat every 256 bytes. Bodies with salts 1 and 2 differ at
    // every offset, so a mixture of two versions shows up in a comparison.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251 + salt) & 0xFF);
    }
    return bytes;
}

// What the progress events said.
struct Progress {
    QList<qint64> begins;
    QList<qint64> works;
    int ends = 0;
    // The callbacks hold a pointer to this object, so it must stay in place and outlive the
    // download they are passed to.
    TransferEvents events() {
        return {[this](qint64 total) { begins << total; }, [this](qint64 n) { works << n; },
                [this] {
                    ++ends;
                }};
    }
};

// What the server double serves, and how.
CuttingFileServer::Options served(const QByteArray& body, const QByteArray& etag = "\"v1\"",
                                  const QByteArray& lastModified = {}, const QByteArray& date = {},
                                  bool honoursRanges = true, int cuts = 1) {
    // With the defaults the first answer is cut and the next is whole, which makes a download of
    // exactly two requests.
    CuttingFileServer::Options o;
    o.body = body;
    o.etag = etag;
    o.lastModified = lastModified;
    o.date = date;
    o.honoursRanges = honoursRanges;
    o.cuts = cuts;
    return o;
}

// The two stamps lie more than a day apart, which the case that resumes by date relies on.
const QByteArray kOldDate = "Tue, 01 Dec 2026 10:00:00 GMT";
const QByteArray kNow = "Fri, 18 Dec 2026 05:00:00 GMT";

TEST(ResumableDownload, ResumesOrStartsOverSoThatTheTargetHoldsOneWholeVersion) {
    // 614400 bytes, of which the cut answer delivers the first 307200. A resume therefore has to
    // ask for "bytes=307200-".
    const QByteArray body = bodyOf(600 * 1024, 1);
    const QByteArray half = QByteArray::number(body.size() / 2);
    struct Case {
        const char* what;
        CuttingFileServer::Options options;
        // Range and If-Range of the second request; empty: none
        QByteArray range;
        QByteArray ifRange;
        int restarts;
    };
    // An empty range with one restart means that the client dropped its half and asked again
    // without a condition. The server that ignores ranges differs: the range is sent, but a 200
    // comes back, so the restart happens only after the second answer's head.
    const Case cases[] = {
        {"resumed with its entity tag", served(body), "bytes=" + half + '-', "\"v1\"", 0},
        {"resumed with a date a day older than the answer", served(body, {}, kOldDate, kNow),
         "bytes=" + half + '-', kOldDate, 0},
        {"a server that ignores ranges sends it whole again", served(body, "\"v1\"", {}, {}, false),
         "bytes=" + half + '-', "\"v1\"", 1},
        {"a weak tag proves nothing: started over", served(body, "W/\"v1\""), {}, {}, 1},
        {"a date of the answer's own second proves nothing: started over",
         served(body, {}, kNow, kNow),
         {},
         {},
         1},
        {"no validator at all: started over", served(body, {}), {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CuttingFileServer server(c.options);
        MemoryTarget target;
        Progress progress;
        const DownloadResult result =
            downloadResuming(HttpClient(), server.url(), target, progress.events());
        EXPECT_FALSE(result.notModified);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole body.
        EXPECT_TRUE(target.bytes == body) << target.bytes.size() << " bytes";
        EXPECT_EQ(target.restarts, c.restarts);
        // The tag is reported even where it is too weak to resume with, as in the W/ case.
        EXPECT_EQ(result.validators.etag, c.options.etag);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_FALSE(requests[0].headers.contains("range"));
        EXPECT_EQ(requests[1].headers.value("range"), c.range);
        EXPECT_EQ(requests[1].headers.value("if-range"), c.ifRange);
        // The user sees the whole length once, and the count never goes back unless the
        // download started over.
        EXPECT_EQ(progress.begins, QList<qint64>{body.size()});
        // The break between the two requests must not show up as an end of its own.
        EXPECT_EQ(progress.ends, 1);
        EXPECT_EQ(progress.works.last(), body.size());
        // Counts the steps where the progress falls. A resume goes on from the half and gives
        // none; a restart takes the count back once.
        int backwards = 0;
        for (qsizetype i = 1; i < progress.works.size(); ++i) {
            backwards += progress.works[i] < progress.works[i - 1] ? 1 : 0;
        }
        EXPECT_EQ(backwards, c.restarts);
    }
}

TEST(ResumableDownload, ANewVersionBetweenTheAttemptsReplacesThePartOfTheOld) {
    // The first answer breaks off at 153600 bytes, which still lies inside the new body of 204800.
    // The offset alone would thus be accepted, and only the If-Range tag reveals that the version
    // changed.
    const QByteArray oldBody = bodyOf(300 * 1024, 1);
    const QByteArray newBody = bodyOf(200 * 1024, 2);
    CuttingFileServer server(served(oldBody));
    MemoryTarget target;
    // The first answer is cut; by the second, the server has the new version.
    struct Swapping : DownloadTarget {
        // References, so the target and the server must outlive the wrapper; both are declared
        // before it.
        MemoryTarget& inner;
        CuttingFileServer& server;
        QByteArray next;
        bool swapped = false;
        Swapping(MemoryTarget& t, CuttingFileServer& s, QByteArray n)
            : inner(t), server(s), next(std::move(n)) {}
        void write(const char* data, qint64 size) override {
            if (!swapped) {
                // The first write proves that the first answer is under way, and that answer works
                // on its own copy of the options. It goes on with the old bytes, while the next
                // request meets "v2" and gets a whole 200.
                server.replace(next, "\"v2\"");
                swapped = true;
            }
            inner.write(data, size);
        }
        void restart() override { inner.restart(); }
    } swapping(target, server, newBody);
    const DownloadResult result = downloadResuming(HttpClient(), server.url(), swapping);
    EXPECT_TRUE(target.bytes == newBody);
    EXPECT_EQ(target.restarts, 1);
    EXPECT_EQ(result.validators.etag, QByteArray("\"v2\""));
}

TEST(ResumableDownload, GivesUpAfterTheBoundedNumberOfResumes) {
    const QByteArray body = bodyOf(100 * 1024, 3);
    // 100 cuts are more than the requests made here, so each answer is cut.
    CuttingFileServer server(served(body, "\"v1\"", {}, {}, true, 100));
    MemoryTarget target;
    Progress progress;
    // Three resumes after the first request make four in all. Each brings half of what is left, so
    // the target reaches 51200, 76800, 89600 and 96000 of 102400 bytes and the download is still
    // incomplete.
    EXPECT_THROW(downloadResuming(HttpClient(), server.url(), target, progress.events(), {}, 3),
                 EHttpTransferCut);
    EXPECT_EQ(server.requests().size(), 4);
    // The end event is due even when the download throws, or a progress display would stay open.
    EXPECT_EQ(progress.ends, 1);
}

TEST(ResumableDownload, AsksWithTheKeptValidatorsAndTakesA304AsCurrent) {
    test::RawHttpServer server(
        [](const test::RawHttpServer::Request&, test::RawHttpServer::Connection& to) {
            // Carries an ETag but no Last-Modified, so the date checked below can only come from
            // the validators passed in.
            to.send("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n");
        });
    MemoryTarget target;
    Progress progress;
    const DownloadResult result = downloadResuming(HttpClient(), server.url(), target,
                                                   progress.events(), {"\"v1\"", kOldDate});
    EXPECT_TRUE(result.notModified);
    EXPECT_EQ(result.validators.etag, QByteArray("\"v1\""));
    EXPECT_EQ(result.validators.lastModified, kOldDate);
    EXPECT_TRUE(target.bytes.isEmpty());
    // With nothing to transfer, no progress is begun.
    EXPECT_TRUE(progress.begins.isEmpty());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].headers.value("if-none-match"), QByteArray("\"v1\""));
    EXPECT_EQ(requests[0].headers.value("if-modified-since"), kOldDate);

    // Without a condition a 304 is no answer to take.
    EXPECT_THROW(downloadResuming(HttpClient(), server.url(), target), ESOAPHTTPException);
}

TEST(ResumableDownload, A416StartsOverOnceAndAWrongPartIsRefused) {
    const QByteArray body = bodyOf(100 * 1024, 4);
    // Picks the scripted answer by order of arrival; the server handles its requests one after
    // another on a single thread.
    int requests = 0;
    test::RawHttpServer server([&](const test::RawHttpServer::Request& request,
                                   test::RawHttpServer::Connection& to) {
        // Announces all 102400 bytes, so sending only the first 1000 or 2000 of them counts as a
        // cut.
        const QByteArray head = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        switch (requests++) {
        case 0:
            to.send(head + body.left(1000)); // cut
            break;
        case 1:
            EXPECT_EQ(request.headers.value("range"), QByteArray("bytes=1000-"));
            // Refuses the offset 1000 by claiming a length of only 10, so the part already held
            // cannot belong to this version and the client has to begin again.
            to.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\n"
                    "Content-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        case 2:
            // After the 416 the next request must be a plain one; repeating the range would only
            // be refused again.
            EXPECT_FALSE(request.headers.contains("range"));
            to.send(head + body.left(2000)); // cut again
            break;
        default:
            // Another part than the one asked for.
            to.send("HTTP/1.1 206 Partial Content\r\nETag: \"v1\"\r\nContent-Range: bytes 10-19/" +
                    QByteArray::number(body.size()) +
                    "\r\nContent-Length: 10\r\nConnection: close\r\n\r\n" + body.mid(10, 10));
        }
    });
    MemoryTarget target;
    try {
        downloadResuming(HttpClient(), server.url(), target);
        FAIL() << "a wrong part was taken";
    } catch (const EHttpTransferCut& e) {
        // A transfer cut is caught first and fails the test: the wrong part has to be reported as
        // a refusal, not as one more break in the connection.
        FAIL() << e.message().toStdString();
    } catch (const ESOAPHTTPException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("another part (bytes 10-19/102400)")))
            << e.message().toStdString();
    }
    // The cut, the 416, the second cut and the wrong part: no further attempt follows the refusal.
    EXPECT_EQ(requests, 4);
    // The single restart belongs to the 416. The second cut leads to a resume, and the refused
    // part does not clear the target.
    EXPECT_EQ(target.restarts, 1);
}

} // namespace
} // namespace kv::net
