#pragma once
// Compiling and linking many GL programs at once. The driver compiles and links on the thread
// of the context that asks, one program after another; worker threads with contexts of their
// own that share objects with the device's context do it side by side (on llvmpipe, 47
// programs of one effect: about a third of the time with 8 workers). The programs they build
// are objects of the shared group and serve the device's context like its own.
#include <memory>
#include <string>
#include <vector>

namespace gfx {

struct ProgramSource {
    std::string vertex, fragment;
};

struct BuiltProgram {
    unsigned program = 0; ///< 0 when a stage or the link failed
    std::string vertexLog, fragmentLog, linkLog;
};

class ProgramCompiler {
public:
    /// Up to `workers` threads with EGL contexts sharing objects with the EGL context current
    /// on the calling thread; null when that is not an EGL context or no context can be made.
    static std::unique_ptr<ProgramCompiler> Create(unsigned workers);
    /// Ends the workers and their contexts (the programs they built stay).
    ~ProgramCompiler();
    ProgramCompiler(const ProgramCompiler&) = delete;
    ProgramCompiler& operator=(const ProgramCompiler&) = delete;

    /// Compiles and links every source on the workers; returns when all are done, with the
    /// programs (owned by the caller) and their logs in the order of `sources`.
    std::vector<BuiltProgram> Build(const std::vector<ProgramSource>& sources);

    unsigned WorkerCount() const;

    struct Impl;

private:
    explicit ProgramCompiler(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

/// The same on the calling thread's current context: every compile and link is issued before
/// the first status query, so that a driver that compiles in the background may overlap them.
std::vector<BuiltProgram> BuildProgramsHere(const std::vector<ProgramSource>& sources);

} // namespace gfx
