/*
 * Tests UI::runOnPool and UI::apiErrorMessage. runOnPool runs work on the global thread pool and
 * hands its PoolResult to a callback on the context object's thread, which here is the main
 * thread. Void work arrives as std::monostate, and a thrown exception arrives as text in the
 * second alternative. Each test spins the event loop with QTRY macros until delivery, and cleanup
 * drains the pool before the next test starts. The error-text table sets the NetworkMonitor
 * singleton's reachability to tell an offline desktop apart from a server that is down, and always
 * restores Online afterwards.
 */
#include "TestEnvironment.h"

#include "networking/APIError.h"
#include "networking/NetworkMonitor.h"
#include "ui/main/ApiErrorMessage.h"
#include "ui/main/RunOnPool.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using Networking::APIError;

class TestRunOnPool : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void valueArrivesOnTheContextThread();
    void voidWorkArrivesAsMonostate();
    void failuresArriveAsText_data();
    void failuresArriveAsText();
    void destroyedContextDropsTheResult();
    void apiErrorTextsCoverEveryKind_data();
    void apiErrorTextsCoverEveryKind();
};

void TestRunOnPool::cleanup()
{
    // Tasks capture the test's locals by reference, so a test may end only once every pooled task
    // has finished.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
}

void TestRunOnPool::valueArrivesOnTheContextThread()
{
    QObject context;
    QThread *workThread = nullptr;
    QThread *resultThread = nullptr;
    // Empty means nothing has been delivered yet, which is different from a delivered result.
    std::optional<UI::PoolResult<int>> received;
    UI::runOnPool(
            &context,
            [&workThread] {
                workThread = QThread::currentThread();
                return 42;
            },
            [&](UI::PoolResult<int> result) {
                resultThread = QThread::currentThread();
                received = std::move(result);
            });
    // Delivery is queued to the main thread, so only the event loop that QTRY_VERIFY spins can run
    // the callback.
    QTRY_VERIFY(received.has_value());
    QCOMPARE(std::get<int>(*received), 42);
    // The work ran on a pool thread, while the result came back on the thread the context lives
    // in.
    QVERIFY(workThread != QCoreApplication::instance()->thread());
    QCOMPARE(resultThread, QCoreApplication::instance()->thread());
}

void TestRunOnPool::voidWorkArrivesAsMonostate()
{
    QObject context;
    int calls = 0;
    UI::runOnPool(
            &context, [] {},
            [&calls](UI::PoolResult<std::monostate> result) {
                // Index 0 is the value alternative, here std::monostate; a failure would arrive at
                // index 1.
                QCOMPARE(result.index(), std::size_t(0));
                ++calls;
            });
    QTRY_COMPARE(calls, 1);
    // Only once: the task's end posted everything there is to deliver before the first call ran.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(calls, 1);
}

void TestRunOnPool::failuresArriveAsText_data()
{
    QTest::addColumn<int>("thrown");
    QTest::addColumn<QString>("expected");

    QTest::newRow("server error by its own type") << 0 << u"Server error (503)."_s;
    QTest::newRow("standard exception") << 1 << u"Something went wrong."_s;
    QTest::newRow("anything else") << 2 << u"Something went wrong."_s;
}

void TestRunOnPool::failuresArriveAsText()
{
    QFETCH(int, thrown);
    QFETCH(QString, expected);
    QObject context;
    std::optional<UI::PoolResult<QString>> received;
    UI::runOnPool(
            &context,
            [thrown]() -> QString {
                // 0 throws an APIError, 1 throws a std::exception subclass, and 2 throws a plain
                // int, matching the rows of the data function.
                if (thrown == 0)
                    throw APIError::serverError(503);
                if (thrown == 1)
                    throw std::runtime_error("disk on fire");
                throw 7;
            },
            [&received](UI::PoolResult<QString> result) { received = std::move(result); });
    QTRY_VERIFY(received.has_value());
    // The value alternative is a text too: the failure must arrive as the second one.
    QCOMPARE(received->index(), std::size_t(1));
    QCOMPARE(std::get<1>(*received), expected);
}

void TestRunOnPool::destroyedContextDropsTheResult()
{
    auto context = std::make_unique<QObject>();
    QSemaphore started;
    QSemaphore release;
    QSemaphore finished;
    int calls = 0;
    UI::runOnPool(
            context.get(),
            [&] {
                // The first semaphore shows the task is running before the context dies; the
                // second holds it until after the reset, so its result targets a destroyed object.
                started.release();
                release.acquire();
                finished.release();
                return 1;
            },
            [&calls](UI::PoolResult<int>) { ++calls; });
    QVERIFY(started.tryAcquire(1, 30000));
    context.reset();
    release.release();
    QVERIFY(finished.tryAcquire(1, 30000));
    // Waiting for the pool as well ensures the task has posted its delivery before the posted
    // events are flushed.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    // Every delivery the task's end posted runs now: none may reach the dead context.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(calls, 0);
}

void TestRunOnPool::apiErrorTextsCoverEveryKind_data()
{
    QTest::addColumn<APIError>("error");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("offline");

    QTest::newRow("invalid URL") << APIError::invalidUrl() << u"Invalid request."_s << false;
    QTest::newRow("unauthorized") << APIError::unauthorized()
                                  << u"Session expired. Please sign in again."_s << false;
    QTest::newRow("server with status")
            << APIError::serverError(500) << u"Server error (500)."_s << false;
    APIError statusless = APIError::serverError(500);
    // Without a status, the text falls back to 0, giving "Server error (0).".
    statusless.httpStatus.reset();
    QTest::newRow("server without status") << statusless << u"Server error (0)."_s << false;
    QTest::newRow("decoding") << APIError::decodingFailed(u"x"_s) << u"Failed to read data."_s
                              << false;
    // The service down while the desktop has a network is not the network's fault.
    QTest::newRow("network, service down")
            << APIError::networkFailure(u"Connection refused"_s)
            << u"Can't reach the server. Please try again."_s << false;
    QTest::newRow("network, desktop offline") << APIError::networkFailure(u"Network unreachable"_s)
                                              << u"No internet connection."_s << true;
    QTest::newRow("refresh deferred") << APIError::refreshDeferred()
                                      << u"Refreshing your session. Please try again."_s << false;
    APIError unknown;
    // Kind 42 matches none of the kinds used in the other rows, so it takes the generic fallback
    // text.
    unknown.kind = APIError::Kind(42);
    QTest::newRow("unknown kind") << unknown << u"Something went wrong."_s << false;
}

void TestRunOnPool::apiErrorTextsCoverEveryKind()
{
    QFETCH(APIError, error);
    QFETCH(QString, expected);
    QFETCH(bool, offline);
    auto &monitor = Networking::NetworkMonitor::instance();
    // The guard restores Online even when QCOMPARE returns early, so the singleton's reachability
    // never leaks into later rows or tests.
    const auto online = qScopeGuard(
            [&] { monitor.onReachabilityChanged(QNetworkInformation::Reachability::Online); });
    // Only networkFailure depends on this setting: Disconnected selects the "No internet
    // connection." text, and Online selects the server-unreachable text.
    monitor.onReachabilityChanged(offline ? QNetworkInformation::Reachability::Disconnected
                                          : QNetworkInformation::Reachability::Online);
    QCOMPARE(UI::apiErrorMessage(error), expected);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestRunOnPool)
#include "tst_runonpool.moc"
