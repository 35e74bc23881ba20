#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace kv {

// The download progress window: a small tool window on top of the others, with the package
// name ("lblAPPLET") and a bar of the bytes fetched so far ("progress").
class TfrmPROGRESSBAR : public QWidget {
    Q_OBJECT
public:
    // A window for packageName; maximum is the expected byte count, 0 when not known.
    explicit TfrmPROGRESSBAR(const QString& packageName, qint64 maximum, QWidget* parent = nullptr);

    // Moves the bar to position bytes and says so in the caption: "Fetched 10 of 20 bytes".
    void setPosition(qint64 position);

    const QString& packageName() const { return m_packageName; }
    qint64 maximum() const { return m_maximum; }
    qint64 position() const { return m_position; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // In the middle of the primary screen, like any progress window.
    void centreOnScreen();
    void setCaption(const QString& caption);

    QString m_packageName;
    qint64 m_maximum = 0;
    qint64 m_position = 0;
    // Byte counts over the bar's int range are divided by this.
    qint64 m_divisor = 1;

    QLabel* lblAPPLET;
    QProgressBar* progress;
};

// The download progress window of the running download: at most one at a time, on top.
class TDownloadProgress {
public:
    TDownloadProgress() = default;
    ~TDownloadProgress();
    TDownloadProgress(const TDownloadProgress&) = delete;
    TDownloadProgress& operator=(const TDownloadProgress&) = delete;

    // Shows a fresh window for the package name, replacing one still shown.
    void show(const QString& packageName, qint64 maximum);
    // Moves the bar and the caption on, and lets the screen repaint; nothing without a window.
    void update(qint64 position);
    // Closes the window, if one is shown.
    void close();
    // The window shown now; nullptr when none.
    TfrmPROGRESSBAR* window() const { return m_window.data(); }

private:
    // QPointer: anything may delete a top-level widget.
    QPointer<TfrmPROGRESSBAR> m_window;
};

} // namespace kv
