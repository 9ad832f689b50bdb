#include "TestEnvironment.h"

#include "FreshXdgRoot.h"
#include "SelfProcess.h"
#include "SyncCalls.h"
#include "storage/Paths.h"
#include "storage/Preferences.h"
#include "storage/StoreTestHooks.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace Storage;

namespace {

const QUuid sessionId = QUuid(u"0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11"_s);
namespace SyncCalls = TestSupport::SyncCalls;
constexpr char kWriteAndExitRole[] = "--write-and-exit";
// Prints the file's value once the application object is gone, before the process exits: what a
// caller that removes the folder then (as the tests' environment does) would find.
constexpr char kWriteAndCloseAppRole[] = "--write-and-close-app";
// Refreshes the marker three times, each written, then dies as kill -9 ends a program.
constexpr char kRefreshMarkersAndDieRole[] = "--refresh-markers-and-die";
const QDateTime markerStart(QDate(2026, 12, 14), QTime(9, 0, 0, 125), Qt::UTC);
// QSettings' lock file, written (and synced) first in every write of the file.
const QRegularExpression preferencesLock(u"/preferences\\.ini\\.lock$"_s);
// The session's own heartbeat marker file.
const QRegularExpression markerFile(u"/heartbeats/"_s + sessionId.toString(QUuid::WithoutBraces)
                                    + u"$"_s);

using Change = std::function<void()>;

// The lines of each [section] of an INI file, in file order.
QMap<QString, QStringList> iniSections(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QMap<QString, QStringList> sections;
    QString current;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.startsWith(u'[') && line.endsWith(u']'))
            current = line.mid(1, line.size() - 2);
        else
            sections[current].append(line);
    }
    return sections;
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void writesIniLayout();
    void writesReachTheFile();
    void callerWaitsForNoDisk_data();
    void callerWaitsForNoDisk();
    void changesDuringAWriteGoInTheNextOne();
    void exitWritesEveryChange_data();
    void exitWritesEveryChange();
    void rewritesTheFileOnlyForAChange_data();
    void rewritesTheFileOnlyForAChange();
    void createsUpperCaseDeviceIdOnce();
    void readsLowerCaseDeviceIdAsUpperCase();
    void givesConcurrentFirstCallersOneDeviceId();
    void namesHeartbeatMarkerBySession();
    void readsHeartbeatBackToTheMillisecond_data();
    void readsHeartbeatBackToTheMillisecond();
    void readsUnusableHeartbeatAsNone_data();
    void readsUnusableHeartbeatAsNone();
    void clearsHeartbeat();
    void refreshesTheIniFileMarkerOnceInTen();
    void killedRunLeavesItsLatestMarker();
    void refreshesTheIniFileWhereNoMarkerFileCanBe();
    void savesAndClearsUserProfile();
    void readsDailyTargetDefault();
    void showsOneThreadsWriteToAnother();
    void leavesNoEventQueuedByWrites();

private:
    QString preferencesPath() const { return m_root->configDir() + "/preferences.ini"_L1; }

    std::unique_ptr<FreshXdgRoot> m_root;
};

void TestPreferences::init()
{
    m_root = std::make_unique<FreshXdgRoot>();
    PreferencesTestHooks::reopen();
}

void TestPreferences::cleanup()
{
    SyncCalls::release();
    // Nothing of this test is written after its root is gone.
    Preferences::instance().sync();
    m_root.reset();
}

void TestPreferences::writesIniLayout()
{
    Preferences &preferences = Preferences::instance();
    preferences.setValue(PreferenceKeys::palette, u"dusk"_s);
    preferences.setValue(PreferenceKeys::dailyTargetSeconds, 27000);
    preferences.setValue(PreferenceKeys::screencastRestoreToken, u"token-1"_s);
    const QString id = deviceId();
    preferences.sync();

    const QMap<QString, QStringList> sections = iniSections(preferencesPath());

    QCOMPARE(sections.keys(), QStringList({ u"General"_s, u"wayland"_s }));
    QCOMPARE(sections.value(u"General"_s),
             QStringList({ u"com.tembrix.clockwarden.device_id="_s + id,
                           u"com.tembrix.clockwarden.palette=dusk"_s,
                           u"dailyTargetSeconds=27000"_s }));
    QCOMPARE(sections.value(u"wayland"_s), QStringList({ u"screencast_restore_token=token-1"_s }));
}

void TestPreferences::writesReachTheFile()
{
    Preferences::instance().setValue(PreferenceKeys::apiBaseUrl, u"https://acme.example/"_s);
    Preferences::instance().setValue(PreferenceKeys::lastSelectedCompanyEndpoint, u"x"_s);
    Preferences::instance().remove(PreferenceKeys::lastSelectedCompanyEndpoint);
    Preferences::instance().sync();

    const QSettings reader(preferencesPath(), QSettings::IniFormat);
    QCOMPARE(reader.value(PreferenceKeys::apiBaseUrl).toString(), u"https://acme.example/"_s);
    QVERIFY(!reader.contains(PreferenceKeys::lastSelectedCompanyEndpoint));
    QVERIFY(Preferences::instance().contains(PreferenceKeys::apiBaseUrl));
}

void TestPreferences::callerWaitsForNoDisk_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("key");
    // The file whose sync the writer waits for first.
    QTest::addColumn<QRegularExpression>("synced");
    QTest::newRow("a value") << Change(
            [] { Preferences::instance().setValue(PreferenceKeys::dailyTargetSeconds, 27000); })
                             << QString(PreferenceKeys::dailyTargetSeconds) << preferencesLock;
    QTest::newRow("a heartbeat marker")
            << Change([] { setLastHeartbeat(sessionId, QDateTime::currentDateTimeUtc()); })
            << heartbeatMarkerKey(sessionId) << markerFile;
    QTest::newRow("the device identifier")
            << Change([] { deviceId(); }) << QString(PreferenceKeys::deviceId) << preferencesLock;
}

void TestPreferences::callerWaitsForNoDisk()
{
    QFETCH(Change, change);
    QFETCH(QString, key);
    QFETCH(QRegularExpression, synced);
    // A disk that never finishes a sync, for every thread but this one.
    SyncCalls::clear();
    SyncCalls::hold();

    change();

    // The caller has its value at once and waited for no sync ...
    QVERIFY(Preferences::instance().contains(key));
    QCOMPARE(SyncCalls::callsOnThisThread().size(), 0);
    // ... while the writer's write of the file is what waits.
    QVERIFY(SyncCalls::waitForCallElsewhere(synced));
    SyncCalls::release();
    Preferences::instance().sync();
    QVERIFY(QSettings(preferencesPath(), QSettings::IniFormat).contains(key));
}

void TestPreferences::changesDuringAWriteGoInTheNextOne()
{
    Preferences &preferences = Preferences::instance();
    SyncCalls::clear();
    SyncCalls::hold();
    preferences.setValue(PreferenceKeys::palette, u"dusk"_s);
    // The first write waits in its sync while three more changes come.
    QVERIFY(SyncCalls::waitForCallElsewhere(preferencesLock));
    setLastHeartbeat(sessionId, QDateTime::currentDateTimeUtc());
    preferences.setValue(PreferenceKeys::dailyTargetSeconds, 27000);
    preferences.remove(PreferenceKeys::palette);

    SyncCalls::release();
    preferences.sync();

    // Two writes of the file in all, each one lock file and one new file.
    QCOMPARE(SyncCalls::callsElsewhereFor(preferencesLock).size(), 2);
    const QSettings reader(preferencesPath(), QSettings::IniFormat);
    QVERIFY(!reader.contains(PreferenceKeys::palette));
    QVERIFY(reader.contains(heartbeatMarkerKey(sessionId)));
    QCOMPARE(reader.value(PreferenceKeys::dailyTargetSeconds).toInt(), 27000);
}

void TestPreferences::exitWritesEveryChange_data()
{
    QTest::addColumn<QString>("role");
    QTest::addRow("at exit") << QString::fromLatin1(kWriteAndExitRole);
    QTest::addRow("when the application object goes") << QString::fromLatin1(kWriteAndCloseAppRole);
}

void TestPreferences::exitWritesEveryChange()
{
    QFETCH(QString, role);
    // A child that changes a value and ends at once, as the program does at its normal exit.
    const TestSupport::SelfProcessResult child = TestSupport::runSelf({ role });

    QVERIFY(child.finished);
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(QSettings(preferencesPath(), QSettings::IniFormat)
                     .value(PreferenceKeys::palette)
                     .toString(),
             u"written-at-exit"_s);
    if (role == QLatin1StringView(kWriteAndCloseAppRole))
        QCOMPARE(child.standardOutput.trimmed(), "written-at-exit");
    QVERIFY2(!child.standardError.contains("QMutex"), child.standardError.constData());
}

void TestPreferences::rewritesTheFileOnlyForAChange_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("rewritten");
    QTest::newRow("the same value again") << Change([] {
        Preferences::instance().setValue(PreferenceKeys::apiTimezoneIdentifier, u"Asia/Bangkok"_s);
    }) << false;
    QTest::newRow("a key removed that is not there")
            << Change([] { Preferences::instance().remove(PreferenceKeys::userName); }) << false;
    QTest::newRow("names cleared that were never saved")
            << Change([] { clearUserProfile(); }) << false;
    QTest::newRow("a group removed with nothing in it")
            << Change([] { Preferences::instance().remove(u"wayland"_s); }) << false;
    QTest::newRow("another value") << Change([] {
        Preferences::instance().setValue(PreferenceKeys::apiTimezoneIdentifier, u"Europe/Paris"_s);
    }) << true;
    QTest::newRow("a key removed that is there")
            << Change([] { Preferences::instance().remove(PreferenceKeys::apiTimezoneIdentifier); })
            << true;
}

void TestPreferences::rewritesTheFileOnlyForAChange()
{
    QFETCH(Change, change);
    QFETCH(bool, rewritten);
    // Every write replaces the file with a new one: its inode tells whether it was written.
    const auto inode = [this] {
        struct stat info = {};
        return ::stat(QFile::encodeName(preferencesPath()).constData(), &info) == 0 ? info.st_ino
                                                                                    : ino_t(0);
    };
    Preferences &preferences = Preferences::instance();
    preferences.setValue(PreferenceKeys::apiTimezoneIdentifier, u"Asia/Bangkok"_s);
    preferences.sync();
    const ino_t written = inode();
    QVERIFY(written != 0);

    change();
    preferences.sync();

    QCOMPARE(inode() != written, rewritten);
    const QSettings reader(preferencesPath(), QSettings::IniFormat);
    QCOMPARE(reader.value(PreferenceKeys::apiTimezoneIdentifier),
             preferences.value(PreferenceKeys::apiTimezoneIdentifier));
}

void TestPreferences::createsUpperCaseDeviceIdOnce()
{
    const QString id = deviceId();

    static const QRegularExpression upperUuid(u"^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"_s);
    QVERIFY2(upperUuid.match(id).hasMatch(), qPrintable(id));
    QCOMPARE(deviceId(), id);
    Preferences::instance().sync();
    const QSettings freshSettings(preferencesPath(), QSettings::IniFormat);
    QCOMPARE(freshSettings.value(PreferenceKeys::deviceId).toString(), id);
    PreferencesTestHooks::reopen();
    QCOMPARE(deviceId(), id);
}

void TestPreferences::readsLowerCaseDeviceIdAsUpperCase()
{
    const QString stored = u"0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11"_s;
    {
        QSettings writer(preferencesPath(), QSettings::IniFormat);
        writer.setValue(PreferenceKeys::deviceId, stored);
    }
    PreferencesTestHooks::reopen();

    QCOMPARE(deviceId(), stored.toUpper());

    const QSettings reader(preferencesPath(), QSettings::IniFormat);
    QCOMPARE(reader.value(PreferenceKeys::deviceId).toString(), stored);
}

void TestPreferences::givesConcurrentFirstCallersOneDeviceId()
{
    // Several rounds, each on a fresh file, to give an unguarded check-then-create a chance to
    // race.
    for (int round = 0; round < 20; ++round) {
        FreshXdgRoot root;
        PreferencesTestHooks::reopen();
        QString first;
        QString second;
        std::latch start(2);
        std::thread a([&] {
            start.arrive_and_wait();
            first = deviceId();
        });
        std::thread b([&] {
            start.arrive_and_wait();
            second = deviceId();
        });
        a.join();
        b.join();
        Preferences::instance().sync();

        QCOMPARE(first, second);
        QCOMPARE(QSettings(root.configDir() + "/preferences.ini"_L1, QSettings::IniFormat)
                         .value(PreferenceKeys::deviceId)
                         .toString(),
                 first);
    }
}

void TestPreferences::namesHeartbeatMarkerBySession()
{
    QCOMPARE(heartbeatMarkerKey(sessionId),
             u"com.tembrix.clockwarden.heartbeat.0b5c7e0e-3f57-4e1a-9d55-3a0c4f0f7a11"_s);
}

void TestPreferences::readsHeartbeatBackToTheMillisecond_data()
{
    QTest::addColumn<QDateTime>("moment");

    QTest::newRow("a moment with milliseconds")
            << QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 123), Qt::UTC);
    // seconds * 1000 lands just below this moment's millisecond.
    QTest::newRow("a moment whose product falls short")
            << QDateTime::fromMSecsSinceEpoch(2198518506693, Qt::UTC);
}

void TestPreferences::readsHeartbeatBackToTheMillisecond()
{
    QFETCH(QDateTime, moment);
    setLastHeartbeat(sessionId, moment);
    PreferencesTestHooks::reopen(); // read back from the file's text form

    const std::optional<QDateTime> read = lastHeartbeat(sessionId);

    QVERIFY(read);
    QCOMPARE(*read, moment);
    QCOMPARE(read->timeSpec(), Qt::UTC);
}

void TestPreferences::readsUnusableHeartbeatAsNone_data()
{
    QTest::addColumn<QVariant>("stored");

    QTest::newRow("missing marker") << QVariant();
    QTest::newRow("zero") << QVariant(0.0);
    QTest::newRow("negative") << QVariant(-12.5);
    QTest::newRow("text that is not a number") << QVariant(u"soon"_s);
    QTest::newRow("not a finite number") << QVariant(u"nan"_s);
}

void TestPreferences::readsUnusableHeartbeatAsNone()
{
    QFETCH(QVariant, stored);
    if (stored.isValid()) {
        QSettings writer(preferencesPath(), QSettings::IniFormat);
        writer.setValue(heartbeatMarkerKey(sessionId), stored);
    }
    PreferencesTestHooks::reopen();

    QCOMPARE(lastHeartbeat(sessionId), std::nullopt);
}

void TestPreferences::clearsHeartbeat()
{
    // The second refresh has a marker file of its own.
    setLastHeartbeat(sessionId, markerStart);
    setLastHeartbeat(sessionId, markerStart.addSecs(60));

    clearLastHeartbeat(sessionId);

    QCOMPARE(lastHeartbeat(sessionId), std::nullopt);
    Preferences::instance().sync();
    QVERIFY(!QSettings(preferencesPath(), QSettings::IniFormat)
                     .contains(heartbeatMarkerKey(sessionId)));
    QVERIFY(!QFileInfo::exists(m_root->configDir() + u"/heartbeats/"_s
                               + sessionId.toString(QUuid::WithoutBraces)));
    PreferencesTestHooks::reopen();
    QCOMPARE(lastHeartbeat(sessionId), std::nullopt);
}

void TestPreferences::refreshesTheIniFileMarkerOnceInTen()
{
    // A tracked session's minutes: each refresh goes to the disk as it comes.
    SyncCalls::clear();
    for (int minute = 0; minute < 25; ++minute) {
        setLastHeartbeat(sessionId, markerStart.addSecs(60 * minute));
        Preferences::instance().sync();
    }

    // The INI file, its lock file and a new file each time, for the first, the 11th, the 21st;
    // the marker file, one small write, for every one.
    QCOMPARE(SyncCalls::callsElsewhereFor(preferencesLock).size(), 3);
    QCOMPARE(SyncCalls::callsElsewhereFor(markerFile).size(), 25);
    QCOMPARE(QSettings(preferencesPath(), QSettings::IniFormat)
                     .value(heartbeatMarkerKey(sessionId))
                     .toDouble(),
             double(markerStart.addSecs(60 * 20).toMSecsSinceEpoch()) / 1000.0);
    QCOMPARE(lastHeartbeat(sessionId), markerStart.addSecs(60 * 24));
    PreferencesTestHooks::reopen();
    QCOMPARE(lastHeartbeat(sessionId), markerStart.addSecs(60 * 24));
}

void TestPreferences::killedRunLeavesItsLatestMarker()
{
    const TestSupport::SelfProcessResult child
            = TestSupport::runSelf({ QString::fromLatin1(kRefreshMarkersAndDieRole) });

    QVERIFY(child.finished);
    QCOMPARE(child.exitStatus, QProcess::CrashExit);
    // The next run ends the session's open interval at the last refresh, not at the INI file's
    // older one.
    PreferencesTestHooks::reopen();
    QCOMPARE(lastHeartbeat(sessionId), markerStart.addSecs(120));
    QCOMPARE(QSettings(preferencesPath(), QSettings::IniFormat)
                     .value(heartbeatMarkerKey(sessionId))
                     .toDouble(),
             double(markerStart.toMSecsSinceEpoch()) / 1000.0);
}

void TestPreferences::refreshesTheIniFileWhereNoMarkerFileCanBe()
{
    // A plain file where the markers' folder belongs: no marker file can be made, not even by
    // root.
    QVERIFY(QDir().mkpath(m_root->configDir()));
    QVERIFY(QFile(m_root->configDir() + u"/heartbeats"_s).open(QIODevice::WriteOnly));

    for (int minute = 0; minute < 3; ++minute)
        setLastHeartbeat(sessionId, markerStart.addSecs(60 * minute));
    Preferences::instance().sync();

    QCOMPARE(QSettings(preferencesPath(), QSettings::IniFormat)
                     .value(heartbeatMarkerKey(sessionId))
                     .toDouble(),
             double(markerStart.addSecs(120).toMSecsSinceEpoch()) / 1000.0);
    PreferencesTestHooks::reopen();
    QCOMPARE(lastHeartbeat(sessionId), markerStart.addSecs(120));
}

void TestPreferences::savesAndClearsUserProfile()
{
    saveUserProfile(u"Ada"_s, u"Acme"_s);
    QCOMPARE(savedUserName(), u"Ada"_s);
    QCOMPARE(savedCompanyName(), u"Acme"_s);

    saveUserProfile(QString(), std::nullopt);
    QCOMPARE(savedUserName(), std::nullopt);
    QCOMPARE(savedCompanyName(), std::nullopt);
    QVERIFY(Preferences::instance().contains(PreferenceKeys::userName));
    QVERIFY(!Preferences::instance().contains(PreferenceKeys::companyName));

    saveUserProfile(u"Ada"_s, u"Acme"_s);
    clearUserProfile();
    QVERIFY(!Preferences::instance().contains(PreferenceKeys::userName));
    QVERIFY(!Preferences::instance().contains(PreferenceKeys::companyName));
}

void TestPreferences::readsDailyTargetDefault()
{
    QCOMPARE(Preferences::instance()
                     .value(PreferenceKeys::dailyTargetSeconds,
                            PreferenceKeys::dailyTargetSecondsDefault)
                     .toInt(),
             28800);
}

void TestPreferences::showsOneThreadsWriteToAnother()
{
    std::thread writer(
            [] { Preferences::instance().setValue(PreferenceKeys::palette, u"night"_s); });
    writer.join();

    QCOMPARE(Preferences::instance().value(PreferenceKeys::palette).toString(), u"night"_s);
}

void TestPreferences::leavesNoEventQueuedByWrites()
{
    // Each change asks QSettings for a deferred sync; with no thread to deliver those requests they
    // would pile up for the life of the process.
    for (int i = 0; i < 20; ++i) {
        Preferences::instance().setValue(PreferenceKeys::palette, QString::number(i));
        setLastHeartbeat(sessionId, QDateTime::currentDateTimeUtc());
        clearLastHeartbeat(sessionId);
    }
    std::thread writer([] { saveUserProfile(u"Ada"_s, std::nullopt); });
    writer.join();
    deviceId();
    Preferences::instance().sync();

    QCOMPARE(PreferencesTestHooks::deliverQueuedEvents(), 0);
    QCOMPARE(Preferences::instance().value(PreferenceKeys::palette).toString(), u"19"_s);
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], kWriteAndExitRole) == 0) {
        QCoreApplication app(argc, argv);
        // The first change starts the writer; the second is made while it writes the first.
        Preferences::instance().setValue(PreferenceKeys::palette, u"first"_s);
        Preferences::instance().setValue(PreferenceKeys::palette, u"written-at-exit"_s);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], kWriteAndCloseAppRole) == 0) {
        {
            QCoreApplication app(argc, argv);
            Preferences::instance().setValue(PreferenceKeys::palette, u"first"_s);
            Preferences::instance().setValue(PreferenceKeys::palette, u"written-at-exit"_s);
        }
        const QSettings file(Platform::Paths::configDir() + "/preferences.ini"_L1,
                             QSettings::IniFormat);
        std::printf("%s\n", qPrintable(file.value(PreferenceKeys::palette).toString()));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], kRefreshMarkersAndDieRole) == 0) {
        QCoreApplication app(argc, argv);
        for (int minute = 0; minute < 3; ++minute) {
            setLastHeartbeat(sessionId, markerStart.addSecs(60 * minute));
            Preferences::instance().sync();
        }
        std::raise(SIGKILL);
    }
    return TestSupport::runTest<QCoreApplication, TestPreferences>(argc, argv);
}
#include "tst_preferences.moc"
