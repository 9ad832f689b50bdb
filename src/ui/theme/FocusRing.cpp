#include "ui/theme/FocusRing.h"

#include "ui/theme/Notifier.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QFocusFrame>

namespace UI::Theme {

namespace {

FocusRing *s_ring = nullptr;

} // namespace

FocusRing::FocusRing(QApplication &app)
    : QObject(&app)
{
    connect(&app, &QApplication::focusChanged, this, &FocusRing::onFocusChanged);
    // Sees each focus change's reason before focusChanged, and the clicks that end keyboard use.
    app.installEventFilter(this);
    // A palette switch restyles every widget, and a restyled control loses its frame.
    connect(Notifier::instance(), &Notifier::paletteChanged, this, &FocusRing::scheduleReveal);
}

void FocusRing::install(QApplication &app)
{
    if (!s_ring)
        s_ring = new FocusRing(app);
}

QWidget *FocusRing::target()
{
    if (!s_ring || !s_ring->m_frame || !s_ring->m_frame->isVisible())
        return nullptr;
    return s_ring->m_frame->widget();
}

bool FocusRing::wantsRing(const QWidget *widget)
{
    return widget
           && (qobject_cast<const QAbstractButton *>(widget)
               || widget->property("focusRing").toBool());
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::StyleChange) {
        // The frame hides when its control is restyled, and stays hidden when it was placed while
        // its control lay outside a scroll view that then scrolls it in (the frame follows the
        // move but never shows again by itself): placed afresh once the change has settled.
        const QWidget *control = m_frame ? m_frame->widget() : nullptr;
        if (control && watched->isWidgetType()) {
            const auto *widget = static_cast<const QWidget *>(watched);
            if (widget == control || widget->isAncestorOf(control))
                scheduleReveal();
        }
        return false;
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::FocusIn)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return false;
    // Qt sets the window's keyboard-focus mark on Tab and shortcuts and never clears it: the
    // pointer does, here.
    const bool pointer = type == QEvent::MouseButtonPress
                         || static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason;
    if (pointer) {
        widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
        if (m_frame && m_frame->window() == widget->window())
            hide();
    }
    return false;
}

void FocusRing::hide()
{
    if (m_frame)
        m_frame->setWidget(nullptr);
}

void FocusRing::scheduleReveal()
{
    if (m_revealPending)
        return;
    m_revealPending = true;
    QMetaObject::invokeMethod(this, &FocusRing::reveal, Qt::QueuedConnection);
}

void FocusRing::reveal()
{
    m_revealPending = false;
    QWidget *control = m_frame ? m_frame->widget() : nullptr;
    if (!control || control != QApplication::focusWidget() || !control->isVisible())
        return;
    if (m_frame->isVisible()) {
        m_frame->update();
        return;
    }
    // Placing the frame again shows it wherever its control is in view.
    m_frame->setWidget(nullptr);
    m_frame->setWidget(control);
}

void FocusRing::onFocusChanged(QWidget * /*previous*/, QWidget *current)
{
    const bool shown = wantsRing(current) && !current->isWindow()
                       && current->window()->testAttribute(Qt::WA_KeyboardFocusChange);
    if (!shown) {
        hide();
        return;
    }
    // The frame lives in the focused control's window and dies with it.
    if (!m_frame)
        m_frame = new QFocusFrame(current->window());
    m_frame->setWidget(current);
}

} // namespace UI::Theme
