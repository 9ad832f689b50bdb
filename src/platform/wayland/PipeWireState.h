#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <pipewire/pipewire.h>

#include <QString>
#include <QtGlobal>

#include "platform/wayland/IDmaBufImporter.h"

namespace Platform::Wayland {

class WaylandScreenCapturer;

// One screen-cast stream; its callbacks get it as user data on the PipeWire thread.
struct StreamData
{
    WaylandScreenCapturer *capturer = nullptr;
    // The PipeWire session the stream belongs to: a loss it reports once a newer session has
    // replaced its own is no loss of the current one.
    quint64 session = 0;
    pw_stream *stream = nullptr;
    spa_hook listener{};
    int index = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool swapRedBlue = false;
    bool sizeValid = false;
    bool hasImage = false;
    int64_t lastFrameMs = 0;
    bool hasModifier = false;
    uint64_t modifier = 0;
    uint32_t drmFourcc = 0;
};

// The PipeWire side of one portal session: a thread loop, its context, the core connected over
// the portal's descriptor, and one stream per shared screen.
struct PipeWireState
{
    WaylandScreenCapturer *capturer = nullptr;
    // The PipeWire session, as in StreamData.
    quint64 session = 0;
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    // The core's listener, added before the streams' so that it hears of a broken connection
    // first.
    spa_hook coreListener{};
    // The connection to the daemon broke (set on the PipeWire thread): the daemon stopped or
    // restarted, which no desktop does to end a share.
    std::atomic_bool daemonGone{ false };
    // The portal closed this connection's session while the connection seemed to hold (GUI
    // thread): a round trip through the daemon tells whether it went too.
    bool closedByDesktop = false;
    // The sequence of that round trip's sync (PipeWire thread, under the loop lock).
    int connectionCheck = -1;
    std::vector<std::unique_ptr<StreamData>> streamRecords;
    std::unique_ptr<IDmaBufImporter> importer;
    // The portal session this PipeWire connection belongs to, closed with it.
    QString sessionHandle;
};

} // namespace Platform::Wayland
