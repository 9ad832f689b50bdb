#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

namespace Platform::Wayland {

// The latest image of each stream of one screen share. The PipeWire thread stores them; a capture
// on the GUI thread asks every stream for a fresh one and waits a short while for them. Every
// operation is safe from either thread; the mutex is held only inside them, never while a caller
// takes another lock.
class ScreenCastFrames final
{
public:
    ScreenCastFrames() = default;
    Q_DISABLE_COPY_MOVE(ScreenCastFrames)

    // Empties the store for a share of streamCount streams (0 while there is none).
    void reset(int streamCount);
    // Stores a stream's latest image; true once every stream has stored one.
    bool store(int index, const QImage &image);
    // A capture waits for fresh images: buffers are worth converting meanwhile.
    bool capturing() const { return m_capturing.load(); }
    // A capture: beginCapture() asks every stream for a fresh image, waitForFresh() waits until
    // each has stored one or timeoutMs have passed, endCapture() ends the capture and returns the
    // latest image of every stream that has one.
    void beginCapture();
    void waitForFresh(int timeoutMs);
    QList<QImage> endCapture();
    int streamsWithFrame() const;

private:
    std::atomic_bool m_capturing{ false };
    mutable QMutex m_mutex;
    QWaitCondition m_arrived;
    // By stream index; a null image until the stream stored one.
    QList<QImage> m_frames;
    int m_streamCount = 0;
    int m_streamsWithFrame = 0;
    // The streams that stored a fresh image during the running capture: a byte each, and how many.
    QByteArray m_freshFlags;
    int m_freshCount = 0;
};

} // namespace Platform::Wayland
