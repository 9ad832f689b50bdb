#include "storage/TokenStore.h"

#include "models/JsonReaders.h"
#include "storage/ICredentialStore.h"
#include "storage/Log.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

const QString s_service = u"com.tembrix.clockwarden"_s;
const QString s_account = u"auth_tokens"_s;
const QString s_kind = u"authTokens"_s;

// How long a token store being dropped (at quit) waits for its records to be written.
constexpr int writeOnDropWaitMs = 5000;
constexpr int stuckExitStatus = 75;

std::atomic<quint64> s_changeCount{ 0 };

// A record as the credential store keeps it: the compact JSON, or none once cleared.
using Record = std::optional<QByteArray>;

void warn(const QString &message)
{
    Core::Log::write(Core::Log::Category::Auth, Core::Log::Level::Warn, message);
}

// Hands the record to the credential store; true when it holds it afterwards. A clear of an item
// that was never there answers false as a failed one does, so what the store holds is asked when
// the call did not succeed.
bool writeRecord(ICredentialStore &store, const Record &record)
{
    QString failure = u"it did not take it"_s;
    try {
        if (record ? store.store(s_service, s_account, s_kind, *record)
                   : store.remove(s_service, s_account, s_kind))
            return true;
        if (store.load(s_service, s_account, s_kind) == record)
            return true;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    warn(u"The sign-in could not be written to the credential store: %1"_s.arg(failure));
    return false;
}

} // namespace

// The record on its way to the credential store, one it did not take, and the thread that writes
// them. The mutex guards only what is here; it is never held across a call to the credential
// store.
class TokenStore::Writer final
{
public:
    explicit Writer(ICredentialStore *store)
        : m_store(store)
    {
    }
    ~Writer() { stop(); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    struct Source
    {
        // The record on its way or not taken, which loads see in place of the credential
        // store's.
        std::optional<Record> given;
        ICredentialStore *store = nullptr;
    };

    Source source() const
    {
        const QMutexLocker locker(&m_mutex);
        return { m_pending ? m_pending : m_writing ? m_writing : m_notTaken, m_store };
    }

    // Loads see the record from now on; the thread writes it.
    void give(Record record)
    {
        const QMutexLocker locker(&m_mutex);
        if (!m_store)
            return;
        m_pending = std::move(record);
        m_notTaken.reset();
        ++s_changeCount;
        if (!m_thread) {
            m_thread.reset(QThread::create([this] { run(); }));
            m_thread->setObjectName(u"token.writer"_s);
            m_thread->start();
        }
        m_changed.wakeAll();
    }

    bool waitUntilWritten(QDeadlineTimer deadline) const
    {
        QMutexLocker locker(&m_mutex);
        while (m_pending || m_writing) {
            if (!m_changed.wait(&m_mutex, deadline))
                return !m_pending && !m_writing;
        }
        return true;
    }

    void replaceStore(ICredentialStore *store)
    {
        waitUntilWritten(QDeadlineTimer::Forever);
        const QMutexLocker locker(&m_mutex);
        m_store = store;
        m_notTaken.reset();
    }

    // Ends the thread once what is on its way is written.
    void stop()
    {
        {
            const QMutexLocker locker(&m_mutex);
            m_ending = true;
            m_changed.wakeAll();
        }
        if (!m_thread || m_thread->wait(writeOnDropWaitMs))
            return;
        warn(u"TokenStore: the credential store did not answer within 5s; exiting immediately "
             "without static destruction"_s);
        // The call in progress uses the credential store, which its owner is about to delete.
        std::_Exit(stuckExitStatus);
    }

private:
    void run()
    {
        QMutexLocker locker(&m_mutex);
        for (;;) {
            while (!m_pending && !m_ending)
                m_changed.wait(&m_mutex);
            if (!m_pending)
                return;
            m_writing = std::exchange(m_pending, std::nullopt);
            const Record record = *m_writing;
            ICredentialStore *store = m_store;
            locker.unlock();
            const bool written = writeRecord(*store, record);
            locker.relock();
            // Not taken, the record stays what loads see: the service issued it, and the one the
            // credential store still holds may be spent already; a credential store that did not
            // answer would only be asked again, by whichever thread loads next.
            if (!written && !m_pending)
                m_notTaken = m_writing;
            m_writing.reset();
            m_changed.wakeAll();
        }
    }

    mutable QMutex m_mutex;
    // A record given, a record written, or the end asked for.
    mutable QWaitCondition m_changed;
    ICredentialStore *m_store = nullptr;
    // Given and not yet taken up by the thread; the one the thread writes now; the last one the
    // credential store did not take, until another is given.
    std::optional<Record> m_pending;
    std::optional<Record> m_writing;
    std::optional<Record> m_notTaken;
    bool m_ending = false;
    // Started with the first record: a store that only loads needs none.
    std::unique_ptr<QThread> m_thread;
};

TokenStore::TokenStore(ICredentialStore *credentialStore)
    : m_writer(std::make_unique<Writer>(credentialStore))
{
    ++s_changeCount;
}

TokenStore::~TokenStore()
{
    m_writer->stop();
    ++s_changeCount;
}

quint64 TokenStore::changeCount()
{
    return s_changeCount.load();
}

void TokenStore::save(const Models::AuthTokens &tokens)
{
    // Written over the old record, never removed first: a failed write keeps the tokens held so
    // far, and a reader of the credential store never finds a gap with no record.
    m_writer->give(QJsonDocument(tokens.toJson()).toJson(QJsonDocument::Compact));
}

std::optional<Models::AuthTokens> TokenStore::load() const
{
    const Writer::Source source = m_writer->source();
    Record secret;
    if (source.given)
        secret = *source.given;
    else if (source.store)
        secret = source.store->load(s_service, s_account, s_kind);
    if (!secret)
        return std::nullopt;
    // Every request reads the record, and it changes only at sign-in and refresh; decoding it each
    // time cost more than the rest of the request's header work. Keyed by the bytes, so never
    // stale; per thread, so no lock.
    thread_local std::optional<QByteArray> decodedSecret;
    thread_local std::optional<Models::AuthTokens> decoded;
    if (decodedSecret != secret) {
        decoded = Models::decodeStoredObject<Models::AuthTokens>(*secret);
        decodedSecret = secret;
    }
    return decoded;
}

void TokenStore::clear()
{
    m_writer->give(std::nullopt);
}

void TokenStore::setCredentialStore(ICredentialStore *credentialStore)
{
    m_writer->replaceStore(credentialStore);
    ++s_changeCount;
}

bool TokenStore::waitForWrites(int timeoutMs) const
{
    return m_writer->waitUntilWritten(QDeadlineTimer(timeoutMs));
}

} // namespace Storage
