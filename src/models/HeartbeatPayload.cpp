/*
 * Builds the heartbeat JSON body from a session. It chooses the session's start and end moments,
 * takes the whole seconds from Session::durationSeconds, and writes each interval with an
 * upper-case id and times rendered in the given zone. The overload that reads the clock passes
 * that one reading on, so the session end and any stop supplied for an open last interval share
 * the same moment.
 */
#include "models/HeartbeatPayload.h"

#include "models/IsoDateTime.h"
#include "models/Session.h"
#include "time/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace Models {

namespace {

QString upperUuid(const QUuid &id)
{
    // Upper case and without braces, so the service sees the same id text in every body that names
    // this session or interval.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QJsonArray intervalArray(const Session &session, bool completed, const QDateTime &now,
                         const QTimeZone &zone)
{
    QJsonArray array;
    for (qsizetype i = 0; i < session.intervals.size(); ++i) {
        const Interval &interval = session.intervals.at(i);
        // An open interval stays null unless the session is completing and it is the last one. For
        // example, with intervals [A stopped, B open], status "completed" writes B's stop as now,
        // while "active" writes null.
        QJsonValue stop = QJsonValue::Null;
        if (interval.stoppedAt)
            stop = toIsoWithOffset(*interval.stoppedAt, zone);
        else if (completed && i == session.intervals.size() - 1)
            stop = toIsoWithOffset(now, zone);
        array.append(QJsonObject{
                { u"interval_uuid"_s, upperUuid(interval.id) },
                { u"started_at"_s, toIsoWithOffset(interval.startedAt, zone) },
                { u"stopped_at"_s, stop },
        });
    }
    return array;
}

} // namespace

QByteArray buildHeartbeatPayload(const Session &session, const QString &status,
                                 const QTimeZone &zone)
{
    return buildHeartbeatPayload(session, status, Time::Clock::nowUtc(), zone);
}

QByteArray buildHeartbeatPayload(const Session &session, const QString &status,
                                 const QDateTime &now, const QTimeZone &zone)
{
    const bool completed = status == u"completed"_s;
    const QList<Interval> &intervals = session.intervals;
    // A session with no interval is reported as starting at the build time.
    const QDateTime start = intervals.isEmpty() ? now : intervals.first().startedAt;
    QDateTime end = now;
    // The end falls back to now in every other case. That only matters for open intervals, because
    // stopped ones count up to their own stop.
    if (completed && !intervals.isEmpty() && intervals.last().stoppedAt)
        end = *intervals.last().stoppedAt;
    // This truncates toward zero, so 12.9 seconds is sent as 12. A reportedTotalSeconds value
    // replaces the interval sum here.
    const double totalSeconds = std::trunc(session.durationSeconds(end));

    // A default QJsonValue is null, so an unfinished session is sent with stopped_at null rather
    // than without the key.
    const QJsonObject body{
        { u"device_uuid"_s, session.deviceId },
        { u"session_uuid"_s, upperUuid(session.id) },
        { u"task_id"_s, session.projectId },
        { u"started_at"_s, toIsoWithOffset(start, zone) },
        { u"total_seconds"_s, qint64(totalSeconds) },
        { u"mouse_movements"_s, session.mouseCount },
        { u"key_press_count"_s, session.keyboardCount },
        { u"activity_rate"_s, session.encodableActivityScore() },
        { u"status"_s, status },
        { u"intervals"_s, intervalArray(session, completed, now, zone) },
        { u"stopped_at"_s, completed ? QJsonValue(toIsoWithOffset(end, zone)) : QJsonValue() },
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace Models
