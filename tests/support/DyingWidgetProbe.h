#pragma once

#include <functional>
#include <optional>

#include <QAccessible>
#include <QApplication>
#include <QObject>
#include <QTest>
#include <QWidget>

#include <QtGui/private/qaccessiblecache_p.h>
#include <QtWidgets/private/qwidget_p.h>

// Whether a screen reader's cache can end up holding a widget being destroyed: a focus event sent
// from its destructor asks the factories for an interface, and one made then outlives the widget.
// The test links Qt6::GuiPrivate and Qt6::WidgetsPrivate.
namespace DyingWidgetProbe {

struct Report
{
    // How often a factory was asked about the widget during its destructor.
    int askedWhileDying = 0;
    // Whether Qt's cache still held an interface of it at the end of its destructor.
    bool kept = true;
};

namespace Detail {
inline QObject *watched = nullptr;
inline int askedWhileDying = 0;

// Installed after the program's factories, so asked before them; makes nothing.
inline QAccessibleInterface *countDying(const QString & /*className*/, QObject *object)
{
    if (object && object == watched
        && QWidgetPrivate::get(static_cast<QWidget *>(object))->data.in_destructor)
        ++askedWhileDying;
    return nullptr;
}
} // namespace Detail

// Shows window, gives target the focus, and runs destroy, which deletes target. None when the
// window was not shown or target did not get the focus.
inline std::optional<Report> destroyFocused(QWidget &window, QWidget *target,
                                            const std::function<void()> &destroy)
{
    Report report;
    QObject context;
    // Connected first, so that it runs before Qt's cache lets go of interfaces it made earlier.
    QObject::connect(target, &QObject::destroyed, &context, [&report](QObject *object) {
        report.kept = QAccessibleCache::instance()->containsObject(object);
    });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return std::nullopt;
    QApplication::setActiveWindow(&window);
    target->setFocus();
    if (!QTest::qWaitFor([target] { return target->hasFocus(); }))
        return std::nullopt;
    // None kept, as for a widget no reader has asked about yet.
    if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(target))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));

    QAccessible::installFactory(&Detail::countDying);
    Detail::watched = target;
    Detail::askedWhileDying = 0;
    destroy();
    Detail::watched = nullptr;
    QAccessible::removeFactory(&Detail::countDying);
    report.askedWhileDying = Detail::askedWhileDying;
    return report;
}

} // namespace DyingWidgetProbe
