#pragma once

#include <QString>

#include <optional>

namespace Networking {

// The one failure of every server call. Returned inside an APIResponse by the HTTP client and
// thrown by value by the services; deliberately not a std::exception.
struct APIError
{
    enum class Kind : int {
        InvalidUrl = 0,
        Unauthorized = 1,
        Server = 2,
        Decoding = 3,
        Network = 4,
        RefreshDeferred = 5,
        // A company address received over https that would move the sign-in to plain http.
        InsecureEndpoint = 6,
    };

    Kind kind = Kind::Network;
    std::optional<int> httpStatus;
    QString message;
    // The service's own "message" text, for Unauthorized and Server errors.
    std::optional<QString> serverMessage;
    // QNetworkReply::NetworkError of a Network error.
    std::optional<int> networkError;
    // The client stopped the answer itself (a redirect it does not follow, an answer beyond the
    // size bound) or would not take it for the service's (a success status on a gateway's page,
    // a Decoding error): it tells nothing about what was sent, only that nothing got through.
    bool refused = false;
    // How long the server asked to be left alone (Retry-After of a 429 or 503), in seconds.
    std::optional<qint64> retryAfterSeconds = std::nullopt;
    // The answer is the service's own word: a JSON object sent as JSON. A gateway in front of the
    // service answers with its own pages (HTML, an empty body, another type), which say nothing
    // about the request's content: only the service's own answer can reject a task or end a
    // session.
    bool serviceAnswer = false;

    static APIError invalidUrl();
    static APIError unauthorized();
    static APIError serverError(int status);
    static APIError decodingFailed(const QString &text);
    static APIError networkFailure(const QString &text);
    static APIError refreshDeferred();
    static APIError insecureEndpoint();

    friend bool operator==(const APIError &, const APIError &) = default;
};

} // namespace Networking
