// N logged-in agents against a running kvplatform, each polling as the agent does while a share
// of them chat, to find the largest N the platform serves with p99 under 100 ms.
//
//   bench_platform_chat --url http://127.0.0.1:PORT --agents FILE [--seconds 120]
//                       [--chatting 20] [--threads 32] [--login-over SECONDS]
//
// FILE holds one agent a line: "user password" (what `kvplatform demo` or `kvplatform users`
// prints). Every agent logs in, then every 9 seconds calls checkSession and
// readPlatformMessages, and every 30 seconds reloads provONLINEUSERS; --chatting percent of
// them also send a message to another agent of their company at each poll. Each agent starts at
// a random point of its period. Without --login-over, everyone logs in first (on all threads)
// and the schedule starts once all are in; with it, each agent logs in at a random moment of
// that many seconds after the start and polls from then on, so the logins run among the polls.
// Logins then have threads of their own, as many as the polls: an agent's login waits for the
// platform as long as it takes, without holding up the polls of agents already in.
// Latencies count from the moment a call was due, so a platform that falls behind shows it.
// Prints, per operation: calls, errors, p50, p99, max.
#include "net/ConnectionLimits.h"
#include "soap/AppServerSoap.h"
#include "soap/KVSoapServiceClient.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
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
    int loginOver = 0;
};

struct Agent {
    QString user;
    QString password;
    kv::TKVSessionInfo session;
    // Set by the thread that logs the agent in, once its session and schedule are.
    std::atomic<bool> in{false};
    std::atomic<bool> refused{false}; // its login failed: not tried again
    bool chats = false;
    Clock::time_point loginAt;
    Clock::time_point nextPoll;
    Clock::time_point nextOnlineUsers;
};

// The logged-in agents' user ids by company: whom an agent may chat with.
class Directory {
public:
    void add(const QString& company, int userId) {
        const std::lock_guard lock(m_mutex);
        m_users[company].push_back(userId);
    }
    // Another user of company, or 0 when there is none yet.
    int pick(const QString& company, int self, std::mt19937& random) {
        const std::lock_guard lock(m_mutex);
        const std::vector<int>& users = m_users[company];
        if (users.size() < 2) {
            return 0;
        }
        int other = self;
        while (other == self) {
            other = users[random() % users.size()];
        }
        return other;
    }

private:
    std::mutex m_mutex;
    std::map<QString, std::vector<int>> m_users;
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
        } else if (name == "--login-over") {
            options.loginOver = value.toInt();
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.url.isEmpty() && !options.agents.isEmpty() &&
           options.seconds > 0 && options.chatting >= 0 && options.chatting <= 100 &&
           options.threads > 0 && options.loginOver >= 0;
}

// Into agents, which stay where they are: the threads share them.
void readAgents(const QString& path, std::deque<Agent>& agents) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 2) {
            Agent& agent = agents.emplace_back();
            agent.user = words[0];
            agent.password = words[1];
        }
    }
}

// Logs a in; false when that failed.
bool logIn(kv::KVSoapServiceClient& service, Agent& a, Clock::time_point due, Record& record,
           Directory& directory) {
    const bool ok = timed(record, "Login", due, [&] {
        if (!service.Login(a.user, a.password) || !service.responseHeader()) {
            throw std::runtime_error("login refused");
        }
    });
    if (ok) {
        a.session = *service.responseHeader();
        directory.add(a.session.CompanyID, a.session.UserID);
    }
    return ok;
}

// Logs the agents mine in, each at its loginAt, and schedules their polls.
void logInAll(const Options& options, std::vector<Agent*> mine, Record& record,
              Directory& directory, unsigned seed) {
    const QString url = options.url + QString::fromLatin1(kServicePath);
    kv::KVSoapServiceClient service(url);
    std::mt19937 random(seed);
    std::sort(mine.begin(), mine.end(),
              [](const Agent* a, const Agent* b) { return a->loginAt < b->loginAt; });
    for (Agent* a : mine) {
        std::this_thread::sleep_until(a->loginAt);
        if (!logIn(service, *a, a->loginAt, record, directory)) {
            a->refused.store(true);
            continue;
        }
        const Clock::time_point now = Clock::now();
        a->nextPoll = now + std::chrono::milliseconds(random() % 9000);
        a->nextOnlineUsers = now + std::chrono::milliseconds(random() % 30000);
        a->in.store(true, std::memory_order_release);
    }
}

// Plays the polls of the agents mine on this thread until end, each from the moment it is in.
void drive(const Options& options, const std::vector<Agent*>& mine, Clock::time_point end,
           Record& record, Directory& directory, unsigned seed) {
    // How often a thread looks for agents that have come in meanwhile.
    constexpr auto kLookForLogins = 50ms;
    const QString url = options.url + QString::fromLatin1(kServicePath);
    kv::KVSoapServiceClient service(url);
    const kv::AppServerSoapClient providers(url);
    std::mt19937 random(seed);
    for (;;) {
        Agent* next = nullptr;
        Clock::time_point due = Clock::time_point::max();
        bool coming = false; // an agent of mine may still log in
        for (Agent* a : mine) {
            if (!a->in.load(std::memory_order_acquire)) {
                coming = coming || (!a->refused.load() && a->loginAt < end);
                continue;
            }
            const Clock::time_point t = std::min(a->nextPoll, a->nextOnlineUsers);
            if (t < due) {
                due = t;
                next = a;
            }
        }
        const Clock::time_point now = Clock::now();
        if (next == nullptr || due >= end) {
            if (!coming || now >= end) {
                return;
            }
            std::this_thread::sleep_for(kLookForLogins);
            continue;
        }
        if (coming && due > now + kLookForLogins) {
            std::this_thread::sleep_for(kLookForLogins);
            continue;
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
        const int to = a.chats ? directory.pick(a.session.CompanyID, a.session.UserID, random) : 0;
        if (to != 0) {
            timed(record, "sendPlatformMessage", due, [&] {
                service.setOutboundHeader(a.session);
                service.sendPlatformMessage(
                    a.session.UserID, QString(), to,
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
                             "[--chatting PERCENT] [--threads N] [--login-over SECONDS]\n");
        return 2;
    }
    std::deque<Agent> agents;
    readAgents(options.agents, agents);
    if (agents.empty()) {
        std::fprintf(stderr, "bench_platform_chat: no agents in %s\n", qPrintable(options.agents));
        return 1;
    }
    // The HTTP layer's limit of connections to one server is the agent's, for one agent; here
    // each thread plays many agents and makes one call at a time, and the login threads as
    // many again.
    kv::net::setMaxConnectionsPerServer(2 * options.threads);
    Record record;
    Directory directory;
    std::mt19937 random(42);
    for (Agent& a : agents) {
        a.chats = int(random() % 100) < options.chatting;
    }
    std::vector<std::vector<Agent*>> shares(size_t(options.threads));
    for (size_t i = 0; i < agents.size(); ++i) {
        shares[i % shares.size()].push_back(&agents[i]);
    }
    const auto runThreads = [&](auto work) {
        std::vector<std::thread> threads;
        for (size_t t = 0; t < shares.size(); ++t) {
            threads.emplace_back(work, std::cref(shares[t]), unsigned(t + 1));
        }
        for (std::thread& t : threads) {
            t.join();
        }
    };
    if (options.loginOver == 0) {
        // Everyone in first: logins are slow by design (password hashing), and polls due
        // meanwhile would count the logins' time as their own.
        std::atomic<bool> refused{false};
        runThreads([&](const std::vector<Agent*>& mine, unsigned) {
            const QString url = options.url + QString::fromLatin1(kServicePath);
            kv::KVSoapServiceClient service(url);
            for (Agent* a : mine) {
                if (!logIn(service, *a, Clock::now(), record, directory)) {
                    refused = true;
                    return;
                }
                a->in = true;
            }
        });
        if (refused) {
            record.print();
            return 1;
        }
    }
    const Clock::time_point start = Clock::now() + 1s;
    for (Agent& a : agents) {
        if (a.in) {
            a.nextPoll = start + std::chrono::milliseconds(random() % 9000);
            a.nextOnlineUsers = start + std::chrono::milliseconds(random() % 30000);
        } else {
            a.loginAt = start + std::chrono::milliseconds(random() % (options.loginOver * 1000));
        }
    }
    const Clock::time_point end = start + std::chrono::seconds(options.seconds);
    std::vector<std::thread> loggingIn;
    if (options.loginOver > 0) {
        for (size_t t = 0; t < shares.size(); ++t) {
            loggingIn.emplace_back(logInAll, std::cref(options), shares[t], std::ref(record),
                                   std::ref(directory), unsigned(shares.size() + t + 1));
        }
    }
    runThreads([&](const std::vector<Agent*>& mine, unsigned seed) {
        drive(options, mine, end, record, directory, seed);
    });
    for (std::thread& t : loggingIn) {
        t.join();
    }
    std::printf("%zu agents, %d %% chatting, %d s\n", agents.size(), options.chatting,
                options.seconds);
    record.print();
    return 0;
}
