#pragma once
// An OpenGL 4.5 core context without a window, for tests and offscreen runs: EGL on the
// surfaceless platform (or a device platform), with a 1x1 pbuffer as the last resort.
#include <memory>
#include <string>

namespace gfx {

class HeadlessContext {
public:
    /// Creates the context and makes it current; null (and *pError) on failure.
    static std::unique_ptr<HeadlessContext> Create(std::string* pError = nullptr);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    bool MakeCurrent();
    /// "EGL surfaceless, <GL_RENDERER>" etc.
    const std::string& Description() const { return m_description; }

private:
    HeadlessContext() = default;
    void* m_display = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr;
    std::string m_description;
};

} // namespace gfx
