#include "TestEnvironment.h"

#include "UploadFixture.h"

#include "models/StartSessionPayload.h"
#include "services/server/UploadDeliveryNotice.h"
#include "services/server/UploadService.h"
#include "services/server/UploadServiceTestHooks.h"
#include "storage/ApiTimezone.h"
#include "time/Clock.h"

#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(TestSupport::FakeHrFault)

using Services::UploadDeliveryNotice;
using Services::UploadService;
using Services::UploadServiceTestHooks;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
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

private:
    std::unique_ptr<Bench> m_bench;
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

CLOCKWARDEN_GUILESS_TEST_MAIN(TestUploadDeliveryNotice)

#include "tst_uploaddeliverynotice.moc"
