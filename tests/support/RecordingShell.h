#pragma once

#include "os/Shell.h"

#include <QStringList>

#include <functional>

namespace kv::test {

// A shell that records "<verb> <file> <folder>" for each request and reports success. While
// it handles a request it runs *during when set: a test's stand-in for a slow desktop.
class RecordingShell : public IShell {
public:
    explicit RecordingShell(QStringList& calls, const std::function<void()>* during = nullptr)
        : m_calls(calls), m_during(during) {}
    int execute(const QString& verb, const QString& file, const QString& folder) override {
        m_calls << verb + u' ' + file + u' ' + folder;
        if (m_during != nullptr && *m_during) {
            (*m_during)();
        }
        return 33;
    }

private:
    QStringList& m_calls;
    const std::function<void()>* m_during;
};

} // namespace kv::test
