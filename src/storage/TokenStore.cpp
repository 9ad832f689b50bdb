#include "storage/TokenStore.h"

#include "models/JsonReaders.h"
#include "storage/ICredentialStore.h"

#include <QJsonDocument>
#include <QString>

#include <atomic>

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

const QString s_service = u"com.tembrix.clockwarden"_s;
const QString s_account = u"auth_tokens"_s;
const QString s_kind = u"authTokens"_s;

std::atomic<quint64> s_changeCount{ 0 };

} // namespace

TokenStore::TokenStore(ICredentialStore *credentialStore)
    : m_credentialStore(credentialStore)
{
    ++s_changeCount;
}

TokenStore::~TokenStore()
{
    ++s_changeCount;
}

quint64 TokenStore::changeCount()
{
    return s_changeCount.load();
}

void TokenStore::save(const Models::AuthTokens &tokens)
{
    if (!m_credentialStore)
        return;
    const QByteArray secret = QJsonDocument(tokens.toJson()).toJson(QJsonDocument::Compact);
    // Stored over the old record, never removed first: a failed store keeps the tokens held so
    // far, and a reader on another thread never finds a gap with no record.
    m_credentialStore->store(s_service, s_account, s_kind, secret);
    ++s_changeCount;
}

std::optional<Models::AuthTokens> TokenStore::load() const
{
    if (!m_credentialStore)
        return std::nullopt;
    const std::optional<QByteArray> secret = m_credentialStore->load(s_service, s_account, s_kind);
    if (!secret)
        return std::nullopt;
    // Every request reads the record, and it changes only at sign-in and refresh; decoding it each
    // time cost more than the rest of the request's header work. Keyed by the bytes, so never
    // stale; per thread, so no lock.
    thread_local std::optional<QByteArray> decodedSecret;
    thread_local std::optional<Models::AuthTokens> decoded;
    if (decodedSecret != secret) {
        decoded = Models::decodeStoredObject<Models::AuthTokens>(*secret);
        decodedSecret = secret;
    }
    return decoded;
}

void TokenStore::clear()
{
    if (m_credentialStore)
        m_credentialStore->remove(s_service, s_account, s_kind);
    ++s_changeCount;
}

void TokenStore::setCredentialStore(ICredentialStore *credentialStore)
{
    m_credentialStore = credentialStore;
    ++s_changeCount;
}

} // namespace Storage
