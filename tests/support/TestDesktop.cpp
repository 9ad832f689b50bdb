#include "TestDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

const QString service = u"org.clockwarden.TestDesktop"_s;
// The dialog may take its time to come up on a loaded machine.
constexpr int callTimeoutMs = 90000;

// Waits in an event loop: the code under test keeps talking to the desktop meanwhile (the portal's
// dialog comes up only after several asynchronous steps of its own).
QDBusMessage call(const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, u"/"_s, service, method);
    message.setArguments(arguments);
    QDBusPendingCallWatcher watcher(
            QDBusConnection::sessionBus().asyncCall(message, callTimeoutMs));
    if (!watcher.isFinished()) {
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        finished.wait(callTimeoutMs + 1000);
    }
    const QDBusMessage reply = watcher.reply();
    // Straight to stderr: the code under test may have taken over Qt's message handler.
    if (reply.type() != QDBusMessage::ReplyMessage)
        std::fprintf(stderr, "the desktop could not %s: %s\n", qPrintable(method),
                     qPrintable(reply.errorMessage()));
    return reply;
}

bool succeeded(const QString &method, const QVariantList &arguments = {})
{
    return call(method, arguments).type() == QDBusMessage::ReplyMessage;
}

} // namespace

bool TestDesktop::isRunning()
{
    const QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(service).value();
}

bool TestDesktop::waitForShareDialog()
{
    return succeeded(u"WaitForShareDialog"_s);
}

bool TestDesktop::confirmShareDialog()
{
    return succeeded(u"ConfirmShareDialog"_s);
}

bool TestDesktop::confirmShareDialogHoldingFrames()
{
    return succeeded(u"ConfirmShareDialogHoldingFrames"_s);
}

bool TestDesktop::cancelShareDialog()
{
    return succeeded(u"CancelShareDialog"_s);
}

bool TestDesktop::shareDialogShown()
{
    const QDBusMessage reply = call(u"ShareDialogShown"_s);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
           && reply.arguments().constFirst().toBool();
}

bool TestDesktop::pressKey(const QString &name)
{
    return succeeded(u"PressKey"_s, { name });
}

bool TestDesktop::movePointer(double dx, double dy)
{
    return succeeded(u"MovePointer"_s, { dx, dy });
}

bool TestDesktop::setFramesHeld(bool held)
{
    return succeeded(u"SetFramesHeld"_s, { held });
}

bool TestDesktop::endScreenSharing()
{
    return succeeded(u"EndScreenSharing"_s);
}

int TestDesktop::screenCastStreams()
{
    const QDBusMessage reply = call(u"ScreenCastStreams"_s);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    return int(reply.arguments().constFirst().toUInt());
}

bool TestDesktop::stopPipeWire()
{
    return succeeded(u"StopPipeWire"_s);
}

bool TestDesktop::startPipeWire()
{
    return succeeded(u"StartPipeWire"_s);
}

} // namespace TestSupport
