#pragma once

#include <QComboBox>

namespace UI {

// A picker of user-provided names (tasks) that keeps to the width its layout gives it: the chosen
// name is ended with "…" where it does not fit, with the whole name as a tool tip; the drop-down
// list reaches at most from the picker's left edge to its window's right edge, and never beyond
// the screen; a row whose name does not fit ends it with "…" and shows the whole name as a tool
// tip. GUI thread only.
class ElidingComboBox final : public QComboBox
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidingComboBox)

public:
    explicit ElidingComboBox(QWidget *parent = nullptr);
    ~ElidingComboBox() override;

    // The current name as the closed picker draws it.
    QString shownText() const;
    bool isElided() const;
    // A row of the drop-down list as it shows: its name ended with "…" where it does not fit the
    // row's width less the room of its check mark and margins.
    QString shownRowText(int row) const;

    void showPopup() override;

protected:
    void initStyleOption(QStyleOptionComboBox *option) const override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The width the chosen name gets inside the picker.
    int textWidth() const;

    bool m_listWatched = false;
};

} // namespace UI
