#include "TestEnvironment.h"

#include "storage/Log.h"
#include "storage/LogRedaction.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Far longer than the matcher's stack allows when every character of a value costs a frame.
constexpr qsizetype longRun = 100'000;

// A secret that long, then a short one.
QString longSecretThenShort(const QString &separator)
{
    return u"{\"password\""_s + separator + u'"' + QString(longRun, u'x') + u"\"} {\"otp\""_s
           + separator + u"\"1\"}"_s;
}

// A quote left open by a cut-off body, much quote-free text, then a short secret.
QString unclosedQuoteThenSecret(const QString &separator)
{
    QString text = u"{\"code\""_s + separator + u"\"cut off\n"_s;
    while (text.size() < longRun)
        text += u"[INFO] [session] Tracking paused.\n"_s;
    return text + u"\"} {\"password\""_s + separator + u"\"p\"}"_s;
}

} // namespace

class TestLogRedaction : public QObject
{
    Q_OBJECT

private slots:
    void redactsForExport_data();
    void redactsForExport();
    void redactsForRequestLog_data();
    void redactsForRequestLog();
    void redactsRecoveryPath_data();
    void redactsRecoveryPath();
};

void TestLogRedaction::redactsForExport_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("json web token") << u"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln-_9 seen"_s
                                    << u"token <redacted-jwt> seen"_s;
    QTest::newRow("password keeps the space after the colon")
            << uR"({"email":"a@b.c", "password": "hunter2"})"_s
            << uR"({"email":"a@b.c", "password": "<redacted>"})"_s;
    QTest::newRow("key in capitals keeps its case")
            << uR"({"PASSWORD" :"hunter2"})"_s << uR"({"PASSWORD" :"<redacted>"})"_s;
    QTest::newRow("every secret field")
            << uR"({"access_token":"a","refresh_token":"b","id_token":"c","pending_token":"d",)"
               uR"("token":"e","otp":"f","code":"g","recovery_code":"h","secret":"i",)"
               uR"("authorization":"j"})"_s
            << uR"({"access_token":"<redacted>","refresh_token":"<redacted>",)"
               uR"("id_token":"<redacted>","pending_token":"<redacted>","token":"<redacted>",)"
               uR"("otp":"<redacted>","code":"<redacted>","recovery_code":"<redacted>",)"
               uR"("secret":"<redacted>","authorization":"<redacted>"})"_s;
    QTest::newRow("other fields stay") << uR"({"email":"a@b.c","api_key":"k","mytoken":"t"})"_s
                                       << uR"({"email":"a@b.c","api_key":"k","mytoken":"t"})"_s;
    QTest::newRow("escaped quote inside a secret is hidden whole")
            << uR"({"password": "a\"b", "user": "x"})"_s
            << uR"({"password": "<redacted>", "user": "x"})"_s;
    QTest::newRow("escaped backslash ends a secret")
            << uR"({"password":"a\\", "user": "x"})"_s
            << uR"({"password":"<redacted>", "user": "x"})"_s;
    QTest::newRow("json web token in a token field")
            << uR"({"access_token":"eyJa.eyJb.c"})"_s << uR"({"access_token":"<redacted>"})"_s;
    QTest::newRow("lower-case bearer")
            << u"Authorization: bearer abc.DEF.123"_s << u"Authorization: Bearer <redacted>"_s;
    QTest::newRow("bearer json web token keeps its bearer word")
            << u"Authorization: Bearer eyJhbGc.eyJzdWI.c2ln"_s
            << u"Authorization: Bearer <redacted-jwt>"_s;
    QTest::newRow("recovery path") << u"POST authentication/password/recovery/123456?x=1"_s
                                   << u"POST authentication/password/recovery/<redacted>?x=1"_s;
    QTest::newRow("several lines")
            << u"[INFO] [auth] {\"otp\": \"123456\"}\n[INFO] [auth] Bearer abc\n"_s
            << u"[INFO] [auth] {\"otp\": \"<redacted>\"}\n[INFO] [auth] Bearer <redacted>\n"_s;
    QTest::newRow("a very long secret is hidden, and so are later ones")
            << longSecretThenShort(u": "_s)
            << uR"({"password": "<redacted>"} {"otp": "<redacted>"})"_s;
    QTest::newRow("an unclosed quote before much text leaves later secrets hidden")
            << unclosedQuoteThenSecret(u": "_s)
            << uR"({"code": "<redacted>"} {"password": "<redacted>"})"_s;
}

void TestLogRedaction::redactsForExport()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(Core::Log::redactForExport(text), expected);
}

void TestLogRedaction::redactsForRequestLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("escaped quote hidden whole, spaces dropped")
            << uR"({"password" : "a\"b", "user": "x"})"_s
            << uR"({"password":"<redacted>", "user": "x"})"_s;
    QTest::newRow("api key and client secret")
            << uR"({"API_KEY":"k","client_secret":"s"})"_s
            << uR"({"API_KEY":"<redacted>","client_secret":"<redacted>"})"_s;
    QTest::newRow("id token is not a request-log field")
            << uR"({"id_token":"c"})"_s << uR"({"id_token":"c"})"_s;
    QTest::newRow("base64 bearer with padding")
            << u"Authorization: Bearer ab+c/d~e.f_g-h=="_s << u"Authorization: Bearer <redacted>"_s;
    QTest::newRow("lower-case bearer stays")
            << u"authorization: bearer abc.def"_s << u"authorization: bearer abc.def"_s;
    QTest::newRow("a very long secret is hidden, and so are later ones")
            << longSecretThenShort(u" : "_s)
            << uR"({"password":"<redacted>"} {"otp":"<redacted>"})"_s;
    QTest::newRow("an unclosed quote before much text leaves later secrets hidden")
            << unclosedQuoteThenSecret(u":"_s)
            << uR"({"code":"<redacted>"} {"password":"<redacted>"})"_s;
}

void TestLogRedaction::redactsForRequestLog()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(Networking::redactForLog(text), expected);
}

void TestLogRedaction::redactsRecoveryPath_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("six-digit code") << u"api/v1/authentication/password/recovery/123456"_s
                                    << u"api/v1/authentication/password/recovery/<redacted>"_s;
    QTest::newRow("reset stays") << u"api/v1/authentication/password/recovery/reset"_s
                                 << u"api/v1/authentication/password/recovery/reset"_s;
    QTest::newRow("query after the code stays")
            << u"authentication/password/recovery/123456?lang=en"_s
            << u"authentication/password/recovery/<redacted>?lang=en"_s;
    QTest::newRow("fragment after the code stays")
            << u"authentication/password/recovery/123456#top"_s
            << u"authentication/password/recovery/<redacted>#top"_s;
    QTest::newRow("any case, original kept") << u"Authentication/Password/Recovery/ab12"_s
                                             << u"Authentication/Password/Recovery/<redacted>"_s;
    QTest::newRow("a code that begins with reset")
            << u"authentication/password/recovery/resetabc"_s
            << u"authentication/password/recovery/<redacted>"_s;
}

void TestLogRedaction::redactsRecoveryPath()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(Networking::redactRecoveryPath(text), expected);
}

CLOCKWARDEN_GUILESS_TEST_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"
