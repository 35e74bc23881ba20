#pragma once

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>

class QWidget;

namespace kv {

// Tells when the window manager changes the frame around a window (the _NET_FRAME_EXTENTS
// property on X11), which the toolkit takes note of without an event of its own: a window
// placed before its frame was known can then be placed again. Does nothing elsewhere.
//
//   FrameExtentsWatcher watcher(window, [&] { snapAgain(); });
class FrameExtentsWatcher : public QAbstractNativeEventFilter {
public:
    // changed runs from the event loop, once the toolkit has taken the new frame.
    FrameExtentsWatcher(QWidget& window, std::function<void()> changed);
    ~FrameExtentsWatcher() override;
    FrameExtentsWatcher(const FrameExtentsWatcher&) = delete;
    FrameExtentsWatcher& operator=(const FrameExtentsWatcher&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& m_window;
    std::function<void()> m_changed;
    std::uint32_t m_atom = 0;
};

} // namespace kv
