#include "TestClock.h"
#include "TestEnvironment.h"

#include "SyncCalls.h"

#include "platform/IScreenCapturer.h"
#include "platform/x11/X11ScreenCapturer.h"
#include "services/tracking/ScreenCaptureService.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "storage/SQLiteStore.h"

#include <QDir>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include <xcb/xcb.h>

using namespace Qt::StringLiterals;
using Services::ScreenCaptureService;
namespace SyncCalls = TestSupport::SyncCalls;

namespace {

const QUuid sessionId(u"{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"_s);
const QDateTime dueMoment(QDate(2025, 1, 31), QTime(2, 5, 0), Qt::UTC);
const QString domain = u"acme.example.com"_s;

// The X11 back end as the program has it, with a count of the grabs that began: the grab itself
// is the real one, on the suite's display.
class CountingX11Capturer final : public Platform::IScreenCapturer
{
public:
    QList<QImage> captureScreens() override { return m_x11.captureScreens(); }
    std::function<QList<QImage>()> anyThreadCapture() const override
    {
        return [grab = m_x11.anyThreadCapture(), began = grabsBegun] {
            ++*began;
            return grab();
        };
    }
    bool isAvailable() override { return true; }
    void requestAccess() override { }

    std::shared_ptr<std::atomic_int> grabsBegun = std::make_shared<std::atomic_int>(0);

private:
    Platform::X11::X11ScreenCapturer m_x11;
};

// Every thread of the global pool taken by a task that waits, as Screenshots-view requests to a
// service that does not answer hold them; free() lets them end.
class BusyPool final
{
public:
    BusyPool()
    {
        QThreadPool *pool = QThreadPool::globalInstance();
        m_count = pool->maxThreadCount();
        QSemaphore started;
        for (int i = 0; i < m_count; ++i) {
            pool->start([this, &started] {
                started.release();
                m_release.acquire();
            });
        }
        m_busy = started.tryAcquire(m_count, 30000);
    }
    ~BusyPool()
    {
        free();
        QThreadPool::globalInstance()->waitForDone();
    }
    BusyPool(const BusyPool &) = delete;
    BusyPool &operator=(const BusyPool &) = delete;

    bool isBusy() const { return m_busy; }
    void free() { m_release.release(std::exchange(m_count, 0)); }

private:
    int m_count = 0;
    bool m_busy = false;
    QSemaphore m_release;
};

// A grab of the whole X server on a connection of the test's own: every other client's requests,
// a capture's included, wait until it is released.
class ServerGrab final
{
public:
    ServerGrab()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection) != 0)
            return;
        xcb_grab_server(m_connection);
        // A round trip: the grab is in force once it is answered.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection),
                                            nullptr));
        m_held = true;
    }
    ~ServerGrab()
    {
        release();
        xcb_disconnect(m_connection);
    }
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;

    bool isHeld() const { return m_held; }
    void release()
    {
        if (!std::exchange(m_held, false))
            return;
        xcb_ungrab_server(m_connection);
        xcb_flush(m_connection);
    }

private:
    xcb_connection_t *m_connection = nullptr;
    bool m_held = false;
};

enum class Hold { Pool, XServer, Disk };

} // namespace

Q_DECLARE_METATYPE(Hold)

// The screen-capture service with the real X11 capturer on the suite's display, asked to stop
// while a capture is on its way: waiting for a pool thread, grabbing, or being written.
class TestScreenCaptureServiceX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingAfterStopIsTakenOrAnnounced_data();
    void nothingAfterStopIsTakenOrAnnounced();

private:
    std::optional<TestSupport::TestClock> m_clock;
    std::unique_ptr<CountingX11Capturer> m_capturer;
    std::unique_ptr<ScreenCaptureService> m_service;
};

void TestScreenCaptureServiceX11::initTestCase()
{
    QVERIFY(!qEnvironmentVariableIsEmpty("DISPLAY"));
    // As many pool threads as the program keeps.
    QThreadPool::globalInstance()->setMaxThreadCount(8);
    Core::Log::install();
    Storage::Preferences::instance().setValue(Storage::PreferenceKeys::apiTimezoneIdentifier,
                                              u"Asia/Bangkok"_s);
    Storage::SQLiteStore::instance()->setDomainKey(domain);
}

void TestScreenCaptureServiceX11::init()
{
    QVERIFY(QDir(Platform::Paths::capturesRoot()).removeRecursively());
    m_clock.emplace(dueMoment);
    m_capturer = std::make_unique<CountingX11Capturer>();
    m_service = std::make_unique<ScreenCaptureService>(m_capturer.get());
}

void TestScreenCaptureServiceX11::cleanup()
{
    SyncCalls::release();
    m_service.reset();
    m_capturer.reset();
    m_clock.reset();
}

void TestScreenCaptureServiceX11::nothingAfterStopIsTakenOrAnnounced_data()
{
    QTest::addColumn<Hold>("hold");
    QTest::addColumn<int>("grabs");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("capture due before Pause, waiting for a busy pool")
            << Hold::Pool << 0 << QStringList();
    QTest::newRow("grab held by the X server across Pause") << Hold::XServer << 1 << QStringList();
    // Taken while the session was tracked: the file stays for the upload, unannounced.
    QTest::newRow("picture taken before Pause, written after")
            << Hold::Disk << 1
            << QStringList{
                   u"3F2504E0-4F89-11D3-9A0C-0305E82C3301_2025-01-31T09-05-00+07-00_0.jpg"_s
               };
}

void TestScreenCaptureServiceX11::nothingAfterStopIsTakenOrAnnounced()
{
    QFETCH(Hold, hold);
    QFETCH(int, grabs);
    QFETCH(QStringList, kept);
    QSignalSpy saved(m_service.get(), &ScreenCaptureService::screenshotSaved);
    QSignalSpy notSaved(m_service.get(), &ScreenCaptureService::screenshotNotSaved);
    QSignalSpy finished(m_service.get(), &ScreenCaptureService::captureFinished);
    m_service->start(sessionId, 5, domain);
    std::optional<BusyPool> pool;
    std::optional<ServerGrab> grab;
    if (hold == Hold::Pool) {
        pool.emplace();
        QVERIFY(pool->isBusy());
    } else if (hold == Hold::XServer) {
        grab.emplace();
        QVERIFY(grab->isHeld());
    } else {
        SyncCalls::clear();
        SyncCalls::hold();
    }

    m_service->captureNow();
    if (hold == Hold::XServer)
        QTRY_COMPARE(m_capturer->grabsBegun->load(), 1);
    if (hold == Hold::Disk)
        QVERIFY(SyncCalls::waitForCallElsewhere(QRegularExpression(u"/captures/acme\\.example"_s)));
    // The user pauses five seconds after the capture came due.
    m_clock->advance(5000);
    m_service->stop();
    if (pool)
        pool->free();
    if (grab)
        grab->release();
    SyncCalls::release();

    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(saved.size(), 0);
    QCOMPARE(notSaved.size(), 0);
    QCOMPARE(m_capturer->grabsBegun->load(), grabs);
    QCOMPARE(QDir(Platform::Paths::capturesDirFor(domain)).entryList(QDir::Files), kept);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestScreenCaptureServiceX11)
#include "tst_screencaptureservice_x11.moc"
