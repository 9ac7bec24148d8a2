// The image-velocimetry sequence project on llvmpipe (headless, EGL), run from the build folder.
//
// BM_SeqStep   a 512 x 512 sequence of three pairs stepped at "Sequence Speed" 100: the time of
//              one step of the project (UpdateField: the next pair's two images decoded and
//              loaded, the field measured), beside decoding the same two images into a bare
//              velocimetry object and PIV::Process alone, alternated in the same process.
//              Counters: step_ms, baseline_ms, ratio = step / baseline (target <= 1.2).
#include "numerics/PIV/PIV.h"
#include "numerics/PIV/SyntheticImages.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/HeadlessContext.h"
#include "platform/os/Debug.h"
#include "platform/os/Modal.h"
#include "projects/ParticleSystem2DFile.h"
#include "tests/support/GLTest.h"
#include "tests/support/particles/ParticleFixture.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSize = 512;
constexpr int kPairs = 3;

struct Scene {
    std::unique_ptr<gfx::HeadlessContext> context;
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<particles::MediaFolder> media;
    std::unique_ptr<ParticleSystem2DFile> project;
    std::unique_ptr<PIV> bare;
    std::vector<std::pair<std::string, std::string>> pairs;
    os::HeadlessModal modal;
};

Scene* TheScene() {
    static Scene* scene = [] {
        auto* s = new Scene();
        std::string error;
        if (!gltest::CreateHeadlessDevice(64, 64, &s->context, &s->device, &error)) {
            std::fprintf(stderr, "no device: %s\n", error.c_str());
            return static_cast<Scene*>(nullptr);
        }
        os::SetDebugTraceSink([](std::string_view) {});
        os::SetModal(&s->modal);
        const fs::path source = fs::current_path();
        s->media = std::make_unique<particles::MediaFolder>();
        const fs::path dir(s->media->path());
        for (const char* folder : {"Media", "MEDIA"}) {
            fs::create_directories(dir / folder);
            fs::copy_file(source / "media" / "blackArrowPIV.dds", dir / folder / "blackArrowPIV.dds",
                          fs::copy_options::overwrite_existing);
        }
        fs::create_directory_symlink(fs::absolute(source / "ui"), dir / "ui");
        std::ofstream list(dir / "bench.seq");
        list << kPairs << "\n.\n";
        for (int i = 0; i < kPairs; ++i) {
            piv::ParticleRecipe r;
            r.size = kSize;
            r.seed = 3u + unsigned(i);
            const auto pair = piv::MakeParticleImagePair(r, piv::UniformShift(1.0 + 0.5 * i, 0.5));
            const std::string a = (dir / ("b" + std::to_string(i) + "a.png")).string();
            const std::string b = (dir / ("b" + std::to_string(i) + "b.png")).string();
            piv::SaveImagePair(pair, a, b);
            s->pairs.emplace_back(a, b);
            list << fs::path(a).filename().string() << " " << fs::path(b).filename().string() << "\n";
        }
        list.close();
        const gfx::SurfaceDesc bb = s->device->GetBackBufferDesc();
        s->project = std::make_unique<ParticleSystem2DFile>();
        if (FAILED(s->project->OnCreateDevice(s->device.get(), &bb)) ||
            FAILED(s->project->OnResetDevice(s->device.get(), &bb)) ||
            !s->project->LoadProject((dir / "bench.seq").string().c_str())) {
            std::fprintf(stderr, "the project did not load\n");
            return static_cast<Scene*>(nullptr);
        }
        s->bare = std::make_unique<PIV>();
        s->bare->SetVectorLength(s->project->GetVectorLength());
        if (FAILED(s->bare->Load2PIVImages_Unsafe(s->device.get(), s->pairs[0].first.c_str(),
                                                  s->pairs[0].second.c_str())) ||
            FAILED(s->bare->OnCreateDevice(s->device.get(), &bb)) ||
            FAILED(s->bare->OnResetDevice(s->device.get(), &bb))) {
            std::fprintf(stderr, "the bare velocimetry did not load\n");
            return static_cast<Scene*>(nullptr);
        }
        return s;
    }();
    return scene;
}

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

void BM_SeqStep(benchmark::State& state) {
    Scene* s = TheScene();
    if (s == nullptr) {
        state.SkipWithError("no scene");
        return;
    }
    gfx::Device* dev = s->device.get();
    ParticleSystem2DFile& p = *s->project;
    p.GetSettingsDialog().GetSlider(ParticleSystem2DFile::IDC_SPEED)->SetValue(100);
    p.OnGUIEvent(0, ParticleSystem2DFile::IDC_SPEED,
                 p.GetSettingsDialog().GetControl(ParticleSystem2DFile::IDC_SPEED));
    p.SetSequencePaused(false);
    p.UpdateField(); // pair 0 becomes current; every later call loads and measures one pair
    int next = 1;
    std::vector<double> steps, bases;
    for (auto _ : state) {
        dev->Finish();
        auto t0 = Clock::now();
        p.UpdateField();
        dev->Finish();
        const double step = Seconds(t0);
        const auto& pair = s->pairs[std::size_t(next)];
        next = (next + 1) % kPairs;
        t0 = Clock::now();
        s->bare->Load2PIVImages_Unsafe(dev, pair.first.c_str(), pair.second.c_str());
        s->bare->Process(dev);
        dev->Finish();
        const double base = Seconds(t0);
        steps.push_back(step);
        bases.push_back(base);
        state.SetIterationTime(step);
    }
    std::sort(steps.begin(), steps.end());
    std::sort(bases.begin(), bases.end());
    const double step = steps[steps.size() / 2], base = bases[bases.size() / 2];
    state.counters["step_ms"] = step * 1e3;
    state.counters["baseline_ms"] = base * 1e3;
    state.counters["ratio"] = step / base;
}

BENCHMARK(BM_SeqStep)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
