#pragma once

#include "common/Exceptions.h"

#include <QSet>
#include <QString>

namespace kv {

// An address or file the agent does not hand to the desktop; the message names it.
KV_DECLARE_EXCEPTION(EShellOpenError, Exception);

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

// Whether text is a web page or mail address: its scheme is http, https or mailto, letter case
// aside. These are the only addresses the agent opens; the Favorites menu keeps to them too.
bool isWebAddress(const QString& text);

// What "open" may hand to the desktop for address: a web page or mail address as it is, or the
// full path (links resolved) of a local document: a plain file, neither a program nor a desktop
// entry, that lies in folder (a relative name is taken in it) or is one of fetched, the full
// paths of files the agent itself wrote. Throws EShellOpenError "The address "<address>" was
// not opened: <why>" for anything else: other schemes (file: on another host, smb:,
// javascript: ...), folders, programs, missing files, files elsewhere.
//   openableTarget(u"terms.pdf"_s, downloads, {}) == downloads + u"terms.pdf"_s
QString openableTarget(const QString& address, const QString& folder, const QSet<QString>& fetched);

} // namespace kv
