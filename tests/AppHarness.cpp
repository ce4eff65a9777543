#include "AppHarness.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Xlib comes last: its macros (None, Bool, Status...) would upset JUCE's headers.
#include <X11/Xlib.h>

extern char** environ;

namespace vexa::test
{

namespace
{
    using Clock = std::chrono::steady_clock;

    Clock::time_point deadlineAfter (int ms) { return Clock::now() + std::chrono::milliseconds (ms); }

    void pause (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

    /** argv and envp for posix_spawn, kept alive with their strings. */
    struct CStrings
    {
        explicit CStrings (std::vector<std::string> s) : strings (std::move (s))
        {
            for (auto& x : strings)
                pointers.push_back (x.data());
            pointers.push_back (nullptr);
        }

        char* const* get() noexcept { return pointers.data(); }

        std::vector<std::string> strings;
        std::vector<char*> pointers;
    };

    std::vector<std::string> environmentWith (const std::vector<std::string>& overrides)
    {
        std::vector<std::string> result;

        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('=') + 1);
            bool replaced = false;

            for (const auto& o : overrides)
                replaced = replaced || o.rfind (name, 0) == 0;

            if (! replaced)
                result.push_back (entry);
        }

        result.insert (result.end(), overrides.begin(), overrides.end());
        return result;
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
ToolResult runTool (const std::vector<std::string>& args, int timeoutMs)
{
    ToolResult result;
    int pipeEnds[2];

    if (args.empty() || pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    CStrings argv (args);
    pid_t pid = -1;
    const auto spawned = posix_spawnp (&pid, args[0].c_str(), &actions, nullptr, argv.get(), environ);
    posix_spawn_file_actions_destroy (&actions);
    close (pipeEnds[1]);

    if (spawned != 0)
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
        {
            result.timedOut = true;
            break;
        }

        pollfd fd { pipeEnds[0], POLLIN, 0 };
        const auto ready = poll (&fd, 1, (int) left);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready <= 0)
            continue;

        char chunk[4096];
        const auto n = read (pipeEnds[0], chunk, sizeof (chunk));

        if (n > 0)
            result.output.append (chunk, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    close (pipeEnds[0]);

    if (result.timedOut)
        ::kill (pid, SIGKILL);

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    result.exitCode = result.timedOut ? -1 : exitCodeOf (status);
    return result;
}

//==============================================================================
Process::Process (const std::vector<std::string>& args,
                  const std::vector<std::string>& environment,
                  const juce::File& log)
    : logFile (log)
{
    if (args.empty())
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    const auto logPath = logFile.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);

    CStrings argv (args);
    CStrings envp (environmentWith (environment));

    if (posix_spawn (&processId, args[0].c_str(), &actions, nullptr, argv.get(), envp.get()) != 0)
        processId = -1;

    posix_spawn_file_actions_destroy (&actions);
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
    if (exitStatus.has_value() || ! started())
        return exitStatus;

    const auto deadline = deadlineAfter (timeoutMs);

    for (;;)
    {
        int status = 0;
        const auto r = waitpid (processId, &status, WNOHANG);

        if (r == processId)
        {
            exitStatus = exitCodeOf (status);
            return exitStatus;
        }

        if (r < 0 && errno != EINTR)
        {
            exitStatus = -1;
            return exitStatus;
        }

        if (Clock::now() >= deadline)
            return std::nullopt;

        pause (20);
    }
}

void Process::kill()
{
    if (! started() || exitStatus.has_value())
        return;

    ::kill (processId, SIGTERM);

    if (! waitForExit (3000).has_value())
    {
        ::kill (processId, SIGKILL);
        waitForExit (10000);
    }
}

//==============================================================================
bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

std::optional<WindowId> findWindow (pid_t pid, const std::string& titlePattern, int timeoutMs)
{
    const auto deadline = deadlineAfter (timeoutMs);

    do
    {
        const auto r = runTool ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", std::to_string (pid),
                                  "--name", titlePattern },
                                5000);

        if (r.ok())
        {
            const auto first = juce::String (r.output).trim().upToFirstOccurrenceOf ("\n", false, false);
            if (first.containsOnly ("0123456789") && first.isNotEmpty())
                return (WindowId) first.getLargeIntValue();
        }

        pause (100);
    } while (Clock::now() < deadline);

    return std::nullopt;
}

std::string windowTitle (WindowId w)
{
    auto r = runTool ({ "xdotool", "getwindowname", windowArg (w) });
    return r.ok() ? juce::String (r.output).trimCharactersAtEnd ("\n").toStdString() : std::string();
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

namespace
{
    /** The few Xlib calls the harness makes, loaded as JUCE itself loads
        Xlib, so the tests need no X library at link time. */
    struct Xlib
    {
        Xlib()
        {
            if ((library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL)) == nullptr)
                return;

            openDisplay = reinterpret_cast<decltype (openDisplay)> (dlsym (library, "XOpenDisplay"));
            internAtom = reinterpret_cast<decltype (internAtom)> (dlsym (library, "XInternAtom"));
            sendEvent = reinterpret_cast<decltype (sendEvent)> (dlsym (library, "XSendEvent"));
            sync = reinterpret_cast<decltype (sync)> (dlsym (library, "XSync"));
            closeDisplay = reinterpret_cast<decltype (closeDisplay)> (dlsym (library, "XCloseDisplay"));
        }

        bool loaded() const noexcept
        {
            return openDisplay != nullptr && internAtom != nullptr && sendEvent != nullptr && sync != nullptr
                   && closeDisplay != nullptr;
        }

        static Xlib& get()
        {
            static Xlib instance;
            return instance;
        }

        void* library = nullptr;
        Display* (*openDisplay) (const char*) = nullptr;
        Atom (*internAtom) (Display*, const char*, int) = nullptr;
        int (*sendEvent) (Display*, Window, int, long, XEvent*) = nullptr;
        int (*sync) (Display*, int) = nullptr;
        int (*closeDisplay) (Display*) = nullptr;
    };
}

bool provideWindowManagerAtoms()
{
    auto& x = Xlib::get();

    if (! x.loaded())
        return false;

    // Deliberately never closed: see the header.
    auto* display = x.openDisplay (nullptr);

    if (display == nullptr)
        return false;

    for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
        x.internAtom (display, name, False);

    x.sync (display, False);
    return true;
}

bool acceptsCloseRequests (WindowId w)
{
    const auto r = runTool ({ "xprop", "-id", windowArg (w), "WM_PROTOCOLS" });
    return r.ok() && r.output.find ("WM_DELETE_WINDOW") != std::string::npos;
}

bool requestClose (WindowId w)
{
    auto& x = Xlib::get();

    if (! x.loaded())
        return false;

    auto* display = x.openDisplay (nullptr);

    if (display == nullptr)
        return false;

    XEvent event;
    std::memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) w;
    event.xclient.message_type = x.internAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) x.internAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const auto sent = x.sendEvent (display, (Window) w, False, NoEventMask, &event) != 0;
    x.sync (display, False);
    x.closeDisplay (display);
    return sent;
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
App::App (const juce::File& homeFolder)
    : home (homeFolder)
{
    start();
}

void App::start()
{
    provideWindowManagerAtoms();
    child = std::make_unique<Process> (std::vector<std::string> { executable().getFullPathName().toStdString() },
                                       std::vector<std::string> { "HOME=" + home.getFullPathName().toStdString() },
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
        const auto window = findWindow (child->pid(), "^QUAB VEXA!$", timeoutMs);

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
    return home.getChildFile (".config").getChildFile ("QUAB VEXA!.settings");
}

//==============================================================================
std::optional<juce::String> readSetting (const juce::File& settingsFile, const juce::String& key)
{
    if (! settingsFile.existsAsFile())
        return std::nullopt;

    juce::PropertiesFile props (settingsFile, settingsOptions());

    if (! props.containsKey (key))
        return std::nullopt;

    return props.getValue (key);
}

bool writeSettings (const juce::File& settingsFile, const std::vector<std::pair<juce::String, juce::String>>& values)
{
    settingsFile.getParentDirectory().createDirectory();
    juce::PropertiesFile props (settingsFile, settingsOptions());

    for (const auto& [key, value] : values)
        props.setValue (key, value);

    return props.save();
}

} // namespace vexa::test
