#pragma once

// Helpers for driving the built app through a real JACK server: child
// processes that are always stopped, a private jackd, the tests' own JACK
// client, and the X11 calls a window manager would make.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace liveaudio
{

//==============================================================================
/** A child process started with its own environment and its output in a log
    file. The destructor stops it (SIGTERM, then SIGKILL) and reaps it, so a
    failing test leaves nothing running; the child also dies with its parent. */
class ChildProcess final
{
public:
    ChildProcess (const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment,
                  const std::string& logFile);
    ~ChildProcess();

    pid_t getPid() const noexcept { return pid; }

    /** False once the process has exited (and been reaped). */
    bool isRunning();

    /** Waits up to the timeout for the process to exit; returns its wait
        status, or nothing while it still runs. */
    std::optional<int> waitForExit (int timeoutMs);

    /** SIGTERM, a grace period, then SIGKILL; always reaps. */
    void stop();

    /** The last lines of the log, for failure messages. */
    std::string logTail() const;

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

private:
    pid_t pid = -1;
    std::optional<int> exitStatus;
    std::string log;
};

/** The full path of a program found on PATH, or empty. */
std::string findProgram (const std::string& name);

/** The current environment with the given NAME=value entries replacing or
    adding to it. */
std::vector<std::string> environmentWith (const std::vector<std::string>& overrides);

/** A name that no other run on this machine uses at the same time. */
std::string uniqueName (const std::string& prefix);

//==============================================================================
/** jackd with the dummy back end under a private server name, so parallel
    runs never share a server. */
class JackServer final
{
public:
    JackServer (const std::string& serverName, int sampleRate, int blockSize, const std::string& logFile);

    const std::string& getName() const noexcept { return name; }
    ChildProcess& getProcess() noexcept { return *process; }

    /** The NAME=value entries that lead a client to this server. */
    std::vector<std::string> clientVariables() const;

private:
    std::string name;
    std::unique_ptr<ChildProcess> process;
};

//==============================================================================
/** The tests' own JACK client: two output ports that play a prepared buffer
    and two input ports that record, sample-exactly, in the same process
    callback. The callback only touches preallocated buffers and atomics. */
class JackProbe final
{
public:
    static constexpr int numChannels = 2;

    /** Connects to the named server, retrying until it answers or the timeout
        passes (the server may still be starting). */
    JackProbe (const std::string& serverName, const std::string& clientName, int timeoutMs);
    ~JackProbe();

    bool isOpen() const noexcept { return client != nullptr; }
    std::string getClientName() const;
    uint32_t getSampleRate() const;
    uint32_t getBufferSize() const;

    /** Full names of this client's ports ("client:play_1" ...). */
    std::string playPortName (int channel) const;
    std::string recordPortName (int channel) const;

    /** Starts the process callback; the ports play silence until play(). */
    bool activate();

    /** Hands the callback a signal to play from the start of its next cycle,
        and records `recordLength` samples from that same cycle on. The
        signal's channels must have equal lengths. */
    void play (std::vector<std::vector<float>> signal, int recordLength);

    /** Waits until the recording is complete. */
    bool waitUntilRecorded (int timeoutMs) const;

    const std::vector<float>& getRecording (int channel) const { return recording[(size_t) channel]; }

    /** Cycles in which the callback saw a block size other than the server's,
        and xruns reported by the server while this client was active. */
    int getOddCycles() const noexcept { return oddCycles.load(); }
    int getXruns() const noexcept { return xruns.load(); }
    bool wasShutDown() const noexcept { return shutDown.load(); }

    //==============================================================================
    // Queries about the whole graph.
    std::vector<std::string> portsOfClient (const std::string& clientName) const;
    bool portExists (const std::string& portName) const;
    bool areConnected (const std::string& sourcePort, const std::string& destinationPort) const;

    JackProbe (const JackProbe&) = delete;
    JackProbe& operator= (const JackProbe&) = delete;

private:
    static int processCallback (uint32_t numFrames, void* self);
    static int xrunCallback (void* self);
    static void shutdownCallback (void* self);
    void process (uint32_t numFrames);

    enum State : int { idle, armed, running, done };

    jack_client_t* client = nullptr;
    jack_port_t* playPorts[numChannels] {};
    jack_port_t* recordPorts[numChannels] {};

    std::vector<std::vector<float>> signal;
    std::vector<std::vector<float>> recording;
    int signalLength = 0;
    int recordLength = 0;
    int position = 0; // owned by the callback while running

    std::atomic<int> state { idle };
    std::atomic<int> oddCycles { 0 };
    std::atomic<int> xruns { 0 };
    std::atomic<bool> shutDown { false };
    uint32_t expectedBlockSize = 0;
};

//==============================================================================
/** A connection to the X server, with what a window manager does: the
    protocol atoms exist, windows are found by their owner's process id, and a
    click on a close button is a WM_DELETE_WINDOW client message. libX11 is
    loaded at run time, like JUCE does. */
class XDisplay final
{
public:
    explicit XDisplay (const char* displayName);
    ~XDisplay();

    bool isOpen() const noexcept;

    /** The top-level windows whose _NET_WM_PID is the given process. */
    std::vector<unsigned long> windowsOfProcess (pid_t pid);

    /** Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the window, as a window
        manager does when the user closes it. */
    bool requestClose (unsigned long window);

    XDisplay (const XDisplay&) = delete;
    XDisplay& operator= (const XDisplay&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace liveaudio
