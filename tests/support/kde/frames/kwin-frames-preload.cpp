// Test-only: an LD_PRELOAD library for Debian 12's KWin 5.27.5 (kwin_wayland --virtual) that
// hands every screen cast of a monitor a frame after each paint, as KWin does on real hardware.
//
// Why: KWin 5.27 feeds a monitor's screen cast from the signal Output::outputChange, which only
// the DRM back end emits (after it presents a frame). The virtual back end never emits it, so a
// cast of a virtual monitor negotiates, reaches "streaming" and stays silent; later KWin releases
// emit it from the virtual back end too. A program that waits for a first frame therefore never
// sees one on a test session, although it would on a user's machine.
//
// What: the library interposes two exported functions of libkwin.so.5.
//  - KWin::SceneDelegate::paint, which paints a monitor's scene into that monitor's framebuffer.
//    After the real paint it binds the framebuffer again and emits the monitor's outputChange
//    with the painted region, as the DRM back end does after presenting: the casts record the
//    frame right there, inside the paint, with KWin's context current.
//  - KWin::AbstractEglBackend::textureForOutput, which the casts read a monitor's picture with.
//    KWin 5.27 copies it from whatever framebuffer is bound, and outside a paint none is: a cast
//    that delays a frame to keep to its negotiated rate reads it from a timer later and KWin
//    crashes. Outside a paint the hook answers with a copy of the monitor's newest painted
//    picture, kept for every monitor that a cast has read.
// A test may hold the frames back for a while, to see a program before its first frame as it is
// on a KWin that sends none: while the file that CLOCKWARDEN_KWIN_FRAMES_HOLD names exists, the
// paints reach no cast (one access() a paint).
// Everything runs on KWin's main thread, as its compositing does. Only KWin's OpenGL compositing
// is served (it is what the virtual back end runs here, on llvmpipe); a QPainter scene is left
// as it is. The pictures are kept until KWin exits and are then deliberately not freed, since
// their OpenGL context is gone by then. A compositor restart or a removed monitor is not
// handled: the test sessions have neither.
//
// KWin's classes are only declared here, with the few members used, and its functions are
// found with dlsym by their mangled names, so the library links against no KWin or Qt 5 library
// and stays inert in any other process it is loaded into. In KWin, a missing symbol (another
// KWin build) ends the process at start-up with a message instead of running without frames.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include <dlfcn.h>
#include <unistd.h>

class QImage;
class QRegion;

// Only the two hooks leave the library; -fvisibility=hidden keeps the rest to itself.
#define CLOCKWARDEN_INTERPOSED __attribute__((visibility("default")))

namespace KWin {
class GLFramebuffer;
class GLTexture;
class Output;

class RenderTarget;

class CLOCKWARDEN_INTERPOSED SceneDelegate
{
public:
    void paint(RenderTarget *renderTarget, const QRegion &region);
};

class CLOCKWARDEN_INTERPOSED AbstractEglBackend
{
public:
    std::shared_ptr<GLTexture> textureForOutput(Output *output) const;
};
} // namespace KWin

namespace {

using namespace KWin;

// Member functions are called through free-function pointers taking the object first, which is
// how the x86-64 Itanium C++ ABI passes it (after the hidden result pointer, where there is one).
struct KWinFunctions
{
    void (*paint)(SceneDelegate *, RenderTarget *, const QRegion &) = nullptr;
    std::shared_ptr<GLTexture> (*textureForOutput)(const AbstractEglBackend *, Output *) = nullptr;
    Output *(*delegateOutput)(const SceneDelegate *) = nullptr;
    std::variant<GLFramebuffer *, QImage *> (*nativeHandle)(const RenderTarget *) = nullptr;
    void (*outputChange)(Output *, const QRegion &) = nullptr;
    void (*pushFramebuffer)(GLFramebuffer *) = nullptr;
    GLFramebuffer *(*popFramebuffer)() = nullptr;
    GLFramebuffer *(*currentFramebuffer)() = nullptr;
};

constexpr const char *paintSymbol = "_ZN4KWin13SceneDelegate5paintEPNS_12RenderTargetERK7QRegion";
constexpr const char *textureSymbol
        = "_ZNK4KWin18AbstractEglBackend16textureForOutputEPNS_6OutputE";

KWinFunctions kwin;

// The monitor whose paint is being handed to the casts, and the newest picture of each monitor a
// cast has read. Never destroyed (see the header).
Output *paintedOutput = nullptr;
bool pictureTakenInPaint = false;
const AbstractEglBackend *eglBackend = nullptr;
auto &pictures = *new std::unordered_map<Output *, std::shared_ptr<GLTexture>>;
// The file whose presence holds the frames back, or none. Set by install(), so no dynamic
// initialisation (whose order against install() is not settled) may touch it.
const char *holdFile = nullptr;

bool framesHeld()
{
    return holdFile && access(holdFile, F_OK) == 0;
}

template<typename Function>
bool resolve(Function &function, void *handle, const char *symbol)
{
    function = reinterpret_cast<Function>(dlsym(handle, symbol));
    return function != nullptr;
}

// True when this library's own definition is the one the process resolves the symbol to, that is
// when the declarations above mangle to KWin's names.
bool interposes(const char *symbol)
{
    Dl_info found{};
    Dl_info self{};
    void *definition = dlsym(RTLD_DEFAULT, symbol);
    return definition && dladdr(definition, &found) != 0
           && dladdr(reinterpret_cast<void *>(&interposes), &self) != 0
           && found.dli_fbase == self.dli_fbase;
}

// KWin's children (Xwayland and the programs it starts) need none of this.
void removeFromPreload()
{
    const char *preload = std::getenv("LD_PRELOAD");
    Dl_info self{};
    if (!preload || dladdr(reinterpret_cast<void *>(&removeFromPreload), &self) == 0)
        return;
    std::string kept;
    std::string list = preload;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(": ", start);
        const std::string entry
                = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty() && entry != self.dli_fname)
            kept += (kept.empty() ? "" : ":") + entry;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (kept.empty())
        unsetenv("LD_PRELOAD");
    else
        setenv("LD_PRELOAD", kept.c_str(), 1);
}

[[noreturn]] void refuse(const char *what)
{
    std::fprintf(stderr, "clockwarden-kwin-frames: %s; this library fits KWin 5.27.5 only\n", what);
    std::fflush(stderr);
    std::_Exit(70);
}

__attribute__((constructor)) void install()
{
    // Any process without KWin's paint: nothing to do.
    if (!resolve(kwin.paint, RTLD_NEXT, paintSymbol))
        return;
    const bool complete
            = resolve(kwin.textureForOutput, RTLD_NEXT, textureSymbol)
              && resolve(kwin.delegateOutput, RTLD_DEFAULT, "_ZNK4KWin13SceneDelegate6outputEv")
              && resolve(kwin.nativeHandle, RTLD_DEFAULT, "_ZNK4KWin12RenderTarget12nativeHandleEv")
              && resolve(kwin.outputChange, RTLD_DEFAULT,
                         "_ZN4KWin6Output12outputChangeERK7QRegion")
              && resolve(kwin.pushFramebuffer, RTLD_DEFAULT,
                         "_ZN4KWin13GLFramebuffer15pushFramebufferEPS0_")
              && resolve(kwin.popFramebuffer, RTLD_DEFAULT,
                         "_ZN4KWin13GLFramebuffer14popFramebufferEv")
              && resolve(kwin.currentFramebuffer, RTLD_DEFAULT,
                         "_ZN4KWin13GLFramebuffer18currentFramebufferEv");
    if (!complete)
        refuse("a KWin function it needs is missing");
    if (!interposes(paintSymbol) || !interposes(textureSymbol))
        refuse("its hooks do not replace KWin's functions");
    removeFromPreload();
    if (const char *hold = std::getenv("CLOCKWARDEN_KWIN_FRAMES_HOLD"))
        holdFile = strdup(hold);
    std::fprintf(stderr, "clockwarden-kwin-frames: screen casts get a frame after each paint\n");
}

} // namespace

void KWin::SceneDelegate::paint(RenderTarget *renderTarget, const QRegion &region)
{
    kwin.paint(this, renderTarget, region);
    if (framesHeld())
        return;

    // Delegates of screenshots and effects paint no monitor.
    Output *output = kwin.delegateOutput(this);
    const auto handle = kwin.nativeHandle(renderTarget);
    GLFramebuffer *const *framebuffer = std::get_if<GLFramebuffer *>(&handle);
    if (!output || !framebuffer || !*framebuffer || paintedOutput)
        return;

    kwin.pushFramebuffer(*framebuffer);
    paintedOutput = output;
    pictureTakenInPaint = false;
    kwin.outputChange(output, region);
    // A cast that kept this frame for later reads it outside the paint: keep the picture for it.
    if (!pictureTakenInPaint && eglBackend && pictures.contains(output))
        pictures[output] = kwin.textureForOutput(eglBackend, output);
    paintedOutput = nullptr;
    kwin.popFramebuffer();
}

std::shared_ptr<KWin::GLTexture> KWin::AbstractEglBackend::textureForOutput(Output *output) const
{
    if (kwin.currentFramebuffer()) {
        eglBackend = this;
        std::shared_ptr<GLTexture> picture = kwin.textureForOutput(this, output);
        if (output == paintedOutput) {
            pictures[output] = picture;
            pictureTakenInPaint = true;
        }
        return picture;
    }
    // KWin would copy from a framebuffer that is not there.
    const auto kept = pictures.find(output);
    return kept == pictures.end() ? nullptr : kept->second;
}
