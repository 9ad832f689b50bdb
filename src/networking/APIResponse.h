#pragma once

#include "networking/APIError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace Networking {

// What one request of the HTTP client gives back; an absent error means success. The client
// never throws for a failed request: the calling service throws or classifies the error.
struct APIResponse
{
    QByteArray body;
    int statusCode = 0;
    std::optional<APIError> error;
};

// One exchange with the server, as the network library ended it.
struct RawReply
{
    // 0 when no HTTP answer arrived.
    int statusCode = 0;
    QByteArray body;
    // The answer's Content-Type header, as sent.
    QByteArray contentType;
    // QNetworkReply::NetworkError; 0 is none.
    int networkError = 0;
    QString errorString;
    bool timedOut = false;
    // Set when the reply was stopped on purpose: the status of a redirect to another origin,
    // or an answer beyond the size bound.
    int refusedRedirectStatus = 0;
    bool tooLarge = false;
    // A redirect within the origin that was not followed because it would repeat the request as
    // a GET without its body (a 303, or a 301 or 302 after a POST): where it led. The status is
    // the redirect's.
    QUrl unfollowedRedirect;
    // Aborted because nothing arrived for the stall limit (timedOut is set too).
    bool stalled = false;
    // The server's Retry-After, in seconds from the answer; none without a usable one.
    std::optional<qint64> retryAfterSeconds;

    // A timeout or a gateway error leaves the thread's pooled connections suspect.
    bool shouldResetConnections() const;
    // Ends the exchange as the network access manager ends an aborted or timed-out request.
    void markCanceled(bool timedOutToo);
};

} // namespace Networking
