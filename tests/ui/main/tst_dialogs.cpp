#include "SessionManagerFixture.h"
#include "TestEnvironment.h"

#include "core/AppStateManager.h"
#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/IdleDecisionDialog.h"
#include "ui/main/PopoverWindow.h"
#include "ui/main/SaveFileChooser.h"
#include "ui/main/ScreenshotsView.h"
#include "ui/main/ShellDesktop.h"
#include "ui/main/TrackerView.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/HoverFlip.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <qpa/qwindowsysteminterface.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QDateTime t0 = QDateTime::fromString(u"2025-03-01T09:00:00.000Z"_s, Qt::ISODateWithMs);

// What a dialog showed while it was up, read by the time it came and then closed by Escape.
struct Seen
{
    bool came = false;
    QWidget *parentWindow = nullptr;
    QWindow *transientParent = nullptr;
    Qt::WindowFlags flags;
    QRect geometry;
    bool fixedSize = false;
};

// Watches for the next dialog over the given window and closes it once read.
class DialogWatch final : public QObject
{
public:
    explicit DialogWatch(QWidget *owner)
    {
        auto *timer = new QTimer(this);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, this, [this, timer, owner] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog == owner || !dialog->isVisible() || !dialog->windowHandle()
                || !dialog->windowHandle()->isExposed())
                return;
            timer->stop();
            seen.came = true;
            seen.parentWindow = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
            seen.transientParent = dialog->windowHandle()->transientParent();
            seen.flags = dialog->windowFlags();
            seen.geometry = dialog->frameGeometry();
            seen.fixedSize = dialog->minimumSize() == dialog->maximumSize();
            dialog->reject();
        });
        timer->start();
    }

    Seen seen;
};

// A window of the program's size, at a known place on the test display, holding one view.
struct OwnerWindow
{
    explicit OwnerWindow(QWidget *view = nullptr)
    {
        window.setGeometry(300, 80, 460, 640);
        auto *layout = new QVBoxLayout(&window);
        if (view)
            layout->addWidget(view);
        window.show();
    }
    QWidget window;
};

using Opener = std::function<void(QWidget *owner)>;

} // namespace

Q_DECLARE_METATYPE(Opener)

// Every dialog of the program belongs to the window it was asked from: that window is its
// parent and transient parent, it opens centred over it, and it offers no minimise or maximise.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void belongsToItsWindow_data();
    void belongsToItsWindow();
    void messageBoxKeepsItsTitleWhole_data();
    void messageBoxKeepsItsTitleWhole();
    void announcedDialogLeavesTheWindowPlain_data();
    void announcedDialogLeavesTheWindowPlain();
};

void TestDialogs::belongsToItsWindow_data()
{
    QTest::addColumn<Opener>("open");
    // Questions keep their size; what shows something to look at may be enlarged.
    QTest::addColumn<bool>("resizable");

    QTest::newRow("idle question") << Opener([](QWidget *owner) {
        UI::IdleDecisionDialog dialog(owner);
        dialog.exec();
    }) << false;
    QTest::newRow("screenshot viewer") << Opener([](QWidget *owner) {
        auto *view = owner->findChild<UI::ScreenshotsView *>();
        UI::ScreenshotsView::openViewer(view, u"09:00 - 09:10"_s,
                                        { u"http://127.0.0.1:9/shot.jpg"_s });
    }) << true;
    QTest::newRow("daily target") << Opener([](QWidget *owner) {
        auto *flip = owner->findChild<UI::HoverFlip *>(u"TrackerProgressFlip"_s);
        flip->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(flip, Qt::Key_Return);
    }) << false;
    QTest::newRow("message box") << Opener([](QWidget *owner) {
        UI::ShellDesktop::showMessage(Core::ApplicationTestHooks::MessageKind::Information,
                                      u"You're up to date."_s, owner);
    }) << false;
    QTest::newRow("save file, Qt's own dialog") << Opener([](QWidget *owner) {
        UI::SaveFileChooser::ask(
                owner,
                { u"Export logs"_s, QDir::tempPath(), u"log.txt"_s, { u"Log files (*.txt)"_s } },
                [](const QString &) {});
    }) << true;
    QTest::newRow("close question") << Opener([](QWidget *owner) {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                owner->windowHandle());
    }) << false;
}

void TestDialogs::belongsToItsWindow()
{
    QFETCH(Opener, open);
    QFETCH(bool, resizable);
    SessionManagerFixture fixture(t0);
    auto &state = Core::AppStateManager::instance();
    state.resetForSignOut();
    state.setHasRequiredPermissions(true);

    // The window the row's dialog is asked from: the popover itself for its close question, else
    // a window of the same size holding the view that asks.
    std::unique_ptr<QWidget> popover;
    std::unique_ptr<OwnerWindow> holder;
    const QByteArray row = QTest::currentDataTag();
    QWidget *owner = nullptr;
    if (row == "close question") {
        popover = std::make_unique<UI::PopoverWindow>();
        popover->setGeometry(300, 80, 460, 640);
        popover->show();
        owner = popover.get();
    } else if (row == "screenshot viewer") {
        holder = std::make_unique<OwnerWindow>(new UI::ScreenshotsView(
                [](const QDateTime &) { return Models::ScreenshotReport(); }));
        owner = &holder->window;
    } else if (row == "daily target") {
        fixture.engine().startTrackingWithoutProject();
        QVERIFY(fixture.engine().isTracking());
        holder = std::make_unique<OwnerWindow>(new UI::TrackerView(fixture.engine()));
        owner = &holder->window;
    } else {
        holder = std::make_unique<OwnerWindow>();
        owner = &holder->window;
    }
    QVERIFY(QTest::qWaitForWindowExposed(owner));
    owner->activateWindow();
    if (!QTest::qWaitForWindowActive(owner, 2000))
        QApplication::setActiveWindow(owner);

    DialogWatch watch(owner);
    open(owner);
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.came, 10000);
    const Seen &seen = watch.seen;

    QCOMPARE(seen.parentWindow, owner);
    QCOMPARE(seen.transientParent, owner->windowHandle());
    QVERIFY(seen.flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!seen.flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!seen.flags.testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(seen.fixedSize, !resizable);
    // Centred: no window manager runs on the test display, so Qt allows for a frame it cannot
    // see, of up to 10 by 40 pixels.
    const QPoint offset = seen.geometry.center() - owner->frameGeometry().center();
    QVERIFY2(qAbs(offset.x()) <= 10 && qAbs(offset.y()) <= 40,
             qPrintable(u"%1,%2 off the window's centre"_s.arg(offset.x()).arg(offset.y())));
    if (fixture.engine().isTracking())
        fixture.engine().stopTracking();
}

void TestDialogs::messageBoxKeepsItsTitleWhole_data()
{
    QTest::addColumn<bool>("overWindow");
    QTest::newRow("over the window") << true;
    QTest::newRow("from the tray alone") << false;
}

// A short answer makes a narrow box; a window manager cut its title to "Tembr… arden".
void TestDialogs::messageBoxKeepsItsTitleWhole()
{
    QFETCH(bool, overWindow);
    // The program's style and sheet, whose fonts and margins size the box.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    UI::Theme::apply(*app);
    const auto plain = qScopeGuard([app] { app->setStyleSheet(QString()); });
    OwnerWindow holder;
    QVERIFY(QTest::qWaitForWindowExposed(&holder.window));
    int width = 0;
    QString title;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        poll.stop();
        width = box->width();
        title = box->windowTitle();
        box->reject();
    });
    poll.start();
    UI::ShellDesktop::showMessage(Core::ApplicationTestHooks::MessageKind::Information,
                                  u"You're up to date."_s, overWindow ? &holder.window : nullptr);
    QCOMPARE(title, u"Tembrix Clockwarden"_s);
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // The title in a bold title font, beside the title bar's icon and four buttons.
    QCOMPARE_GE(width, QFontMetrics(titleFont).horizontalAdvance(title) + 4 * 20);
}

void TestDialogs::announcedDialogLeavesTheWindowPlain_data()
{
    QTest::addColumn<Opener>("open");
    QTest::newRow("the box about the tray") << Opener([](QWidget *owner) {
        UI::ShellDesktop::showMessage(Core::ApplicationTestHooks::MessageKind::Information,
                                      u"Install the AppIndicator extension to access the tray "
                                      u"icon."_s,
                                      owner);
    });
    QTest::newRow("idle question") << Opener([](QWidget *owner) {
        UI::IdleDecisionDialog dialog(owner);
        dialog.exec();
    });
}

// As on GNOME's Wayland session, where a dialog is announced to the compositor as modal: the
// dialog gets a window of its own, and the window it belongs to keeps its widgets in its own
// surface. Made native (a sibling of a native dialog is, unless told otherwise), the page stack
// showed the sign-in page only in the frame around it after a sign-out.
void TestDialogs::announcedDialogLeavesTheWindowPlain()
{
    QFETCH(Opener, open);
    Core::ApplicationTestHooks::setModalHintAvailable([] { return true; });
    const auto restore = qScopeGuard([] { Core::ApplicationTestHooks::setModalHintAvailable({}); });
    UI::PopoverWindow window;
    window.setGeometry(300, 80, 460, 640);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    bool frameless = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !dialog->windowHandle())
            return;
        poll.stop();
        frameless = dialog->property("frameless").toBool();
        dialog->reject();
    });
    poll.start();
    open(&window);
    QVERIFY(frameless);
    QStringList native;
    for (const QWidget *child : window.findChildren<QWidget *>()) {
        if (child->testAttribute(Qt::WA_NativeWindow) || child->internalWinId())
            native.append(QString::fromLatin1(child->metaObject()->className()));
    }
    QCOMPARE(native, QStringList());
}

CLOCKWARDEN_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
