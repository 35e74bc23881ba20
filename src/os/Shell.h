#pragma once

#include <QString>

namespace kv {

// Hands documents, web pages and "mailto:" addresses to the desktop, like the Windows shell's
// "open" and "print" verbs. The result follows the shell's convention: above 32 means success.
class IShell {
public:
    virtual ~IShell() = default;
    // verb is "open" or "print"; file is a path or an address; folder is the working folder.
    virtual int execute(const QString& verb, const QString& file, const QString& folder) = 0;
};

// The desktop's own handlers: xdg-open for "open", lp for "print". The file is passed as one
// argument, never through a command interpreter.
class SystemShell : public IShell {
public:
    static constexpr int kSuccess = 42;
    static constexpr int kFileNotFound = 2;
    static constexpr int kNoAssociation = 31;

    int execute(const QString& verb, const QString& file, const QString& folder) override;
};

} // namespace kv
