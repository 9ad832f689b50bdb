#include "TestEnvironment.h"

#include "UploadFixture.h"

#include "NginxGateway.h"

#include "models/HeartbeatPayload.h"
#include "models/StartSessionPayload.h"
#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "services/server/UploadDeliveryNotice.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "storage/ApiTimezone.h"
#include "time/Clock.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(TestSupport::FakeHrFault)

using Services::UploadDeliveryNotice;
using Services::UploadService;
using Services::UploadServiceTestHooks;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::NginxGateway;
using namespace UploadFixture;
using namespace Qt::StringLiterals;

namespace {

UploadService &service()
{
    return UploadService::instance();
}

int pass()
{
    return UploadServiceTestHooks::processQueue(service());
}

QByteArray startBody(const Models::Session &session)
{
    return Models::StartSessionPayload::build(session, Services::ApiTimezone::zone());
}

// "14:05" for a moment of today, as the notice writes it.
QString clockTime(const QDateTime &moment)
{
    return moment.toLocalTime().toString(u"HH:mm"_s);
}

} // namespace

// What the user is told when nothing reaches the company: the stand-in holds the queue off with
// the answers a busy service or a gateway gives, and the program's clock runs past the limit.
class TestUploadDeliveryNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void toldAfterTenQuietMinutesUntilDeliveryResumes_data();
    void toldAfterTenQuietMinutesUntilDeliveryResumes();
    void nothingToldWhileNothingWaits();
    void kindThatStopsIsNamedWhileOtherWorkGoes_data();
    void kindThatStopsIsNamedWhileOtherWorkGoes();
    void countsFromTheOldestWaitingWorkAfterARestart();
    void readOnTheGuiThreadWhileTheWorkerDelivers();

private:
    std::unique_ptr<Bench> m_bench;
    std::unique_ptr<NginxGateway> m_gateway;
    std::unique_ptr<LogReader> m_log;
};

void TestUploadDeliveryNotice::initTestCase()
{
    prepareProcess();
    m_log = std::make_unique<LogReader>();
}

void TestUploadDeliveryNotice::init()
{
    m_bench = std::make_unique<Bench>();
    QVERIFY(m_bench->start());
    m_log->mark();
}

void TestUploadDeliveryNotice::cleanup()
{
    service().stop();
    Networking::APIClient::setAbortRequested(false);
    UploadServiceTestHooks::setStopRequested(service(), false);
    m_gateway.reset();
    m_bench.reset();
}

void TestUploadDeliveryNotice::toldAfterTenQuietMinutesUntilDeliveryResumes_data()
{
    QTest::addColumn<FakeHrFault>("fault");
    FakeHrFault hold = FakeHrFault::answer(429).repeated(-1);
    hold.retryAfter = "7200";
    QTest::newRow("the service asks for two hours' rest") << hold;
    QTest::newRow("the service fails") << FakeHrFault::answer(503).repeated(-1);
    QTest::newRow("a gateway's refusal page")
            << FakeHrFault::answer(403, "<html>Forbidden</html>", "text/html").repeated(-1);
}

void TestUploadDeliveryNotice::toldAfterTenQuietMinutesUntilDeliveryResumes()
{
    QFETCH(FakeHrFault, fault);
    UploadDeliveryNotice notice(service());
    QSignalSpy changes(&notice, &UploadDeliveryNotice::textChanged);
    const Models::Session first = UploadFixture::session();
    // A delivery at a known moment: the last one before the trouble.
    QCOMPARE(service().uploadHeartbeatNow(first), UploadService::HeartbeatResult::Ok);
    const QDateTime lastDelivery = Time::Clock::nowUtc();
    advanceClock(60);
    m_bench->server.addFault(FakeHrRoute::Any, fault);
    service().enqueueSessionStart(UploadFixture::session());

    // Nine and a half minutes of refusals: the user is not troubled yet.
    const qint64 start = Time::Clock::elapsedMsecs();
    while (Time::Clock::elapsedMsecs() - start < 570 * 1000) {
        pass();
        advanceClock(30);
        notice.refresh();
    }
    QCOMPARE(notice.text(), QString());
    QCOMPARE(changes.count(), 0);
    advanceClock(60);
    pass();
    notice.refresh();

    // Told in the user's words, with the last delivery's time on the user's clock.
    QCOMPARE(changes.count(), 1);
    QVERIFY2(notice.text().startsWith(
                     u"Your tracked work has not reached your company since %1."_s.arg(
                             lastDelivery.toLocalTime().toString(u"HH:mm"_s))),
             qPrintable(notice.text()));
    QCOMPARE(queuedCount(), 1);

    // The trouble ends: the first delivery takes the notice away.
    m_bench->server.clearFaults();
    advanceClock(3601);
    pass();
    QCOMPARE(queuedCount(), 0);
    QTRY_COMPARE(notice.text(), QString());
    QCOMPARE(changes.count(), 2);
}

void TestUploadDeliveryNotice::nothingToldWhileNothingWaits()
{
    UploadDeliveryNotice notice(service());
    // An hour with nothing to send, then work that goes at once: nothing to tell.
    advanceClock(3600);
    notice.refresh();
    service().enqueueSessionStart(UploadFixture::session());
    notice.refresh();
    QCOMPARE(notice.text(), QString());
    pass();
    QCOMPARE(queuedCount(), 0);
    notice.refresh();
    QCOMPARE(notice.text(), QString());
}

void TestUploadDeliveryNotice::kindThatStopsIsNamedWhileOtherWorkGoes_data()
{
    QTest::addColumn<QString>("refusedPath");
    // The queue's type and the sentence of each kind the user must be told of, in order.
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QStringList>("sentences");
    const QString screenshots = u"Screenshots have not reached your company since %1."_s;
    const QString activity = u"Your activity levels have not reached your company since %1."_s;
    // A web filter that refuses image uploads; one that refuses the activity batches, behind
    // which the screenshots wait too.
    QTest::newRow("nginx's 403 to screenshots")
            << u"/screenshots$"_s << QStringList{ u"screenshot"_s } << QStringList{ screenshots };
    QTest::newRow("nginx's 403 to activity")
            << u"/segments/batch$"_s << QStringList{ u"screenshot"_s, u"activitySegment"_s }
            << QStringList{ screenshots, activity };
}

void TestUploadDeliveryNotice::kindThatStopsIsNamedWhileOtherWorkGoes()
{
    QFETCH(QString, refusedPath);
    QFETCH(QStringList, types);
    QFETCH(QStringList, sentences);
    m_gateway = std::make_unique<NginxGateway>(m_bench->server.origin());
    QVERIFY2(m_gateway->start(u"location ~ %1 { return 403; }"_s.arg(refusedPath)),
             qPrintable(m_gateway->failure()));
    Networking::ApiEndpoint::saveOverride(m_gateway->baseUrl());
    UploadDeliveryNotice notice(service());
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(
            task(Models::UploadTaskType::startSession, session.id, startBody(session)));
    pass();

    // Eleven minutes of tracking: each minute a capture, its live heartbeat (which gets through)
    // and the activity figures; the gateway refuses one kind.
    QStringList texts;
    QString expected;
    for (int minute = 0; minute < 11; ++minute) {
        QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Ok);
        captureFile(session.id, u"2025-03-04T09-%1-00+07-00"_s.arg(minute, 2, 10, QChar(u'0')));
        service().enqueueScreenshotsForSession(session.id);
        m_bench->store->upsertActivitySegment(u"2025-03-04"_s, minute, 300, 400, 10, 20);
        pass();
        if (minute == 0) {
            for (qsizetype kind = 0; kind < types.size(); ++kind) {
                const double queued = sql(u"SELECT MIN(created_at) FROM upload_queue WHERE type "
                                          "= '%1';"_s.arg(types.at(kind)))
                                              .value(0)
                                              .toDouble();
                expected += sentences.at(kind).arg(clockTime(
                                    QDateTime::fromMSecsSinceEpoch(qRound64(queued * 1000))))
                            + u' ';
            }
        }
        advanceClock(60);
        notice.refresh();
        texts.append(notice.text());
    }

    // Not before ten minutes; then in the user's words, naming the kinds that did not get through.
    QCOMPARE(texts.mid(0, 9), QStringList(9, QString()));
    QCOMPARE(notice.text(),
             expected
                     + u"They are kept on this computer and sent once your company accepts "
                       "them."_s);

    // The gateway lets them through: their first delivery takes the notice away.
    QVERIFY(m_gateway->setRules({}));
    QCOMPARE(service().uploadHeartbeatNow(session), UploadService::HeartbeatResult::Ok);
    pass();
    notice.refresh();
    QCOMPARE(notice.text(), QString());
}

void TestUploadDeliveryNotice::countsFromTheOldestWaitingWorkAfterARestart()
{
    // Queued nine minutes before this run began; the service cannot be reached now.
    const QDateTime queued = Time::Clock::nowUtc().addSecs(-9 * 60);
    const Models::Session session = UploadFixture::session();
    m_bench->store->enqueueUpload(task(Models::UploadTaskType::startSession, session.id,
                                       startBody(session), std::nullopt, queued));
    m_bench->server.stopListening();
    UploadDeliveryNotice notice(service());
    const int rounds = UploadServiceTestHooks::workerRounds();

    service().start(m_bench->store.get());
    QTRY_VERIFY(UploadServiceTestHooks::workerRounds() > rounds);
    service().stop();
    advanceClock(61);
    notice.refresh();

    // Ten minutes since the work was queued, one since the run began: the user is told.
    QCOMPARE(notice.text(),
             u"Your tracked work has not reached your company since %1. It is kept on this "
             "computer and sent when the company can be reached."_s.arg(clockTime(queued)));
}

void TestUploadDeliveryNotice::readOnTheGuiThreadWhileTheWorkerDelivers()
{
    constexpr int tasks = 60;
    const Models::Session session = UploadFixture::session();
    const QByteArray stop
            = Models::buildHeartbeatPayload(session, u"completed"_s, Services::ApiTimezone::zone());
    for (int n = 0; n < tasks; ++n) {
        m_bench->store->enqueueUpload(task(Models::UploadTaskType::heartbeat, session.id, stop));
        m_bench->store->enqueueUpload(
                task(Models::UploadTaskType::screenshot, session.id, std::nullopt,
                     captureFile(session.id, u"2025-03-04T09-15-00+07-00"_s, n)));
    }
    UploadDeliveryNotice notice(service());

    // The worker writes the state at every delivery and look while this thread reads it as fast
    // as it can: every copy is whole, each moment's two clocks read together.
    const qint64 offset = Time::Clock::wallMsecs() - Time::Clock::elapsedMsecs();
    service().start(m_bench->store.get());
    const QDeadlineTimer deadline(120000);
    int reads = 0;
    while (m_bench->server.requestCount(FakeHrRoute::Screenshots) < tasks
           && !deadline.hasExpired()) {
        const Services::UploadDelivery delivery = service().delivery();
        for (const Services::UploadDelivery::Work &work : delivery.work) {
            if (work.lastDeliveredAt) {
                QVERIFY(qAbs(work.lastDeliveredAt->toMSecsSinceEpoch() - work.lastDeliveredElapsedMs
                             - offset)
                        < 1000);
            }
        }
        UploadDeliveryNotice::textFor(delivery, Time::Clock::elapsedMsecs(), Time::Clock::nowUtc());
        ++reads;
    }

    QCOMPARE(m_bench->server.requestCount(FakeHrRoute::Screenshots), tasks);
    QVERIFY(reads > tasks);
    // The worker's news reaches the notice on this thread: nothing waits, nothing to tell.
    QTRY_VERIFY(!service().delivery().workWaiting());
    QTRY_COMPARE(notice.text(), QString());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestUploadDeliveryNotice)

#include "tst_uploaddeliverynotice.moc"
