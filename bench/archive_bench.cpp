// Opening hostile library archives through the real processor's file manager: how long the message
// thread is held, and how many bytes the open writes.
//
// The archives are generated once into the temporary folder (never kept in the repository):
//   zero4g      3.9 MB, one entry of 4,000,000,000 zero bytes (refused by the expansion budget)
//   zero4g-pad  the same entry beside 40 MB of stored noise, which brings it within the budget, so
//               that the 4 GB are written (needs that much free on the temporary folder's disk)
//   many65k     65,000 entries of 16 bytes (refused by the entry-count budget)
//   many49k     49,000 entries of 16 bytes (within the budget, so all are written)
//
// Counters: open_ms (the openFile call itself), stall_ms (the longest the message thread was held by
// one message until the open had its outcome, the call included), total_ms (until the outcome),
// written_MB (bytes the process wrote meanwhile, from /proc/self/io), left_MB (what the open left in
// the program's temporary folder).
#include <benchmark/benchmark.h>

#include "BenchFolders.h"

#include "foundation/Folders.h"
#include "processor/ZKAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <fstream>
#include <string>

namespace
{
juce::File benchRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvalinthrop_archive_bench");
}

// count bytes of zeros, read in any pieces.
class ZeroStream : public juce::InputStream
{
public:
    explicit ZeroStream (juce::int64 count) : length (count) {}
    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 p) override { position = juce::jlimit ((juce::int64) 0, length, p); return true; }
    int read (void* dest, int wanted) override
    {
        const auto n = (int) juce::jmin ((juce::int64) wanted, length - position);
        memset (dest, 0, (size_t) juce::jmax (0, n));
        position += juce::jmax (0, n);
        return juce::jmax (0, n);
    }

private:
    juce::int64 length, position = 0;
};

juce::File archive (const juce::String& name)
{
    const auto file = benchRoot().getChildFile (name + ".zklibrary");
    if (file.existsAsFile())
        return file;

    juce::ZipFile::Builder builder;
    const auto now = juce::Time::getCurrentTime();
    const auto small = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
            builder.addEntry (new juce::MemoryInputStream ("sixteen bytes..\n", 16, true), 0,
                              "Lib/f" + juce::String (i).paddedLeft ('0', 5) + ".txt", now);
    };

    if (name.startsWith ("zero4g"))
    {
        builder.addEntry (new ZeroStream (4000000000LL), 9, "Lib/big.wav", now);
        if (name == "zero4g-pad")
        {
            juce::MemoryBlock noise (40 << 20);
            juce::Random random (1);
            random.fillBitsRandomly (noise.getData(), noise.getSize());
            builder.addEntry (new juce::MemoryInputStream (noise, true), 0, "Lib/noise.wav", now);
        }
    }
    else
    {
        small (name == "many65k" ? 65000 : 49000);
    }

    file.getParentDirectory().createDirectory();
    const auto part = file.getSiblingFile (file.getFileName() + ".part");
    {
        juce::FileOutputStream out (part);
        out.truncate();
        builder.writeToStream (out, nullptr);
    }
    part.moveFileTo (file);
    return file;
}

juce::int64 bytesWrittenByProcess()
{
    std::ifstream io ("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

juce::int64 sizeBelow (const juce::File& folder)
{
    juce::int64 total = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    return total;
}

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// Args: 0 zero4g, 1 zero4g-pad, 2 many65k, 3 many49k.
void BM_OpenHostileArchive (benchmark::State& state)
{
    static const char* names[] = { "zero4g", "zero4g-pad", "many65k", "many49k" };
    const juce::String name = names[state.range (0)];
    state.SetLabel (name.toStdString());
    const auto file = archive (name);

    const auto scratch = benchRoot().getChildFile ("scratch");
    scratch.deleteRecursively();
    scratch.createDirectory();
    useScratchFolders (scratch);

    auto processor = std::make_unique<ZKAudioProcessor>();
    auto& files = processor->fileManager;
    double open = 0, stall = 0, total = 0;
    juce::int64 written = 0, left = 0;

    for (auto _ : state)
    {
        const auto temp = getTempFolder();
        const auto before = bytesWrittenByProcess();
        const auto start = nowMs();
        files.openFile (juce::URL (file), false, false, ZKFileManager::originUser);
        open = nowMs() - start;
        stall = open;

        // Until the open has its outcome, each turn of the message loop timed.
        while (files.isOpeningArchive())
        {
            const auto turn = nowMs();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            stall = juce::jmax (stall, nowMs() - turn - 1.0);
        }

        total = nowMs() - start;
        written = bytesWrittenByProcess() - before;
        left = sizeBelow (temp);
        temp.deleteRecursively();
        temp.createDirectory();
    }

    state.counters["open_ms"] = open;
    state.counters["stall_ms"] = stall;
    state.counters["total_ms"] = total;
    state.counters["written_MB"] = (double) written / 1.0e6;
    state.counters["left_MB"] = (double) left / 1.0e6;

    processor.reset();
    scratch.deleteRecursively();
}
BENCHMARK (BM_OpenHostileArchive)->DenseRange (0, 3)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
