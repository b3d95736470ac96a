#include "support/ProcessorSupport.h"

#include "support/TestEnvironment.h"

#include <cstdlib>

namespace zktest
{
std::unique_ptr<ZKAudioProcessor> makeOfflineProcessor (const ProcessorOptions& options)
{
    setEnvironmentVariable ("CORVALINTHROP_STORE_BASE_URL", "https://127.0.0.1:9/store");
    setEnvironmentVariable ("CORVALINTHROP_VERSIONS_URL", "https://127.0.0.1:9/versions.json");
    auto p = std::make_unique<ZKAudioProcessor>();

    if (options.wholeSamplesInMemory)
    {
        p->sampler.setAutoEngineMode (false);
        p->sampler.setEngineMode (1);
        p->sampler.rebuildBuffersIfNeeded();
    }

    if (options.sampleRate > 0.0)
        p->prepareToPlay (options.sampleRate, options.blockSize);

    return p;
}
} // namespace zktest
