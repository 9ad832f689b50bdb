/*
 * Builds the program's main window as a stack of three pages: sign-in, the main tabs, and the
 * forced update. It switches between them as the app state changes. updateCurrentPage picks the
 * page on each change of sign-in or forced update, and makes the login view and the main tabs only
 * when they are first needed. The main tabs build the Tracker tab at once and the others as lazy
 * pages. Those are forced after the first paint through the event filter and a zero-delay timer. A
 * close made by the user on the active window asks whether to minimise, hide to the tray or quit;
 * any other close only hides or minimises.
 */
#include "ui/main/PopoverWindow.h"

#include "core/AppStateManager.h"
#include "core/SessionManager.h"
#include "ui/main/DialogOwnership.h"
#include "ui/main/ForceUpdateView.h"
#include "ui/main/PlainLabel.h"
#include "ui/main/ScreenshotsView.h"
#include "ui/main/SettingsView.h"
#include "ui/main/ShellDesktop.h"
#include "ui/main/StatusHeader.h"
#include "ui/main/SummaryView.h"
#include "ui/main/TrackerView.h"
#include "ui/main/WindowFrame.h"
#include "ui/signin/LoginView.h"
#include "ui/theme/ColorVariables.h"
#include "ui/theme/Contrast.h"
#include "ui/theme/Theme.h"
#include "ui/widgets/IconTabBar.h"
#include "ui/widgets/IconTabWidget.h"
#include "ui/widgets/LazyPage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace UI {

namespace {

constexpr int kCloseIconSize = 14;

} // namespace

PopoverWindow::PopoverWindow(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Tembrix Clockwarden"));
    setWindowIcon(Theme::appIcon());
    new WindowFrame(this, QSize(460, 640), QSize(420, 460));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_signInPage = new QWidget(m_stack);
    // The sign-in pages keep their own margins around their cards: a second set around them took
    // room the code pages need.
    auto *signInLayout = new QVBoxLayout(m_signInPage);
    signInLayout->setContentsMargins(0, 0, 0, 0);
    m_mainPage = new QWidget(m_stack);

    // The update view is created through the lazy page the first time its content is asked for, by
    // forceUpdateView or on first show.
    m_forceUpdatePage
            = new LazyPage([](QWidget *parent) { return new ForceUpdateView(parent); }, m_stack);
    m_stack->addWidget(m_signInPage);
    m_stack->addWidget(m_mainPage);
    m_stack->addWidget(m_forceUpdatePage);
    // The page is chosen before the state's signals are connected, so the window opens on the page
    // that fits the current state.
    updateCurrentPage();

    auto &state = Core::AppStateManager::instance();
    connect(&state, &Core::AppStateManager::isAuthenticatedChanged, this,
            &PopoverWindow::updateCurrentPage);
    // Queued: a forced update raised inside another slot switches the page once that slot is done.
    connect(&state, &Core::AppStateManager::forceClientUpdateChanged, this,
            &PopoverWindow::updateCurrentPage, Qt::QueuedConnection);
    connect(&state, &Core::AppStateManager::pendingMainTabChanged, this,
            &PopoverWindow::onPendingMainTabChanged);
    // Applies a tab requested before the window existed. If one is pending, this builds the main
    // tabs even while signed out.
    onPendingMainTabChanged();
    // The window filters its own events to catch its first paint.
    installEventFilter(this);
}

LoginView *PopoverWindow::loginView()
{
    // The login view is built once and kept; each later call returns the same view.
    if (!m_loginView) {
        m_loginView = new LoginView(m_signInPage);
        m_signInPage->layout()->addWidget(m_loginView);
    }
    return m_loginView;
}

ForceUpdateView *PopoverWindow::forceUpdateView()
{
    // The cast holds because the lazy page's factory makes only a ForceUpdateView.
    return static_cast<ForceUpdateView *>(m_forceUpdatePage->content());
}

IconTabWidget *PopoverWindow::mainTabs()
{
    // The main page is built once, on the first call from any caller.
    if (!m_mainTabs)
        buildMainPage();
    return m_mainTabs;
}

QWidget *PopoverWindow::mainTab(int index)
{
    QWidget *page = mainTabs()->widget(index);
    // For a lazy tab this returns the built content, which builds the page if it did not exist
    // yet.
    if (auto *lazy = qobject_cast<LazyPage *>(page))
        return lazy->content();
    return page;
}

void PopoverWindow::buildMainPage()
{
    // Built after the window's first paint (a sign-in since): its unseen tabs follow its own.
    m_painted = false;
    QWidget *page = m_mainPage;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new StatusHeader(page));

    auto *rule = new QFrame(page);
    rule->setFixedHeight(1);
    rule->setProperty("hline", true);
    Theme::markDecorative(rule);
    layout->addWidget(rule);

    m_mainTabs = new IconTabWidget(page);
    m_mainTabs->setObjectName(QStringLiteral("MainTabs"));
    QWidget *pages = m_mainTabs->pageParent();
    // The first tab shows when the main page does; the others are built on first show, or once
    // the window has painted.
    m_mainTabs->addTab(new TrackerView(pages), QStringLiteral("Tracker"));
    m_mainTabs->addTab(new LazyPage([](QWidget *parent) { return new SummaryView(parent); }, pages),
                       QStringLiteral("Summary"));
    m_mainTabs->addTab(
            new LazyPage([](QWidget *parent) { return new ScreenshotsView(parent); }, pages),
            QStringLiteral("Screenshots"));
    m_mainTabs->addTab(
            new LazyPage([](QWidget *parent) { return new SettingsView(parent); }, pages),
            QStringLiteral("Settings"));
    // The icon paths follow the order of the addTab calls: the path at index i belongs to the tab
    // at index i, so a new tab needs its path here too.
    const QStringList icons{ QStringLiteral(":/icons/tabs/tab-tracker.svg"),
                             QStringLiteral(":/icons/tabs/tab-summary.svg"),
                             QStringLiteral(":/icons/tabs/tab-screenshots.svg"),
                             QStringLiteral(":/icons/tabs/tab-settings.svg") };
    for (int index = 0; index < icons.size(); ++index)
        m_mainTabs->iconTabBar()->setTabIconPath(index, icons.at(index));
    layout->addWidget(m_mainTabs, 1);
}

void PopoverWindow::updateCurrentPage()
{
    const auto &state = Core::AppStateManager::instance();
    if (!state.isAuthenticated()) {
        // A view built now is fresh: only one that was left needs its reset.
        if (m_loginView && m_stack->currentWidget() != m_signInPage)
            m_loginView->reset();
        // Makes the login view the first time the window is signed out, at start or after a
        // sign-out.
        loginView();
        m_stack->setCurrentWidget(m_signInPage);
    } else if (state.forceClientUpdate()) {
        // Refreshed before the switch, so the version and the state of the download button are
        // current when the page shows.
        forceUpdateView()->refresh();
        m_stack->setCurrentWidget(m_forceUpdatePage);
    } else {
        // Builds the main page on the first sign-in.
        mainTabs();
        m_stack->setCurrentWidget(m_mainPage);
    }
}

bool PopoverWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Once the first frame is painted, the tabs it did not show are built, so that a tab opened
    // later shows its content at once.
    if (watched == this && event->type() == QEvent::Paint && !m_painted) {
        // buildMainPage resets this flag, so a main page built after sign-in gets its own pass at
        // its next paint.
        m_painted = true;
        // The zero-delay timer runs after this paint event is handled, so building the hidden tabs
        // does not hold back the first frame.
        QTimer::singleShot(0, this, &PopoverWindow::buildHiddenPages);
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::buildHiddenPages()
{
    // A paint on the sign-in page finds no tabs to build. The flag stays set until buildMainPage
    // clears it.
    if (!m_mainTabs)
        return;
    for (int index = 0; index < m_mainTabs->count(); ++index) {
        if (auto *lazy = qobject_cast<LazyPage *>(m_mainTabs->widget(index)))
            lazy->content();
    }
}

void PopoverWindow::showAndActivate()
{
    // showNormal restores a minimised or hidden window before it is raised and activated; raising
    // alone leaves a minimised window minimised.
    showNormal();
    raise();
    activateWindow();
}

void PopoverWindow::onPendingMainTabChanged()
{
    auto &state = Core::AppStateManager::instance();
    const std::optional<int> tab = state.pendingMainTab();
    // No pending request: the tabs are left as they are and are not built.
    if (!tab)
        return;
    mainTabs()->setCurrentIndex(*tab);
    // Cleared once applied, so the same request is not applied again on a later call.
    state.setPendingMainTab(std::nullopt);
}

void PopoverWindow::closeEvent(QCloseEvent *event)
{
    // Only a close the user makes on the active, unminimised window asks the question. Closes sent
    // by code, or made while minimised or in the background, never quit.
    if (!event->spontaneous() || isMinimized() || !isActiveWindow()) {
        event->ignore();
        // Hidden only while the tray icon is there to bring it back: without a tray a hidden
        // window would leave the program running with no way in but a second start.
        if (isMinimized())
            return;
        if (ShellDesktop::systemTrayAvailable())
            hide();
        else
            showMinimized();
        return;
    }
    switch (askCloseChoice()) {
    case CloseChoice::Cancel:
        event->ignore();
        break;
    case CloseChoice::Minimize:
        event->ignore();
        showMinimized();
        break;
    case CloseChoice::MinimizeToTray:
        event->ignore();
        hide();
        break;
    case CloseChoice::Quit:
        event->accept();
        // Accepting the event only closes the window; quit ends the application's event loop.
        QCoreApplication::quit();
        break;
    }
}

PopoverWindow::CloseChoice PopoverWindow::askCloseChoice()
{
    // Read once, so the buttons offered and the explanation's wording stay fixed while the dialog
    // is open.
    const bool tray = ShellDesktop::systemTrayAvailable();
    // Cancel stays the answer when the dialog is closed without a button, by Escape or its close
    // button, since reject leaves choice unchanged.
    CloseChoice choice = CloseChoice::Cancel;

    // The dialog lives on the stack and is destroyed with its children on return, which also ends
    // the connection made below through the explanation label.
    QDialog dialog(this);
    attachToWindow(&dialog, this);
    dialog.setObjectName(QStringLiteral("CloseQuestion_Dialog"));
    dialog.setWindowTitle(QStringLiteral("Tembrix Clockwarden"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(6);

    auto *question
            = plainLabel(QStringLiteral("Do you want to quit Tembrix Clockwarden?"), &dialog);
    QFont questionFont = question->font();
    questionFont.setWeight(QFont::DemiBold);
    question->setFont(questionFont);
    layout->addWidget(question);

    auto *explanation = plainLabel(&dialog);
    explanation->setObjectName(QStringLiteral("CloseQuestion_Explanation"));
    explanation->setWordWrap(true);
    explanation->setProperty("muted", true);
    layout->addWidget(explanation);
    // Said of what is true while the question is open: an idle stop may end the session meanwhile.
    const auto explain = [explanation, tray] {
        const QString text = closeExplanation(tray, Core::SessionManager::instance().isTracking());
        if (explanation->text() != text)
            explanation->setText(text);
    };
    explain();
    // The label is the connection's context, so the connection ends when the dialog is destroyed.
    connect(&Core::SessionManager::instance(), &Core::SessionManager::stateChanged, explanation,
            explain);
    layout->addSpacing(10);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("CloseQuestion_CancelButton"));
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, &dialog, [&] {
        choice = CloseChoice::Cancel;
        dialog.reject();
    });
    row->addWidget(cancel);
    row->addStretch();

    const auto addChoice = [&](const QString &text, const QString &name, const QString &symbol,
                               const QString &colour, bool filled, CloseChoice value) {
        auto *button = new QPushButton(text, &dialog);
        button->setObjectName(name);
        styleCloseDialogButton(button, symbol, colour, filled);
        // choice and dialog are captured by reference. This holds because exec blocks inside this
        // function until the dialog closes.
        connect(button, &QPushButton::clicked, &dialog, [&choice, &dialog, value] {
            choice = value;
            dialog.accept();
        });
        row->addWidget(button);
        return button;
    };
    QPushButton *minimize = addChoice(
            QStringLiteral("Minimize"), QStringLiteral("CloseQuestion_MinimizeButton"),
            QStringLiteral("minimize"), Theme::brandColor, false, CloseChoice::Minimize);
    // Minimize is the default button: Enter picks it, never Quit.
    minimize->setDefault(true);
    // The tray option is offered only when a tray exists to bring the window back.
    if (tray)
        addChoice(QStringLiteral("Minimize to Tray"), QStringLiteral("CloseQuestion_TrayButton"),
                  QStringLiteral("tray-down"), Theme::greenColor, false,
                  CloseChoice::MinimizeToTray);
    addChoice(QStringLiteral("Quit"), QStringLiteral("CloseQuestion_QuitButton"),
              QStringLiteral("power"), Theme::dangerColor, true, CloseChoice::Quit);
    layout->addLayout(row);

    // exec blocks in a nested event loop, and the button handlers set choice before it returns.
    dialog.exec();
    return choice;
}

QString PopoverWindow::closeExplanation(bool tray, bool tracking)
{
    // Four texts come from the two flags. For example, tracking with no tray gives "Tracking keeps
    // running in the background while minimized."
    if (tracking)
        return tray ? QStringLiteral("Tracking keeps running whether you minimize the window or "
                                     "hide it to the system tray.")
                    : QStringLiteral("Tracking keeps running in the background while minimized.");
    return tray ? QStringLiteral("Nothing is being tracked. Minimize the window or hide it to the "
                                 "system tray to keep the app at hand.")
                : QStringLiteral("Nothing is being tracked. Minimize the window to keep the app "
                                 "at hand.");
}

void PopoverWindow::styleCloseDialogButton(QPushButton *button, const QString &symbol,
                                           const QString &colour, bool filled)
{
    // The palette's colour stays on the border or fill; text and fill move only as far as reading
    // needs (light brands on the white button, white text on a light fill).
    const QColor white(Qt::white);
    // Filled buttons always get white text. Outlined buttons get a text colour from
    // Theme::readableOn, worked out from the palette colour against white.
    const QString text
            = filled ? white.name() : Theme::readableOn(QColor(colour), { white }).name();
    button->setIcon(Theme::icon(symbol, text, kCloseIconSize));
    button->setCursor(Qt::PointingHandCursor);
    if (filled) {
        // The fill from Theme::fillUnder is used for the hover state too, so a filled button keeps
        // its colour under the pointer.
        button->setStyleSheet(QStringLiteral("QPushButton { background:%1; color:%2; border:none; "
                                             "border-radius:7px; padding:7px 16px; }"
                                             "QPushButton:hover { background:%1; }")
                                      .arg(Theme::fillUnder(QColor(colour), white).name(), text));
    } else {
        // %1 is the text and icon colour, %2 the white background, %3 the border in the palette
        // colour, and %4 a pale hover background.
        button->setStyleSheet(
                QStringLiteral("QPushButton { background:%2; color:%1; border:1px solid %3; "
                               "border-radius:7px; padding:7px 16px; }"
                               "QPushButton:hover { background:%4; }")
                        .arg(text, white.name(), colour, QStringLiteral("#f4f7ff")));
    }
}

} // namespace UI
