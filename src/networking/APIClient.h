#pragma once

#include "networking/APIResponse.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

class QDeadlineTimer;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace Storage {
class TokenStore;
}

namespace Networking {

class ITokenRefresher;

namespace APIClientTestHooks {
void setRequestTimeoutMs(int milliseconds); // see APIClientTestHooks.h
void setStallTimeoutMs(int milliseconds);
} // namespace APIClientTestHooks

// The one synchronous client of the service's JSON API.
//
// Threading: one client and one network access manager per thread, created on that thread's first
// request and destroyed when the thread ends; connections are pooled per thread. A request blocks
// its calling thread in a local event loop until the answer, the request timeout (120 s) or the
// process-wide abort flag ends it; on the GUI thread other events keep being served meanwhile.
// A request that receives nothing for the stall limit (30 s) ends as timed out too, and while a
// request's body still goes out the timeout counts from its latest progress, so a large upload
// that moves is never cut. Once the whole body is handed to the socket, whose buffers the client
// cannot see drain, both limits are lengthened by the time handing it over took.
// Every request, on every thread, goes through that manager with ReplyGuard's rules; the client
// follows redirects within the origin itself, except one that would repeat the request as a GET
// without its body: that redirect ends the request as a failure. The manager may send a request
// once more on a kept-alive connection the server dropped before answering, so a request may reach
// the server twice: the upload queue delivers at least once. The token refresher and token store
// are installed once during wiring, are not owned and must outlive every request. Failures come
// back as the response's error; nothing here throws. A success is the service's own: a 2xx
// status with a JSON body or none; a 2xx page of another type is a gateway's and fails (Decoding,
// refused).
class APIClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(APIClient)

public:
    static APIClient &instance();
    static QNetworkAccessManager &networkAccessManager();

    static void setTokenRefresher(ITokenRefresher *refresher);
    static void setTokenStore(Storage::TokenStore *store);
    // The installed token store; null when none is.
    static Storage::TokenStore *tokenStore();

    // Raised when uploads stop at shutdown: every running request on every thread is aborted at
    // its next 250 ms poll, and new ones within 250 ms of being sent.
    static void setAbortRequested(bool requested);
    static bool isAbortRequested();
    static int requestTimeoutMs();
    // How long a request may receive nothing (no header, body byte or upload progress) before it
    // is given up as timed out: 30 s.
    static int stallTimeoutMs();
    // Clears the calling thread's connection pool.
    static void resetConnections();
    static int connectionResetCount();

    APIResponse get(const QString &path, bool authenticated, bool allowRefresh);
    APIResponse postJson(const QString &path, const QJsonObject &body, bool authenticated,
                         bool allowRefresh);
    // The same for an object already written as QJsonDocument writes it compact.
    APIResponse postCompactJson(const QString &path, const QByteArray &compactObject,
                                bool authenticated, bool allowRefresh);
    // Refreshes the token first when it expires within the request timeout, so that a long upload
    // does not start with a token about to lapse.
    APIResponse postMultipart(const QString &path, const QByteArray &body,
                              const QByteArray &boundary, bool authenticated, bool allowRefresh);
    // Resolves path against the base URL, sends it, and on a 401 with allowRefresh asks the
    // refresher once and repeats the request once.
    // sentJson: the body is a JSON document as QJsonDocument writes it compact, which the log
    // line describes without parsing it again.
    APIResponse call(const QString &path, const QByteArray &method,
                     const std::optional<QByteArray> &body, const QByteArray &contentType,
                     bool authenticated, bool allowRefresh, bool sentJson = false);
    // One exchange (redirects within the origin followed), without interpreting the answer.
    RawReply execute(const QUrl &url, const QByteArray &method,
                     const std::optional<QByteArray> &body, const QByteArray &contentType,
                     bool authenticated, bool sentJson = false);

    // The trimmed "message" text of a JSON object body under 8 KiB; empty otherwise.
    static QString serverMessageFromBody(const QByteArray &body);
    static QString truncateForLog(const QString &text, int maximum);
    // "nil", redacted JSON or text cut to maximum, or a byte count for a binary body.
    static QString describePayloadForLog(const std::optional<QByteArray> &body, int maximum);
    static QString describeJsonForLog(const QJsonDocument &document, int maximum);
    // The same description for a JSON document as QJsonDocument::toJson wrote it in its compact
    // form, without parsing it again.
    static QString describeSentJsonForLog(const QByteArray &compact, int maximum);

private:
    APIClient() = default;

    // The call road for a resolved address: exchanges, the 401 refresh, the error.
    APIResponse callResolved(const QUrl &url, const QByteArray &method,
                             const std::optional<QByteArray> &body, const QByteArray &contentType,
                             bool authenticated, bool allowRefresh, bool sentJson);

    // Sends the request and follows its redirects within the origin.
    RawReply send(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body);
    // One request through the calling thread's manager, until its answer, the deadline or an
    // abort; redirect receives the address a redirect within the origin leads to.
    // The upload's progress moves the deadline on (see the class comment).
    RawReply sendOnce(const QNetworkRequest &request, const QByteArray &method,
                      const std::optional<QByteArray> &body, QDeadlineTimer &deadline,
                      std::optional<QUrl> &redirect);
    void onRequestTimeout(const QPointer<QNetworkReply> &reply, RawReply &raw);
    void onStall(const QPointer<QNetworkReply> &reply, RawReply &raw);
    void onAbortPollTick(const QPointer<QNetworkReply> &reply);

    friend void APIClientTestHooks::setRequestTimeoutMs(int milliseconds);
    friend void APIClientTestHooks::setStallTimeoutMs(int milliseconds);

    static constexpr int defaultRequestTimeoutMs = 120000;
    static constexpr int defaultStallTimeoutMs = 30000;
    // Tests shorten them.
    static std::atomic_int s_requestTimeoutMs;
    static std::atomic_int s_stallTimeoutMs;
};

} // namespace Networking
