#include "ui/main/DialogOwnership.h"

#include "platform/wayland/WaylandWindowHints.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QWindow>

namespace UI {

namespace {

using Platform::Wayland::WaylandWindowHints;

// Announces the dialog as modal on each first expose after it is shown: its toplevel exists by
// then and its first frame is not out yet, so the compositor places it as a dialog. Qt gives a
// window shown again a new surface, which needs the hint again.
class ModalAnnouncer final : public QObject
{
public:
    explicit ModalAnnouncer(QDialog *dialog)
        : QObject(dialog)
        , m_dialog(dialog)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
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
    QDialog *m_dialog = nullptr;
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
    const bool announced = WaylandWindowHints::modalHintAvailable();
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
    // The window exists from here on, so its events can be watched before the first show.
    dialog->winId();
    dialog->windowHandle()->installEventFilter(new ModalAnnouncer(dialog));
}

} // namespace UI
