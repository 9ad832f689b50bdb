#pragma once

#include <QByteArray>
#include <QTimeZone>

namespace Models {

struct Session;

// The body that tells the service a session began. Times are written in the given zone, the
// company's in force when the body is built (ApiTimezone::zone).
class StartSessionPayload final
{
public:
    // Compact UTF-8 JSON; empty when the session has no interval, since then it has no start.
    static QByteArray build(const Session &session, const QTimeZone &zone);
};

} // namespace Models
