/*
 * Checks FFT-based partitioned convolvers against a direct time-domain sum, or against each other,
 * by feeding seeded random signals through them in host blocks of varying size. The single-stage
 * convolver is tested for rounding, trimming and splitting of calls; the two-stage one for how
 * response length decides which stages exist. The parameterised test then runs the plain and the
 * threaded two-stage convolvers over the same cases against one shared reference. The last test
 * swaps prebuilt partitions in one threaded convolver and compares it with freshly built ones. A
 * convolver keeps its input history between process calls, so blocks must be passed in stream
 * order.
 */
#include "effects/ConvolutionFFTConvolver.h"
#include "effects/ConvolutionMultiThreaded.h"
#include "effects/ConvolutionTestSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Runs a convolver over the input in consecutive calls of the given sizes (cycled).
template <typename Convolver>
std::vector<float> runInBlocks (Convolver& convolver, const std::vector<float>& input, const std::vector<size_t>& blockSizes)
{
    // The input and output advance together, so sample i of the result belongs to sample i of the
    // input and any added latency would show up as an error.
    std::vector<float> out (input.size(), 0.0f);
    size_t pos = 0, which = 0;
    while (pos < input.size())
    {
        // The last call is cut to what remains: 200 samples in blocks of 3 make 66 full calls and
        // one of 2. The size list must not be empty, because it is the divisor of the modulo, and
        // must hold a non-zero size or the loop would not end.
        const size_t n = std::min (blockSizes[which++ % blockSizes.size()], input.size() - pos);
        convolver.process (input.data() + pos, out.data() + pos, n);
        pos += n;
    }
    return out;
}

struct TwoStageCase
{
    const char* name;
    size_t irLength, head, tail;
    std::vector<size_t> hostBlocks;
    bool sparseInput = false; // a few random impulses keep the direct reference cheap for huge cases
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of TwoStageCase; failures then show the case's name instead of its raw bytes.
void PrintTo (const TwoStageCase& c, std::ostream* os) { *os << c.name; }

class TwoStageMatchesDirectConvolution : public ::testing::TestWithParam<TwoStageCase> {};
} // namespace

TEST (FFTConvolver, RoundsBlockSizeUpAndCountsPartitions)
{
    const auto ir = convtest::randomSignal (10, 1);
    fftconvolver::FFTConvolver convolver;
    // A block of 3 is rounded up to the power of two 4, and 10 taps in partitions of 4 need three:
    // 4 + 4 + 2.
    ASSERT_TRUE (convolver.init (3, ir.data(), ir.size()));
    EXPECT_EQ (convolver.getBlockSize(), 4u);
    EXPECT_EQ (convolver.getSegmentCount(), 3u);

    // Calls of 3 samples against an internal block of 4 make the calls start at changing offsets
    // within a partition.
    const auto input = convtest::randomSignal (200, 2);
    EXPECT_LT (convtest::maxAbsDifference (runInBlocks (convolver, input, { 3 }),
                                           convtest::directConvolution (input, ir)), 1e-5);
}

TEST (FFTConvolver, ZeroBlockSizeIsRefusedAndSilentIrGivesSilence)
{
    const std::vector<float> ir { 0.5f, 0.25f };
    fftconvolver::FFTConvolver convolver;
    EXPECT_FALSE (convolver.init (0, ir.data(), ir.size()));

    // Every tap is 1e-7, low enough to be trimmed as silence. Nothing remains to convolve, yet
    // init still succeeds, with no segments, and the output must be exactly zero.
    const std::vector<float> silent (100, 0.0000001f);
    EXPECT_TRUE (convolver.init (64, silent.data(), silent.size()));
    EXPECT_EQ (convolver.getSegmentCount(), 0u);

    const auto input = convtest::randomSignal (300, 3);
    for (float v : runInBlocks (convolver, input, { 64 }))
        EXPECT_EQ (v, 0.0f);
}

TEST (FFTConvolver, TrailingNearSilenceIsTrimmedToAPassThrough)
{
    const std::vector<float> ir { 1.0f, 0.0f, 0.0f, 0.0000005f };
    const auto input = convtest::randomSignal (1000, 4);

    for (size_t block : { size_t (1), size_t (7), size_t (64), size_t (1000) })
    {
        fftconvolver::FFTConvolver convolver;
        ASSERT_TRUE (convolver.init (block, ir.data(), ir.size()));
        // Block size 1 is the telling case: four untrimmed taps would need four partitions.
        // Dropping the 5e-7 tap and the zeros before it leaves the single tap 1.0.
        EXPECT_EQ (convolver.getSegmentCount(), 1u);
        const auto out = runInBlocks (convolver, input, { block });
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR (out[i], input[i], 1e-5) << "block " << block << " sample " << i;
    }
}

TEST (FFTConvolver, SampleBySampleEqualsOneCall)
{
    const auto ir = convtest::randomImpulseResponse (700, 5);
    const auto input = convtest::randomSignal (2000, 6);

    fftconvolver::FFTConvolver whole, single;
    whole.init (128, ir.data(), ir.size());
    single.init (128, ir.data(), ir.size());

    // One call of 2000 samples has to be split inside the convolver, as 15 blocks of 128 plus 80
    // samples. The other convolver must deliver each sample in the call that supplies it, before
    // its block is full.
    const auto a = runInBlocks (whole, input, { input.size() });
    const auto b = runInBlocks (single, input, { 1 });
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 1e-5) << i;
}

TEST (TwoStageFFTConvolver, StageLayoutFollowsTheImpulseResponseLength)
{
    const auto ir = convtest::randomImpulseResponse (20000, 7);
    fftconvolver::TwoStageFFTConvolver convolver;

    // With a tail block of 8192, 20000 taps pass 2 * 8192 = 16384 and need both tail stages, 10000
    // pass only 8192 and need the first, and 300 fit in the head. The same object is initialised
    // again each time, so stages of an earlier layout must not survive.
    ASSERT_TRUE (convolver.init (512, 8192, ir.data(), 20000));
    EXPECT_EQ (convolver.getHeadBlockSize(), 512u);
    EXPECT_EQ (convolver.getTailBlockSize(), 8192u);
    EXPECT_TRUE (convolver.hasFirstTailStage());
    EXPECT_TRUE (convolver.hasSecondTailStage());

    ASSERT_TRUE (convolver.init (512, 8192, ir.data(), 10000));
    EXPECT_TRUE (convolver.hasFirstTailStage());
    EXPECT_FALSE (convolver.hasSecondTailStage());

    ASSERT_TRUE (convolver.init (512, 8192, ir.data(), 300));
    EXPECT_FALSE (convolver.hasFirstTailStage());
    EXPECT_FALSE (convolver.hasSecondTailStage());

    // A head larger than the tail: the two are exchanged.
    ASSERT_TRUE (convolver.init (32768, 8192, ir.data(), 20000));
    EXPECT_EQ (convolver.getHeadBlockSize(), 8192u);
    EXPECT_EQ (convolver.getTailBlockSize(), 32768u);

    EXPECT_FALSE (convolver.init (0, 8192, ir.data(), 20000));
    EXPECT_FALSE (convolver.init (512, 0, ir.data(), 20000));
}

TEST_P (TwoStageMatchesDirectConvolution, WithinTolerance)
{
    const auto& c = GetParam();
    const auto ir = convtest::randomImpulseResponse (c.irLength, static_cast<unsigned> (c.irLength));
    // Long enough for the last partition of the longest stage to be heard in full.
    auto input = convtest::randomSignal (c.irLength + 2 * std::max (c.head, c.tail) + 1000, 11);
    // In the sparse case the input has 70000 + 65536 + 1000 = 136536 samples, of which 14 stay
    // non-zero (17, 9990, ...). The direct sum skips zero samples, so it costs at most 14 * 70000
    // products.
    if (c.sparseInput)
        for (size_t i = 0; i < input.size(); ++i)
            if (i % 9973 != 17)
                input[i] = 0.0f;
    const auto expected = convtest::directConvolution (input, ir);

    // Both convolvers get the same blocks and the same reference, so a failure in the second check
    // alone points to the threaded version.
    fftconvolver::TwoStageFFTConvolver inline_;
    ASSERT_TRUE (inline_.init (c.head, c.tail, ir.data(), ir.size()));
    EXPECT_LT (convtest::maxAbsDifference (runInBlocks (inline_, input, c.hostBlocks), expected), 1e-4);

    MultiThreadedFFTConvolver threaded;
    ASSERT_TRUE (threaded.init (c.head, c.tail, ir.data(), ir.size()));
    EXPECT_LT (convtest::maxAbsDifference (runInBlocks (threaded, input, c.hostBlocks), expected), 1e-4);
}

// Several lengths sit one tap past a stage limit: 513 = 512 + 1 puts a single tap in the first
// tail stage, 1025 = 2 * 512 + 1 a single one in the second. The irregular blocks first meet a
// head boundary exactly (1 + 511 = 512), then overrun the next by one sample (1025). The names
// become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    StageBoundaries, TwoStageMatchesDirectConvolution,
    ::testing::Values (
        TwoStageCase { "ir20000_head512_tail8192_blocks512", 20000, 512, 8192, { 512 } },
        TwoStageCase { "ir20000_blocks300", 20000, 512, 8192, { 300 } },
        TwoStageCase { "ir20000_irregularBlocks", 20000, 512, 8192, { 1, 511, 513, 100, 2048, 37 } },
        TwoStageCase { "ir511_headOnly", 511, 512, 512, { 512 } },
        TwoStageCase { "ir513_firstTailStage", 513, 512, 512, { 480 } },
        TwoStageCase { "ir1025_secondTailStage", 1025, 512, 512, { 480 } },
        TwoStageCase { "ir8193_blocks100", 8193, 128, 8192, { 100 } },
        TwoStageCase { "ir16385_blocks1000", 16385, 1024, 8192, { 1000 } },
        TwoStageCase { "ir24577_threePartitionsOfLongBlocks", 24577, 256, 4096, { 256 } },
        // Host blocks beyond 16384 samples: FFT lengths up to 65536 points.
        TwoStageCase { "hostBlock20000_head32768", 70000, 32768, 8192, { 20000 }, true }),
    [] (const ::testing::TestParamInfo<TwoStageCase>& info) { return std::string (info.param.name); });

TEST (MultiThreadedFFTConvolver, TailHandOverNeverLosesOrCorruptsWork)
{
    // Tiny host blocks against a long tail stage: the audio side reaches every hand-over as fast as it can,
    // so it must wait for the background work instead of taking a half-written tail output.
    const auto ir = convtest::randomImpulseResponse (60000, 21);
    const auto input = convtest::randomSignal (90000, 22);
    const auto expected = convtest::directConvolution (input, ir);

    MultiThreadedFFTConvolver threaded;
    // A 1024-sample tail block fills after 64 calls of 16 samples, which happens 87 times over
    // this input.
    ASSERT_TRUE (threaded.init (16, 1024, ir.data(), ir.size()));
    EXPECT_LT (convtest::maxAbsDifference (runInBlocks (threaded, input, { 16 }), expected), 1e-4);
}

// Several convolvers share one set of partitioned responses, each with its own input history sized for
// the longest: playing one, and switching to another mid-stream, sounds exactly as a convolver built
// for that response alone and started at the switch (whose stages come from the same partitions).
TEST (TwoStageFFTConvolver, SharedPartitionsPlayAsOwnOnesAndSwitchWithoutLeftovers)
{
    struct Case
    {
        const char* name;
        // Lengths and the switch position are in samples. Each switchAt falls inside a head block,
        // such as 333 = 5 * 64 + 13, so the switch happens with a partly filled block.
        size_t head, tail, longest, other, switchAt;
    };

    const Case cases[] = {
        { "head only to head only", 64, 256, 200, 100, 333 },
        { "both tail stages to head only", 64, 256, 2000, 50, 1000 },
        { "head only to both tail stages", 128, 1024, 5000, 9, 700 },
        { "between lengths with both tail stages", 32, 512, 4000, 1500, 2049 },
    };

    const auto input = convtest::randomSignal (12000, 31);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto longIr = convtest::randomImpulseResponse (c.longest, 32);
        const auto otherIr = convtest::randomImpulseResponse (c.other, 33);

        fftconvolver::TwoStageFFTConvolver::Partitions longest, other;
        ASSERT_TRUE (longest.build (c.head, c.tail, longIr.data(), longIr.size()));
        ASSERT_TRUE (other.build (c.head, c.tail, otherIr.data(), otherIr.size()));

        MultiThreadedFFTConvolver shared;
        // The state is sized once, for the longest response, and serves both sets of partitions
        // from here on.
        shared.prepareState (longest);

        // Each pair is played in both directions on the same convolver. The second pass begins
        // with the partitions that ended the first, so use() must start from an empty history even
        // when given the ones already playing.
        for (const auto* first : { &longest, &other })
        {
            const auto* second = first == &longest ? &other : &longest;
            const auto& firstIr = first == &longest ? longIr : otherIr;
            const auto& secondIr = first == &longest ? otherIr : longIr;

            ASSERT_TRUE (shared.use (*first));
            std::vector<float> out (input.size());
            shared.process (input.data(), out.data(), c.switchAt);
            ASSERT_TRUE (shared.use (*second));
            shared.process (input.data() + c.switchAt, out.data() + c.switchAt, input.size() - c.switchAt);

            // The second reference convolver sees no input from before the switch, so the first
            // response must stop there rather than ring on.
            fftconvolver::TwoStageFFTConvolver before, after;
            ASSERT_TRUE (before.init (c.head, c.tail, firstIr.data(), firstIr.size()));
            ASSERT_TRUE (after.init (c.head, c.tail, secondIr.data(), secondIr.size()));
            std::vector<float> expected (input.size());
            before.process (input.data(), expected.data(), c.switchAt);
            after.process (input.data() + c.switchAt, expected.data() + c.switchAt, input.size() - c.switchAt);

            // Exact equality is asked for, without a tolerance: both sides run the same partitions
            // over calls of the same lengths.
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ (out[i], expected[i]) << i;
        }

        // Partitions that do not fit the state are refused, and the playing ones stay.
        const auto longerIr = convtest::randomImpulseResponse (c.longest + 2 * c.tail, 34);
        // One set is too long (in the first case 200 + 2 * 256 = 712 taps, needing tail stages
        // that 200 taps do not). The other is short enough but has a doubled head block.
        fftconvolver::TwoStageFFTConvolver::Partitions longer, otherBlocks;
        ASSERT_TRUE (longer.build (c.head, c.tail, longerIr.data(), longerIr.size()));
        ASSERT_TRUE (otherBlocks.build (c.head * 2, c.tail, otherIr.data(), otherIr.size()));
        EXPECT_FALSE (shared.use (longer));
        EXPECT_FALSE (shared.use (otherBlocks));
    }
}
