/*
 * Sets up and tears down what session-engine tests share. The constructor resets process-wide
 * singletons (app state, permission fakes, API timezone, endpoint override), notes where the log
 * ends, wipes the store and initializes a fresh SessionManager with the store and the fake
 * platform. Tests then drive the engine by moving the clock and invoking its private slots by
 * name.
 */
#include "SessionManagerFixture.h"

#include "FileFixtures.h"

#include "core/AppStateManager.h"
#include "networking/ApiEndpoint.h"
#include "services/tracking/PermissionService.h"
#include "storage/ApiTimezone.h"
#include "storage/Log.h"
#include "storage/Paths.h"

#include <QTest>
#include <QThreadPool>
#include <QTimeZone>
#include <QUrl>

namespace {

QString logText()
{
    return QString::fromUtf8(TestSupport::readFile(Platform::Paths::logFilePath()));
}

} // namespace

SessionManagerFixture::SessionManagerFixture(const QDateTime &start, Endpoint endpoint)
    : clock(start)
{
    Core::Log::install();
    // logLines reads only past this offset, so lines from earlier tests are ignored.
    m_logOffset = logText().size();
    Core::AppStateManager::instance().resetForSignOut();
    Services::PermissionService::instance().setScreenCapturer(nullptr);
    Services::PermissionService::instance().setInputMonitor(nullptr);
    Services::ApiTimezone::clear();
    if (endpoint == Endpoint::Stored)
        Networking::ApiEndpoint::saveOverride(QUrl(QStringLiteral("https://acme.example/api/v1/")));
    else
        Networking::ApiEndpoint::saveOverride(std::nullopt);
    store = std::make_unique<Storage::SQLiteStore>();
    store->clearAll();
    // Set after the override so the key follows the endpoint chosen just above.
    store->setDomainKey(Networking::ApiEndpoint::domainKey());
    m_engine = std::make_unique<Core::SessionManager>(Core::SessionManager::TestInstance());
    m_engine->initialize(store.get(), &platform);
}

SessionManagerFixture::~SessionManagerFixture()
{
    // The engine goes first because it was initialized with the store and platform that go after
    // it.
    m_engine.reset();
    // A view's read of the store may still run on the pool after the view is gone.
    QThreadPool::globalInstance()->waitForDone();
    store.reset();
    Networking::ApiEndpoint::saveOverride(std::nullopt);
    Services::ApiTimezone::clear();
}

void SessionManagerFixture::restartEngine()
{
    replaceEngineUninitialized();
    m_engine->initialize(store.get(), &platform);
}

void SessionManagerFixture::replaceEngineUninitialized()
{
    m_engine.reset();
    m_engine = std::make_unique<Core::SessionManager>(Core::SessionManager::TestInstance());
}

void SessionManagerFixture::advance(double seconds)
{
    // The clock counts milliseconds: 1.5 s becomes 1500, rounded to the nearest.
    clock.advance(qRound64(seconds * 1000.0));
}

void SessionManagerFixture::tick(double seconds)
{
    advance(seconds);
    invoke("onTick");
}

void SessionManagerFixture::invoke(const char *slot)
{
    // Runs the slot at once on this thread; an unknown name makes invokeMethod return false and
    // fails the test.
    QVERIFY(QMetaObject::invokeMethod(m_engine.get(), slot, Qt::DirectConnection));
}

QStringList SessionManagerFixture::logLines() const
{
    return logText().mid(m_logOffset).split(u'\n', Qt::SkipEmptyParts);
}

QDateTime at(const QString &localTime, const QByteArray &zone)
{
    const QDateTime moment = QDateTime::fromString(localTime, Qt::ISODateWithMs);
    // The date and time are read without a zone, placed in the named one and converted, e.g.
    // 23:59:59.500 in a UTC+7 zone gives 16:59:59.500 UTC.
    return QDateTime(moment.date(), moment.time(), QTimeZone(zone)).toUTC();
}
