#pragma once

class QTabBar;

namespace UI {

// How assistive technology meets the main window's tabs. Each page of an IconTabWidget is a page
// tab named by its tab's text, selected while shown: a focus moving into another page is spoken
// with that page's name, as in GTK's tabbed windows. The bar's tabs are page tabs too, the current
// one selected; the bar takes no focus, so its tabs are never focused. GUI thread only.
namespace TabPagesAccessible {

// Once per application; later calls do nothing.
void install();

// Tells listeners that the bar's selected tab moved from `previous` to `current` (either -1).
void notifySelection(QTabBar *bar, int previous, int current);

} // namespace TabPagesAccessible

} // namespace UI
