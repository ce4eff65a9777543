#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Helpers for tests that run the built app (and the servers it talks to) and
// drive it through the X server in $DISPLAY, as a user would. Every wait has a
// deadline, but for reaping a process killed with SIGKILL; every process is
// ended by its own pid. The X calls go through libX11 loaded at run time, as
// JUCE loads it, so the tests link no X library.

namespace vexa::test
{

/** A fresh, empty folder that is deleted with its contents when this goes. */
class TemporaryFolder final
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

/** The full path of a program: the name itself when it holds a '/', else the
    first match on PATH; empty when there is none that may be run. */
std::string findProgram (const std::string& name);

struct ToolResult
{
    int exitCode = -1; // -1 when it did not end normally
    bool timedOut = false;
    std::string output; // stdout and stderr together

    bool ok() const noexcept { return exitCode == 0 && ! timedOut; }
};

/** Runs a program to its end, capturing its output; one that outlives the
    deadline is killed. args[0] is looked up on PATH. */
ToolResult runTool (const std::vector<std::string>& args, int timeoutMs = 10000);

/** A program running in the background, its output in a log file. It gets no
    descriptor of this process but its standard ones, and dies with this
    process. If it is still running when this is destroyed, it is ended and
    reaped. */
class Process final
{
public:
    /** args[0] is looked up on PATH. environment: "NAME=value" entries that
        replace or add to this process's own. */
    Process (const std::vector<std::string>& args,
             const std::vector<std::string>& environment,
             const juce::File& logFile);
    ~Process();

    pid_t pid() const noexcept { return processId; }

    /** False also when the program could not be run at all. */
    bool started() const noexcept { return processId > 0; }
    bool isRunning();

    /** The exit code once it has ended (-1 after a signal), or nothing at the deadline. */
    std::optional<int> waitForExit (int timeoutMs);

    /** The raw wait status once it has been reaped, for failure messages. */
    std::optional<int> waitStatus() const noexcept { return exitStatus; }

    /** Ends it: SIGTERM, then SIGKILL after a grace period; always reaps it. */
    void kill();

    juce::String log() const { return logFile.loadFileAsString(); }

    /** The log's last lines, indented, for failure messages. */
    std::string logTail (int lines = 30) const;

private:
    pid_t processId = -1;
    std::optional<int> exitStatus;
    juce::File logFile;

    JUCE_DECLARE_NON_COPYABLE (Process)
};

//==============================================================================
/** True when an X server is there to talk to. */
bool haveDisplay();

using WindowId = unsigned long;

/** The top-level windows, shown or not, whose _NET_WM_PID is the process. */
std::vector<WindowId> windowsOf (pid_t pid);

/** A shown top-level window of a process whose title matches an extended
    regular expression (case ignored, as xdotool's search does), polled until
    the deadline. */
std::optional<WindowId> findWindow (pid_t pid, const std::string& titlePattern, int timeoutMs);

std::string windowTitle (WindowId);

/** Position and size on the screen. */
std::optional<juce::Rectangle<int>> windowGeometry (WindowId);

/** Stands in for the window manager that every desktop has, as far as the
    app can tell: makes sure the window-manager atoms exist (WM_PROTOCOLS,
    WM_DELETE_WINDOW...), which JUCE only looks up and never creates; without
    them its windows ignore a close request. The connection that interns them
    stays open for the rest of this process, so that the server does not drop
    them when its last other client leaves. Call it before starting an app.
    False when there is no X server to talk to. */
bool provideWindowManagerAtoms();

/** True when the window accepts WM_DELETE_WINDOW, as JUCE's windows do when
    the atoms were there at their start. */
bool acceptsCloseRequests (WindowId);

/** Asks the window to close the way a window manager does when the user
    clicks its close button: a WM_PROTOCOLS client message with WM_DELETE_WINDOW. */
bool requestClose (WindowId);

/** Left click at a point in window coordinates. */
bool click (WindowId, int x, int y);

/** Left-button drag between two points in window coordinates. */
bool drag (WindowId, juce::Point<int> from, juce::Point<int> to, int steps = 10);

/** The window's current pixels. */
std::optional<juce::Image> screenshot (WindowId);

/** Holds the screen for one test at a time, across processes: apps of
    concurrent tests would open their windows on top of each other and share
    one pointer. Waits up to the deadline for its turn. */
class ScreenTurn final
{
public:
    explicit ScreenTurn (int timeoutMs = 600000);
    ~ScreenTurn();

    bool held() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (ScreenTurn)
};

//==============================================================================
/** ~/.config/QUAB VEXA!.settings under a HOME. */
juce::File settingsFileIn (const juce::File& home);

/** The built standalone app, started with a HOME of its own; it has the
    screen to itself while it lives. */
class App final
{
public:
    /** environment: "NAME=value" entries for the app besides its HOME. */
    explicit App (const juce::File& home, const std::vector<std::string>& environment = {});

    /** Its main window, once it shows ("QUAB VEXA!") and takes input. */
    std::optional<WindowId> waitForWindow (int timeoutMs = 30000);

    /** ~/.config/QUAB VEXA!.settings under the app's HOME. */
    juce::File settingsFile() const;

    Process& process() noexcept { return *child; }

    static juce::File executable();

private:
    void start();

    ScreenTurn turn;
    juce::File home;
    std::vector<std::string> environment;
    std::unique_ptr<Process> child;
};

/** The app's settings file as its shell reads and writes it, for values other
    than text; written only by save(). */
std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& settingsFile);

/** A value of the app's settings file, or nothing if it or the file is missing. */
std::optional<juce::String> readSetting (const juce::File& settingsFile, const juce::String& key);

/** Writes a settings file holding the given keys and values, as the app's shell does. */
bool writeSettings (const juce::File& settingsFile, const std::vector<std::pair<juce::String, juce::String>>& values);

} // namespace vexa::test
