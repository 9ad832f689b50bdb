/*
 * Asks the XDG desktop portal's FileChooser SaveFile method for a save path and reports the result
 * through the caller's Answer as Chosen, Cancelled or Unavailable. saveFile first obtains the
 * parent window handle, which on Wayland arrives asynchronously. ask then subscribes to the
 * Response, watches for the portal service leaving, and sends the call. Three paths can end the
 * question: the Response, the service leaving, and an error reply. A shared flag lets only the
 * first of them answer, and the one that answers through a different path cancels the pending
 * request. Filters travel as the Pattern and Filter structures, marshalled by the operators here.
 */
#include "platform/FileChooserPortal.h"

#include "platform/wayland/WaylandPortalRequest.h"
#include "platform/wayland/WaylandWindowHints.h"
#include "storage/Log.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;

namespace Platform::FileChooserDetail {

// The portal's filter, a(sa(us)): a name and its patterns, each (0, glob) or (1, MIME type).
struct Pattern
{
    // Set to 0 for a glob or 1 for a MIME type; saveOptions only ever sends 0.
    uint kind = 0;
    QString pattern;
};

struct Filter
{
    QString name;
    QList<Pattern> patterns;
};

// Fields go in the order of the signature (us); swapping them would break the a(sa(us)) type the
// portal reads.
QDBusArgument &operator<<(QDBusArgument &argument, const Pattern &pattern)
{
    argument.beginStructure();
    argument << pattern.kind << pattern.pattern;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Pattern &pattern)
{
    argument.beginStructure();
    argument >> pattern.kind >> pattern.pattern;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const Filter &filter)
{
    argument.beginStructure();
    argument << filter.name << filter.patterns;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Filter &filter)
{
    argument.beginStructure();
    argument >> filter.name >> filter.patterns;
    argument.endStructure();
    return argument;
}

} // namespace Platform::FileChooserDetail

namespace Platform {

namespace {

using FileChooserDetail::Filter;
using FileChooserDetail::Pattern;
using Outcome = FileChooserPortal::Outcome;

// Used both as the call's destination and as the name watched for unregistration.
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

void logLine(Core::Log::Level level, const QString &text)
{
    Core::Log::write(Core::Log::Category::Config, level, text);
}

// The handle a portal shows its dialog over: the X11 window id, or the Wayland export of the
// toplevel; empty (no parent) elsewhere.
void withParentHandle(QWindow *window, QObject *context,
                      const std::function<void(const QString &)> &then)
{
    const QString platform = QGuiApplication::platformName();
    // Example: window id 0x3a00007 gives "x11:3a00007", in hex without a prefix.
    if (window && platform == u"xcb"_s) {
        then(u"x11:"_s + QString::number(window->winId(), 16));
    } else if (window && platform.startsWith(u"wayland"_s)) {
        // An empty Wayland export sends an empty handle, so the dialog appears without a parent
        // rather than not at all.
        Wayland::WaylandWindowHints::exportToplevel(window, context, [then](const QString &handle) {
            then(handle.isEmpty() ? QString() : u"wayland:"_s + handle);
        });
    } else {
        then({});
    }
}

QVariantMap saveOptions(const FileChooserPortal::SaveQuestion &question, const QString &token)
{
    QList<Filter> filters;
    // Each glob becomes a (0, glob) pattern; a filter with no globs is still sent, by name only.
    for (const auto &[name, globs] : question.filters) {
        Filter filter{ name, {} };
        for (const QString &glob : globs)
            filter.patterns.append({ 0, glob });
        filters.append(filter);
    }
    QVariantMap options{
        { u"handle_token"_s, token },
        { u"modal"_s, true },
        { u"current_name"_s, question.fileName },
        // A path of bytes, ended by a NUL as the portal expects.
        { u"current_folder"_s, QFile::encodeName(question.folder).append('\0') },
    };
    // With no filters both keys are left out; otherwise the first filter is preselected.
    if (!filters.isEmpty()) {
        options.insert(u"filters"_s, QVariant::fromValue(filters));
        options.insert(u"current_filter"_s, QVariant::fromValue(filters.first()));
    }
    return options;
}

void ask(const QString &parentHandle, const FileChooserPortal::SaveQuestion &question,
         QObject *context, const FileChooserPortal::Answer &answer)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answer(Outcome::Unavailable, {});
        return;
    }
    // The custom types must be registered before saveOptions puts them into variants for
    // marshalling.
    qDBusRegisterMetaType<Pattern>();
    qDBusRegisterMetaType<QList<Pattern>>();
    qDBusRegisterMetaType<Filter>();
    qDBusRegisterMetaType<QList<Filter>>();

    static int asked = 0;
    // The counter keeps the handle token different for each question in this process, so two open
    // questions wait on different request paths.
    const QString token = u"clockwarden_save_%1"_s.arg(++asked);
    // Whichever comes first answers: the Response, or an error reply to the call.
    auto answered = std::make_shared<bool>(false);
    auto onResponse = [answer, answered](uint response, const QVariantMap &results) {
        // exchange returns the old value: only the first caller sees false, and it sets the flag
        // for the others.
        if (std::exchange(*answered, true))
            return;
        // 1: cancelled; 2: "ended in some other way", which is how GNOME's dialog reports
        // Escape or its window being closed. Neither may bring up a second dialog.
        if (response != 0) {
            answer(Outcome::Cancelled, {});
            return;
        }
        // Only the first URI counts; a URI that is not a local file gives an empty path and ends
        // as Unavailable.
        const QStringList uris = results.value(u"uris"_s).toStringList();
        const QString path = uris.isEmpty() ? QString() : QUrl(uris.first()).toLocalFile();
        if (!path.isEmpty()) {
            answer(Outcome::Chosen, path);
            return;
        }
        logLine(Core::Log::Level::Warn,
                u"FileChooser portal chose no local file (%1)"_s.arg(uris.join(u", "_s)));
        answer(Outcome::Unavailable, {});
    };
    // Subscribed before the call: the portal may answer before its reply. No time-out: the
    // dialog waits for the user.
    QPointer<Wayland::WaylandPortalRequest> request
            = Wayland::WaylandPortalRequest::create(bus, token, onResponse, context, 0);

    // A portal that goes away while its dialog is up never answers: ask the other way then,
    // rather than leave the question open for good.
    auto *watcher = new QDBusServiceWatcher(kPortalService, bus,
                                            QDBusServiceWatcher::WatchForUnregistration, context);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, context,
                     [watcher, request, answer, answered] {
                         // The watcher deletes itself on the first unregistration, whether or not
                         // the question was still open.
                         watcher->deleteLater();
                         if (std::exchange(*answered, true))
                             return;
                         logLine(Core::Log::Level::Warn,
                                 u"FileChooser portal went away while its dialog was up"_s);
                         // request is a guarded pointer and is null once the request object is
                         // gone.
                         if (request)
                             request->cancel();
                         answer(Outcome::Unavailable, {});
                     });
    // Ending the request also ends the watcher, so a later portal restart no longer answers this
    // question.
    QObject::connect(request, &QObject::destroyed, watcher, &QObject::deleteLater);

    QDBusMessage call = QDBusMessage::createMethodCall(
            kPortalService, u"/org/freedesktop/portal/desktop"_s,
            u"org.freedesktop.portal.FileChooser"_s, u"SaveFile"_s);
    // SaveFile takes the parent handle, the title and the options, in that order.
    call << parentHandle << question.title << saveOptions(question, token);
    auto *reply = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(reply, &QDBusPendingCallWatcher::finished, context,
                     [reply, request, answer, answered] {
                         reply->deleteLater();
                         // A successful reply carries only the request's object path; the answer
                         // comes with the Response, so only an error ends the question here.
                         if (!reply->isError() || std::exchange(*answered, true))
                             return;
                         logLine(Core::Log::Level::Info,
                                 u"FileChooser portal unavailable (%1): using the program's own "
                                 u"dialog"_s.arg(reply->error().name()));
                         if (request)
                             request->cancel();
                         answer(Outcome::Unavailable, {});
                     });
}

} // namespace

void FileChooserPortal::saveFile(QWindow *parent, const SaveQuestion &question, QObject *context,
                                 Answer answer)
{
    // The Wayland export may return after the context is destroyed; then nothing is asked and
    // answer is never called.
    QPointer<QObject> alive(context);
    withParentHandle(parent, context, [alive, question, context, answer](const QString &handle) {
        if (alive)
            ask(handle, question, context, answer);
    });
}

} // namespace Platform
