/*
 * Speaks HTTP/1.1 itself over one kept-alive socket per thread instead of through the network
 * access manager. exchange runs each hop: requestBytes builds the bytes, sendOnce connects or
 * reuses the socket, writes, and feeds what comes back to HttpAnswerParser, and redirects within
 * the first URL's origin are followed. Every wait runs in slices of at most 250 ms, so the abort
 * check is asked often and one deadline bounds the whole exchange, connects and redirects
 * included. A request sent on a reused connection that closes before any answer byte arrives is
 * sent once more on a new connection.
 */
#include "networking/HttpConnection.h"

#include "networking/HttpAnswerParser.h"
#include "networking/ReplyGuard.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadStorage>
#include <QTimer>

#include <algorithm>

#include <poll.h>

using namespace Qt::StringLiterals;

namespace Networking {

namespace {

// Caps each blocking wait, so a raised abort flag is seen within about this many milliseconds.
constexpr int abortPollIntervalMs = 250;
// The network access manager's default.
constexpr int maximumRedirects = 50;

QThreadStorage<HttpConnection *> &connections()
{
    // QThreadStorage deletes each thread's HttpConnection when that thread ends, and the
    // destructor closes its socket.
    static QThreadStorage<HttpConnection *> storage;
    return storage;
}

bool isRedirect(int status)
{
    // Only these statuses are followed; any other status is returned as the answer even when it
    // carries a Location.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare("https"_L1, Qt::CaseInsensitive) == 0;
}

// The codes the network access manager gives the same socket failures.
int networkErrorFor(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
        return QNetworkReply::SslHandshakeFailedError;
    // Every other socket error maps to UnknownNetworkError.
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

void closedEarly(RawReply &raw, int status)
{
    // status is 0 when nothing had been read, or the parsed status when the head had arrived
    // before the close.
    raw.statusCode = status;
    raw.networkError = QNetworkReply::RemoteHostClosedError;
    raw.errorString = u"Connection closed"_s;
}

bool holdsLineBreak(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n');
}

QByteArray requestBytes(const QUrl &url, const QByteArray &method,
                        const std::optional<QByteArray> &body,
                        const HttpConnection::Headers &headers)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray host
            = url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1();

    // Appended piece by piece: each + of byte arrays would make a new one.
    QByteArray bytes;
    bytes.reserve(512 + (body ? body->size() : 0));
    bytes.append(method).append(' ').append(target).append(" HTTP/1.1\r\nHost: ");
    bytes.append(host).append("\r\n");
    for (const auto &[name, value] : headers)
        bytes.append(name).append(": ").append(value).append("\r\n");
    // A POST or PUT without a body still states "Content-Length: 0"; a GET without one states no
    // length.
    if (body || method == "POST" || method == "PUT") {
        bytes.append("Content-Length: ").append(QByteArray::number(body ? body->size() : 0));
        bytes.append("\r\n");
    }
    // As the network access manager sends it: some gateways turn away requests without one.
    bytes.append("User-Agent: Mozilla/5.0\r\nConnection: keep-alive\r\n\r\n");
    if (body)
        bytes.append(*body);
    return bytes;
}

} // namespace

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection()
{
    close();
}

HttpConnection &HttpConnection::forThisThread()
{
    // Created lazily on a thread's first use; nothing connects until a request needs it.
    if (!connections().hasLocalData())
        connections().setLocalData(new HttpConnection);
    return *connections().localData();
}

void HttpConnection::closeForThisThread()
{
    // Drops only the socket; the object stays for the thread's next request.
    if (connections().hasLocalData())
        connections().localData()->close();
}

bool HttpConnection::canSend(const QUrl &url)
{
    if (!ReplyGuard::isWebAddress(url))
        return false;
    const QList<QNetworkProxy> proxies
            = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    // This class connects with NoProxy itself, so it takes only web addresses that the system
    // proxy settings send directly.
    return proxies.isEmpty() || proxies.constFirst().type() == QNetworkProxy::NoProxy;
}

bool HttpConnection::refusesHeaders(const Headers &headers, RawReply &raw)
{
    for (const auto &[name, value] : headers) {
        // A line break would end the header and start another one of the sender's choosing.
        if (holdsLineBreak(name) || holdsLineBreak(value)) {
            raw.networkError = QNetworkReply::ProtocolInvalidOperationError;
            raw.errorString = u"A request header holds a line break"_s;
            return true;
        }
    }
    return false;
}

RawReply HttpConnection::exchange(const QUrl &url, const QByteArray &method,
                                  const std::optional<QByteArray> &body, const Headers &headers,
                                  int timeoutMs, AbortCheck aborted)
{
    RawReply raw;
    // One deadline covers every hop, retry and connect: following a redirect does not restart the
    // time.
    const QDeadlineTimer deadline(timeoutMs);
    // Nothing goes out once the flag is up, not even on an open connection.
    if (aborted()) {
        raw.markCanceled(false);
        return raw;
    }
    if (refusesHeaders(headers, raw))
        return raw;

    QUrl target = url;
    QByteArray verb = method;
    std::optional<QByteArray> payload = body;
    // redirects counts the hops already followed: 50 are followed, and a 51st redirect ends as
    // TooManyRedirectsError.
    for (int redirects = 0;; ++redirects) {
        const QByteArray request = requestBytes(target, verb, payload, headers);
        // A fresh parser per hop, bounded by ReplyGuard's answer size; a larger answer ends as
        // tooLarge.
        HttpAnswerParser parser(ReplyGuard::maximumAnswerBytes);
        Step step = sendOnce(target, request, deadline, aborted, raw, parser);
        if (step == Step::Retry) {
            // On a new connection: it cannot ask for another retry.
            raw = RawReply();
            parser = HttpAnswerParser(ReplyGuard::maximumAnswerBytes);
            step = sendOnce(target, request, deadline, aborted, raw, parser);
        }
        if (step != Step::Answered)
            return raw;
        raw.statusCode = parser.status();
        // A redirect status without a Location is handed back as the answer with its body.
        if (!isRedirect(raw.statusCode) || parser.location().isEmpty()) {
            raw.body = parser.takeBody();
            return raw;
        }
        // A relative Location is resolved against the current hop's URL.
        const QUrl next = target.resolved(QUrl::fromEncoded(parser.location()));
        // Each hop is compared with the original url, so a chain cannot wander off through an
        // intermediate origin.
        if (!ReplyGuard::sameOrigin(url, next)) {
            raw.refusedRedirectStatus = raw.statusCode;
            raw.markCanceled(false);
            return raw;
        }
        if (redirects == maximumRedirects) {
            raw.networkError = QNetworkReply::TooManyRedirectsError;
            raw.errorString = u"Too many redirects"_s;
            return raw;
        }
        // A 303 always, and a 301 or 302 after a POST, repeat as a GET without a body; a PUT keeps
        // its verb and body on 301 or 302.
        if (raw.statusCode == 303
            || ((raw.statusCode == 301 || raw.statusCode == 302) && verb == "POST")) {
            verb = "GET";
            payload.reset();
        }
        target = next;
    }
}

HttpConnection::Step HttpConnection::sendOnce(const QUrl &url, const QByteArray &request,
                                              const QDeadlineTimer &deadline, AbortCheck aborted,
                                              RawReply &raw, HttpAnswerParser &parser)
{
    bool reused = false;
    if (!ensureConnected(url, deadline, aborted, raw, &reused))
        return Step::Failed;

    // The whole request is handed over, then drained in slices; a connection that closes meanwhile
    // retries only if it was reused.
    m_socket->write(request);
    m_socket->flush();
    while (m_socket->bytesToWrite() > 0) {
        const Wait wait = waitForSocket(true, deadline, aborted, raw);
        if (wait == Wait::Ready)
            continue;
        close();
        if (wait == Wait::Failed)
            return Step::Failed;
        if (reused)
            return Step::Retry;
        closedEarly(raw, 0);
        return Step::Failed;
    }

    // Once any answer byte has been read the server has seen the request, so no retry may follow.
    bool answerStarted = false;
    for (;;) {
        if (m_socket->bytesAvailable() > 0) {
            answerStarted = true;
            switch (parser.feed(m_socket->readAll())) {
            case HttpAnswerParser::State::Head:
            case HttpAnswerParser::State::Body:
                continue;
            case HttpAnswerParser::State::Done:
                // When the parser says the connection cannot be kept, it is closed so the next
                // request connects anew.
                if (!parser.keepsConnection())
                    close();
                return Step::Answered;
            case HttpAnswerParser::State::TooLarge:
                raw.statusCode = parser.status();
                raw.tooLarge = true;
                raw.markCanceled(false);
                close();
                return Step::Failed;
            case HttpAnswerParser::State::Failed:
                raw.statusCode = parser.status();
                raw.networkError = QNetworkReply::ProtocolFailure;
                raw.errorString = u"The server's answer is not valid HTTP"_s;
                close();
                return Step::Failed;
            }
        }
        if (m_socket->state() != QAbstractSocket::ConnectedState) {
            close();
            // finish lets the parser end an answer whose body runs until the connection closes.
            if (parser.finish() == HttpAnswerParser::State::Done)
                return Step::Answered;
            // A kept-alive connection the server dropped before answering: the request is sent
            // once more on a new one.
            if (reused && !answerStarted)
                return Step::Retry;
            closedEarly(raw, parser.status());
            return Step::Failed;
        }
        // A closed connection is seen at the top of the loop, once its last bytes are read.
        if (waitForSocket(false, deadline, aborted, raw) == Wait::Failed) {
            raw.statusCode = parser.status();
            close();
            return Step::Failed;
        }
    }
}

// Waits up to the deadline for the socket to take or bring bytes, asking aborted() between
// slices. Only a failure (cancel, timeout, socket error) is written into raw.
HttpConnection::Wait HttpConnection::waitForSocket(bool forWrite, const QDeadlineTimer &deadline,
                                                   AbortCheck aborted, RawReply &raw)
{
    for (;;) {
        if (aborted()) {
            raw.markCanceled(false);
            return Wait::Failed;
        }
        if (deadline.hasExpired()) {
            raw.markCanceled(true);
            return Wait::Failed;
        }
        // The slice is the smaller of 250 ms and what is left, so with 90 ms remaining the wait is
        // 90 ms.
        const int slice = int(std::min<qint64>(abortPollIntervalMs, deadline.remainingTime()));
        if (forWrite ? m_socket->waitForBytesWritten(slice) : m_socket->waitForReadyRead(slice))
            return Wait::Ready;
        const QAbstractSocket::SocketError error = m_socket->error();
        if (m_socket->state() == QAbstractSocket::ConnectedState) {
            // A timeout on a connection that is still open means only that the slice ran out, so
            // waiting goes on.
            if (error == QAbstractSocket::SocketTimeoutError)
                continue;
        } else if (error == QAbstractSocket::RemoteHostClosedError
                   || error == QAbstractSocket::SocketTimeoutError) {
            // A closed connection is reported as Closed, leaving sendOnce to choose between a
            // retry and closedEarly.
            return Wait::Closed;
        }
        raw.networkError = networkErrorFor(error);
        raw.errorString = m_socket->errorString();
        return Wait::Failed;
    }
}

bool HttpConnection::ensureConnected(const QUrl &url, const QDeadlineTimer &deadline,
                                     AbortCheck aborted, RawReply &raw, bool *reused)
{
    *reused = false;
    // Only a connected socket to the same origin as the last connection is a candidate for reuse.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState
        && ReplyGuard::sameOrigin(m_origin, url)) {
        // A poll with a zero timeout tells whether anything is readable without blocking.
        pollfd idle{ int(m_socket->socketDescriptor()), POLLIN, 0 };
        if (::poll(&idle, 1, 0) > 0) {
            // Something came while the connection was idle: the server closing it, or TLS
            // housekeeping to read.
            m_socket->waitForReadyRead(0);
        }
        // Bytes waiting on an idle connection cannot belong to the coming request's answer, so
        // such a connection is dropped rather than reused.
        if (m_socket->state() == QAbstractSocket::ConnectedState
            && m_socket->bytesAvailable() == 0) {
            *reused = true;
            return true;
        }
    }
    close();
    if (aborted()) {
        raw.markCanceled(false);
        return false;
    }

    // Connecting (and the TLS handshake) is rare on a kept-alive connection: it runs in an event
    // loop, the only way to give it up on abort without dropping it on every slice.
    const bool tls = isHttps(url);
    std::unique_ptr<QTcpSocket> socket;
    QSslSocket *secure = nullptr;
    if (tls) {
        auto sslSocket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = sslSocket->sslConfiguration();
        // Only HTTP/1.1 is offered, since that is all requestBytes and the parser speak.
        configuration.setAllowedNextProtocols({ QSslConfiguration::NextProtocolHttp1_1 });
        sslSocket->setSslConfiguration(configuration);
        secure = sslSocket.get();
        socket = std::move(sslSocket);
    } else {
        socket = std::make_unique<QTcpSocket>();
    }
    // Matches canSend, which lets only directly reached addresses come here.
    socket->setProxy(QNetworkProxy::NoProxy);

    QEventLoop loop;
    bool settled = false;
    const auto settle = [&] {
        settled = true;
        loop.quit();
    };
    // For TLS the loop waits for encrypted, the end of the handshake, not merely the TCP connect.
    if (secure)
        QObject::connect(secure, &QSslSocket::encrypted, &loop, settle);
    else
        QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, settle);
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, settle);
    QTimer abortPoll;
    abortPoll.setInterval(abortPollIntervalMs);
    // The poll ends the loop on abort or an expired deadline; the single-shot timer below ends it
    // at the deadline itself.
    QObject::connect(&abortPoll, &QTimer::timeout, &loop, [&] {
        if (aborted() || deadline.hasExpired())
            loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);

    // The URL's port when it has one, else 443 for https and 80 for http.
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    if (secure)
        secure->connectToHostEncrypted(url.host(), port);
    else
        socket->connectToHost(url.host(), port);
    // A quit called before exec would be lost, so when a signal already fired during the connect
    // call the loop is skipped.
    if (!settled) {
        abortPoll.start();
        timeout.start(int(std::max<qint64>(0, deadline.remainingTime())));
        loop.exec();
    }

    const bool ready
            = secure ? secure->isEncrypted() : socket->state() == QAbstractSocket::ConnectedState;
    if (!ready) {
        // A settled failure carries the socket's error; otherwise the loop ended by abort or
        // deadline, and it counts as timed out only when not aborted.
        if (settled) {
            raw.networkError = networkErrorFor(socket->error());
            raw.errorString = socket->errorString();
        } else {
            raw.markCanceled(!aborted());
        }
        socket->abort();
        return false;
    }
    // LowDelayOption turns off Nagle's algorithm, so small requests go out at once.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket = std::move(socket);
    // The origin remembered here decides whether the next request may reuse this socket.
    m_origin = url;
    ++m_connectionsOpened;
    return true;
}

void HttpConnection::close()
{
    if (!m_socket)
        return;
    // abort drops the connection at once, discarding anything still buffered in either direction.
    m_socket->abort();
    m_socket.reset();
}

} // namespace Networking
