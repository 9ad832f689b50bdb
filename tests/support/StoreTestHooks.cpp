#include "storage/StoreTestHooks.h"

#include "storage/LastLoginStore.h"
#include "storage/Log.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"
#include "storage/SQLiteStoreSyncer.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QSettings>
#include <QSqlQuery>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// Counts the events an object receives.
class EventCounter final : public QObject
{
public:
    explicit EventCounter(int *count)
        : m_count(count)
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++*m_count;
        return false;
    }

private:
    int *m_count;
};

} // namespace

namespace Core {

void LogTestHooks::reset()
{
    const Log::Lock lock;
    if (Log::s_installed)
        qInstallMessageHandler(Log::s_previousHandler);
    delete Log::s_file;
    Log::s_file = nullptr;
    Log::s_size = -1;
    Log::s_installed = false;
    Log::s_previousHandler = nullptr;
}

void LogTestHooks::runWhileLocked(const std::function<void()> &work)
{
    const Log::Lock lock;
    work();
}

} // namespace Core

namespace Storage {

void PreferencesTestHooks::reopen()
{
    Preferences &preferences = Preferences::instance();
    // Earlier changes land in the file they were made for before it is let go.
    preferences.sync();
    const QMutexLocker lock(&preferences.m_mutex);
    const QMutexLocker fileLock(&preferences.m_fileMutex);
    delete preferences.m_file;
    preferences.m_file = Preferences::openSettings();
    preferences.loadLocked();
    // A new run has refreshed no marker yet.
    preferences.m_markerRefreshes.clear();
}

int PreferencesTestHooks::deliverQueuedEvents()
{
    Preferences &preferences = Preferences::instance();
    const QMutexLocker fileLock(&preferences.m_fileMutex);
    QSettings *settings = preferences.m_file;
    // An object without a thread may be taken over by the current one, with its queued events.
    settings->moveToThread(QThread::currentThread());
    int delivered = 0;
    EventCounter counter(&delivered);
    settings->installEventFilter(&counter);
    QCoreApplication::sendPostedEvents(settings);
    settings->removeEventFilter(&counter);
    settings->moveToThread(nullptr);
    return delivered;
}

void LastLoginStoreTestHooks::reset()
{
    LastLoginStore::State &state = LastLoginStore::state();
    const QMutexLocker lock(&state.mutex);
    state.cached.reset();
    state.loaded = false;
}

int SQLiteStoreTestHooks::synchronousSetting(SQLiteStore &store)
{
    return store.withLock([&] {
        // A read, so that asking does not give a relaxed setting back.
        const SQLiteStore::PreparedRun run
                = store.runPrepared(u"SELECT synchronous FROM pragma_synchronous;"_s);
        return run.ran() && run.query().next() ? run.query().value(0).toInt() : -1;
    });
}

bool SQLiteStoreTestHooks::waitUntilSynced(SQLiteStore &store)
{
    SQLiteStoreSyncer *syncer = nullptr;
    {
        const QMutexLocker locker(&store.m_mutex);
        syncer = store.m_syncer.get();
    }
    if (!syncer)
        return false;
    syncer->waitUntilSynced();
    return true;
}

} // namespace Storage
