// Drives a running kvplatform with mixed agent traffic for a while and reports what it saw; run
// by bench/platform-soak, which prepares the platform.
//
//   bench_platform_load --url http://127.0.0.1:PORT --agents FILE --seconds 600 --rate 1000
//                       [--slow 50] [--pid PID]
//
// FILE holds one agent a line: "user password customer". The first fifth of the agents log in
// and out again and again (two logins a second in all); the others log in once and then poll at
// --rate requests a second in all, spread evenly over the polling threads: 84 % checkSession,
// 10 % the order book (GetMAIOrderHeaders), 5 % getUserCustomers, 1 % EDI orders. One catalogue is
// downloaded a second (getPRICATFILEURL, GET, deletePRICATFILE). --slow connections from
// 127.0.0.2 send a request a byte a second all the while, and reconnect when the platform
// closes them. Every latency counts from the moment the request was due, not from when it was
// sent, so a platform that falls behind shows it. With --pid, the platform's resident memory and
// open files are read at the start, every minute and at the end.
#include "soap/KVSoapContract.h"
#include "soap/SoapCodec.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each SOAP call is posted to this path. Of --url only the port is used, so a path given there has
// no effect.
const char* const kServicePath = "/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService";
// The request rate is split over these threads: at --rate 1000 each sends 31.25 requests a second,
// one every 32 ms. Each thread also needs at least one polling agent of its own, which main
// checks.
constexpr int kPollThreads = 32;
// Turns a second, not requests: a turn logs the agent off first when it still has a session, so it
// can make two requests.
constexpr double kLoginsPerSecond = 2;
constexpr double kCataloguesPerSecond = 1;

// url and agents have no usable default and must be given. With slow at 0 no slow connection is
// opened, and with pid at 0 the memory and file columns stay zero.
struct Options {
    QString url;
    QString agents;
    int seconds = 600;
    double rate = 1000;
    int slow = 50;
    int pid = 0;
};

struct Agent {
    QString user;
    QString password;
    QString customer;
    // Empty means not logged in. The polling agents' sessions are set before the threads start and
    // only read afterwards, and the other agents belong to the login thread alone, so no lock
    // guards them.
    QString session;
};

// Latencies and errors of one operation, from all threads.
class Record {
public:
    // Stores each latency twice: under its operation for the final table, and in the interval list
    // that takeInterval empties. Failed requests count among the latencies too.
    void add(const std::string& operation, Clock::duration latency, bool ok) {
        const qint64 micros =
            std::chrono::duration_cast<std::chrono::microseconds>(latency).count();
        const std::lock_guard lock(m_mutex);
        // The entry is created with its first latency, so none is ever empty. print relies on this
        // when it takes size() - 1 and back().
        Entry& e = m_entries[operation];
        e.micros.push_back(micros);
        e.errors += ok ? 0 : 1;
        m_interval.push_back(micros);
        m_intervalErrors += ok ? 0 : 1;
    }
    // The requests, errors and p99 (ms) since the last call.
    std::tuple<size_t, size_t, double> takeInterval() {
        const std::lock_guard lock(m_mutex);
        std::sort(m_interval.begin(), m_interval.end());
        // The p99 is the value at index 0.99 * n of the sorted list: with 150 latencies that is
        // 148, the 149th smallest. An empty interval gives 0, as size() - 1 would wrap round
        // there.
        const double p99 =
            m_interval.empty()
                ? 0
                : double(m_interval[std::min(m_interval.size() - 1,
                                             size_t(0.99 * double(m_interval.size())))]) /
                      1000;
        // The count must be taken before the list is cleared for the next interval.
        const auto result = std::make_tuple(m_interval.size(), m_intervalErrors, p99);
        m_interval.clear();
        m_intervalErrors = 0;
        return result;
    }
    // Sums up all operations first, then prints a row for each. seconds must be above zero, since
    // the throughput is divided by it.
    void print(double seconds) {
        const std::lock_guard lock(m_mutex);
        size_t total = 0;
        size_t errors = 0;
        for (const auto& [name, e] : m_entries) {
            total += e.micros.size();
            errors += e.errors;
        }
        std::printf("\n%zu requests in %.0f s: %.1f requests/s, %zu errors\n\n", total, seconds,
                    double(total) / seconds, errors);
        std::printf("%-20s %9s %7s %9s %9s %9s\n", "operation", "requests", "errors", "p50 ms",
                    "p99 ms", "max ms");
        for (auto& [name, e] : m_entries) {
            // Sorting in place serves all three figures: at() picks p50 and p99 by index, and the
            // last element is the maximum.
            std::sort(e.micros.begin(), e.micros.end());
            const auto at = [&](double q) {
                return double(e.micros[std::min(e.micros.size() - 1,
                                                size_t(q * double(e.micros.size())))]) /
                       1000;
            };
            std::printf("%-20s %9zu %7zu %9.2f %9.2f %9.2f\n", name.c_str(), e.micros.size(),
                        e.errors, at(0.5), at(0.99), double(e.micros.back()) / 1000);
        }
    }

private:
    struct Entry {
        std::vector<qint64> micros;
        size_t errors = 0;
    };
    // Guards all the fields below; the load threads add while the main thread takes the intervals.
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::vector<qint64> m_interval;
    size_t m_intervalErrors = 0;
};

// Port 0 leaves the choice of a local port to the kernel when the address is bound, as the slow
// clients do.
sockaddr_in address(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return a;
}

// One keep-alive HTTP/1.1 connection; connects again when the platform has closed it.
class Connection {
public:
    // Nothing is connected yet; the first exchange opens the socket.
    explicit Connection(int port) : m_port(port) {}
    ~Connection() { close(); }
    // A copy would hold the same descriptor, and both destructors would close it.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a request and reads its answer: the status (0 when the exchange failed) and body.
    int exchange(const QByteArray& request, QByteArray& body) {
        // Two attempts at most. A connection that cannot be opened ends the exchange at once,
        // while a failed send or read closes the socket and sends the whole request again on a new
        // one. The time of both attempts falls into the caller's latency.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (m_fd < 0 && !open()) {
                return 0;
            }
            const int status = sendAndRead(request, body);
            if (status != 0) {
                return status;
            }
            // An idle connection the platform closed meanwhile: once more on a new one.
            close();
        }
        return 0;
    }

private:
    bool open() {
        // TCP_NODELAY, set below, sends small requests at once instead of holding them back for an
        // acknowledgement, which would add to the measured latency.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = address("127.0.0.1", m_port);
        const int yes = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            // Resets m_fd to -1, so the next exchange tries to connect again.
            close();
            return false;
        }
        return true;
    }
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
        // Bytes left from the old connection would otherwise be read as the start of the next
        // one's answer.
        m_buffer.clear();
    }

    // Sends the whole request, then reads exactly one answer by its Content-Length. It returns 0
    // when the connection ends or fails before the answer is complete, and exchange then tries
    // again.
    int sendAndRead(const QByteArray& request, QByteArray& body) {
        for (qsizetype sent = 0; sent < request.size();) {
            // send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error; without it SIGPIPE would end the whole
            // benchmark.
            const ssize_t n = ::send(m_fd, request.constData() + sent,
                                     size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                return 0;
            }
            sent += n;
        }
        qsizetype headerEnd = -1;
        // The header can arrive in several pieces, so the buffer is searched again after each one.
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!receive()) {
                return 0;
            }
        }
        // Field names are case-insensitive in HTTP; lowering them lets the searches below match
        // any spelling.
        const QByteArray headers = m_buffer.left(headerEnd).toLower();
        // In "http/1.1 200 ok" the status code stands at positions 9 to 11.
        const int status = headers.mid(9, 3).toInt();
        // The leading line break makes the match start at a field name, not inside another field.
        // The searched text is 17 characters long, which is the offset to the value below. Without
        // the field the body counts as empty.
        const qsizetype at = headers.indexOf("\r\ncontent-length:");
        const qsizetype length =
            at < 0 ? 0
                   : headers.mid(at + 17, headers.indexOf("\r\n", at + 2) - at - 17)
                         .trimmed()
                         .toLongLong();
        // The 4 is the blank line that ends the header. With headerEnd 120 and length 50 it waits
        // for 174 bytes, and the body is bytes 124 to 173.
        while (m_buffer.size() < headerEnd + 4 + length) {
            if (!receive()) {
                return 0;
            }
        }
        body = m_buffer.mid(headerEnd + 4, length);
        // Only this answer is removed; bytes after it stay for the next read.
        m_buffer.remove(0, headerEnd + 4 + length);
        // Closing now lets the next exchange start on a new connection instead of losing its first
        // attempt on this one.
        if (headers.contains("\r\nconnection: close")) {
            close();
        }
        return status;
    }

    // Blocks until something arrives. An orderly close and an error both give false.
    bool receive() {
        char chunk[64 * 1024];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        m_buffer.append(chunk, n);
        return true;
    }

    int m_port;
    int m_fd = -1;
    // Bytes received but not yet handed out as an answer.
    QByteArray m_buffer;
};

// Sends no Connection field, since HTTP/1.1 keeps the connection open by default. Content-Length
// counts the bytes of the encoded body, not characters.
QByteArray post(const QByteArray& body) {
    return QByteArray("POST ") + kServicePath +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Builds the complete HTTP request for one operation: the session header when there is a session,
// then whatever parameters fill writes. Calls without parameters leave fill out, and an empty
// std::function must not be called, hence the test.
QByteArray call(const char* operation, const QString& session,
                const std::function<void(kv::soap::Writer&)>& fill = {}) {
    kv::soap::Writer writer(kv::soap::kServiceNs, QString::fromLatin1(operation));
    if (!session.isEmpty()) {
        kv::TKVSessionInfo header;
        header.SessionID = session;
        writer.header(kv::soap::kSessionHeader, kv::soap::kHeaderNs, header);
    }
    if (fill) {
        fill(writer);
    }
    return post(writer.toBytes());
}

QByteArray loginCall(const Agent& agent) {
    return call("Login", {}, [&](kv::soap::Writer& w) {
        w.param("aUserName", agent.user);
        w.param("aPassword", agent.password);
    });
}

// The session a Login answer opens; empty when it opened none.
QString sessionOf(const QByteArray& body) {
    // An answer that cannot be read counts as no session, just like one without the header, so
    // callers need only test for an empty string.
    try {
        return kv::soap::Reader(body)
            .header<kv::TKVSessionInfo>(kv::soap::kSessionHeader)
            .value_or(kv::TKVSessionInfo())
            .SessionID;
    } catch (const std::exception&) {
        return {};
    }
}

// A plain text search instead of parsing, which keeps the load threads cheap. It needs the element
// written exactly so, without a prefix or a space before the closing tag.
bool answersTrue(const QByteArray& body) {
    return body.contains(">true</return>");
}

// Runs job at rate a second from start until end, on the schedule, however long each takes:
// each is given the time it was due.
template <typename Job>
void onSchedule(double rate, Clock::time_point start, Clock::time_point end, Job job) {
    // A rate of 31.25 gives 32 ms. The rate must be above zero; parse sees to that for --rate.
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    // The due time moves by the interval and not from the moment the job ended. If a job due at 0
    // takes 100 ms at a 32 ms interval, those due at 32, 64 and 96 ms follow without sleeping, the
    // first already 68 ms late. The loop ends by due time, so a backlog is still worked off after
    // end.
    for (Clock::time_point due = start; due < end; due += interval) {
        std::this_thread::sleep_until(due);
        job(due);
    }
}

struct Platform {
    long rssKb = 0;
    int openFiles = 0;
};

// Reads the figures from /proc. What cannot be read stays zero and is not reported as an error.
Platform sample(int pid) {
    Platform p;
    if (pid == 0) {
        return p;
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:")) {
                // From "VmRSS:   123456 kB" this takes 123456: the name is cut off, the spaces
                // trimmed and the first word converted.
                p.rssKb = line.mid(6).trimmed().split(' ').value(0).toLong();
            }
        }
    }
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(fds.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Each entry is one open descriptor, except "." and "..".
            p.openFiles += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return p;
}

// Reads the arguments as pairs of name and value, and refuses unknown names.
bool parse(int argc, char* argv[], Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (name == "--url") {
            o.url = value;
        } else if (name == "--agents") {
            o.agents = value;
        } else if (name == "--seconds") {
            o.seconds = value.toInt();
        } else if (name == "--rate") {
            o.rate = value.toDouble();
        } else if (name == "--slow") {
            o.slow = value.toInt();
        } else if (name == "--pid") {
            o.pid = value.toInt();
        } else {
            return false;
        }
    }
    // argv[0] plus whole pairs makes argc odd, so a name without its value is refused here. Text
    // that is no number converts to 0, which the last two tests catch for --seconds and --rate.
    return argc % 2 == 1 && !o.url.isEmpty() && !o.agents.isEmpty() && o.seconds > 0 && o.rate > 0;
}

} // namespace

// Logs the polling agents in, starts the load threads on a common start time, prints a row a
// minute and joins the threads before the final table. Returns 2 for bad arguments or agents, 1
// when a polling agent cannot log in and 0 otherwise, however many errors the run counted.
int main(int argc, char* argv[]) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_platform_load --url URL --agents FILE --seconds S "
                             "--rate R [--slow N] [--pid PID]\n");
        return 2;
    }
    // The URL must name its port: QUrl::port() gives -1 when it does not.
    const int port = QUrl(options.url).port();
    std::vector<Agent> agents;
    QFile file(options.agents);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(options.agents));
        return 2;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Lines without exactly three fields are skipped, such as the empty one after a final line
        // break.
        if (fields.size() == 3) {
            agents.push_back({QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]),
                              QString::fromUtf8(fields[2]), QString()});
        }
    }
    // Of 100 agents, 0 to 19 log in and out and 20 to 99 poll. The test below leaves each polling
    // thread at least one agent, without which its modulo would divide by zero.
    const size_t loggingIn = std::max<size_t>(1, agents.size() / 5);
    if (agents.size() < loggingIn + kPollThreads) {
        std::fprintf(stderr, "at least %d agents are needed\n", int(loggingIn) + kPollThreads);
        return 2;
    }
    // The polling agents log in first.
    {
        // These logins run one after another before the start time, so they are not in the record.
        Connection connection(port);
        for (size_t i = loggingIn; i < agents.size(); ++i) {
            QByteArray body;
            connection.exchange(loginCall(agents[i]), body);
            agents[i].session = sessionOf(body);
            if (agents[i].session.isEmpty()) {
                std::fprintf(stderr, "%s cannot log in\n", qPrintable(agents[i].user));
                return 1;
            }
        }
    }

    Record record;
    // Only the slow clients watch this flag; the other load threads stop by their schedule.
    std::atomic<bool> running{true};
    std::atomic<long> slowCut{0};
    // Taken after the polling agents' logins, so the baseline already includes their sessions.
    const Platform first = sample(options.pid);
    // The 100 ms leave time to create the threads; otherwise their start-up would count as latency
    // of the first requests.
    const Clock::time_point start = Clock::now() + 100ms;
    const Clock::time_point end = start + std::chrono::seconds(options.seconds);
    std::vector<std::thread> threads;

    // Slow clients: a request a byte a second, from another address.
    threads.emplace_back([&] {
        const QByteArray request = call("checkSession", QString());
        struct Slow {
            int fd = -1;
            qsizetype sent = 0;
        };
        std::vector<Slow> slow(size_t(options.slow));
        const auto connect = [&](Slow& s) {
            // Non-blocking, so one thread can serve all the slow connections. connect returns
            // before the connection stands, and a failure shows at a later recv or send.
            s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            const sockaddr_in from = address("127.0.0.2", 0);
            const sockaddr_in to = address("127.0.0.1", port);
            ::bind(s.fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            ::connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            s.sent = 0;
        };
        for (Slow& s : slow) {
            connect(s);
        }
        while (running) {
            std::this_thread::sleep_for(1s);
            for (Slow& s : slow) {
                char sink[4096];
                // Whatever the platform answers is thrown away; the call is there to notice a
                // close. EAGAIN only means that nothing has arrived. The byte is sent only when
                // recv found the connection still open.
                const ssize_t got = ::recv(s.fd, sink, sizeof sink, 0);
                const bool closed = got == 0 ||
                                    (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                                    ::send(s.fd, request.constData() + s.sent % request.size(), 1,
                                           MSG_NOSIGNAL) < 0;
                if (closed) {
                    // Counts connections, not slots: one slot that is cut five times adds five.
                    ++slowCut;
                    ::close(s.fd);
                    connect(s);
                } else {
                    ++s.sent;
                }
            }
        }
        for (Slow& s : slow) {
            ::close(s.fd);
        }
    });

    // Polling agents, each thread with its own share of them and one connection.
    for (int t = 0; t < kPollThreads; ++t) {
        // t is captured by value because the loop changes it. The rest is by reference, which
        // holds because main joins the threads before its locals go.
        threads.emplace_back([&, t] {
            Connection connection(port);
            std::vector<Agent*> mine;
            // Steps by the thread count, so no agent is shared between polling threads: with 20
            // agents logging in, thread 0 takes 20, 52 and 84, thread 1 takes 21, 53 and 85.
            for (size_t i = loggingIn + size_t(t); i < agents.size(); i += kPollThreads) {
                mine.push_back(&agents[i]);
            }
            unsigned next = 0;
            // Staggers the threads by one request interval: at 1000 a second, thread 1 starts 1 ms
            // after thread 0 and thread 31 after 31 ms, so one request is due each millisecond.
            const Clock::time_point offset =
                start + std::chrono::microseconds(long(1e6 / options.rate) * t);
            onSchedule(options.rate / kPollThreads, offset, end, [&](Clock::time_point due) {
                const Agent& agent = *mine[next % mine.size()];
                // Spread: every kind once in 100 calls, never a run of one kind.
                const unsigned kind = (next++ * 37) % 100;
                QByteArray body;
                std::string operation;
                bool ok = false;
                if (kind < 84) {
                    operation = "checkSession";
                    // Status 200 is not enough: a session the platform no longer accepts must
                    // count as an error.
                    ok = connection.exchange(call("checkSession", agent.session), body) == 200 &&
                         answersTrue(body);
                } else if (kind < 94) {
                    operation = "GetMAIOrderHeaders";
                    ok = connection.exchange(
                             call("GetMAIOrderHeaders", agent.session,
                                  [&](kv::soap::Writer& w) { w.param("aCust", agent.customer); }),
                             body) == 200;
                } else if (kind < 99) {
                    operation = "getUserCustomers";
                    ok = connection.exchange(
                             call("getUserCustomers", agent.session,
                                  [&](kv::soap::Writer& w) { w.param("aUserName", QString()); }),
                             body) == 200 &&
                         body.contains(agent.customer.toUtf8());
                } else {
                    operation = "postEDIOrder";
                    // next has already moved on: kind 99 first comes up at 27, so a thread's first
                    // order is L28 and its next L128.
                    const QString order = QStringLiteral("L%1").arg(next);
                    ok = connection.exchange(
                             call("postEDIOrder", agent.session,
                                  [&](kv::soap::Writer& w) {
                                      w.param("aCustNo", agent.customer);
                                      w.param(
                                          "aFile",
                                          QStringList{
                                              QStringLiteral("ORDER;%1;2026-12-15;PO").arg(order),
                                              QStringLiteral("LINE;%1;A-1;2;Bolts").arg(order),
                                              QStringLiteral("LINE;%1;A-2;5;Nuts").arg(order)});
                                  }),
                             body) == 200 &&
                         body.contains(order.toUtf8());
                }
                record.add(operation, Clock::now() - due, ok);
            });
        });
    }

    // Agents that log in and out again and again.
    threads.emplace_back([&] {
        Connection connection(port);
        size_t next = 0;
        onSchedule(kLoginsPerSecond, start, end, [&](Clock::time_point due) {
            // With 20 such agents and two turns a second, each comes round every 10 seconds, which
            // is about how long its session lives.
            Agent& agent = agents[next++ % loggingIn];
            QByteArray body;
            if (!agent.session.isEmpty()) {
                const bool ok = connection.exchange(call("Logoff", agent.session), body) == 200 &&
                                answersTrue(body);
                record.add("Logoff", Clock::now() - due, ok);
                // The login is due once the logoff is done; its latency must not include the
                // logoff's.
                due = Clock::now();
            }
            const bool ok = connection.exchange(loginCall(agent), body) == 200;
            // A failed login leaves the session empty, so the agent's next turn skips the logoff.
            agent.session = ok ? sessionOf(body) : QString();
            record.add("Login", Clock::now() - due, ok && !agent.session.isEmpty());
        });
    });

    // Catalogue downloads by the polling agents.
    threads.emplace_back([&] {
        Connection connection(port);
        Connection download(port);
        size_t next = 0;
        onSchedule(kCataloguesPerSecond, start, end, [&](Clock::time_point due) {
            // Goes round the polling agents and only reads their sessions, which the polling
            // threads are using at the same time.
            const Agent& agent = agents[loggingIn + next++ % (agents.size() - loggingIn)];
            kv::TKVPriCatRequest request;
            request.Custno = agent.customer;
            request.Language = QStringLiteral("EN");
            QByteArray body;
            QString url;
            if (connection.exchange(call("getPRICATFILEURL", agent.session,
                                         [&](kv::soap::Writer& w) { w.param("request", request); }),
                                    body) == 200) {
                // An answer without a readable URL leaves url empty and is recorded as an error
                // below.
                try {
                    url = kv::soap::Reader(body).get<QString>("return");
                } catch (const std::exception&) {
                }
            }
            record.add("getPRICATFILEURL", Clock::now() - due, !url.isEmpty());
            if (url.isEmpty()) {
                return;
            }
            // The download and the deletion have no due time of their own, so each is timed from
            // the end of the step before.
            Clock::time_point step = Clock::now();
            // Only the path of the returned URL is used; the request goes to the same local port
            // as the SOAP calls.
            const QByteArray get = "GET " + QUrl(url).path(QUrl::FullyEncoded).toUtf8() +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            const bool downloaded = download.exchange(get, body) == 200 && body.startsWith('x');
            record.add("GET catalogue", Clock::now() - step, downloaded);
            step = Clock::now();
            // The file name is what follows the last slash. The deletion is asked for even when
            // the download failed.
            const QString name = url.mid(url.lastIndexOf(u'/') + 1);
            const bool deleted =
                connection.exchange(call("deletePRICATFILE", agent.session,
                                         [&](kv::soap::Writer& w) { w.param("aFileName", name); }),
                                    body) == 200;
            record.add("deletePRICATFILE", Clock::now() - step, deleted);
        });
    });

    // The platform's memory and open files, and the minute's requests, every minute.
    std::printf("%8s %10s %11s %10s %7s %13s\n", "second", "RSS MB", "open files", "requests",
                "errors", "p99 ms (all)");
    std::printf("%8d %10.1f %11d\n", 0, double(first.rssKb) / 1024, first.openFiles);
    // Output to a file or pipe is buffered in blocks; flushing lets the rows be followed during
    // the run.
    std::fflush(stdout);
    for (int minute = 1; Clock::now() < end; ++minute) {
        // Waits for fixed points in time, so the rows do not drift, and cuts the last one at end:
        // --seconds 90 gives rows at 60 and 90.
        std::this_thread::sleep_until(std::min(end, start + std::chrono::minutes(minute)));
        const Platform now = sample(options.pid);
        const auto [requests, errors, p99] = record.takeInterval();
        std::printf(
            "%8lld %10.1f %11d %10zu %7zu %13.2f\n",
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()),
            double(now.rssKb) / 1024, now.openFiles, requests, errors, p99);
        std::fflush(stdout);
    }
    // Must come before the joins, or the slow clients' thread would never end. The others first
    // work off their backlog.
    running = false;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The time runs until the last thread is done, so a backlog after end lowers the requests a
    // second. Those late requests appear here but in no minute row.
    record.print(std::chrono::duration<double>(Clock::now() - start).count());
    std::printf("slow connections the platform closed: %ld\n", slowCut.load());
    return 0;
}
