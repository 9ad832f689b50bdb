#include "storage/StopRecord.h"

#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Storage::StopRecord {

namespace {

// One block of every file system in use: the write of a moment stays inside it.
constexpr off_t recordBytes = 4096;
// Where each moment is kept in the block: the stop first (where earlier versions read it), then
// the last moment the session was known to run.
constexpr off_t slotBytes = 64;
constexpr off_t stopOffset = 0;
constexpr off_t lastRunningOffset = slotBytes;

QString folder()
{
    return Platform::Paths::dataDir() + QStringLiteral("/session-stops");
}

QByteArray pathOf(const QUuid &sessionId)
{
    return QFile::encodeName(folder() + u'/' + sessionId.toString(QUuid::WithoutBraces));
}

int openRecord(const QUuid &sessionId, int flags)
{
    int fd = -1;
    do {
        fd = ::open(pathOf(sessionId).constData(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

namespace {

// Makes the record and gives it its block: from here on the room is the record's, also for a
// process killed a moment later. The open record, or -1 (and no record) when that failed.
int allocate(const QUuid &sessionId)
{
    QDir().mkpath(folder());
    const int fd = openRecord(sessionId, O_WRONLY | O_CREAT);
    if (fd < 0)
        return -1;
    // Allocated, not written: file systems that copy on write put the first write into
    // allocated room in place, so the stop needs no new block then.
    if (::posix_fallocate(fd, 0, recordBytes) != 0) {
        ::close(fd);
        ::unlink(pathOf(sessionId).constData());
        return -1;
    }
    return fd;
}

} // namespace

bool reserve(const QUuid &sessionId)
{
    const int fd = allocate(sessionId);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        ::unlink(pathOf(sessionId).constData());
    return synced;
}

bool reserveSyncingLater(const QUuid &sessionId)
{
    const int fd = allocate(sessionId);
    if (fd < 0)
        return false;
    // The sync keeps the allocation through a power cut, nothing more: a stop written meanwhile
    // syncs its own write (and the record's size and blocks with it), and a removal of the
    // record only takes its name from the open file. So nothing waits for this sync, and a
    // failed one leaves the record where a stop may already have been written.
    QThreadPool::globalInstance()->start([fd, sessionId] {
        if (::fsync(fd) != 0) {
            Core::Log::write(Core::Log::Category::Session, Core::Log::Level::Warn,
                             QStringLiteral("The stop record of session %1 could not be synced: %2")
                                     .arg(sessionId.toString(QUuid::WithoutBraces),
                                          QString::fromLocal8Bit(std::strerror(errno))));
        }
        ::close(fd);
    });
    return true;
}

namespace {

bool writeRecord(const QUuid &sessionId, const QDateTime &moment, off_t offset)
{
    int fd = openRecord(sessionId, O_WRONLY);
    if (fd < 0 && errno == ENOENT && reserve(sessionId))
        fd = openRecord(sessionId, O_WRONLY);
    if (fd < 0)
        return false;
    const QByteArray text = moment.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
    ssize_t written = -1;
    do {
        written = ::pwrite(fd, text.constData(), size_t(text.size()), offset);
    } while (written < 0 && errno == EINTR);
    const bool ok = written == text.size() && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

std::optional<QDateTime> readRecord(const QUuid &sessionId, off_t offset)
{
    const int fd = openRecord(sessionId, O_RDONLY);
    if (fd < 0)
        return std::nullopt;
    char buffer[slotBytes] = {};
    const ssize_t count = ::pread(fd, buffer, sizeof buffer - 1, offset);
    ::close(fd);
    if (count <= 0)
        return std::nullopt;
    const QByteArray line = QByteArray(buffer, count).split('\n').constFirst();
    const QDateTime moment = QDateTime::fromString(QString::fromLatin1(line), Qt::ISODateWithMs);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}

} // namespace

bool write(const QUuid &sessionId, const QDateTime &stoppedAt)
{
    if (writeRecord(sessionId, stoppedAt, stopOffset))
        return true;
    // The preferences may well live on another disk that has room.
    setStopRequest(sessionId, stoppedAt);
    return false;
}

std::optional<QDateTime> read(const QUuid &sessionId)
{
    if (const std::optional<QDateTime> recorded = readRecord(sessionId, stopOffset))
        return recorded;
    return stopRequest(sessionId);
}

bool writeLastRunning(const QUuid &sessionId, const QDateTime &moment)
{
    return writeRecord(sessionId, moment, lastRunningOffset);
}

std::optional<QDateTime> lastRunning(const QUuid &sessionId)
{
    return readRecord(sessionId, lastRunningOffset);
}

void release(const QUuid &sessionId)
{
    ::unlink(pathOf(sessionId).constData());
    clearStopRequest(sessionId);
}

} // namespace Storage::StopRecord
