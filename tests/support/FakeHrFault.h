#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace TestSupport {

// A scripted misbehaviour of one route. Faults of a route form a queue: each matching request
// takes the first one, which is spent after `times` requests (-1: never spent). Build them with the
// factories and chain `repeated`/`after`:
//   FakeHrFault::answer(503).repeated(3)          // a burst of three 503s, then normal answers
//   FakeHrFault::errors(422, "code", "Invalid.")  // 422 with {"message", "errors": {"code":
//   [...]}} FakeHrFault::delay(1500)                      // the normal answer, 1.5 s late
//   FakeHrFault::hang()                           // never answers; the connection stays open
//   FakeHrFault::earlyAnswer(401)                 // 401 as soon as the head is in, body unread
struct FakeHrFault
{
    enum class Kind {
        Answer,  // answer `status` with `body` instead of the route's own answer
        Delay,   // the route's own answer, `delayMs` late
        Hang,    // no answer at all; later requests on that connection wait behind it
        Partial, // status line, headers and half the body, then silence
        Close,   // close the connection without answering
        // Answer `status` with `body` as soon as the request's head is in, before its body has
        // arrived, as a server that turns an upload away early does; then read the body and keep
        // the connection. A body that came with the head is answered as Answer.
        EarlyAnswer,
        // The same early answer, then close at once with the body unread (the client's kernel
        // then sees a reset while it still sends).
        EarlyClose,
        // Status line and headers of the route's own answer (or `status` with `body`, when a body
        // is given), then the body one byte every `trickleIntervalMs`: an answer that keeps
        // arriving without ever being done in time.
        Trickle,
    };

    Kind kind = Kind::Answer;
    int status = 500;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0; // also delays Answer, Partial and Close
    int times = 1;
    QByteArray location;        // the Location header of an Answer, when not empty
    bool announceLength = true; // false: no Content-Length, the connection closes after the body
    QByteArray retryAfter;      // the Retry-After header of an Answer, when not empty
    int trickleIntervalMs = 1000;

    // Any status with any body (JSON by default; pass a content type for HTML and the like).
    static FakeHrFault answer(int status, const QByteArray &body = {},
                              const QByteArray &contentType = "application/json");
    // `status` with {"message": message}.
    static FakeHrFault message(int status, const QString &message);
    // `status` with {"message": message, "errors": {field: [message]}}.
    static FakeHrFault errors(int status, const QString &field, const QString &message);
    // 200 with a body that is not valid JSON.
    static FakeHrFault malformedJson(int status = 200);
    // `status` with a JSON object of exactly `size` bytes whose "message" is a short text.
    static FakeHrFault oversizedBody(int status = 500, int size = 8192);
    // `status` (301, 302, 303, 307, 308) with "Location: target" and no body.
    static FakeHrFault redirect(int status, const QByteArray &target);
    // 200 with a JSON object of `size` bytes; with announced false the length is not sent, so a
    // client learns the size only as the bytes arrive.
    static FakeHrFault hugeBody(int size, bool announced = true);
    static FakeHrFault delay(int milliseconds);
    static FakeHrFault hang();
    static FakeHrFault partial();
    // Qt's network access manager sends a request once more when a reused keep-alive connection
    // closes before any answer, so a single close may go unseen: repeat it to be sure.
    static FakeHrFault closeWithoutAnswer();
    // `status` with `body` before the request's body is in; then the body is read, or with
    // closing set, the connection closed at once.
    static FakeHrFault earlyAnswer(int status, const QByteArray &body = {}, bool closing = false);
    // The route's own answer (or 200 with `body`), its body one byte every intervalMs.
    static FakeHrFault trickle(int intervalMs, const QByteArray &body = {});

    FakeHrFault &repeated(int count);
    FakeHrFault &after(int milliseconds);
    // Adds "Retry-After: value" to the answer (seconds, or an HTTP date).
    FakeHrFault &retryingAfter(const QByteArray &value);

    // The control interface's form: {"kind": "answer"|"delay"|"hang"|"partial"|"close"|"early"|
    // "earlyClose",
    // "status": 503, "body": "<text>" or "json": {...}, "contentType": "...", "delayMs": 0,
    // "times": 1, "errors": {"field": "message"}, "size": 8192 (with "kind": "oversized"),
    // "kind": "malformed", "location": "<url>" (with "kind": "redirect"), "retryAfter": "30",
    // "kind": "trickle" with "intervalMs": 1000}. Throws
    // std::invalid_argument on an unknown kind.
    static FakeHrFault fromJson(const QJsonObject &object);
};

} // namespace TestSupport
