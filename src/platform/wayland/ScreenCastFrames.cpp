#include "platform/wayland/ScreenCastFrames.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace Platform::Wayland {

void ScreenCastFrames::reset(int streamCount)
{
    QMutexLocker locker(&m_mutex);
    m_frames.clear();
    m_streamsWithFrame = 0;
    m_streamCount = streamCount;
}

bool ScreenCastFrames::store(int index, const QImage &image)
{
    QMutexLocker locker(&m_mutex);
    while (m_frames.size() <= index)
        m_frames.append(QImage());
    const bool wasNull = m_frames.at(index).isNull();
    m_frames[index] = image;
    if (wasNull)
        ++m_streamsWithFrame;
    if (index >= 0 && m_capturing.load() && index < m_freshFlags.size()
        && m_freshFlags.at(index) == 0) {
        m_freshFlags[index] = 1;
        ++m_freshCount;
        m_arrived.wakeAll();
    }
    return m_streamCount >= 1 && m_streamsWithFrame >= m_streamCount;
}

void ScreenCastFrames::beginCapture()
{
    m_capturing = true;
    QMutexLocker locker(&m_mutex);
    m_freshCount = 0;
    m_freshFlags = QByteArray(m_streamCount, 0);
}

void ScreenCastFrames::waitForFresh(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&m_mutex);
    while (m_freshCount < m_streamCount && !deadline.hasExpired())
        m_arrived.wait(&m_mutex, deadline);
}

QList<QImage> ScreenCastFrames::endCapture()
{
    m_capturing = false;
    QList<QImage> images;
    QMutexLocker locker(&m_mutex);
    for (const QImage &image : std::as_const(m_frames)) {
        if (!image.isNull())
            images.append(image);
    }
    return images;
}

int ScreenCastFrames::streamsWithFrame() const
{
    QMutexLocker locker(&m_mutex);
    return m_streamsWithFrame;
}

} // namespace Platform::Wayland
