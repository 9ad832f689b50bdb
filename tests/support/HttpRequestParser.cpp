/*
 * Splits HTTP/1.x requests off a connection's byte buffer and turns them into log records.
 * takeRequest finds the blank line that ends the head and checks the request line and
 * Content-Length. It returns NeedMore with the head's sizes, Invalid with a status, or Complete
 * after removing the whole request from the buffer. record decodes the target, splits the path at
 * "/api/v1/", asks fakeHrRouteFor for the route, parses a JSON or multipart body, and picks out a
 * bearer token. Header lookups return the first case-insensitive match.
 */
#include "HttpRequestParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace TestSupport {

namespace {

HttpRequestParser::Result invalid(int status, const QByteArray &text)
{
    HttpRequestParser::Result result;
    result.status = HttpRequestParser::Status::Invalid;
    result.errorStatus = status;
    result.errorText = text;
    return result;
}

HttpHeaderList parseHeaderLines(const QList<QByteArray> &lines)
{
    HttpHeaderList headers;
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or with the colon first (an empty name), is skipped.
        if (colon <= 0)
            continue;
        // Repeated headers are all kept in order, but a lookup returns only the first.
        headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    return headers;
}

// The value of `name="..."` (or unquoted) inside a header such as Content-Disposition.
QByteArray headerParameter(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &piece : header.split(';')) {
        const QByteArray trimmed = piece.trimmed();
        const qsizetype equals = trimmed.indexOf('=');
        // Only the key is lowercased, so name must be passed in lowercase; "filename=" does not
        // match "name" because the whole key is compared.
        if (equals <= 0 || trimmed.left(equals).trimmed().toLower() != name)
            continue;
        QByteArray value = trimmed.mid(equals + 1).trimmed();
        // Quotes are stripped only when both ends have one; backslash escapes inside are kept as
        // they are.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

QByteArray headerValue(const HttpHeaderList &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

MultipartPart parsePart(const QByteArray &chunk)
{
    MultipartPart part;
    // A chunk with no blank line is all data and has no headers, name or type.
    const qsizetype end = chunk.indexOf("\r\n\r\n");
    if (end < 0) {
        part.data = chunk;
        return part;
    }
    part.headers = chunk.left(end);
    part.data = chunk.mid(end + 4);
    // Splitting on '\n' leaves each '\r' behind; parseHeaderLines trims it off.
    const HttpHeaderList headers = parseHeaderLines(part.headers.split('\n'));
    const QByteArray disposition = headerValue(headers, "Content-Disposition");
    part.name = QString::fromUtf8(headerParameter(disposition, "name"));
    part.fileName = QString::fromUtf8(headerParameter(disposition, "filename"));
    part.contentType = headerValue(headers, "Content-Type");
    return part;
}

} // namespace

QByteArray ParsedHttpRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

bool ParsedHttpRequest::keepAlive() const
{
    const QByteArray connection = header("Connection").toLower();
    // The match is on substrings of the lowercased value, so "Keep-Alive, Upgrade" counts as
    // keep-alive.
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

HttpRequestParser::Result HttpRequestParser::takeRequest(QByteArray &buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Until the blank line arrives, only the size is checked: 65537 bytes with no blank line give
    // 431, while 65536 bytes give NeedMore.
    if (headerEnd < 0) {
        return buffer.size() > MaxHeaderBytes ? invalid(431, "Request header fields too large")
                                              : Result{};
    }
    // Splitting on '\n' and trimming removes each '\r' and also accepts bare LF line ends inside
    // the head.
    QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    for (QByteArray &line : lines)
        line = line.trimmed();
    // The request line splits on single spaces, so a doubled space gives more than three pieces
    // and a 400.
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1."))
        return invalid(400, "Malformed request line");

    Result result;
    result.request.method = requestLine.at(0);
    result.request.target = requestLine.at(1);
    result.request.version = requestLine.at(2);
    result.request.headers = parseHeaderLines(lines);
    // Any Transfer-Encoding is refused before Content-Length is read, so a body is never sized in
    // two ways.
    if (!result.request.header("Transfer-Encoding").isEmpty())
        return invalid(501, "Chunked request bodies are not supported");

    bool ok = true;
    const QByteArray lengthText = result.request.header("Content-Length");
    // toLongLong clears ok for text such as "12a"; an absent header means a body of zero bytes.
    const qsizetype length = lengthText.isEmpty() ? 0 : lengthText.toLongLong(&ok);
    if (!ok || length < 0)
        return invalid(400, "Malformed Content-Length");
    if (length > MaxBodyBytes)
        return invalid(413, "Request body too large");
    // E.g. a head ending at index 100 with Content-Length 10 needs 100 + 4 + 10 = 114 buffered
    // bytes.
    const qsizetype total = headerEnd + 4 + length;
    // The buffer stays untouched; the caller gets the parsed head and sizes and calls again once
    // more bytes arrive.
    if (buffer.size() < total) {
        result.expectsContinue
                = result.request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;
        result.headBytes = headerEnd + 4;
        result.bodyBytes = length;
        return result;
    }

    result.request.body = buffer.mid(headerEnd + 4, length);
    // Only this request is removed; bytes of a pipelined next request stay at the front.
    buffer.remove(0, total);
    result.status = Status::Complete;
    return result;
}

QList<MultipartPart> HttpRequestParser::parseMultipart(const QByteArray &body,
                                                       const QByteArray &contentType)
{
    // Any multipart subtype passes; the check ignores case and surrounding spaces.
    if (!contentType.trimmed().toLower().startsWith("multipart/"))
        return {};
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (boundary.isEmpty())
        return {};
    const QByteArray delimiter = "--" + boundary;
    QList<MultipartPart> parts;
    // Anything before the first delimiter, the preamble, is skipped.
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        qsizetype start = position + delimiter.size();
        if (body.mid(start, 2) == "--")
            break; // the closing delimiter
        if (body.mid(start, 2) == "\r\n")
            start += 2;
        // The CRLF before the next delimiter belongs to the delimiter and not to the part's data.
        const qsizetype next = body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break; // an unterminated part is not a part
        parts.append(parsePart(body.mid(start, next - start)));
        // E.g. in "--b\r\nX\r\n--b--", the part is "X" (index 5), next is 6, and position becomes
        // 8; at 11 "--" ends the loop.
        position = next + 2;
    }
    return parts;
}

RecordedRequest HttpRequestParser::record(const ParsedHttpRequest &request, int connectionId)
{
    RecordedRequest record;
    record.connectionId = connectionId;
    record.method = request.method;
    record.target = request.target;
    // The target is read as Latin-1; the fully decoded path turns "/a%20b" into "/a b".
    const QUrl url(QString::fromLatin1(request.target));
    record.path = url.path(QUrl::FullyDecoded);
    record.query = QUrlQuery(url);
    const QLatin1StringView apiRoot("/api/v1/");
    // The first "/api/v1/" splits the path: "/gw/api/v1/users" gives prefix "/gw" and apiPath
    // "users".
    const qsizetype apiAt = record.path.indexOf(apiRoot);
    if (apiAt >= 0) {
        record.apiPrefix = record.path.left(apiAt);
        record.apiPath = record.path.mid(apiAt + apiRoot.size());
    }
    record.route
            = fakeHrRouteFor(request.method, apiAt >= 0 ? record.apiPath : record.path, apiAt >= 0);
    record.headers = request.headers;
    record.body = request.body;
    if (!request.body.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        // A body that is not valid JSON leaves json unset; multipart parsing below still runs on
        // the same body.
        if (error.error == QJsonParseError::NoError) {
            record.json = document.isObject() ? QJsonValue(document.object())
                                              : QJsonValue(document.array());
        }
    }
    record.parts = parseMultipart(request.body, request.header("Content-Type"));
    const QByteArray authorization = request.header("Authorization");
    // The scheme is matched without case over its seven characters, including the space.
    if (authorization.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
        record.bearerToken = QString::fromUtf8(authorization.mid(7).trimmed());
    return record;
}

} // namespace TestSupport
