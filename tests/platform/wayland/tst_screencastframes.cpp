#include <csignal>

#include <spa/buffer/buffer.h>

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include "FakePortal.h"
#include "LogTail.h"
#include "PipeWireDaemon.h"
#include "PipeWireTestSource.h"
#include "TestEnvironment.h"
#include "platform/wayland/PipeWireFormats.h"
#include "platform/wayland/PipeWireState.h"
#include "platform/wayland/WaylandScreenCapturer.h"
#include "storage/Log.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"

using namespace Qt::StringLiterals;
using Platform::Wayland::WaylandScreenCapturer;
using TestSupport::PipeWireTestSource;

namespace Platform::Wayland {

struct WaylandScreenCapturerTestAccess
{
    static void giveIdlePipeWireState(WaylandScreenCapturer &capturer)
    {
        capturer.m_pipeWire = std::make_unique<PipeWireState>();
    }
    static void convertDmaBuf(WaylandScreenCapturer &capturer, StreamData &stream,
                              const spa_buffer &buffer)
    {
        capturer.convertDmaBufBuffer(stream, buffer, 1000);
    }
    static int streamsWithFrame(WaylandScreenCapturer &capturer)
    {
        return capturer.m_frames.streamsWithFrame();
    }
};

} // namespace Platform::Wayland

namespace {

using Access = Platform::Wayland::WaylandScreenCapturerTestAccess;
const QString tokenKey = Storage::PreferenceKeys::screencastRestoreToken;

class FailingImporter final : public Platform::Wayland::IDmaBufImporter
{
public:
    int imports = 0;
    bool isAvailable() override { return true; }
    QList<quint64> supportedModifiers(quint32) override { return {}; }
    QImage importToImage(quint32, quint64, int, int, int, const PlaneInts &, const PlaneOffsets &,
                         const PlaneStrides &) override
    {
        ++imports;
        return {};
    }
};

QString restoreTokenSent(const QJsonValue &selectSources)
{
    return selectSources.toObject()
            .value(u"options"_s)
            .toObject()
            .value(u"restore_token"_s)
            .toArray()
            .at(1)
            .toString();
}

PipeWireTestSource::Options source(const QString &format, QColor color, int padding = 0,
                                   bool strideZero = false)
{
    PipeWireTestSource::Options options;
    options.format = format;
    options.color = color;
    options.rowPadding = padding;
    options.strideZero = strideZero;
    return options;
}

} // namespace

class TestScreenCastFrames : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void deliversOneImagePerStreamInItsColours_data();
    void deliversOneImagePerStreamInItsColours();
    void slowStreamGivesItsOlderImage();
    void revokeWhileAvailableTellsObserversOnce();
    void wakeWithTokenReconnectsQuietly();
    void failedDmaBufImportWarnsOnceAndDropsTheFrame();
    void grantAskedAgainKeepsTheStreamsThatReplacedSilentOnes();
    void desktopEndingTheShareDropsItsGrantAndFrames();
    void shareIsOpenOnlyWhileCapturing();
    void shareWithoutTokenStaysOpen();
    // Restart the PipeWire daemon: keep them last.
    void daemonRestartReopensTheShareWithItsGrant_data();
    void daemonRestartReopensTheShareWithItsGrant();

private:
    // Starts one source per entry, then a capturer granted by the portal, and waits until it is
    // available.
    bool startSession(const QList<PipeWireTestSource::Options> &sources);
    bool capturesFrom(const QString &what);

    TestSupport::FakePortal m_portal;
    std::optional<LogTail> m_log;

    // Lines logged since init() that contain the text.
    int logged(const QString &text) const { return int(m_log->lines().filter(text).size()); }
    std::vector<std::unique_ptr<PipeWireTestSource>> m_sources;
    std::unique_ptr<WaylandScreenCapturer> m_capturer;
    std::unique_ptr<QObject> m_observer;
    int m_availabilityChanges = 0;
    TestSupport::PipeWireDaemon m_daemon;
};

void TestScreenCastFrames::initTestCase()
{
    Core::Log::install();
    QVERIFY(m_portal.start());
}

void TestScreenCastFrames::init()
{
    m_portal.reset();
    Storage::Preferences::instance().remove(tokenKey);
    m_availabilityChanges = 0;
    m_log.emplace();
}

void TestScreenCastFrames::cleanup()
{
    m_capturer.reset();
    m_observer.reset();
    m_sources.clear();
}

bool TestScreenCastFrames::startSession(const QList<PipeWireTestSource::Options> &sources)
{
    QList<uint> nodeIds;
    for (const PipeWireTestSource::Options &options : sources) {
        auto source = std::make_unique<PipeWireTestSource>();
        if (!source->start(options))
            return false;
        nodeIds.append(source->nodeId());
        m_sources.push_back(std::move(source));
    }
    m_portal.setStreams(nodeIds);
    m_capturer = std::make_unique<WaylandScreenCapturer>();
    m_observer = std::make_unique<QObject>();
    connect(m_capturer.get(), &WaylandScreenCapturer::availabilityChanged, m_observer.get(),
            [this] { ++m_availabilityChanges; });
    // As from a tracked session: its share stays open.
    m_capturer->startCapturing();
    m_capturer->requestAccess();
    return QTest::qWaitFor([this] { return m_capturer->isAvailable(); }, 30000);
}

bool TestScreenCastFrames::capturesFrom(const QString &what)
{
    // The share (re)opens asynchronously: until its streams deliver, a capture is empty.
    return QTest::qWaitFor([this] { return !m_capturer->captureScreens().isEmpty(); }, 30000)
           || (qWarning("no capture %s", qPrintable(what)), false);
}

void TestScreenCastFrames::deliversOneImagePerStreamInItsColours_data()
{
    QTest::addColumn<QList<PipeWireTestSource::Options>>("sources");
    QTest::newRow("RGBx") << QList{ source(u"RGBx"_s, QColor(0xff, 0x20, 0x00)) };
    QTest::newRow("BGRx") << QList{ source(u"BGRx"_s, QColor(0xff, 0x20, 0x00)) };
    QTest::newRow("RGBx, padded rows") << QList{ source(u"RGBx"_s, QColor(0x10, 0x80, 0xf0), 24) };
    QTest::newRow("BGRx, stride 0")
            << QList{ source(u"BGRx"_s, QColor(0x10, 0x80, 0xf0), 0, true) };
    QTest::newRow("two screens") << QList{ source(u"RGBx"_s, Qt::blue),
                                           source(u"BGRx"_s, Qt::green) };
}

void TestScreenCastFrames::deliversOneImagePerStreamInItsColours()
{
    QFETCH(QList<PipeWireTestSource::Options>, sources);
    QVERIFY(startSession(sources));
    QTRY_COMPARE(m_availabilityChanges, 1);
    QCOMPARE(logged(u"WaylandScreenCapturer: no DMA-BUF modifiers — shm only"_s), 1);
    QCOMPARE(logged(u"PipeWire streams started (%1)"_s.arg(sources.size())), 1);
    QCOMPARE(logged(u"[INFO] [config] WaylandScreenCapturer: every stream has sent a frame — "
                    "screen capture available"_s),
             1);

    // Every stream delivers within a few frames: a capture need not wait out its 1500 ms limit.
    // A busy machine may hold the sources back that long now and then, never five times running,
    // whereas a capture that always waits out its limit never returns sooner.
    QList<QImage> images;
    QList<qint64> took;
    while (took.size() < 5 && (took.isEmpty() || took.constLast() >= 1500)) {
        QElapsedTimer clock;
        clock.start();
        images = m_capturer->captureScreens();
        took.append(clock.elapsed());
    }
    QVERIFY2(took.constLast() < 1500, qPrintable(QDebug::toString(took)));
    QCOMPARE(images.size(), sources.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage &image = images.at(i);
        QCOMPARE(image.size(), QSize(64, 48));
        const QRgb expected = sources.at(i).color.rgb();
        QCOMPARE(image.pixel(0, 0), expected);
        QCOMPARE(image.pixel(63, 47), expected);
        QCOMPARE(image.pixel(32, 20), expected);
    }
    QCOMPARE(m_availabilityChanges, 1);
}

void TestScreenCastFrames::slowStreamGivesItsOlderImage()
{
    QVERIFY(startSession({ source(u"BGRx"_s, Qt::red), source(u"RGBx"_s, Qt::yellow) }));
    const qint64 stopped = m_sources.at(1)->processId();
    ::kill(pid_t(stopped), SIGSTOP);

    QElapsedTimer clock;
    clock.start();
    const QList<QImage> images = m_capturer->captureScreens();
    const qint64 elapsed = clock.elapsed();
    ::kill(pid_t(stopped), SIGCONT);

    QVERIFY2(elapsed >= 1450, qPrintable(QString::number(elapsed)));
    QCOMPARE(images.size(), 2);
    QCOMPARE(images.at(0).pixel(1, 1), QColor(Qt::red).rgb());
    QCOMPARE(images.at(1).pixel(1, 1), QColor(Qt::yellow).rgb());
}

void TestScreenCastFrames::revokeWhileAvailableTellsObserversOnce()
{
    QVERIFY(startSession({ source(u"BGRx"_s, Qt::red) }));
    QTRY_COMPARE(m_availabilityChanges, 1);
    Storage::Preferences::instance().setValue(tokenKey, u"tok"_s);

    m_capturer->onPermissionRevoked();
    QTRY_COMPARE(m_availabilityChanges, 2);
    QVERIFY(!m_capturer->isAvailable());
    QVERIFY(m_capturer->captureScreens().isEmpty());
    QVERIFY(!Storage::Preferences::instance().contains(tokenKey));
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
}

void TestScreenCastFrames::wakeWithTokenReconnectsQuietly()
{
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } });
    QVERIFY(startSession({ source(u"BGRx"_s, Qt::red) }));
    QTRY_COMPARE(m_availabilityChanges, 1);
    QCOMPARE(Storage::Preferences::instance().value(tokenKey).toString(), u"abc"_s);

    m_capturer->onSystemResumed();
    // The grant still counts while its share opens again.
    QVERIFY(m_capturer->isAvailable());
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 1);
    QVERIFY(capturesFrom(u"after the wake"_s));
    QCOMPARE(m_portal.calls(u"CreateSession"_s).size(), 2);
    QCOMPARE(restoreTokenSent(m_portal.calls(u"SelectSources"_s).at(1)), u"abc"_s);
    // Observers saw no drop, and so nothing to announce.
    QCOMPARE(m_availabilityChanges, 1);
}

void TestScreenCastFrames::failedDmaBufImportWarnsOnceAndDropsTheFrame()
{
    auto *importer = new FailingImporter;
    WaylandScreenCapturer::Hooks hooks;
    hooks.makeImporter
            = [importer] { return std::unique_ptr<Platform::Wayland::IDmaBufImporter>(importer); };
    WaylandScreenCapturer capturer(hooks);
    Access::giveIdlePipeWireState(capturer);

    Platform::Wayland::StreamData stream;
    stream.capturer = &capturer;
    stream.width = 64;
    stream.height = 48;
    stream.sizeValid = true;
    stream.hasModifier = true;
    spa_chunk chunk{};
    chunk.stride = 256;
    spa_data data{};
    data.type = SPA_DATA_DmaBuf;
    data.fd = -1;
    data.chunk = &chunk;
    spa_buffer buffer{};
    buffer.n_datas = 1;
    buffer.datas = &data;

    Access::convertDmaBuf(capturer, stream, buffer);
    Access::convertDmaBuf(capturer, stream, buffer);
    QCOMPARE(importer->imports, 2);
    QCOMPARE(logged(u"[ERROR] [config] WaylandScreenCapturer: DMA-BUF frame import failed "
                    "(unsupported modifier / driver) — dropping frame"_s),
             1);
    QVERIFY(!stream.hasImage);
    QCOMPARE(Access::streamsWithFrame(capturer), 0);
    QVERIFY(!capturer.isAvailable());
    QCOMPARE(logged(u"every stream has sent a frame"_s), 0);
}

void TestScreenCastFrames::grantAskedAgainKeepsTheStreamsThatReplacedSilentOnes()
{
    // A compositor that never paints its outputs (KWin's virtual back end) leaves the capturer
    // waiting for a first frame with its streams running: the user asks again.
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } });
    PipeWireTestSource::Options silentOptions = source(u"BGRx"_s, Qt::black);
    silentOptions.silent = true;
    PipeWireTestSource silent;
    QVERIFY(silent.start(silentOptions));
    m_portal.setStreams({ silent.nodeId() });
    m_capturer = std::make_unique<WaylandScreenCapturer>();
    m_capturer->startCapturing();
    m_capturer->requestAccess();
    QVERIFY(silent.waitUntilStreaming());

    auto delivering = std::make_unique<PipeWireTestSource>();
    QVERIFY(delivering->start(source(u"RGBx"_s, Qt::green)));
    m_portal.setStreams({ delivering->nodeId() });
    m_sources.push_back(std::move(delivering));
    m_capturer->requestAccess();

    QTRY_VERIFY_WITH_TIMEOUT(m_capturer->isAvailable(), 30000);
    QCOMPARE(logged(u"WaylandScreenCapturer: PipeWire streams started (1)"_s), 2);
    QCOMPARE(logged(u"WaylandScreenCapturer: streams of a replaced ScreenCast session ended"_s), 1);
    QCOMPARE(logged(u"ScreenCast session lost"_s), 0);
    const QList<QImage> images = m_capturer->captureScreens();
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.at(0).pixel(1, 1), QColor(Qt::green).rgb());
}

void TestScreenCastFrames::desktopEndingTheShareDropsItsGrantAndFrames()
{
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } });
    QVERIFY(startSession({ source(u"BGRx"_s, Qt::red) }));
    QTRY_COMPARE(m_availabilityChanges, 1);
    QCOMPARE(m_capturer->captureScreens().size(), 1);

    // The desktop's own "stop sharing": the portal closes the session.
    QCOMPARE(m_portal.closeSessions(), 1);
    QTRY_COMPARE(m_availabilityChanges, 2);
    QVERIFY(!m_capturer->isAvailable());
    QCOMPARE(m_capturer->captureProblem(), Platform::CaptureProblem::SharingEnded);
    QCOMPARE(logged(u"WaylandScreenCapturer: the screen share ended — the grant is dropped until "
                    "the user shares again"_s),
             1);
    // No picture from before the end is handed out as new, and nothing asks the desktop again
    // behind the user's back, in this run or the next.
    QVERIFY(m_capturer->captureScreens().isEmpty());
    QVERIFY(!Storage::Preferences::instance().contains(tokenKey));
    m_capturer->startCapturing();
    bool ran = false;
    QMetaObject::invokeMethod(
            m_capturer.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(ran);
    QCOMPARE(m_portal.calls(u"CreateSession"_s).size(), 1);
    QCOMPARE(m_portal.calls(u"Close"_s).size(), 0);

    // Sharing again is the user's choice, through the desktop's dialog (no token).
    m_capturer->requestAccess();
    QCOMPARE(m_capturer->captureProblem(), Platform::CaptureProblem::None);
    QVERIFY(capturesFrom(u"after sharing again"_s));
    QVERIFY(restoreTokenSent(m_portal.calls(u"SelectSources"_s).at(1)).isEmpty());
}

void TestScreenCastFrames::shareIsOpenOnlyWhileCapturing()
{
    m_portal.configure(u"Start"_s,
                       { { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } });
    auto red = std::make_unique<PipeWireTestSource>();
    QVERIFY(red->start(source(u"BGRx"_s, Qt::red)));
    m_portal.setStreams({ red->nodeId() });
    m_sources.push_back(std::move(red));
    m_capturer = std::make_unique<WaylandScreenCapturer>();

    // Granted from Settings with no session tracked: once the share works, it closes.
    m_capturer->requestAccess();
    QTRY_COMPARE_WITH_TIMEOUT(m_portal.calls(u"Close"_s).size(), 1, 30000);
    QCOMPARE(logged(u"the grant works; nothing is tracked — closing the screen cast"_s), 1);
    QCOMPARE(m_portal.openSessions(), 0);
    QVERIFY(m_capturer->isAvailable());
    QVERIFY(m_capturer->captureScreens().isEmpty());

    // A session is tracked: the share opens with the token, no dialog, and captures.
    m_capturer->startCapturing();
    QVERIFY(capturesFrom(u"once capturing began"_s));
    QCOMPARE(restoreTokenSent(m_portal.calls(u"SelectSources"_s).at(1)), u"abc"_s);
    QCOMPARE(m_portal.openSessions(), 1);

    m_capturer->stopCapturing();
    QTRY_COMPARE(m_portal.calls(u"Close"_s).size(), 2);
    QCOMPARE(m_portal.openSessions(), 0);
    QVERIFY(m_capturer->isAvailable());
    QCOMPARE(Storage::Preferences::instance().value(tokenKey).toString(), u"abc"_s);
}

void TestScreenCastFrames::shareWithoutTokenStaysOpen()
{
    // A portal that hands out no token could only ask again with its dialog at every start.
    QVERIFY(startSession({ source(u"BGRx"_s, Qt::red) }));
    m_capturer->stopCapturing();
    bool ran = false;
    QMetaObject::invokeMethod(
            m_capturer.get(), [&ran] { ran = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(ran);
    QCOMPARE(m_portal.calls(u"Close"_s).size(), 0);
    QVERIFY(m_capturer->isAvailable());
    QCOMPARE(m_capturer->captureScreens().size(), 1);
}

void TestScreenCastFrames::daemonRestartReopensTheShareWithItsGrant_data()
{
    QTest::addColumn<bool>("awayForThreeTries");
    QTest::addColumn<bool>("desktopClosesFirst");
    QTest::newRow("back at once") << false << false;
    QTest::newRow("away for three tries") << true << false;
    QTest::newRow("the desktop closes the session first") << false << true;
}

void TestScreenCastFrames::daemonRestartReopensTheShareWithItsGrant()
{
    QFETCH(bool, awayForThreeTries);
    QFETCH(bool, desktopClosesFirst);
    const QJsonObject grant{ { u"results"_s, QJsonObject{ { u"restore_token"_s, u"abc"_s } } } };
    m_portal.configure(u"Start"_s, grant);
    QVERIFY(startSession({ source(u"BGRx"_s, Qt::red) }));
    QTRY_COMPARE(m_availabilityChanges, 1);

    // A desktop's portal cannot hand out a connection to a daemon that is not there.
    m_portal.configure(u"OpenPipeWireRemote"_s,
                       { { u"error"_s, u"org.freedesktop.DBus.Error.Failed"_s } });
    if (desktopClosesFirst) {
        // A desktop closes the portal session as its casts go with the daemon, and its Closed
        // may be handled before the streams' thread sees the connection break: the daemon stays
        // stopped where it stands until the capturer has handled the Closed.
        QVERIFY(m_daemon.freeze());
        QCOMPARE(m_portal.closeSessions(), 1);
        QTRY_COMPARE(logged(u"the desktop closed ScreenCast session"_s), 1);
        QCOMPARE(logged(u"the grant is dropped"_s), 0);
        QCOMPARE(m_capturer->captureProblem(), Platform::CaptureProblem::None);
        QCOMPARE(Storage::Preferences::instance().value(tokenKey).toString(), u"abc"_s);
        // Whatever ended it, the share gives no picture from before as a new one.
        QVERIFY(m_capturer->captureScreens().isEmpty());
    }
    QVERIFY(m_daemon.stop());
    m_sources.clear();
    QTRY_COMPARE(logged(u"the connection to PipeWire broke"_s), 1);
    QCOMPARE(logged(u"the grant is dropped"_s), 0);
    QVERIFY(m_capturer->captureScreens().isEmpty());
    QTRY_COMPARE(logged(u"scheduling ScreenCast recovery in 2000 ms"_s), 1);
    if (awayForThreeTries) {
        // Opens that keep failing are told, and the retries go on behind the message.
        QTRY_COMPARE_WITH_TIMEOUT(m_capturer->captureProblem(),
                                  Platform::CaptureProblem::NotWorking, 30000);
        QCOMPARE(m_availabilityChanges, 2);
    }

    QVERIFY(m_daemon.start());
    auto green = std::make_unique<PipeWireTestSource>();
    QVERIFY(green->start(source(u"BGRx"_s, Qt::green)));
    m_portal.setStreams({ green->nodeId() });
    m_sources.push_back(std::move(green));
    m_portal.configure(u"OpenPipeWireRemote"_s, { { u"error"_s, QString() } });
    QTRY_VERIFY_WITH_TIMEOUT(!m_capturer->captureScreens().isEmpty(), 40000);
    QCOMPARE(m_capturer->captureScreens().at(0).pixel(1, 1), QColor(Qt::green).rgb());
    // The streams' thread holds the frames before the capturer hears of them (queued): the
    // notice is withdrawn then.
    QTRY_COMPARE(m_capturer->captureProblem(), Platform::CaptureProblem::None);

    // The grant held throughout: the stored token opened the share again, no dialog.
    const QJsonArray selected = m_portal.calls(u"SelectSources"_s);
    QCOMPARE(restoreTokenSent(selected.last()), u"abc"_s);
    QCOMPARE(Storage::Preferences::instance().value(tokenKey).toString(), u"abc"_s);
    QVERIFY(m_capturer->isAvailable());
    QCOMPARE(m_availabilityChanges, awayForThreeTries ? 3 : 1);
    QCOMPARE(logged(u"ScreenCast session lost"_s), 0);
    QCOMPARE(logged(u"the grant is dropped"_s), 0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestScreenCastFrames)

#include "tst_screencastframes.moc"
