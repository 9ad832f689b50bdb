#include "ChannelDistance.h"
#include "FreshXdgRoot.h"
#include "TestEnvironment.h"

#include "storage/StoreTestHooks.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHash>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace UI::Theme;
using namespace Qt::StringLiterals;
using TestSupport::channelDistance;

// The theme's proxy style over Fusion: what a style sheet cannot draw.
class TestThemeStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void focusRingFollowsPillButtons_data();
    void focusRingFollowsPillButtons();
    void focusRingShowsWhereTheFocusWent_data();
    void focusRingShowsWhereTheFocusWent();
    void disabledPrimaryLooksDisabled_data();
    void disabledPrimaryLooksDisabled();
    void messageBoxesShowTheThemeSymbols_data();
    void messageBoxesShowTheThemeSymbols();

private:
    FreshXdgRoot m_root;
};

void TestThemeStyle::initTestCase()
{
    Storage::PreferencesTestHooks::reopen();
    apply(*qApp);
}

void TestThemeStyle::focusRingFollowsPillButtons_data()
{
    QTest::addColumn<QString>("palette");
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    const struct
    {
        const char *kind;
        QString text;
        bool checked;
        QSize size;
        int radius; // the control's own "focusRadius", 0 for none
    } buttons[] = {
        { "primary", u"Start Tracking"_s, false, { 200, 44 }, 0 },
        { "outline", u"Stop"_s, false, { 200, 44 }, 0 },
        { "segment", u"Today"_s, true, { 120, 30 }, 0 },
        { "plain", u"Export logs\u2026"_s, false, { 140, 34 }, 0 },
        // A palette swatch: round, its focused ring a circle rather than a square.
        { "flat", QString(), true, { 36, 36 }, 18 },
        // A company row, shaped by its own sheet.
        { "plain", u"Oakline Studio"_s, false, { 300, 52 }, 16 },
    };
    for (const QString &palette : { u"pink"_s, u"teal"_s, u"black"_s }) {
        for (const auto &button : buttons) {
            QTest::addRow("%s %s %dx%d", qPrintable(palette), button.kind, button.size.width(),
                          button.size.height())
                    << palette << QByteArray(button.kind) << button.text << button.checked
                    << button.size << button.radius;
        }
    }
}

void TestThemeStyle::focusRingFollowsPillButtons()
{
    QFETCH(QString, palette);
    QFETCH(QByteArray, kind);
    QFETCH(QString, text);
    QFETCH(bool, checked);
    QFETCH(QSize, size);
    QFETCH(int, radius);
    applyPalette(*qApp, palette);

    QWidget window;
    // Clear of the windows whose server copy other tests grab.
    window.setGeometry(1000, 450, 400, 200);
    auto *layout = new QVBoxLayout(&window);
    layout->setSpacing(16);
    auto *before = new QPushButton(u"Before"_s, &window);
    layout->addWidget(before);
    auto *button = new QPushButton(text, &window);
    button->setProperty(kind.constData(), true);
    button->setCheckable(checked);
    button->setChecked(checked);
    if (radius > 0)
        button->setProperty("focusRadius", radius);
    button->setFixedSize(size);
    layout->addWidget(button, 0, Qt::AlignCenter);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Windows of tests running beside this one may hold the X focus: the application can make
    // its window active on its own, which is all keyboard focus inside it needs.
    if (!QTest::qWaitForWindowActive(&window, 2000))
        QApplication::setActiveWindow(&window);
    before->setFocus(Qt::OtherFocusReason);
    const QImage plain = window.grab().toImage();

    // Reached by the keyboard, as a user reaches it.
    QTest::keyClick(&window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), button);
    QCOMPARE(FocusRing::target(), button);
    const QImage focused = window.grab().toImage();

    // A 2 px ring in the accent text colour, 2 px clear of the control all round: it reads the
    // same on every fill, the brand gradient included.
    const QRect b = button->geometry();
    const QColor accent = QColor::fromString(brandTextColor);
    for (const QPoint &point :
         { QPoint(b.left() - 3, b.center().y()), QPoint(b.right() + 3, b.center().y()),
           QPoint(b.center().x(), b.top() - 3), QPoint(b.center().x(), b.bottom() + 3) }) {
        QVERIFY2(channelDistance(focused.pixelColor(point), accent) <= 24,
                 qPrintable(focused.pixelColor(point).name() + u" instead of "_s + brandTextColor));
        const double ratio = contrastRatio(accent, plain.pixelColor(point));
        QVERIFY2(ratio >= kNonTextContrast, qPrintable(QString::number(ratio)));
    }
    // It follows the rounded (or round) shape: the corner a square ring would cross stays clear.
    const QPoint corner(b.left() - 3, b.top() - 3);
    QCOMPARE(focused.pixelColor(corner), plain.pixelColor(corner));

    // A click hides it, and the next programmatic move keeps it hidden.
    QTest::mouseClick(before, Qt::LeftButton);
    QCOMPARE(FocusRing::target(), nullptr);
    button->setFocus(Qt::OtherFocusReason);
    QCOMPARE(FocusRing::target(), nullptr);
}

void TestThemeStyle::focusRingShowsWhereTheFocusWent_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("scrolled into view by Tab") << u"scroll"_s;
    QTest::newRow("restyled after Space") << u"restyle"_s;
    QTest::newRow("palette switched") << u"palette"_s;
}

// The ring stays with the focused control when what surrounds it changes: a scroll view that
// scrolls the control into view only after the focus reached it, a control that restyles itself
// when pressed (a palette swatch), the whole application restyled.
void TestThemeStyle::focusRingShowsWhereTheFocusWent()
{
    QFETCH(QString, change);
    applyPalette(*qApp, u"pink"_s);
    QWidget window;
    window.setGeometry(1000, 300, 300, 240);
    auto *outer = new QVBoxLayout(&window);
    auto *scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    QList<QPushButton *> buttons;
    for (int i = 0; i < 12; ++i) {
        buttons.append(new QPushButton(u"Button %1"_s.arg(i), column));
        layout->addWidget(buttons.last());
    }
    scroll->setWidget(column);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, 2000))
        QApplication::setActiveWindow(&window);

    QPushButton *target = buttons.last();
    // The focus reaches the control out of view by Tab; the scroll view then scrolls to it.
    buttons.at(10)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(buttons.at(10), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), target);
    QVERIFY(scroll->verticalScrollBar()->value() > 0);
    if (change != u"scroll"_s) {
        QTRY_COMPARE(FocusRing::target(), target);
        QTest::keyClick(target, Qt::Key_Space);
        if (change == u"restyle"_s)
            target->setStyleSheet(u"QPushButton { border: none; }"_s);
        else
            applyPalette(*qApp, u"teal"_s);
    }
    QTRY_COMPARE(FocusRing::target(), target);
    // Drawn where the user looks: just outside the control, inside the scroll view.
    QTRY_VERIFY([&] {
        const QImage shot = window.grab().toImage();
        const QRect b(target->mapTo(&window, QPoint()), target->size());
        const QColor ring = shot.pixelColor(b.center().x(), b.top() - 3);
        return channelDistance(ring, QColor::fromString(brandTextColor)) <= 24;
    }());
    applyPalette(*qApp, u"pink"_s);
}

void TestThemeStyle::disabledPrimaryLooksDisabled_data()
{
    QTest::addColumn<QString>("palette");
    for (const Palette &palette : palettes())
        QTest::newRow(qPrintable(palette.id)) << palette.id;
}

void TestThemeStyle::disabledPrimaryLooksDisabled()
{
    QFETCH(QString, palette);
    applyPalette(*qApp, palette);

    QPushButton button(u"Start Tracking"_s);
    button.setProperty("primary", true);
    button.setIcon(icon(u"play"_s, u"#ffffff"_s, 15));
    setButtonHeight(&button, 44);
    button.setFixedWidth(220);
    button.setEnabled(false);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    const QImage disabled = button.grab().toImage();

    // The quiet fill of every other disabled button from end to end, not the gradient.
    const QColor chrome = QColor::fromString(currentPalette().chrome);
    const QColor fill = disabled.pixelColor(6, disabled.height() / 2);
    const QColor end = disabled.pixelColor(disabled.width() - 7, disabled.height() / 2);
    QVERIFY2(channelDistance(fill, chrome) <= 2 && channelDistance(end, chrome) <= 2,
             qPrintable(fill.name() + u" and "_s + end.name()));
    // Its label and symbol still read: the pixel standing out most from the fill, in the label
    // and in the icon at its left, reaches 4.5:1 and 3:1.
    const auto strongest = [&disabled, &fill](int from, int to) {
        double best = 1;
        for (int y = 4; y < disabled.height() - 4; ++y) {
            for (int x = from; x < to; ++x)
                best = std::max(best, contrastRatio(disabled.pixelColor(x, y), fill));
        }
        return best;
    };
    const int middle = disabled.width() / 2;
    QVERIFY2(strongest(middle - 20, middle + 60) >= kNormalTextContrast,
             qPrintable(QString::number(strongest(middle - 20, middle + 60))));
    QVERIFY2(strongest(20, middle - 30) >= kNonTextContrast,
             qPrintable(QString::number(strongest(20, middle - 30))));
}

void TestThemeStyle::messageBoxesShowTheThemeSymbols_data()
{
    QTest::addColumn<QMessageBox::Icon>("kind");
    QTest::addColumn<QString>("variable");
    QTest::newRow("information") << QMessageBox::Information << u"brand text"_s;
    QTest::newRow("question") << QMessageBox::Question << u"brand text"_s;
    QTest::newRow("warning") << QMessageBox::Warning << u"orange"_s;
    QTest::newRow("critical") << QMessageBox::Critical << u"danger"_s;
}

void TestThemeStyle::messageBoxesShowTheThemeSymbols()
{
    QFETCH(QMessageBox::Icon, kind);
    QFETCH(QString, variable);
    applyPalette(*qApp, u"black"_s);
    // Read once the palette has set them.
    const QHash<QString, QString> colours = { { u"brand text"_s, brandTextColor },
                                              { u"orange"_s, orangeColor },
                                              { u"danger"_s, dangerColor } };
    const QString colour = colours.value(variable);
    QMessageBox box(kind, u"Tembrix Clockwarden"_s, u"Text"_s,
                    QMessageBox::Ok | QMessageBox::Cancel);

    // One colour, the theme's tint: Qt's own fallback icons are drawn in several.
    const QImage symbol = box.iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!symbol.isNull());
    int drawn = 0;
    for (int y = 0; y < symbol.height(); ++y) {
        for (int x = 0; x < symbol.width(); ++x) {
            const QColor pixel = symbol.pixelColor(x, y);
            if (pixel.alpha() < 200)
                continue;
            ++drawn;
            QVERIFY2(channelDistance(pixel, QColor::fromString(colour)) <= 3,
                     qPrintable(pixel.name() + u" instead of "_s + colour));
        }
    }
    QVERIFY(drawn > 20);
    // Buttons carry words only.
    for (QAbstractButton *button : box.buttons())
        QVERIFY2(button->icon().isNull(), qPrintable(button->text()));
}

CLOCKWARDEN_TEST_MAIN(TestThemeStyle)
#include "tst_themestyle.moc"
