#include "storage/Preferences.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include "storage/Paths.h"

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

std::optional<QString> nonEmptyText(const QString &key)
{
    const QString text = Preferences::instance().value(key).toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void storeOrRemove(const QString &key, const std::optional<QString> &value)
{
    if (value)
        Preferences::instance().setValue(key, *value);
    else
        Preferences::instance().remove(key);
}

// The INI file takes a marker at its first refresh of the run and at every tenth after: an
// earlier version, which reads only the INI file, still finds one at most ten refreshes (ten
// minutes of tracking) old after a crash.
constexpr int markerRefreshesPerIniWrite = 10;

QString markerFolder()
{
    return Platform::Paths::configDir() + "/heartbeats"_L1;
}

QString markerFilePath(const QString &key)
{
    return markerFolder() + u'/' + key.mid(PreferenceKeys::heartbeatPrefix.size());
}

// Overwrites the marker file with the seconds as text, or removes it; false when the file could
// not be written and synced, which then removes it: a marker file holds the latest refresh or
// nothing.
bool writeMarkerFile(const QString &key, const std::optional<QVariant> &value)
{
    const QByteArray path = QFile::encodeName(markerFilePath(key));
    if (!value)
        return ::unlink(path.constData()) == 0 || errno == ENOENT;
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && QDir().mkpath(markerFolder()))
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Written over the last in place (a shorter text ends at its newline): the file keeps its
    // blocks, so the sync writes one block and no metadata.
    const QByteArray text = QByteArray::number(value->toDouble(), 'f', 3) + '\n';
    ssize_t written = -1;
    do {
        written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
    } while (written < 0 && errno == EINTR);
    const bool ok = written == text.size() && ::fdatasync(fd) == 0;
    ::close(fd);
    if (!ok)
        ::unlink(path.constData());
    return ok;
}

// The seconds the marker file holds; none when there is no file or it does not read as a number.
std::optional<double> markerFileSeconds(const QString &key)
{
    QFile file(markerFilePath(key));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const double seconds = file.readLine(64).trimmed().toDouble(&ok);
    return ok ? std::optional(seconds) : std::nullopt;
}

} // namespace

QSettings *Preferences::openSettings()
{
    auto *settings = new QSettings(Platform::Paths::configDir() + "/preferences.ini"_L1,
                                   QSettings::IniFormat);
    // QSettings posts itself a deferred-sync event on every change, which its thread would then
    // handle outside our mutex. The writer syncs every change itself, so the object belongs to no
    // thread and writeFile() drops those events.
    settings->moveToThread(nullptr);
    return settings;
}

Preferences::Preferences()
    : m_file(openSettings())
{
    const QMutexLocker lock(&m_mutex);
    const QMutexLocker fileLock(&m_fileMutex);
    loadLocked();
    // Every change must be in the file before the program's statics go, some of which a write in
    // progress still uses: when the application object is destroyed, at the end of main(), and
    // for a store used without one, at exit (registered after QSettings' own statics are made, so
    // that it runs before they are torn down).
    qAddPostRoutine(&Preferences::flushAtExit);
    std::atexit(&Preferences::flushAtExit);
}

Preferences &Preferences::instance()
{
    // Never destroyed, its mutex included: a destructor that runs at exit may still use it.
    static Preferences *const preferences = new Preferences;
    return *preferences;
}

void Preferences::loadLocked()
{
    m_values.clear();
    for (const QString &key : m_file->allKeys())
        m_values.insert(key, m_file->value(key));
}

QVariant Preferences::value(const QString &key, const QVariant &defaultValue) const
{
    const QMutexLocker lock(&m_mutex);
    return m_values.value(key, defaultValue);
}

void Preferences::setValue(const QString &key, const QVariant &value)
{
    const QMutexLocker lock(&m_mutex);
    // Start-up stores values that are there already (the cached configuration's time zone,
    // twice): writing one again would rewrite the whole file.
    const auto found = m_values.constFind(key);
    if (found != m_values.cend() && found.value() == value)
        return;
    m_values.insert(key, value);
    scheduleLocked({ key, value });
}

void Preferences::remove(const QString &key)
{
    const QMutexLocker lock(&m_mutex);
    // As QSettings does: the key and the group of keys under it.
    const QString group = key + u'/';
    const qsizetype removed = m_values.removeIf(
            [&](const auto &entry) { return entry.key() == key || entry.key().startsWith(group); });
    // Memory holds what the file holds: with nothing there, the writer has nothing to do.
    if (removed > 0)
        scheduleLocked({ key, std::nullopt });
}

void Preferences::refreshMarker(const QString &key, double seconds)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_values.constFind(key);
    if (found != m_values.cend() && found.value() == QVariant(seconds))
        return;
    m_values.insert(key, seconds);
    if (m_markerRefreshes[key]++ % markerRefreshesPerIniWrite == 0)
        scheduleLocked({ key, seconds });
    scheduleLocked({ key, seconds, true });
}

void Preferences::forgetMarker(const QString &key)
{
    const QMutexLocker lock(&m_mutex);
    // Counted from nothing again, and this run's memory is what lastHeartbeat() reads from now on.
    m_markerRefreshes.insert(key, 0);
    if (m_values.remove(key) > 0)
        scheduleLocked({ key, std::nullopt });
    // A marker file may be left by an earlier run too.
    scheduleLocked({ key, std::nullopt, true });
}

std::optional<double> Preferences::markerSeconds(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant stored = m_values.value(key);
    // This run's latest refresh (or removal) is memory's; only a marker left by an earlier run is
    // read from its file, which holds that run's latest refresh when there is one.
    if (m_markerRefreshes.contains(key))
        return stored.isValid() ? std::optional(stored.toDouble()) : std::nullopt;
    lock.unlock();
    if (const std::optional<double> filed = markerFileSeconds(key))
        return filed;
    return stored.isValid() ? std::optional(stored.toDouble()) : std::nullopt;
}

bool Preferences::contains(const QString &key) const
{
    const QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

void Preferences::sync()
{
    QMutexLocker lock(&m_mutex);
    const quint64 wanted = m_changes;
    while (m_written < wanted)
        m_wrote.wait(&m_mutex);
}

void Preferences::scheduleLocked(Change change)
{
    ++m_changes;
    if (m_writeDirectly) {
        // At exit, when the caller is the only thread left to rely on.
        writeFile({ change });
        m_written = m_changes;
        return;
    }
    m_pending.append(std::move(change));
    if (!std::exchange(m_writerStarted, true))
        std::thread([this] { runWriter(); }).detach();
    m_changed.wakeOne();
}

void Preferences::runWriter()
{
    pthread_setname_np(pthread_self(), "prefs.write");
    QMutexLocker lock(&m_mutex);
    while (true) {
        while (m_pending.isEmpty())
            m_changed.wait(&m_mutex);
        const QList<Change> changes = std::exchange(m_pending, {});
        const quint64 covered = m_changes;
        lock.unlock();
        writeFile(changes);
        lock.relock();
        m_written = covered;
        m_wrote.wakeAll();
    }
}

void Preferences::writeFile(const QList<Change> &changes)
{
    const QMutexLocker fileLock(&m_fileMutex);
    bool iniChanged = false;
    for (const Change &change : changes) {
        // A marker file that cannot be written (no room for a new one, a folder that cannot be
        // made) is gone: the INI file takes the marker, as it took every one before.
        if (change.markerFile && (writeMarkerFile(change.key, change.value) || !change.value))
            continue;
        if (change.value)
            m_file->setValue(change.key, *change.value);
        else
            m_file->remove(change.key);
        iniChanged = true;
    }
    if (!iniChanged)
        return;
    m_file->sync();
    // The change queued a deferred-sync event that no thread will ever deliver: without this it
    // would stay queued for the rest of the process, one more with every write.
    QCoreApplication::removePostedEvents(m_file, QEvent::UpdateRequest);
}

void Preferences::flushAtExit()
{
    Preferences &preferences = instance();
    preferences.sync();
    const QMutexLocker lock(&preferences.m_mutex);
    preferences.m_writeDirectly = true;
}

QString deviceId()
{
    Preferences &preferences = Preferences::instance();
    // Check and creation are one step, so two first callers agree on the identifier.
    const QMutexLocker lock(&preferences.m_mutex);
    const QString stored = preferences.m_values.value(PreferenceKeys::deviceId).toString();
    if (!stored.isEmpty())
        return stored.toUpper();
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    preferences.m_values.insert(PreferenceKeys::deviceId, created);
    preferences.scheduleLocked({ PreferenceKeys::deviceId, created });
    return created;
}

QString heartbeatMarkerKey(const QUuid &sessionId)
{
    return PreferenceKeys::heartbeatPrefix + sessionId.toString(QUuid::WithoutBraces);
}

namespace {

// A moment stored as seconds since the epoch, with the milliseconds as the fraction.
void storeMoment(const QString &key, const QDateTime &moment)
{
    Preferences::instance().setValue(key, static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<QDateTime> momentOf(double seconds)
{
    // Beyond this the milliseconds no longer fit a 64-bit integer.
    constexpr double maxSeconds = 9.0e15;
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > maxSeconds)
        return std::nullopt;
    // Rounded, not truncated: seconds * 1000 can land just below the whole millisecond that was
    // stored (for example at 2039-09-01T19:35:06.693Z), which would read back 1 ms early.
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

std::optional<QDateTime> storedMoment(const QString &key)
{
    // Text that is not a number reads as 0, and an absent key as an invalid value, which reads as
    // 0.
    return momentOf(Preferences::instance().value(key).toDouble());
}

QString stopRequestKey(const QUuid &sessionId)
{
    return PreferenceKeys::stopRequestPrefix + sessionId.toString(QUuid::WithoutBraces);
}

} // namespace

void setLastHeartbeat(const QUuid &sessionId, const QDateTime &moment)
{
    Preferences::instance().refreshMarker(heartbeatMarkerKey(sessionId),
                                          static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0);
}

std::optional<QDateTime> lastHeartbeat(const QUuid &sessionId)
{
    const std::optional<double> seconds
            = Preferences::instance().markerSeconds(heartbeatMarkerKey(sessionId));
    return seconds ? momentOf(*seconds) : std::nullopt;
}

void clearLastHeartbeat(const QUuid &sessionId)
{
    Preferences::instance().forgetMarker(heartbeatMarkerKey(sessionId));
}

void setStopRequest(const QUuid &sessionId, const QDateTime &end)
{
    storeMoment(stopRequestKey(sessionId), end);
}

std::optional<QDateTime> stopRequest(const QUuid &sessionId)
{
    return storedMoment(stopRequestKey(sessionId));
}

void clearStopRequest(const QUuid &sessionId)
{
    // Most sessions never had one: no file write for them.
    if (Preferences::instance().contains(stopRequestKey(sessionId)))
        Preferences::instance().remove(stopRequestKey(sessionId));
}

void saveUserProfile(const std::optional<QString> &userName,
                     const std::optional<QString> &companyName)
{
    storeOrRemove(PreferenceKeys::userName, userName);
    storeOrRemove(PreferenceKeys::companyName, companyName);
}

std::optional<QString> savedUserName()
{
    return nonEmptyText(PreferenceKeys::userName);
}

std::optional<QString> savedCompanyName()
{
    return nonEmptyText(PreferenceKeys::companyName);
}

void clearUserProfile()
{
    Preferences::instance().remove(PreferenceKeys::userName);
    Preferences::instance().remove(PreferenceKeys::companyName);
}

} // namespace Storage
