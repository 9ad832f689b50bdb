/*
 * Runs the fake HR service's listener on a private thread, while the recorded state, scenario,
 * tokens, faults and barriers stay in a backend object that the test thread reaches directly.
 * Operations on the listener (listen, stop, resume, query, delete) go through blocking queued
 * invocations, so each runs on the server thread and its result returns to the caller. The
 * listener's requestRecorded signal is forwarded straight through, and waitForRequests waits on it
 * with a local event loop. start() must come first; before it, the listening calls return false or
 * do nothing.
 */
#include "FakeHrServer.h"

#include "FakeHrListener.h"

#include <QEventLoop>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace TestSupport {

FakeHrServer::FakeHrServer(Transport transport, QObject *parent)
    : QObject(parent)
    , m_transport(transport)
{
    m_thread.setObjectName(u"fake-hr-server"_s);
}

FakeHrServer::~FakeHrServer()
{
    // The listener lives on m_thread, so it is deleted there. The call blocks so the object is
    // gone before the thread is told to quit, and it needs the thread still running, which is why
    // quit and wait come after.
    if (m_listener) {
        QMetaObject::invokeMethod(
                m_listener, [this] { delete m_listener; }, Qt::BlockingQueuedConnection);
        m_listener = nullptr;
    }
    m_thread.quit();
    m_thread.wait();
}

bool FakeHrServer::start(quint16 port)
{
    if (m_listener)
        return false;
    m_listener = new FakeHrListener(m_backend, m_transport == Transport::Https);
    // The listener is moved before the thread starts, so all of its events are handled on the
    // server thread. With a DirectConnection, FakeHrServer::requestRecorded is emitted on that
    // thread as well.
    m_listener->moveToThread(&m_thread);
    connect(m_listener, &FakeHrListener::requestRecorded, this, &FakeHrServer::requestRecorded,
            Qt::DirectConnection);
    m_thread.start();
    bool listening = false;
    // listen runs on the listener's own thread so the socket belongs to it, and the call blocks so
    // the result can be read back. With port 0 the listener picks a free port, which is read back
    // below.
    QMetaObject::invokeMethod(
            m_listener, [&] { listening = m_listener->listen(port); },
            Qt::BlockingQueuedConnection);
    if (!listening)
        return false;
    m_port = m_listener->port();
    // The backend fills "{origin}" in answers with this value, and the real port is known only
    // after listening succeeds.
    m_backend.setOrigin(origin().toString());
    return true;
}

QUrl FakeHrServer::origin() const
{
    QUrl url;
    url.setScheme(m_transport == Transport::Https ? u"https"_s : u"http"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(m_port);
    return url;
}

QUrl FakeHrServer::baseUrl() const
{
    QUrl url = origin();
    url.setPath(u"/api/v1/"_s);
    return url;
}

void FakeHrServer::stopListening()
{
    if (!m_listener)
        return;
    QMetaObject::invokeMethod(
            m_listener, [this] { m_listener->stopListening(); }, Qt::BlockingQueuedConnection);
}

bool FakeHrServer::resumeListening()
{
    if (!m_listener)
        return false;
    bool listening = false;
    QMetaObject::invokeMethod(
            m_listener, [&] { listening = m_listener->resumeListening(); },
            Qt::BlockingQueuedConnection);
    return listening;
}

bool FakeHrServer::isListening() const
{
    if (!m_listener)
        return false;
    bool listening = false;
    QMetaObject::invokeMethod(
            m_listener, [&] { listening = m_listener->isListening(); },
            Qt::BlockingQueuedConnection);
    return listening;
}

QList<RecordedRequest> FakeHrServer::requests() const
{
    return m_backend.requests();
}

QList<RecordedRequest> FakeHrServer::requests(FakeHrRoute route) const
{
    QList<RecordedRequest> matching = m_backend.requests();
    // The filter works on a copy of the log, so the recorded requests stay as they are.
    matching.removeIf(
            [route](const RecordedRequest &r) { return !fakeHrRouteMatches(route, r.route); });
    return matching;
}

int FakeHrServer::requestCount(FakeHrRoute route) const
{
    return m_backend.count(
            [route](const RecordedRequest &r) { return fakeHrRouteMatches(route, r.route); });
}

void FakeHrServer::clearRequests()
{
    m_backend.clearRequests();
}

bool FakeHrServer::waitForRequests(int count, FakeHrRoute route, int timeoutMs)
{
    return waitForRequests(
            count, [route](const RecordedRequest &r) { return fakeHrRouteMatches(route, r.route); },
            timeoutMs);
}

bool FakeHrServer::waitForRequests(int count, const FakeHrRequestFilter &filter, int timeoutMs)
{
    const auto reached = [&] { return m_backend.count(filter) >= count; };
    // Returns at once when enough requests are already logged, with no loop or timer.
    if (reached())
        return true;
    // A local loop rather than a wait condition: the client under test may run on this thread.
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // requestRecorded is emitted on the server thread, and the lambda's context object, loop,
    // lives on this thread. The call is therefore queued, and it runs here while loop.exec
    // processes events.
    connect(this, &FakeHrServer::requestRecorded, &loop, [&] {
        if (reached())
            loop.quit();
    });
    if (reached()) // a request may have landed before the connection was made
        return true;
    timeout.start(timeoutMs);
    loop.exec();
    // The count is checked again after a timeout, so a request logged just as the timer fired
    // still counts.
    return reached();
}

FakeHrScenario FakeHrServer::scenario() const
{
    return m_backend.scenario();
}

void FakeHrServer::updateScenario(const std::function<void(FakeHrScenario &)> &change)
{
    m_backend.updateScenario(change);
}

FakeHrTokens FakeHrServer::issueTokens()
{
    return m_backend.issueTokens();
}

std::optional<FakeHrTokens> FakeHrServer::currentTokens() const
{
    return m_backend.currentTokens();
}

void FakeHrServer::expireAccessToken()
{
    m_backend.expireAccessToken();
}

QHash<QString, QByteArray> FakeHrServer::uploadedFiles() const
{
    return m_backend.uploadedFiles();
}

void FakeHrServer::serveFile(const QString &name, const QByteArray &bytes)
{
    m_backend.serveFile(name, bytes);
}

void FakeHrServer::addFault(FakeHrRoute route, const FakeHrFault &fault)
{
    m_backend.addFault(route, fault);
}

void FakeHrServer::clearFaults()
{
    m_backend.clearFaults();
}

void FakeHrServer::setBarrier(FakeHrRoute route, int count)
{
    m_backend.addBarrier(route, count);
}

void FakeHrServer::setReadPace(const std::optional<FakeHrReadPace> &pace)
{
    m_backend.setReadPace(pace);
}

void FakeHrServer::clearBarriers()
{
    // The backend returns the ids of the barriers it removed, and the listener releases them on
    // its own thread. The call is queued, so this returns before the held answers are sent.
    const QList<int> ids = m_backend.clearBarriers();
    if (m_listener)
        QMetaObject::invokeMethod(
                m_listener, [this, ids] { m_listener->releaseBarriers(ids); },
                Qt::QueuedConnection);
}

void FakeHrServer::reset()
{
    // reset also drops barriers, so any answers they held are released the same queued way.
    const QList<int> ids = m_backend.reset();
    if (m_listener)
        QMetaObject::invokeMethod(
                m_listener, [this, ids] { m_listener->releaseBarriers(ids); },
                Qt::QueuedConnection);
}

} // namespace TestSupport
