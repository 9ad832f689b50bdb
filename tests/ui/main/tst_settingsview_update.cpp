/*
 * Tests the parts of SettingsView beyond export: the version and greeting labels, the Check update
 * button and the palette swatches. init and cleanup reset the shared AppStateManager and the
 * stored user profile, so each test starts signed out and without a name. The update tests run a
 * SignedInClient against a FakeHrServer that reports the latest version, click the button, and
 * wait for its label to return to "Check update" before reading the outcome from the status label
 * and AppStateManager. The palette test renders swatch icons and glyph labels and compares their
 * pixels with the palette colours.
 */
#include "ApiClientFixture.h"
#include "FakeHrServer.h"
#include "SessionManagerFixture.h"
#include "SignedInClient.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "networking/ApiEndpoint.h"
#include "storage/Preferences.h"
#include "ui/main/SettingsView.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Palette.h"
#include "ui/theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using Core::AppStateManager;
using TestSupport::FakeHrFault;
using TestSupport::FakeHrRoute;
using TestSupport::FakeHrServer;
using TestSupport::SignedInClient;
using UI::SettingsView;

namespace {

// One fixed instant is passed to every SessionManagerFixture, so each run starts from the same
// time.
const QDateTime t0 = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);

// Ends the whole run with qFatal and the missing name instead of returning null, so callers can
// dereference the result without a check.
template<typename T>
T *child(const QWidget &view, const QString &name)
{
    T *found = view.findChild<T *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

// Every swatch shares the object name paletteSwatch, so they are told apart by accessible name,
// "Palette " plus the display name; if several match, the last one wins.
QPushButton *swatch(const QWidget &view, const QString &displayName)
{
    QPushButton *found = nullptr;
    const QList<QPushButton *> swatches = view.findChildren<QPushButton *>(u"paletteSwatch"_s);
    for (QPushButton *button : swatches) {
        if (button->accessibleName() == u"Palette "_s + displayName)
            found = button;
    }
    if (!found)
        qFatal("no swatch %s", qPrintable(displayName));
    return found;
}

QImage swatchImage(const QPushButton *button)
{
    // Rendered at 36 by 36 pixels in ARGB32, the size that whitePixels and the ring checks index
    // into.
    return button->icon().pixmap(36, 36).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Near-white pixels where the check mark sits (its thin strokes are antialiased into the disc).
int whitePixels(const QImage &image)
{
    // Scans the 16 by 16 square from 10 to 25 on both axes, in the middle of the 36 pixel icon. A
    // pixel counts when its lowest channel reaches 235, so (240,236,250) counts and (255,255,200)
    // does not.
    int count = 0;
    for (int y = 10; y < 26; ++y) {
        for (int x = 10; x < 26; ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (qMin(colour.red(), qMin(colour.green(), colour.blue())) >= 235)
                ++count;
        }
    }
    return count;
}

} // namespace

class TestSettingsViewUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void versionTextAndGreetingBeforeFirstShow();
    void showPicksAGreetingFromTheList();
    void checkUpdateFollowsSignIn();
    void updateCheckOutcome_data();
    void updateCheckOutcome();
    void configurationAfterSignOutIsDropped();
    void checkFromTheKeyboardKeepsTheFocus();
    void blackSwatchAppliesAndMarksThePalette();
};

void TestSettingsViewUpdate::init()
{
    // AppStateManager is a single shared instance, so it is reset both before and after each test;
    // a failing test would otherwise leave later tests signed in.
    AppStateManager::instance().resetForSignOut();
    Storage::clearUserProfile();
}

void TestSettingsViewUpdate::cleanup()
{
    AppStateManager::instance().resetForSignOut();
    Storage::clearUserProfile();
}

void TestSettingsViewUpdate::versionTextAndGreetingBeforeFirstShow()
{
    SessionManagerFixture fixture(t0);
    Storage::saveUserProfile(u"Ada"_s, std::nullopt);
    SettingsView view(fixture.engine());
    // Read before the first show, so both labels must already be filled in by the constructor.
    QCOMPARE(child<QLabel>(view, u"Settings_VersionLabel"_s)->text(), u"Version 1.4.4 (11)"_s);
    QCOMPARE(child<QLabel>(view, u"Settings_GreetingLabel"_s)->text(), u"Hello Ada,"_s);
}

void TestSettingsViewUpdate::showPicksAGreetingFromTheList()
{
    const QStringList &greetings = SettingsView::greetings();
    QCOMPARE(greetings.size(), 92);
    QCOMPARE(greetings.first(), u"Hello"_s);
    QCOMPARE(greetings.last(), u"Sup"_s);
    QCOMPARE(greetings.indexOf(u"Yá'át'ééh"_s), 80);
    // Equal to the list size only when no greeting appears twice.
    QCOMPARE(QSet<QString>(greetings.cbegin(), greetings.cend()).size(), 92);

    SessionManagerFixture fixture(t0);
    Storage::saveUserProfile(u"Ada"_s, std::nullopt);
    SettingsView view(fixture.engine());
    view.show();
    const QString text = child<QLabel>(view, u"Settings_GreetingLabel"_s)->text();
    QVERIFY2(text.endsWith(u" Ada,"_s), qPrintable(text));
    // chopped(5) drops " Ada,", five characters, so "Hello Ada," leaves "Hello", which must be in
    // the list.
    QVERIFY2(greetings.contains(text.chopped(5)), qPrintable(text));
}

void TestSettingsViewUpdate::checkUpdateFollowsSignIn()
{
    SessionManagerFixture fixture(t0);
    SettingsView view(fixture.engine());
    auto *button = child<QPushButton>(view, u"Settings_CheckUpdateButton"_s);
    // The button follows the authentication flag as it changes, with no event loop run in between.
    QVERIFY(!button->isEnabled());
    AppStateManager::instance().setIsAuthenticated(true);
    QVERIFY(button->isEnabled());
    AppStateManager::instance().resetForSignOut();
    QVERIFY(!button->isEnabled());
}

void TestSettingsViewUpdate::updateCheckOutcome_data()
{
    QTest::addColumn<QString>("latest"); // empty: the stand-in is stopped
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("forced");

    QTest::newRow("same version") << u"1.4.4"_s << u"You're up to date."_s << false;
    QTest::newRow("older version") << u"1.4.2"_s << u"You're up to date."_s << false;
    QTest::newRow("newer version") << u"9.9.9"_s << u"Update required."_s << true;
    QTest::newRow("server stopped") << QString() << u"Failed to check update."_s << false;
}

void TestSettingsViewUpdate::updateCheckOutcome()
{
    QFETCH(QString, latest);
    QFETCH(QString, status);
    QFETCH(bool, forced);

    SessionManagerFixture fixture(t0);
    SignedInClient session;
    // A server that stops listening makes the check fail; otherwise it reports the given latest
    // version.
    if (latest.isEmpty())
        session.server.stopListening();
    else
        session.setLatestVersion(latest);
    SettingsView view(fixture.engine());
    view.show();
    auto *button = child<QPushButton>(view, u"Settings_CheckUpdateButton"_s);
    auto *label = child<QLabel>(view, u"Settings_UpdateStatusLabel"_s);
    // Set beforehand so the test can see that the click clears the label.
    label->setText(u"stale"_s);

    QTest::mouseClick(button, Qt::LeftButton);
    // Checked right after the click: the button shows progress and is disabled at once.
    QCOMPARE(button->text(), u"Checking…"_s);
    QVERIFY(!button->isEnabled());
    QCOMPARE(label->text(), QString());

    // The label returning to "Check update" marks the end of the check; only then is the outcome
    // read.
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), u"Check update"_s, 15000);
    QCOMPARE(label->text(), status);
    QVERIFY(button->isEnabled());
    // Only a version above the running one forces an update, so 9.9.9 does and 1.4.2 does not.
    QCOMPARE(AppStateManager::instance().forceClientUpdate(), forced);
    // Any answer from the server stores the configuration, even when the client is up to date.
    QCOMPARE(AppStateManager::instance().remoteConfig().has_value(), !latest.isEmpty());
    if (!latest.isEmpty()) {
        QCOMPARE(AppStateManager::instance().remoteConfig()->latestClientVersionLinux,
                 std::optional(latest));
    }
}

void TestSettingsViewUpdate::configurationAfterSignOutIsDropped()
{
    SessionManagerFixture fixture(t0);
    SignedInClient session;
    // The 500 ms delay gives the test time to sign out after the request has arrived but before it
    // is answered.
    session.server.addFault(FakeHrRoute::Configuration, FakeHrFault::delay(500));
    SettingsView view(fixture.engine());
    view.show();
    auto *button = child<QPushButton>(view, u"Settings_CheckUpdateButton"_s);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(session.server.waitForRequests(1, FakeHrRoute::Configuration));

    // Signed out while the answer is on its way; the configuration session itself stays open, so
    // the fetch succeeds and only the view can drop it.
    AppStateManager::instance().resetForSignOut();
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), u"Check update"_s, 15000);
    QCOMPARE(child<QLabel>(view, u"Settings_UpdateStatusLabel"_s)->text(),
             u"Failed to check update."_s);
    // After the sign-out the late answer is not stored, and the button stays disabled.
    QVERIFY(!AppStateManager::instance().remoteConfig());
    QVERIFY(!button->isEnabled());
}

// While the check runs the button is disabled; the focus must not pass on to "Export logs…",
// where the next Space would open the file dialog, and comes back once the answer is there.
void TestSettingsViewUpdate::checkFromTheKeyboardKeepsTheFocus()
{
    SessionManagerFixture fixture(t0);
    SignedInClient session;
    session.server.addFault(FakeHrRoute::Configuration, FakeHrFault::delay(300));
    SettingsView view(fixture.engine());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view, 2000))
        QApplication::setActiveWindow(&view);
    auto *button = child<QPushButton>(view, u"Settings_CheckUpdateButton"_s);
    // TabFocusReason makes the focus look as if it had been reached by keyboard.
    button->setFocus(Qt::TabFocusReason);

    QTest::keyClick(button, Qt::Key_Space);
    QVERIFY(!button->isEnabled());
    // The window's focus widget: test windows beside this one may take the activation meanwhile.
    QWidget *meanwhile = view.focusWidget();
    QVERIFY(meanwhile);
    QVERIFY2(!qobject_cast<QAbstractButton *>(meanwhile), qPrintable(meanwhile->objectName()));
    // The focus waits on a container that holds the button, not on another button.
    QVERIFY(meanwhile->isAncestorOf(button));

    QTRY_COMPARE_WITH_TIMEOUT(button->text(), u"Check update"_s, 15000);
    QCOMPARE(view.focusWidget(), button);
}

void TestSettingsViewUpdate::blackSwatchAppliesAndMarksThePalette()
{
    SessionManagerFixture fixture(t0);
    // Pink first, so that clicking Black is a real change.
    UI::Theme::applyPalette(*qApp, u"pink"_s);
    SettingsView view(fixture.engine());
    view.show();
    QPushButton *black = swatch(view, u"Black"_s);
    QPushButton *pink = swatch(view, u"Pink"_s);
    QCOMPARE(black->toolTip(), u"Black"_s);
    // The swatches sit on their card, with no band of the window's colour behind their row.
    const QWidget *choices = view.findChild<QWidget *>(u"Settings_PaletteChoices"_s);
    QVERIFY(choices);
    // A pixel 2 px inside the right end of the row at its middle height must match one 2 px above
    // the row; if they differ, the row has a background of its own.
    const QImage card = choices->parentWidget()->grab().toImage();
    const QRect row = choices->geometry();
    QCOMPARE(card.pixelColor(row.right() - 2, row.center().y()),
             card.pixelColor(row.right() - 2, row.top() - 2));
    // Before the click only the selected pink swatch shows a check mark.
    QVERIFY(whitePixels(swatchImage(pink)) > 0);
    QCOMPARE(whitePixels(swatchImage(black)), 0);

    QTest::mouseClick(black, Qt::LeftButton);
    QCOMPARE(
            Storage::Preferences::instance().value(u"com.tembrix.clockwarden.palette"_s).toString(),
            u"black"_s);
    QCOMPARE(UI::Theme::currentPalette().id, u"black"_s);

    const QImage selected = swatchImage(black);
    const QImage unselected = swatchImage(pink);
    QVERIFY(whitePixels(selected) > 5);
    QCOMPARE(whitePixels(unselected), 0);
    // The 2 px ring covers the pixel just outside the disc fully, the 1 px ring only half.
    const QColor outer = selected.pixelColor(1, 18);
    const QColor brand = QColor::fromString(UI::Theme::paletteById(u"black"_s).brand);
    QVERIFY2(outer.alpha() >= 230, qPrintable(QString::number(outer.alpha())));
    QVERIFY(qAbs(outer.red() - brand.red()) <= 3 && qAbs(outer.green() - brand.green()) <= 3
            && qAbs(outer.blue() - brand.blue()) <= 3);
    QVERIFY(unselected.pixelColor(1, 18).alpha() < 200);
    // QColor::name gives lowercase hex, so it is uppercased to match the palette's brand string.
    QCOMPARE(unselected.pixelColor(18, 18).name(QColor::HexRgb).toUpper(),
             UI::Theme::paletteById(u"pink"_s).brand);

    // Every icon drawn in a palette's colour takes the new palette's: the section glyphs the brand
    // colour, the permission rows' icons and Logout's the secondary text colour.
    const UI::Theme::Palette &now = UI::Theme::paletteById(u"black"_s);
    // Renders a glyph with the same colour and size as a label, so equal images show that the
    // label was redrawn in the new palette.
    const auto image = [](const QString &glyph, const QString &colour, int size) {
        return UI::Theme::icon(glyph, colour, size).pixmap(size, size).toImage();
    };
    int headers = 0;
    int rows = 0;
    for (const QLabel *label : view.findChildren<QLabel *>()) {
        const QString glyph = label->property("glyph").toString();
        if (glyph.isEmpty())
            continue;
        // Rows marked glyphSecondary draw at 15 px in text2; the other glyph labels are section
        // headers at 13 px in the brand colour.
        if (label->property("glyphSecondary").toBool()) {
            ++rows;
            QCOMPARE(label->pixmap().toImage(), image(glyph, now.text2, 15));
        } else {
            ++headers;
            QCOMPARE(label->pixmap().toImage(), image(glyph, now.brand, 13));
        }
    }
    // The counts show the loop found every glyph label rather than passing because it found none.
    QCOMPARE(headers, 5);
    QCOMPARE(rows, 2);
    QCOMPARE(child<QPushButton>(view, u"Settings_LogoutButton"_s)->icon().pixmap(15, 15).toImage(),
             image(u"logout"_s, now.text2, 15));
    // Puts pink back, as the test set it at the start.
    UI::Theme::applyPalette(*qApp, u"pink"_s);
}

CLOCKWARDEN_TEST_MAIN(TestSettingsViewUpdate)
#include "tst_settingsview_update.moc"
