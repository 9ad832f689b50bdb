#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

class QImage;
class QTimer;

namespace Platform {
class IScreenCapturer;
}

namespace Services {

// Takes the screenshots of a tracked session: a first capture one minute after start, then one
// every configured number of minutes. Each capture writes one JPEG per screen into the current
// domain's capture folder, named "<SESSION-ID>_<company-zone time>_<screen index>.jpg", prunes the
// folder to 500 files, sparing those still queued for upload, then announces each file.
//
// Threading: the object lives on the GUI thread, which only starts a capture and announces its
// files. Scaling, encoding, writing (a sync of each file) and pruning run on the global thread
// pool, and so does taking the screens when the capturer allows it (anyThreadCapture); otherwise
// the GUI thread calls the capturer. One capture is saved at a time: one that comes due while the
// previous is still being saved is skipped. The capturer is not owned; without one nothing is
// captured.
//
// Privacy: once stop() returns, nothing more is taken, written or announced. A capture still
// waiting for a pool thread takes no picture; one whose grab ends after the stop (its moment,
// read under the same lock as the stop, comes after it) is dropped unwritten. A picture taken
// before the stop, while the session was tracked, is still written but not announced: the upload
// side finds it with the session's other files.
class ScreenCaptureService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScreenCaptureService)

public:
    static constexpr int maxLongerSide = 1920;
    static constexpr int jpegQuality = 60;
    static constexpr int folderFileLimit = 500;

    explicit ScreenCaptureService(Platform::IScreenCapturer *capturer, QObject *parent = nullptr);
    ~ScreenCaptureService() override;

    // Ends any capturing, then arms the first capture 60 s from now; later captures follow every
    // max(1, intervalMinutes) minutes. An empty domain key writes into the "global" folder. The
    // capturer is told that capturing begins, so that a screen share opens now, well before the
    // first capture.
    void start(const QUuid &sessionId, int intervalMinutes, const QString &domainKey);
    // Stops the periodic timer, cancels a pending first capture and ends the captures asked for
    // before (above), and tells the capturer that capturing has ended (a screen share closes); the
    // session and domain stay.
    void stop();
    // One capture now, for the session and domain of the latest start; its files are announced
    // once they are written.
    void captureNow();

    // One file of a capture: its path, and why it could not be written.
    struct SavedFile
    {
        QString path;
        std::optional<QString> failure;
    };
    // Scales, encodes and writes the images (index i to
    // screenshotFileName(sessionId, capturedAt, i)) into the folder, then prunes it; any thread.
    static QList<SavedFile> saveCapture(QList<QImage> images, const QUuid &sessionId,
                                        qint64 capturedAt, const QString &folder);

    // The size an image is saved at: the longer side at most 1920 px, the aspect ratio kept, each
    // side at least 1.
    static QSize clampCaptureSize(const QSize &size);
    // The image at clampCaptureSize, smoothly scaled when that differs.
    static QImage scaledForCapture(const QImage &image);
    // Writes the JPEG through a temporary file, so no reader ever sees half a file. Nothing when
    // it was written, else why not (the file system's reason).
    static std::optional<QString> writeJpeg(const QImage &image, const QString &path);
    static QString screenshotFileName(const QUuid &sessionId, qint64 msecsSinceEpoch, int index);
    // Deletes the oldest regular files until at most limit remain, sparing every file the current
    // domain's upload queue still holds, and the spared paths (a capture not yet announced).
    static void pruneDirectory(const QString &folder, int limit,
                               const QStringList &spared = QStringList());

Q_SIGNALS:
    // Emitted once per written file, with its absolute path, in screen order once the whole
    // capture is written; never once stop() was called after the capture was asked for.
    void screenshotSaved(const QString &path);
    // Emitted once per file that could not be written (already logged), with the reason; the
    // capture goes on with the next screen.
    void screenshotNotSaved(const QString &path, const QString &reason);
    // Emitted after a capture's files were announced (also when it took no image, or was dropped
    // or left unannounced for a stop).
    void captureFinished();

private:
    struct Gate;
    // The files of a capture, none when it was dropped for a stop before its moment.
    using Outcome = std::optional<QList<SavedFile>>;

    void onFirstCaptureDue();
    void onCaptureSaved();
    void stopTimers();

    Platform::IScreenCapturer *m_capturer = nullptr;
    QTimer *m_timer = nullptr;
    QUuid m_sessionId;
    QString m_domainKey;
    QTimer *m_firstCaptureTimer = nullptr;
    // Bumped by every stop(), so a first capture can tell whether a receiver stopped or restarted
    // capturing while it ran.
    quint64 m_generation = 0;
    // The capturer was told capturing began and not yet that it ended.
    bool m_capturing = false;
    // Whether capturing is wanted, shared with the capture on the pool.
    std::shared_ptr<Gate> m_gate;
    // The gate's count of stops when the capture being saved was asked for.
    quint64 m_savingAfterStops = 0;
    // The capture being saved on the pool.
    QFutureWatcher<Outcome> m_saving;
};

} // namespace Services
