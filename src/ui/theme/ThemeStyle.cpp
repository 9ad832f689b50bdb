#include "ui/theme/ThemeStyle.h"

#include "ui/theme/ColorVariables.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

#include <QFocusFrame>
#include <QPainter>
#include <QStyleOption>

namespace UI::Theme {

namespace {

constexpr int kRingWidth = 2;
// The ring's outer edge from the control's edge: a 2 px gap, then the ring.
constexpr int kRingMargin = 2 + kRingWidth;

} // namespace

ThemeStyle::ThemeStyle(QStyle *base)
    : QProxyStyle(base)
{
}

QString ThemeStyle::ringColour(const QWidget *control)
{
    // On the brand gradient the accent would vanish; white reads there as the accent does on
    // the window and cards.
    if (control->property("onGradient").toBool() || control->property("ongradientchip").toBool())
        return QStringLiteral("#ffffff");
    return brandTextColor;
}

int ThemeStyle::focusRadius(const QWidget *control)
{
    const QVariant own = control->property("focusRadius");
    return own.isValid() ? own.toInt() : buttonRadius(control);
}

int ThemeStyle::buttonRadius(const QWidget *button)
{
    // Same radii as the application sheet's button rules.
    const std::pair<const char *, int> radii[] = {
        { "segment", 15 }, { "navtoday", 13 }, { "ongradientchip", 13 },
        { "primary", 12 }, { "outline", 12 },  { "chip", 8 },
        { "flat", 6 },
    };
    for (const auto &[name, radius] : radii) {
        if (button->property(name).toBool())
            return radius;
    }
    return 10;
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    if (element == PE_FrameFocusRect && FocusRing::wantsRing(widget)) {
        // The focus ring is drawn around the control (drawControl, CE_FocusFrame) instead.
        return;
    }
    if (element == PE_PanelMenu && widget && widget->inherits("QComboBoxPrivateContainer")) {
        // The drop-down list's window, seen above and below the list (the combo box's padding):
        // Fusion frames it in grey. The list's colour with the palette's border, whose left and
        // right the sheet gives the list itself, makes one edge around both. A popup's corners
        // cannot be see-through without a compositor, so it stays square.
        painter->fillRect(option->rect, option->palette.color(QPalette::Base));
        painter->setPen(QColor::fromString(borderColor));
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    const auto *frame = qobject_cast<const QFocusFrame *>(widget);
    if (element != CE_FocusFrame || !frame || !frame->widget()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The frame stands kRingMargin outside the control: the ring's stroke runs through the middle
    // of its outer two pixels, its corners concentric with the control's.
    const QRectF ring = QRectF(option->rect)
                                .adjusted(kRingWidth / 2.0, kRingWidth / 2.0, -kRingWidth / 2.0,
                                          -kRingWidth / 2.0);
    const qreal offset = kRingMargin - kRingWidth / 2.0;
    const qreal radius = std::min<qreal>(focusRadius(frame->widget()) + offset,
                                         std::min(ring.width(), ring.height()) / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(QColor::fromString(ringColour(frame->widget())), kRingWidth));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(ring, radius, radius);
    painter->restore();
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                            const QWidget *widget) const
{
    if (metric == PM_FocusFrameHMargin || metric == PM_FocusFrameVMargin)
        return kRingMargin;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int ThemeStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                          QStyleHintReturn *returnData) const
{
    // Over the window or scroll view rather than beside the control, whose parent may be no larger
    // than the control itself (the company list) and would clip the ring.
    if (hint == SH_FocusFrame_AboveWidget)
        return 1;
    // No mask: a rectangular band would cut a round ring where it curves inside the band. The
    // frame paints nothing but the ring, so the control shows through.
    if (hint == SH_FocusFrame_Mask)
        return 0;
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QIcon ThemeStyle::standardIcon(StandardPixmap icon, const QStyleOption *option,
                               const QWidget *widget) const
{
    constexpr int size = 32;
    switch (icon) {
    case SP_MessageBoxInformation:
        return Theme::icon(QStringLiteral("info-circle"), brandTextColor, size);
    case SP_MessageBoxWarning:
        return Theme::icon(QStringLiteral("triangle-alert"), orangeColor, size);
    case SP_MessageBoxCritical:
        return Theme::icon(QStringLiteral("xmark-circle"), dangerColor, size);
    case SP_MessageBoxQuestion:
        return Theme::icon(QStringLiteral("info-circle"), brandTextColor, size);
    case SP_DialogOkButton:
    case SP_DialogCancelButton:
    case SP_DialogYesButton:
    case SP_DialogNoButton:
    case SP_DialogCloseButton:
    case SP_DialogApplyButton:
    case SP_DialogSaveButton:
    case SP_DialogDiscardButton:
    case SP_DialogResetButton:
    case SP_DialogHelpButton:
        return {};
    default:
        return QProxyStyle::standardIcon(icon, option, widget);
    }
}

} // namespace UI::Theme
