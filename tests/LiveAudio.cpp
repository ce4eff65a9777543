/*
 * Starts a private jackd with the dummy back end and runs a JACK client that plays a prepared
 * stereo buffer and records its input in one process callback. play() on the control thread fills
 * the buffers and sets an atomic state to armed. The callback switches it to running at the start
 * of a cycle, plays and records by a shared position, and marks it done once recordLength samples
 * are in. waitUntilRecorded() polls for that. The constructor must open the client and activate()
 * must succeed before play() has any effect; graph queries use the same client and give empty or
 * false when it never opened.
 */
#include "LiveAudio.h"

#include <jack/jack.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace vexa::test
{

namespace
{
    void sleepMs (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    // A client that cannot reach its server yet is the normal case while
    // jackd starts; libjack would print every failed attempt.
    void quietJack (const char*) {}
}

//==============================================================================
std::string uniqueName (const std::string& prefix)
{
    // The process id separates parallel runs and the counter separates calls within one run:
    // "vexa-live" in pid 4321 first gives "vexa-live-4321-1", then "vexa-live-4321-2".
    static std::atomic<int> counter { 0 };
    return prefix + "-" + std::to_string (getpid()) + "-" + std::to_string (++counter);
}

//==============================================================================
JackServer::JackServer (const std::string& serverName, int sampleRate, int blockSize, const juce::File& logFile)
    : name (serverName)
{
    // --sync: the server waits for the whole graph every cycle, so on a busy
    // machine a late cycle is only late, never a torn buffer. It waits up to
    // ten client timeouts: long enough for a core shared with other jobs,
    // short enough that a client killed mid-cycle stalls it only briefly.
    process = std::make_unique<Process> (std::vector<std::string> { "jackd", "--no-realtime", "--sync", "--timeout", "1000",
                                                                    "-d", "dummy", "-r", std::to_string (sampleRate),
                                                                    "-p", std::to_string (blockSize) },
                                         clientVariables(),
                                         logFile);
}

std::vector<std::string> JackServer::clientVariables() const
{
    // JACK_NO_START_SERVER stops the app's libjack from spawning a default server of its own while
    // this one is still starting.
    return { "JACK_DEFAULT_SERVER=" + name,
             "JACK_NO_AUDIO_RESERVATION=1",
             "JACK_NO_START_SERVER=1" };
}

//==============================================================================
JackProbe::JackProbe (const std::string& serverName, const std::string& clientName, int timeoutMs)
{
    // These handlers are process-wide in libjack and are set before the retry loop, so every
    // failed open is silent.
    jack_set_error_function (quietJack);
    jack_set_info_function (quietJack);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // The deadline is checked only after an attempt, so even a zero timeout tries once; 15000 ms
    // at 50 ms per retry allows about 300 attempts.
    for (;;)
    {
        jack_status_t status {};
        // JackUseExactName makes the open fail rather than take another name, so port names keep
        // the requested client name.
        const auto options = (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName);
        client = jack_client_open (clientName.c_str(), options, &status, serverName.c_str());

        if (client != nullptr || std::chrono::steady_clock::now() >= deadline)
            break;

        sleepMs (50);
    }

    // The ports stay null here, which makes activate() return false.
    if (client == nullptr)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto suffix = std::to_string (ch + 1);
        playPorts[ch] = jack_port_register (client, ("play_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }

    // Registered after the players, so a client that lists this one's ports
    // pairs play_1 with rec_1.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto suffix = std::to_string (ch + 1);
        recordPorts[ch] = jack_port_register (client, ("rec_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    // Read before the callback is installed; process() compares every cycle against this size.
    expectedBlockSize = jack_get_buffer_size (client);
    jack_set_process_callback (client, processCallback, this);
    jack_set_xrun_callback (client, xrunCallback, this);
    jack_on_shutdown (client, shutdownCallback, this);
}

JackProbe::~JackProbe()
{
    if (client != nullptr)
    {
        // Deactivating first stops the callback before the buffers it writes are destroyed.
        jack_deactivate (client);
        jack_client_close (client);
    }
}

std::string JackProbe::getClientName() const
{
    return client != nullptr ? jack_get_client_name (client) : "";
}

uint32_t JackProbe::getSampleRate() const
{
    return client != nullptr ? jack_get_sample_rate (client) : 0;
}

uint32_t JackProbe::getBufferSize() const
{
    return client != nullptr ? jack_get_buffer_size (client) : 0;
}

std::string JackProbe::playPortName (int channel) const
{
    // The client must be open and channel in 0..numChannels-1.
    return jack_port_name (playPorts[channel]);
}

std::string JackProbe::recordPortName (int channel) const
{
    return jack_port_name (recordPorts[channel]);
}

bool JackProbe::activate()
{
    // A null port, including every port of a client that never opened, returns false before
    // jack_activate is reached.
    for (auto* p : playPorts)
        if (p == nullptr)
            return false;

    for (auto* p : recordPorts)
        if (p == nullptr)
            return false;

    return jack_activate (client) == 0;
}

void JackProbe::play (std::vector<std::vector<float>> newSignal, int newRecordLength)
{
    // The callback reads these only between `armed` and `done`, so they are
    // the control thread's to change here.
    signal = std::move (newSignal);
    // Length comes from channel 0 but process() reads numChannels channels, so every channel must
    // be present and at least this long.
    signalLength = signal.empty() ? 0 : (int) signal[0].size();
    recordLength = newRecordLength;
    // Preallocated and zeroed here so the callback never allocates.
    recording.assign (numChannels, std::vector<float> ((size_t) recordLength, 0.0f));
    // Release publishes the buffers to the callback's acquire load.
    state.store (armed, std::memory_order_release);
}

bool JackProbe::waitUntilRecorded (int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // The acquire pairs with the callback's release of done, so the recording is complete when
    // this returns true; a server shutdown returns false early.
    while (state.load (std::memory_order_acquire) != done)
    {
        if (std::chrono::steady_clock::now() >= deadline || shutDown.load())
            return false;

        sleepMs (5);
    }

    return true;
}

int JackProbe::processCallback (uint32_t numFrames, void* self)
{
    static_cast<JackProbe*> (self)->process (numFrames);
    return 0;
}

int JackProbe::xrunCallback (void* self)
{
    ++static_cast<JackProbe*> (self)->xruns;
    return 0;
}

void JackProbe::shutdownCallback (void* self)
{
    static_cast<JackProbe*> (self)->shutDown = true;
}

void JackProbe::process (uint32_t numFrames)
{
    if (numFrames != expectedBlockSize)
        ++oddCycles;

    // Buffers are fetched every cycle, idle or not, because the outputs must be cleared in every
    // cycle.
    float* out[numChannels];
    const float* in[numChannels];

    for (int ch = 0; ch < numChannels; ++ch)
    {
        out[ch] = static_cast<float*> (jack_port_get_buffer (playPorts[ch], numFrames));
        in[ch] = static_cast<const float*> (jack_port_get_buffer (recordPorts[ch], numFrames));
    }

    auto s = state.load (std::memory_order_acquire);

    if (s == armed)
    {
        // The signal starts on the first sample of this cycle.
        position = 0;
        s = running;
        // Relaxed is enough: the control thread waits only for done.
        state.store (running, std::memory_order_relaxed);
    }

    // Idle and done both play silence, and nothing is recorded after done.
    if (s != running)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            std::memset (out[ch], 0, sizeof (float) * numFrames);

        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& source = signal[(size_t) ch];
        auto& destination = recording[(size_t) ch];

        for (uint32_t i = 0; i < numFrames; ++i)
        {
            // At 256 frames, cycle k covers indices 256k to 256k+255. With recordLength 152192 the
            // last cycle starts at 152064 and records only up to 152191, and zeros follow once the
            // signal runs out.
            const auto index = position + (int) i;
            out[ch][i] = index < signalLength ? source[(size_t) index] : 0.0f;

            if (index < recordLength)
                destination[(size_t) index] = in[ch][i];
        }
    }

    position += (int) numFrames;

    // A recordLength of 0 finishes in the first running cycle.
    if (position >= recordLength)
        state.store (done, std::memory_order_release);
}

std::vector<std::string> JackProbe::portsOfClient (const std::string& clientName) const
{
    std::vector<std::string> result;

    if (client == nullptr)
        return result;

    // Null patterns list every port in the graph; the array must be freed with jack_free.
    if (auto** ports = jack_get_ports (client, nullptr, nullptr, 0))
    {
        const auto prefix = clientName + ":";

        // The colon in the prefix keeps a client "vexa" from matching "vexa-probe:" ports.
        for (auto** p = ports; *p != nullptr; ++p)
            if (std::strncmp (*p, prefix.c_str(), prefix.size()) == 0)
                result.emplace_back (*p);

        jack_free (ports);
    }

    return result;
}

bool JackProbe::portExists (const std::string& portName) const
{
    return client != nullptr && jack_port_by_name (client, portName.c_str()) != nullptr;
}

bool JackProbe::areConnected (const std::string& sourcePort, const std::string& destinationPort) const
{
    if (client == nullptr)
        return false;

    // An unknown source port gives false.
    if (auto* port = jack_port_by_name (client, sourcePort.c_str()))
        return jack_port_connected_to (port, destinationPort.c_str()) != 0;

    return false;
}

} // namespace vexa::test
