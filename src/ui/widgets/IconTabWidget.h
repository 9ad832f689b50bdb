#pragma once

#include <QTabWidget>

namespace UI {

class IconTabBar;

// A tab widget with its tabs at the bottom, drawn by an IconTabBar. Ctrl+Tab and Ctrl+Page Down
// step to the next page, Ctrl+Shift+Tab and Ctrl+Page Up to the previous one, from anywhere in the
// pages. GUI thread only.
class IconTabWidget final : public QTabWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconTabWidget)

public:
    explicit IconTabWidget(QWidget *parent = nullptr);
    ~IconTabWidget() override;

    // The installed bar, for setting the tabs' icon paths.
    IconTabBar *iconTabBar() const { return m_bar; }
    // The parent addTab() gives a page. A page built under it is not moved there later, which
    // would make the style sheet polish its whole tree a second time.
    QWidget *pageParent();

private:
    // To the next (1) or previous (-1) page, round the ends.
    void stepPage(int step);

    IconTabBar *m_bar = nullptr;
    // The page last told to assistive technology as the selected one.
    int m_shownIndex = -1;
};

} // namespace UI
