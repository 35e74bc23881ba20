/*
 * Answers download requests from one configured body, choosing between a whole 200, a partial 206
 * and an empty 416 by the range headers, and breaks off half way through the part for a set number
 * of answers. The handler runs on the RawHttpServer's thread while a test may call replace() from
 * its own, so both reach the options under one mutex. An answer is built from a copy, so a
 * replace() during it shows only in the next one.
 */
#include "net/CuttingFileServer.h"

namespace kv::test {

CuttingFileServer::CuttingFileServer(Options options)
    : m_options(std::move(options)),
      m_server([this](const RawHttpServer::Request& request, RawHttpServer::Connection& to) {
          answer(request, to);
      }) {}

void CuttingFileServer::replace(const QByteArray& body, const QByteArray& etag) {
    const std::lock_guard lock(m_mutex);
    m_options.body = body;
    m_options.etag = etag;
}

void CuttingFileServer::answer(const RawHttpServer::Request& request,
                               RawHttpServer::Connection& connection) {
    Options o;
    bool cut = false;
    {
        const std::lock_guard lock(m_mutex);
        o = m_options;
        // Counts 416 answers too. With cuts = 1 the first request sees 0 < 1 and is cut, the
        // second sees 1 < 1 and is not.
        cut = m_answered++ < o.cuts;
    }
    const QByteArray range = request.headers.value("range");
    const QByteArray ifRange = request.headers.value("if-range");
    const bool current = ifRange.isEmpty() || (!o.etag.isEmpty() && ifRange == o.etag) ||
                         (!o.lastModified.isEmpty() && ifRange == o.lastModified);
    const bool partial =
        o.honoursRanges && range.startsWith("bytes=") && range.endsWith('-') && current;
    // "bytes=307200-" loses its first six characters and the dash, which leaves 307200.
    const qint64 from = partial ? range.mid(6).chopped(1).toLongLong() : 0;
    QByteArray head;
    if (partial && from >= o.body.size()) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
               QByteArray::number(o.body.size()) + "\r\nContent-Length: 0\r\n";
        connection.send(head + "Connection: close\r\n\r\n");
        return;
    }
    const QByteArray part = o.body.mid(from);
    head = partial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                         QByteArray::number(from) + '-' + QByteArray::number(o.body.size() - 1) +
                         '/' + QByteArray::number(o.body.size()) + "\r\n"
                   : QByteArray("HTTP/1.1 200 OK\r\n");
    if (!o.etag.isEmpty()) {
        head += "ETag: " + o.etag + "\r\n";
    }
    if (!o.lastModified.isEmpty()) {
        head += "Last-Modified: " + o.lastModified + "\r\n";
    }
    if (!o.date.isEmpty()) {
        head += "Date: " + o.date + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(part.size()) + "\r\nConnection: close\r\n\r\n";
    // The head has announced the full length of the part, so a client that receives only half of
    // it before the close can tell that the transfer broke off.
    connection.send(head + (cut ? part.left(part.size() / 2) : part));
}

} // namespace kv::test
