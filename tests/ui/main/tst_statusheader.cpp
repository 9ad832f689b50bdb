/*
 * Tests the header that shows the tracking state as a coloured dot and a text label. One table
 * test drives stateFor through every flag combination and checks it against a priority order that
 * the test rebuilds itself. The other tests build a header on a SessionManagerFixture's engine,
 * drive start, pause, resume, stop, ticks and permission refreshes, and read back labels found by
 * object name. They also check that ticks never restyle the dot, that a hidden header catches up
 * when shown, and that muted colours follow a palette switch.
 */
#include "EventCounter.h"
#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "services/tracking/PermissionService.h"
#include "ui/main/StatusHeader.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
using UI::StatusHeader;

namespace {

const QDateTime t0 = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);

// The dot's style sheet is compared verbatim, so spacing and font size here must match what the
// header sets.
QString dotStyle(const QString &colour)
{
    return u"color: %1; font-size: 13px;"_s.arg(colour);
}

} // namespace

class TestStatusHeader : public QObject
{
    Q_OBJECT

private slots:
    void stateForPicksTheFirstMatchingRow_data();
    void stateForPicksTheFirstMatchingRow();
    void followsStartPauseResumeAndStop();
    void saysSoWhenScreenCaptureIsLostMidSession();
    void ticksLeaveTheDotAloneAndHiddenCatchesUp();
    void mutedColoursFollowAPaletteSwitch();
};

void TestStatusHeader::stateForPicksTheFirstMatchingRow_data()
{
    QTest::addColumn<bool>("tracking");
    QTest::addColumn<bool>("decision");
    QTest::addColumn<bool>("idle");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("captureLost");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("colour");

    // All thirty-two combinations: a pending decision wins over idle, idle over paused, paused
    // over a lost screen capture, and nothing counts while not tracking.
    for (int bits = 0; bits < 32; ++bits) {
        // Bit 3 is tracking, bit 2 decision, bit 1 idle, bit 0 paused and bit 4 capture lost. For
        // example, bits 13 (8+4+1) gives Was Idle in orange, and bits 24 (8+16) gives Tracking –
        // No Screenshots.
        const bool tracking = bits & 8;
        const bool decision = bits & 4;
        const bool idle = bits & 2;
        const bool paused = bits & 1;
        const bool captureLost = bits & 16;
        QString text = u"Tracking"_s;
        QString colour = UI::Theme::greenColor;
        // The expectation is rebuilt as its own if-chain, so each row follows the priority
        // whatever way stateFor reaches its answer.
        if (!tracking) {
            text = u"Not Tracking"_s;
            colour = UI::Theme::mutedColor;
        } else if (decision) {
            text = u"Was Idle"_s;
            colour = UI::Theme::orangeColor;
        } else if (idle) {
            text = u"Idle \u2013 Paused"_s;
            colour = UI::Theme::orangeColor;
        } else if (paused) {
            text = u"Paused"_s;
            colour = UI::Theme::orangeColor;
        } else if (captureLost) {
            text = u"Tracking \u2013 No Screenshots"_s;
            colour = UI::Theme::orangeColor;
        }
        // Every flag is in the row name, so a failing combination can be read straight from the
        // output.
        QTest::addRow("tracking=%d decision=%d idle=%d paused=%d captureLost=%d", tracking,
                      decision, idle, paused, captureLost)
                << tracking << decision << idle << paused << captureLost << text << colour;
    }
}

void TestStatusHeader::stateForPicksTheFirstMatchingRow()
{
    QFETCH(bool, tracking);
    QFETCH(bool, decision);
    QFETCH(bool, idle);
    QFETCH(bool, paused);
    QFETCH(bool, captureLost);
    QFETCH(QString, text);
    QFETCH(QString, colour);
    const StatusHeader::State state
            = StatusHeader::stateFor(tracking, decision, idle, paused, captureLost);
    QCOMPARE(state.text, text);
    QCOMPARE(state.colour, colour);
}

void TestStatusHeader::saysSoWhenScreenCaptureIsLostMidSession()
{
    SessionManagerFixture fixture(t0);
    StatusHeader header(fixture.engine());
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));
    auto *state = header.findChild<QLabel *>(u"StatusHeader_StateLabel"_s);
    auto *dot = header.findChild<QLabel *>(u"StatusHeader_DotLabel"_s);
    fixture.engine().startTrackingWithoutProject();
    QCOMPARE(state->text(), u"Tracking"_s);

    auto &permissions = Services::PermissionService::instance();
    permissions.setScreenCapturer(fixture.platform.capturer.get());
    // Declared after the fixture, so it runs first on every exit, a failed comparison included,
    // and the PermissionService singleton never keeps the capturer the fixture then destroys.
    const auto unset = qScopeGuard([&permissions] { permissions.setScreenCapturer(nullptr); });
    fixture.platform.capturer->available = false;
    // The permission state's refresh alone, as when the desktop ends the share.
    Core::AppStateManager::instance().refreshPermissions();
    QCOMPARE(state->text(), u"Tracking \u2013 No Screenshots"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::orangeColor));

    // Capture coming back plus another refresh must return the header to plain Tracking and green.
    fixture.platform.capturer->available = true;
    Core::AppStateManager::instance().refreshPermissions();
    QCOMPARE(state->text(), u"Tracking"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::greenColor));
}

void TestStatusHeader::followsStartPauseResumeAndStop()
{
    SessionManagerFixture fixture(t0);
    StatusHeader header(fixture.engine());
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));
    auto *state = header.findChild<QLabel *>(u"StatusHeader_StateLabel"_s);
    auto *dot = header.findChild<QLabel *>(u"StatusHeader_DotLabel"_s);
    QVERIFY(state && dot);
    QCOMPARE(state->text(), u"Not Tracking"_s);
    QCOMPARE(dot->text(), u"\u25CF"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::mutedColor));

    fixture.engine().startTrackingWithoutProject();
    QCOMPARE(state->text(), u"Tracking"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::greenColor));

    fixture.engine().pause();
    QCOMPARE(state->text(), u"Paused"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::orangeColor));

    fixture.engine().resumeTracking();
    QCOMPARE(state->text(), u"Tracking"_s);

    fixture.engine().stopTracking(u"Session ended"_s);
    QCOMPARE(state->text(), u"Not Tracking"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::mutedColor));
}

void TestStatusHeader::ticksLeaveTheDotAloneAndHiddenCatchesUp()
{
    SessionManagerFixture fixture(t0);
    StatusHeader header(fixture.engine());
    header.show();
    auto *state = header.findChild<QLabel *>(u"StatusHeader_StateLabel"_s);
    auto *dot = header.findChild<QLabel *>(u"StatusHeader_DotLabel"_s);
    fixture.engine().startTrackingWithoutProject();
    // Counts style-change events on the dot from here on: three ticks in a running session must
    // deliver none, so ticks leave its style sheet alone.
    const EventCounter restyled(QEvent::StyleChange, { dot });
    for (int i = 0; i < 3; ++i)
        fixture.tick();
    QCOMPARE(restyled.count(), 0);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::greenColor));

    // The pause comes while the header is hidden: the label keeps its old text until show brings
    // it to Paused and orange.
    header.hide();
    fixture.engine().pause();
    QCOMPARE(state->text(), u"Tracking"_s);
    header.show();
    QCOMPARE(state->text(), u"Paused"_s);
    QCOMPARE(dot->styleSheet(), dotStyle(UI::Theme::orangeColor));
}

void TestStatusHeader::mutedColoursFollowAPaletteSwitch()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The header is built under one palette so that the switch below is a real change.
    UI::Theme::applyPalette(*app, u"pink"_s);
    SessionManagerFixture fixture(t0);
    StatusHeader header(fixture.engine());
    header.show();
    QVERIFY(QTest::qWaitForWindowExposed(&header));
    auto *dot = header.findChild<QLabel *>(u"StatusHeader_DotLabel"_s);
    auto *brand = header.findChild<QLabel *>(u"StatusHeader_BrandLabel"_s);

    // The brand name and the idle dot are drawn in the palette's muted colour, the new one at once.
    UI::Theme::applyPalette(*app, u"black"_s);
    // Read after the switch, so the expected colour is the new palette's; both labels must carry
    // it without the header being rebuilt.
    const QColor muted = QColor::fromString(UI::Theme::mutedColor);
    QCOMPARE(brand->palette().color(brand->foregroundRole()), muted);
    QCOMPARE(dot->palette().color(dot->foregroundRole()), muted);
    // Returns to the palette that the test set at its start.
    UI::Theme::applyPalette(*app, u"pink"_s);
}

CLOCKWARDEN_TEST_MAIN(TestStatusHeader)
#include "tst_statusheader.moc"
