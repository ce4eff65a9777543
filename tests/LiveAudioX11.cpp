// Kept apart from every JUCE header: Xlib's macros (None, Bool, Status...)
// clash with JUCE's names.

#include "LiveAudio.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

namespace liveaudio
{

struct XDisplay::Impl
{
    // libX11 is loaded at run time, as JUCE does, so the test binary needs no
    // link dependency on it.
    using OpenDisplay = Display* (*) (const char*);
    using CloseDisplay = int (*) (Display*);
    using InternAtom = Atom (*) (Display*, const char*, Bool);
    using DefaultRootWindow = Window (*) (Display*);
    using QueryTree = Status (*) (Display*, Window, Window*, Window*, Window**, unsigned int*);
    using GetWindowProperty = int (*) (Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*, unsigned char**);
    using FreeData = int (*) (void*);
    using SendEvent = Status (*) (Display*, Window, Bool, long, XEvent*);
    using Sync = int (*) (Display*, Bool);
    using ErrorHandler = int (*) (Display*, XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    void* library = nullptr;
    Display* display = nullptr;

    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    InternAtom internAtom = nullptr;
    DefaultRootWindow defaultRootWindow = nullptr;
    QueryTree queryTree = nullptr;
    GetWindowProperty getWindowProperty = nullptr;
    FreeData freeData = nullptr;
    SendEvent sendEvent = nullptr;
    Sync sync = nullptr;
    SetErrorHandler setErrorHandler = nullptr;

    Atom protocols = 0, deleteWindow = 0, pid = 0;

    template <typename Fn>
    bool load (Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn> (dlsym (library, name));
        return fn != nullptr;
    }

    // A window may vanish between listing and asking; that is no failure of
    // the test, so X errors are swallowed while this connection asks.
    static int ignoreErrors (Display*, XErrorEvent*) { return 0; }

    struct ScopedErrorTrap
    {
        explicit ScopedErrorTrap (Impl& i) : impl (i), previous (i.setErrorHandler (ignoreErrors)) {}
        ~ScopedErrorTrap()
        {
            impl.sync (impl.display, False);
            impl.setErrorHandler (previous);
        }

        Impl& impl;
        ErrorHandler previous;
    };
};

XDisplay::XDisplay (const char* displayName)
    : impl (std::make_unique<Impl>())
{
    auto& x = *impl;
    x.library = dlopen ("libX11.so.6", RTLD_LAZY);

    if (x.library == nullptr)
        return;

    const auto loaded = x.load (x.openDisplay, "XOpenDisplay")
                     && x.load (x.closeDisplay, "XCloseDisplay")
                     && x.load (x.internAtom, "XInternAtom")
                     && x.load (x.defaultRootWindow, "XDefaultRootWindow")
                     && x.load (x.queryTree, "XQueryTree")
                     && x.load (x.getWindowProperty, "XGetWindowProperty")
                     && x.load (x.freeData, "XFree")
                     && x.load (x.sendEvent, "XSendEvent")
                     && x.load (x.sync, "XSync")
                     && x.load (x.setErrorHandler, "XSetErrorHandler");

    if (! loaded)
        return;

    x.display = x.openDisplay (displayName);

    if (x.display == nullptr)
        return;

    // A desktop's window manager has these atoms in place before any app
    // starts, and JUCE only looks them up (it does not create them). This
    // connection stays open for the whole run, so the server keeps them.
    x.protocols = x.internAtom (x.display, "WM_PROTOCOLS", False);
    x.deleteWindow = x.internAtom (x.display, "WM_DELETE_WINDOW", False);
    x.internAtom (x.display, "WM_TAKE_FOCUS", False);
    x.pid = x.internAtom (x.display, "_NET_WM_PID", False);
    x.sync (x.display, False);
}

XDisplay::~XDisplay()
{
    if (impl->display != nullptr)
        impl->closeDisplay (impl->display);

    // The library stays loaded: JUCE may hold the same handle.
}

bool XDisplay::isOpen() const noexcept
{
    return impl->display != nullptr;
}

std::vector<unsigned long> XDisplay::windowsOfProcess (pid_t processId)
{
    std::vector<unsigned long> result;
    auto& x = *impl;

    if (x.display == nullptr)
        return result;

    Impl::ScopedErrorTrap trap (x);

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int numChildren = 0;

    if (x.queryTree (x.display, x.defaultRootWindow (x.display), &root, &parent, &children, &numChildren) == 0)
        return result;

    for (unsigned int i = 0; i < numChildren; ++i)
    {
        Atom type = 0;
        int format = 0;
        unsigned long numItems = 0, bytesAfter = 0;
        unsigned char* data = nullptr;

        if (x.getWindowProperty (x.display, children[i], x.pid, 0, 1, False, XA_CARDINAL, &type, &format, &numItems, &bytesAfter, &data) == Success
            && data != nullptr)
        {
            // Format-32 properties come back as an array of long.
            if (type == XA_CARDINAL && format == 32 && numItems == 1
                && *reinterpret_cast<unsigned long*> (data) == (unsigned long) processId)
                result.push_back (children[i]);

            x.freeData (data);
        }
    }

    if (children != nullptr)
        x.freeData (children);

    return result;
}

bool XDisplay::requestClose (unsigned long window)
{
    auto& x = *impl;

    if (x.display == nullptr)
        return false;

    Impl::ScopedErrorTrap trap (x);

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) x.deleteWindow;
    event.xclient.data.l[1] = CurrentTime;

    return x.sendEvent (x.display, window, False, NoEventMask, &event) != 0;
}

} // namespace liveaudio
