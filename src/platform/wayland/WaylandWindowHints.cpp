#include "platform/wayland/WaylandWindowHints.h"

#include "storage/Log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include "wayland-gtk-shell-subset-client-protocol.h"
#include "wayland-xdg-foreign-unstable-v1-client-protocol.h"
#include "wayland-xdg-foreign-unstable-v2-client-protocol.h"

#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

namespace {

struct Globals
{
    gtk_shell1 *gtkShell = nullptr;
    // xdg-foreign, version 2 where the compositor has it, else version 1 (GNOME 43 has only
    // that): both export a toplevel the same way under other names. One of the two at most.
    zxdg_exporter_v2 *exporterV2 = nullptr;
    zxdg_exporter_v1 *exporterV1 = nullptr;
};

template<typename Proxy>
Proxy *bind(wl_registry *registry, uint32_t name, const wl_interface *interface)
{
    return static_cast<Proxy *>(wl_registry_bind(registry, name, interface, 1));
}

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
              uint32_t /*version*/)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, gtk_shell1_interface.name) == 0 && !globals->gtkShell)
        globals->gtkShell = bind<gtk_shell1>(registry, name, &gtk_shell1_interface);
    else if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0 && !globals->exporterV2)
        globals->exporterV2 = bind<zxdg_exporter_v2>(registry, name, &zxdg_exporter_v2_interface);
    else if (std::strcmp(interface, zxdg_exporter_v1_interface.name) == 0 && !globals->exporterV1)
        globals->exporterV1 = bind<zxdg_exporter_v1>(registry, name, &zxdg_exporter_v1_interface);
}

void onGlobalRemove(void *, wl_registry *, uint32_t) { }

const wl_registry_listener kRegistryListener = { onGlobal, onGlobalRemove };

wl_display *qtDisplay()
{
    if (!QGuiApplication::platformName().startsWith(u"wayland"_s))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"))
                  : nullptr;
}

wl_surface *surfaceOf(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native && window
                   ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window))
                   : nullptr;
}

Globals bindGlobals()
{
    Globals globals;
    wl_display *display = qtDisplay();
    if (!display)
        return globals;
    // A queue of our own, so the round trip dispatches only the registry's answers and none of
    // the events Qt's plugin is waiting for.
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip_queue(display, queue);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    if (globals.exporterV2 && globals.exporterV1) {
        zxdg_exporter_v1_destroy(globals.exporterV1);
        globals.exporterV1 = nullptr;
    }
    // Objects made from these later answer on the queue Qt dispatches on the GUI thread.
    for (auto *bound : { reinterpret_cast<wl_proxy *>(globals.gtkShell),
                         reinterpret_cast<wl_proxy *>(globals.exporterV2),
                         reinterpret_cast<wl_proxy *>(globals.exporterV1) }) {
        if (bound)
            wl_proxy_set_queue(bound, nullptr);
    }
    wl_event_queue_destroy(queue);
    Core::Log::write(
            Core::Log::Category::Config, Core::Log::Level::Info,
            u"Wayland window hints: modal dialogs %1, exported windows %2"_s.arg(
                    globals.gtkShell ? u"announced"_s : u"not announced"_s,
                    globals.exporterV2 || globals.exporterV1 ? u"available"_s : u"unavailable"_s));
    return globals;
}

Globals &globals()
{
    static Globals bound = bindGlobals();
    return bound;
}

// A window's export: alive as long as the window, so that a portal can import the handle while
// its dialog is up. A child of the window, found again by its name.
class ExportedToplevel final : public QObject
{
public:
    static constexpr auto kName = "clockwarden-exported-toplevel";

    ExportedToplevel(QWindow *window, wl_surface *surface)
        : QObject(window)
        , m_surface(surface)
    {
        setObjectName(QString::fromLatin1(kName));
        if (zxdg_exporter_v2 *exporter = globals().exporterV2) {
            m_exportedV2 = zxdg_exporter_v2_export_toplevel(exporter, surface);
            zxdg_exported_v2_add_listener(m_exportedV2, &kListenerV2, this);
        } else {
            m_exportedV1 = zxdg_exporter_v1_export(globals().exporterV1, surface);
            zxdg_exported_v1_add_listener(m_exportedV1, &kListenerV1, this);
        }
    }

    ~ExportedToplevel() override
    {
        if (m_exportedV2)
            zxdg_exported_v2_destroy(m_exportedV2);
        if (m_exportedV1)
            zxdg_exported_v1_destroy(m_exportedV1);
    }

    wl_surface *surface() const { return m_surface; }

    void whenReady(QObject *context, std::function<void(const QString &)> done)
    {
        if (!m_handle.isEmpty()) {
            done(m_handle);
            return;
        }
        m_waiting.append({ context, std::move(done) });
    }

private:
    static void onHandle(void *data, const char *handle)
    {
        auto *self = static_cast<ExportedToplevel *>(data);
        self->m_handle = QString::fromUtf8(handle);
        const auto waiting = std::exchange(self->m_waiting, {});
        for (const auto &[context, done] : waiting) {
            if (context)
                done(self->m_handle);
        }
    }

    static constexpr zxdg_exported_v2_listener kListenerV2
            = { [](void *data, zxdg_exported_v2 *, const char *handle) {
                  onHandle(data, handle);
              } };
    static constexpr zxdg_exported_v1_listener kListenerV1
            = { [](void *data, zxdg_exported_v1 *, const char *handle) {
                  onHandle(data, handle);
              } };

    wl_surface *m_surface = nullptr;
    zxdg_exported_v2 *m_exportedV2 = nullptr;
    zxdg_exported_v1 *m_exportedV1 = nullptr;
    QString m_handle;
    QList<std::pair<QPointer<QObject>, std::function<void(const QString &)>>> m_waiting;
};

} // namespace

bool WaylandWindowHints::modalHintAvailable()
{
    return globals().gtkShell != nullptr;
}

bool WaylandWindowHints::exporterAvailable()
{
    return globals().exporterV2 || globals().exporterV1;
}

void WaylandWindowHints::markModal(QWindow *window)
{
    gtk_shell1 *shell = globals().gtkShell;
    wl_surface *surface = surfaceOf(window);
    if (!shell || !surface)
        return;
    gtk_surface1 *gtkSurface = gtk_shell1_get_gtk_surface(shell, surface);
    gtk_surface1_set_modal(gtkSurface);
    // The hint stays with the surface on the compositor's side; version 1 has no request that
    // ends the object (this destroys the proxy only), and its events are of no use here.
    gtk_surface1_destroy(gtkSurface);
}

void WaylandWindowHints::exportToplevel(QWindow *window, QObject *context,
                                        std::function<void(const QString &)> done)
{
    wl_surface *surface = exporterAvailable() ? surfaceOf(window) : nullptr;
    if (!surface) {
        done({});
        return;
    }
    // Not a Q_OBJECT class: found by its name.
    auto *exported = static_cast<ExportedToplevel *>(window->findChild<QObject *>(
            QString::fromLatin1(ExportedToplevel::kName), Qt::FindDirectChildrenOnly));
    // Qt makes a new surface each time a window is shown again; the old export went with it.
    if (exported && exported->surface() != surface) {
        delete exported;
        exported = nullptr;
    }
    if (!exported)
        exported = new ExportedToplevel(window, surface);
    exported->whenReady(context, std::move(done));
}

} // namespace Platform::Wayland
