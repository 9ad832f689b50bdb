#pragma once

#include "services/server/UploadDelivery.h"

#include <QObject>
#include <QString>

class QTimer;

namespace Services {

class UploadService;

// What the user is told when tracked work does not reach the company: after ten minutes with
// work queued and nothing delivered; after ten minutes in which queued work of one kind (session
// starts and stops, screenshots, activity) waited and none of it got through while other work
// did, naming that kind; or at once when the company's gateway refuses screenshots for their size.
// The ten minutes count from the last delivery, or from when the oldest waiting work was queued
// (in an earlier run too). Empty while all is well; a part goes with the first delivery of its
// kind. The Tracker's alert strip and the tray's tooltip show it. GUI thread only.
class UploadDeliveryNotice final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadDeliveryNotice)

public:
    // How long nothing may get through before the user is told.
    static constexpr qint64 quietLimitMs = 10 * 60 * 1000;

    // Follows UploadService::instance().
    static UploadDeliveryNotice &instance();
    explicit UploadDeliveryNotice(UploadService &service, QObject *parent = nullptr);

    QString text() const { return m_text; }
    // The text for a delivery state, read at the given moments of the two clocks.
    static QString textFor(const UploadDelivery &delivery, qint64 elapsedNowMs,
                           const QDateTime &wallNow);

public Q_SLOTS:
    // Reads the service's state again and announces a change.
    void refresh();

Q_SIGNALS:
    void textChanged();

private:
    UploadService &m_service;
    QTimer *m_recheck = nullptr;
    QString m_text;
};

} // namespace Services
