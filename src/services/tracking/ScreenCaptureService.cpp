#include "services/tracking/ScreenCaptureService.h"

#include "models/IsoDateTime.h"
#include "platform/IScreenCapturer.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/SQLiteStore.h"
#include "time/Clock.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace Qt::StringLiterals;

namespace Services {

namespace {

constexpr int firstCaptureDelayMs = 60000;
constexpr int minuteMs = 60000;
// The longest interval a QTimer holds; a larger configured value would overflow.
constexpr int maxIntervalMinutes = std::numeric_limits<int>::max() / minuteMs;

// The form both this folder listing and the upload queue's paths are compared in: absolute, with
// redundant separators and dots removed (a trailing "/" in XDG_DATA_HOME would otherwise make the
// same file two texts). Symbolic links are left alone on both sides.
QString comparablePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

void returnFreedMemory()
{
#ifdef __GLIBC__
    // The grabs, the scaled copies and the encoder's buffers are screen-sized. After the first
    // one glibc raises its mmap threshold, so later ones come from the heap and their pages stay
    // with the process until something trims them: ten minutes of nothing between captures.
    malloc_trim(0);
#endif
}

} // namespace

// Whether capturing is still wanted, shared by the service and the capture it runs on the pool.
// stop() counts itself here, so a capture knows whether a stop came since it was asked for,
// however long the pool kept it waiting; its moment is read under the same lock, so no stop falls
// between the check and the moment. Never held across a grab, an encoding or a write.
struct ScreenCaptureService::Gate
{
    QMutex mutex;
    bool capturing = false;
    quint64 stops = 0;

    // The stops so far while capturing, for a capture asked for now to check against; none
    // while stopped.
    std::optional<quint64> ticket()
    {
        const QMutexLocker locker(&mutex);
        return capturing ? std::optional(stops) : std::nullopt;
    }
    bool wanted(quint64 stopsBefore)
    {
        const QMutexLocker locker(&mutex);
        return capturing && stops == stopsBefore;
    }
    // The capture's moment (ms since the epoch), none when capturing stopped since it was asked.
    std::optional<qint64> momentIfWanted(quint64 stopsBefore)
    {
        const QMutexLocker locker(&mutex);
        if (!capturing || stops != stopsBefore)
            return std::nullopt;
        return Time::Clock::nowUtc().toMSecsSinceEpoch();
    }
};

ScreenCaptureService::ScreenCaptureService(Platform::IScreenCapturer *capturer, QObject *parent)
    : QObject(parent)
    , m_capturer(capturer)
    , m_timer(new QTimer(this))
    , m_firstCaptureTimer(new QTimer(this))
    , m_gate(std::make_shared<Gate>())
{
    m_timer->setObjectName(u"captureTimer"_s);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer, &QTimer::timeout, this, &ScreenCaptureService::captureNow);

    m_firstCaptureTimer->setObjectName(u"firstCaptureTimer"_s);
    m_firstCaptureTimer->setSingleShot(true);
    m_firstCaptureTimer->setTimerType(Qt::CoarseTimer);
    m_firstCaptureTimer->setInterval(firstCaptureDelayMs);
    connect(m_firstCaptureTimer, &QTimer::timeout, this, &ScreenCaptureService::onFirstCaptureDue);
    connect(&m_saving, &QFutureWatcherBase::finished, this, &ScreenCaptureService::onCaptureSaved);
}

ScreenCaptureService::~ScreenCaptureService()
{
    // The capturer may be gone by now (it is the platform's): only the timers stop.
    stopTimers();
    // A capture being saved goes on to its end, so that no half of it is left behind; its files
    // are not announced any more.
    m_saving.waitForFinished();
}

void ScreenCaptureService::start(const QUuid &sessionId, int intervalMinutes,
                                 const QString &domainKey)
{
    // A restart (a resume, the next day's session) keeps a share that is open.
    stopTimers();
    m_sessionId = sessionId;
    m_domainKey = domainKey;
    m_timer->setInterval(std::clamp(intervalMinutes, 1, maxIntervalMinutes) * minuteMs);
    m_firstCaptureTimer->start();
    {
        const QMutexLocker locker(&m_gate->mutex);
        m_gate->capturing = true;
    }
    if (m_capturer && !m_capturing) {
        m_capturing = true;
        m_capturer->startCapturing();
    }
}

void ScreenCaptureService::stop()
{
    {
        // From here on no capture asked for before takes, writes or announces a picture.
        const QMutexLocker locker(&m_gate->mutex);
        m_gate->capturing = false;
        ++m_gate->stops;
    }
    stopTimers();
    if (m_capturer && m_capturing) {
        m_capturing = false;
        m_capturer->stopCapturing();
    }
}

void ScreenCaptureService::stopTimers()
{
    ++m_generation;
    m_timer->stop();
    m_firstCaptureTimer->stop();
}

void ScreenCaptureService::onFirstCaptureDue()
{
    const quint64 generation = m_generation;
    const QPointer<ScreenCaptureService> self(this);
    captureNow();
    // A receiver of screenshotSaved may have stopped or restarted capturing meanwhile (the live
    // heartbeat runs a nested event loop): then the periodic captures must not begin.
    if (self && generation == m_generation)
        m_timer->start();
}

void ScreenCaptureService::captureNow()
{
    // Copies: a receiver of screenshotSaved may start another session while this capture is
    // saved, and every file of this capture still belongs to the first one.
    const QUuid sessionId = m_sessionId;
    const QString domainKey = m_domainKey.isEmpty() ? u"global"_s : m_domainKey;
    if (!m_capturer || sessionId.isNull())
        return;
    if (!m_capturer->isAvailable()) {
        // Once an interval at most: the trace of a session tracked without screenshots.
        Core::Log::write(Core::Log::Category::Capture, Core::Log::Level::Info,
                         u"Screenshot skipped: screen capture is not available"_s);
        return;
    }
    if (m_saving.isRunning()) {
        // A disk so slow that a whole interval did not save one capture: the next one would only
        // queue up behind it, screens' worth of memory each.
        Core::Log::write(Core::Log::Category::Capture, Core::Log::Level::Warn,
                         u"Screenshot skipped: the previous one is still being saved"_s);
        return;
    }

    const std::shared_ptr<Gate> gate = m_gate;
    const std::optional<quint64> ticket = gate->ticket();
    if (!ticket)
        return;
    const quint64 stops = *ticket;
    std::function<QList<QImage>()> capture = m_capturer->anyThreadCapture();
    QList<QImage> images;
    std::optional<qint64> capturedAt;
    if (!capture) {
        images = m_capturer->captureScreens();
        // The capturer may have told a receiver that stopped capturing.
        capturedAt = gate->momentIfWanted(stops);
    }
    m_savingAfterStops = stops;
    m_saving.setFuture(QtConcurrent::run([gate, stops, capture = std::move(capture),
                                          images = std::move(images), capturedAt, sessionId,
                                          domainKey]() mutable -> Outcome {
        if (capture) {
            // Waited for a pool thread: a stop meanwhile means no picture at all.
            if (!gate->wanted(stops))
                return std::nullopt;
            images = capture();
            capturedAt = gate->momentIfWanted(stops);
        }
        if (!capturedAt)
            return std::nullopt;
        return saveCapture(std::move(images), sessionId, *capturedAt,
                           Platform::Paths::capturesDirFor(domainKey));
    }));
}

QList<ScreenCaptureService::SavedFile> ScreenCaptureService::saveCapture(QList<QImage> images,
                                                                         const QUuid &sessionId,
                                                                         qint64 capturedAt,
                                                                         const QString &folder)
{
    QList<SavedFile> files;
    QStringList written;
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString path = folder + u'/' + screenshotFileName(sessionId, capturedAt, int(i));
        files.append({ path, writeJpeg(scaledForCapture(images.at(i)), path) });
        if (!files.constLast().failure)
            written.append(path);
        // Each screen's pixels go as soon as its file is written.
        images[i] = QImage();
    }
    // The files are queued for upload only once announced, after this: until then they are
    // spared as queued files are.
    pruneDirectory(folder, folderFileLimit, written);
    returnFreedMemory();
    return files;
}

void ScreenCaptureService::onCaptureSaved()
{
    const Outcome files = m_saving.future().result();
    if (!files) {
        returnFreedMemory();
        Core::Log::write(Core::Log::Category::Capture, Core::Log::Level::Info,
                         u"Screenshot dropped: capturing stopped before it was taken"_s);
    }
    const QPointer<ScreenCaptureService> self(this);
    for (const SavedFile &file : files.value_or(QList<SavedFile>())) {
        if (file.failure) {
            Core::Log::write(
                    Core::Log::Category::Capture, Core::Log::Level::Error,
                    u"Screenshot %1 could not be saved: %2"_s.arg(file.path, *file.failure));
        }
        // Also when a receiver of the previous file stopped: a stop ends every announcement.
        if (!m_gate->wanted(m_savingAfterStops)) {
            if (!file.failure) {
                Core::Log::write(Core::Log::Category::Capture, Core::Log::Level::Info,
                                 u"Screenshot %1 taken before capturing stopped; left for the "
                                 "session's upload"_s.arg(file.path));
            }
            continue;
        }
        if (file.failure)
            Q_EMIT screenshotNotSaved(file.path, *file.failure);
        else
            Q_EMIT screenshotSaved(file.path);
        // A receiver may have ended this service (a stop that tears the engine down).
        if (!self)
            return;
    }
    Q_EMIT captureFinished();
}

QSize ScreenCaptureService::clampCaptureSize(const QSize &size)
{
    const int w = size.width();
    const int h = size.height();
    if (w <= 0)
        return { 1, h > 0 ? h : 1 };
    if (h <= 0)
        return { w, 1 };
    const int longer = std::max(w, h);
    if (longer <= maxLongerSide)
        return size;
    const double factor = double(maxLongerSide) / longer;
    // qRound rounds halves away from zero.
    return { std::max(1, qRound(w * factor)), std::max(1, qRound(h * factor)) };
}

QImage ScreenCaptureService::scaledForCapture(const QImage &image)
{
    const QSize target = clampCaptureSize(image.size());
    if (target == image.size())
        return image;
    // The target already keeps the aspect ratio; letting Qt keep it again could round a side off
    // by one.
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QString> ScreenCaptureService::writeJpeg(const QImage &image, const QString &path)
{
    // Encoded in memory first: the JPEG library reports a file write that fails under it only
    // with a warning of its own, while the file's own write names the reason.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image))
        return u"the image could not be encoded: %1"_s.arg(writer.errorString());
    QSaveFile file(path);
    // Unbuffered: the bytes reach the file in write(), whose failure counts. A buffered file
    // writes them out when commit() closes it, and commit() goes on to rename a file whose last
    // write failed (Qt 6.4), leaving a cut-off picture.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    // A disk with room for part of the picture takes that part and says nothing (Qt then reports
    // "Unknown error"); writing the rest meets the system's reason, "No space left on device".
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 step = file.write(bytes.constData() + written, bytes.size() - written);
        if (step > 0) {
            written += step;
            continue;
        }
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

QString ScreenCaptureService::screenshotFileName(const QUuid &sessionId, qint64 msecsSinceEpoch,
                                                 int index)
{
    const QDateTime capturedAt = QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC);
    QString stamp = Models::toIsoSecondsInZone(capturedAt, ApiTimezone::zone());
    stamp.replace(u':', u'-');
    return u"%1_%2_%3.jpg"_s.arg(sessionId.toString(QUuid::WithoutBraces).toUpper(), stamp,
                                 QString::number(index));
}

void ScreenCaptureService::pruneDirectory(const QString &folder, int limit,
                                          const QStringList &spared)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // QDir::Files leaves out directories, "." and "..", and hidden files.
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::NoSort);
    if (files.size() <= limit)
        return;

    QSet<QString> queued;
    for (const QString &path : Storage::SQLiteStore::instance()->pendingUploadFilePaths())
        queued.insert(comparablePath(path));
    for (const QString &path : spared)
        queued.insert(comparablePath(path));

    std::vector<std::pair<qint64, QString>> oldestFirst;
    oldestFirst.reserve(size_t(files.size()));
    for (const QFileInfo &info : files)
        oldestFirst.emplace_back(info.lastModified().toMSecsSinceEpoch(), info.fileName());
    std::sort(oldestFirst.begin(), oldestFirst.end());

    qsizetype excess = files.size() - limit;
    for (const auto &[modified, name] : oldestFirst) {
        if (excess <= 0)
            break;
        const QString path = folder + u'/' + name;
        if (queued.contains(comparablePath(path)))
            continue;
        if (QFile::remove(path))
            --excess;
    }
}

} // namespace Services
