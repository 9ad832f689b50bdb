/*
 * Checks the single instance guard: a first instance takes a lock file and listens on a local
 * socket in the runtime directory, and a refused later instance sends "Show" so the first emits
 * showRequested. main lets the same executable also run as a second instance or as a lock holder,
 * chosen by its first argument, so the tests can use real competing processes. Each test gets a
 * fresh XDG root from init, and raw socket clients probe how the guard reads one message per
 * connection. The remaining tests cover stale and old locks, the fallback without XDG_RUNTIME_DIR,
 * and the text of lockError.
 */
#include "FreshXdgRoot.h"
#include "SelfProcess.h"
#include "TestEnvironment.h"
#include "platform/SingleInstanceGuard.h"
#include "storage/Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

#include <cerrno>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Platform::SingleInstanceGuard;

namespace {

// Both paths are computed from the environment at call time, so they follow the TMPDIR fallback
// once XDG_RUNTIME_DIR is unset.
QString socketPath()
{
    return Platform::Paths::runtimeDir() + "/tembrix-clockwarden.sock"_L1;
}

QString lockPath()
{
    return Platform::Paths::runtimeDir() + "/tembrix-clockwarden.lock"_L1;
}

// Child role: a second instance, which prints whether it got the lock.
int runSecondInstance()
{
    // The guard is destroyed on return, so this child never outlives its answer; when refused, its
    // Show is what the parent's spy counts.
    SingleInstanceGuard guard;
    std::puts(guard.tryAcquire() ? "acquired" : "refused");
    return 0;
}

// Child role: an instance that holds the lock until killed and reports every show request.
int runHoldingInstance(QCoreApplication &app)
{
    SingleInstanceGuard guard;
    // Each line is flushed because stdout is a pipe here and fully buffered, and the parent waits
    // for lines with waitForReadyRead.
    QObject::connect(&guard, &SingleInstanceGuard::showRequested, &app, [] {
        std::puts("show");
        std::fflush(stdout);
    });
    std::puts(guard.tryAcquire() ? "held" : "refused");
    std::fflush(stdout);
    // The event loop lets the guard serve its socket; the process only ends when the parent kills
    // it.
    return app.exec();
}

QByteArray secondInstance()
{
    const auto child = TestSupport::runSelf({ u"--child-second"_s });
    // A child that does not finish gives a readable value for QCOMPARE to print instead of empty
    // output.
    return child.finished ? child.standardOutput.trimmed() : "did not finish"_ba;
}

// A holding instance in a child process, killed when the object goes.
class HoldingInstance final
{
public:
    HoldingInstance()
    {
        m_process.start(QCoreApplication::applicationFilePath(), { u"--child-hold"_s });
    }
    ~HoldingInstance() { kill(); }

    HoldingInstance(const HoldingInstance &) = delete;
    HoldingInstance &operator=(const HoldingInstance &) = delete;

    QByteArray waitForLine()
    {
        // Returns an empty array when no line arrives within 30 s.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(30000))
            return {};
        return m_process.readLine().trimmed();
    }

    // SIGKILL: the lock file and the socket stay behind, as after a crash.
    void kill()
    {
        // Safe to call twice: the destructor calls it again after a test's explicit kill, and a
        // stopped process is left alone.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

// A client that sends its bytes and stays connected.
std::unique_ptr<QLocalSocket> sendRaw(const QByteArray &bytes)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath());
    // Returns null when no server accepts within 30 s; callers check it with QVERIFY.
    if (!socket->waitForConnected(30000))
        return nullptr;
    socket->write(bytes);
    socket->flush();
    return socket;
}

// A witness client's "Show", once the guard has read it and closed its connection: the guard
// serves its connections in turn on one thread, so whatever came before has been handled too.
bool witnessHandled()
{
    const auto witness = sendRaw("Show"_ba);
    // Because the guard serves connections in turn, the witness closing means earlier clients have
    // been fully handled too.
    return witness
           && QTest::qWaitFor([&] { return witness->state() == QLocalSocket::UnconnectedState; },
                              30000);
}

} // namespace

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondProcessIsRefusedAndAsksForShow();
    void looksForShowAnywhereInFirstRead_data();
    void looksForShowAnywhereInFirstRead();
    void splitMessageIsDropped();
    void twoQuickConnectionsEachAskOnce();
    void takesOverLockOfDeadProcess();
    void keepsLockOfLiveHolderHoweverOld();
    void reachesFirstInstanceWithoutXdgRuntimeDir();
    void lockThatCannotBeCreatedSaysWhy_data();
    void lockThatCannotBeCreatedSaysWhy();

private:
    // Recreated by init and released by cleanup, so each test starts with empty runtime and temp
    // folders.
    std::unique_ptr<FreshXdgRoot> m_root;
};

void TestSingleInstanceGuard::init()
{
    m_root = std::make_unique<FreshXdgRoot>();
}

void TestSingleInstanceGuard::cleanup()
{
    m_root.reset();
}

void TestSingleInstanceGuard::secondProcessIsRefusedAndAsksForShow()
{
    SingleInstanceGuard guard;
    QSignalSpy shows(&guard, &SingleInstanceGuard::showRequested);
    QVERIFY(guard.tryAcquire());
    QVERIFY(QFile::exists(lockPath()));

    // The refused child sends one Show before exiting, which the spy below must see.
    QCOMPARE(secondInstance(), "refused"_ba);

    QTRY_COMPARE(shows.size(), 1);
    QVERIFY(witnessHandled());
    // The witness adds exactly one more, so the count proves the child asked only once.
    QCOMPARE(shows.size(), 2);
}

void TestSingleInstanceGuard::looksForShowAnywhereInFirstRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expectedShows");

    // The first read is searched for "Show" anywhere and case-sensitively, and one read yields at
    // most one signal, so "ShowShow" counts once and "show" not at all.
    QTest::newRow("exactly Show") << "Show"_ba << 1;
    QTest::newRow("Show between other bytes") << "xxShowyy"_ba << 1;
    QTest::newRow("Show twice in one read") << "ShowShow"_ba << 1;
    QTest::newRow("other case") << "show"_ba << 0;
    QTest::newRow("other bytes") << "Hello"_ba << 0;
}

void TestSingleInstanceGuard::looksForShowAnywhereInFirstRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expectedShows);
    SingleInstanceGuard guard;
    QSignalSpy shows(&guard, &SingleInstanceGuard::showRequested);
    QVERIFY(guard.tryAcquire());

    const auto client = sendRaw(bytes);
    QVERIFY(client);

    // The guard drops every connection after its first read.
    QTRY_COMPARE(client->state(), QLocalSocket::UnconnectedState);
    // Once the client is disconnected the guard is done with it, so this count is final.
    QCOMPARE(shows.size(), expectedShows);
}

void TestSingleInstanceGuard::splitMessageIsDropped()
{
    SingleInstanceGuard guard;
    QSignalSpy shows(&guard, &SingleInstanceGuard::showRequested);
    QVERIFY(guard.tryAcquire());

    // "Sh" arrives as a first read without "Show", the connection is dropped, and the later "ow"
    // goes to a closed socket; only the witness's Show is counted.
    const auto client = sendRaw("Sh"_ba);
    QVERIFY(client);
    QTRY_COMPARE(client->state(), QLocalSocket::UnconnectedState);
    client->write("ow");
    client->flush();
    QVERIFY(witnessHandled());

    QCOMPARE(shows.size(), 1);
}

void TestSingleInstanceGuard::twoQuickConnectionsEachAskOnce()
{
    SingleInstanceGuard guard;
    QSignalSpy shows(&guard, &SingleInstanceGuard::showRequested);
    QVERIFY(guard.tryAcquire());

    const auto first = sendRaw("Show"_ba);
    const auto second = sendRaw("Show"_ba);
    QVERIFY(first && second);

    QTRY_COMPARE(shows.size(), 2);
    QTRY_COMPARE(second->state(), QLocalSocket::UnconnectedState);
    // Rechecked after the second client is closed, so a late extra signal from either connection
    // would show here.
    QCOMPARE(shows.size(), 2);
}

void TestSingleInstanceGuard::takesOverLockOfDeadProcess()
{
    HoldingInstance holder;
    QCOMPARE(holder.waitForLine(), "held"_ba);
    // SIGKILL leaves the lock file behind, so the guard below must tell a dead holder from a live
    // one rather than test for the file.
    holder.kill();
    QVERIFY(QFile::exists(lockPath()));

    SingleInstanceGuard guard;
    QSignalSpy shows(&guard, &SingleInstanceGuard::showRequested);
    QVERIFY(guard.tryAcquire());
    // The dead holder's socket file was replaced, so the next instance reaches us.
    QCOMPARE(secondInstance(), "refused"_ba);
    QTRY_COMPARE(shows.size(), 1);
}

void TestSingleInstanceGuard::keepsLockOfLiveHolderHoweverOld()
{
    HoldingInstance holder;
    QCOMPARE(holder.waitForLine(), "held"_ba);
    QFile lock(lockPath());
    QVERIFY(lock.open(QIODevice::ReadWrite));
    // Ageing the lock by a day shows that its age never makes the guard take it while the holder
    // lives.
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-1),
                             QFileDevice::FileModificationTime));
    lock.close();

    SingleInstanceGuard guard;
    QVERIFY(!guard.tryAcquire());
    // The refused guard still reaches the live holder, which reports the request on its stdout.
    QCOMPARE(holder.waitForLine(), "show"_ba);
}

void TestSingleInstanceGuard::reachesFirstInstanceWithoutXdgRuntimeDir()
{
    // Without XDG_RUNTIME_DIR the runtime folder falls back under TMPDIR, which is pointed into
    // the fresh root so the check below can see where it went.
    qunsetenv("XDG_RUNTIME_DIR");
    FreshXdgRoot::set("TMPDIR", m_root->path(u"tmp"_s));
    QVERIFY(QDir().mkpath(m_root->path(u"tmp"_s)));
    SingleInstanceGuard guard;
    QSignalSpy shows(&guard, &SingleInstanceGuard::showRequested);
    QVERIFY(guard.tryAcquire());
    QVERIFY(lockPath().startsWith(m_root->path(u"tmp/tembrix-clockwarden"_s)));

    QCOMPARE(secondInstance(), "refused"_ba);

    QTRY_COMPARE(shows.size(), 1);
}

// Three ways to block creating the lock, each tied to the errno text it should report.
enum class LockFault { FolderInPlace, FileForRuntimeFolder, ReadOnlyRuntimeFolder };

void TestSingleInstanceGuard::lockThatCannotBeCreatedSaysWhy_data()
{
    QTest::addColumn<LockFault>("fault");
    QTest::addColumn<QString>("reason");

    // strerror is taken here on the same system, so the expected text matches this platform's
    // wording and locale.
    QTest::newRow("a folder where the lock goes")
            << LockFault::FolderInPlace << QString::fromLocal8Bit(std::strerror(EISDIR));
    QTest::newRow("a file where the runtime folder goes")
            << LockFault::FileForRuntimeFolder << QString::fromLocal8Bit(std::strerror(ENOTDIR));
    QTest::newRow("a read-only runtime folder")
            << LockFault::ReadOnlyRuntimeFolder << QString::fromLocal8Bit(std::strerror(EACCES));
}

void TestSingleInstanceGuard::lockThatCannotBeCreatedSaysWhy()
{
    QFETCH(LockFault, fault);
    QFETCH(QString, reason);
    // Assumes the fresh root's runtime folder is where runtimeDir puts the lock, so the faults
    // below land in its way.
    const QString runtime = m_root->path(u"runtime/tembrix-clockwarden"_s);
    const QString lock = runtime + "/tembrix-clockwarden.lock"_L1;
    switch (fault) {
    case LockFault::FolderInPlace:
        // A directory at the lock's own path makes opening it fail with EISDIR.
        QVERIFY(QDir().mkpath(lock));
        break;
    case LockFault::FileForRuntimeFolder:
        QVERIFY(QDir().mkpath(m_root->path(u"runtime"_s)));
        // A plain file at the runtime folder's path makes any path below it fail with ENOTDIR.
        QVERIFY(QFile(runtime).open(QIODevice::WriteOnly));
        break;
    case LockFault::ReadOnlyRuntimeFolder:
        // Root ignores permission bits, so EACCES would never appear.
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir().mkpath(runtime));
        // Mode 0500 leaves the owner read and search access but no write, so the lock file cannot
        // be created inside.
        QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), 0500), 0);
        break;
    }

    SingleInstanceGuard guard;
    QVERIFY(!guard.tryAcquire());
    QCOMPARE(guard.lockError(), u"Cannot create the instance lock %1: %2"_s.arg(lock, reason));
    // Gives the owner write access back, undoing the 0500 above.
    if (fault == LockFault::ReadOnlyRuntimeFolder)
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
}

int main(int argc, char **argv)
{
    // The child roles are picked before the test runner starts, and each builds its own
    // QCoreApplication, which runHoldingInstance needs for its event loop.
    if (argc > 1 && std::strcmp(argv[1], "--child-second") == 0) {
        QCoreApplication app(argc, argv);
        return runSecondInstance();
    }
    if (argc > 1 && std::strcmp(argv[1], "--child-hold") == 0) {
        QCoreApplication app(argc, argv);
        return runHoldingInstance(app);
    }
    return TestSupport::runTest<QCoreApplication, TestSingleInstanceGuard>(argc, argv);
}

#include "tst_singleinstanceguard.moc"
