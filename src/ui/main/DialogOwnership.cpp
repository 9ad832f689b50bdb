#include "ui/main/DialogOwnership.h"

#include "platform/wayland/WaylandWindowHints.h"
#include "ui/main/ShellDesktop.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QWindow>

namespace UI {

namespace {

using Platform::Wayland::WaylandWindowHints;

// Announces the dialog as modal on each first expose after it is shown: its toplevel exists by
// then and its first frame is not out yet, so the compositor places it as a dialog. Qt gives a
// window shown again a new surface, which needs the hint again. The window is watched from the
// dialog's show event on, which comes once Qt has made the window and before it is mapped.
class ModalAnnouncer final : public QObject
{
public:
    explicit ModalAnnouncer(QDialog *dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog) {
            if (event->type() == QEvent::Show)
                watchWindow();
            return false;
        }
        auto *window = static_cast<QWindow *>(watched);
        if (event->type() == QEvent::Hide) {
            m_announced = false;
        } else if (event->type() == QEvent::Expose && !m_announced && window->isExposed()) {
            m_announced = true;
            if (m_dialog->isModal() || m_dialog->windowModality() != Qt::NonModal)
                WaylandWindowHints::markModal(window);
        }
        return false;
    }

private:
    void watchWindow()
    {
        QWindow *window = m_dialog->windowHandle();
        if (!window || window == m_window)
            return;
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        m_announced = false;
        window->installEventFilter(this);
    }

    QDialog *m_dialog = nullptr;
    QPointer<QWindow> m_window;
    bool m_announced = false;
};

// Keeps a question at the size of its contents from its first show on, its layout complete by
// then (polished just before the layout is activated and the window mapped): a window manager
// then offers no maximise for it (Openbox offers one for every resizable window, whatever the
// program's hints say).
class FixedSize final : public QObject
{
public:
    explicit FixedSize(QDialog *dialog)
        : QObject(dialog)
    {
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = static_cast<QWidget *>(watched);
        if (event->type() == QEvent::Polish && dialog->layout())
            dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
        return false;
    }
};

} // namespace

void attachToWindow(QDialog *dialog, QWidget *owner, DialogSize size)
{
    QWidget *window = owner ? owner->window() : nullptr;
    const bool announced = ShellDesktop::modalHintAvailable();
    // Qt drops the frameless hint again beside any title bar hint.
    const Qt::WindowFlags flags = announced ? Qt::Dialog | Qt::FramelessWindowHint
                                            : Qt::Dialog | Qt::CustomizeWindowHint
                                                      | Qt::WindowTitleHint
                                                      | Qt::WindowCloseButtonHint;
    if (window && !(dialog->parentWidget() && dialog->parentWidget()->window() == window))
        dialog->setParent(window, flags);
    else
        dialog->setWindowFlags(flags);
    if (size == DialogSize::Fixed)
        new FixedSize(dialog);
    if (!announced)
        return;
    dialog->setProperty("frameless", true);
    // Its window is not asked for here (winId()): that marks the dialog native, and Qt then makes
    // every other child of the owner's window native too (its stack of pages, then each control
    // the focus ring goes to); on GNOME's Wayland session such a child kept a page switch off the
    // screen.
    new ModalAnnouncer(dialog);
}

} // namespace UI
