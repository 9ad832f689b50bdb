#pragma once

#include <QScrollArea>

namespace UI {

// A scroll area that asks a layout for its content's whole height (wrapped lines included) rather
// than Qt's cap of a few dozen lines: with room it shows everything without a scroll bar, and
// squeezed it scrolls while each row keeps its natural height. Its content fills its width
// (widgetResizable). GUI thread only.
class NaturalScrollArea final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NaturalScrollArea)

public:
    explicit NaturalScrollArea(QWidget *parent = nullptr);
    ~NaturalScrollArea() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};

} // namespace UI
