#include "AppHarness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Xlib comes last: its macros (None, Bool, Status...) would upset JUCE's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace vexa::test
{

namespace
{
    using Clock = std::chrono::steady_clock;

    Clock::time_point deadlineAfter (int ms) { return Clock::now() + std::chrono::milliseconds (ms); }

    void pause (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

    std::vector<std::string> environmentWith (const std::vector<std::string>& overrides)
    {
        const auto nameOf = [] (const std::string& entry) { return entry.substr (0, entry.find ('=')); };
        std::vector<std::string> result;

        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            bool replaced = false;

            for (const auto& o : overrides)
                replaced = replaced || nameOf (o) == nameOf (entry);

            if (! replaced)
                result.push_back (entry);
        }

        result.insert (result.end(), overrides.begin(), overrides.end());
        return result;
    }

    /** Starts a program with its input from /dev/null and its output and
        errors on `output`. Returns its pid, or -1 when it could not be run. */
    pid_t spawn (const std::vector<std::string>& args, const std::vector<std::string>& environment, int output)
    {
        const auto path = args.empty() ? std::string() : findProgram (args[0]);

        if (path.empty())
            return -1;

        // Everything the child needs is made before fork: between fork and
        // exec only async-signal-safe calls are allowed.
        auto arguments = args;
        auto variables = environment;
        std::vector<char*> argv, envp;

        for (auto& a : arguments)
            argv.push_back (a.data());

        argv.push_back (nullptr);

        for (auto& e : variables)
            envp.push_back (e.data());

        envp.push_back (nullptr);

        // The child reports a failed exec here; the pipe closes unread when
        // the exec succeeds.
        int report[2];

        if (pipe2 (report, O_CLOEXEC) != 0)
            return -1;

        const auto parent = getpid();
        const auto pid = fork();

        if (pid == 0)
        {
            // The child must not outlive a test binary that crashes. (This
            // fires when the starting thread ends: start children from the
            // test's own thread.)
            prctl (PR_SET_PDEATHSIG, SIGKILL);

            if (getppid() != parent)
                _exit (126);

            sigset_t none;
            sigemptyset (&none);
            sigprocmask (SIG_SETMASK, &none, nullptr);

            const auto input = open ("/dev/null", O_RDONLY);

            if (input >= 0 && dup2 (input, 0) == 0 && dup2 (output, 1) == 1 && dup2 (output, 2) == 2)
            {
                // No X or JACK connection, lock or pipe of the tests may leak
                // into the child.
                close_range (3, (unsigned) report[1] - 1, 0);
                close_range ((unsigned) report[1] + 1, ~0u, 0);
                execve (path.c_str(), argv.data(), envp.data());
            }

            const int error = errno;
            [[maybe_unused]] const auto written = write (report[1], &error, sizeof (error));
            _exit (127);
        }

        close (report[1]);

        int error = 0;
        auto n = (ssize_t) 0;

        if (pid > 0)
            while ((n = read (report[0], &error, sizeof (error))) < 0 && errno == EINTR) {}

        close (report[0]);

        if (pid > 0 && n > 0)
        {
            int status = 0;
            while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            return -1;
        }

        return pid;
    }

    /** The wait status once the child has ended and been reaped, or nothing
        at the deadline. */
    std::optional<int> reapBy (pid_t pid, Clock::time_point deadline)
    {
        for (;;)
        {
            int status = 0;
            const auto r = waitpid (pid, &status, WNOHANG);

            if (r == pid)
                return status;

            if (r < 0 && errno != EINTR)
                return -1; // not ours to wait for any more

            if (Clock::now() >= deadline)
                return std::nullopt;

            pause (10);
        }
    }

    /** A SIGKILLed child ends at once; waiting for it without a deadline is
        what makes sure it is reaped. */
    int killAndReap (pid_t pid)
    {
        ::kill (pid, SIGKILL);

        int status = 0;
        while (waitpid (pid, &status, 0) < 0)
            if (errno != EINTR)
                return -1;

        return status;
    }

    int exitCodeOf (int status) { return WIFEXITED (status) ? WEXITSTATUS (status) : -1; }

    juce::PropertiesFile::Options settingsOptions()
    {
        // Written only when asked: no save timer in the test process.
        juce::PropertiesFile::Options o;
        o.millisecondsBeforeSaving = -1;
        return o;
    }

    std::string windowArg (WindowId w) { return std::to_string (w); }
}

//==============================================================================
TemporaryFolder::TemporaryFolder()
{
    // mkdtemp, so that tests running side by side never share a folder.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("vexa-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();

    if (mkdtemp (pattern.data()) != nullptr)
        folder = juce::File (pattern);
}

TemporaryFolder::~TemporaryFolder()
{
    if (folder != juce::File())
        folder.deleteRecursively (false);
}

//==============================================================================
std::string findProgram (const std::string& name)
{
    if (name.empty())
        return {};

    if (name.find ('/') != std::string::npos)
        return access (name.c_str(), X_OK) == 0 ? name : std::string();

    const auto* path = std::getenv ("PATH");
    const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";

    for (size_t start = 0; start <= folders.size();)
    {
        const auto end = std::min (folders.find (':', start), folders.size());
        const auto candidate = folders.substr (start, end - start) + "/" + name;

        if (end > start && access (candidate.c_str(), X_OK) == 0)
            return candidate;

        start = end + 1;
    }

    return {};
}

ToolResult runTool (const std::vector<std::string>& args, int timeoutMs)
{
    ToolResult result;
    int pipeEnds[2];

    if (args.empty() || pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return result;

    const auto pid = spawn (args, environmentWith ({}), pipeEnds[1]);
    close (pipeEnds[1]);

    if (pid <= 0)
    {
        close (pipeEnds[0]);
        result.output = "could not start " + args[0];
        return result;
    }

    const auto deadline = deadlineAfter (timeoutMs);

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

        if (left <= 0)
            break;

        pollfd fd { pipeEnds[0], POLLIN, 0 };
        const auto ready = poll (&fd, 1, (int) left);

        if (ready <= 0)
            continue; // EINTR or the deadline, which the next round sees

        char chunk[4096];
        const auto n = read (pipeEnds[0], chunk, sizeof (chunk));

        if (n > 0)
            result.output.append (chunk, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    close (pipeEnds[0]);

    // Its output may end before it does: it still gets only what is left of
    // the deadline.
    auto status = reapBy (pid, deadline);
    result.timedOut = ! status.has_value();

    if (result.timedOut)
        killAndReap (pid);

    result.exitCode = result.timedOut ? -1 : exitCodeOf (*status);
    return result;
}

//==============================================================================
Process::Process (const std::vector<std::string>& args,
                  const std::vector<std::string>& environment,
                  const juce::File& log)
    : logFile (log)
{
    const auto output = open (logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (output < 0)
        return;

    processId = spawn (args, environmentWith (environment), output);
    close (output);
}

Process::~Process()
{
    kill();
}

bool Process::isRunning()
{
    return started() && ! waitForExit (0).has_value();
}

std::optional<int> Process::waitForExit (int timeoutMs)
{
    if (started() && ! exitStatus.has_value())
        exitStatus = reapBy (processId, deadlineAfter (timeoutMs));

    if (! exitStatus.has_value())
        return std::nullopt;

    return exitCodeOf (*exitStatus);
}

void Process::kill()
{
    if (! started() || exitStatus.has_value())
        return;

    ::kill (processId, SIGTERM);

    if (! waitForExit (3000).has_value())
        exitStatus = killAndReap (processId);
}

std::string Process::logTail (int lines) const
{
    std::ifstream file (logFile.getFullPathName().toStdString());
    std::deque<std::string> last;

    for (std::string line; std::getline (file, line);)
    {
        last.push_back (line);

        if ((int) last.size() > lines)
            last.pop_front();
    }

    std::string result;

    for (const auto& line : last)
        result += "    " + line + "\n";

    return result;
}

//==============================================================================
bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

namespace
{
    /** The harness's own connection to the X server, with the few Xlib calls
        it makes. libX11 is loaded at run time, as JUCE itself loads it, so
        the tests need no X library at link time. The connection is opened on
        first use and stays open for the rest of the run; see
        provideWindowManagerAtoms(). */
    class XConnection final
    {
    public:
        static XConnection& get()
        {
            static XConnection instance;

            if (instance.display == nullptr)
                instance.open();

            return instance;
        }

        bool isOpen() const noexcept { return display != nullptr; }

        std::vector<WindowId> topLevelWindowsOf (pid_t pid)
        {
            std::vector<WindowId> result;

            if (display == nullptr)
                return result;

            ErrorTrap trap (*this);
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int numChildren = 0;

            // No window manager reparents here: an app's windows are the
            // root's children.
            if (queryTree (display, defaultRootWindow (display), &root, &parent, &children, &numChildren) == 0)
                return result;

            for (unsigned int i = 0; i < numChildren; ++i)
            {
                const auto owner = property (children[i], pidAtom, XA_CARDINAL);

                // Format-32 properties come back as an array of long.
                if (owner.size() == sizeof (unsigned long)
                    && *reinterpret_cast<const unsigned long*> (owner.data()) == (unsigned long) pid)
                    result.push_back (children[i]);
            }

            if (children != nullptr)
                freeData (children);

            return result;
        }

        bool isShown (WindowId w)
        {
            if (display == nullptr)
                return false;

            ErrorTrap trap (*this);
            XWindowAttributes attributes {};
            return getWindowAttributes (display, (::Window) w, &attributes) != 0 && attributes.map_state == IsViewable;
        }

        std::string title (WindowId w)
        {
            if (display == nullptr)
                return {};

            ErrorTrap trap (*this);
            const auto bytes = property ((::Window) w, XA_WM_NAME, AnyPropertyType);
            return std::string (bytes.begin(), bytes.end());
        }

        bool sendCloseRequest (WindowId w)
        {
            if (display == nullptr)
                return false;

            ErrorTrap trap (*this);
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = (::Window) w;
            event.xclient.message_type = protocolsAtom;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) deleteWindowAtom;
            event.xclient.data.l[1] = CurrentTime;

            return sendEvent (display, (::Window) w, False, NoEventMask, &event) != 0;
        }

    private:
        XConnection()
        {
            if ((library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) == nullptr)
                return;

            loaded = load (openDisplay, "XOpenDisplay") && load (internAtom, "XInternAtom")
                     && load (defaultRootWindow, "XDefaultRootWindow") && load (queryTree, "XQueryTree")
                     && load (getWindowProperty, "XGetWindowProperty")
                     && load (getWindowAttributes, "XGetWindowAttributes") && load (freeData, "XFree")
                     && load (sendEvent, "XSendEvent") && load (sync, "XSync")
                     && load (setErrorHandler, "XSetErrorHandler");
        }

        // Deliberately never closed, nor the library unloaded: see the header.
        ~XConnection() = default;

        template <typename Function>
        bool load (Function& f, const char* name)
        {
            f = reinterpret_cast<Function> (dlsym (library, name));
            return f != nullptr;
        }

        void open()
        {
            if (! loaded || (display = openDisplay (nullptr)) == nullptr)
                return;

            // A desktop's window manager has these in place before any app
            // starts; JUCE only looks them up.
            protocolsAtom = internAtom (display, "WM_PROTOCOLS", False);
            deleteWindowAtom = internAtom (display, "WM_DELETE_WINDOW", False);
            internAtom (display, "WM_TAKE_FOCUS", False);
            internAtom (display, "_NET_WM_PING", False);
            pidAtom = internAtom (display, "_NET_WM_PID", False);
            sync (display, False);
        }

        /** A property's bytes, empty when it is missing or of another type. */
        std::vector<unsigned char> property (::Window w, Atom name, Atom type)
        {
            Atom actualType = 0;
            int format = 0;
            unsigned long numItems = 0, bytesAfter = 0;
            unsigned char* data = nullptr;
            std::vector<unsigned char> result;

            if (getWindowProperty (display, w, name, 0, 1024, False, type, &actualType, &format, &numItems,
                                   &bytesAfter, &data)
                    == Success
                && data != nullptr)
            {
                if (actualType != 0 && (type == AnyPropertyType || actualType == type))
                {
                    const auto itemSize = format == 32 ? sizeof (long) : (size_t) format / 8;
                    result.assign (data, data + numItems * itemSize);
                }

                freeData (data);
            }

            return result;
        }

        // A window may vanish between being listed and being asked about: no
        // failure of a test. X errors are ignored while the harness asks.
        static int ignoreErrors (Display*, XErrorEvent*) { return 0; }

        struct ErrorTrap
        {
            explicit ErrorTrap (XConnection& c) : x (c), previous (c.setErrorHandler (ignoreErrors)) {}

            ~ErrorTrap()
            {
                x.sync (x.display, False);
                x.setErrorHandler (previous);
            }

            XConnection& x;
            int (*previous) (Display*, XErrorEvent*);
        };

        void* library = nullptr;
        bool loaded = false;
        Display* display = nullptr;
        Atom protocolsAtom = 0, deleteWindowAtom = 0, pidAtom = 0;

        Display* (*openDisplay) (const char*) = nullptr;
        Atom (*internAtom) (Display*, const char*, int) = nullptr;
        ::Window (*defaultRootWindow) (Display*) = nullptr;
        int (*queryTree) (Display*, ::Window, ::Window*, ::Window*, ::Window**, unsigned int*) = nullptr;
        int (*getWindowProperty) (Display*, ::Window, Atom, long, long, int, Atom, Atom*, int*, unsigned long*,
                                  unsigned long*, unsigned char**) = nullptr;
        int (*getWindowAttributes) (Display*, ::Window, XWindowAttributes*) = nullptr;
        int (*freeData) (void*) = nullptr;
        int (*sendEvent) (Display*, ::Window, int, long, XEvent*) = nullptr;
        int (*sync) (Display*, int) = nullptr;
        int (*(*setErrorHandler) (int (*) (Display*, XErrorEvent*))) (Display*, XErrorEvent*) = nullptr;
    };
}

bool provideWindowManagerAtoms()
{
    return XConnection::get().isOpen();
}

std::vector<WindowId> windowsOf (pid_t pid)
{
    return XConnection::get().topLevelWindowsOf (pid);
}

std::optional<WindowId> findWindow (pid_t pid, const std::string& titlePattern, int timeoutMs)
{
    const std::regex title (titlePattern, std::regex::extended | std::regex::icase);
    const auto deadline = deadlineAfter (timeoutMs);
    auto& x = XConnection::get();

    for (;;)
    {
        for (auto w : x.topLevelWindowsOf (pid))
            if (x.isShown (w) && std::regex_search (x.title (w), title))
                return w;

        if (Clock::now() >= deadline)
            return std::nullopt;

        pause (50);
    }
}

std::string windowTitle (WindowId w)
{
    return XConnection::get().title (w);
}

std::optional<juce::Rectangle<int>> windowGeometry (WindowId w)
{
    const auto r = runTool ({ "xdotool", "getwindowgeometry", "--shell", windowArg (w) });

    if (! r.ok())
        return std::nullopt;

    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines (r.output))
        if (line.contains ("="))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return juce::Rectangle<int> (values["X"].getIntValue(), values["Y"].getIntValue(),
                                 values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue());
}

bool acceptsCloseRequests (WindowId w)
{
    const auto r = runTool ({ "xprop", "-id", windowArg (w), "WM_PROTOCOLS" });
    return r.ok() && r.output.find ("WM_DELETE_WINDOW") != std::string::npos;
}

bool requestClose (WindowId w)
{
    return XConnection::get().sendCloseRequest (w);
}

// No --sync on moves: xdotool then waits for the pointer to move, forever if
// it is already there. Motion and button events reach the app in order anyway.
bool click (WindowId w, int x, int y)
{
    return runTool ({ "xdotool", "mousemove", "--window", windowArg (w), std::to_string (x), std::to_string (y),
                      "click", "1" })
        .ok();
}

bool drag (WindowId w, juce::Point<int> from, juce::Point<int> to, int steps)
{
    if (! runTool ({ "xdotool", "mousemove", "--window", windowArg (w), std::to_string (from.x),
                     std::to_string (from.y), "mousedown", "1" })
              .ok())
        return false;

    bool ok = true;
    for (int i = 1; i <= std::max (1, steps); ++i)
    {
        const auto p = from + (to - from) * i / std::max (1, steps);
        ok = runTool ({ "xdotool", "mousemove", "--window", windowArg (w), std::to_string (p.x), std::to_string (p.y) }).ok() && ok;
    }

    return runTool ({ "xdotool", "mouseup", "1" }).ok() && ok;
}

std::optional<juce::Image> screenshot (WindowId w)
{
    TemporaryFolder folder;
    const auto file = folder.get().getChildFile ("shot.png");

    if (! runTool ({ "import", "-window", windowArg (w), file.getFullPathName().toStdString() }, 20000).ok())
        return std::nullopt;

    auto image = juce::ImageFileFormat::loadFrom (file);
    if (! image.isValid())
        return std::nullopt;

    return image;
}

//==============================================================================
ScreenTurn::ScreenTurn (int timeoutMs)
{
    auto display = juce::String (std::getenv ("DISPLAY")).retainCharacters ("0123456789.");
    const auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("vexa-screen-" + display + ".lock")
                          .getFullPathName();

    descriptor = open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);

    if (descriptor < 0)
        return;

    const auto deadline = deadlineAfter (timeoutMs);

    while (flock (descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        if (Clock::now() >= deadline)
        {
            close (descriptor);
            descriptor = -1;
            return;
        }

        pause (50);
    }
}

ScreenTurn::~ScreenTurn()
{
    if (descriptor >= 0)
        close (descriptor);
}

//==============================================================================
App::App (const juce::File& homeFolder, const std::vector<std::string>& extraEnvironment)
    : home (homeFolder),
      environment (extraEnvironment)
{
    start();
}

void App::start()
{
    provideWindowManagerAtoms();

    auto variables = environment;
    variables.push_back ("HOME=" + home.getFullPathName().toStdString());

    child = std::make_unique<Process> (std::vector<std::string> { executable().getFullPathName().toStdString() },
                                       variables,
                                       home.getChildFile ("app.log"));
}

juce::File App::executable()
{
    return juce::File (VEXA_APP_PATH);
}

std::optional<WindowId> App::waitForWindow (int timeoutMs)
{
    // The server forgets its atoms whenever its last client leaves, which can
    // happen between one app's exit and the next one's start. An app that
    // came up in that moment cannot be closed by its window manager; nothing
    // has been done with it yet, so it is stopped and started again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        // An app that has exited shows no window: stop looking then.
        std::optional<WindowId> window;
        const auto deadline = deadlineAfter (timeoutMs);

        while (! window.has_value() && child->isRunning() && Clock::now() < deadline)
            window = findWindow (child->pid(), "^QUAB VEXA!$", 250);

        if (! window.has_value())
            return std::nullopt;

        if (acceptsCloseRequests (*window))
        {
            // Mapped is not yet ready for input: give the app the moment a person would.
            pause (700);
            return window;
        }

        ::kill (child->pid(), SIGKILL);
        child->waitForExit (10000);
        start();
    }

    return std::nullopt;
}

juce::File App::settingsFile() const
{
    return settingsFileIn (home);
}

//==============================================================================
juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config").getChildFile ("QUAB VEXA!.settings");
}

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& settingsFile)
{
    return std::make_unique<juce::PropertiesFile> (settingsFile, settingsOptions());
}

std::optional<juce::String> readSetting (const juce::File& settingsFile, const juce::String& key)
{
    if (! settingsFile.existsAsFile())
        return std::nullopt;

    const auto props = openSettings (settingsFile);

    if (! props->containsKey (key))
        return std::nullopt;

    return props->getValue (key);
}

bool writeSettings (const juce::File& settingsFile, const std::vector<std::pair<juce::String, juce::String>>& values)
{
    settingsFile.getParentDirectory().createDirectory();
    const auto props = openSettings (settingsFile);

    for (const auto& [key, value] : values)
        props->setValue (key, value);

    return props->save();
}

} // namespace vexa::test
