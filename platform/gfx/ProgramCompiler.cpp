/*
 * Builds batches of GL programs, either on the calling thread or on worker threads whose EGL
 * contexts share objects with the caller's. Create starts the workers and waits until each has
 * tried to set up its context; Build then publishes a batch under the mutex and blocks until the
 * live workers finish it. Workers claim sources through an atomic index and write each result at
 * its source's position. A program that fails comes back as 0 with its logs.
 */
#include "platform/gfx/ProgramCompiler.h"

#include "platform/gfx/GLInfoLog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <mutex>
#include <thread>

namespace gfx {

std::string ReadGLInfoLog(unsigned object, bool program) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    // The reported length counts the terminating zero, so 1 also means an empty log.
    if (length <= 1) {
        return {};
    }
    std::string log(static_cast<std::size_t>(length), '\0');
    if (program) {
        glGetProgramInfoLog(object, length, nullptr, log.data());
    } else {
        glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    // Cuts the string at the first zero: a reported length of 12 normally leaves 11 characters.
    log.resize(std::strlen(log.c_str()));
    return log;
}

namespace {

// Does not ask for the compile status, since that query can make the driver wait for the compile
// to end. GL reads the source up to its terminating zero.
GLuint StartShader(GLenum type, const std::string& source) {
    GLuint s = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    return s;
}

/// Collects the logs and status of a program whose compiles and link were issued; deletes the
/// shaders, and the program too when it failed.
void Finish(GLuint vs, GLuint fs, GLuint program, BuiltProgram& out) {
    GLint vsOk = 0, fsOk = 0, linked = 0;
    glGetShaderiv(vs, GL_COMPILE_STATUS, &vsOk);
    glGetShaderiv(fs, GL_COMPILE_STATUS, &fsOk);
    out.vertexLog = ReadGLInfoLog(vs, false);
    out.fragmentLog = ReadGLInfoLog(fs, false);
    // When a stage failed, linked stays 0: the link log is left untouched and the program is
    // deleted below.
    if (vsOk == GL_TRUE && fsOk == GL_TRUE) {
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        out.linkLog = ReadGLInfoLog(program, true);
    }
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (linked == GL_TRUE) {
        out.program = program;
    } else {
        glDeleteProgram(program);
        out.program = 0;
    }
}

// Waits for its own program before returning; the pool gains its speed from several workers doing
// this at once.
void BuildOne(const ProgramSource& source, BuiltProgram& out) {
    GLuint vs = StartShader(GL_VERTEX_SHADER, source.vertex);
    GLuint fs = StartShader(GL_FRAGMENT_SHADER, source.fragment);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program); // fails harmlessly when a stage did not compile
    Finish(vs, fs, program, out);
}

bool HasExtension(const char* list, const char* name) {
    if (!list) {
        return false;
    }
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) {
            return true;
        }
    }
    return false;
}

} // namespace

// Issues the whole batch before asking for any status, so a driver that compiles in the background
// can work on many programs together. The second loop keeps the order, so out[i] belongs to
// sources[i]. Needs a current context on this thread.
std::vector<BuiltProgram> BuildProgramsHere(const std::vector<ProgramSource>& sources) {
    struct Pending {
        GLuint vs, fs, program;
    };
    std::vector<Pending> pending;
    pending.reserve(sources.size());
    for (const ProgramSource& s : sources) {
        Pending p{StartShader(GL_VERTEX_SHADER, s.vertex),
                  StartShader(GL_FRAGMENT_SHADER, s.fragment), glCreateProgram()};
        glAttachShader(p.program, p.vs);
        glAttachShader(p.program, p.fs);
        glLinkProgram(p.program);
        pending.push_back(p);
    }
    std::vector<BuiltProgram> out(sources.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Finish(pending[i].vs, pending[i].fs, pending[i].program, out[i]);
    }
    return out;
}

// State shared by the calling thread and the workers. The mutex guards the counters, the stop flag
// and the batch pointers; workers read through those pointers without the lock only while Build is
// blocked waiting for them.
struct ProgramCompiler::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext shared = EGL_NO_CONTEXT;
    bool surfaceless = false;
    struct Worker {
        EGLContext context = EGL_NO_CONTEXT;
        EGLSurface surface = EGL_NO_SURFACE;
        bool alive = false; // its context is current on its thread
        std::thread thread;
    };
    // Must not be resized once threads run, because each thread holds a reference to its element.
    std::vector<Worker> workers;

    std::mutex mutex;
    // wake tells workers of a new batch or a stop; done tells the waiting caller that a worker has
    // started or a batch has ended.
    std::condition_variable wake, done;
    unsigned started = 0;         // workers that have tried to make their context
    unsigned alive = 0;           // ... and succeeded
    std::uint64_t generation = 0; // one per batch
    unsigned busy = 0;            // workers still on the current batch
    bool stop = false;
    const std::vector<ProgramSource>* sources = nullptr;
    std::vector<BuiltProgram>* results = nullptr;
    // Runs past the end of the batch, as each live worker claims one index too many before it
    // quits: 3 sources and 2 workers leave it at 5.
    std::atomic<std::size_t> next{0};

    /// Makes the worker's context on its own thread (so that all are made side by side) and
    /// makes it current there; false when any step fails.
    bool MakeContext(Worker& w) {
        static const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                         4,
                                         EGL_CONTEXT_MINOR_VERSION,
                                         5,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                         EGL_NONE};
        if (!eglBindAPI(EGL_OPENGL_API)) { // per thread
            return false;
        }
        // Sharing with the caller's context is what makes programs linked here usable there. On a
        // later failure the context stays in w, and Run destroys it.
        w.context = eglCreateContext(display, config, shared, attribs);
        if (w.context == EGL_NO_CONTEXT) {
            return false;
        }
        if (!surfaceless) {
            const EGLint pbuffer[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
            w.surface = eglCreatePbufferSurface(display, config, pbuffer);
            if (w.surface == EGL_NO_SURFACE) {
                return false;
            }
        }
        return eglMakeCurrent(display, w.surface, w.surface, w.context) == EGL_TRUE;
    }

    // Thread body of a worker. A failed setup is still counted in started, since Create waits for
    // every worker, and then goes directly to the cleanup at the end.
    void Run(Worker& w) {
        const bool ok = MakeContext(w);
        std::unique_lock lock(mutex);
        w.alive = ok;
        alive += ok ? 1 : 0;
        ++started;
        done.notify_all();
        // Generation also starts at 0, so the first batch, number 1, is seen as new. Comparing
        // numbers makes a worker join a batch once and ignore spurious wakeups.
        std::uint64_t seen = 0;
        while (ok) {
            wake.wait(lock, [&] { return stop || generation != seen; });
            if (stop) {
                break;
            }
            seen = generation;
            // Builds run without the lock; holding it would make the workers take turns.
            lock.unlock();
            for (std::size_t i; (i = next++) < sources->size();) {
                BuildOne((*sources)[i], (*results)[i]);
            }
            // Every object the batch made is complete before the device's context uses it.
            glFinish();
            lock.lock();
            // The last worker to finish releases Build, after which the batch's sources and
            // results must no longer be touched.
            if (--busy == 0) {
                done.notify_all();
            }
        }
        lock.unlock();
        // The context is released on the thread where it is current, so the destroy calls below
        // can take effect at once.
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (w.surface != EGL_NO_SURFACE) {
            eglDestroySurface(display, w.surface);
        }
        if (w.context != EGL_NO_CONTEXT) {
            eglDestroyContext(display, w.context);
        }
    }

    ~Impl() {
        {
            // Setting the flag under the mutex keeps a worker from checking it, missing the
            // notification and then sleeping for good. The joins must end before the members the
            // threads use are destroyed.
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        for (Worker& w : workers) {
            if (w.thread.joinable()) {
                w.thread.join();
            }
        }
    }
};

ProgramCompiler::ProgramCompiler(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, because unique_ptr needs that to delete it.
ProgramCompiler::~ProgramCompiler() = default;

// Reads without the lock because the count no longer changes once Create has returned.
unsigned ProgramCompiler::WorkerCount() const { return m_impl->alive; }

std::unique_ptr<ProgramCompiler> ProgramCompiler::Create(unsigned workers) {
    EGLContext shared = eglGetCurrentContext();
    EGLDisplay display = eglGetCurrentDisplay();
    if (workers == 0 || shared == EGL_NO_CONTEXT || display == EGL_NO_DISPLAY) {
        return nullptr; // not an EGL context (a GLX window, say): the caller compiles itself
    }
    EGLint configId = 0;
    EGLConfig config = nullptr;
    EGLint count = 0;
    // Looks up the caller's own config so that the worker contexts are compatible with the one
    // they share with. If that yields nothing, count stays 0 and any desktop GL config is tried.
    if (eglQueryContext(display, shared, EGL_CONFIG_ID, &configId) && configId != 0) {
        const EGLint byId[] = {EGL_CONFIG_ID, configId, EGL_NONE};
        eglChooseConfig(display, byId, &config, 1, &count);
    }
    if (count < 1) {
        const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (!eglChooseConfig(display, any, &config, 1, &count) || count < 1) {
            return nullptr;
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->config = config;
    impl->shared = shared;
    impl->surfaceless =
        HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context");
    impl->workers.resize(workers);
    // Threads use the plain pointer because the Impl stays at the same address when its unique_ptr
    // is moved into the result.
    Impl* raw = impl.get();
    for (Impl::Worker& w : impl->workers) {
        w.thread = std::thread([raw, &w] { raw->Run(w); });
    }
    {
        std::unique_lock lock(raw->mutex);
        raw->done.wait(lock, [&] { return raw->started == workers; });
    }
    // Some workers may fail: 4 requested with 3 alive still gives a working pool of 3.
    if (raw->alive == 0) {
        return nullptr; // the destructor joins the threads
    }
    return std::unique_ptr<ProgramCompiler>(new ProgramCompiler(std::move(impl)));
}

// Blocks until the batch is done, with results in source order. Calls must not overlap, because
// Impl holds one batch at a time and the wait below lets go of the mutex.
std::vector<BuiltProgram> ProgramCompiler::Build(const std::vector<ProgramSource>& sources) {
    std::vector<BuiltProgram> results(sources.size());
    if (sources.empty()) {
        return results;
    }
    Impl& m = *m_impl;
    // What the calling context has issued reaches the share group before the workers start.
    glFlush();
    std::unique_lock lock(m.mutex);
    m.sources = &sources;
    m.results = &results;
    // The index, the pointers and the busy count are set before the generation changes, all under
    // the lock, so a woken worker sees a complete batch. Only live workers are counted, as the
    // others never report back.
    m.next = 0;
    m.busy = m.alive;
    ++m.generation;
    m.wake.notify_all();
    m.done.wait(lock, [&] { return m.busy == 0; });
    m.sources = nullptr;
    m.results = nullptr;
    return results;
}

} // namespace gfx
