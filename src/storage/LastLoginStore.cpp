/*
 * Remembers one e-mail address in a process-wide state guarded by one mutex. load reads the file
 * on its first call only and then answers from the cache. save and clear set the cache and mark it
 * loaded, so a later load never reads the file back over them.
 */
#include "storage/LastLoginStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "storage/Paths.h"

using namespace Qt::StringLiterals;

namespace Storage {

namespace {

const auto emailKey = "email"_L1;

std::optional<QString> readFile()
{
    QFile file(LastLoginStore::path());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    // A missing or non-string "email" reads as empty text and therefore counts as nothing saved.
    const QString email = document.object().value(emailKey).toString();
    if (email.isEmpty())
        return std::nullopt;
    return email;
}

} // namespace

LastLoginStore::State &LastLoginStore::state()
{
    static State *const instance = new State;
    return *instance;
}

QString LastLoginStore::path()
{
    return Platform::Paths::dataDir() + "/last_login.json"_L1;
}

void LastLoginStore::save(const QString &email)
{
    State &s = state();
    const QMutexLocker lock(&s.mutex);
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty())
        return;
    s.cached = trimmed;
    s.loaded = true;
    QFile file(path());
    // If the file cannot be opened, the cache still holds the new address for this process; the
    // next process reads whatever the file held before.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(
                QJsonDocument(QJsonObject{ { emailKey, trimmed } }).toJson(QJsonDocument::Compact));
}

std::optional<QString> LastLoginStore::load()
{
    State &s = state();
    const QMutexLocker lock(&s.mutex);
    if (!s.loaded) {
        s.loaded = true;
        s.cached = readFile();
    }
    return s.cached;
}

void LastLoginStore::clear()
{
    State &s = state();
    const QMutexLocker lock(&s.mutex);
    s.cached.reset();
    // Marked loaded so that load answers none even when the file could not be removed.
    s.loaded = true;
    QFile::remove(path());
}

} // namespace Storage
