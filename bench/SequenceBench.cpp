// Streaming of ".3dseq" frames.
//
// BM_SequenceStream: the loader's look-ahead reads (header check, read, widening of three half
// floats to four) beside a plain fread of the same files, timed alternately in the same
// iterations so both see the same page-cache state. Reports frames per second of each and
// their ratio (stream time / plain read time; 1 means the stream is limited by the read).
// widen_over_read: the same frame's values read from memory (an in-memory file, so neither
// system calls nor the page cache) and widened into a slot, over the plain read: the share of
// the stream that is the widening itself.
//
// BM_SequenceFrameTime: the project's frame move (advection of 256^2 particles and their
// drawing) while the sequence plays and streams (a frame switch every other frame move, the
// loader thread reading and the main thread uploading 64^3 half frames), alternated with the
// same project paused (a still field); reports the ratio of the two frame times.
#include "projects/FieldLoader3DSeq.h"
#include "projects/ParticleSystem3DSeq.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/os/Memory.h"
#include "tests/support/GLTest.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 8;

/// The element reader of the field loader, for timing the widening alone.
struct ElementReader : FieldLoader3D {
    using FieldLoader3D::ReadElements;
};

struct Sequence {
    fs::path dir;
    std::string seq;
    std::uint64_t frameBytes = 0;
};

Sequence WriteSequence(int n) {
    Sequence s;
    s.dir = fs::temp_directory_path() / ("strevane_seqbench_" + std::to_string(::getpid()) + "_" + std::to_string(n));
    fs::create_directories(s.dir);
    std::vector<math::Float16> values(std::size_t(n) * n * n * 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = math::Float32To16(float(i % 97) * 0.01f);
    }
    for (int f = 0; f < kFrames; ++f) {
        std::ofstream out(s.dir / ("f" + std::to_string(f) + ".field"), std::ios::binary);
        const std::int32_t header[6] = {n, n, n, 3, 16, 1};
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * 2));
    }
    s.seq = (s.dir / "run.3dseq").string();
    std::ofstream(s.seq) << "0\n" << kFrames - 1 << "\n1\n.\nf%d.field\n";
    s.frameBytes = std::uint64_t(n) * n * n * 8;
    return s;
}

void BM_SequenceStream(benchmark::State& state) {
    const int n = int(state.range(0));
    const Sequence s = WriteSequence(n);
    FieldLoader3DSeq loader;
    // Four memory slots and three textures: a ring, so every step reads a frame.
    const std::uint64_t memory = (500ull << 20) + 4 * s.frameBytes + 1;
    loader.SetAvailableMemorySource([memory] { return memory; });
    const std::uint64_t oldBudget = os::TextureMemoryBudget();
    os::SetTextureMemoryBudget(6 * s.frameBytes);
    if (FAILED(loader.Load(s.seq, nullptr))) {
        state.SkipWithError("the sequence did not load");
        return;
    }
    os::SetTextureMemoryBudget(oldBudget);
    std::vector<std::uint8_t> plain(std::size_t(s.frameBytes) * 3 / 4 + 24);
    // One frame's values in memory, and a slot-sized target for widening them.
    const std::size_t count = std::size_t(n) * n * n;
    std::vector<std::uint8_t> values(count * 6), widened;
    if (std::FILE* f = std::fopen((s.dir / "f0.field").c_str(), "rb")) {
        std::fseek(f, 24, SEEK_SET);
        benchmark::DoNotOptimize(std::fread(values.data(), 1, values.size(), f));
        std::fclose(f);
    }
    double streamSeconds = 0.0, readSeconds = 0.0, widenSeconds = 0.0;
    std::int64_t frames = 0;
    int plainFrame = 0;
    for (auto _ : state) {
        loader.NextFrame();
        const auto t0 = Clock::now();
        if (loader.CheckPrefetch()) {
            loader.LoadPendingFrame();
            ++frames;
        }
        const auto t1 = Clock::now();
        std::FILE* f = std::fopen((s.dir / ("f" + std::to_string(plainFrame) + ".field")).c_str(), "rb");
        if (f != nullptr) {
            benchmark::DoNotOptimize(std::fread(plain.data(), 1, plain.size(), f));
            std::fclose(f);
        }
        plainFrame = (plainFrame + 1) % kFrames;
        const auto t2 = Clock::now();
        if (std::FILE* m = fmemopen(values.data(), values.size(), "rb")) {
            benchmark::DoNotOptimize(ElementReader::ReadElements(m, count, 3, 1, widened));
            std::fclose(m);
        }
        const auto t3 = Clock::now();
        streamSeconds += std::chrono::duration<double>(t1 - t0).count();
        readSeconds += std::chrono::duration<double>(t2 - t1).count();
        widenSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["stream_frames_per_s"] = streamSeconds > 0 ? double(frames) / streamSeconds : 0.0;
    state.counters["read_frames_per_s"] =
        readSeconds > 0 ? double(state.iterations()) / readSeconds : 0.0;
    state.counters["stream_over_read"] =
        frames > 0 && readSeconds > 0 ? (streamSeconds / double(frames)) / (readSeconds / double(state.iterations()))
                                      : 0.0;
    state.counters["widen_over_read"] = readSeconds > 0 ? widenSeconds / readSeconds : 0.0;
    fs::remove_all(s.dir);
}
BENCHMARK(BM_SequenceStream)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_SequenceFrameTime(benchmark::State& state) {
    const Sequence s = WriteSequence(64);
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::string error;
    if (!gltest::CreateHeadlessDevice(512, 512, &context, &device, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        // A ring of three textures over four slots, so that playing streams every frame.
        const std::uint64_t oldBudget = os::TextureMemoryBudget();
        os::SetTextureMemoryBudget(6 * s.frameBytes);
        ParticleSystem3DSeq p;
        p.SetParticleCount(256, 256);
        gfx::SurfaceDesc desc;
        desc.Width = desc.Height = 512;
        const bool ok = SUCCEEDED(p.OnCreateDevice(device.get(), &desc)) &&
                        SUCCEEDED(p.OnResetDevice(device.get(), &desc)) && p.LoadProject(s.seq.c_str());
        os::SetTextureMemoryBudget(oldBudget);
        if (!ok) {
            state.SkipWithError("the sequence project did not load");
            return;
        }
        p.SetStepSize(0.01f);
        p.SetAdvect(true);
        p.SetLoop(true);
        p.SetFrameDuration(0.02f);
        p.OnFrameMove(device.get(), 0.0, 0.01f);
        auto frame = [&](float elapsed) {
            const auto t0 = Clock::now();
            p.OnFrameMove(device.get(), 0.0, elapsed);
            p.OnFrameRender(device.get(), 0.0, elapsed);
            device->Finish();
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        double playing = 0.0, paused = 0.0;
        int switches = 0;
        for (auto _ : state) {
            const int before = p.GetSequenceIndex();
            p.Play();
            playing += frame(0.01f);
            switches += p.GetSequenceIndex() != before ? 1 : 0;
            p.Pause();
            paused += frame(0.0f);
        }
        state.counters["frame_switches"] = double(switches);
        state.counters["streaming_over_paused"] = paused > 0 ? playing / paused : 0.0;
        p.OnLostDevice();
        p.OnDestroyDevice();
    }
    fs::remove_all(s.dir);
}
BENCHMARK(BM_SequenceFrameTime)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
