// The app on a real audio server: jackd with its dummy back end, the built
// standalone app under X, and a JACK client of the test's own that plays a
// known signal into the app and records what comes back. The recording must
// equal, sample for sample, what a VexaProcessor renders offline from the
// same state.

#include "LiveAudio.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace
{
using namespace vexa::test;

constexpr int sampleRate = 48000;
constexpr int blockSize = 256;
constexpr int signalLength = 3 * sampleRate;

// Room behind the signal for the round trip and the engine's tail; also the
// widest round-trip offset searched for.
constexpr int margin = 8192;
constexpr int recordLength = signalLength + margin;

// JUCE names the app's JACK client, and its settings file, after the plug-in.
const std::string appName = juce::String (juce::CharPointer_UTF8 (JucePlugin_Name)).toStdString();

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

// Bit for bit, which also tells 0 from -0.
bool identical (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

//==============================================================================
// Every parameter away from its default. Bitcrush stays at or below 50 %: up
// to there the sample-and-hold captures every sample and its phase stays at
// 1, so the engine's state after any stretch of silence is the state right
// after prepare, and the silence the app processed before the signal reached
// it (which no one outside the app can count) cannot matter. The test checks
// that premise offline before relying on it.
struct ParameterValue
{
    const char* id;
    float value;
};

const ParameterValue liveSettings[] {
    { vexa::ids::amount, 86.5f },
    { vexa::ids::bitcrush, 3.5f },
    { vexa::ids::output, -3.25f },
    { vexa::ids::up, 140.0f },
    { vexa::ids::down, 65.0f },
    { vexa::ids::lowGain, 4.5f },
    { vexa::ids::midGain, -3.0f },
    { vexa::ids::highGain, 2.25f },
    { vexa::ids::lowCrossover, 250.0f },
    { vexa::ids::highCrossover, 4000.0f },
    { vexa::ids::mode, 2.0f },
};

float defaultOf (const char* id)
{
    for (auto& p : vexa::floatParameters)
        if (juce::String (p.id) == id)
            return p.defaultValue;

    return (float) vexa::defaultMode;
}

juce::MemoryBlock makeLiveState (VexaProcessor& processor)
{
    for (auto& s : liveSettings)
    {
        auto* parameter = processor.parameters.getParameter (s.id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (s.value));
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

//==============================================================================
// Three seconds of stereo: seeded noise and two tones per channel under a
// level that jumps every quarter second between loud, quiet, very quiet and
// silent, so that both directions of compression and the gate have work.
std::vector<std::vector<float>> makeSignal()
{
    constexpr float levelsDb[][2] {
        { -6.0f, -14.0f }, { -45.0f, -58.0f }, { -1.0f, -3.0f }, { -72.0f, -40.0f },
        { -300.0f, -20.0f }, { -24.0f, -8.0f }, { -2.0f, -300.0f }, { -33.0f, -66.0f },
        { -12.0f, -2.5f }, { -85.0f, -27.0f }, { -4.0f, -9.0f }, { -18.0f, -50.0f },
    };
    constexpr double tones[][2] { { 97.0, 1230.0 }, { 331.0, 6900.0 } };
    constexpr int segment = signalLength / (int) std::size (levelsDb);

    std::vector<std::vector<float>> signal (2, std::vector<float> ((size_t) signalLength));

    for (int ch = 0; ch < 2; ++ch)
    {
        juce::Random random (0x5eed + ch);

        for (int n = 0; n < signalLength; ++n)
        {
            const auto db = levelsDb[n / segment][ch];
            const auto level = db < -200.0f ? 0.0f : juce::Decibels::decibelsToGain (db);
            const auto t = (double) n / sampleRate;
            const auto noise = random.nextFloat() * 2.0f - 1.0f;
            const auto tone = 0.3 * std::sin (juce::MathConstants<double>::twoPi * tones[ch][0] * t)
                            + 0.2 * std::sin (juce::MathConstants<double>::twoPi * tones[ch][1] * t);
            signal[(size_t) ch][(size_t) n] = level * (0.5f * noise + (float) tone);
        }
    }

    return signal;
}

// What the engine makes of the signal, computed offline the way the app's
// audio player drives the processor: prepared at the device's rate, then
// blocks of the device's size, after some blocks of silence.
std::vector<std::vector<float>> renderOffline (const juce::MemoryBlock& state,
                                               const std::vector<std::vector<float>>& input,
                                               int length,
                                               int leadingSilentBlocks)
{
    VexaProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Written through the write pointers, like the device's buffers, so the
    // buffer is never flagged as clear.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < leadingSilentBlocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::clear (buffer.getWritePointer (ch), blockSize);

        processor.processBlock (buffer, midi);
    }

    std::vector<std::vector<float>> output (2, std::vector<float> ((size_t) length));
    const auto inputLength = (int) input[0].size();

    for (int start = 0; start < length; start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* data = buffer.getWritePointer (ch);

            for (int i = 0; i < blockSize; ++i)
                data[i] = start + i < inputLength ? input[(size_t) ch][(size_t) (start + i)] : 0.0f;
        }

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize && start + i < length; ++i)
                output[(size_t) ch][(size_t) (start + i)] = buffer.getSample (ch, i);
    }

    processor.releaseResources();
    return output;
}

//==============================================================================
/** jackd, the probe client and the app, started in that order and stopped in
    reverse, by process id, also when a test fails. */
struct LiveSession
{
    testing::AssertionResult start (bool inputMuted, const juce::MemoryBlock& state);
    testing::AssertionResult closeWindowLikeAUser();

    juce::File settingsFile() const { return settingsFileIn (home.get()); }

    std::string appPort (const char* kind, int channel) const
    {
        return appName + ":" + kind + "_" + std::to_string (channel + 1);
    }

    std::string appLog() const { return app != nullptr ? "app log:\n" + app->process().logTail() : std::string(); }

    ~LiveSession()
    {
        // A test that failed half-way still closes the app the gentle way
        // first: an app killed in the middle of a cycle stalls a synchronous
        // server until its client timeout runs out.
        if (app != nullptr && app->process().isRunning())
        {
            for (auto window : windowsOf (app->process().pid()))
                requestClose (window);

            app->process().waitForExit (10000);
        }

        app.reset();
        probe.reset();
        server.reset();
    }

    TemporaryFolder home;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<JackProbe> probe;
    std::unique_ptr<App> app;
};

testing::AssertionResult LiveSession::start (bool inputMuted, const juce::MemoryBlock& state)
{
    if (findProgram ("jackd").empty())
        return testing::AssertionFailure() << "jackd is not installed (tools/setup installs jackd2)";

    server = std::make_unique<JackServer> (uniqueName ("vexa-live"), sampleRate, blockSize, home.get().getChildFile ("jackd.log"));

    probe = std::make_unique<JackProbe> (server->getName(), "vexa-probe", 15000);

    if (! probe->isOpen())
        return testing::AssertionFailure() << "no JACK server named " << server->getName() << " answered\njackd log:\n"
                                           << server->getProcess().logTail();

    if (probe->getSampleRate() != (uint32_t) sampleRate || probe->getBufferSize() != (uint32_t) blockSize)
        return testing::AssertionFailure() << "server runs at " << probe->getSampleRate() << " Hz, " << probe->getBufferSize() << " samples";

    // Active before the app starts: the app lists the server's clients as its
    // devices when it starts, and connects only to active clients.
    if (! probe->activate())
        return testing::AssertionFailure() << "the probe client could not register and activate its ports";

    if (! provideWindowManagerAtoms())
        return testing::AssertionFailure() << "cannot open X display " << std::getenv ("DISPLAY");

    // The settings file as JUCE's standalone wrapper writes it: the device
    // setup chooses the JACK device whose ports are the probe's, at the
    // server's rate and block size; the state block is base-64 in
    // MemoryBlock's own form, the one the wrapper reads back.
    {
        const auto settings = openSettings (settingsFile());

        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        setup.setAttribute ("audioOutputDeviceName", juce::String (probe->getClientName()));
        setup.setAttribute ("audioInputDeviceName", juce::String (probe->getClientName()));
        setup.setAttribute ("audioDeviceRate", (double) sampleRate);
        setup.setAttribute ("audioDeviceBufferSize", blockSize);
        settings->setValue ("audioSetup", &setup);

        // Absent, the wrapper mutes the input: its default.
        if (! inputMuted)
            settings->setValue ("shouldMuteInput", false);

        settings->setValue ("filterState", state.toBase64Encoding());

        if (! settings->save())
            return testing::AssertionFailure() << "cannot write " << settingsFile().getFullPathName();
    }

    app = std::make_unique<App> (home.get(), server->clientVariables());

    if (! app->process().started())
        return testing::AssertionFailure() << "cannot start " << App::executable().getFullPathName();

    // Running means: its window is on the screen (created after the processor
    // was prepared) and its ports are up and wired to the probe's (the app
    // makes these connections itself when it opens the device).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    if (! app->waitForWindow (30000).has_value())
    {
        const auto* why = app->process().isRunning() ? "no window of the app within 30 s\n" : "the app exited during start-up\n";
        return testing::AssertionFailure() << why << appLog();
    }

    for (;;)
    {
        if (! app->process().isRunning())
            return testing::AssertionFailure() << "the app exited during start-up\n" << appLog();

        bool wired = true;

        for (int ch = 0; ch < JackProbe::numChannels; ++ch)
            wired = wired && probe->areConnected (probe->playPortName (ch), appPort ("in", ch))
                 && probe->areConnected (appPort ("out", ch), probe->recordPortName (ch));

        if (wired)
            break;

        if (std::chrono::steady_clock::now() >= deadline)
            return testing::AssertionFailure() << "the app did not come up on JACK within 30 s; its ports: "
                                               << ::testing::PrintToString (probe->portsOfClient (appName)) << "\n" << appLog();

        sleepMs (20);
    }

    // The device reports connection changes to the message thread
    // asynchronously; let that settle before anything is played.
    sleepMs (500);
    return testing::AssertionSuccess();
}

testing::AssertionResult LiveSession::closeWindowLikeAUser()
{
    const auto windows = windowsOf (app->process().pid());

    if (windows.size() != 1)
        return testing::AssertionFailure() << "expected one window of the app, found " << windows.size();

    if (! requestClose (windows.front()))
        return testing::AssertionFailure() << "could not send WM_DELETE_WINDOW";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (15);

    while (! probe->portsOfClient (appName).empty())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return testing::AssertionFailure() << "the app's JACK ports are still there 15 s after closing its window\n" << appLog();

        sleepMs (10);
    }

    const auto exitCode = app->process().waitForExit (15000);

    if (! exitCode.has_value())
        return testing::AssertionFailure() << "the app still runs 15 s after closing its window\n" << appLog();

    if (*exitCode != 0)
        return testing::AssertionFailure() << "the app did not exit cleanly (wait status " << *app->process().waitStatus() << ")\n" << appLog();

    if (probe->wasShutDown() || ! server->getProcess().isRunning())
        return testing::AssertionFailure() << "the JACK server went down with the app";

    return testing::AssertionSuccess();
}

/** Checks what the app left in its settings file after closing. */
void expectSettingsWritten (const LiveSession& session, const juce::MemoryBlock& state, bool inputMuted)
{
    const auto settings = openSettings (session.settingsFile());

    // The window position is only ever written by the app, on closing.
    EXPECT_TRUE (settings->containsKey ("windowX"));
    EXPECT_TRUE (settings->containsKey ("windowY"));

    juce::MemoryBlock saved;
    EXPECT_TRUE (saved.fromBase64Encoding (settings->getValue ("filterState")));
    EXPECT_TRUE (saved == state) << "the state block saved on closing differs from the one the app was started with";

    EXPECT_EQ (settings->getBoolValue ("shouldMuteInput", ! inputMuted), inputMuted);

    const auto setup = settings->getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getTagName().toStdString(), "DEVICESETUP");
    EXPECT_EQ (setup->getStringAttribute ("deviceType").toStdString(), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName").toStdString(), session.probe->getClientName());
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName").toStdString(), session.probe->getClientName());
    EXPECT_EQ (setup->getDoubleAttribute ("audioDeviceRate"), (double) sampleRate);
    EXPECT_EQ (setup->getIntAttribute ("audioDeviceBufferSize"), blockSize);
}

/** The first offset at which the recording equals the offline render on the
    first stretch that holds signal; -1 if there is none. */
int findExactOffset (const JackProbe& probe, const std::vector<std::vector<float>>& expected)
{
    constexpr int window = 16384;

    for (int offset = 0; offset <= margin; ++offset)
    {
        bool same = true;

        for (int ch = 0; ch < 2 && same; ++ch)
        {
            const auto& rec = probe.getRecording (ch);

            for (int n = 0; n < window && same; ++n)
                same = identical (rec[(size_t) (n + offset)], expected[(size_t) ch][(size_t) n]);
        }

        if (same)
            return offset;
    }

    return -1;
}

/** The offset with the largest cross-correlation, for reporting how far off
    a recording that matches nowhere is. */
int findCorrelatedOffset (const JackProbe& probe, const std::vector<std::vector<float>>& expected)
{
    constexpr int window = 16384;
    int best = 0;
    double bestValue = -1.0;

    for (int offset = 0; offset <= margin; ++offset)
    {
        double sum = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n < window; ++n)
                sum += (double) probe.getRecording (ch)[(size_t) (n + offset)] * expected[(size_t) ch][(size_t) n];

        if (sum > bestValue)
        {
            bestValue = sum;
            best = offset;
        }
    }

    return best;
}

class LiveAudio : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "DISPLAY is not set: the live-audio tests start the app under X (tools/test provides Xvfb)";
    }
};

//==============================================================================
TEST_F (LiveAudio, AppProcessesTheServersSignalExactlyAsTheEngineDoes)
{
    VexaProcessor reference;
    const auto state = makeLiveState (reference);

    for (auto& s : liveSettings)
        ASSERT_NE (reference.parameters.getRawParameterValue (s.id)->load(), defaultOf (s.id)) << s.id << " is at its default";

    const auto signal = makeSignal();
    const auto expected = renderOffline (state, signal, recordLength, 0);

    // The premise of the comparison: silence before the signal leaves the
    // engine as it was prepared, however long it lasted.
    {
        const auto afterSilence = renderOffline (state, signal, recordLength, 300);
        ASSERT_TRUE (afterSilence == expected) << "the engine's output depends on the silence before the signal, which the test cannot know";
    }

    LiveSession session;
    ASSERT_TRUE (session.start (false, state));

    session.probe->play (signal, recordLength);
    ASSERT_TRUE (session.probe->waitUntilRecorded (60000)) << "the recording did not complete\n" << session.appLog();

    const auto xruns = session.probe->getXruns();
    EXPECT_EQ (session.probe->getOddCycles(), 0);

    // Not silence against silence: the app delivered the signal.
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (auto v : session.probe->getRecording (ch))
            peak = std::max (peak, std::abs (v));

    ASSERT_GT (peak, 0.1f) << "the app's output is (nearly) silent\n" << session.appLog();

    const auto offset = findExactOffset (*session.probe, expected);

    if (offset < 0)
    {
        // Report the tightest bound that holds at the best-correlated offset.
        const auto guess = findCorrelatedOffset (*session.probe, expected);
        double maxError = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int n = 0; n + guess < recordLength; ++n)
                maxError = std::max (maxError, (double) std::abs (session.probe->getRecording (ch)[(size_t) (n + guess)] - expected[(size_t) ch][(size_t) n]));

        FAIL() << "no round-trip offset up to " << margin << " gives the offline output exactly; best correlated offset "
               << guess << " differs by up to " << maxError << " (xruns " << xruns << ")";
    }

    // One server cycle: the probe hears the app's block of a cycle in the
    // next one, since each cycle runs the probe before the app. The engine's
    // own 256 samples of latency are part of the offline render.
    EXPECT_EQ (offset, blockSize);

    // Before the app's output of the signal arrives there is only silence.
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < offset; ++n)
            ASSERT_EQ (session.probe->getRecording (ch)[(size_t) n], 0.0f) << "channel " << ch << " sample " << n;

    // Every sample of the signal and of the tail, on both channels.
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& rec = session.probe->getRecording (ch);
        int mismatches = 0, first = -1;
        double maxError = 0.0;

        for (int n = 0; n + offset < recordLength; ++n)
        {
            const auto got = rec[(size_t) (n + offset)];
            const auto want = expected[(size_t) ch][(size_t) n];

            if (! identical (got, want))
            {
                if (mismatches++ == 0)
                    first = n;

                maxError = std::max (maxError, (double) std::abs (got - want));
            }
        }

        EXPECT_EQ (mismatches, 0) << "channel " << ch << ": first difference at signal sample " << first
                                  << ", largest " << maxError << ", offset " << offset << ", xruns " << xruns;
    }

    std::cout << "[   INFO   ] round trip " << offset << " samples; " << recordLength - offset
              << " samples per channel compared bit for bit; peak " << peak << "; xruns " << xruns << std::endl;

    ASSERT_TRUE (session.closeWindowLikeAUser());
    expectSettingsWritten (session, state, false);
}

TEST_F (LiveAudio, MutedInputGivesSilenceAndClosingStopsTheClient)
{
    VexaProcessor reference;
    const auto state = makeLiveState (reference);

    LiveSession session;
    ASSERT_TRUE (session.start (true, state));

    session.probe->play (makeSignal(), recordLength);
    ASSERT_TRUE (session.probe->waitUntilRecorded (60000)) << "the recording did not complete\n" << session.appLog();

    // Still wired to the probe through the whole run, so the silence is the
    // app's, not a missing connection.
    for (int ch = 0; ch < JackProbe::numChannels; ++ch)
    {
        EXPECT_TRUE (session.probe->areConnected (session.probe->playPortName (ch), session.appPort ("in", ch)));
        EXPECT_TRUE (session.probe->areConnected (session.appPort ("out", ch), session.probe->recordPortName (ch)));
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& rec = session.probe->getRecording (ch);
        const auto loud = std::find_if (rec.begin(), rec.end(), [] (float v) { return ! juce::exactlyEqual (v, 0.0f); });
        EXPECT_TRUE (loud == rec.end()) << "channel " << ch << " sample " << (loud - rec.begin()) << " is " << *loud;
    }

    ASSERT_TRUE (session.closeWindowLikeAUser());
    expectSettingsWritten (session, state, true);
}

} // namespace
