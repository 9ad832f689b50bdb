/*
 * Builds FakeHrFault values. The factories set the status, body, content type and kind; the
 * chaining setters change one field and return the same fault, so calls can follow one another.
 * fromJson turns the control interface's JSON object into the same values, and JSON bodies are
 * produced compact by QJsonDocument.
 */
#include "FakeHrFault.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace TestSupport {

FakeHrFault FakeHrFault::answer(int status, const QByteArray &body, const QByteArray &contentType)
{
    FakeHrFault fault;
    fault.status = status;
    fault.body = body;
    fault.contentType = contentType;
    return fault;
}

FakeHrFault FakeHrFault::message(int status, const QString &message)
{
    // message(404, "Gone") gives the body {"message":"Gone"}.
    return FakeHrFault::answer(
            status,
            QJsonDocument(QJsonObject{ { u"message"_s, message } }).toJson(QJsonDocument::Compact));
}

FakeHrFault FakeHrFault::errors(int status, const QString &field, const QString &message)
{
    // QJsonObject keeps its keys sorted, so errors(422, "code", "Invalid.") gives
    // {"errors":{"code":["Invalid."]},"message":"Invalid."}.
    const QJsonObject body{ { u"message"_s, message },
                            { u"errors"_s, QJsonObject{ { field, QJsonArray{ message } } } } };
    return FakeHrFault::answer(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeHrFault FakeHrFault::malformedJson(int status)
{
    // The string value is never closed, so no JSON parser accepts the body.
    return FakeHrFault::answer(status, R"({"data": {"access_token": "unterminated)");
}

FakeHrFault FakeHrFault::oversizedBody(int status, int size)
{
    const QByteArray head = R"({"message":"Too big to read","padding":")";
    const QByteArray tail = R"("})";
    // The head is 40 bytes and the tail 2, so size 8192 gives 8150 bytes of padding and exactly
    // 8192 in all. A size below 42 clamps the padding to 0, which leaves a 42-byte body, longer
    // than asked.
    const qsizetype padding = qMax<qsizetype>(0, size - head.size() - tail.size());
    return FakeHrFault::answer(status, head + QByteArray(padding, 'x') + tail);
}

FakeHrFault FakeHrFault::redirect(int status, const QByteArray &target)
{
    // A redirect has an empty body and an empty content type.
    FakeHrFault fault = FakeHrFault::answer(status, {}, {});
    fault.location = target;
    return fault;
}

FakeHrFault FakeHrFault::hugeBody(int size, bool announced)
{
    // Reuses the padded body of oversizedBody, with status 200.
    FakeHrFault fault = FakeHrFault::oversizedBody(200, size);
    fault.announceLength = announced;
    return fault;
}

FakeHrFault FakeHrFault::delay(int milliseconds)
{
    FakeHrFault fault;
    fault.kind = Kind::Delay;
    fault.delayMs = milliseconds;
    return fault;
}

FakeHrFault FakeHrFault::hang()
{
    FakeHrFault fault;
    fault.kind = Kind::Hang;
    return fault;
}

FakeHrFault FakeHrFault::partial()
{
    FakeHrFault fault;
    fault.kind = Kind::Partial;
    return fault;
}

FakeHrFault FakeHrFault::closeWithoutAnswer()
{
    FakeHrFault fault;
    fault.kind = Kind::Close;
    return fault;
}

FakeHrFault FakeHrFault::earlyAnswer(int status, const QByteArray &body, bool closing)
{
    FakeHrFault fault = FakeHrFault::answer(status, body);
    // closing picks EarlyClose; otherwise the connection is kept and the body read.
    fault.kind = closing ? Kind::EarlyClose : Kind::EarlyAnswer;
    return fault;
}

FakeHrFault FakeHrFault::trickle(int intervalMs, const QByteArray &body)
{
    FakeHrFault fault = FakeHrFault::answer(200, body);
    fault.kind = Kind::Trickle;
    fault.trickleIntervalMs = intervalMs;
    return fault;
}

FakeHrFault &FakeHrFault::retryingAfter(const QByteArray &value)
{
    retryAfter = value;
    return *this;
}

// A count of -1 means the fault is never spent.
FakeHrFault &FakeHrFault::repeated(int count)
{
    times = count;
    return *this;
}

FakeHrFault &FakeHrFault::after(int milliseconds)
{
    delayMs = milliseconds;
    return *this;
}

FakeHrFault FakeHrFault::fromJson(const QJsonObject &object)
{
    // A missing kind reads as "answer", and a missing status as 500.
    const QString kind = object.value(u"kind"_s).toString(u"answer"_s);
    const int status = object.value(u"status"_s).toInt(500);
    FakeHrFault fault;
    if (kind == "answer"_L1) {
        QByteArray body = object.value(u"body"_s).toString().toUtf8();
        // A "json" object takes the place of any "body" text.
        if (object.value(u"json"_s).isObject())
            body = QJsonDocument(object.value(u"json"_s).toObject()).toJson(QJsonDocument::Compact);
        const QJsonObject errors = object.value(u"errors"_s).toObject();
        // When "errors" is present and not empty, only its first key in sorted order is used, and
        // "contentType" is ignored.
        fault = errors.isEmpty() ? FakeHrFault::answer(
                        status, body,
                        object.value(u"contentType"_s).toString(u"application/json"_s).toUtf8())
                                 : FakeHrFault::errors(status, errors.begin().key(),
                                                       errors.begin()->toString());
    } else if (kind == "malformed"_L1) {
        // Malformed and redirect faults default to their own statuses (200 and 307) rather than
        // 500.
        fault = FakeHrFault::malformedJson(object.value(u"status"_s).toInt(200));
    } else if (kind == "oversized"_L1) {
        fault = FakeHrFault::oversizedBody(status, object.value(u"size"_s).toInt(8192));
    } else if (kind == "redirect"_L1) {
        fault = FakeHrFault::redirect(object.value(u"status"_s).toInt(307),
                                      object.value(u"location"_s).toString().toUtf8());
    } else if (kind == "delay"_L1) {
        // The delay itself comes from "delayMs", which is set below for every kind.
        fault = FakeHrFault::delay(0);
    } else if (kind == "hang"_L1) {
        fault = FakeHrFault::hang();
    } else if (kind == "partial"_L1) {
        fault = FakeHrFault::partial();
    } else if (kind == "close"_L1) {
        fault = FakeHrFault::closeWithoutAnswer();
    } else if (kind == "early"_L1 || kind == "earlyClose"_L1) {
        fault = FakeHrFault::earlyAnswer(status, object.value(u"body"_s).toString().toUtf8(),
                                         kind == "earlyClose"_L1);
    } else if (kind == "trickle"_L1) {
        fault = FakeHrFault::trickle(object.value(u"intervalMs"_s).toInt(1000),
                                     object.value(u"body"_s).toString().toUtf8());
    } else {
        throw std::invalid_argument("unknown fault kind: " + kind.toStdString());
    }
    // These three are set after every kind, so a missing field resets them: no Retry-After, no
    // delay, and times 1.
    fault.retryAfter = object.value(u"retryAfter"_s).toString().toUtf8();
    fault.delayMs = object.value(u"delayMs"_s).toInt(0);
    fault.times = object.value(u"times"_s).toInt(1);
    return fault;
}

} // namespace TestSupport
