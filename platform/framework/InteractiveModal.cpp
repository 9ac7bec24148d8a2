/*
 * Runs message boxes, a file browser and a colour picker on one shared nested loop. Each dialog
 * keeps its state in local variables and hands RunLoop a lambda that draws one ImGui frame and
 * changes those locals. When the lambda returns false or the window is closed, the loop ends and
 * the dialog turns the locals into its return value. The file dialog has a second path that skips
 * the loop: it starts zenity as a child process and reads the chosen path from its output.
 */
#include "platform/framework/InteractiveModal.h"

#include "platform/framework/DXUT.h"
#include "platform/framework/GuiRenderer.h"

#include <SDL2/SDL.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <epoxy/gl.h>
#include <filesystem>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to the zenity process so that the
// child inherits settings such as the display to open on.
extern char** environ;

namespace framework {

namespace {

// Works byte by byte. The cast to unsigned char matters because std::tolower is undefined for
// negative values, which bytes of non-ASCII names can have where char is signed.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return r;
}

// '*' and '?' wildcards.
bool Wildcard(const char* p, const char* s) {
    // An exhausted pattern matches only an exhausted name, so the whole name has to match and not
    // just its beginning.
    if (*p == '\0') {
        return *s == '\0';
    }
    if (*p == '*') {
        // A star either stands for nothing (the pattern moves on) or swallows one character (the
        // name moves on). For "*.txt" and "a.txt", ".txt" fails against "a.txt", so the star takes
        // the "a", and ".txt" then matches the rest.
        return Wildcard(p + 1, s) || (*s && Wildcard(p, s + 1));
    }
    return *s && (*p == '?' || *p == *s) && Wildcard(p + 1, s + 1);
}

// Splits at semicolons and spaces and drops empty pieces, so "*.bmp; *.png" gives "*.bmp" and
// "*.png". A single pattern therefore can't contain a space.
std::vector<std::string> SplitPatterns(std::string_view patterns) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : patterns) {
        if (c == ';' || c == ' ') {
            if (!cur.empty()) {
                out.push_back(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        out.push_back(cur);
    }
    return out;
}

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) {
        return false;
    }
    std::string p(path);
    std::size_t start = 0;
    // The comparison includes p.size() because a PATH ending in ':' leaves start exactly there.
    // substr then returns an empty piece, which is skipped, and the loop ends as no further ':' is
    // found.
    while (start <= p.size()) {
        const std::size_t end = p.find(':', start);
        const std::string dir =
            p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// ImVec4 holds red, green, blue, alpha in that order, so the alpha byte moves from the front to
// the end: 0x80FF0000 becomes (1, 0, 0, 0.502).
ImVec4 ArgbToVec(std::uint32_t argb) {
    return ImVec4(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                  (argb & 0xFF) / 255.0f, ((argb >> 24) & 0xFF) / 255.0f);
}

// Packs three colour floats and takes the top byte unchanged from alphaFrom. Adding 0.5 rounds to
// the nearest byte, so 0.5 becomes 128, and a byte that went through ArgbToVec comes back as the
// same value. Clamping keeps a channel from spilling into its neighbour.
std::uint32_t VecToArgb(const float c[3], std::uint32_t alphaFrom) {
    auto b = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    return (alphaFrom & 0xFF000000u) | (b(c[0]) << 16) | (b(c[1]) << 8) | b(c[2]);
}

// The Appearing condition applies position and size only when the window shows up, so the user can
// still move it although this is called every frame. A height of 0 lets ImGui fit that axis to the
// contents.
void CentreNextWindow(float w, float h) {
    const ImVec2 d = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2((d.x - w) * 0.5f, (d.y - h) * 0.5f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_Appearing);
}

// NoSavedSettings keeps these windows out of ImGui's ini file, so no stored position from an
// earlier run competes with the centring.
constexpr ImGuiWindowFlags kModalFlags =
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;

} // namespace

// One matching pattern is enough. Both sides are lowercased first, and an empty pattern list
// matches nothing.
bool MatchesFilter(std::string_view fileName, std::string_view patterns) {
    const std::string name = Lower(fileName);
    for (const std::string& p : SplitPatterns(patterns)) {
        if (Wildcard(Lower(p).c_str(), name.c_str())) {
            return true;
        }
    }
    return false;
}

// The window is borrowed: it is not destroyed here and must stay valid while a dialog runs.
InteractiveModal::InteractiveModal(SDL_Window* window) : m_window(window) {}

void InteractiveModal::RunLoop(const std::function<bool()>& frame) {
    // The object serves many dialogs in turn, so a close request from an earlier one must not end
    // this one after its first frame.
    m_closeRequested = false;
    GuiRenderer& renderer = GuiRenderer::Instance();
    renderer.FlushOpenBatch(); // a modal window may open while text or a dialog is being drawn
    gfx::Device* device = DXUTGetD3DDevice();
    if (!renderer.IsReady() && device) {
        renderer.OnCreateDevice(device);
    }
    bool running = true;
    // ImGui reads key states once per frame: a key pressed and released between two frames
    // would never count as pressed, so a release waits for the frame after its press.
    std::vector<SDL_Event> deferred;
    while (running) {
        std::vector<SDL_Scancode> pressed;
        std::vector<SDL_Event> batch;
        // Releases held back in the previous pass go to the front, ahead of newly polled events,
        // which keeps the order in which they happened.
        batch.swap(deferred);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            batch.push_back(e);
        }
        for (const SDL_Event& ev : batch) {
            if (ev.type == SDL_KEYDOWN) {
                pressed.push_back(ev.key.keysym.scancode);
            } else if (ev.type == SDL_KEYUP && std::find(pressed.begin(), pressed.end(),
                                                         ev.key.keysym.scancode) != pressed.end()) {
                // If a key goes down and up within one poll, only the press is forwarded now. In
                // the next pass the pressed list starts empty, so the release goes through then.
                deferred.push_back(ev);
                continue;
            }
            ImGui_ImplSDL2_ProcessEvent(&ev);
            if (ev.type == SDL_QUIT ||
                (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
                // The event has already been taken off SDL's queue, so code outside this loop
                // won't receive it; closeRequested() is how a caller can find out.
                m_closeRequested = true;
            }
        }
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(m_window, &w, &h);
        GLint previous = 0;
        // Saved before anything below binds another framebuffer, so that each pass can put back
        // the binding it found.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        if (device) {
            // The last frame of the program stays underneath.
            device->Present(static_cast<std::uint32_t>(std::max(1, w)),
                            static_cast<std::uint32_t>(std::max(1, h)));
        } else {
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
            glViewport(0, 0, w, h);
            glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // Fonts must be current before the frame starts.
        renderer.GetFont("Arial", 16, 400);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        // Looked up again inside the frame because the result may still be null; push and pop are
        // both guarded so that they stay paired.
        ImFont* font = renderer.GetFont("Arial", 16, 400);
        if (font) {
            ImGui::PushFont(font);
        }
        // frame() comes first in the condition, so it runs even when closing was requested. An
        // answer given in that last frame still counts.
        running = frame() && !m_closeRequested;
        if (font) {
            ImGui::PopFont();
        }
        ImGui::Render();
        // The default framebuffer: the backend's own compensation for GL_UPPER_LEFT is right here.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(m_window);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
        if (device) {
            // The clear, the binds and ImGui's backend change GL state without going through the
            // device, so it must not rely on what it last set.
            device->InvalidateState();
        }
    }
    // Releases that waited for a next frame still count, or ImGui would hold those keys down.
    if (!deferred.empty()) {
        // Reached, for example, when Enter closes a dialog in the same pass that also polled its
        // release. Without this the next dialog could start with Enter still held and miss a new
        // press.
        for (const SDL_Event& ev : deferred) {
            ImGui_ImplSDL2_ProcessEvent(&ev);
        }
        // One frame that draws nothing lets ImGui see the keys go up.
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        ImGui::EndFrame();
    }
}

os::MessageResult InteractiveModal::MessageBox(std::string_view text, std::string_view caption,
                                               os::MessageIcon icon, os::MessageButtons buttons) {
    using os::MessageButtons;
    using os::MessageResult;
    std::vector<std::pair<const char*, MessageResult>> choices;
    // Order matters here: Enter picks the first entry, while Escape and closing the window pick
    // the last. front() and back() need a non-empty list, so a new button set needs its own case.
    switch (buttons) {
    case MessageButtons::Ok:
        choices = {{"OK", MessageResult::Ok}};
        break;
    case MessageButtons::OkCancel:
        choices = {{"OK", MessageResult::Ok}, {"Cancel", MessageResult::Cancel}};
        break;
    case MessageButtons::YesNo:
        choices = {{"Yes", MessageResult::Yes}, {"No", MessageResult::No}};
        break;
    case MessageButtons::YesNoCancel:
        choices = {{"Yes", MessageResult::Yes},
                   {"No", MessageResult::No},
                   {"Cancel", MessageResult::Cancel}};
        break;
    }
    const char* iconText = icon == os::MessageIcon::Error         ? "Error"
                           : icon == os::MessageIcon::Warning     ? "Warning"
                           : icon == os::MessageIcon::Information ? "Information"
                           : icon == os::MessageIcon::Question    ? "Question"
                                                                  : nullptr;
    std::optional<MessageResult> answer;
    // ImGui builds the window's identity only from the part starting at "###", so captions can
    // vary, or be empty, without changing which window this is.
    const std::string title = std::string(caption) + "###message";
    const std::string body(text);
    RunLoop([&] {
        CentreNextWindow(420, 0);
        ImGui::Begin(title.c_str(), nullptr, kModalFlags | ImGuiWindowFlags_AlwaysAutoResize);
        if (iconText) {
            ImGui::TextColored(icon == os::MessageIcon::Error ? ImVec4(1, 0.4f, 0.4f, 1)
                                                              : ImVec4(1, 0.85f, 0.3f, 1),
                               "%s", iconText);
        }
        // An auto-resizing window would otherwise grow as wide as the longest line of text.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 400);
        // Unformatted output prints percent signs in the message literally.
        ImGui::TextUnformatted(body.c_str());
        ImGui::PopTextWrapPos();
        ImGui::Separator();
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (i > 0) {
                ImGui::SameLine();
            }
            if (ImGui::Button(choices[i].first, ImVec2(80, 0))) {
                answer = choices[i].second;
            }
        }
        // The keys are checked after the buttons, and Escape after Enter, so the last assignment
        // wins if several happen in one frame.
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
            answer = choices.front().second;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
            answer = choices.back().second;
        }
        ImGui::End();
        return !answer.has_value();
    });
    // Closing the window answers as the last button (Cancel or No), or OK when it is the only one.
    return answer.value_or(choices.back().second);
}

// Blocks until zenity exits; no frames are drawn meanwhile. Returns nothing if the pipe or process
// can't be created, if zenity exits with a non-zero status, as it does on cancel, or if it prints
// no path.
std::optional<std::string>
InteractiveModal::ZenityFileDialog(std::string_view title,
                                   const std::vector<os::FileFilter>& filters, bool save) {
    std::vector<std::string> args{"zenity", "--file-selection", "--title=" + std::string(title)};
    if (save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    }
    for (const os::FileFilter& f : filters) {
        // A description "Images" with the pattern "*.png;*.jpg" becomes "--file-filter=Images |
        // *.png *.jpg". No shell is involved, so the spaces need no quoting.
        std::string filterArg = f.description + " |";
        for (const std::string& p : SplitPatterns(f.pattern)) {
            filterArg += " " + p;
        }
        args.push_back("--file-filter=" + filterArg);
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        // These pointers refer into the strings of args, which must not be changed or resized
        // until the process has been spawned.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end, or the read loop below would never see
    // end of file.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the child can't get stuck on a full pipe. It
    // also reaps the process and yields the exit status.
    waitpid(pid, &status, 0);
    // zenity ends the path with a newline, which is not part of the file name.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> InteractiveModal::FileDialog(std::string_view title,
                                                        const std::vector<os::FileFilter>& filters,
                                                        bool save) {
    // Whatever zenity returns is final, so cancelling it does not bring up the ImGui browser as
    // well.
    if (OnPath("zenity") && !IsHeadless()) {
        return ZenityFileDialog(title, filters, save);
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::current_path(ec);
    int filterIndex = 0;
    char name[1024] = "";
    std::optional<std::string> result;
    bool done = false;
    bool confirmOverwrite = false;
    std::string warning;
    struct Entry {
        std::string name;
        bool directory;
    };
    std::vector<Entry> entries;
    fs::path listed;
    // No filter has index -1, so the first frame always reads the directory. After that, it is
    // read again only when the directory or the filter changes, not on every frame.
    int listedFilter = -1;
    const std::string windowTitle = std::string(title) + "###file";
    RunLoop([&] {
        if (listed != dir || listedFilter != filterIndex) {
            entries.clear();
            for (const auto& de :
                 fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec)) {
                const std::string n = de.path().filename().string();
                if (n.empty() || n[0] == '.') {
                    continue;
                }
                std::error_code e2;
                const bool isDir = de.is_directory(e2);
                // Directories bypass the filter, as they are needed for navigation.
                if (isDir || filters.empty() ||
                    MatchesFilter(n, filters[static_cast<std::size_t>(filterIndex)].pattern)) {
                    entries.push_back({n, isDir});
                }
            }
            std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
                // Directories come first, then names in byte order, so "Zoo" sorts before "apple".
                return a.directory != b.directory ? a.directory : a.name < b.name;
            });
            listed = dir;
            listedFilter = filterIndex;
        }
        CentreNextWindow(560, 420);
        ImGui::Begin(windowTitle.c_str(), nullptr, kModalFlags);
        ImGui::TextUnformatted(dir.string().c_str());
        if (ImGui::Button("Up") && dir.has_parent_path()) {
            // At the root the parent path is the root itself, so the button changes nothing there.
            dir = dir.parent_path();
        }
        // A negative height means "fill what is left, less this much", which reserves three rows
        // below the list for the controls.
        ImGui::BeginChild("files", ImVec2(0, -ImGui::GetFrameHeightWithSpacing() * 3), true);
        for (const Entry& en : entries) {
            const std::string label = en.directory ? "[" + en.name + "]" : en.name;
            if (ImGui::Selectable(label.c_str(), !en.directory && en.name == name,
                                  ImGuiSelectableFlags_AllowDoubleClick)) {
                if (en.directory) {
                    if (ImGui::IsMouseDoubleClicked(0)) {
                        // Only the path changes here. The entries being looped over stay intact
                        // until the check at the start of the next frame rebuilds them.
                        dir /= en.name;
                    }
                } else {
                    std::snprintf(name, sizeof name, "%s", en.name.c_str());
                    // When saving, a double click only fills in the name, so an existing file is
                    // not chosen without pressing Save or Enter.
                    if (ImGui::IsMouseDoubleClicked(0) && !save) {
                        result = (dir / en.name).string();
                        done = true;
                    }
                }
            }
        }
        ImGui::EndChild();
        ImGui::InputText("File name", name, sizeof name);
        if (!filters.empty()) {
            const char* preview =
                filters[static_cast<std::size_t>(filterIndex)].description.c_str();
            if (ImGui::BeginCombo("Files of type", preview)) {
                for (std::size_t i = 0; i < filters.size(); ++i) {
                    if (ImGui::Selectable(filters[i].description.c_str(),
                                          static_cast<int>(i) == filterIndex)) {
                        filterIndex = static_cast<int>(i);
                    }
                }
                ImGui::EndCombo();
            }
        }
        if (!warning.empty()) {
            ImGui::TextColored(ImVec4(1, 0.5f, 0.3f, 1), "%s", warning.c_str());
        }
        const bool accept = ImGui::Button(save ? "Save" : "Open", ImVec2(80, 0)) ||
                            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        if (accept && name[0]) {
            const fs::path chosen = fs::path(name).is_absolute() ? fs::path(name) : dir / name;
            std::error_code e3;
            if (fs::is_directory(chosen, e3)) {
                // Entering a directory's name navigates into it instead of returning it, and the
                // field is cleared for a file name.
                dir = chosen;
                name[0] = '\0';
            } else if (!save && !fs::is_regular_file(chosen, e3)) {
                warning = "The file does not exist.";
            } else if (save && fs::exists(chosen, e3) && !confirmOverwrite) {
                warning = "The file exists. Press Save again to replace it.";
                confirmOverwrite = true;
            } else {
                result = chosen.string();
                done = true;
            }
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(80, 0)) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
            // Leaves result empty, which the caller receives as a cancelled dialog.
            done = true;
        }
        ImGui::End();
        return !done;
    });
    return result;
}

std::optional<std::uint32_t>
InteractiveModal::ColorDialog(std::uint32_t initialArgb,
                              std::array<std::uint32_t, 16>& customColors) {
    const ImVec4 init = ArgbToVec(initialArgb);
    // Only red, green and blue are edited; the alpha of initialArgb is put back when OK packs the
    // result.
    float colour[3] = {init.x, init.y, init.z};
    std::optional<std::uint32_t> result;
    bool done = false;
    int nextCustom = 0;
    RunLoop([&] {
        CentreNextWindow(440, 470);
        ImGui::Begin("Color###colour", nullptr, kModalFlags);
        ImGui::ColorPicker3("##picker", colour,
                            ImGuiColorEditFlags_DisplayRGB | ImGuiColorEditFlags_InputRGB);
        ImGui::TextUnformatted("Custom colors");
        for (int i = 0; i < 16; ++i) {
            if (i % 8 != 0) {
                ImGui::SameLine();
            }
            // All sixteen swatches share one label, so the index is needed to give each its own
            // ImGui identity.
            ImGui::PushID(i);
            // Forces full alpha for display only; the stored slot is not changed.
            const ImVec4 c = ArgbToVec(customColors[static_cast<std::size_t>(i)] | 0xFF000000u);
            if (ImGui::ColorButton("##custom", c, ImGuiColorEditFlags_NoAlpha, ImVec2(22, 22))) {
                colour[0] = c.x;
                colour[1] = c.y;
                colour[2] = c.z;
            }
            ImGui::PopID();
        }
        if (ImGui::Button("Add to Custom Colors")) {
            auto& slot = customColors[static_cast<std::size_t>(nextCustom)];
            slot = VecToArgb(colour, slot);
            // Slots are filled from 0 each time the dialog opens, and a seventeenth addition
            // overwrites slot 0 again. The caller's array is changed at once, so additions remain
            // even after Cancel.
            nextCustom = (nextCustom + 1) % 16;
        }
        if (ImGui::Button("OK", ImVec2(80, 0)) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
            result = VecToArgb(colour, initialArgb);
            done = true;
        }
        ImGui::SameLine();
        if (ImGui::Button("Cancel", ImVec2(80, 0)) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
            done = true;
        }
        ImGui::End();
        return !done;
    });
    return result;
}

} // namespace framework
