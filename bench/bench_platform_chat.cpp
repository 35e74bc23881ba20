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
    bool in = false; // logged in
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

std::vector<Agent> readAgents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    std::vector<Agent> agents;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QStringList words = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
        if (words.size() >= 2) {
            Agent agent;
            agent.user = words[0];
            agent.password = words[1];
            agents.push_back(agent);
        }
    }
    return agents;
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
        a.in = true;
        directory.add(a.session.CompanyID, a.session.UserID);
    }
    return ok;
}

// Plays the agents mine on this thread from start until end.
void drive(const Options& options, std::vector<Agent*> mine, Clock::time_point end, Record& record,
           Directory& directory, unsigned seed) {
    const QString url = options.url + QString::fromLatin1(kServicePath);
    kv::KVSoapServiceClient service(url);
    const kv::AppServerSoapClient providers(url);
    std::mt19937 random(seed);
    for (;;) {
        Agent* next = nullptr;
        Clock::time_point due = Clock::time_point::max();
        for (Agent* a : mine) {
            const Clock::time_point t =
                a->in ? std::min(a->nextPoll, a->nextOnlineUsers) : a->loginAt;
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
        if (!a.in) {
            if (!logIn(service, a, due, record, directory)) {
                a.loginAt = Clock::time_point::max(); // counted as an error, not tried again
                continue;
            }
            const Clock::time_point now = Clock::now();
            a.nextPoll = now + std::chrono::milliseconds(random() % 9000);
            a.nextOnlineUsers = now + std::chrono::milliseconds(random() % 30000);
            continue;
        }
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
    std::vector<Agent> agents = readAgents(options.agents);
    if (agents.empty()) {
        std::fprintf(stderr, "bench_platform_chat: no agents in %s\n", qPrintable(options.agents));
        return 1;
    }
    // The HTTP layer's limit of connections to one server is the agent's, for one agent; here
    // each thread plays many agents and makes one call at a time.
    kv::net::setMaxConnectionsPerServer(options.threads);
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
    runThreads([&](const std::vector<Agent*>& mine, unsigned seed) {
        drive(options, mine, end, record, directory, seed);
    });
    std::printf("%zu agents, %d %% chatting, %d s\n", agents.size(), options.chatting,
                options.seconds);
    record.print();
    return 0;
}
