#include "storage/SQLiteStore.h"

#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/SQLiteSchema.h"
#include "storage/SQLiteStoreSyncer.h"
#include "storage/SqlValues.h"
#include "storage/StoreTestHooks.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

QAtomicInteger<quint64> s_connectionCounter = 0;

// SQLite's own words ("database or disk is full"), without the driver's "Unable to fetch row".
QString reasonOf(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

} // namespace

SQLiteStore *SQLiteStore::instance()
{
    // Function-local: built once even when two threads ask first, and destroyed at normal exit
    // before Qt's own connection registry, which it fills during construction.
    static SQLiteStore store;
    return &store;
}

SQLiteStore::SQLiteStore(bool inMemory)
    : m_connectionName(u"tembrix_sqlite_%1"_s.arg(s_connectionCounter.fetchAndAddOrdered(1)))
{
    if (inMemory) {
        m_databasePath = u":memory:"_s;
        open();
        migrate();
        return;
    }
    m_databasePath = Platform::Paths::databasePath();
    openUsable();
    const QMutexLocker locker(&m_mutex);
    startSyncer();
}

SQLiteStore::~SQLiteStore()
{
    closeConnection();
    // After the hook is gone: what was committed is synced before the thread ends.
    m_syncer.reset();
    // Qt warns about a connection still in use unless every handle is gone before the removal.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SQLiteStore::setDomainKey(const QString &key)
{
    const QMutexLocker locker(&m_mutex);
    const QMutexLocker keyLocker(&m_domainKeyMutex);
    m_domainKey = key.isEmpty() ? u"global"_s : key;
}

QString SQLiteStore::domainKey() const
{
    const QMutexLocker keyLocker(&m_domainKeyMutex);
    return m_domainKey;
}

void SQLiteStore::clearAll()
{
    const QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return;
    exec(u"DELETE FROM sessions;"_s);
    exec(u"DELETE FROM session_history;"_s);
    exec(u"DELETE FROM upload_queue;"_s);
    exec(u"DELETE FROM activity_segments;"_s);
}

void SQLiteStore::open()
{
    if (m_db.isOpen())
        return;
    // A reopening after the file was moved aside keeps the registered connection.
    if (!m_db.isValid()) {
        m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_connectionName);
        // Start-up opens the store on a helper thread; the connection serves the application's
        // threads under the store's lock, and belongs to the main one as if opened there.
        const QCoreApplication *application = QCoreApplication::instance();
        if (application && m_db.driver())
            m_db.driver()->moveToThread(application->thread());
    }
    m_db.setDatabaseName(m_databasePath);
    if (!m_db.open()) {
        qWarning() << "SQLiteStore: failed to open DB:" << m_db.lastError().text();
        return;
    }
    QSqlQuery(m_db).exec(u"PRAGMA journal_mode=WAL;"_s);
    QSqlQuery(m_db).exec(u"PRAGMA foreign_keys=ON;"_s);
    // A connection opened again (see checkWritesWork) is synced as its predecessor was.
    if (m_syncer)
        m_syncer->attach(SqliteStatement::connectionOf(m_db));
}

void SQLiteStore::startSyncer()
{
    if (!m_db.isOpen() || m_syncer)
        return;
    // Without WAL (a file system that cannot share its memory index), a commit that did not sync
    // could be lost even to a crash of the process, and a power cut could damage the file: every
    // commit keeps syncing then.
    QSqlQuery mode(m_db);
    if (!mode.exec(u"PRAGMA journal_mode;"_s) || !mode.next()
        || mode.value(0).toString().compare(u"wal"_s, Qt::CaseInsensitive) != 0)
        return;
    mode.finish();
    m_syncer = SQLiteStoreSyncer::start(m_databasePath);
    if (!m_syncer)
        return;
    m_syncer->attach(SqliteStatement::connectionOf(m_db));
    // The first write into a new log syncs the log's header first (SQLite's guard against a log
    // torn by a power cut): made here, on the thread that opens the store, it is not left to the
    // first caller that writes. It changes nothing; its commit has the syncer sync what opening
    // wrote.
    inTransaction([](QSqlQuery &query) {
        return SqlValues::run(query, SQLiteSchema::writeCheckInsert())
               && SqlValues::run(query, SQLiteSchema::writeCheckDelete());
    });
}

void SQLiteStore::closeConnection()
{
    forgetPreparedStatements();
    if (m_syncer)
        m_syncer->detach(SqliteStatement::connectionOf(m_db));
    if (m_db.isOpen())
        m_db.close();
}

bool SQLiteStore::migrate()
{
    const QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return false;
    // Every step runs even after a failure, so that a partly usable file gets as far as it can.
    bool allDone = true;
    for (const QString &statement : SQLiteSchema::createTableStatements())
        allDone = exec(statement) && allDone;
    for (const SQLiteSchema::ColumnAddition &addition : SQLiteSchema::columnAdditions()) {
        if (!hasColumn(addition.table, addition.column))
            allDone = exec(addition.statement) && allDone;
    }
    for (const QString &statement : SQLiteSchema::indexStatements())
        allDone = exec(statement) && allDone;
    return allDone;
}

bool SQLiteStore::exec(const QString &statement)
{
    if (!m_db.isOpen())
        return false;
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    m_lastError = query.lastError();
    qWarning() << "SQLite error:" << m_lastError.text();
    return false;
}

bool SQLiteStore::hasColumn(const QString &table, const QString &column)
{
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // A failed check counts as present, so that no ALTER is tried on a table we cannot read.
    if (!query.exec(u"PRAGMA table_info(%1);"_s.arg(table)))
        return true;
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}

std::optional<QString> SQLiteStore::writeFailure() const
{
    const QMutexLocker locker(&m_mutex);
    return m_writeFailure;
}

QString SQLiteStore::folder() const
{
    return QFileInfo(m_databasePath).absolutePath();
}

void SQLiteStore::setWriteStateObserver(std::function<void()> observer)
{
    if (!observer) {
        setWriteStateObserver(nullptr, {});
        return;
    }
    setWriteStateObserver(nullptr, [observer = std::move(observer)](bool) { observer(); });
}

void SQLiteStore::setWriteStateObserver(const void *owner,
                                        std::function<void(bool writesWork)> observer)
{
    const QMutexLocker locker(&m_mutex);
    if (observer)
        m_writeStateObservers[owner] = std::move(observer);
    else
        m_writeStateObservers.erase(owner);
}

std::optional<SQLiteStore::SetAside> SQLiteStore::setAside() const
{
    const QMutexLocker locker(&m_mutex);
    return m_setAside;
}

bool SQLiteStore::noteWrite(bool succeeded, const QSqlQuery &query, QStringView what,
                            bool logFailure)
{
    return noteWrite(succeeded, succeeded ? QString() : reasonOf(query.lastError()), what,
                     logFailure);
}

QString SQLiteStore::lastReason() const
{
    sqlite3 *connection = SqliteStatement::connectionOf(m_db);
    return connection ? QString::fromUtf8(sqlite3_errmsg(connection)) : QString();
}

bool SQLiteStore::noteWrite(bool succeeded, const QString &reason, QStringView what,
                            bool logFailure)
{
    const bool wasFailing = m_writeFailure.has_value();
    if (succeeded) {
        if (wasFailing) {
            m_writeFailure.reset();
            Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info,
                             u"Local database %1 is written again"_s.arg(m_databasePath));
        }
    } else {
        // Every failed queue entry is a lost upload, so each one is logged; other writes log when
        // they start failing.
        if (logFailure && (!wasFailing || what.startsWith(u"queue"))) {
            Core::Log::write(
                    Core::Log::Category::Config, Core::Log::Level::Error,
                    u"Local database %1: could not %2: %3"_s.arg(m_databasePath, what, reason));
        }
        m_writeFailure = reason;
    }
    if (wasFailing != m_writeFailure.has_value()) {
        for (const auto &[owner, observer] : m_writeStateObservers)
            observer(!m_writeFailure);
    }
    return succeeded;
}

std::optional<QString>
SQLiteStore::inTransaction(const std::function<bool(QSqlQuery &)> &statements)
{
    QSqlQuery query(m_db);
    // A transaction whose commit failed is left open by SQLite: writing on inside it would
    // commit nothing.
    if (sqlite3 *connection = SqliteStatement::connectionOf(m_db);
        connection && sqlite3_get_autocommit(connection) == 0)
        QSqlQuery(m_db).exec(u"ROLLBACK;"_s);
    if (!query.exec(u"BEGIN IMMEDIATE;"_s))
        return reasonOf(query.lastError());
    if (statements(query)) {
        if (query.exec(u"COMMIT;"_s))
            return std::nullopt;
    }
    const QString reason = reasonOf(query.lastError());
    QSqlQuery(m_db).exec(u"ROLLBACK;"_s);
    return reason;
}

bool SQLiteStore::connectionReadOnly() const
{
    sqlite3 *connection = SqliteStatement::connectionOf(m_db);
    return connection && sqlite3_db_readonly(connection, "main") == 1;
}

bool SQLiteStore::checkWritesWork()
{
    const QMutexLocker locker(&m_mutex);
    if (!m_db.isOpen())
        return false;
    // SQLite opens a file it may not write read-only and keeps the connection so: once the file
    // may be written, only a new connection can.
    if (connectionReadOnly()
        && ::access(QFile::encodeName(m_databasePath).constData(), W_OK) == 0) {
        closeConnection();
        open();
        if (!m_db.isOpen())
            return false;
        startSyncer();
    }
    const std::optional<QString> failure = inTransaction([](QSqlQuery &query) {
        return SqlValues::run(query, SQLiteSchema::writeCheckInsert())
               && SqlValues::run(query, SQLiteSchema::writeCheckDelete());
    });
    return noteWrite(!failure, failure.value_or(QString()), u"write");
}

SQLiteStore::PreparedRun SQLiteStore::runPrepared(const QString &statement,
                                                  const QVariantList &values)
{
    auto found = m_prepared.find(statement);
    if (found == m_prepared.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(statement)) {
            // Kept until the next failure, so that the caller can read its error.
            m_unprepared = std::move(query);
            return PreparedRun(*m_unprepared, false);
        }
        found = m_prepared.emplace(statement, std::move(query)).first;
    }
    QSqlQuery &query = *found->second;
    return PreparedRun(query, SqlValues::runPrepared(query, values));
}

SqliteStatement &SQLiteStore::nativeStatement(const char *sql)
{
    std::unique_ptr<SqliteStatement> &statement = m_native[sql];
    // One that did not prepare is tried again on the next use, as runPrepared does.
    if (!statement || !statement->isPrepared())
        statement = std::make_unique<SqliteStatement>(SqliteStatement::connectionOf(m_db), sql);
    return *statement;
}

void SQLiteStore::forgetPreparedStatements()
{
    m_prepared.clear();
    m_unprepared.reset();
    m_native.clear();
}

QString SQLiteStore::boundDomainKey(const std::optional<QString> &explicitKey) const
{
    return explicitKey ? SqlValues::nonNullText(*explicitKey) : m_domainKey;
}

} // namespace Storage
