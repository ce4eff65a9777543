#pragma once

// A private JACK server and the tests' own JACK client, for driving the built
// app (through AppHarness) on a real audio server.

#include "AppHarness.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace vexa::test
{

//==============================================================================
/** A name that no other run on this machine uses at the same time. */
std::string uniqueName (const std::string& prefix);

//==============================================================================
/** jackd with the dummy back end under a private server name, so parallel
    runs never share a server. */
class JackServer final
{
public:
    JackServer (const std::string& serverName, int sampleRate, int blockSize, const juce::File& logFile);

    const std::string& getName() const noexcept { return name; }
    Process& getProcess() noexcept { return *process; }

    /** The NAME=value entries that lead a client to this server. */
    std::vector<std::string> clientVariables() const;

private:
    std::string name;
    std::unique_ptr<Process> process;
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

} // namespace vexa::test
