#include "core/EffectUtils.h"

#include "platform/os/DataFolders.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"

#include <array>
#include <fmt/format.h>
#include <vector>

namespace {

// The message of CheckFileFound fits the original's buffer of 256 characters (terminator
// included); a longer name keeps its end (the file name) behind "...".
constexpr std::size_t kMessageBufferSize = 256;

std::string MissingFileMessage(std::string_view name) {
    constexpr std::string_view prefix = "Critical Error: File '";
    constexpr std::string_view suffix = "' not found.";
    const std::size_t room = kMessageBufferSize - 1 - prefix.size() - suffix.size();
    std::string shown(name);
    if (shown.size() > room) {
        shown = "..." + shown.substr(shown.size() - (room - 3));
    }
    return fmt::format("{}{}{}", prefix, shown, suffix);
}

/// Creates the effect from `path` and shows the compiler's messages, if any.
HRESULT CompileAndReport(const std::string& path, gfx::Effect** ppEffect, gfx::Device** ppDevice,
                         const gfx::EffectMacro* macros) {
    std::string messages;
    gfx::Device* device = ppDevice ? *ppDevice : nullptr;
    HRESULT hr = gfx::CreateEffectFromFile(device, path, macros, ppEffect, &messages);
    if (!messages.empty()) {
        // Warnings of a successful compile show too. The headless service writes the box to
        // stderr and does not wait, so unattended runs are not held up by it.
        os::Modal().MessageBox(messages, "HLSL Compile Error", os::MessageIcon::Error,
                               os::MessageButtons::Ok);
    }
    return FAILED(hr) ? hr : S_OK;
}

std::array<char, kFileDialogBufferSize> g_fileDialogBuffer{};

/// FindFile's three candidates, relative to the working folder.
std::string FindLocalFile(std::string_view dir, std::string_view name) {
    const std::string candidates[] = {
        fmt::format("{}{}", dir, name),
        fmt::format("./{}", name),
        fmt::format("../{}", name),
    };
    for (const std::string& c : candidates) {
        if (os::IsReadableLocalFile(c)) {
            return os::ResolveLocalPath(c);
        }
    }
    return {};
}

/// dir + name in the first of the program's data roots that holds it (data folders only).
std::string FindDataFile(std::string_view dir, std::string_view name) {
    const std::string relative = fmt::format("{}{}", dir, name);
    if (!os::IsDataPath(relative)) {
        return {};
    }
    for (const std::string& root : os::DataRoots()) {
        const std::string c = os::JoinPath(root, relative);
        if (os::IsReadableLocalFile(c)) {
            return os::ResolveLocalPath(c);
        }
    }
    return {};
}

} // namespace

bool FileExists(std::string_view path) { return !path.empty() && os::IsReadableFile(path); }

std::string FindFile(std::string_view dir, std::string_view name) {
    std::string found = FindLocalFile(dir, name);
    return found.empty() ? FindDataFile(dir, name) : found;
}

HRESULT CheckFileFound(std::string_view foundPath, std::string_view name) {
    if (!foundPath.empty() && FileExists(foundPath)) {
        return S_OK;
    }
    os::Modal().MessageBox(MissingFileMessage(name), "Critical Error", os::MessageIcon::Error,
                           os::MessageButtons::Ok);
    return E_FAIL;
}

HRESULT LoadEffect(std::string_view name, gfx::Effect** ppEffect, gfx::Device** ppDevice,
                   std::string_view dir, const gfx::EffectMacro* macros) {
    // The working folder first, both forms, so that what a user keeps there wins over the
    // program's own effects; then the data roots, again both forms.
    const std::string precompiledName = std::string(name) + "o";
    std::string path = FindLocalFile(dir, name);
    std::string precompiled;
    if (path.empty()) {
        precompiled = FindLocalFile(dir, precompiledName);
    }
    if (path.empty() && precompiled.empty()) {
        path = FindDataFile(dir, name);
    }
    if (path.empty() && precompiled.empty()) {
        precompiled = FindDataFile(dir, precompiledName);
    }
    if (FileExists(path)) {
        return CompileAndReport(path, ppEffect, ppDevice, macros);
    }
    // The precompiled form: the same format, compiled without macros.
    if (FAILED(CheckFileFound(precompiled, name))) {
        if (ppEffect) {
            *ppEffect = nullptr;
        }
        return E_FAIL;
    }
    return CompileAndReport(precompiled, ppEffect, ppDevice, nullptr);
}

bool FileDialog(std::string_view title, const char* filter, bool save, const char** outPath) {
    std::vector<os::FileFilter> filters;
    for (const char* p = filter; p && *p;) {
        os::FileFilter f;
        f.description = p;
        p += f.description.size() + 1;
        f.pattern = p;
        p += f.pattern.size() + (*p ? 1 : 0);
        filters.push_back(std::move(f));
    }
    g_fileDialogBuffer[0] = '\0';
    std::optional<std::string> chosen = os::Modal().FileDialog(title, filters, save);
    if (!chosen || chosen->empty() || chosen->size() >= g_fileDialogBuffer.size()) {
        if (outPath) {
            *outPath = nullptr;
        }
        return false;
    }
    chosen->copy(g_fileDialogBuffer.data(), chosen->size());
    g_fileDialogBuffer[chosen->size()] = '\0';
    if (outPath) {
        *outPath = g_fileDialogBuffer.data();
    }
    return true;
}

void SetDatExtension(std::string& path) {
    std::size_t nameStart = path.find_last_of("/\\");
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        return;
    }
    path.resize(dot + 1);
    path += "dat";
}

unsigned ILog2(int n) {
    unsigned r = 0;
    while (n > 1) {
        n >>= 1;
        ++r;
    }
    return r;
}

unsigned Pow2(int n) { return 1u << (static_cast<unsigned>(n) & 31u); }
