#pragma once

class QWidget;

// The main window's first pages over a real session engine and store in the gallery's own folders:
// the status header above the Tracker tab's start, active and permissions pages, and the
// force-update page; the Summary and Screenshots tabs.
QWidget *buildTrackerStartPage();
QWidget *buildTrackerActivePage();
QWidget *buildTrackerPermissionsPage();
// The active page paused: the faded clock and Resume.
QWidget *buildTrackerPausedPage();
// The start page under the notice of a session that crossed midnight.
QWidget *buildTrackerMidnightPage();
QWidget *buildForceUpdatePage();
QWidget *buildSummaryPage();
// This Week after a working week: seventeen sessions, the list scrolled by the keyboard to its end
// for the focus page.
QWidget *buildSummaryWeekPage();
QWidget *buildSummaryWeekEndPage();
QWidget *buildScreenshotsPage();
// A day whose times are the company's in another zone than the machine's, named above the hours;
// the focus page has the keyboard on the first picture.
QWidget *buildScreenshotsCompanyTimePage();
// The Settings tab signed in, at the top and scrolled to its end.
QWidget *buildSettingsPage();
QWidget *buildSettingsLowerPage();

// Real-world long names: a company and a person in Settings, a task on the Tracker's start page
// (its list open too), on the active page, in the midnight notice and in Summary.
QWidget *buildLongNamesSettingsPage();
QWidget *buildLongNamesStartPage();
// Opens the Tracker's task list (false when it never showed).
bool openTaskList(QWidget *window);
QWidget *buildLongNamesActivePage();
QWidget *buildLongNamesSummaryPage();
QWidget *buildLongNamesMidnightPage();

// The whole popover window, sized and placed by itself: signed out (the sign-in form) and signed
// in (the status header, the Tracker tab and the tab bar). For a run at a large scale factor.
QWidget *buildPopoverSignInPage();
QWidget *buildPopoverTrackerPage();
// Signed in after a working week, on Summary's This Week (afterShown: showSummaryWeek).
QWidget *buildPopoverSummaryWeekPage();
bool showSummaryWeek(QWidget *window);

// Waits for the Summary and Screenshots views in the window to finish loading and for the widgets
// they replaced to be gone: what a palette switch starts.
bool settleLoads(QWidget *window);
