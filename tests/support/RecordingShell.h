#pragma once

#include "os/Shell.h"

#include <QStringList>

namespace kv::test {

// A shell that records "<verb> <file> <folder>" for each request and reports success.
class RecordingShell : public IShell {
public:
    explicit RecordingShell(QStringList& calls) : m_calls(calls) {}
    int execute(const QString& verb, const QString& file, const QString& folder) override {
        m_calls << verb + u' ' + file + u' ' + folder;
        return 33;
    }

private:
    QStringList& m_calls;
};

} // namespace kv::test
