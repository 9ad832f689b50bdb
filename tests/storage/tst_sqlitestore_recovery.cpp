/*
 * Tests how SQLiteStore reacts to a database file it cannot use, cannot write, or can only partly
 * write, and what it reports and logs in each case. Cases that depend on file permissions run the
 * store in a second copy of this binary, started with kChildRole. That child opens the store,
 * tries one save, and prints four lines that openInChild parses into a ChildReport. When the tests
 * run as root, the temporary tree is first handed to uid 65534 and the child switches to that
 * user. Other cases use the store in this process and force failures through triggers added over a
 * second connection with the fixture's sqlite helper. Each test gets its own FreshXdgRoot from
 * init, which cleanup discards.
 */
#include "FileSizeLimit.h"
#include "FreshXdgRoot.h"
#include "SQLiteStoreFixture.h"
#include "SelfProcess.h"
#include "SmallDisk.h"
#include "TestEnvironment.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/SQLiteStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace SQLiteStoreFixture;
using Storage::SQLiteStore;

namespace {

// main compares its first argument with this text using strcmp, and openInChild passes it, so both
// sides must use this constant.
const auto kChildRole = "--child-open-store";
// The user a root test run drops to, so that permission bits bind the store as they bind users.
constexpr uid_t nobody = 65534;
// Every session and upload task in these tests is built from this fixed UTC time, so saved rows
// and due times are reproducible.
const QDateTime base = QDateTime(QDate(2025, 3, 4), QTime(9, 0), Qt::UTC);

// Child: opens the store as the program does and reports what it could do, one fact a line.
int runChild()
{
    // The group must be dropped first: once the uid is no longer root, setgid would be refused.
    // Exit code 3 makes openInChild return an all-default report.
    if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
        return 3;
    // The limit is applied only when the parent sets the variable, and it is held until runChild
    // returns, so it covers opening, loading and saving.
    std::unique_ptr<TestSupport::FileSizeLimit> limit;
    if (qEnvironmentVariableIsSet("CHILD_FILE_SIZE_LIMIT"))
        limit = std::make_unique<TestSupport::FileSizeLimit>(
                qEnvironmentVariableIntValue("CHILD_FILE_SIZE_LIMIT"));
    // The log is installed before the store is built, so messages written while opening reach the
    // app.log file that the tests read back.
    Core::Log::install();
    SQLiteStore store;
    // The count is taken before the save, so it shows only what the opened file already held.
    const int before = int(store.loadActiveSessions().size());
    const bool saved = store.saveActiveSession(session(base, std::nullopt));
    const std::optional<QString> failure = store.writeFailure();
    const std::optional<SQLiteStore::SetAside> aside = store.setAside();
    // Each fact has a fixed prefix that openInChild matches. An absent optional is printed as
    // "none", which tests can tell apart from the empty string of a report that was never filled.
    std::printf("sessions before %d\nsaved %d\nfailure %s\naside %s\n", before, int(saved),
                failure ? qPrintable(*failure) : "none", aside ? qPrintable(aside->path) : "none");
    return 0;
}

// Hands the whole temporary root to the user the child runs as, but for the files kept by the
// test's own user.
void giveToChildUser(const QString &root, const QStringList &kept)
{
    // A non-root run changes no ownership: the child already runs as the same user.
    if (::geteuid() != 0)
        return;
    // The root directory is changed first, then every entry beneath it, hidden ones included.
    // lchown changes a symlink itself rather than its target. Entries in kept are compared by the
    // full path the iterator yields, so callers must pass paths in that form.
    QVERIFY(::chown(QFile::encodeName(root).constData(), nobody, nobody) == 0);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!kept.contains(path))
            QVERIFY(::lchown(QFile::encodeName(path).constData(), nobody, nobody) == 0);
    }
}

// The defaults (-1 sessions, not saved, empty texts) are what a failed child leaves behind. They
// differ from any successful report, where the texts are at least "none".
struct ChildReport
{
    int sessionsBefore = -1;
    bool saved = false;
    QString failure;
    QString aside;
};

// The ownership handover happens before the child starts, so the child's first open already sees
// the final permissions.
ChildReport openInChild(const QString &root,
                        const QProcessEnvironment &environment
                        = QProcessEnvironment::systemEnvironment(),
                        const QStringList &kept = {})
{
    giveToChildUser(root, kept);
    const auto result = TestSupport::runSelf({ QString::fromLatin1(kChildRole) }, environment);
    ChildReport report;
    // A crashed child or one with a non-zero exit code, such as 3 from a refused user switch, is
    // logged and yields the default report, so the caller's comparisons fail visibly.
    if (!result.finished || result.exitCode != 0) {
        qWarning() << "child failed" << result.exitCode << result.standardError;
        return report;
    }
    for (const QByteArray &line : result.standardOutput.split('\n')) {
        const QString text = QString::fromLocal8Bit(line);
        // Each mid() offset equals its prefix length: "sessions before " is 16 characters, "saved
        // " 6, "failure " 8 and "aside " 6.
        if (text.startsWith("sessions before "_L1))
            report.sessionsBefore = text.mid(16).toInt();
        else if (text.startsWith("saved "_L1))
            report.saved = text.mid(6) == "1"_L1;
        else if (text.startsWith("failure "_L1))
            report.failure = text.mid(8);
        else if (text.startsWith("aside "_L1))
            report.aside = text.mid(6);
    }
    return report;
}

// Returns an empty string when the log is absent or unreadable, so any contains() or match check
// against it then fails.
QString appLog(const FreshXdgRoot &root)
{
    QFile file(root.logsDir() + "/app.log"_L1);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Sorting by name puts the bare file first, then "-shm", then "-wal". The RandomBytes case
// compares against exactly that order.
QStringList movedAside(const QString &dataDir)
{
    return QDir(dataDir).entryList({ u"clockwarden.sqlite.unusable-*"_s }, QDir::AllEntries,
                                   QDir::Name);
}

// True only if the file opened and every byte was written. WriteOnly replaces any previous
// content.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// bounded(256) yields 0 to 255, so every byte value can occur.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// The sessions table as the tests expect it. It is used to build files before the store opens
// them: alone for databaseFilesArePrivate, and with a stricter upload_queue added for the
// StricterSchema case.
const QString currentSchema
        = u"CREATE TABLE sessions (id TEXT PRIMARY KEY, domain_key TEXT NOT NULL DEFAULT 'global', "
          "device_id TEXT NOT NULL, project_id TEXT NOT NULL, project_name TEXT NOT NULL, "
          "payload BLOB NOT NULL, updated_at REAL NOT NULL);"_s;

} // namespace

class TestSQLiteStoreRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void unusableFileIsMovedAsideForANewOne_data();
    void unusableFileIsMovedAsideForANewOne();
    void readOnlyFileIsNeverMovedAside_data();
    void readOnlyFileIsNeverMovedAside();
    void unwritablePlaceKeepsTheFileAndSaysWhy_data();
    void unwritablePlaceKeepsTheFileAndSaysWhy();
    void failedWritesAreLoggedUntilWritesWorkAgain();
    void finishedSessionIsWrittenWholeOrNotAtAll_data();
    void finishedSessionIsWrittenWholeOrNotAtAll();
    void writeCheckFollowsAFullDisk();
    void openingOnAFullDiskLeavesNoTransactionOpen();
    void databaseFilesArePrivate();

private:
    // Owns the temporary XDG tree. Its paths are where the store and the helpers find the data and
    // logs folders.
    std::unique_ptr<FreshXdgRoot> m_root;
};

void TestSQLiteStoreRecovery::init()
{
    // A new root before each test means the store always starts from an empty tree, unless the
    // test first puts files there.
    m_root = std::make_unique<FreshXdgRoot>();
}

void TestSQLiteStoreRecovery::cleanup()
{
    m_root.reset();
}

// The kinds of file the store must reject and move aside rather than open.
enum class Unusable { RandomBytes, Damaged, StricterSchema, ViewForTable, Folder };

void TestSQLiteStoreRecovery::unusableFileIsMovedAsideForANewOne_data()
{
    QTest::addColumn<Unusable>("kind");
    QTest::newRow("random bytes") << Unusable::RandomBytes;
    QTest::newRow("damaged pages") << Unusable::Damaged;
    QTest::newRow("newer schema with a required column") << Unusable::StricterSchema;
    QTest::newRow("a view where a table belongs") << Unusable::ViewForTable;
    QTest::newRow("a folder in its place") << Unusable::Folder;
}

void TestSQLiteStoreRecovery::unusableFileIsMovedAsideForANewOne()
{
    QFETCH(Unusable, kind);
    const QString file = databaseFile();
    const QString dataDir = m_root->dataDir();
    QByteArray original;
    switch (kind) {
    case Unusable::RandomBytes:
        // 8192 random bytes plus fake -wal and -shm files. The later checks require all three to
        // move together and the main file to keep its exact bytes.
        original = randomBytes(8192);
        QVERIFY(writeBytes(file, original));
        QVERIFY(writeBytes(file + "-wal"_L1, "wal bytes"));
        QVERIFY(writeBytes(file + "-shm"_L1, "shm bytes"));
        break;
    case Unusable::Damaged: {
        QVERIFY(sqlite(file, u"CREATE TABLE filler (x BLOB);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 200) INSERT INTO filler SELECT randomblob(300) FROM n;"_s));
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QVERIFY(damaged.size() > 3 * 4096);
        // The page headers of the table's pages: no valid page type.
        for (const qint64 page : { 1, 2, 3 }) {
            // The writes land at offsets 4096, 8192 and 12288, the starts of the second to fourth
            // 4096-byte pages. The file's first page is left intact, so only the table pages are
            // damaged.
            QVERIFY(damaged.seek(page * 4096));
            QCOMPARE(damaged.write(QByteArray(64, '\xff')), 64);
        }
        break;
    }
    case Unusable::StricterSchema:
        // The file has a valid sessions table but an upload_queue with NOT NULL columns that have
        // no default, such as attempt_log. The row name calls this a newer schema.
        QVERIFY(sqlite(file,
                       currentSchema
                               + u"CREATE TABLE upload_queue (id TEXT PRIMARY KEY, "
                                 "domain_key TEXT NOT NULL DEFAULT 'global', session_id TEXT NOT "
                                 "NULL, type TEXT NOT NULL, file_path TEXT, json_payload BLOB, "
                                 "retry_count INTEGER NOT NULL DEFAULT 0, created_at REAL NOT "
                                 "NULL, status TEXT NOT NULL, priority INTEGER NOT NULL, "
                                 "next_attempt_at REAL NOT NULL DEFAULT 0, "
                                 "attempt_log TEXT NOT NULL);"_s));
        break;
    case Unusable::ViewForTable:
        // A view named sessions occupies the name the store needs for its table.
        QVERIFY(sqlite(file, u"CREATE VIEW sessions AS SELECT 'x' AS id;"_s));
        break;
    case Unusable::Folder:
        // A folder stands where the file belongs. The file inside it must still exist under the
        // moved-aside name.
        QVERIFY(QDir().mkpath(file));
        QVERIFY(writeBytes(file + "/inside"_L1, "kept"));
        break;
    }

    // The parent of the home folder is the tree handed to the child's user.
    const ChildReport report = openInChild(QFileInfo(m_root->home()).path());

    QCOMPARE(report.failure, u"none"_s);
    QVERIFY(report.saved);
    QCOMPARE(report.sessionsBefore, 0);
    const QStringList aside = movedAside(dataDir);
    // Only RandomBytes fixes the count at three (file, -shm, -wal). For the other kinds this line
    // compares the size with itself, and only non-emptiness is checked next.
    QCOMPARE(aside.size(), kind == Unusable::RandomBytes ? 3 : aside.size());
    QVERIFY2(!aside.isEmpty(), qPrintable(QDir(dataDir).entryList().join(u", ")));
    // The set-aside name is the database name plus "unusable-", eight digits, a dash and six
    // digits.
    QVERIFY2(QRegularExpression(u"^clockwarden\\.sqlite\\.unusable-\\d{8}-\\d{6}$"_s)
                     .match(aside.first())
                     .hasMatch(),
             qPrintable(aside.first()));
    const QString moved = dataDir + u'/' + aside.first();
    // The store names the file it set aside, for the user.
    QCOMPARE(report.aside, moved);
    if (kind == Unusable::RandomBytes) {
        QFile kept(moved);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), original);
        // The journals keep their suffixes after the new name, so they stay paired with the file
        // they belong to.
        QCOMPARE(aside, QStringList({ aside.first(), aside.first() + "-shm"_L1,
                                      aside.first() + "-wal"_L1 }));
    }
    if (kind == Unusable::Folder)
        QVERIFY(QFile::exists(moved + "/inside"_L1));

    // The new file is a database of this version holding the session saved after the move.
    QStringList rows;
    // The fixture's sqlite helper opens its own connection, so this count proves the child's save
    // was committed to the new file.
    QVERIFY(sqlite(file, u"SELECT count(*) FROM sessions;"_s, &rows));
    QCOMPARE(rows, QStringList{ u"1"_s });
    const QString log = appLog(*m_root);
    // The reason in parentheses may be any non-empty text. The set-aside name must appear exactly,
    // so it is escaped.
    QVERIFY2(QRegularExpression(u"\\[ERROR\\] \\[config\\] Local database .*clockwarden\\.sqlite "
                                "is unusable \\(.+\\); moved it aside to .*"_s
                                + QRegularExpression::escape(aside.first())
                                + u" and started a new one"_s)
                     .match(log)
                     .hasMatch(),
             qPrintable(log));
}

enum class ReadOnly { OwnFile, OwnFileAndJournals, AnotherUsersFile };

void TestSQLiteStoreRecovery::readOnlyFileIsNeverMovedAside_data()
{
    QTest::addColumn<ReadOnly>("kind");
    QTest::newRow("our file, read-only") << ReadOnly::OwnFile;
    QTest::newRow("our file and its journals, read-only") << ReadOnly::OwnFileAndJournals;
    QTest::newRow("another user's read-only file") << ReadOnly::AnotherUsersFile;
}

void TestSQLiteStoreRecovery::readOnlyFileIsNeverMovedAside()
{
    QFETCH(ReadOnly, kind);
    if (kind == ReadOnly::AnotherUsersFile && ::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString file = databaseFile();
    const QString dataDir = m_root->dataDir();
    // An intact file of this version with one session, as an earlier run left it. Kept open, it
    // has its journals beside it, as after a run that ended without closing it.
    std::unique_ptr<SQLiteStore> earlier = std::make_unique<SQLiteStore>();
    QVERIFY(earlier->saveActiveSession(session(base, std::nullopt)));
    QStringList readOnly{ file };
    if (kind == ReadOnly::OwnFileAndJournals)
        readOnly << file + "-wal"_L1 << file + "-shm"_L1;
    for (const QString &path : std::as_const(readOnly))
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    if (kind != ReadOnly::OwnFileAndJournals)
        earlier.reset();
    // The logs folder is created ahead of time so the child can write its log there.
    QVERIFY(QDir().mkpath(m_root->logsDir()));

    // The test's user (root) keeps the other user's file.
    const QStringList kept
            = kind == ReadOnly::AnotherUsersFile ? QStringList{ file } : QStringList();
    const ChildReport report = openInChild(QFileInfo(m_root->home()).path(),
                                           QProcessEnvironment::systemEnvironment(), kept);

    QCOMPARE(movedAside(dataDir), QStringList());
    QCOMPARE(report.aside, u"none"_s);
    // In every case the earlier session can still be read, whether or not the file can be written.
    QCOMPARE(report.sessionsBefore, 1);
    const QString log = appLog(*m_root);
    if (kind == ReadOnly::AnotherUsersFile) {
        // It stays as it is, and the store says why it cannot write.
        QVERIFY(!report.saved);
        QVERIFY2(report.failure.contains(u"readonly"_s), qPrintable(report.failure));
        QVERIFY2(log.contains(
                         u"[ERROR] [config] Local database %1 cannot be written: the file "
                         "clockwarden.sqlite is read-only and belongs to another user"_s.arg(file)),
                 qPrintable(log));
        return;
    }
    QVERIFY(report.saved);
    QCOMPARE(report.failure, u"none"_s);
    for (const QString &path : std::as_const(readOnly)) {
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // Expected mode 0600: the owner's write bit is restored, and the read bits for group and
        // others are gone.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QVERIFY2(log.contains(u"[WARN] [config] Local database file %1 was read-only; gave its "
                              "owner write permission back"_s.arg(path)),
                 qPrintable(log));
    }
    QStringList rows;
    QVERIFY(sqlite(file, u"SELECT count(*) FROM sessions;"_s, &rows));
    // Two rows: the earlier run's session and the one the child saved.
    QCOMPARE(rows, QStringList{ u"2"_s });
}

enum class Unwritable { ReadOnlyFolder, FullDiskNewFile, FullDiskExistingFile };

void TestSQLiteStoreRecovery::unwritablePlaceKeepsTheFileAndSaysWhy_data()
{
    QTest::addColumn<Unwritable>("kind");
    QTest::newRow("read-only data folder") << Unwritable::ReadOnlyFolder;
    QTest::newRow("full disk, no file yet") << Unwritable::FullDiskNewFile;
    QTest::newRow("full disk, a file with a session") << Unwritable::FullDiskExistingFile;
}

void TestSQLiteStoreRecovery::unwritablePlaceKeepsTheFileAndSaysWhy()
{
    QFETCH(Unwritable, kind);
    const QString file = databaseFile();
    const QString dataDir = m_root->dataDir();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only FullDiskNewFile starts with no file. The others first store one session that must
    // survive.
    const bool withSession = kind != Unwritable::FullDiskNewFile;
    if (withSession) {
        // A file of this version with one session, as an earlier run left it.
        {
            SQLiteStore store;
            QVERIFY(store.saveActiveSession(session(base, std::nullopt)));
        }
    }
    // A data folder set to 0555 blocks creating new files there, such as journals or a set-aside
    // copy. Otherwise the child gets a file size limit of 1 instead.
    if (kind == Unwritable::ReadOnlyFolder)
        QCOMPARE(::chmod(QFile::encodeName(dataDir).constData(), 0555), 0);
    else
        environment.insert(u"CHILD_FILE_SIZE_LIMIT"_s, u"1"_s);
    // The log lives elsewhere and stays writable.
    QVERIFY(QDir().mkpath(m_root->logsDir()));

    const ChildReport report = openInChild(QFileInfo(m_root->home()).path(), environment);
    ::chmod(QFile::encodeName(dataDir).constData(), 0700);

    QVERIFY(!report.saved);
    QVERIFY(report.failure != u"none"_s && !report.failure.isEmpty());
    QVERIFY(movedAside(dataDir).isEmpty());
    // On a full disk the log cannot be written either.
    if (kind == Unwritable::ReadOnlyFolder) {
        const QString log = appLog(*m_root);
        QVERIFY2(
                log.contains(u"[ERROR] [config] Local database %1 cannot be written: "_s.arg(file)),
                qPrintable(log));
    }
    if (withSession) {
        QStringList rows;
        QVERIFY(sqlite(file, u"SELECT count(*) FROM sessions;"_s, &rows));
        QCOMPARE(rows, QStringList{ u"1"_s });
    }
}

void TestSQLiteStoreRecovery::failedWritesAreLoggedUntilWritesWorkAgain()
{
    Core::Log::install();
    SQLiteStore store;
    QVERIFY(store.saveActiveSession(session(base, std::nullopt)));
    QCOMPARE(store.writeFailure(), std::nullopt);
    // Another program makes the file refuse new rows while the store has it open.
    QVERIFY(sqlite(databaseFile(), u"CREATE TRIGGER refuse_sessions BEFORE INSERT ON sessions "
                                   "BEGIN SELECT RAISE(ABORT, 'no room for sessions'); END;"
                                   "CREATE TRIGGER refuse_uploads BEFORE INSERT ON upload_queue "
                                   "BEGIN SELECT RAISE(ABORT, 'no room for uploads'); END;"_s));
    const Models::UploadTask task
            = SQLiteStoreFixture::task(Models::UploadTaskType::screenshot, 10, base);
    QVERIFY(!store.saveActiveSession(session(base, std::nullopt)));
    QVERIFY(store.writeFailure().value_or(QString()).contains(u"no room for sessions"_s));
    // enqueueUpload reports nothing to the caller here, so the lost entry shows up only in the log
    // checked below.
    store.enqueueUpload(task);

    const QString log = appLog(*m_root);
    QVERIFY2(log.contains(u"[ERROR] [config] Local database %1: could not save the active session: "
                          "no room for sessions"_s.arg(databaseFile())),
             qPrintable(log));
    // The queue entry that was lost is named, with SQLite's reason.
    QVERIFY2(log.contains(u"[ERROR] [config] Local database %1: could not queue the screenshot "
                          "upload %2: no room for uploads"_s.arg(
                                  databaseFile(), task.id.toString(QUuid::WithoutBraces))),
             qPrintable(log));

    // Writable again: the next write clears the fault, and the first session is still there.
    QVERIFY(sqlite(databaseFile(),
                   u"DROP TRIGGER refuse_sessions; DROP TRIGGER refuse_uploads;"_s));
    // After the triggers are dropped, one successful write clears writeFailure. The refused save
    // left nothing behind, so two active sessions remain.
    QVERIFY(store.saveActiveSession(session(base, std::nullopt)));
    QCOMPARE(store.writeFailure(), std::nullopt);
    QCOMPARE(store.loadActiveSessions().size(), 2);
}

void TestSQLiteStoreRecovery::finishedSessionIsWrittenWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("refusedTable");
    QTest::addColumn<QString>("refusedAction");
    // Each row refuses a different one of the statements completeSession makes: the history
    // insert, the heartbeat queue insert, or the deletion of the active row.
    QTest::newRow("the history row is refused") << u"session_history"_s << u"INSERT"_s;
    QTest::newRow("the final heartbeat is refused") << u"upload_queue"_s << u"INSERT"_s;
    QTest::newRow("the active row's removal is refused") << u"sessions"_s << u"DELETE"_s;
}

void TestSQLiteStoreRecovery::finishedSessionIsWrittenWholeOrNotAtAll()
{
    QFETCH(QString, refusedTable);
    QFETCH(QString, refusedAction);
    Core::Log::install();
    SQLiteStore store;
    int changes = 0;
    // The observer counts changes of write state, not individual writes: the failure makes it 1
    // and the recovery makes it 2.
    store.setWriteStateObserver([&changes] { ++changes; });
    // A session that ends 300 seconds after base. It is first saved as active, then marked
    // completed with 300 reported seconds.
    Models::Session finished = session(base, base.addSecs(300));
    QVERIFY(store.saveActiveSession(finished));
    finished.status = Models::SessionStatus::completed;
    finished.reportedTotalSeconds = 300;
    const Models::UploadTask heartbeat
            = SQLiteStoreFixture::task(Models::UploadTaskType::heartbeat, 100, base);
    // Returns -1 if the query itself fails, so a missing table cannot pass as a zero count.
    const auto count = [](const QString &table) {
        QStringList rows;
        return sqlite(databaseFile(), u"SELECT count(*) FROM %1;"_s.arg(table), &rows)
                       ? rows.value(0).toInt()
                       : -1;
    };
    // Another program makes one of the three statements fail while the store has the file open.
    QVERIFY(sqlite(databaseFile(), u"CREATE TRIGGER refuse BEFORE %1 ON %2 "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"_s.arg(
                                           refusedAction, refusedTable)));

    // Whichever statement is refused, the active row stays and neither a history row nor a queued
    // upload exists, so the three statements commit together or not at all.
    QVERIFY(!store.completeSession(finished, heartbeat));
    QCOMPARE(changes, 1);
    QVERIFY(store.writeFailure().value_or(QString()).contains(u"refused"_s));
    QCOMPARE(count(u"sessions"_s), 1);
    QCOMPARE(count(u"session_history"_s), 0);
    QCOMPARE(count(u"upload_queue"_s), 0);

    QVERIFY(sqlite(databaseFile(), u"DROP TRIGGER refuse;"_s));
    QVERIFY(store.completeSession(finished, heartbeat));
    QCOMPARE(changes, 2);
    QCOMPARE(store.writeFailure(), std::nullopt);
    QCOMPARE(count(u"sessions"_s), 0);
    QCOMPARE(count(u"session_history"_s), 1);
    // The heartbeat is queued and is the upload due a day after base.
    QCOMPARE(store.nextDueUpload(base.addDays(1)), heartbeat);
}

void TestSQLiteStoreRecovery::writeCheckFollowsAFullDisk()
{
    SQLiteStore store;
    int changes = 0;
    store.setWriteStateObserver([&changes] { ++changes; });
    QVERIFY(store.checkWritesWork());
    QCOMPARE(changes, 0);
    {
        const TestSupport::FileSizeLimit full(1);
        // Under the limit, two failed checks in a row raise the observer count only once, because
        // the state did not change between them.
        QVERIFY(!store.checkWritesWork());
        QVERIFY(store.writeFailure());
        QVERIFY(!store.checkWritesWork());
        QCOMPARE(changes, 1);
    }
    // Once the limit object goes out of scope, a passing check alone clears writeFailure.
    QVERIFY(store.checkWritesWork());
    QCOMPARE(store.writeFailure(), std::nullopt);
    QCOMPARE(changes, 2);
    // The check leaves nothing behind.
    QCOMPARE(store.loadActiveSessions().size(), 0);
    QStringList rows;
    QVERIFY(sqlite(databaseFile(), u"SELECT count(*) FROM sessions;"_s, &rows));
    QCOMPARE(rows, QStringList{ u"0"_s });
}

void TestSQLiteStoreRecovery::openingOnAFullDiskLeavesNoTransactionOpen()
{
    // A 1 MiB disk mounted over the data folder. Without root the mount fails and the test is
    // skipped.
    TestSupport::SmallDisk disk(m_root->dataDir(), 1024 * 1024);
    if (!disk.isMounted())
        QSKIP("mounting a small disk needs root");
    // The disk runs full under a running program, which then ends: its journal stays.
    auto earlier = std::make_unique<SQLiteStore>();
    QVERIFY(earlier->saveActiveSession(session(base, std::nullopt)));
    // The disk is filled while the earlier store is open, and that store is then destroyed. The
    // next open therefore starts with a full disk.
    QVERIFY(disk.fill());
    earlier.reset();

    SQLiteStore store;
    // Its write check cannot commit, so the store says so from the start.
    QVERIFY(store.writeFailure());
    QCOMPARE(movedAside(m_root->dataDir()), QStringList());
    QCOMPARE(store.loadActiveSessions().size(), 1);

    // makeRoom frees space. The next check then passes and a save succeeds.
    disk.makeRoom();
    QVERIFY(store.checkWritesWork());
    QVERIFY(store.saveActiveSession(session(base, std::nullopt)));
    // Committed: another connection sees it.
    QStringList rows;
    QVERIFY(sqlite(databaseFile(), u"SELECT count(*) FROM sessions;"_s, &rows));
    QCOMPARE(rows, QStringList{ u"2"_s });
}

void TestSQLiteStoreRecovery::databaseFilesArePrivate()
{
    // With umask 022, newly created files would get mode 0644, so the 0600 seen below comes from
    // the store, not from the umask.
    const mode_t previous = ::umask(022);
    // A file an earlier version left readable by all.
    QVERIFY(sqlite(databaseFile(), currentSchema));
    // The existing file is made readable by all before the store opens it.
    QCOMPARE(::chmod(QFile::encodeName(databaseFile()).constData(), 0644), 0);
    {
        SQLiteStore store;
        QVERIFY(store.saveActiveSession(session(base, std::nullopt)));
        // The file and both journals are checked while the store is still open.
        for (const QString &suffix : { QString(), u"-wal"_s, u"-shm"_s }) {
            struct stat info
            {
            };
            QCOMPARE(::stat(QFile::encodeName(databaseFile() + suffix).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, mode_t(0600));
        }
    }
    ::umask(previous);
}

// The test binary's entry point, which serves both the test run and the child role.
int main(int argc, char **argv)
{
    // Before any thread: the small disks are this process's own mounts.
    TestSupport::SmallDisk::enterPrivateMounts();
    // With kChildRole as the first argument, this process is the child: it builds only a
    // QCoreApplication and runs runChild instead of the test class.
    if (argc > 1 && std::strcmp(argv[1], kChildRole) == 0) {
        QCoreApplication app(argc, argv);
        return runChild();
    }
    return TestSupport::runTest<QCoreApplication, TestSQLiteStoreRecovery>(argc, argv);
}

#include "tst_sqlitestore_recovery.moc"
