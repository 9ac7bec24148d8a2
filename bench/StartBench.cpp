// Start-up time of the program on the bundled sample: from starting `strevane` to the end of its
// first frame (the program is run with -quitafterframe:1 from a folder of its own, headless,
// and the whole run is timed, exit included). The warm start runs with a shader cache that an
// untimed run has filled (a cache folder of this benchmark's own); the cold start runs with
// the cache disabled, as on a machine that has never run the program. BM_ColdStart reports its
// time as a multiple of the warm start measured before it in the same process ("x_warm").
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Folders {
    fs::path run;   // the working folder of the runs, holding a copy of the sample
    fs::path cache; // the warm runs' shader cache
    Folders() {
        char pattern[] = "/tmp/strevane-startbench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) {
            run = fs::path(pattern) / "run";
            cache = fs::path(pattern) / "cache";
            fs::create_directories(run);
            fs::create_directories(cache);
            fs::copy_file(fs::path(STREVANE_SOURCE_DIR) / "samples/drain.field",
                          run / "drain.field");
        }
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(run.parent_path(), ec);
    }
};

Folders& GetFolders() {
    static Folders f;
    return f;
}

/// Runs the program to its first frame; the wall time in seconds, negative on failure.
double RunToFirstFrame(bool coldCache) {
    const Folders& f = GetFolders();
    const std::string cache =
        coldCache ? "MESA_SHADER_CACHE_DISABLE=true" : "MESA_SHADER_CACHE_DIR=" + f.cache.string();
    const std::string command = "cd " + f.run.string() + " && env -u DISPLAY " +
                                "-u MESA_SHADER_CACHE_DISABLE SDL_VIDEODRIVER=offscreen " + cache +
                                " " + STREVANE_BINARY +
                                " -quitafterframe:1 -file drain.field > /dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rc == 0 ? seconds : -1.0;
}

double g_warmSeconds = 0.0;

void Run(benchmark::State& state, bool cold) {
    if (!cold && RunToFirstFrame(false) < 0.0) { // fills the cache
        state.SkipWithError("the program failed");
        return;
    }
    double total = 0.0;
    for (auto _ : state) {
        const double s = RunToFirstFrame(cold);
        if (s < 0.0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    const double mean = total / double(state.iterations());
    if (!cold) {
        g_warmSeconds = mean;
    } else if (g_warmSeconds > 0.0) {
        state.counters["x_warm"] = mean / g_warmSeconds;
    }
}

void BM_WarmStart(benchmark::State& state) { Run(state, false); }
void BM_ColdStart(benchmark::State& state) { Run(state, true); }

} // namespace

BENCHMARK(BM_WarmStart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdStart)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
