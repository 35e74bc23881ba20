/*
 * Runs HttpClient against a RawHttpServer whose handler writes the raw answers, and checks the
 * error texts, the request headers and the limits on slow transfers. The tests are tables of
 * cases: a case starts its own server, sends requests to its address and compares what the client
 * threw or returned, or what the server recorded, with the row. GET errors are gathered by
 * getError(), which turns a thrown ESOAPHTTPException into its message so that "no error" and an
 * error compare as plain values.
 */
#include "net/HttpClient.h"
#include "net/RawHttpServer.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace kv::net {
namespace {

using namespace std::chrono_literals;
using test::RawHttpServer;

// An answer of statusLine, the extra header lines and body, after which the connection closes.
QByteArray answer(const QByteArray& statusLine, const QByteArray& headers = {},
                  const QByteArray& body = {}) {
    // The length is computed from the body, so these answers are complete and the close after them
    // is no cut.
    return statusLine + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

const HttpClient::BodySink kIgnoreBody = [](const char*, qint64) {
};

// What get() throws, if anything.
std::optional<QString> getError(const HttpClient& client, const QString& url) {
    // Only ESOAPHTTPException is turned into a value; another exception leaves the helper and
    // fails the test.
    try {
        client.get(url, kIgnoreBody);
        return std::nullopt;
    } catch (const ESOAPHTTPException& e) {
        return e.message();
    }
}

TEST(HttpClient, GivesTheStandardReasonPhraseWhenTheServerSendsNone) {
    struct Case {
        QByteArray statusLine;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"HTTP/1.1 404", 404, "Not Found"},
        {"HTTP/1.1 503 ", 503, "Service Unavailable"},
        {"HTTP/1.0 407", 407, "Proxy Authentication Required"},
        {"HTTP/1.1 404 Gone Fishing", 404, "Gone Fishing"}, // the server's own is kept
        {"HTTP/1.1 599", 599, "Server Error"},              // unknown: its class
    };
    // The handler captures c by reference, which holds because the server is destroyed, and its
    // thread joined, before the loop moves on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine.toStdString());
        RawHttpServer server([&](const RawHttpServer::Request&, RawHttpServer::Connection& to) {
            to.send(answer(c.statusLine));
        });
        const QString reason = QString::fromLatin1(c.reason);
        const QString url = server.url(QStringLiteral("/pricat/x.z"));
        // For the first row this reads "Not Found (404) - '<url>'".
        EXPECT_EQ(getError(HttpClient(), url),
                  QStringLiteral("%1 (%2) - '%3'").arg(reason).arg(c.status).arg(url));
        // The same status reaches the caller in two ways: get() throws, while post() returns a
        // response that carries the status and the phrase.
        const HttpResponse response = HttpClient().post(url, "<x/>", {});
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.statusText, reason);
    }
}

// The catalogue downloads' request headers, and cookies: sent back by the download client, never
// by a client that does not allow them.
TEST(HttpClient, SendsTheClientsHeadersAndCookiesItAllows) {
    struct Case {
        const char* client;
        HttpOptions options;
        QByteArray contentType, accept, userAgent, cookieSentBack;
    };
    const Case cases[] = {
        {"download", downloadClientOptions(), "text/html", "text/html, */*",
         "Mozilla/3.0 (compatible; Indy Library)", "visit=42"},
        {"default", HttpOptions{}, "", "*/*", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        RawHttpServer server(
            [](const RawHttpServer::Request& request, RawHttpServer::Connection& to) {
                // Only the first path sets a cookie, so a cookie on the second request must have
                // been kept by the client.
                to.send(request.requestLine.contains("/first")
                            ? answer("HTTP/1.1 200 OK", "Set-Cookie: visit=42; Path=/\r\n", "a")
                            : answer("HTTP/1.1 200 OK", {}, "b"));
            });
        // One client makes both requests; a new one for the second would have no cookie to send
        // back.
        const HttpClient client({}, {}, c.options);
        client.get(server.url(QStringLiteral("/first")), kIgnoreBody);
        client.get(server.url(QStringLiteral("/second")), kIgnoreBody);

        const QList<RawHttpServer::Request> requests = server.requests();
        // Asserted, not just expected, because the checks below index both requests.
        ASSERT_EQ(requests.size(), 2);
        for (const RawHttpServer::Request& r : requests) {
            // value() gives an empty array for an absent header, so "" in a row means that the
            // header is absent or empty.
            EXPECT_EQ(r.headers.value("content-type"), c.contentType) << r.requestLine.data();
            EXPECT_EQ(r.headers.value("accept"), c.accept) << r.requestLine.data();
            EXPECT_EQ(r.headers.value("user-agent"), c.userAgent) << r.requestLine.data();
        }
        EXPECT_FALSE(requests[0].headers.contains("cookie"));
        EXPECT_EQ(requests[1].headers.value("cookie"), c.cookieSentBack);
    }
}

// A peer that keeps a transfer open by sending little is cut off by the progress floor or the
// deadline, with a message naming which and the address; a steady transfer is not.
TEST(HttpClient, LimitsEndATransferAPeerDripsOut) {
    // A floor of 0 leaves only the deadlines to end the transfer. The two differ so that the
    // message shows which one applied: 1 s for POST, 1.5 s for GET.
    TransferLimits deadlines;
    deadlines.minBytesPerSecond = 0;
    deadlines.postDeadline = 1000ms;
    deadlines.getDeadline = 1500ms;
    // One byte every 200 ms makes about 5 bytes in the window of 1 s, far below the 100 required.
    TransferLimits floor; // the default floor of 100 bytes/s, over a shorter window
    floor.floorWindow = 1000ms;
    // The shorter window fits about twice into the steady transfer of one second, so the floor has
    // time to act. Some 500 bytes arrive in a window where 50 would do.
    TransferLimits steadyFloor = floor;
    steadyFloor.floorWindow = 500ms;
    struct Case {
        const char* what;
        TransferLimits limits;
        qsizetype chunk; // bytes sent every interval
        std::chrono::milliseconds interval;
        const char* postError; // "{url}" stands for the address; empty: none
        const char* getError;
    };
    const Case cases[] = {
        {"deadline", deadlines, 1, 200ms,
         "The transfer took longer than its limit of 1 s and was stopped - URL:{url}",
         "The transfer took longer than its limit of 1.5 s and was stopped - URL:{url}"},
        {"floor", floor, 1, 200ms,
         "The transfer was too slow: fewer than 100 bytes in 1 s - URL:{url}",
         "The transfer was too slow: fewer than 100 bytes in 1 s - URL:{url}"},
        {"steady", steadyFloor, 50, 50ms, "", ""}, // 1000 bytes/s for a second
    };
    constexpr qsizetype kBodySize = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawHttpServer server([&](const RawHttpServer::Request&, RawHttpServer::Connection& to) {
            to.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBodySize) +
                    "\r\nConnection: close\r\n\r\n");
            for (qsizetype sent = 0; sent < kBodySize; sent += c.chunk) {
                // Once the client gives up, send() fails and the handler returns. That frees the
                // server's only thread for the GET that follows the POST on the same server.
                if (!to.send(QByteArray(c.chunk, 'x')) || !to.pause(c.interval)) {
                    return;
                }
            }
        });
        const QString url = server.url(QStringLiteral("/slow"));
        HttpOptions options;
        options.limits = c.limits;
        const HttpClient client({}, {}, options);
        // Builds the value to compare with: an empty message stands for no error, otherwise the
        // placeholder gives way to the real address, whose port is known only at run time.
        const auto expected = [&](const char* message) {
            QString text = QString::fromLatin1(message);
            return text.isEmpty() ? std::nullopt
                                  : std::optional(text.replace(QStringLiteral("{url}"), url));
        };

        const auto start = std::chrono::steady_clock::now();
        std::optional<QString> postError;
        try {
            const HttpResponse response = client.post(url, "<x/>", {});
            EXPECT_EQ(response.body.size(), kBodySize);
        } catch (const ESOAPHTTPException& e) {
            postError = e.message();
        }
        EXPECT_EQ(postError, expected(c.postError));
        EXPECT_EQ(getError(client, url), expected(c.getError));
        // Covers both transfers of the case. Dripped out to the end, 1000 bytes at 200 ms each
        // would take 200 s, so passing means that the limits stopped them.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    }
}

} // namespace
} // namespace kv::net
