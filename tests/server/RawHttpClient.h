#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace kv::test {

// A client connection on bare sockets, for what no well-behaved client does: a request sent a
// byte at a time, from another loopback address, a body without end.
//
//   RawHttpClient slow(port, "127.0.0.2");
//   slow.send("POST / HTTP/1.1\r\n");
//   EXPECT_TRUE(slow.closedWithin(std::chrono::seconds(5)));
class RawHttpClient {
public:
    // Connects to 127.0.0.1:port from the loopback address source; a test failure when it
    // cannot.
    explicit RawHttpClient(int port, const char* source = "127.0.0.1");
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    // Writes bytes whole; false once the server has closed the connection.
    bool send(const QByteArray& bytes);
    // Whether the server closes the connection within timeout; what it sends meanwhile is
    // kept for received().
    bool closedWithin(std::chrono::milliseconds timeout);
    // Reads until one whole answer (headers and a Content-Length body) has come, the server
    // closes, or timeout passes; the answer's bytes.
    QByteArray readAnswer(std::chrono::milliseconds timeout);
    // What the server has sent so far.
    const QByteArray& received() const { return m_received; }

private:
    // Waits up to timeout for bytes; false when the connection ended or nothing came.
    bool readSome(std::chrono::milliseconds timeout);

    int m_socket = -1;
    bool m_closed = false;
    QByteArray m_received;
};

// The port of a base address such as "http://127.0.0.1:8642".
int portOf(const QString& url);
// The status of an answer's first line ("HTTP/1.1 404 Not Found": 404); 0 when there is none.
int statusOf(const QByteArray& answer);
// A POST request of body to path with a length, ready for RawHttpClient::send.
QByteArray postRequest(const QString& path, const QByteArray& body);

} // namespace kv::test
