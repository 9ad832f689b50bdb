#pragma once

#include "platform/InputCounts.h"

#include <QObject>

namespace Platform {

// Reports the user's input in one of two ways. A back end that sees events on its own thread
// counts them there and hands the counts over through takeCounts(), so that nobody wakes per
// event; a back end that only samples on the GUI thread emits one signal per observed input.
class IInputMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A second start without a stop, and a stop without a start, do nothing.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isAvailable() { return true; }
    // The input counted since the previous call, up to the moment of this call: whatever the
    // desktop had delivered by then is included. Any thread. Back ends that emit signals hand
    // over nothing here.
    virtual InputCounts takeCounts() { return {}; }
    // The user asked for input monitoring: the back end checks the desktop again, without
    // blocking; accessChecked() follows on a later turn of the event loop.
    virtual void requestAccess()
    {
        QMetaObject::invokeMethod(
                this, [this] { Q_EMIT accessChecked(isAvailable()); }, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void keyPressed();
    void mouseMoved();
    void mouseClicked();
    // Only an estimate can be delivered; emitted at most once per monitor.
    void degraded();
    // The answer to requestAccess(): whether input can be counted now.
    void accessChecked(bool available);
};

} // namespace Platform
