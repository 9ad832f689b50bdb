#include "FakeHrConnection.h"

#include "FakeHrControl.h"
#include "FakeHrListener.h"
#include "HttpRequestParser.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

// Gives the reason phrase for the status line; a status not listed, such as 418, still goes out
// with its own number, followed by the word Status.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

} // namespace

FakeHrConnection::FakeHrConnection(QTcpSocket *socket, int id, FakeHrListener &listener)
    : m_socket(socket)
    , m_id(id)
    , m_listener(listener)
{
    // Parenting the socket to this object ties the socket's lifetime to the connection; this is
    // how ownership is taken.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &FakeHrConnection::onReadyRead);
    // The socket's disconnect is forwarded as finished, whichever side closed.
    connect(m_socket, &QTcpSocket::disconnected, this, &FakeHrConnection::finished);
    // Bytes may have arrived with the handshake, before readyRead was connected.
    QMetaObject::invokeMethod(this, &FakeHrConnection::onReadyRead, Qt::QueuedConnection);
}

void FakeHrConnection::abort()
{
    m_socket->abort();
}

void FakeHrConnection::onReadyRead()
{
    // The pace is read again on every readyRead, so a pace set or cleared in the middle of a
    // connection applies from the next read.
    const std::optional<FakeHrReadPace> pace = m_listener.backend().readPace();
    if (!pace) {
        m_buffer.append(m_socket->readAll());
        processBuffer();
        return;
    }
    // While a paced read waits for its interval, further readyRead signals are ignored; the timer
    // below calls back in once the interval ends, if bytes remain.
    if (m_readWaits)
        return;
    // Little kept in the socket's buffers, so the client's own sending waits for these reads.
    m_socket->setReadBufferSize(pace->bytes);
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, pace->bytes);
    // With bytes 1024 and intervalMs 100, at most 1024 bytes enter the buffer every 100 ms, about
    // 10 KB a second.
    m_buffer.append(m_socket->read(pace->bytes));
    m_readWaits = true;
    QTimer::singleShot(pace->intervalMs, Qt::PreciseTimer, this, [this] {
        m_readWaits = false;
        if (m_socket->bytesAvailable() > 0)
            onReadyRead();
    });
    processBuffer();
}

void FakeHrConnection::processBuffer()
{
    // Drops the body bytes of an early-answered request before parsing, so they are never read as
    // a new request. With m_skipBytes 5000 and 3000 bytes buffered, 3000 are removed and 2000 stay
    // to be dropped on later reads.
    const qsizetype skipped = std::min(m_skipBytes, m_buffer.size());
    m_buffer.remove(0, skipped);
    m_skipBytes -= skipped;
    // Each pass takes at most one request. The loop stops while an answer is outstanding, while
    // body bytes are still to be dropped, or once the socket is no longer connected.
    while (!m_busy && m_skipBytes == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
        HttpRequestParser::Result result = HttpRequestParser::takeRequest(m_buffer);
        if (result.status == HttpRequestParser::Status::NeedMore && result.headBytes > 0
            && answerEarly(result.request, result.headBytes, result.bodyBytes)) {
            continue;
        }
        if (result.status == HttpRequestParser::Status::NeedMore) {
            // curl holds a large body back until it hears this (or for a second).
            if (result.expectsContinue && !m_continueSent) {
                m_continueSent = true;
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        // Cleared once a request is complete, so the next request that expects 100 Continue gets
        // its own.
        m_continueSent = false;
        if (result.status == HttpRequestParser::Status::Invalid) {
            // An unparseable request gets its error answer and the connection closes; m_busy stays
            // set, so nothing more is parsed.
            m_busy = true;
            write(FakeHrAnswer::message(result.errorStatus, QString::fromLatin1(result.errorText)),
                  false, -1);
            return;
        }
        handle(result.request);
    }
}

void FakeHrConnection::handle(const ParsedHttpRequest &request)
{
    // Control calls do not go through receive, so the faults and barriers applied there do not
    // touch them.
    if (request.target.startsWith("/__control/")) {
        answerControl(request);
        return;
    }
    m_busy = true;
    // Read before the plan runs, because execute and trickle use it to choose between serving the
    // next request and closing.
    m_keepAlive = request.keepAlive();
    const FakeHrPlan plan = m_listener.backend().receive(HttpRequestParser::record(request, m_id));
    emit requestRecorded(plan.order);
    // A held request waits until releaseFromBarrier. The request that opens the barrier is
    // answered at once, after barrierOpened is emitted.
    if (plan.barrierId != 0 && !plan.opensBarrier) {
        m_held = plan;
        emit heldAtBarrier(plan.barrierId);
        return;
    }
    if (plan.opensBarrier)
        emit barrierOpened(plan.barrierId);
    start(plan);
}

bool FakeHrConnection::answerEarly(const ParsedHttpRequest &head, qsizetype headBytes,
                                   qsizetype bodyBytes)
{
    if (head.target.startsWith("/__control/"))
        return false;
    const std::optional<FakeHrPlan> plan
            = m_listener.backend().receiveHead(HttpRequestParser::record(head, m_id));
    if (!plan)
        return false;
    emit requestRecorded(plan->order);
    // The head is removed only once the backend takes the request; otherwise the buffer is left
    // whole for the normal parse.
    m_buffer.remove(0, headBytes);
    if (plan->action == FakeHrPlan::Action::AnswerAndClose) {
        m_busy = true;
        execute(*plan);
        return true;
    }
    // The body that follows is read and dropped; the connection then serves the next request.
    const qsizetype skipped = std::min(bodyBytes, m_buffer.size());
    m_buffer.remove(0, skipped);
    m_skipBytes = bodyBytes - skipped;
    // The early answer goes out at once, ignoring the plan's delay. m_busy stays false, so the
    // request after the dropped body is served.
    write(plan->answer, head.keepAlive(), -1);
    return true;
}

void FakeHrConnection::answerControl(const ParsedHttpRequest &request)
{
    m_busy = true;
    const RecordedRequest record = HttpRequestParser::record(request, m_id);
    // Control calls end their connection, so a refusal that drops connections spares nobody.
    write(FakeHrControl::handle(record, m_listener, this), false, -1);
}

void FakeHrConnection::releaseFromBarrier()
{
    // Does nothing when no answer is held, so a second release sends nothing.
    if (!m_held)
        return;
    const FakeHrPlan plan = *m_held;
    // Cleared before start, so a later release cannot send the same answer twice.
    m_held.reset();
    start(plan);
}

void FakeHrConnection::start(const FakeHrPlan &plan)
{
    // Precise: a coarse timer may run 5 % over, which a drain of a thousand answers adds up.
    if (plan.delayMs > 0)
        QTimer::singleShot(plan.delayMs, Qt::PreciseTimer, this, [this, plan] { execute(plan); });
    else
        execute(plan);
}

void FakeHrConnection::execute(const FakeHrPlan &plan)
{
    switch (plan.action) {
    case FakeHrPlan::Action::Answer:
        // Without a length only the end of the connection ends the body.
        m_keepAlive = m_keepAlive && plan.announceLength;
        write(plan.answer, m_keepAlive, -1, plan.location, plan.announceLength, plan.retryAfter);
        if (m_keepAlive) {
            m_busy = false;
            // Queued, not called directly, so the next request is parsed after this call chain
            // (processBuffer, handle, execute) has returned, rather than inside it.
            QMetaObject::invokeMethod(this, &FakeHrConnection::processBuffer, Qt::QueuedConnection);
        }
        return;
    case FakeHrPlan::Action::Partial:
        // For an 11-byte body, 11 / 2 = 5 bytes are sent while Content-Length still announces 11.
        write(plan.answer, m_keepAlive, plan.answer.body.size() / 2);
        return; // stays busy: the rest never comes
    // The connection stays open and busy; later requests wait in the buffer behind this one.
    case FakeHrPlan::Action::Hang:
        return;
    case FakeHrPlan::Action::Close:
        // A graceful close, unlike the abort of AnswerAndClose.
        m_socket->disconnectFromHost();
        return;
    case FakeHrPlan::Action::AnswerAndClose:
        write(plan.answer, false, -1);
        // At once: whatever the client still sends is never read.
        m_socket->abort();
        return;
    case FakeHrPlan::Action::Early:
        // Only answerEarly sends these, at once.
        write(plan.answer, m_keepAlive, -1);
        return;
    case FakeHrPlan::Action::Trickle:
        // Writes the head with the full Content-Length and no body bytes; trickle sends the body.
        write(plan.answer, m_keepAlive, 0);
        trickle(plan.answer.body, plan.trickleIntervalMs);
        return;
    }
}

void FakeHrConnection::trickle(const QByteArray &rest, int intervalMs)
{
    // Stops once the client has gone, so no timer keeps writing to a closed socket.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (rest.isEmpty()) {
        if (m_keepAlive) {
            m_busy = false;
            QMetaObject::invokeMethod(this, &FakeHrConnection::processBuffer, Qt::QueuedConnection);
        } else {
            m_socket->disconnectFromHost();
        }
        return;
    }
    // Each tick sends one byte and schedules the remainder, so a body of n bytes takes n
    // intervals: 20 bytes at 1000 ms take 20 seconds.
    QTimer::singleShot(intervalMs, Qt::PreciseTimer, this, [this, rest, intervalMs] {
        m_socket->write(rest.left(1));
        m_socket->flush();
        trickle(rest.mid(1), intervalMs);
    });
}

void FakeHrConnection::write(const FakeHrAnswer &answer, bool keepAlive, qsizetype bodyBytes,
                             const QByteArray &location, bool announceLength,
                             const QByteArray &retryAfter)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
                      + reasonPhrase(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty())
        head += "Content-Type: " + answer.contentType + "\r\n";
    if (!location.isEmpty())
        head += "Location: " + location + "\r\n";
    if (!retryAfter.isEmpty())
        head += "Retry-After: " + retryAfter + "\r\n";
    if (announceLength)
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    m_socket->write(head);
    // A negative bodyBytes means the whole body; zero or more sends only that many leading bytes.
    m_socket->write(bodyBytes < 0 ? answer.body : answer.body.left(bodyBytes));
    m_socket->flush();
    // A partial write never closes, so a truncated or trickled answer leaves the connection open.
    if (!keepAlive && bodyBytes < 0)
        m_socket->disconnectFromHost(); // after the written bytes have gone out
}

} // namespace TestSupport
