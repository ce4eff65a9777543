// libFuzzer target: arbitrary bytes as a saved state. Built only in the
// address-sanitised clang build (see tools/test for how it is run).

#include "StateChecks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t*, size_t);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor's parameter tree runs a timer: JUCE must be up, once,
    // for the whole run. Never torn down: at exit JUCE's own statics are
    // gone before ours would be.
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (initialiser);
    return 0;
}

namespace
{
// One processor for the whole run, put back into the same state before each
// input: building one costs more than all the checks together.
VexaProcessor& processor()
{
    static auto* p = new VexaProcessor();
    return *p;
}
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto failure = vexa::statecheck::checkStateBlock (processor(), data, size);

    if (failure.isNotEmpty())
    {
        std::fprintf (stderr, "state check failed: %s\n", failure.toRawUTF8());
        std::abort();
    }

    return 0;
}
