#pragma once

#include <QFont>
#include <QLabel>

namespace UI {

// A plain-text label for names that come from the user or the company (tasks, companies, people):
// it keeps to the width its layout gives it instead of asking for the width of the whole name.
// It shows at most maximumLineCount lines, broken between words (inside a word only when it does
// not fit alone), and ends the last one with "…" when the name goes on; the whole name then shows
// as a tool tip. text() stays the whole name, and so does what assistive technology reads.
// Word wrap is its own: leave QLabel's off. A label given a minimum pixel size first draws the text
// smaller, a pixel at a time, down to that size, and elides only what still does not fit: for
// figures, which must not lose digits. GUI thread only.
class ElidedLabel final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidedLabel)

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);
    ~ElidedLabel() override;

    // 1, the default: one line. Below 1 counts as 1.
    void setMaximumLineCount(int lines);
    int maximumLineCount() const { return m_maxLines; }

    // 0, the default: the label's own font only.
    void setMinimumPixelSize(int pixels);

    // What the label draws at its present width, lines joined with '\n', and in which font.
    QString shownText() const;
    QFont shownFont() const;
    // Part of the name is left out at the present width.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Fit
    {
        QString text;
        bool cut = false;
        QFont font;
    };
    Fit fitted(int width) const;
    // The width the text gets in a label of the given width.
    int textWidth(int width) const;
    // Margins, frame and indent around the text.
    QSize chrome() const;

    int m_maxLines = 1;
    int m_minimumPixelSize = 0;
};

} // namespace UI
