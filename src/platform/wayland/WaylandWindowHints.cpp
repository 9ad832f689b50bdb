#include "platform/wayland/WaylandWindowHints.h"

#include "storage/Log.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

namespace Platform::Wayland {

namespace {

// The two protocols' descriptions, written out: no package here ships GNOME's, and only a few of
// their messages are used. The names and signatures are the wire protocol's; the C names are
// private so that they never meet GTK's own tables in a process that loads GTK.
const wl_interface *kNoTypes[6] = {};

const wl_message kGtkSurfaceRequests[] = {
    { "set_dbus_properties", "?s?s?s?s?s?s", kNoTypes },
    { "set_modal", "", kNoTypes },
    { "unset_modal", "", kNoTypes },
    { "present", "u", kNoTypes },
};
const wl_message kGtkSurfaceEvents[] = { { "configure", "a", kNoTypes } };
const wl_interface kGtkSurface
        = { "gtk_surface1", 1, 4, kGtkSurfaceRequests, 1, kGtkSurfaceEvents };
const wl_interface *kGetGtkSurfaceTypes[] = { &kGtkSurface, &wl_surface_interface };
const wl_interface *kSystemBellTypes[] = { &kGtkSurface };
const wl_message kGtkShellRequests[] = {
    { "get_gtk_surface", "no", kGetGtkSurfaceTypes },
    { "set_startup_id", "?s", kNoTypes },
    { "system_bell", "?o", kSystemBellTypes },
};
const wl_message kGtkShellEvents[] = { { "capabilities", "u", kNoTypes } };
const wl_interface kGtkShell = { "gtk_shell1", 1, 3, kGtkShellRequests, 1, kGtkShellEvents };
constexpr uint32_t kGetGtkSurface = 0;
constexpr uint32_t kSetModal = 1;

// xdg-foreign, version 2 where the compositor has it, else version 1 (GNOME 43 has only that);
// both export a toplevel with the same messages under other names.
const wl_message kExportedRequests[] = { { "destroy", "", kNoTypes } };
const wl_message kExportedEvents[] = { { "handle", "s", kNoTypes } };
const wl_interface kExportedV2
        = { "zxdg_exported_v2", 1, 1, kExportedRequests, 1, kExportedEvents };
const wl_interface kExportedV1
        = { "zxdg_exported_v1", 1, 1, kExportedRequests, 1, kExportedEvents };
const wl_interface *kExportV2Types[] = { &kExportedV2, &wl_surface_interface };
const wl_interface *kExportV1Types[] = { &kExportedV1, &wl_surface_interface };
const wl_message kExporterV2Requests[] = {
    { "destroy", "", kNoTypes },
    { "export_toplevel", "no", kExportV2Types },
};
const wl_message kExporterV1Requests[] = {
    { "destroy", "", kNoTypes },
    { "export", "no", kExportV1Types },
};
const wl_interface kExporterV2 = { "zxdg_exporter_v2", 1, 2, kExporterV2Requests, 0, nullptr };
const wl_interface kExporterV1 = { "zxdg_exporter_v1", 1, 2, kExporterV1Requests, 0, nullptr };
constexpr uint32_t kDestroy = 0;
constexpr uint32_t kExport = 1;

struct Globals
{
    wl_proxy *gtkShell = nullptr;
    wl_proxy *exporter = nullptr;
    // The exported object's description that goes with the exporter bound.
    const wl_interface *exported = nullptr;
};

void bindExporter(Globals *globals, wl_registry *registry, uint32_t name,
                  const wl_interface *exporter, const wl_interface *exported)
{
    if (globals->exporter)
        wl_proxy_destroy(globals->exporter);
    globals->exporter = static_cast<wl_proxy *>(wl_registry_bind(registry, name, exporter, 1));
    globals->exported = exported;
}

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface,
              uint32_t /*version*/)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, kGtkShell.name) == 0)
        globals->gtkShell
                = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &kGtkShell, 1));
    else if (std::strcmp(interface, kExporterV2.name) == 0 && globals->exported != &kExportedV2)
        bindExporter(globals, registry, name, &kExporterV2, &kExportedV2);
    else if (std::strcmp(interface, kExporterV1.name) == 0 && !globals->exporter)
        bindExporter(globals, registry, name, &kExporterV1, &kExportedV1);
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

wl_proxy *surfaceOf(QWindow *window)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native && window
                   ? static_cast<wl_proxy *>(native->nativeResourceForWindow("surface", window))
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
    // Objects made from these later answer on the queue Qt dispatches on the GUI thread.
    for (wl_proxy *bound : { globals.gtkShell, globals.exporter }) {
        if (bound)
            wl_proxy_set_queue(bound, nullptr);
    }
    wl_event_queue_destroy(queue);
    Core::Log::write(Core::Log::Category::Config, Core::Log::Level::Info,
                     u"Wayland window hints: modal dialogs %1, exported windows %2"_s.arg(
                             globals.gtkShell ? u"announced"_s : u"not announced"_s,
                             globals.exporter ? u"available"_s : u"unavailable"_s));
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

    ExportedToplevel(QWindow *window, wl_proxy *surface)
        : QObject(window)
        , m_surface(surface)
    {
        setObjectName(QString::fromLatin1(kName));
        m_exported = wl_proxy_marshal_constructor(globals().exporter, kExport, globals().exported,
                                                  nullptr, surface);
        wl_proxy_add_listener(m_exported,
                              reinterpret_cast<void (**)()>(const_cast<Listener *>(&kListener)),
                              this);
    }

    ~ExportedToplevel() override
    {
        wl_proxy_marshal(m_exported, kDestroy);
        wl_proxy_destroy(m_exported);
    }

    wl_proxy *surface() const { return m_surface; }

    void whenReady(QObject *context, std::function<void(const QString &)> done)
    {
        if (!m_handle.isEmpty()) {
            done(m_handle);
            return;
        }
        m_waiting.append({ context, std::move(done) });
    }

private:
    struct Listener
    {
        void (*handle)(void *data, wl_proxy *exported, const char *handle);
    };

    static void onHandle(void *data, wl_proxy * /*exported*/, const char *handle)
    {
        auto *self = static_cast<ExportedToplevel *>(data);
        self->m_handle = QString::fromUtf8(handle);
        const auto waiting = std::exchange(self->m_waiting, {});
        for (const auto &[context, done] : waiting) {
            if (context)
                done(self->m_handle);
        }
    }

    static constexpr Listener kListener = { &ExportedToplevel::onHandle };

    wl_proxy *m_surface = nullptr;
    wl_proxy *m_exported = nullptr;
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
    return globals().exporter != nullptr;
}

void WaylandWindowHints::markModal(QWindow *window)
{
    wl_proxy *shell = globals().gtkShell;
    wl_proxy *surface = surfaceOf(window);
    if (!shell || !surface)
        return;
    wl_proxy *gtkSurface
            = wl_proxy_marshal_constructor(shell, kGetGtkSurface, &kGtkSurface, nullptr, surface);
    wl_proxy_marshal(gtkSurface, kSetModal);
    // The hint stays with the surface on the compositor's side; version 1 has no request that
    // ends the object, and its events are of no use here.
    wl_proxy_destroy(gtkSurface);
}

void WaylandWindowHints::exportToplevel(QWindow *window, QObject *context,
                                        std::function<void(const QString &)> done)
{
    wl_proxy *surface = globals().exporter ? surfaceOf(window) : nullptr;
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
