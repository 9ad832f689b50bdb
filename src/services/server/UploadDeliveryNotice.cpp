#include "services/server/UploadDeliveryNotice.h"

#include "services/server/UploadService.h"
#include "time/Clock.h"

#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace Services {

namespace {

// The quiet limit is passed at a moment no signal marks: the notice looks again this often while
// work waits.
constexpr int recheckIntervalMs = 30 * 1000;

// "14:05" today, "Tue 14:05" within the week, else "3 Mar 14:05", in the user's local time.
QString momentText(const QDateTime &moment, const QDateTime &now)
{
    const QDateTime local = moment.toLocalTime();
    const QDate today = now.toLocalTime().date();
    if (local.date() == today)
        return local.toString(u"HH:mm"_s);
    if (local.date().daysTo(today) < 7)
        return local.toString(u"ddd HH:mm"_s);
    return local.toString(u"d MMM HH:mm"_s);
}

// Each kind of queued work in the user's words.
const std::array<std::pair<UploadWorkKind, QString>, 3> kindSentences{ {
        { UploadWorkKind::Sessions,
          u"Your session starts and stops have not reached your company since %1."_s },
        { UploadWorkKind::Screenshots, u"Screenshots have not reached your company since %1."_s },
        { UploadWorkKind::Activity,
          u"Your activity levels have not reached your company since %1."_s },
} };

} // namespace

UploadDeliveryNotice &UploadDeliveryNotice::instance()
{
    static UploadDeliveryNotice notice(UploadService::instance());
    return notice;
}

UploadDeliveryNotice::UploadDeliveryNotice(UploadService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_recheck(new QTimer(this))
{
    m_recheck->setInterval(recheckIntervalMs);
    connect(m_recheck, &QTimer::timeout, this, &UploadDeliveryNotice::refresh);
    // Emitted on the worker thread too: queued to this object's thread then.
    connect(&m_service, &UploadService::deliveryChanged, this, &UploadDeliveryNotice::refresh);
    refresh();
}

QString UploadDeliveryNotice::textFor(const UploadDelivery &delivery, qint64 elapsedNowMs,
                                      const QDateTime &wallNow)
{
    // The last delivery when there was one, else when the oldest waiting work was queued.
    const auto since = [&](const std::optional<QDateTime> &lastDeliveredAt,
                           std::optional<qint64> waitingSinceElapsedMs) {
        return momentText(
                lastDeliveredAt
                        ? *lastDeliveredAt
                        : wallNow.addMSecs(-std::max<qint64>(
                                0, elapsedNowMs - waitingSinceElapsedMs.value_or(elapsedNowMs))),
                wallNow);
    };
    QStringList texts;
    if (delivery.screenshotsTooLarge) {
        texts.append(u"Screenshots cannot reach your company: its network refuses files this "
                     "large. They are kept on this computer and sent once it accepts them."_s);
    }
    if (delivery.quietMs(elapsedNowMs) >= quietLimitMs) {
        texts.append(u"Your tracked work has not reached your company since %1. It is kept on "
                     "this computer and sent when the company can be reached."_s.arg(
                             since(delivery.lastDeliveredAt, delivery.waitingSinceElapsedMs())));
        return texts.join(u' ');
    }
    // Other work got through: the kinds that did not are named.
    bool named = false;
    for (const auto &[kind, sentence] : kindSentences) {
        const UploadDelivery::Work &work = delivery.of(kind);
        // The size refusal above already speaks of them.
        if ((kind == UploadWorkKind::Screenshots && delivery.screenshotsTooLarge)
            || work.quietMs(elapsedNowMs) < quietLimitMs) {
            continue;
        }
        texts.append(sentence.arg(since(work.lastDeliveredAt, work.waitingSinceElapsedMs)));
        named = true;
    }
    if (named) {
        texts.append(u"They are kept on this computer and sent once your company accepts them."_s);
    }
    return texts.join(u' ');
}

void UploadDeliveryNotice::refresh()
{
    const UploadDelivery delivery = m_service.delivery();
    const Time::Clock::Reading now = Time::Clock::read();
    const QString text = textFor(delivery, now.elapsedMsecs, now.wall());
    // Only waiting work can make the quiet limit pass unannounced.
    const bool waiting = delivery.workWaiting();
    if (waiting && !m_recheck->isActive())
        m_recheck->start();
    else if (!waiting)
        m_recheck->stop();
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

} // namespace Services
