#include "services/server/UploadInternals.h"

#include "networking/APIClient.h"
#include "storage/Log.h"
#include "storage/TokenStore.h"

#include <QMutex>
#include <QMutexLocker>

namespace Services::UploadInternals {

void info(const QString &message)
{
    Core::Log::write(Core::Log::Category::Upload, Core::Log::Level::Info, message);
}

void warn(const QString &message)
{
    Core::Log::write(Core::Log::Category::Upload, Core::Log::Level::Warn, message);
}

void error(const QString &message)
{
    Core::Log::write(Core::Log::Category::Upload, Core::Log::Level::Error, message);
}

std::optional<QString> storedAccessToken()
{
    Storage::TokenStore *store = Networking::APIClient::tokenStore();
    if (!store)
        return std::nullopt;
    // The worker asks on every pass, idle ones included, and a load may be a call to the
    // desktop's secret service: the record is read again only after a token store changed it
    // (sign-in, refresh, sign-out).
    static QMutex mutex;
    static const Storage::TokenStore *cachedStore = nullptr;
    static std::optional<quint64> cachedChange;
    static std::optional<QString> cachedToken;
    const QMutexLocker locker(&mutex);
    const quint64 change = Storage::TokenStore::changeCount();
    if (cachedStore == store && cachedChange == change)
        return cachedToken;
    const std::optional<Models::AuthTokens> tokens = store->load();
    cachedStore = store;
    cachedChange = change;
    cachedToken = tokens ? std::optional(tokens->accessToken) : std::nullopt;
    return cachedToken;
}

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace Services::UploadInternals
