/*
 * Builds the start notice for a session as compact JSON: device, upper-case session id, task and
 * the first interval's start time, rendered in the given zone.
 */
#include "models/StartSessionPayload.h"

#include "models/IsoDateTime.h"
#include "models/Session.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace Models {

QByteArray StartSessionPayload::build(const Session &session, const QTimeZone &zone)
{
    if (session.intervals.isEmpty())
        return {};
    // The id is upper-cased the same way as in the heartbeat body, so both bodies name the session
    // alike.
    const QJsonObject body{
        { u"device_uuid"_s, session.deviceId },
        { u"session_uuid"_s, session.id.toString(QUuid::WithoutBraces).toUpper() },
        { u"task_id"_s, session.projectId },
        { u"started_at"_s, toIsoWithOffset(session.intervals.first().startedAt, zone) },
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace Models
