#include "services/server/UploadServiceTestHooks.h"

#include <QMutexLocker>
#include <QThread>

namespace Services {

int UploadServiceTestHooks::processQueue(UploadService &service)
{
    return service.processQueue();
}

void UploadServiceTestHooks::setStore(UploadService &service, Storage::SQLiteStore *store)
{
    service.m_store = store;
    service.m_unrecorded.reset();
    service.m_uploadsPaused = false;
    service.m_refusedBodyBytes.reset();
    {
        const QMutexLocker locker(&service.m_deliveryMutex);
        service.m_delivery = {};
    }
}

std::optional<Networking::APIError>
UploadServiceTestHooks::sendSegmentsBatch(UploadService &service, const Models::UploadTask &task)
{
    return service.sendSegmentsBatch(task);
}

UploadService::ScreenshotUploadResult
UploadServiceTestHooks::uploadScreenshot(UploadService &service, const Models::UploadTask &task)
{
    return service.uploadScreenshot(task);
}

void UploadServiceTestHooks::enqueueOrphanedScreenshots(UploadService &service)
{
    service.enqueueOrphanedScreenshots();
}

QByteArray UploadServiceTestHooks::segmentsBatchBody(
        const QString &deviceId, const QString &zone,
        const QList<Storage::SQLiteStore::ActivitySegmentRow> &rows)
{
    return UploadService::segmentsBatchBody(deviceId, zone, rows);
}

QByteArray UploadServiceTestHooks::restampScreenshotName(const QString &fileName,
                                                         const QUuid &sessionId,
                                                         const QTimeZone &zone)
{
    return UploadService::restampScreenshotName(fileName, sessionId, zone);
}

QList<Models::UploadTask> UploadServiceTestHooks::scanCaptureFolder(
        const QString &folder, const UploadService::QueuedPredicate &isQueued, const QDateTime &now)
{
    return UploadService::scanCaptureFolder(folder, isQueued, now);
}

void UploadServiceTestHooks::setSweepIntervalMs(int milliseconds)
{
    UploadService::s_sweepIntervalMs
            = milliseconds > 0 ? milliseconds : UploadService::defaultSweepIntervalMs;
}

int UploadServiceTestHooks::workerRounds()
{
    return UploadService::s_workerRounds.load();
}

bool UploadServiceTestHooks::isWorkerRunning(const UploadService &service)
{
    return service.m_worker && service.m_worker->isRunning();
}

void UploadServiceTestHooks::setStopRequested(UploadService &service, bool requested)
{
    service.m_stopRequested = requested;
}

} // namespace Services
