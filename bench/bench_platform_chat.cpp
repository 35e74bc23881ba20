// N logged-in agents against a running kvplatform, each polling as the agent does while a share
// of them chat, to find the largest N the platform serves with p99 under 100 ms.
//
//   bench_platform_chat --url http://127.0.0.1:PORT --agents FILE [--seconds 120]
//                       [--chatting 20] [--threads 32]
//
// FILE holds one agent a line: "user password" (what `kvplatform demo` prints, or a list of
// users added with `kvplatform adduser`). Every agent logs in, then every 9 seconds calls
// checkSession and readPlatformMessages, and every 30 seconds reloads provONLINEUSERS;
// --chatting percent of them also send a message to another agent at each poll. Each agent
// starts at a random point of its period. Latencies count from the moment a call was due, so a
// platform that falls behind shows it. Prints, per operation: calls, errors, p50, p99, max.
#include "soap/AppServerSoap.h"
#include "soap/KVSoapServiceClient.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const kServicePath = "/SOAP/kvsoapservice.dll/SOAP/IKVSOAPService";
constexpr auto kPollEvery = 9s;
constexpr auto kOnlineUsersEvery = 30s;

struct Options {
    QString url;
    QString agents;
    int seconds = 120;
    int chatting = 20;
    int threads = 32;
};

struct Agent {
    QString user;
    QString password;
    kv::TKVSessionInfo session;
    bool chats = false;
    Clock::time_point nextPoll;
    Clock::time_point nextOnlineUsers;
};

// Latencies and errors per operation, from all threads.
class Record {
public:
    void add(const std::string& operation, Clock::duration latency, bool ok) {
        const std::lock_guard lock(m_mutex);
        Entry& e = m_entries[operation];
        e.micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(latency).count());
        e.errors += ok ? 0 : 1;
    }
    void print() {
        const std::lock_guard lock(m_mutex);
        std::printf("%-22s %8s %7s %9s %9s %9s\n", "operation", "calls", "errors", "p50 ms",
                    "p99 ms", "max ms");
        for (auto& [operation, e] : m_entries) {
            std::sort(e.micros.begin(), e.micros.end());
            const auto at = [&](double q) {
                return e.micros.empty()
                           ? 0.0
                           : double(e.micros[size_t(q * double(e.micros.size() - 1))]) / 1000.0;
            };
            std::printf("%-22s %8zu %7d %9.1f %9.1f %9.1f\n", operation.c_str(), e.micros.size(),
                        e.errors, at(0.5), at(0.99), at(1.0));
        }
    }

private:
    struct Entry {
        std::vector<qint64> micros;
        int errors = 0;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

// Runs call, recording its latency from due under operation; false when it threw.
template <typename Call>
bool timed(Record& record, const std::string& operation, Clock::time_point due, Call call) {
    bool ok = true;
    try {
        call();
    } catch (const std::exception& e) {
        ok = false;
        std::fprintf(stderr, "%s: %s\n", operation.c_str(), e.what());
    }
    record.add(operation, Clock::now() - due, ok);
    return ok;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (name == "--url") {
            options.url = value;
        } else if (name == "--agents") {
            options.agents = value;
        } else if (name == "--seconds") {
            options.seconds = value.toInt();
        } else if (name == "--chatting") {
            options.chatting = value.toInt();
        } else if (name == "--threads") {
            options.threads = value.toInt();
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.url.isEmpty() && !options.agents.isEmpty() &&
           options.seconds > 0 && options.chatting >= 0 && options.chatting <= 100 &&
           options.threads > 0;
}

std::vector<Agent> readAgents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::vector<Agent> agents;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 2) {
            agents.push_back({words[0], words[1], {}, false, {}, {}});
        }
    }
    return agents;
}

// Plays the agents mine on this thread until end; all are every agent, the receivers.
void drive(const Options& options, std::vector<Agent*> mine, const std::vector<Agent>& all,
           Clock::time_point end, Record& record, unsigned seed) {
    const QString url = options.url + QString::fromLatin1(kServicePath);
    kv::KVSoapServiceClient service(url);
    const kv::AppServerSoapClient providers(url);
    std::mt19937 random(seed);
    for (;;) {
        Agent* next = nullptr;
        Clock::time_point due = Clock::time_point::max();
        for (Agent* a : mine) {
            const Clock::time_point t = std::min(a->nextPoll, a->nextOnlineUsers);
            if (t < due) {
                due = t;
                next = a;
            }
        }
        if (next == nullptr || due >= end) {
            return;
        }
        std::this_thread::sleep_until(due);
        Agent& a = *next;
        if (a.nextOnlineUsers <= a.nextPoll) {
            timed(record, "provONLINEUSERS", due, [&] {
                providers.AS_GetRecords(QStringLiteral("provONLINEUSERS"), {}, {}, a.session);
            });
            a.nextOnlineUsers += kOnlineUsersEvery;
            continue;
        }
        timed(record, "checkSession", due, [&] {
            service.setOutboundHeader(a.session);
            service.checkSession();
        });
        timed(record, "readPlatformMessages", due, [&] {
            service.setOutboundHeader(a.session);
            service.readPlatformMessages(a.session.UserID);
        });
        if (a.chats && all.size() > 1) {
            const Agent& to = all[random() % all.size()];
            timed(record, "sendPlatformMessage", due, [&] {
                service.setOutboundHeader(a.session);
                service.sendPlatformMessage(
                    a.session.UserID, QString(), to.session.UserID,
                    QStringLiteral("bench message from %1").arg(a.session.UserID));
            });
        }
        a.nextPoll += kPollEvery;
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_platform_chat --url URL --agents FILE [--seconds N] "
                             "[--chatting PERCENT] [--threads N]\n");
        return 2;
    }
    std::vector<Agent> agents = readAgents(options.agents);
    if (agents.empty()) {
        std::fprintf(stderr, "bench_platform_chat: no agents in %s\n", qPrintable(options.agents));
        return 1;
    }
    Record record;
    const QString url = options.url + QString::fromLatin1(kServicePath);
    std::mt19937 random(42);
    for (size_t i = 0; i < agents.size(); ++i) {
        Agent& a = agents[i];
        kv::KVSoapServiceClient client(url);
        const bool in = timed(record, "Login", Clock::now(), [&] {
            if (!client.Login(a.user, a.password) || !client.responseHeader()) {
                throw std::runtime_error("login refused");
            }
        });
        if (!in) {
            return 1;
        }
        a.session = *client.responseHeader();
        a.chats = int(random() % 100) < options.chatting;
    }
    // The schedule starts once everyone is in: logins are slow by design (password hashing),
    // and polls due meanwhile would count the logins' time as their own.
    const Clock::time_point start = Clock::now() + 1s;
    for (Agent& a : agents) {
        a.nextPoll = start + std::chrono::milliseconds(random() % 9000);
        a.nextOnlineUsers = start + std::chrono::milliseconds(random() % 30000);
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(options.seconds);
    std::vector<std::vector<Agent*>> shares(size_t(options.threads));
    for (size_t i = 0; i < agents.size(); ++i) {
        shares[i % shares.size()].push_back(&agents[i]);
    }
    std::vector<std::thread> threads;
    for (size_t t = 0; t < shares.size(); ++t) {
        threads.emplace_back(drive, std::cref(options), shares[t], std::cref(agents), end,
                             std::ref(record), unsigned(t + 1));
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::printf("%zu agents, %d %% chatting, %d s\n", agents.size(), options.chatting,
                options.seconds);
    record.print();
    return 0;
}
