#pragma once

#include <QtGlobal>

namespace Networking {

// The HTTP client's hook for a 401 answer: renew the stored tokens so the request can be sent
// once more. Called on the thread that made the request, inside the request.
class ITokenRefresher
{
public:
    enum class Result : int {
        // A fresh token record is stored; the request may be repeated once.
        Refreshed = 0,
        Failed = 1,
        // No outcome for this thread: another refresh is in flight and this thread may not, or
        // did in vain, wait for it.
        Deferred = 2,
    };

    virtual ~ITokenRefresher() = default;
    virtual Result refreshTokens() = 0;
    // Refreshes ended so far, whatever their outcome: a request notes the figure before it is
    // sent, and hands it back with its 401.
    virtual quint64 refreshesEnded() const { return 0; }
    // The 401 answer to a request sent when `endedBefore` refreshes had ended. A refresh that
    // ended since was about the token that request carried, so its outcome answers this one
    // too: one expired token costs one refresh, however late each thread's 401 comes.
    virtual Result refreshTokensAfter(quint64 endedBefore)
    {
        Q_UNUSED(endedBefore);
        return refreshTokens();
    }

protected:
    ITokenRefresher() = default;
    ITokenRefresher(const ITokenRefresher &) = default;
    ITokenRefresher &operator=(const ITokenRefresher &) = default;
};

} // namespace Networking
