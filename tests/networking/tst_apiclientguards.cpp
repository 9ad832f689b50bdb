/*
 * Tests that API calls and guarded image fetches refuse redirects to another origin, follow
 * same-origin redirects with the same method, body and bearer token, refuse redirects that would
 * turn a POST into a body-less GET, stop at endless redirects and cap answers at
 * ReplyGuard::maximumAnswerBytes. Two fake servers take part: m_server is the API that the
 * endpoint override points at, and m_other is a second host whose request count shows any leak.
 * init resets both servers, points the client at m_server and signs in, so each row starts with a
 * fresh token and empty request counts. Each call goes through send, which uses shapeOf to know
 * which fake route it hits. The onWorker column makes callOn run the call on a worker thread
 * instead.
 */
#include "TestEnvironment.h"

#include "ApiClientFixture.h"
#include "FakeHrServer.h"

#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"
#include "networking/ReplyGuard.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Networking::APIClient;
using Networking::APIError;
using Networking::APIResponse;
using Networking::ReplyGuard;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using namespace Qt::StringLiterals;

namespace {

// The calls that carry something worth stealing: credentials, the bearer token, a screenshot.
enum class Call { SignIn, SignedInGet, SignedInPost, Upload };

// Pairs the fake server route a call lands on with its path relative to the API base, so tests can
// count requests per route and build redirect targets from the path.
struct CallShape
{
    FakeHrRoute route;
    QString path;
};

CallShape shapeOf(Call call)
{
    // Upload breaks out of the switch and takes the final return, so every path through the
    // function returns a value.
    switch (call) {
    case Call::SignIn:
        return { FakeHrRoute::SignIn, u"authentication/singleLogin"_s };
    case Call::SignedInGet:
        return { FakeHrRoute::Configuration, u"hr/clockwarden/employees/config"_s };
    case Call::SignedInPost:
        return { FakeHrRoute::SessionStart, u"hr/clockwarden/employees/sessions/start"_s };
    case Call::Upload:
        break;
    }
    return { FakeHrRoute::Screenshots,
             u"hr/clockwarden/employees/sessions/5B3C9A4E-0000-4000-8000-000000000001/"
             u"screenshots"_s };
}

// Sign-in passes false for both trailing flags while the signed-in calls pass true; the paths
// always come from shapeOf, so each request lands on the route that the tests count.
APIResponse send(Call call)
{
    APIClient &client = APIClient::instance();
    const QString path = shapeOf(call).path;
    switch (call) {
    case Call::SignIn:
        return client.postJson(path,
                               QJsonObject{ { u"email"_s, u"ada@example.com"_s },
                                            { u"password"_s, u"correct horse"_s } },
                               false, false);
    case Call::SignedInGet:
        return client.get(path, true, true);
    case Call::SignedInPost:
        return client.postJson(path,
                               QJsonObject{ { u"device_uuid"_s, u"D1"_s },
                                            { u"session_uuid"_s, u"S1"_s },
                                            { u"task_id"_s, 1 },
                                            { u"started_at"_s, u"2026-01-05T09:00:00Z"_s } },
                               true, true);
    case Call::Upload:
        break;
    }
    // The hand-built multipart body has a single part named screenshots[] and is closed with the
    // boundary followed by "--"; its delimiters must use the same boundary that is passed to
    // postMultipart.
    const QByteArray boundary = "Boundary-guards";
    return client.postMultipart(
            path,
            "--" + boundary
                    + "\r\nContent-Disposition: form-data; name=\"screenshots[]\"; "
                      "filename=\"a.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8jpeg\r\n--"
                    + boundary + "--\r\n",
            boundary, true, true);
}

// Waits for a guarded image reply to end; the reply is deleted with the returned owner.
std::unique_ptr<QNetworkReply> fetchImage(QNetworkAccessManager &manager, const QUrl &url)
{
    // ReplyGuard::get can return null, which the scheme test reads as a fetch refused before
    // anything was sent.
    std::unique_ptr<QNetworkReply> reply(ReplyGuard::get(manager, url));
    // Null replies and replies that are already finished skip the wait. After 30 seconds the reply
    // is returned even if it is still unfinished.
    if (reply && !reply->isFinished())
        QSignalSpy(reply.get(), &QNetworkReply::finished).wait(30000);
    return reply;
}

} // namespace

// Lets Call serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Call)

class TestAPIClientGuards : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void redirectToAnotherOriginFailsAndSendsNothingThere_data();
    void redirectToAnotherOriginFailsAndSendsNothingThere();
    void redirectWithinTheOriginIsFollowed_data();
    void redirectWithinTheOriginIsFollowed();
    void redirectThatWouldDropThePostFails_data();
    void redirectThatWouldDropThePostFails();
    void endlessRedirectsWithinTheOriginFail();
    void answerBeyond32MiBFails_data();
    void answerBeyond32MiBFails();
    void originsDifferInSchemeHostOrPort_data();
    void originsDifferInSchemeHostOrPort();
    void imagesAreFetchedOnlyFromWebAddresses_data();
    void imagesAreFetchedOnlyFromWebAddresses();
    void imageFetchIsRefusedElsewhereOrBeyond32MiB_data();
    void imageFetchIsRefusedElsewhereOrBeyond32MiB();

private:
    // The API host the endpoint override points at; its recorded requests are what most tests
    // count.
    FakeHrServer m_server;
    // Another host: whatever reaches it has leaked.
    FakeHrServer m_other;
    MemoryCredentialStore m_credentials;
    // A token store kept in memory, handed to the client in initTestCase; as a member it outlives
    // every call the tests make.
    Storage::TokenStore m_tokens{ &m_credentials };
};

void TestAPIClientGuards::initTestCase()
{
    // Both servers start once for the whole test case; if either fails to start, the remaining
    // tests are skipped.
    QVERIFY(m_server.start());
    QVERIFY(m_other.start());
    APIClient::setTokenStore(&m_tokens);
}

void TestAPIClientGuards::init()
{
    // Reset before each row, because the tests compare exact request counts.
    m_server.reset();
    m_other.reset();
    m_tokens.clear();
    // The override must be in place before signIn, so that signing in and every later call reach
    // m_server.
    Networking::ApiEndpoint::saveOverride(m_server.baseUrl());
    signIn(m_server, m_tokens);
}

void TestAPIClientGuards::cleanup()
{
    // Clears the override after each row so no saved endpoint outlives the test.
    Networking::ApiEndpoint::saveOverride(std::nullopt);
}

void TestAPIClientGuards::redirectToAnotherOriginFailsAndSendsNothingThere_data()
{
    // Two threads, four calls and five redirect statuses give 40 rows.
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("status");
    const QList<std::pair<const char *, Call>> calls{ { "sign-in", Call::SignIn },
                                                      { "signed-in get", Call::SignedInGet },
                                                      { "signed-in post", Call::SignedInPost },
                                                      { "upload", Call::Upload } };
    for (const bool onWorker : { false, true }) {
        for (const auto &[name, call] : calls) {
            for (const int status : { 301, 302, 303, 307, 308 })
                QTest::addRow("%s, %d%s", name, status, onWorker ? ", worker thread" : "")
                        << onWorker << call << status;
        }
    }
}

void TestAPIClientGuards::redirectToAnotherOriginFailsAndSendsNothingThere()
{
    QFETCH(bool, onWorker);
    QFETCH(Call, call);
    QFETCH(int, status);
    const CallShape shape = shapeOf(call);
    // The other host would welcome anything, so only the refusal keeps the call from succeeding.
    m_other.addFault(FakeHrRoute::Any, FakeHrFault::answer(200, "{}").repeated(-1));
    // The target keeps the call's own path and changes only the origin, so a refusal can only be
    // caused by the origin.
    m_server.addFault(shape.route,
                      FakeHrFault::redirect(
                              status, m_other.baseUrl().resolved(QUrl(shape.path)).toEncoded()));

    const APIResponse response = callOn(onWorker, [call] { return send(call); });

    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Server);
    // The redirect itself is reported as the error, carrying its own status.
    QCOMPARE(response.error->httpStatus.value_or(0), status);
    // Exactly one request reached the route: the first one, and nothing after it.
    QCOMPARE(m_server.requestCount(shape.route), 1);
    QCOMPARE(m_other.requestCount(), 0);
}

void TestAPIClientGuards::redirectWithinTheOriginIsFollowed_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<Call>("target");
    QTest::addColumn<QByteArray>("followedMethod");
    // A GET may be redirected with any of the five statuses. A POST gets only 307 and 308, because
    // 301 to 303 would turn it into a GET, and that case is tested separately; this gives 14 rows
    // in all.
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        for (const int status : { 301, 302, 303, 307, 308 }) {
            QTest::addRow("signed-in get, %d%s", status, where)
                    << onWorker << Call::SignedInGet << status << Call::SignedInGet << "GET"_ba;
        }
        for (const int status : { 307, 308 }) {
            QTest::addRow("signed-in post, %d, sent again whole%s", status, where)
                    << onWorker << Call::SignedInPost << status << Call::SignedInPost << "POST"_ba;
        }
    }
}

void TestAPIClientGuards::redirectWithinTheOriginIsFollowed()
{
    QFETCH(bool, onWorker);
    QFETCH(Call, call);
    QFETCH(int, status);
    QFETCH(Call, target);
    QFETCH(QByteArray, followedMethod);
    m_server.addFault(shapeOf(call).route,
                      FakeHrFault::redirect(status, "/api/v1/" + shapeOf(target).path.toUtf8()));

    const APIResponse response = callOn(onWorker, [call] { return send(call); });

    QVERIFY2(!response.error, qPrintable(response.error ? response.error->message : QString()));
    // The fake server answers a session start with 201 and the other routes with 200.
    QCOMPARE(response.statusCode, shapeOf(target).route == FakeHrRoute::SessionStart ? 201 : 200);
    // The network library may send a request once more on a fresh connection.
    const QList<TestSupport::RecordedRequest> requests = m_server.requests();
    QVERIFY(requests.size() >= 2);
    const TestSupport::RecordedRequest &first = requests.first();
    const TestSupport::RecordedRequest &followed = requests.last();
    QCOMPARE(first.route, shapeOf(call).route);
    QCOMPARE(followed.route, shapeOf(target).route);
    QCOMPARE(followed.method, followedMethod);
    // 307 and 308 send the same request again, body and all; a GET carries none.
    QCOMPARE(followed.body, followedMethod == first.method ? first.body : QByteArray());
    // The token must be present on the first request and identical on every later one, retries
    // included, so a redirect within the origin keeps the caller signed in.
    QVERIFY(!first.bearerToken.isEmpty());
    for (const TestSupport::RecordedRequest &request : requests)
        QCOMPARE(request.bearerToken, first.bearerToken);
}

void TestAPIClientGuards::redirectThatWouldDropThePostFails_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("status");
    // Two threads, three body-dropping statuses and two POST kinds give 12 rows.
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        for (const int status : { 301, 302, 303 }) {
            QTest::addRow("signed-in post, %d%s", status, where)
                    << onWorker << Call::SignedInPost << status;
            QTest::addRow("upload, %d%s", status, where) << onWorker << Call::Upload << status;
        }
    }
}

void TestAPIClientGuards::redirectThatWouldDropThePostFails()
{
    QFETCH(bool, onWorker);
    QFETCH(Call, call);
    QFETCH(int, status);
    // A sign-in page on the same host answers any GET with 200.
    m_server.serveFile(u"login.html"_s, "<html>Sign in</html>");
    // The target carries a query string, but the expected message below names it without one.
    m_server.addFault(shapeOf(call).route,
                      FakeHrFault::redirect(status, "/files/login.html?next=%2Fupload"));

    const APIResponse response = callOn(onWorker, [call] { return send(call); });

    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Server);
    QCOMPARE(response.error->httpStatus, std::optional<int>(status));
    // refused marks that the client declined to follow the redirect, which sets this apart from an
    // ordinary HTTP error with the same status.
    QVERIFY(response.error->refused);
    const QString target = m_server.origin().toString() + u"/files/login.html"_s;
    QCOMPARE(response.error->message,
             u"HTTP %1: redirect to %2 not followed: it would repeat the request as a GET "
             "without its body"_s.arg(status)
                     .arg(target));
    // Only the POST reached the server: nothing followed it.
    QCOMPARE(m_server.requestCount(), 1);
    // That single request was the POST itself, not the sign-in page.
    QCOMPARE(m_server.requests().constFirst().route, shapeOf(call).route);
}

// Runs only on the calling thread and has no data rows.
void TestAPIClientGuards::endlessRedirectsWithinTheOriginFail()
{
    const CallShape shape = shapeOf(Call::SignedInGet);
    m_server.addFault(shape.route,
                      FakeHrFault::redirect(302, "/api/v1/" + shape.path.toUtf8()).repeated(-1));

    const APIResponse response = send(Call::SignedInGet);

    // As the network library ends it: the last redirect is the answer.
    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Server);
    QCOMPARE(response.error->httpStatus, std::optional<int>(302));
    // The request and the 50 redirects the network library would follow.
    QCOMPARE(m_server.requestCount(shape.route), 51);
}

void TestAPIClientGuards::answerBeyond32MiBFails_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<bool>("announced");
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        QTest::addRow("length announced%s", where) << onWorker << true;
        QTest::addRow("length unknown until the end%s", where) << onWorker << false;
    }
}

void TestAPIClientGuards::answerBeyond32MiBFails()
{
    QFETCH(bool, onWorker);
    QFETCH(bool, announced);
    // 1024 bytes over the limit; announced decides whether the length is known up front or only
    // once the body ends.
    m_server.addFault(FakeHrRoute::Configuration,
                      FakeHrFault::hugeBody(int(ReplyGuard::maximumAnswerBytes) + 1024, announced));

    const APIResponse response = callOn(onWorker, [] { return send(Call::SignedInGet); });

    QVERIFY(response.error);
    // An oversized answer is reported as a decoding error, not a server error.
    QCOMPARE(response.error->kind, APIError::Kind::Decoding);
    QCOMPARE(response.error->message, u"The server's answer is larger than 32 MiB"_s);
    // Nothing of the oversized answer is handed back, not even a partial body.
    QVERIFY(response.body.isEmpty());
    // An answer just within the bound still arrives whole.
    m_server.addFault(FakeHrRoute::Configuration,
                      FakeHrFault::hugeBody(int(ReplyGuard::maximumAnswerBytes), announced));
    const APIResponse within = callOn(onWorker, [] { return send(Call::SignedInGet); });
    QVERIFY2(!within.error, qPrintable(within.error ? within.error->message : QString()));
    QCOMPARE(qint64(within.body.size()), ReplyGuard::maximumAnswerBytes);
}

void TestAPIClientGuards::originsDifferInSchemeHostOrPort_data()
{
    QTest::addColumn<QUrl>("first");
    QTest::addColumn<QUrl>("second");
    QTest::addColumn<bool>("same");
    // Scheme and host are expected to compare without regard to case, and an explicit 443 is
    // expected to equal https's default port, so only the path differs here.
    QTest::newRow("other path, default port spelt out")
            << QUrl(u"https://hr.example.com/api/v1/"_s)
            << QUrl(u"HTTPS://HR.example.com:443/elsewhere"_s) << true;
    QTest::newRow("https to http")
            << QUrl(u"https://hr.example.com/"_s) << QUrl(u"http://hr.example.com/"_s) << false;
    QTest::newRow("other port") << QUrl(u"http://127.0.0.1:8080/"_s)
                                << QUrl(u"http://127.0.0.1:8081/"_s) << false;
    // A host that merely begins with the trusted name is still another origin.
    QTest::newRow("other host") << QUrl(u"https://hr.example.com/"_s)
                                << QUrl(u"https://hr.example.com.evil.test/"_s) << false;
}

void TestAPIClientGuards::originsDifferInSchemeHostOrPort()
{
    QFETCH(QUrl, first);
    QFETCH(QUrl, second);
    QFETCH(bool, same);
    QCOMPARE(ReplyGuard::sameOrigin(first, second), same);
}

void TestAPIClientGuards::imagesAreFetchedOnlyFromWebAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fetched");
    // {origin} is replaced with the running server's origin in the test body, since the port is
    // only known at run time.
    QTest::newRow("http") << u"{origin}/files/a.png"_s << true;
    QTest::newRow("local file") << u"file:///etc/passwd"_s << false;
    QTest::newRow("inline data") << u"data:image/png;base64,iVBORw0KGgo="_s << false;
    QTest::newRow("ftp") << u"ftp://127.0.0.1/a.png"_s << false;
    // A relative address has no scheme, so it counts as no web address at all.
    QTest::newRow("relative") << u"files/a.png"_s << false;
}

void TestAPIClientGuards::imagesAreFetchedOnlyFromWebAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, fetched);
    m_server.serveFile(u"a.png"_s, "not really a picture");
    QNetworkAccessManager manager;

    const std::unique_ptr<QNetworkReply> reply = fetchImage(
            manager, QUrl(address.replace(u"{origin}"_s, m_server.origin().toString())));

    // A null reply means the guard refused the address before sending anything.
    QCOMPARE(reply != nullptr, fetched);
    if (fetched)
        QCOMPARE(reply->readAll(), QByteArray("not really a picture"));
}

void TestAPIClientGuards::imageFetchIsRefusedElsewhereOrBeyond32MiB_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<ReplyGuard::Refusal>("refusal");
    // {other} is replaced with m_other's origin before the redirect is installed.
    QTest::newRow("redirect to another host")
            << u"{other}/files/a.png"_s << ReplyGuard::Refusal::Redirect;
    // The network library refuses this one itself, before the guard is asked.
    QTest::newRow("redirect to a local file")
            << u"file:///etc/passwd"_s << ReplyGuard::Refusal::None;
    // An empty target selects an oversized body one byte over the limit, with no announced length,
    // instead of a redirect.
    QTest::newRow("beyond 32 MiB") << QString() << ReplyGuard::Refusal::TooLarge;
}

void TestAPIClientGuards::imageFetchIsRefusedElsewhereOrBeyond32MiB()
{
    QFETCH(QString, target);
    QFETCH(ReplyGuard::Refusal, refusal);
    // m_other would serve the file gladly, so only the guard keeps its request count at zero.
    m_other.serveFile(u"a.png"_s, "stolen");
    m_server.addFault(
            FakeHrRoute::ScreenshotFile,
            target.isEmpty()
                    ? FakeHrFault::hugeBody(int(ReplyGuard::maximumAnswerBytes) + 1, false)
                    : FakeHrFault::redirect(
                            302,
                            target.replace(u"{other}"_s, m_other.origin().toString()).toUtf8()));
    QNetworkAccessManager manager;

    const std::unique_ptr<QNetworkReply> reply
            = fetchImage(manager, QUrl(m_server.origin().toString() + u"/files/a.png"_s));

    // The reply must have finished within fetchImage's 30-second wait, or the outcome below would
    // mean nothing.
    QVERIFY(reply->isFinished());
    QVERIFY(!ReplyGuard::succeeded(reply.get()));
    // The guard records why it refused: Redirect or TooLarge for its own refusals, and None when
    // the network library ended the fetch without consulting it.
    QCOMPARE(ReplyGuard::of(reply.get())->refusal(), refusal);
    // Whatever the reason, no request may have reached the other host.
    QCOMPARE(m_other.requestCount(), 0);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestAPIClientGuards)
#include "tst_apiclientguards.moc"
