#pragma once

#include <QObject>

namespace Platform {

// One signal per observed input event. Signals may be emitted on the back end's own thread;
// receivers on the GUI thread get them queued.
class IInputMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A second start without a stop, and a stop without a start, do nothing.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isAvailable() { return true; }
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
