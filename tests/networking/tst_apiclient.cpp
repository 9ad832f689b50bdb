/*
 * Drives APIClient against FakeHrServer, a local fake of the HR service, and checks each part of a
 * request: headers, JSON bodies, mapping failures to APIError, rejecting answers that are not the
 * service's, one token refresh, log lines with secrets hidden, payload descriptions, and failures
 * before or during sending. initTestCase starts the server and installs the shared token store
 * once. init clears the server, the tokens and the refresher and points the endpoint override at
 * the server; cleanup removes the refresher, the override and the base-URL variable, so the tests
 * can run in any order. Many rows repeat with onWorker set, and callOn issues the call with that
 * flag.
 */
#include "TestEnvironment.h"

#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "MessageCapture.h"
#include "TestCertificate.h"

#include "networking/APIClient.h"
#include "networking/ApiEndpoint.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTest>

using Networking::APIClient;
using Networking::APIError;
using Networking::APIResponse;
using Networking::ITokenRefresher;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using namespace Qt::StringLiterals;

using OptionalInt = std::optional<int>;
using OptionalText = std::optional<QString>;
using OptionalBytes = std::optional<QByteArray>;
// Registers these types so they can be test-data columns for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(OptionalInt)
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalBytes)
Q_DECLARE_METATYPE(TestSupport::FakeHrFault)

namespace {

// Paths are relative: the client prefixes the base URL and /api/v1/.
const QString configPath = u"hr/clockwarden/employees/config"_s;
const QString sessionStartPath = u"hr/clockwarden/employees/sessions/start"_s;
const QString screenshotsPath
        = u"hr/clockwarden/employees/sessions/5B3C9A4E-0000-4000-8000-000000000001/screenshots"_s;
// The lower-case names, in the order they must arrive. Without a token record only the first four
// are sent.
const QList<QByteArray> fixedHeaders{ "content-type", "accept", "app-client", "x-app",
                                      "authorization" };
// Goes in the kind column of rows whose response must carry no error.
constexpr int noError = -1;
// Far beyond one short test run in a child process.
constexpr int childRunWaitMs = 60000;

// Keeps the order in which the request carried the names, and drops any other header the transport
// adds.
QList<QByteArray> fixedHeaderNames(const TestSupport::RecordedRequest &request)
{
    QList<QByteArray> names;
    for (const QByteArray &name : request.headerNames()) {
        if (fixedHeaders.contains(name))
            names.append(name);
    }
    return names;
}

// A single file part whose bytes start like a JPEG; only its size and type matter to the tests.
QByteArray multipartBody(const QByteArray &boundary)
{
    return "--" + boundary
           + "\r\nContent-Disposition: form-data; name=\"screenshots[]\"; filename=\"a.jpg\"\r\n"
             "Content-Type: image/jpeg\r\n\r\n\xff\xd8\xff\xe0 not really a JPEG\r\n--"
           + boundary + "--\r\n";
}

// Request lines come first, then payload lines, not in their interleaved order, so expected lists
// put each request line before its payload.
QStringList requestLogLines(const MessageCapture &capture)
{
    return capture.debugStartingWith(u"API request:"_s) + capture.debugStartingWith(u"Payload:"_s);
}

} // namespace

class TestAPIClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sendsFixedHeadersInOrder_data();
    void sendsFixedHeadersInOrder();
    void postsTheObjectAsCompactJson();
    void mapsFailureAnswersToErrors_data();
    void mapsFailureAnswersToErrors();
    void successIsOnlyTheServicesOwnAnswer_data();
    void successIsOnlyTheServicesOwnAnswer();
    void refreshesOnceOnUnauthorized_data();
    void refreshesOnceOnUnauthorized();
    void refreshesBeforeMultipartNearExpiry_data();
    void refreshesBeforeMultipartNearExpiry();
    void logsRequestsWithSecretsRedacted_data();
    void logsRequestsWithSecretsRedacted();
    void describesPayloadsForTheLog_data();
    void describesPayloadsForTheLog();
    void describesSentJsonAsItsDocument_data();
    void describesSentJsonAsItsDocument();
    void unresolvablePathFailsWithoutRequestOrLog();
    void unreachableServiceLeavesOneWarning();
    void tokenWithALineBreakIsNeverSent_data();
    void tokenWithALineBreakIsNeverSent();
    void reachesTheEnvironmentBaseOverTls_data();
    void reachesTheEnvironmentBaseOverTls();
    void pooledTlsConnectionLeavesNoWarningAtExit();

private:
    FakeHrServer m_server;
    MemoryCredentialStore m_credentials;
    // Built from m_credentials, which is declared above it and so already exists.
    Storage::TokenStore m_tokens{ &m_credentials };
    RefresherStub m_refresher;
};

void TestAPIClient::initTestCase()
{
    QVERIFY(m_server.start());
    APIClient::setTokenStore(&m_tokens);
}

void TestAPIClient::init()
{
    // Clears recorded requests and faults, so each test counts only its own exchanges.
    m_server.reset();
    m_tokens.clear();
    m_refresher = RefresherStub();
    APIClient::setTokenRefresher(nullptr);
    // Each test talks to the plain server unless it removes the override.
    Networking::ApiEndpoint::saveOverride(m_server.baseUrl());
}

void TestAPIClient::cleanup()
{
    APIClient::setTokenRefresher(nullptr);
    Networking::ApiEndpoint::saveOverride(std::nullopt);
    // reachesTheEnvironmentBaseOverTls sets this variable; left set, it could steer later requests
    // to a server that no longer runs.
    qunsetenv("TEMBRIX_API_BASE_URL");
}

// The sign-in rows send with authenticated false, which leaves authorization out even when a token
// is stored.
void TestAPIClient::sendsFixedHeadersInOrder_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<bool>("tokenStored");
    QTest::addColumn<QList<QByteArray>>("expected");

    const QList<QByteArray> withToken = fixedHeaders;
    const QList<QByteArray> withoutToken = fixedHeaders.first(4);
    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        QTest::addRow("signed-in GET%s", where)
                << onWorker << "GET"_ba << configPath << true << true << withToken;
        QTest::addRow("signed-in GET without a token record%s", where)
                << onWorker << "GET"_ba << configPath << true << false << withoutToken;
        QTest::addRow("signed-in POST%s", where)
                << onWorker << "POST"_ba << sessionStartPath << true << true << withToken;
        QTest::addRow("signed-in POST without a token record%s", where)
                << onWorker << "POST"_ba << sessionStartPath << true << false << withoutToken;
        QTest::addRow("sign-in POST leaves a stored token out%s", where)
                << onWorker << "POST"_ba << u"authentication/singleLogin"_s << false << true
                << withoutToken;
    }
}

void TestAPIClient::sendsFixedHeadersInOrder()
{
    QFETCH(bool, onWorker);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, authenticated);
    QFETCH(bool, tokenStored);
    QFETCH(QList<QByteArray>, expected);
    // Without a signIn the store stays empty after init, so the token is empty and no
    // authorization header may appear.
    const QString token = tokenStored ? signIn(m_server, m_tokens).accessToken : QString();

    callOn(onWorker, [&] {
        if (method == "GET")
            return APIClient::instance().get(path, authenticated, false);
        return APIClient::instance().postJson(path, QJsonObject{ { u"a"_s, 1 } }, authenticated,
                                              false);
    });

    QCOMPARE(m_server.requestCount(), 1);
    const TestSupport::RecordedRequest request = m_server.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(fixedHeaderNames(request), expected);
    QCOMPARE(request.header("Content-Type"), "application/json"_ba);
    QCOMPARE(request.header("Accept"), "application/json"_ba);
    QCOMPARE(request.header("app-client"), "linux"_ba);
    QCOMPARE(request.header("X-App"), "hr"_ba);
    // The bearer value must be the stored access token exactly.
    if (expected.contains("authorization"))
        QCOMPARE(request.header("Authorization"), "Bearer " + token.toUtf8());
}

// The body goes out with no spaces and with QJsonObject's sorted key order, and the path gains the
// /api/v1 prefix.
void TestAPIClient::postsTheObjectAsCompactJson()
{
    signIn(m_server, m_tokens);
    const QJsonObject body{ { u"session_uuid"_s, u"S1"_s }, { u"total_seconds"_s, 60 } };

    APIClient::instance().postJson(sessionStartPath, body, true, false);

    QCOMPARE(m_server.requestCount(FakeHrRoute::SessionStart), 1);
    const TestSupport::RecordedRequest request = m_server.requests().first();
    QCOMPARE(request.body, R"({"session_uuid":"S1","total_seconds":60})"_ba);
    QCOMPARE(request.path, u"/api/v1/hr/clockwarden/employees/sessions/start"_s);
}

void TestAPIClient::mapsFailureAnswersToErrors_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<FakeHrFault>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<OptionalInt>("httpStatus");
    QTest::addColumn<QString>("message");
    QTest::addColumn<OptionalText>("serverMessage");

    // The string is 303 bytes long; trimming removes two leading blanks and the final newline.
    const int server = int(APIError::Kind::Server);
    // 300 characters of HTML between blanks.
    const QByteArray html
            = "  <!DOCTYPE html><html><body>" + QByteArray(259, 'y') + "</body></html>\n";

    for (const bool onWorker : { false, true }) {
        const char *where = onWorker ? ", worker thread" : "";
        QTest::addRow("success has no error%s", where)
                << onWorker << FakeHrFault::delay(0) << noError << OptionalInt(200) << QString()
                << OptionalText();
        // The detail is trimmed before it joins the message.
        QTest::addRow("message is the detail and the server message%s", where)
                << onWorker << FakeHrFault::errors(422, u"email"_s, u" The email is invalid. "_s)
                << server << OptionalInt(422) << u"HTTP 422: The email is invalid."_s
                << OptionalText(u"The email is invalid."_s);
        // The first member in key order is "a", and the first element of its list is used,
        // trimmed.
        QTest::addRow("first member of errors in key order%s", where)
                << onWorker
                << FakeHrFault::answer(422, R"({"errors":{"b":["second"],"a":[" First. ","x"]}})")
                << server << OptionalInt(422) << u"HTTP 422: First."_s << OptionalText();
        QTest::addRow("errors member as a text%s", where)
                << onWorker << FakeHrFault::answer(422, R"({"errors":{"email":"Taken."}})")
                << server << OptionalInt(422) << u"HTTP 422: Taken."_s << OptionalText();
        // A member that is neither text nor a list of texts falls back to the generic "Server
        // error" message.
        QTest::addRow("errors member that is no text leaves the plain message%s", where)
                << onWorker << FakeHrFault::answer(422, R"({"errors":{"email":[{"code":1}]}})")
                << server << OptionalInt(422) << u"Server error 422"_s << OptionalText();
        QTest::addRow("blank message falls through to error%s", where)
                << onWorker
                << FakeHrFault::answer(400, R"({"message":"  ","error":"invalid_grant"})") << server
                << OptionalInt(400) << u"HTTP 400: invalid_grant"_s << OptionalText();
        QTest::addRow("error object falls through to error_description%s", where)
                << onWorker
                << FakeHrFault::answer(400, R"({"error":{"code":7},"error_description":"Bad."})")
                << server << OptionalInt(400) << u"HTTP 400: Bad."_s << OptionalText();
        QTest::addRow("detail key%s", where)
                << onWorker << FakeHrFault::answer(404, R"({"detail":"No such employee"})")
                << server << OptionalInt(404) << u"HTTP 404: No such employee"_s << OptionalText();
        // With no usable field, the raw body becomes the detail.
        QTest::addRow("empty errors object gives the raw body%s", where)
                << onWorker << FakeHrFault::answer(409, R"({"errors":{}})") << server
                << OptionalInt(409) << uR"(HTTP 409: {"errors":{}})"_s << OptionalText();
        // The detail is cut to 200 characters and marked with an ellipsis.
        QTest::addRow("HTML page cut to 200 characters%s", where)
                << onWorker << FakeHrFault::answer(503, html, "text/html") << server
                << OptionalInt(503)
                << u"HTTP 503: "_s + QString::fromLatin1(html.trimmed().left(200)) + u'…'
                << OptionalText();
        // The emoji needs two UTF-16 units at positions 200 and 201, so the cut stops after 199
        // units instead of splitting it.
        QTest::addRow("cut never splits a character of two units%s", where)
                << onWorker
                << FakeHrFault::answer(
                           503, QByteArray(199, 'y') + "\xF0\x9F\x98\x80" + QByteArray(9, 'z'),
                           "text/plain")
                << server << OptionalInt(503) << u"HTTP 503: "_s + QString(199, u'y') + u'…'
                << OptionalText();
        QTest::addRow("empty body keeps the plain message%s", where)
                << onWorker << FakeHrFault::answer(500) << server << OptionalInt(500)
                << u"Server error 500"_s << OptionalText();
        // At 8192 bytes and above the body yields no server message, while the error message still
        // reads the same.
        QTest::addRow("8 KiB body gives no server message%s", where)
                << onWorker << FakeHrFault::oversizedBody(500, 8192) << server << OptionalInt(500)
                << u"HTTP 500: Too big to read"_s << OptionalText();
        QTest::addRow("body just under 8 KiB gives a server message%s", where)
                << onWorker << FakeHrFault::oversizedBody(500, 8191) << server << OptionalInt(500)
                << u"HTTP 500: Too big to read"_s << OptionalText(u"Too big to read"_s);
        // For 401 the message is fixed, and the server's text survives only as serverMessage.
        QTest::addRow("unauthorized keeps the server message%s", where)
                << onWorker << FakeHrFault::message(401, u"Token expired."_s)
                << int(APIError::Kind::Unauthorized) << OptionalInt(401) << u"Unauthorized"_s
                << OptionalText(u"Token expired."_s);
    }
}

// A failure must leave exactly one warning, and a success none.
void TestAPIClient::mapsFailureAnswersToErrors()
{
    QFETCH(bool, onWorker);
    QFETCH(FakeHrFault, fault);
    QFETCH(int, kind);
    QFETCH(OptionalInt, httpStatus);
    QFETCH(QString, message);
    QFETCH(OptionalText, serverMessage);
    signIn(m_server, m_tokens);
    m_server.addFault(FakeHrRoute::Configuration, fault);
    MessageCapture capture;

    const APIResponse response
            = callOn(onWorker, [] { return APIClient::instance().get(configPath, true, false); });

    // A failed request leaves one warning: the method, where it went, and the error.
    const QStringList warnings = capture.messages(QtWarningMsg);
    if (kind == noError) {
        QCOMPARE(warnings, QStringList());
    } else {
        QCOMPARE(warnings, QStringList{ u"API request failed: GET %1/api/v1/%2: %3"_s.arg(
                                   m_server.origin().toString(), configPath, message) });
    }

    // Zero stands for a response with no HTTP status; every row here has one.
    QCOMPARE(response.statusCode, httpStatus.value_or(0));
    // The body is empty only for an answer that was sent empty.
    QCOMPARE(response.body.isEmpty(),
             fault.kind == FakeHrFault::Kind::Answer && fault.body.isEmpty());
    if (kind == noError) {
        QCOMPARE(response.error, std::nullopt);
        return;
    }
    QVERIFY(response.error);
    QCOMPARE(int(response.error->kind), kind);
    QCOMPARE(response.error->httpStatus, httpStatus);
    QCOMPARE(response.error->message, message);
    QCOMPARE(response.error->serverMessage, serverMessage);
    // A failure read from an HTTP answer carries no network error.
    QCOMPARE(response.error->networkError, std::nullopt);
}

// A 2xx answer counts as success only when its type is JSON, with or without a charset, or when
// its body is empty.
void TestAPIClient::successIsOnlyTheServicesOwnAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // What came back, as the error names it; empty for a success.
    QTest::addColumn<QString>("gatewayAnswer");

    const QByteArray page = "<!DOCTYPE html><html><body><form>Sign in</form></body></html>";
    QTest::newRow("the service's JSON") << 200 << R"({"data":{}})"_ba
                                        << "application/json"_ba << QString();
    QTest::newRow("JSON with a charset") << 200 << R"({"data":{}})"_ba
                                         << "application/json; charset=utf-8"_ba << QString();
    QTest::newRow("nothing, as a 204") << 204 << QByteArray() << QByteArray() << QString();
    QTest::newRow("an empty 200 of any type") << 200 << QByteArray() << "text/html"_ba << QString();
    QTest::newRow("a sign-in page with 200")
            << 200 << page << "text/html; charset=utf-8"_ba << u"HTTP 200, text/html"_s;
    QTest::newRow("plain text with 201") << 201 << "OK"_ba
                                         << "text/plain"_ba << u"HTTP 201, text/plain"_s;
    QTest::newRow("a page without a type")
            << 200 << page << QByteArray() << u"HTTP 200, no content type"_s;
}

// Anything else is a Decoding error with no HTTP status. Its refused flag is set, and its message
// names the status, the type and the address that answered.
void TestAPIClient::successIsOnlyTheServicesOwnAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, gatewayAnswer);
    signIn(m_server, m_tokens);
    m_server.addFault(FakeHrRoute::SessionStart, FakeHrFault::answer(status, body, contentType));
    MessageCapture capture;

    const APIResponse response
            = APIClient::instance().postJson(sessionStartPath, QJsonObject(), true, false);

    QCOMPARE(response.statusCode, status);
    if (gatewayAnswer.isEmpty()) {
        QCOMPARE(response.error, std::nullopt);
        return;
    }
    // Nothing reached the service: a failure that says so, and what answered instead.
    const QString message = u"Not the service's answer: %1, from 127.0.0.1:%2"_s.arg(
            gatewayAnswer, QString::number(m_server.origin().port()));
    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Decoding);
    QCOMPARE(response.error->httpStatus, std::nullopt);
    QCOMPARE(response.error->message, message);
    QVERIFY(response.error->refused);
    QCOMPARE(capture.messages(QtWarningMsg),
             QStringList{ u"API request failed: POST %1/api/v1/%2: %3"_s.arg(
                     m_server.origin().toString(), sessionStartPath, message) });
}

// exchanges counts requests the server saw, and refreshes counts calls to the refresher; both
// tests show that a refresh is tried at most once.
void TestAPIClient::refreshesOnceOnUnauthorized_data()
{
    QTest::addColumn<bool>("allowRefresh");
    QTest::addColumn<bool>("refresherInstalled");
    QTest::addColumn<ITokenRefresher::Result>("result");
    QTest::addColumn<bool>("refreshIssuesTokens");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exchanges");
    QTest::addColumn<int>("refreshes");

    using Result = ITokenRefresher::Result;
    const int unauthorized = int(APIError::Kind::Unauthorized);
    // A retry that still gets 401, because no new token was issued, gives Unauthorized and no
    // second refresh.
    QTest::newRow("refreshed, then success")
            << true << true << Result::Refreshed << true << noError << 2 << 1;
    QTest::newRow("refreshed, then unauthorized again")
            << true << true << Result::Refreshed << false << unauthorized << 2 << 1;
    // A deferred or failed refresh sends nothing more. Only deferred has its own error kind.
    QTest::newRow("deferred") << true << true << Result::Deferred << false
                              << int(APIError::Kind::RefreshDeferred) << 1 << 1;
    QTest::newRow("failed") << true << true << Result::Failed << false << unauthorized << 1 << 1;
    QTest::newRow("refresh not allowed")
            << false << true << Result::Refreshed << true << unauthorized << 1 << 0;
    QTest::newRow("no refresher installed")
            << true << false << Result::Refreshed << true << unauthorized << 1 << 0;
}

// The first request must carry the expired token. After a refresh, the retry carries whatever the
// refresher stored.
void TestAPIClient::refreshesOnceOnUnauthorized()
{
    QFETCH(bool, allowRefresh);
    QFETCH(bool, refresherInstalled);
    QFETCH(ITokenRefresher::Result, result);
    QFETCH(bool, refreshIssuesTokens);
    QFETCH(int, kind);
    QFETCH(int, exchanges);
    QFETCH(int, refreshes);
    const QString expiredToken = signIn(m_server, m_tokens).accessToken;
    // The server now answers 401 to the token just issued.
    m_server.expireAccessToken();
    QString refreshedToken;
    m_refresher.result = result;
    if (refreshIssuesTokens)
        m_refresher.action = [&] { refreshedToken = signIn(m_server, m_tokens).accessToken; };
    if (refresherInstalled)
        APIClient::setTokenRefresher(&m_refresher);

    const APIResponse response = APIClient::instance().get(configPath, true, allowRefresh);

    QCOMPARE(m_refresher.calls, refreshes);
    const QList<TestSupport::RecordedRequest> requests = m_server.requests();
    QCOMPARE(requests.size(), exchanges);
    QCOMPARE(requests.first().bearerToken, expiredToken);
    if (kind == noError) {
        QCOMPARE(response.error, std::nullopt);
        QCOMPARE(response.statusCode, 200);
        QCOMPARE(requests.last().bearerToken, refreshedToken);
        return;
    }
    QVERIFY(response.error);
    QCOMPARE(int(response.error->kind), kind);
    QCOMPARE(response.statusCode, 401);
    // A 401 error keeps the server's own text; a deferred refresh has no server answer to keep.
    if (kind == int(APIError::Kind::Unauthorized))
        QCOMPARE(response.error->serverMessage, OptionalText(u"Unauthenticated."_s));
    else
        QCOMPARE(response.error->serverMessage, std::nullopt);
}

// Only an expiry known to fall within the request timeout, or already past, makes the client
// refresh before uploading: 60 s and -30 s qualify, 600 s does not.
void TestAPIClient::refreshesBeforeMultipartNearExpiry_data()
{
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<bool>("expiryKnown");
    QTest::addColumn<bool>("allowRefresh");
    QTest::addColumn<int>("refreshes");

    QTest::newRow("expires within the request timeout") << 60 << true << true << 1;
    QTest::newRow("already expired") << -30 << true << true << 1;
    QTest::newRow("expires well after the request timeout") << 600 << true << true << 0;
    QTest::newRow("expiry unknown") << 60 << false << true << 0;
    QTest::newRow("refresh not allowed") << 60 << true << false << 0;
}

void TestAPIClient::refreshesBeforeMultipartNearExpiry()
{
    QFETCH(int, secondsLeft);
    QFETCH(bool, expiryKnown);
    QFETCH(bool, allowRefresh);
    QFETCH(int, refreshes);
    const TestSupport::FakeHrTokens issued = m_server.issueTokens();
    m_tokens.save(authTokens(issued, expiryKnown
                                             ? QDateTime::currentDateTimeUtc().addSecs(secondsLeft)
                                             : QDateTime()));
    // Stays -1 unless the refresh runs.
    int uploadsSeenByRefresh = -1;
    QString refreshedToken;
    m_refresher.action = [&] {
        uploadsSeenByRefresh = m_server.requestCount(FakeHrRoute::Screenshots);
        refreshedToken = signIn(m_server, m_tokens).accessToken;
    };
    APIClient::setTokenRefresher(&m_refresher);

    const APIResponse response = APIClient::instance().postMultipart(
            screenshotsPath, multipartBody("b0undary"), "b0undary", true, allowRefresh);

    QCOMPARE(m_refresher.calls, refreshes);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Screenshots), 1);
    const TestSupport::RecordedRequest upload = m_server.requests(FakeHrRoute::Screenshots).first();
    QCOMPARE(upload.header("Content-Type"), "multipart/form-data; boundary=b0undary"_ba);
    QVERIFY(response.statusCode != 401);
    if (refreshes > 0) {
        // Zero proves the refresh ran before the upload reached the server, so a single upload
        // used the new token.
        QCOMPARE(uploadsSeenByRefresh, 0);
        QCOMPARE(upload.bearerToken, refreshedToken);
    } else {
        QCOMPARE(upload.bearerToken, issued.accessToken);
    }
}

// Query strings never reach the log, and a recovery code in the path is replaced. JSON payloads
// are indented with their keys sorted, and a hidden value loses the space after its colon.
void TestAPIClient::logsRequestsWithSecretsRedacted_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<OptionalBytes>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QStringList>("expected");

    const QByteArray json = "application/json";
    // The line names where the request goes: the service's address, not only its path.
    const QString api = m_server.origin().toString() + u"/api/v1/"_s;
    QTest::newRow("recovery code in the path is hidden, the query left out")
            << "GET"_ba << u"authentication/password/recovery/123456?lang=en"_s << OptionalBytes()
            << json
            << QStringList{ u"API request: GET "_s + api
                            + u"authentication/password/recovery/<redacted>"_s };
    QTest::newRow("reset path is kept, its secrets hidden")
            << "POST"_ba << u"authentication/password/recovery/reset"_s
            << OptionalBytes(R"({"token":"246810","password":"n3w","app_code":"hr"})") << json
            << QStringList{
                   u"API request: POST "_s + api + u"authentication/password/recovery/reset"_s,
                   u"Payload: {\n    \"app_code\": \"hr\",\n    \"password\":\"<redacted>\",\n"
                   u"    \"token\":\"<redacted>\"\n}\n"_s
               };
    // The escaped quote must not end the redaction early and leak part of the password.
    QTest::newRow("escaped quote inside a password is hidden whole")
            << "POST"_ba << u"authentication/singleLogin"_s
            << OptionalBytes(R"({"email":"ada@example.com","password":"pa\"ss"})") << json
            << QStringList{ u"API request: POST "_s + api + u"authentication/singleLogin"_s,
                            u"Payload: {\n    \"email\": \"ada@example.com\",\n"
                            u"    \"password\":\"<redacted>\"\n}\n"_s };
    // Binary multipart bytes are reported by count and content type only.
    QTest::newRow("multipart body shows its size, never its bytes")
            << "POST"_ba << screenshotsPath << OptionalBytes(QByteArray(1234, '\xff'))
            << "multipart/form-data; boundary=XyZ"_ba
            << QStringList{ u"API request: POST "_s + api + screenshotsPath,
                            u"Payload: <1234 bytes multipart/form-data; boundary=XyZ body>"_s };
    QTest::newRow("empty body writes no payload line")
            << "POST"_ba << u"authentication/logout"_s << OptionalBytes(QByteArray()) << json
            << QStringList{ u"API request: POST "_s + api + u"authentication/logout"_s };
}

// Sent unauthenticated and without refresh, so only the log lines matter.
void TestAPIClient::logsRequestsWithSecretsRedacted()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(OptionalBytes, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QStringList, expected);
    MessageCapture capture;

    APIClient::instance().call(path, method, body, contentType, false, false);

    QCOMPARE(requestLogLines(capture), expected);
}

// The maximum counts UTF-16 units of the text after redaction, and a cut text ends with an
// ellipsis and its full length.
void TestAPIClient::describesPayloadsForTheLog_data()
{
    QTest::addColumn<OptionalBytes>("body");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no body") << OptionalBytes() << 2000 << u"nil"_s;
    QTest::newRow("JSON is indented and redacted")
            << OptionalBytes(R"({"refresh_token":"r-1"})") << 2000
            << u"{\n    \"refresh_token\":\"<redacted>\"\n}\n"_s;
    // Only the credential after "Bearer " is hidden, and the match is case-sensitive, as the next
    // row shows.
    QTest::newRow("text bearer credential is hidden")
            << OptionalBytes("Authorization: Bearer abc.DEF~+/==") << 2000
            << u"Authorization: Bearer <redacted>"_s;
    QTest::newRow("lower-case bearer is left alone")
            << OptionalBytes("bearer abc.def") << 2000 << u"bearer abc.def"_s;
    // Bytes that are not valid UTF-8, including a character cut off at the end, are reported only
    // by their byte count.
    QTest::newRow("binary body is counted") << OptionalBytes("\xff\xfe\x00\x01"_ba) << 2000
                                            << u"Non-UTF8 binary payload (4 bytes)"_s;
    QTest::newRow("body ending inside a character is counted")
            << OptionalBytes("abc\xC3"_ba) << 2000 << u"Non-UTF8 binary payload (4 bytes)"_s;
    // "aaaa" plus an emoji of two units plus "bb" is 8 units; a cut at 5 would split the emoji, so
    // it keeps 4.
    QTest::newRow("cut never splits a character of two units")
            << OptionalBytes("aaaa\xF0\x9F\x98\x80"
                             "bb")
            << 5 << u"aaaa…(8 chars total)"_s;
    QTest::newRow("long text is cut with its length")
            << OptionalBytes(QByteArray(30, 'a')) << 10 << u"aaaaaaaaaa…(30 chars total)"_s;
    // A text of exactly the maximum length gets no ellipsis.
    QTest::newRow("text of exactly the maximum is kept")
            << OptionalBytes(QByteArray(10, 'a')) << 10 << u"aaaaaaaaaa"_s;
    // Redaction first makes the text 25 units long, so the cut at 20 ends inside "<redacted>" and
    // the password never appears.
    QTest::newRow("redaction comes before the cut")
            << OptionalBytes(R"(x "password":"0123456789")") << 20
            << uR"(x "password":"<redac…(25 chars total))"_s;
}

void TestAPIClient::describesPayloadsForTheLog()
{
    QFETCH(OptionalBytes, body);
    QFETCH(int, maximum);
    QFETCH(QString, expected);

    QCOMPARE(APIClient::describePayloadForLog(body, maximum), expected);
}

// Rows cover empty containers, nesting, structure characters and escapes inside strings, non-ASCII
// text, secrets, and a cut, which the byte-level description must treat as the parsed one does.
void TestAPIClient::describesSentJsonAsItsDocument_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("maximum");

    QTest::newRow("empty object") << "{}"_ba << 2000;
    QTest::newRow("empty array") << "[]"_ba << 2000;
    QTest::newRow("empty containers inside")
            << R"({"a":{},"b":[],"c":[[],{}],"d":[{"e":[]}]})"_ba << 2000;
    QTest::newRow("nested rows") << R"({"device_uuid":"D","segments":[{"segment_number":54,)"
                                    R"("activity_rate":83.5,"non_idle_percent":96.66666666666667},)"
                                    R"({"segment_number":-7,"rate":1e+300,"ok":true,"x":null}]})"_ba
                                 << 2000;
    QTest::newRow("structure inside strings")
            << R"({"a{,:}[]":"x\"},[:\\","b":"\\\\\"","c\\":"\u0001\t\n"})"_ba << 2000;
    QTest::newRow("text beyond ASCII")
            << QByteArray(R"({"n":"Zo\u00eb \u6771\u4eac \ud83d\ude00","\u2028":"\u2029"})")
            << 2000;
    QTest::newRow("secrets redacted")
            << R"({"access_token":"a","nested":{"Password":"p"},"h":"Bearer xyz"})"_ba << 2000;
    QTest::newRow("cut with its length") << R"({"rows":[1,2,3,4,5,6,7,8,9,10,11,12]})"_ba << 40;
    QTest::newRow("top-level array of objects") << R"([{"a":1},{"b":[2,3]}])"_ba << 2000;
}

void TestAPIClient::describesSentJsonAsItsDocument()
{
    QFETCH(QByteArray, json);
    QFETCH(int, maximum);

    // The body as postJson sends it: the document's compact form.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    QVERIFY(!document.isNull());
    const QByteArray sent = document.toJson(QJsonDocument::Compact);
    QCOMPARE(APIClient::describeSentJsonForLog(sent, maximum),
             APIClient::describeJsonForLog(document, maximum));
}

// The path cannot form a URL, so the call fails before any log line or request.
void TestAPIClient::unresolvablePathFailsWithoutRequestOrLog()
{
    MessageCapture capture;

    const APIResponse response
            = APIClient::instance().get(u"http://[broken/config"_s, false, false);

    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::InvalidUrl);
    QCOMPARE(response.error->message, u"Invalid URL"_s);
    QCOMPARE(requestLogLines(capture), QStringList());
    APIClient::instance().postJson(u"authentication/logout"_s, {}, false, false); // a marker
    // Only the marker arrived, so the broken call sent nothing.
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests().first().route, FakeHrRoute::Logout);
}

void TestAPIClient::unreachableServiceLeavesOneWarning()
{
    // The server stops listening, so the connection fails and no HTTP answer arrives.
    m_server.stopListening();
    MessageCapture capture;

    const APIResponse response = APIClient::instance().postJson(
            u"authentication/singleLogin"_s, QJsonObject{ { u"email"_s, u"a@example.com"_s } },
            false, false);

    // Listening resumes before any check, so a failed check still leaves the server usable for the
    // tests after this one.
    QVERIFY(m_server.resumeListening());
    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Network);
    // Where the request went and why it failed, in the line a user's log shows.
    QCOMPARE(
            capture.messages(QtWarningMsg),
            QStringList{ u"API request failed: POST %1/api/v1/authentication/singleLogin: %2"_s.arg(
                    m_server.origin().toString(), response.error->message) });
    // A warning with an empty reason would still match the line above; this check rules that out.
    QVERIFY(!response.error->message.isEmpty());
    // The request line is still logged once before the failure.
    QCOMPARE(capture.debugStartingWith(u"API request:"_s),
             QStringList{ u"API request: POST %1/api/v1/authentication/singleLogin"_s.arg(
                     m_server.origin().toString()) });
}

void TestAPIClient::tokenWithALineBreakIsNeverSent_data()
{
    // Reuses the thread rows, one for this thread and one for a worker.
    reachesTheEnvironmentBaseOverTls_data();
}

// The broken token must fail the request as a Network error before it reaches the configuration
// route.
void TestAPIClient::tokenWithALineBreakIsNeverSent()
{
    QFETCH(bool, onWorker);
    // A token from the server that ends a header line would add headers of its own choosing.
    TestSupport::FakeHrTokens issued = m_server.issueTokens();
    issued.accessToken += u"\r\nX-Injected: 1"_s;
    // The far expiry rules out the refresh-before-send path.
    m_tokens.save(authTokens(issued, QDateTime::currentDateTimeUtc().addSecs(3600)));

    const APIResponse response
            = callOn(onWorker, [] { return APIClient::instance().get(configPath, true, false); });

    QVERIFY(response.error);
    QCOMPARE(response.error->kind, APIError::Kind::Network);
    QCOMPARE(m_server.requestCount(FakeHrRoute::Configuration), 0);
}

void TestAPIClient::reachesTheEnvironmentBaseOverTls_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("this thread") << false;
    QTest::newRow("worker thread") << true;
}

// The override is cleared, so the quoted base URL from the environment is used, and the request
// must reach the TLS server with the signed-in token.
void TestAPIClient::reachesTheEnvironmentBaseOverTls()
{
    QFETCH(bool, onWorker);
    FakeHrServer tlsServer(FakeHrServer::Transport::Https);
    QVERIFY(tlsServer.start());
    // Makes the client's access manager accept the test certificate the TLS server presents.
    TestSupport::TestCertificate::trustInProcess(&APIClient::networkAccessManager());
    Networking::ApiEndpoint::saveOverride(std::nullopt);
    qputenv("TEMBRIX_API_BASE_URL", '"' + tlsServer.baseUrl().toEncoded() + '"');
    const QString token = signIn(tlsServer, m_tokens).accessToken;

    const APIResponse response
            = callOn(onWorker, [] { return APIClient::instance().get(configPath, true, false); });

    QCOMPARE(response.error, std::nullopt);
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(tlsServer.requestCount(FakeHrRoute::Configuration), 1);
    QCOMPARE(tlsServer.requests().first().bearerToken, token);
    // The plain server, the override's target, must see nothing.
    QCOMPARE(m_server.requestCount(), 0);
}

// Runs this binary again with only the TLS test. A warning when the pooled connection is torn down
// at exit would show up as text on standard error.
void TestAPIClient::pooledTlsConnectionLeavesNoWarningAtExit()
{
    // The test above ends with a TLS connection in this thread's pool, and the program with it.
    QProcess child;
    // QTest runs only the test functions named on the command line.
    child.start(QCoreApplication::applicationFilePath(), { u"reachesTheEnvironmentBaseOverTls"_s });

    QVERIFY(child.waitForFinished(childRunWaitMs));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Any output on standard error, not only a failed exit, fails the test.
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardError()), QString());
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestAPIClient)
#include "tst_apiclient.moc"
