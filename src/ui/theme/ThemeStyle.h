#pragma once

#include <QProxyStyle>

namespace UI::Theme {

// Fusion with the few looks a style sheet cannot give: the keyboard focus ring (FocusRing) around
// a control's rounded or round shape, the drop-down list's window, and the theme's symbols (or
// none) where Qt would show its own fallback icons in message boxes and dialog buttons. (The
// drop-down chevron is the sheet's image: a sheet that styles the drop-down never asks the style
// for its arrow.)
class ThemeStyle : public QProxyStyle
{
    Q_OBJECT

public:
    explicit ThemeStyle(QStyle *base);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    // The corner radius the application sheet gives this button, from its style properties.
    static int buttonRadius(const QWidget *button);
    // The corner radius the focus ring follows: the control's "focusRadius" property where its own
    // sheet shapes it (half its height for a round one), else buttonRadius.
    static int focusRadius(const QWidget *control);
    // The focus ring's colour: the palette's accent text colour, white around a control that lies
    // on the brand gradient (dynamic property "onGradient", or an "ongradientchip" button).
    static QString ringColour(const QWidget *control);
};

} // namespace UI::Theme
