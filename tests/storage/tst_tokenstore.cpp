/*
 * Checks TokenStore over two LibSecretCredentialStore back ends, one talking to the test's own
 * secret service and one that reports itself unavailable. save and clear change what load returns
 * at once, and the back end is written afterwards. The tests therefore call waitForWrites before
 * they look at the back end, and pause the service to show that these calls do not block on it.
 * init clears the token key from both back ends before each test.
 */
#include "TestEnvironment.h"

#include "FileSizeLimit.h"
#include "SecretServiceDaemon.h"
#include "TokenCredentialKey.h"
#include "storage/CredentialFallbackFile.h"
#include "storage/LibSecretCredentialStore.h"
#include "storage/TokenStore.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace TestSupport::TokenCredentialKey;
using Models::AuthTokens;
using Platform::LibSecretCredentialStore;
using Storage::CredentialFallbackFile;
using Storage::TokenStore;

namespace {

// Selects which member store credentialStore() hands to the test.
enum class BackEnd { SecretService, FallbackFile };

// Records differ only in the access token and the refresh token built from it, so comparing two
// records compares the strings passed in.
AuthTokens tokens(const QString &access)
{
    const QDateTime expiry(QDate(2025, 3, 4), QTime(10, 15, 0, 123), Qt::UTC);
    return AuthTokens{ access,
                       u"refresh-"_s + access,
                       expiry,
                       expiry.addDays(30),
                       u"2025-03-04 17:15:00"_s,
                       u"2025-04-03 17:15:00"_s };
}

// The exact bytes a back end is expected to hold: the record's JSON in compact form.
QByteArray compactJson(const AuthTokens &record)
{
    return QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact);
}

// Gives an empty array when the file cannot be opened, which parses to an empty JSON object.
QByteArray readFallbackFile()
{
    QFile file(CredentialFallbackFile::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Over both real back ends: gnome-keyring on the test's own bus, and the fallback file through a
// credential store built before the keyring started.
class TestTokenStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void savesCompactRecordUnderTokenKey_data();
    void savesCompactRecordUnderTokenKey();
    void replacesRecordWithoutGapForReaders_data();
    void replacesRecordWithoutGapForReaders();
    void failedSaveKeepsPreviousTokens();
    void savesAndClearsWithoutWaitingForTheKeyring();
    void secretServiceIsAskedOnlyWhatItWasNotTold();
    void loadsNoneForUndecodableRecord_data();
    void loadsNoneForUndecodableRecord();
    void clearKeepsOtherEntries();
    void doesNothingWithoutCredentialStore();

private:
    Storage::ICredentialStore *credentialStore(BackEnd backEnd) const;

    std::unique_ptr<LibSecretCredentialStore> m_fileStore;
    TestSupport::SecretServiceDaemon m_daemon;
    // Built in initTestCase after the daemon has started; cleanupTestCase drops it before stopping
    // the daemon.
    std::unique_ptr<LibSecretCredentialStore> m_keyringStore;
};

void TestTokenStore::initTestCase()
{
    m_fileStore = std::make_unique<LibSecretCredentialStore>();
    // Built before the daemon runs, so it finds no service; this is the store the fallback-file
    // cases use.
    QVERIFY(!m_fileStore->isAvailable());
    QVERIFY(m_daemon.start());
    m_keyringStore = std::make_unique<LibSecretCredentialStore>();
    QVERIFY(m_keyringStore->isAvailable());
}

void TestTokenStore::cleanupTestCase()
{
    m_keyringStore.reset();
    m_daemon.stop();
}

void TestTokenStore::init()
{
    // Removes the token key from the keyring and deletes the fallback file, so no test sees a
    // record left by another.
    m_keyringStore->remove(service, account, kind);
    QFile::remove(CredentialFallbackFile::path());
}

Storage::ICredentialStore *TestTokenStore::credentialStore(BackEnd backEnd) const
{
    return backEnd == BackEnd::SecretService ? m_keyringStore.get() : m_fileStore.get();
}

void TestTokenStore::savesCompactRecordUnderTokenKey_data()
{
    QTest::addColumn<BackEnd>("backEnd");

    QTest::newRow("secret service") << BackEnd::SecretService;
    QTest::newRow("fallback file") << BackEnd::FallbackFile;
}

void TestTokenStore::savesCompactRecordUnderTokenKey()
{
    QFETCH(BackEnd, backEnd);
    TokenStore store(credentialStore(backEnd));

    store.save(tokens(u"first"_s));

    // load returns the new record straight after save, before the write has reached the back end.
    QCOMPARE(store.load(), tokens(u"first"_s));
    QVERIFY(store.waitForWrites(30000));
    QCOMPARE(credentialStore(backEnd)->load(service, account, kind),
             compactJson(tokens(u"first"_s)));
    if (backEnd == BackEnd::SecretService) {
        // secret-tool asks the service directly, not through any value the in-process store
        // remembers.
        const QString lookedUp = TestSupport::SecretServiceDaemon::secretTool(
                { u"lookup"_s, u"service"_s, service, u"account"_s, account, u"kind"_s, kind });
        QCOMPARE(lookedUp.toUtf8(), compactJson(tokens(u"first"_s)));
        QVERIFY(!QFile::exists(CredentialFallbackFile::path()));
    } else {
        const QJsonObject file = QJsonDocument::fromJson(readFallbackFile()).object();
        // The fallback file is one JSON object keyed "service|account|kind", each value being the
        // secret in base64.
        QCOMPARE(file.keys(), QStringList{ service + u'|' + account + u'|' + kind });
        QCOMPARE(QByteArray::fromBase64(file.begin()->toString().toLatin1()),
                 compactJson(tokens(u"first"_s)));
    }
}

void TestTokenStore::replacesRecordWithoutGapForReaders_data()
{
    // Runs over the same two back ends.
    savesCompactRecordUnderTokenKey_data();
}

void TestTokenStore::replacesRecordWithoutGapForReaders()
{
    QFETCH(BackEnd, backEnd);
    TokenStore store(credentialStore(backEnd));
    store.save(tokens(u"0"_s));
    QVERIFY(store.waitForWrites(30000));

    std::atomic_bool done = false;
    std::atomic_int reads = 0;
    std::atomic_int gaps = 0;
    // Loads in a loop until told to stop; any load that returns no record while the writer
    // replaces it counts as a gap.
    std::unique_ptr<QThread> reader(QThread::create([&] {
        // A credential store of its own, which remembers nothing the writer told its own.
        LibSecretCredentialStore keyring;
        const TokenStore readerStore(backEnd == BackEnd::SecretService ? &keyring
                                                                       : credentialStore(backEnd));
        while (!done) {
            if (!readerStore.load())
                ++gaps;
            ++reads;
        }
    }));
    reader->start();
    for (int i = 1; i <= 40; ++i)
        store.save(tokens(QString::number(i)));
    QVERIFY(store.waitForWrites(30000));
    // Makes sure at least one read ran, so a gap count of zero is meaningful.
    QTRY_VERIFY(reads > 0);
    done = true;
    QVERIFY(reader->wait(10000));

    QCOMPARE(gaps.load(), 0);
    QCOMPARE(store.load(), tokens(u"40"_s));
}

void TestTokenStore::failedSaveKeepsPreviousTokens()
{
    TokenStore store(m_fileStore.get());
    store.save(tokens(u"held"_s));
    QVERIFY(store.waitForWrites(30000));

    {
        // Room for an emptied file, not for a new record.
        const TestSupport::FileSizeLimit limit(16);
        QVERIFY(limit.isActive());
        store.save(tokens(u"new"_s));
        // waitForWrites returns true although the record could not fit: it reports that the writes
        // finished, not that they succeeded.
        QVERIFY(store.waitForWrites(30000));
    }

    // The file keeps the tokens held so far for the next start; this run goes on with the ones
    // the service issued last.
    QCOMPARE(TokenStore(m_fileStore.get()).load(), tokens(u"held"_s));
    QCOMPARE(store.load(), tokens(u"new"_s));
}

void TestTokenStore::savesAndClearsWithoutWaitingForTheKeyring()
{
    TokenStore store(m_keyringStore.get());
    store.save(tokens(u"held"_s));
    QVERIFY(store.waitForWrites(30000));
    // A keyring that answers nothing, as one waiting for its unlock prompt.
    m_daemon.pause();
    // Resumes the daemon even when a check below fails and returns early.
    const auto resume = qScopeGuard([this] { m_daemon.resume(); });

    store.save(tokens(u"new"_s));
    QCOMPARE(store.load(), tokens(u"new"_s));
    store.clear();
    QVERIFY(!store.load());
    store.save(tokens(u"last"_s));
    QCOMPARE(store.load(), tokens(u"last"_s));
    // With the service silent, the queued writes cannot finish, so a zero timeout reports false.
    QVERIFY(!store.waitForWrites(0));

    m_daemon.resume();
    QVERIFY(store.waitForWrites(30000));
    QCOMPARE(store.load(), tokens(u"last"_s));
    // After the queued save, clear and save, the service holds the last record.
    const QString lookedUp = TestSupport::SecretServiceDaemon::secretTool(
            { u"lookup"_s, u"service"_s, service, u"account"_s, account, u"kind"_s, kind });
    QCOMPARE(lookedUp.toUtf8(), compactJson(tokens(u"last"_s)));
}

void TestTokenStore::secretServiceIsAskedOnlyWhatItWasNotTold()
{
    // Another program's change to the item is seen only by a read that reaches the service.
    LibSecretCredentialStore other;
    LibSecretCredentialStore remembering;

    QVERIFY(remembering.store(service, account, kind, "first"));
    QVERIFY(other.store(service, account, kind, "second"));
    // remembering returns the value it stored itself, not the "second" that other put at the
    // service.
    QCOMPARE(remembering.load(service, account, kind), QByteArray("first"));

    // A store the service never took leaves its value to the service.
    QVERIFY(!remembering.store(service, account, kind, QByteArray("zero\0byte", 9)));
    QCOMPARE(remembering.load(service, account, kind), QByteArray("second"));

    QVERIFY(remembering.remove(service, account, kind));
    QVERIFY(other.store(service, account, kind, "third"));
    // After its own remove it answers none, although other has since stored "third".
    QCOMPARE(remembering.load(service, account, kind), std::nullopt);

    // A key first read is asked for once.
    LibSecretCredentialStore fresh;
    QCOMPARE(fresh.load(service, account, kind), QByteArray("third"));
    QVERIFY(other.remove(service, account, kind));
    // The first read is remembered, so the removal by other is not seen.
    QCOMPARE(fresh.load(service, account, kind), QByteArray("third"));
}

void TestTokenStore::loadsNoneForUndecodableRecord_data()
{
    QTest::addColumn<QByteArray>("secret");

    QJsonObject missingField = tokens(u"a"_s).toJson();
    // Drops one required field, so the rest still looks like a record.
    missingField.remove(u"expiresAtRaw"_s);
    QTest::newRow("record without a required field")
            << QJsonDocument(missingField).toJson(QJsonDocument::Compact);
    QTest::newRow("text that is not JSON") << QByteArray("access-token");
    QTest::newRow("a JSON array") << QByteArray("[{}]");
    QTest::newRow("empty secret") << QByteArray();
}

void TestTokenStore::loadsNoneForUndecodableRecord()
{
    QFETCH(QByteArray, secret);
    TokenStore store(m_fileStore.get());
    // Read first, so that a decoding remembered from before would show in place of none.
    store.save(tokens(u"held"_s));
    QCOMPARE(store.load(), tokens(u"held"_s));
    QVERIFY(store.waitForWrites(30000));
    // Writes the undecodable secret straight to the back end, past the TokenStore.
    QVERIFY(m_fileStore->store(service, account, kind, secret));

    // The held record is no longer returned, and the save below works again.
    QVERIFY(!store.load());
    store.save(tokens(u"held"_s));
    QCOMPARE(store.load(), tokens(u"held"_s));
}

void TestTokenStore::clearKeepsOtherEntries()
{
    // An unrelated key in the same fallback file.
    QVERIFY(m_fileStore->store(u"a"_s, u"b"_s, u"c"_s, "other"));
    TokenStore store(m_fileStore.get());
    store.save(tokens(u"a"_s));

    store.clear();

    // clear shows in load at once, before its write is waited for.
    QVERIFY(!store.load());
    QVERIFY(store.waitForWrites(30000));
    QVERIFY(!m_fileStore->load(service, account, kind));
    // Only the token key was removed; the other entry keeps its value.
    QCOMPARE(m_fileStore->load(u"a"_s, u"b"_s, u"c"_s), QByteArray("other"));
}

void TestTokenStore::doesNothingWithoutCredentialStore()
{
    // A null credential store: save, load and clear still run but store nothing.
    TokenStore store(nullptr);

    store.save(tokens(u"a"_s));
    QVERIFY(!store.load());
    store.clear();

    // Nothing reached either back end.
    QVERIFY(!QFile::exists(CredentialFallbackFile::path()));
    QVERIFY(!m_keyringStore->load(service, account, kind));
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestTokenStore)
#include "tst_tokenstore.moc"
