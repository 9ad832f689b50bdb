#include "InteractionPages.h"

#include "ShellPages.h"
#include "SignInPages.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QTest>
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
    auto *picker = window->findChild<QComboBox *>(u"Tracker_TaskPicker"_s);
    picker->showPopup();
    QAbstractItemView *list = picker->view();
    if (!QTest::qWaitForWindowExposed(list->window()))
        return false;
    // Qt drops a move to where the pointer already is (the last palette's page): come from the
    // chosen entry.
    QTest::mouseMove(list->viewport(), list->visualRect(list->currentIndex()).center());
    const QRect item = list->visualRect(list->model()->index(2, 0));
    QTest::mouseMove(list->viewport(), item.center());
    return QTest::qWaitFor([list] { return list->currentIndex().row() == 2; }, 2000);
}

} // namespace

QList<GalleryPage> interactionGalleryPages()
{
    return {
        { u"tray-menu"_s, kThreePalettes, [] { return new QWidget; }, {}, &openTrayMenu },
        { u"task-picker-open"_s, kThreePalettes, &buildTrackerStartPage, {}, &openTaskPicker },
        { u"focus-swatch"_s, kThreePalettes, &buildSettingsPage, u"paletteSwatch"_s },
        { u"focus-export"_s, kThreePalettes, &buildSettingsLowerPage,
          u"Settings_ExportLogsButton"_s },
        { u"focus-company"_s, kThreePalettes, &buildCompanyPage, u"companyRow"_s },
        // On the brand gradient the ring is white.
        { u"focus-progress"_s, kThreePalettes, &buildTrackerActivePage, u"TrackerProgressFlip"_s },
    };
}
