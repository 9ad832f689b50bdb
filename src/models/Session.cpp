/*
 * Holds one session's intervals and input counters, works out its duration, and converts it to and
 * from the stored JSON object. The duration is either the reported whole seconds or the sum of the
 * interval lengths. toJson and fromJson use the same key constants, so both directions use the
 * same key names.
 */
#include "models/Session.h"

#include "models/IsoDateTime.h"
#include "models/JsonReaders.h"

#include <QJsonArray>

#include <cmath>
#include <utility>

namespace Models {

namespace {
// Shared by toJson and fromJson; renaming one changes both the written and the expected key.
constexpr QLatin1StringView idKey("id");
constexpr QLatin1StringView deviceIdKey("deviceId");
constexpr QLatin1StringView projectIdKey("projectId");
constexpr QLatin1StringView projectNameKey("projectName");
constexpr QLatin1StringView intervalsKey("intervals");
constexpr QLatin1StringView mouseCountKey("mouseCount");
constexpr QLatin1StringView keyboardCountKey("keyboardCount");
constexpr QLatin1StringView activityScoreKey("activityScore");
constexpr QLatin1StringView statusKey("status");
constexpr QLatin1StringView idleDiscardCutoffAtKey("idleDiscardCutoffAt");
constexpr QLatin1StringView reportedTotalSecondsKey("reportedTotalSeconds");
} // namespace

Session::Session(QUuid id, QString deviceId, QString projectId, QString projectName,
                 QList<Interval> intervals, int mouseCount, int keyboardCount, double activityScore,
                 SessionStatus status, std::optional<QDateTime> idleDiscardCutoffAt,
                 std::optional<int> reportedTotalSeconds)
    : id(id)
    , deviceId(std::move(deviceId))
    , projectId(std::move(projectId))
    , projectName(std::move(projectName))
    , intervals(std::move(intervals))
    , mouseCount(mouseCount)
    , keyboardCount(keyboardCount)
    , activityScore(activityScore)
    , status(status)
    , idleDiscardCutoffAt(std::move(idleDiscardCutoffAt))
    , reportedTotalSeconds(reportedTotalSeconds)
{
}

double Session::computedDurationSeconds(const QDateTime &now) const
{
    // Sums only positive lengths, so an interval whose stop precedes its start subtracts nothing
    // from the others.
    double total = 0.0;
    for (const Interval &interval : intervals) {
        const QDateTime &end = interval.stoppedAt ? *interval.stoppedAt : now;
        // msecsTo keeps milliseconds: a start at 09:00:00.000 and a stop at 09:00:01.500 give 1.5
        // seconds.
        const double seconds = double(interval.startedAt.msecsTo(end)) / 1000.0;
        if (seconds > 0.0)
            total += seconds;
    }
    return total;
}

// Shifts starts and stops equally, so a stopped interval keeps its length. An open one is still
// measured to the caller's now, so its counted length changes by the shift. reportedTotalSeconds
// is left as it is.
void Session::moveMoments(qint64 milliseconds)
{
    for (Interval &interval : intervals) {
        interval.startedAt = interval.startedAt.addMSecs(milliseconds);
        if (interval.stoppedAt)
            interval.stoppedAt = interval.stoppedAt->addMSecs(milliseconds);
    }
    if (idleDiscardCutoffAt)
        idleDiscardCutoffAt = idleDiscardCutoffAt->addMSecs(milliseconds);
}

double Session::durationSeconds(const QDateTime &now) const
{
    // A reported value wins whenever it is present, even zero; the intervals are not consulted
    // then.
    if (reportedTotalSeconds)
        return double(*reportedTotalSeconds);
    return computedDurationSeconds(now);
}

double Session::encodableActivityScore() const
{
    // Both NaN and infinities count as non-finite here.
    return std::isfinite(activityScore) ? activityScore : 0.0;
}

QJsonObject Session::toJson() const
{
    QJsonArray intervalArray;
    for (const Interval &interval : intervals)
        intervalArray.append(interval.toJson());

    // QUuid writes lower-case hexadecimal here, unlike the upper-case form in the request bodies;
    // QUuid::fromString reads either.
    QJsonObject object{
        { idKey, id.toString(QUuid::WithoutBraces) },
        { deviceIdKey, deviceId },
        { projectIdKey, projectId },
        { projectNameKey, projectName },
        { intervalsKey, intervalArray },
        { mouseCountKey, mouseCount },
        { keyboardCountKey, keyboardCount },
        { activityScoreKey, encodableActivityScore() },
        { statusKey, sessionStatusToString(status) },
    };
    // Written only when present, so a session without them produces an object without these keys.
    if (idleDiscardCutoffAt)
        object.insert(idleDiscardCutoffAtKey, toIsoUtcMilliseconds(*idleDiscardCutoffAt));
    if (reportedTotalSeconds)
        object.insert(reportedTotalSecondsKey, *reportedTotalSeconds);
    return object;
}

Session Session::fromJson(const QJsonObject &object)
{
    // Starts from the defaults, so a missing intervals array leaves the list empty.
    Session session;
    // QUuid::fromString yields a null id for text it cannot parse.
    session.id = QUuid::fromString(requireString(object, idKey));
    session.deviceId = requireString(object, deviceIdKey);
    session.projectId = requireString(object, projectIdKey);
    session.projectName = requireString(object, projectNameKey);
    if (const auto array = optionalArray(object, intervalsKey))
        session.intervals = decodeObjectList<Interval>(*array);
    session.mouseCount = requireInt(object, mouseCountKey);
    session.keyboardCount = requireInt(object, keyboardCountKey);
    session.activityScore = requireDouble(object, activityScoreKey);
    session.status = sessionStatusFromString(requireString(object, statusKey));
    if (const auto cutoff = optionalString(object, idleDiscardCutoffAtKey))
        session.idleDiscardCutoffAt = fromIsoUtcMilliseconds(*cutoff);
    session.reportedTotalSeconds = optionalInt(object, reportedTotalSecondsKey);
    return session;
}

} // namespace Models
