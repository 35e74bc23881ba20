#pragma once

#include "ui/FKVCustomForm.h"
#include "ui/FProgressBar.h"

#include <QPointer>

namespace kv {

class IDirectMsg;
class TfrmDIRECTMSG;
class TfrmONLINEUSERS;
class TRunningProcessesForm;

// The tool windows of one GUI run: the message window, the online users window, the system
// viewer and the download progress window. GUI start makes one owner and hands it to the main
// window with the services; each window is made on first use, gets the owner's system viewer
// and Profile Manager for its system commands, and is deleted with the owner, which must go
// before the services the windows show.
//
//   TToolWindows windows(messages);
//   windows.showOnlineUsers();
class TToolWindows {
public:
    explicit TToolWindows(IDirectMsg& messages);
    ~TToolWindows();
    TToolWindows(const TToolWindows&) = delete;
    TToolWindows& operator=(const TToolWindows&) = delete;

    // Makes the message window unless it exists, hidden. The chat is an extra: a window that
    // cannot be made is reported as a warning and leaves none.
    void ensureMessageWindow();
    // The message window; nullptr when none was made.
    TfrmDIRECTMSG* messageWindow() const;

    // Makes the online users window on the first call, and shows it.
    TfrmONLINEUSERS& showOnlineUsers();
    // Hides the online users window, if one was made.
    void closeOnlineUsers();
    // The online users window; nullptr when none was made.
    TfrmONLINEUSERS* onlineUsersWindow() const;

    // Makes the system viewer on the first call, and shows it and brings it forward.
    TRunningProcessesForm& showRunningProcesses();
    TRunningProcessesForm* runningProcessesWindow() const;

    // The progress window of the running download.
    TDownloadProgress& downloadProgress() { return m_progress; }

    // What the windows' system commands open.
    const TToolWindowHost& host() const { return m_host; }

private:
    IDirectMsg& m_service;
    TToolWindowHost m_host;
    TDownloadProgress m_progress;
    // QPointer: anything may delete a top-level widget.
    QPointer<TfrmDIRECTMSG> m_messages;
    QPointer<TfrmONLINEUSERS> m_onlineUsers;
    QPointer<TRunningProcessesForm> m_viewer;
};

} // namespace kv
