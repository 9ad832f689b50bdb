/*
 * Turns each API error kind into one fixed sentence for the main window. Only a server error
 * carries a detail, its HTTP status, and only a network error reads the network monitor to choose
 * between two texts.
 */
#include "ui/main/ApiErrorMessage.h"

#include "networking/APIError.h"
#include "networking/NetworkMonitor.h"

namespace UI {

QString apiErrorMessage(const Networking::APIError &error)
{
    using Kind = Networking::APIError::Kind;
    switch (error.kind) {
    case Kind::InvalidUrl:
        return QStringLiteral("Invalid request.");
    case Kind::Unauthorized:
        return QStringLiteral("Session expired. Please sign in again.");
    case Kind::Server:
        // A server error with no status shows as "Server error (0).".
        return QStringLiteral("Server error (%1).").arg(error.httpStatus.value_or(0));
    case Kind::Decoding:
        return QStringLiteral("Failed to read data.");
    case Kind::Network:
        // The connection is blamed only when the desktop reports none; with one, it is the
        // service that does not answer.
        if (!Networking::NetworkMonitor::instance().isOnline())
            return QStringLiteral("No internet connection.");
        return QStringLiteral("Can't reach the server. Please try again.");
    case Kind::RefreshDeferred:
        return QStringLiteral("Refreshing your session. Please try again.");
    case Kind::InsecureEndpoint:
        return QStringLiteral("The company's server address is not secure.");
    }
    // Any kind not matched above, including a value outside the listed cases, gets this generic
    // text.
    return QStringLiteral("Something went wrong.");
}

} // namespace UI
