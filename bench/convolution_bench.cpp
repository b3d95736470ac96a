// CPU cost per 512-sample stereo block of the zero-latency two-stage convolver (short head blocks on the
// audio thread, long tail blocks on one background thread per channel) against a plain uniformly
// partitioned convolver of our own with 512-sample partitions over the whole impulse response.
//
// "ThreadCPU" variants count only the calling (audio) thread; "ProcessCPU" variants also count the
// background tail threads, so they show the total work. The two-stage cost must grow far slower than
// the impulse-response length; the uniform reference grows in proportion to it.
#include "effects/ConvolutionFFTConvolver.h"
#include "effects/ConvolutionMultiThreaded.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr size_t blockSize = 512;
constexpr size_t tailBlockSize = 8192;

std::vector<float> decayingNoise (size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v (length);
    for (size_t i = 0; i < length; ++i)
        v[i] = dist (rng) * std::exp (-3.0f * static_cast<float> (i) / static_cast<float> (length));
    return v;
}

template <typename Convolver>
void runStereo (benchmark::State& state, std::unique_ptr<Convolver> left, std::unique_ptr<Convolver> right)
{
    const auto input = decayingNoise (blockSize * 64, 99);
    std::vector<float> outL (blockSize), outR (blockSize);
    size_t offset = 0;

    for (auto _ : state)
    {
        left->process (input.data() + offset, outL.data(), blockSize);
        right->process (input.data() + offset, outR.data(), blockSize);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
        offset = (offset + blockSize) % input.size();
    }

    state.counters["irSeconds"] = static_cast<double> (state.range (0));
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (blockSize));
}

void BM_TwoStageStereo (benchmark::State& state)
{
    const size_t irLength = static_cast<size_t> (state.range (0)) * sampleRate;
    const auto irL = decayingNoise (irLength, 1);
    const auto irR = decayingNoise (irLength, 2);

    auto left = std::make_unique<MultiThreadedFFTConvolver>();
    auto right = std::make_unique<MultiThreadedFFTConvolver>();
    left->init (blockSize, tailBlockSize, irL.data(), irLength);
    right->init (blockSize, tailBlockSize, irR.data(), irLength);
    runStereo (state, std::move (left), std::move (right));
}

void BM_UniformReferenceStereo (benchmark::State& state)
{
    const size_t irLength = static_cast<size_t> (state.range (0)) * sampleRate;
    const auto irL = decayingNoise (irLength, 1);
    const auto irR = decayingNoise (irLength, 2);

    auto left = std::make_unique<fftconvolver::FFTConvolver>();
    auto right = std::make_unique<fftconvolver::FFTConvolver>();
    left->init (blockSize, irL.data(), irLength);
    right->init (blockSize, irR.data(), irLength);
    runStereo (state, std::move (left), std::move (right));
}
} // namespace

BENCHMARK (BM_TwoStageStereo)->Name ("TwoStage/ThreadCPU")->Arg (2)->Arg (10)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TwoStageStereo)->Name ("TwoStage/ProcessCPU")->Arg (2)->Arg (10)->MeasureProcessCPUTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UniformReferenceStereo)->Name ("UniformReference/ThreadCPU")->Arg (2)->Arg (10)->Unit (benchmark::kMicrosecond);

// One more voice made ready for a stereo response of the given seconds: building its own partitions, as
// every voice's engine did for a group's convolution, against preparing only its input history and
// taking partitions built once for all voices. "partitionBytes" is what each voice no longer holds.
size_t partitionBytes (const fftconvolver::TwoStageFFTConvolver::Partitions& p)
{
    size_t bytes = 0;
    for (const auto* stage : { &p.headStage, &p.firstTailStage, &p.secondTailStage })
        bytes += stage->segCount * (stage->blockSize + 1) * 2 * sizeof (float);
    return bytes;
}

void BM_VoiceReady (benchmark::State& state, bool shared)
{
    const size_t irLength = static_cast<size_t> (state.range (0)) * sampleRate;
    const auto irL = decayingNoise (irLength, 1);
    const auto irR = decayingNoise (irLength, 2);

    fftconvolver::TwoStageFFTConvolver::Partitions left, right;
    left.build (blockSize, tailBlockSize, irL.data(), irL.size());
    right.build (blockSize, tailBlockSize, irR.data(), irR.size());

    for (auto _ : state)
    {
        fftconvolver::TwoStageFFTConvolver l, r;

        if (shared)
        {
            l.prepareState (left);
            r.prepareState (right);
            l.use (left);
            r.use (right);
        }
        else
        {
            l.init (blockSize, tailBlockSize, irL.data(), irL.size());
            r.init (blockSize, tailBlockSize, irR.data(), irR.size());
        }

        benchmark::DoNotOptimize (&l);
        benchmark::DoNotOptimize (&r);
    }

    state.counters["partitionBytes"] = static_cast<double> (partitionBytes (left) + partitionBytes (right));
}

// A sounding voice switched to another prepared response: the audio thread's share of a binding's choice.
void BM_SwitchSharedResponse (benchmark::State& state)
{
    const size_t irLength = static_cast<size_t> (state.range (0)) * sampleRate;
    const auto irA = decayingNoise (irLength, 1);
    const auto irB = decayingNoise (irLength / 2, 2);

    fftconvolver::TwoStageFFTConvolver::Partitions a, b;
    a.build (blockSize, tailBlockSize, irA.data(), irA.size());
    b.build (blockSize, tailBlockSize, irB.data(), irB.size());

    MultiThreadedFFTConvolver convolver;
    convolver.prepareState (a);
    bool toA = false;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (convolver.use (toA ? a : b));
        toA = ! toA;
    }
}

BENCHMARK_CAPTURE (BM_VoiceReady, own, false)->Name ("VoiceReady/OwnPartitions")->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_VoiceReady, shared, true)->Name ("VoiceReady/SharedPartitions")->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SwitchSharedResponse)->Name ("SwitchSharedResponse")->Arg (2)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
