#include "networking/APIClient.h"

#include "networking/ApiEndpoint.h"
#include "networking/ITokenRefresher.h"
#include "networking/ReplyGuard.h"
#include "storage/LogRedaction.h"
#include "storage/TokenStore.h"
#include "time/Clock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

using namespace Qt::StringLiterals;

namespace Networking {

namespace {

constexpr int abortPollIntervalMs = 250;
constexpr int payloadLogLimit = 2000;
constexpr qsizetype serverMessageBodyLimit = 8192;
constexpr int errorDetailLimit = 200;
// The network access manager's default.
constexpr int maximumRedirects = 50;

std::atomic<ITokenRefresher *> s_refresher{ nullptr };
std::atomic<Storage::TokenStore *> s_tokenStore{ nullptr };
std::atomic_bool s_abortRequested{ false };
std::atomic_int s_connectionResetCount{ 0 };

// Deleted by Qt when the owning thread ends (for the main thread: with the application object).
QThreadStorage<APIClient *> &clients()
{
    static QThreadStorage<APIClient *> storage;
    return storage;
}

QThreadStorage<QNetworkAccessManager *> &managers()
{
    static QThreadStorage<QNetworkAccessManager *> storage;
    return storage;
}

// Runs while the application object is being destroyed but still exists: closing a pooled TLS
// connection any later, when the application thread's storage is cleared, warns.
void releaseApplicationThreadManager()
{
    managers().setLocalData(nullptr);
}

std::optional<Models::AuthTokens> loadTokens()
{
    if (Storage::TokenStore *store = s_tokenStore.load())
        return store->load();
    return std::nullopt;
}

// A cut between the halves of a surrogate pair would leave half a character, which encodes as
// garbage; such a cut keeps one unit less.
QString leftWholeCharacters(const QString &text, qsizetype count)
{
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate())
        --count;
    return text.left(count);
}

// The first usable text among the usual error keys, else the first member of an "errors" object.
// Returns none when the body holds neither, so the caller falls back to the raw text.
std::optional<QString> detailFromJson(const QJsonObject &object)
{
    for (const auto key : { "message"_L1, "error"_L1, "error_description"_L1, "detail"_L1 }) {
        const QJsonValue value = object.value(key);
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString().trimmed();
    }
    const QJsonValue errors = object.value("errors"_L1);
    if (!errors.isObject() || errors.toObject().isEmpty())
        return std::nullopt;
    // QJsonObject keeps its keys sorted, so begin() is the first key in that order.
    const QJsonValue first = errors.toObject().begin().value();
    if (first.isArray() && !first.toArray().isEmpty())
        return first.toArray().first().toString().trimmed();
    if (first.isString())
        return first.toString().trimmed();
    return std::nullopt;
}

QString serverErrorDetail(const QByteArray &body)
{
    if (body.isEmpty())
        return {};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        if (const std::optional<QString> detail = detailFromJson(document.object()))
            return *detail;
    }
    const QString text = QString::fromUtf8(body).trimmed();
    if (text.size() > errorDetailLimit)
        return leftWholeCharacters(text, errorDetailLimit) + u'…';
    return text;
}

// JSON by its media type (application/json, or a +json type), whatever its parameters.
bool isJsonType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').constFirst().trimmed().toLower();
    return type == "application/json" || type.endsWith("+json");
}

bool isServiceAnswer(const RawReply &raw)
{
    if (!isJsonType(raw.contentType) || raw.body.isEmpty())
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(raw.body, &parseError);
    return parseError.error == QJsonParseError::NoError && document.isObject();
}

// A success the service itself sent: its JSON, or nothing at all (a 204). A gateway in front of it
// (a single sign-on whose session expired, a web filter) answers the service's addresses with a
// page of its own, often with 200: that delivered nothing.
bool isServiceSuccess(const RawReply &raw)
{
    return raw.body.isEmpty() || isJsonType(raw.contentType);
}

// What came back and from where, for the log and the error: the status, the media type and the
// host (with its port) that answered.
APIError gatewaySuccessError(const QUrl &url, const RawReply &raw)
{
    const QByteArray type = raw.contentType.split(';').constFirst().trimmed();
    APIError error = APIError::decodingFailed(
            u"Not the service's answer: HTTP %1, %2, from %3"_s.arg(raw.statusCode)
                    .arg(type.isEmpty() ? u"no content type"_s : QString::fromLatin1(type),
                         url.adjusted(QUrl::RemoveUserInfo).authority()));
    // Like a refused answer, it says nothing about the request: nothing reached the service.
    error.refused = true;
    return error;
}

void attachServerMessage(APIError &error, const QByteArray &body)
{
    const QString message = APIClient::serverMessageFromBody(body);
    if (!message.isEmpty())
        error.serverMessage = message;
}

APIError serverErrorFor(int status, const QByteArray &body)
{
    APIError error = APIError::serverError(status);
    const QString detail = serverErrorDetail(body);
    if (!detail.isEmpty())
        error.message = u"HTTP %1: %2"_s.arg(status).arg(detail);
    attachServerMessage(error, body);
    return error;
}

// Where a redirect leads, for the log and the error: no user name, query or fragment, which may
// carry a sign-in's secrets.
QString addressForLog(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// A stopped reply says nothing about the request's fate on the server; its failure must not pass
// for an answer.
std::optional<APIError> refusalErrorFor(const RawReply &raw)
{
    std::optional<APIError> error;
    if (raw.refusedRedirectStatus > 0) {
        error = APIError::serverError(raw.refusedRedirectStatus);
        error->message
                = u"HTTP %1: redirect to another address refused"_s.arg(raw.refusedRedirectStatus);
    } else if (raw.unfollowedRedirect.isValid()) {
        error = APIError::serverError(raw.statusCode);
        error->message = u"HTTP %1: redirect to %2 not followed: it would repeat the request as a "
                         "GET without its body"_s.arg(raw.statusCode)
                                 .arg(addressForLog(raw.unfollowedRedirect));
    } else if (raw.tooLarge) {
        error = APIError::decodingFailed(u"The server's answer is larger than %1 MiB"_s.arg(
                ReplyGuard::maximumAnswerBytes / (1024 * 1024)));
    }
    if (error)
        error->refused = true;
    return error;
}

// Retry-After as seconds from now: a number of seconds, or an HTTP date. None for anything else.
std::optional<qint64> retryAfterSeconds(const QByteArray &value)
{
    QByteArray text = value.trimmed();
    // An HTTP date is an RFC 2822 date whose zone is always written "GMT", which Qt's reading
    // of that format does not take: the offset it takes says the same.
    if (text.endsWith(" GMT"))
        text = text.chopped(4) + " +0000";
    if (text.isEmpty())
        return std::nullopt;
    bool isNumber = false;
    const qint64 seconds = text.toLongLong(&isNumber);
    if (isNumber)
        return seconds >= 0 ? std::optional(seconds) : std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    return std::max<qint64>(0, Time::Clock::nowUtc().secsTo(at));
}

APIError networkErrorFor(const RawReply &raw)
{
    APIError error = APIError::networkFailure(
            raw.networkError != QNetworkReply::NoError ? raw.errorString : u"no HTTP response"_s);
    error.networkError = raw.networkError;
    return error;
}

// What QJsonDocument::toJson(Indented) writes for the document it wrote as compact: the two
// forms differ only in the white space between tokens, and the sent body is already at hand.
// Built in a std::string, whose appends cost less than a QByteArray's.
QString indentedFromCompact(QByteArrayView compact)
{
    std::string indented;
    indented.reserve(std::size_t(compact.size()) * 2 + 2);
    qsizetype depth = 0;
    const auto newLine = [&] {
        indented += '\n';
        indented.append(std::size_t(4 * std::max<qsizetype>(depth, 0)), ' ');
    };
    for (qsizetype i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        switch (c) {
        case '"': {
            // A string goes through as it is, escapes included.
            qsizetype end = i + 1;
            while (end < compact.size() && compact[end] != '"')
                end += compact[end] == '\\' ? 2 : 1;
            end = std::min(end, compact.size() - 1);
            indented.append(compact.data() + i, std::size_t(end + 1 - i));
            i = end;
            break;
        }
        case '{':
        case '[':
            indented += c;
            // An empty container closes on the next line, at its own depth.
            if (i + 1 < compact.size() && compact[i + 1] == (c == '{' ? '}' : ']')) {
                newLine();
                indented += compact[++i];
            } else {
                ++depth;
                newLine();
            }
            break;
        case '}':
        case ']':
            --depth;
            newLine();
            indented += c;
            break;
        case ',':
            indented += c;
            newLine();
            break;
        case ':':
            indented += ": ";
            break;
        default:
            indented += c;
        }
    }
    indented += '\n';
    return QString::fromUtf8(indented.data(), qsizetype(indented.size()));
}

// A line break in a header would end it and start another of the sender's choosing (a token
// from the server is one such value): the network access manager sends it as it is.
bool refusesHeaders(const QNetworkRequest &request, RawReply &raw)
{
    const auto holdsLineBreak
            = [](const QByteArray &text) { return text.contains('\r') || text.contains('\n'); };
    for (const QByteArray &name : request.rawHeaderList()) {
        if (holdsLineBreak(name) || holdsLineBreak(request.rawHeader(name))) {
            raw.networkError = QNetworkReply::ProtocolInvalidOperationError;
            raw.errorString = u"A request header holds a line break"_s;
            return true;
        }
    }
    return false;
}

void logRequest(const QUrl &url, const QByteArray &method, const std::optional<QByteArray> &body,
                const QByteArray &contentType, bool sentJson)
{
    // Describing a payload parses and re-indents it: not worth doing for lines that logging
    // rules (QT_LOGGING_RULES) would drop anyway.
    if (!QLoggingCategory::defaultCategory()->isDebugEnabled())
        return;
    qDebug().noquote() << u"API request: %1 %2"_s.arg(QString::fromLatin1(method),
                                                      redactRecoveryPath(addressForLog(url)));
    if (!body || body->isEmpty())
        return;
    QString payload;
    if (contentType.startsWith("multipart/"))
        payload = u"<%1 bytes %2 body>"_s.arg(body->size()).arg(QString::fromLatin1(contentType));
    else if (sentJson)
        payload = APIClient::describeSentJsonForLog(*body, payloadLogLimit);
    else
        payload = APIClient::describePayloadForLog(body, payloadLogLimit);
    qDebug().noquote() << u"Payload: "_s + payload;
}

} // namespace

std::atomic_int APIClient::s_requestTimeoutMs{ defaultRequestTimeoutMs };
std::atomic_int APIClient::s_stallTimeoutMs{ defaultStallTimeoutMs };

APIClient &APIClient::instance()
{
    if (!clients().hasLocalData())
        clients().setLocalData(new APIClient);
    return *clients().localData();
}

QNetworkAccessManager &APIClient::networkAccessManager()
{
    if (!managers().hasLocalData()) {
        managers().setLocalData(new QNetworkAccessManager);
        const QCoreApplication *application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread())
            qAddPostRoutine(&releaseApplicationThreadManager);
    }
    return *managers().localData();
}

void APIClient::setTokenRefresher(ITokenRefresher *refresher)
{
    s_refresher = refresher;
}

void APIClient::setTokenStore(Storage::TokenStore *store)
{
    s_tokenStore = store;
}

Storage::TokenStore *APIClient::tokenStore()
{
    return s_tokenStore.load();
}

void APIClient::setAbortRequested(bool requested)
{
    s_abortRequested = requested;
}

bool APIClient::isAbortRequested()
{
    return s_abortRequested.load();
}

int APIClient::requestTimeoutMs()
{
    return s_requestTimeoutMs.load();
}

int APIClient::stallTimeoutMs()
{
    return s_stallTimeoutMs.load();
}

void APIClient::resetConnections()
{
    if (managers().hasLocalData())
        managers().localData()->clearConnectionCache();
    ++s_connectionResetCount;
}

int APIClient::connectionResetCount()
{
    return s_connectionResetCount.load();
}

APIResponse APIClient::get(const QString &path, bool authenticated, bool allowRefresh)
{
    return call(path, "GET", std::nullopt, "application/json", authenticated, allowRefresh);
}

APIResponse APIClient::postJson(const QString &path, const QJsonObject &body, bool authenticated,
                                bool allowRefresh)
{
    return postCompactJson(path, QJsonDocument(body).toJson(QJsonDocument::Compact), authenticated,
                           allowRefresh);
}

APIResponse APIClient::postCompactJson(const QString &path, const QByteArray &compactObject,
                                       bool authenticated, bool allowRefresh)
{
    return call(path, "POST", compactObject, "application/json", authenticated, allowRefresh, true);
}

APIResponse APIClient::postMultipart(const QString &path, const QByteArray &body,
                                     const QByteArray &boundary, bool authenticated,
                                     bool allowRefresh)
{
    ITokenRefresher *refresher = s_refresher.load();
    if (authenticated && allowRefresh && refresher) {
        const std::optional<Models::AuthTokens> tokens = loadTokens();
        if (tokens && tokens->expiresAt.isValid()
            && Time::Clock::nowUtc().msecsTo(tokens->expiresAt) < requestTimeoutMs()) {
            // Only a head start: a refresh that fails or is deferred leaves the 401 road.
            refresher->refreshTokens();
        }
    }
    return call(path, "POST", body, "multipart/form-data; boundary=" + boundary, authenticated,
                allowRefresh);
}

APIResponse APIClient::call(const QString &path, const QByteArray &method,
                            const std::optional<QByteArray> &body, const QByteArray &contentType,
                            bool authenticated, bool allowRefresh, bool sentJson)
{
    const QUrl url = ApiEndpoint::baseUrl().resolved(QUrl(path, QUrl::TolerantMode));
    if (!url.isValid())
        return { {}, 0, APIError::invalidUrl() };

    APIResponse response
            = callResolved(url, method, body, contentType, authenticated, allowRefresh, sentJson);
    // A failure the caller may keep quiet about still leaves its trace: where it went, and why.
    if (response.error) {
        qWarning().noquote() << u"API request failed: %1 %2: %3"_s.arg(
                QString::fromLatin1(method), redactRecoveryPath(addressForLog(url)),
                response.error->message);
    }
    return response;
}

APIResponse APIClient::callResolved(const QUrl &url, const QByteArray &method,
                                    const std::optional<QByteArray> &body,
                                    const QByteArray &contentType, bool authenticated,
                                    bool allowRefresh, bool sentJson)
{
    bool mayRefresh = allowRefresh;
    for (;;) {
        ITokenRefresher *const refresher = s_refresher.load();
        // Noted before the token is read for the request, so that a refresh ending meanwhile
        // counts as one that answered it.
        const quint64 refreshesBefore = refresher ? refresher->refreshesEnded() : 0;
        const RawReply raw = execute(url, method, body, contentType, authenticated, sentJson);
        if (raw.shouldResetConnections())
            resetConnections();

        APIResponse response{ raw.body, raw.statusCode, std::nullopt };
        if (std::optional<APIError> refusal = refusalErrorFor(raw)) {
            response.error = std::move(refusal);
            return response;
        }
        if (raw.statusCode >= 200 && raw.statusCode <= 299) {
            // Headers arrived but the body was cut short (timeout, abort, dropped connection):
            // a half answer must not pass for success.
            if (raw.networkError != QNetworkReply::NoError)
                response.error = networkErrorFor(raw);
            else if (!isServiceSuccess(raw))
                response.error = gatewaySuccessError(url, raw);
            return response;
        }
        if (raw.statusCode == 401) {
            if (mayRefresh && refresher) {
                switch (refresher->refreshTokensAfter(refreshesBefore)) {
                case ITokenRefresher::Result::Refreshed:
                    mayRefresh = false;
                    continue;
                case ITokenRefresher::Result::Deferred:
                    response.error = APIError::refreshDeferred();
                    return response;
                case ITokenRefresher::Result::Failed:
                    break;
                }
            }
            response.error = APIError::unauthorized();
            attachServerMessage(*response.error, raw.body);
            response.error->serviceAnswer = isServiceAnswer(raw);
            return response;
        }
        if (raw.statusCode > 0) {
            response.error = serverErrorFor(raw.statusCode, raw.body);
            response.error->serviceAnswer = isServiceAnswer(raw);
            if (raw.statusCode == 429 || raw.statusCode == 503)
                response.error->retryAfterSeconds = raw.retryAfterSeconds;
        } else {
            response.error = networkErrorFor(raw);
        }
        return response;
    }
}

RawReply APIClient::execute(const QUrl &url, const QByteArray &method,
                            const std::optional<QByteArray> &body, const QByteArray &contentType,
                            bool authenticated, bool sentJson)
{
    // Header order matters to the service's gateway; keep it.
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", contentType);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("app-client", "linux");
    request.setRawHeader("X-App", "hr");
    if (authenticated) {
        if (const std::optional<Models::AuthTokens> tokens = loadTokens())
            request.setRawHeader("Authorization", "Bearer " + tokens->accessToken.toUtf8());
    }

    logRequest(url, method, body, contentType, sentJson);

    // The request's one WARN line comes from the call road; this says what was refused.
    const auto warnRefused = [&](const char *what, const QString &reason) {
        qInfo().noquote() << u"API %1 refused: %2 %3: %4"_s.arg(
                QLatin1StringView(what), QString::fromLatin1(method),
                redactRecoveryPath(addressForLog(url)), reason);
    };
    if (RawReply refused; refusesHeaders(request, refused)) {
        warnRefused("request", refused.errorString);
        return refused;
    }

    // Nothing goes out once the flag is up: the network access manager's own thread could send
    // the request before an abort reaches it.
    if (isAbortRequested()) {
        RawReply canceled;
        canceled.markCanceled(false);
        return canceled;
    }

    RawReply raw = send(request, method, body);
    if (raw.refusedRedirectStatus > 0 || raw.tooLarge) {
        const ReplyGuard::Refusal refusal
                = raw.tooLarge ? ReplyGuard::Refusal::TooLarge : ReplyGuard::Refusal::Redirect;
        warnRefused("answer", ReplyGuard::refusalText(refusal, raw.refusedRedirectStatus,
                                                      ReplyGuard::maximumAnswerBytes));
    } else if (raw.unfollowedRedirect.isValid()) {
        warnRefused("redirect", u"HTTP %1 to %2 would repeat it as a GET without its body; not "
                                "followed"_s.arg(raw.statusCode)
                                        .arg(addressForLog(raw.unfollowedRedirect)));
    }
    return raw;
}

RawReply APIClient::send(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body)
{
    ReplyGuard::prepareForCaller(request);
    // One timeout for the request, however many redirects it takes (see sendOnce).
    QDeadlineTimer deadline(requestTimeoutMs());
    for (int redirects = 0;; ++redirects) {
        std::optional<QUrl> next;
        RawReply raw = sendOnce(request, method, body, deadline, next);
        if (!next)
            return raw;
        if (redirects == maximumRedirects) {
            raw.networkError = QNetworkReply::TooManyRedirectsError;
            raw.errorString = u"Too many redirects"_s;
            return raw;
        }
        // A POST that comes back as a GET without its body delivers nothing, whatever the GET
        // is answered (a sign-in page of the same host answers 200): the redirect is the answer.
        if (ReplyGuard::methodAfterRedirect(raw.statusCode, method) != method) {
            raw.unfollowedRedirect = *next;
            return raw;
        }
        request.setUrl(*next);
    }
}

RawReply APIClient::sendOnce(const QNetworkRequest &request, const QByteArray &method,
                             const std::optional<QByteArray> &body, QDeadlineTimer &deadline,
                             std::optional<QUrl> &redirect)
{
    // The loop comes first: on a thread Qt did not start it also creates the event dispatcher
    // that the timers need.
    QEventLoop loop;
    QNetworkAccessManager &manager = networkAccessManager();
    QNetworkReply *reply = nullptr;
    if (method == "GET")
        reply = manager.get(request);
    else if (method == "POST")
        reply = manager.post(request, body.value_or(QByteArray()));
    else
        reply = manager.sendCustomRequest(request, method, body.value_or(QByteArray()));

    RawReply raw;
    ReplyGuard *guard = ReplyGuard::watch(reply);
    const QPointer<QNetworkReply> guarded(reply);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, [&] { onRequestTimeout(guarded, raw); });
    QTimer abortPoll;
    abortPoll.setInterval(abortPollIntervalMs);
    connect(&abortPoll, &QTimer::timeout, this, [&] { onAbortPollTick(guarded); });
    // A server that sends nothing (no answer, half an answer, or an upload it stopped reading)
    // is given up after the stall limit, not the whole request timeout.
    QTimer stall;
    stall.setSingleShot(true);
    stall.setInterval(stallTimeoutMs());
    connect(&stall, &QTimer::timeout, this, [&] { onStall(guarded, raw); });
    const auto progressed = [&stall] {
        stall.setInterval(stallTimeoutMs());
        stall.start();
    };
    connect(reply, &QNetworkReply::metaDataChanged, &stall, progressed);
    connect(reply, &QNetworkReply::downloadProgress, &stall, progressed);
    // While the body still goes out, the request timeout counts from its latest progress: a
    // large upload on a slow line is not cut while it moves. Once it is sent the timeout bounds
    // the wait for the answer. "Sent" is handed to the socket: what its buffers hold still
    // drains at the line's (or the server's) pace, unseen, so the server is given as long again
    // as handing the body over took, on top of both limits.
    QElapsedTimer handingOver;
    handingOver.start();
    connect(reply, &QNetworkReply::uploadProgress, &stall, [&](qint64 sent, qint64 total) {
        const qint64 allowance = total > 0 && sent == total ? handingOver.elapsed() : 0;
        stall.setInterval(int(std::min<qint64>(stallTimeoutMs() + allowance, INT_MAX)));
        stall.start();
        if (sent > 0) {
            const int timeoutMs = int(std::min<qint64>(requestTimeoutMs() + allowance, INT_MAX));
            deadline.setRemainingTime(timeoutMs);
            timeout.start(timeoutMs);
        }
    });
    timeout.start(int(std::max<qint64>(0, deadline.remainingTime())));
    abortPoll.start();
    stall.start();
    // A request started after the flag went up ends at once instead of racing the first poll.
    onAbortPollTick(guarded);
    if (!reply->isFinished())
        loop.exec();
    timeout.stop();
    abortPoll.stop();
    stall.stop();

    raw.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    raw.contentType = reply->rawHeader("Content-Type");
    if (reply->error() == QNetworkReply::NoError)
        redirect = guard->redirectTarget();
    // An aborted reply is closed; reading it would only warn. A refused one is not read at all,
    // nor is a redirect's own answer.
    if (reply->isOpen() && guard->refusal() == ReplyGuard::Refusal::None && !redirect) {
        // A finished reply holds its whole answer: reading exactly that much spares readAll's
        // guessed buffer, which is allocated and then cut back for every answer.
        raw.body = reply->read(reply->bytesAvailable());
        if (reply->bytesAvailable() > 0)
            raw.body += reply->readAll();
    }
    raw.networkError = reply->error();
    raw.errorString = raw.stalled ? u"Nothing received from the server for %1 s"_s.arg(
                              stallTimeoutMs() / 1000.0)
                                  : reply->errorString();
    if (raw.statusCode == 429 || raw.statusCode == 503)
        raw.retryAfterSeconds = retryAfterSeconds(reply->rawHeader("Retry-After"));
    if (guard->refusal() != ReplyGuard::Refusal::None) {
        raw.refusedRedirectStatus = guard->redirectStatus();
        raw.tooLarge = guard->refusal() == ReplyGuard::Refusal::TooLarge;
        // As the network library ends a reply it stopped.
        if (raw.networkError == QNetworkReply::NoError)
            raw.markCanceled(false);
    }
    reply->deleteLater();
    return raw;
}

void APIClient::onRequestTimeout(const QPointer<QNetworkReply> &reply, RawReply &raw)
{
    if (reply && reply->isRunning()) {
        raw.timedOut = true;
        reply->abort();
    }
}

void APIClient::onStall(const QPointer<QNetworkReply> &reply, RawReply &raw)
{
    if (reply && reply->isRunning()) {
        raw.timedOut = true;
        raw.stalled = true;
        reply->abort();
    }
}

void APIClient::onAbortPollTick(const QPointer<QNetworkReply> &reply)
{
    if (isAbortRequested() && reply && reply->isRunning())
        reply->abort();
}

QString APIClient::serverMessageFromBody(const QByteArray &body)
{
    if (body.isEmpty() || body.size() >= serverMessageBodyLimit)
        return {};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonValue message = document.object().value("message"_L1);
    return message.isString() ? message.toString().trimmed() : QString();
}

QString APIClient::truncateForLog(const QString &text, int maximum)
{
    if (text.size() <= maximum)
        return text;
    return leftWholeCharacters(text, maximum) + u"…(%1 chars total)"_s.arg(text.size());
}

QString APIClient::describePayloadForLog(const std::optional<QByteArray> &body, int maximum)
{
    if (!body)
        return u"nil"_s;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*body, &parseError);
    if (parseError.error == QJsonParseError::NoError)
        return describeJsonForLog(document, maximum);
    // Stateless, so that a body ending inside a character counts as invalid instead of losing it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*body);
    if (!decoder.hasError())
        return truncateForLog(redactForLog(text), maximum);
    return u"Non-UTF8 binary payload (%1 bytes)"_s.arg(body->size());
}

QString APIClient::describeJsonForLog(const QJsonDocument &document, int maximum)
{
    const QString indented = QString::fromUtf8(document.toJson(QJsonDocument::Indented));
    return truncateForLog(redactForLog(indented), maximum);
}

QString APIClient::describeSentJsonForLog(const QByteArray &compact, int maximum)
{
    return truncateForLog(redactForLog(indentedFromCompact(compact)), maximum);
}

} // namespace Networking
