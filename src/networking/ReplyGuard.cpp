/*
 * Binds one guard to a reply as its child and watches three of its signals. Redirects are judged
 * in onRedirected when the network library follows them, or in redirectTarget when the sender
 * follows them. Size is checked first against the announced Content-Length and then against each
 * progress count. Every check ends in refuse, which records only the first refusal and aborts a
 * running reply. Readers find the guard with of() and combine its refusal with the reply's own
 * error in succeeded().
 */
#include "networking/ReplyGuard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace Networking {

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == "https"_L1)
        return 443;
    if (scheme == "http"_L1)
        return 80;
    return -1;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// As a child of the reply, the guard is deleted with it. The origin is the reply's URL at this
// moment, so watch must run before any redirect moves it.
ReplyGuard::ReplyGuard(QNetworkReply *reply, qint64 maximumBytes)
    : QObject(reply)
    , m_reply(reply)
    , m_origin(reply->url())
    , m_maximumBytes(maximumBytes)
{
    connect(reply, &QNetworkReply::redirected, this, &ReplyGuard::onRedirected);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyGuard::onMetaDataChanged);
    // Only the received count matters; the total is often unknown and is dropped.
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { onDownloadProgress(received); });
}

void ReplyGuard::prepare(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
}

void ReplyGuard::prepareForCaller(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
}

ReplyGuard *ReplyGuard::watch(QNetworkReply *reply, qint64 maximumBytes)
{
    return new ReplyGuard(reply, maximumBytes);
}

const ReplyGuard *ReplyGuard::of(const QNetworkReply *reply)
{
    // Searches direct children only, so a guard belonging to some other object below the reply is
    // not found.
    return reply ? reply->findChild<ReplyGuard *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool ReplyGuard::sameOrigin(const QUrl &first, const QUrl &second)
{
    const QString scheme = first.scheme().toLower();
    return scheme == second.scheme().toLower()
           && first.host().compare(second.host(), Qt::CaseInsensitive) == 0
           && first.port(defaultPort(scheme)) == second.port(defaultPort(scheme));
}

bool ReplyGuard::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "http"_L1 || scheme == "https"_L1) && !url.host().isEmpty();
}

bool ReplyGuard::succeeded(const QNetworkReply *reply)
{
    const ReplyGuard *guard = of(reply);
    // A reply with no guard is judged only on its error; a guarded one also fails after a TooLarge
    // refusal that came too late to abort it.
    return reply->error() == QNetworkReply::NoError
           && (!guard || guard->refusal() == Refusal::None);
}

QNetworkReply *ReplyGuard::get(QNetworkAccessManager &manager, const QUrl &url)
{
    // Nothing is sent and no guard is made for a non-web address.
    if (!isWebAddress(url))
        return nullptr;
    QNetworkRequest request(url);
    prepare(request);
    QNetworkReply *reply = manager.get(request);
    watch(reply);
    return reply;
}

std::optional<QUrl> ReplyGuard::redirectTarget()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = m_reply->rawHeader("Location");
    // Gives no target after any refusal, for a status such as 200, or when the Location header is
    // empty.
    if (m_refusal != Refusal::None || !isRedirect(status) || location.isEmpty())
        return std::nullopt;
    const QUrl target = m_reply->url().resolved(QUrl::fromEncoded(location));
    if (sameOrigin(m_origin, target))
        return target;
    // The status is stored before refuse so that refusalText can name it.
    m_redirectStatus = status;
    refuse(Refusal::Redirect);
    return std::nullopt;
}

QByteArray ReplyGuard::methodAfterRedirect(int status, const QByteArray &method)
{
    // Example: 302 after POST becomes GET, while 302 after PUT stays PUT; 307 and 308 keep POST.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST"))
        return "GET";
    return method;
}

QString ReplyGuard::refusalText() const
{
    return refusalText(m_refusal, m_redirectStatus, m_maximumBytes);
}

QString ReplyGuard::refusalText(Refusal refusal, int redirectStatus, qint64 maximumBytes)
{
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::Redirect:
        return u"redirect (HTTP %1) to another address refused"_s.arg(redirectStatus);
    case Refusal::TooLarge:
        // Integer division, so the 32 MiB default reads "32" and a bound under 1 MiB would read
        // "0".
        return u"answer larger than %1 MiB"_s.arg(maximumBytes / (1024 * 1024));
    }
    return {};
}

void ReplyGuard::onRedirected(const QUrl &target)
{
    if (m_refusal != Refusal::None)
        return;
    // Under the user-verified policy, the library follows the redirect only once redirectAllowed
    // is emitted; leaving it unemitted and aborting in refuse stops it.
    if (sameOrigin(m_origin, m_origin.resolved(target))) {
        Q_EMIT m_reply->redirectAllowed();
        return;
    }
    m_redirectStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    refuse(Refusal::Redirect);
}

void ReplyGuard::onMetaDataChanged()
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Without a Content-Length header the variant is invalid and only progress can trip the bound.
    if (length.isValid() && length.toLongLong() > m_maximumBytes)
        refuse(Refusal::TooLarge);
}

void ReplyGuard::onDownloadProgress(qint64 received)
{
    if (received > m_maximumBytes)
        refuse(Refusal::TooLarge);
}

void ReplyGuard::refuse(Refusal refusal)
{
    // The first refusal wins: a later one neither replaces its reason nor aborts again.
    if (m_refusal != Refusal::None)
        return;
    m_refusal = refusal;
    // A reply that has already finished is not aborted, but the refusal is still recorded, so
    // succeeded reports it as failed.
    if (m_reply->isRunning())
        m_reply->abort();
}

} // namespace Networking
