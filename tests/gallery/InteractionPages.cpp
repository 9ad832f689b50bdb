#include "InteractionPages.h"

#include "ShellPages.h"
#include "SignInPages.h"

#include "ui/main/ApplicationTestHooks.h"
#include "ui/main/IdleDecisionDialog.h"
#include "ui/main/ShellDesktop.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QStringList kThreePalettes = { u"pink"_s, u"black"_s, u"teal"_s };

// The tray's entries (the program builds them in the application object), highlighted with the
// arrow keys as a user would.
bool openTrayMenu(QWidget *window)
{
    auto *menu = new QMenu(window);
    menu->addAction(u"Open App"_s);
    menu->addAction(u"Check for Updates\u2026"_s);
    menu->addAction(u"Settings\u2026"_s);
    menu->addSeparator();
    menu->addAction(u"Quit"_s);
    menu->popup(window->mapToGlobal(QPoint(40, 40)));
    if (!QTest::qWaitForWindowExposed(menu))
        return false;
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    return menu->activeAction() == menu->actions().at(1);
}

// The task picker's list open, the pointer over the entry below the chosen one.
bool openTaskPicker(QWidget *window)
{
    if (!openTaskList(window))
        return false;
    QAbstractItemView *list = window->findChild<QComboBox *>(u"Tracker_TaskPicker"_s)->view();
    // Qt drops a move to where the pointer already is (the last palette's page): come from the
    // chosen entry. A move that lands while the list is still being set up is lost too, so a
    // busy machine gets a few tries.
    const QRect item = list->visualRect(list->model()->index(2, 0));
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTest::mouseMove(list->viewport(), list->visualRect(list->model()->index(0, 0)).center());
        QTest::mouseMove(list->viewport(), item.center() + QPoint(attempt, 0));
        if (QTest::qWaitFor([list] { return list->currentIndex().row() == 2; }, 2000))
            return true;
    }
    return false;
}

bool dialogUp(const std::function<bool(QWidget *)> &is)
{
    return QTest::qWaitFor(
            [&is] {
                QWidget *dialog = QApplication::activeModalWidget();
                return dialog && dialog->isVisible() && is(dialog)
                       && QTest::qWaitForWindowExposed(dialog);
            },
            10000);
}

// Tab from the window's first control until the one named has the focus (and, given, passes
// wanted), as a user walks there; true once its ring is drawn.
bool tabOnto(QWidget *window, const QString &name,
             const std::function<bool(QWidget *)> &wanted = {})
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 2000))
        QApplication::setActiveWindow(window);
    for (int press = 0; press < 60; ++press) {
        QWidget *focused = QApplication::focusWidget();
        if (focused && focused->objectName() == name && (!wanted || wanted(focused))) {
            return QTest::qWaitFor([focused] { return UI::Theme::FocusRing::target() == focused; },
                                   5000);
        }
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
    }
    return false;
}

// "Export logs…", below the fold at first: Tab scrolls it into view with its ring.
bool tabOntoExportLogs(QWidget *window)
{
    return tabOnto(window, u"Settings_ExportLogsButton"_s);
}

// Space on the chosen palette's swatch applies it again, restyling the window: the ring stays.
bool pressChosenSwatch(QWidget *window)
{
    const auto chosen = [](QWidget *swatch) {
        return swatch->property("paletteId").toString() == UI::Theme::currentPalette().id;
    };
    if (!tabOnto(window, u"paletteSwatch"_s, chosen))
        return false;
    QWidget *swatch = QApplication::focusWidget();
    QTest::keyClick(swatch, Qt::Key_Space);
    return QTest::qWaitFor([swatch] { return UI::Theme::FocusRing::target() == swatch; }, 5000);
}

// The eye in the password field, reached by Tab.
bool tabOntoShowPassword(QWidget *window)
{
    return tabOnto(window, u"Login_ShowPasswordButton"_s);
}

// The logout question asked from the keyboard: its Cancel holds the focus.
bool askLogout(QWidget *window)
{
    if (!tabOnto(window, u"Settings_LogoutButton"_s))
        return false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    auto *cancel = window->findChild<QWidget *>(u"Settings_CancelLogoutButton"_s);
    return QTest::qWaitFor([cancel] { return UI::Theme::FocusRing::target() == cancel; }, 5000);
}

// The log export's outcome beside its button.
bool showExportSaved(QWidget *window)
{
    auto *status = window->findChild<QLabel *>(u"Settings_ExportStatusLabel"_s);
    if (!status)
        return false;
    status->setText(u"Saved (secrets redacted)."_s);
    return true;
}

// The Tracker's start page in the room the window's least size (420 x 460) leaves it below the
// header and above the tabs, scrolled to its end.
QWidget *buildTrackerLeastSizePage()
{
    auto *frame = new QWidget;
    auto *page = buildTrackerStartPage();
    page->setParent(frame);
    page->setGeometry(0, 0, 420, 410);
    auto *below = new QLabel(u"420 x 460: the tab bar below"_s, frame);
    below->setGeometry(0, 414, 420, 30);
    return frame;
}

bool scrollToTheEnd(QWidget *window)
{
    auto *scroll = window->findChild<QScrollArea *>(u"Tracker_StartScrollArea"_s);
    if (!scroll)
        return false;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    return scroll->verticalScrollBar()->maximum() > 0;
}

// A greeting that wraps to two lines: the button stays where a one-line greeting leaves it.
bool wrapTheGreeting(QWidget *window)
{
    auto *greeting = window->findChild<QLabel *>(u"Tracker_GreetingLabel"_s);
    if (!greeting)
        return false;
    greeting->setText(u"Today, let's be unstoppable"_s);
    return true;
}

// The idle question over the paused Tracker.
bool openIdleQuestion(QWidget *window)
{
    auto *dialog = new UI::IdleDecisionDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialogUp([dialog](QWidget *up) { return up == dialog; });
}

// Export logs where the session has no desktop portal: the program's own dialog.
bool openExportDialog(QWidget *window)
{
    window->findChild<QPushButton *>(u"Settings_ExportLogsButton"_s)->click();
    if (!dialogUp([](QWidget *up) { return qobject_cast<QFileDialog *>(up) != nullptr; }))
        return false;
    // The folder is read on a thread of Qt's: the picture waits for its entries.
    auto *list = QApplication::activeModalWidget()->findChild<QTreeView *>(u"treeView"_s);
    return list
           && QTest::qWaitFor([list] { return list->model()->rowCount(list->rootIndex()) > 0; },
                              10000);
}

// The box about the missing tray, over the sign-in page once that is on screen.
bool openTrayBox(QWidget *window)
{
    UI::ShellDesktop::announce(window, Core::ApplicationTestHooks::MessageKind::Information,
                               u"Install the AppIndicator extension to access the tray icon."_s);
    return dialogUp([](QWidget *up) { return qobject_cast<QMessageBox *>(up) != nullptr; });
}

} // namespace

QList<GalleryPage> interactionGalleryPages()
{
    return {
        { u"tray-menu"_s,
          kThreePalettes,
          [] { return new QWidget; },
          {},
          {},
          false,
          &openTrayMenu },
        { u"task-picker-open"_s,
          kThreePalettes,
          &buildTrackerStartPage,
          {},
          {},
          false,
          &openTaskPicker },
        { u"focus-swatch"_s, kThreePalettes, &buildSettingsPage, u"paletteSwatch"_s },
        { u"focus-export"_s, kThreePalettes, &buildSettingsLowerPage,
          u"Settings_ExportLogsButton"_s },
        { u"focus-company"_s, kThreePalettes, &buildCompanyPage, u"companyRow"_s },
        // On the brand gradient the ring is white.
        { u"focus-progress"_s, kThreePalettes, &buildTrackerActivePage, u"TrackerProgressFlip"_s },
        { u"dialog-idle"_s,
          kThreePalettes,
          &buildTrackerPausedPage,
          {},
          {},
          false,
          &openIdleQuestion },
        { u"dialog-export"_s,
          kThreePalettes,
          &buildSettingsLowerPage,
          {},
          {},
          false,
          &openExportDialog },
        { u"dialog-tray-box"_s, kThreePalettes, &buildSignInFormPage, {}, {}, false, &openTrayBox },
        { u"focus-export-by-tab"_s,
          kThreePalettes,
          &buildSettingsPage,
          {},
          {},
          false,
          &tabOntoExportLogs },
        { u"focus-swatch-after-space"_s,
          kThreePalettes,
          &buildSettingsPage,
          {},
          {},
          false,
          &pressChosenSwatch },
        { u"focus-show-password"_s,
          kThreePalettes,
          &buildSignInFormPage,
          {},
          {},
          false,
          &tabOntoShowPassword },
        { u"question-logout"_s, kThreePalettes, &buildSettingsPage, {}, {}, false, &askLogout },
        { u"export-saved"_s,
          kThreePalettes,
          &buildSettingsLowerPage,
          {},
          {},
          false,
          &showExportSaved },
        { u"tracker-least-size"_s,
          kThreePalettes,
          &buildTrackerLeastSizePage,
          {},
          {},
          false,
          &scrollToTheEnd },
        { u"tracker-greeting-two-lines"_s,
          kThreePalettes,
          &buildTrackerStartPage,
          {},
          {},
          false,
          &wrapTheGreeting },
    };
}
