/*
 * Reads and writes the extrusion project's text file: three names, the sample matrix, the particle
 * settings and a palette, all separated by white space. Loading runs from the file's text through
 * TokenReader into a local ExtrusionRecord, which reaches the caller only after every check has
 * passed. Saving formats the whole text first, then writes it to a temporary file that is renamed
 * over the target. Fields are known by their position alone, so ParseExtrusionRecord and
 * FormatExtrusionRecord must keep the same order. The Load and Save functions wrap the Read and
 * Write ones and show the reason for a failure in a message box.
 */
#include "projects/ExtrusionFile.h"

#include "core/ParticleSystem.h"
#include "platform/os/Crt.h"
#include "platform/os/Files.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"
#include "platform/os/Text.h"
#include "projects/GroundFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <vector>

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
// Holds the place of a name that is not set. An empty line would vanish between tokens and shift
// every later field by one.
constexpr std::string_view kAbsent = "%";

/// The reader's view of a file: tokens with the line each starts on, for the messages.
struct Token {
    // Points into the text given to Tokenize, which must outlive the tokens.
    std::string_view text;
    int line = 0;
};

std::vector<Token> Tokenize(std::string_view text) {
    std::vector<Token> tokens;
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        if (kWhiteSpace.find(text[i]) != std::string_view::npos) {
            // Only '\n' advances the count, so a "\r\n" line end counts once.
            if (text[i] == '\n') {
                ++line;
            }
            ++i;
            continue;
        }
        // The last token may have no white space after it; the search then returns npos, which the
        // minimum turns into the end of the text.
        const std::size_t end = std::min(text.find_first_of(kWhiteSpace, i), text.size());
        tokens.push_back({text.substr(i, end - i), line});
        i = end;
    }
    return tokens;
}

/// Whole-token numbers in the "C" locale's form; a leading '+' is allowed, as the runtime's
/// readers allow it.
std::string_view WithoutPlus(std::string_view t) {
    // std::from_chars refuses a leading '+', so one is removed here. It stays when another sign
    // follows or when it stands alone, so that "+-5" and "+" are still refused.
    return t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+' ? t.substr(1) : t;
}

bool ParseWhole(std::string_view t, long long* pOut) {
    t = WithoutPlus(t);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), *pOut);
    // The whole token must be used up: "12.5" stops at the point and is not a whole number.
    return ec == std::errc() && end == t.data() + t.size();
}

bool ParseReal(std::string_view t, double* pOut) {
    t = WithoutPlus(t);
    const auto [end, ec] =
        std::from_chars(t.data(), t.data() + t.size(), *pOut, std::chars_format::general);
    // std::from_chars leaves the output untouched when the value is out of range, so the token is
    // converted again to get a defined value.
    if (ec == std::errc::result_out_of_range && end == t.data() + t.size()) {
        // Too large reads as infinite (refused later), too small as zero, as the runtime's
        // reader has it.
        *pOut = os::ParseDouble(t);
        return true;
    }
    return ec == std::errc() && end == t.data() + t.size();
}

/// Reads the tokens in file order, remembering the first fault.
class TokenReader {
public:
    explicit TokenReader(std::string_view text) : m_tokens(Tokenize(text)) {}

    const std::string& why() const { return m_why; }
    // An empty reason means no fault so far, so a fault must always be given a text.
    bool ok() const { return m_why.empty(); }

    /// The next token, or nothing (and the fault) when the file has ended.
    const Token* Next(std::string_view what) {
        // After the first fault nothing more is consumed, and the typed readers return zero or an
        // empty string. That lets the parser read a run of fields and test ok() once at the end.
        if (!ok()) {
            return nullptr;
        }
        if (m_next == m_tokens.size()) {
            m_why = fmt::format("the file ends before {}", what);
            return nullptr;
        }
        return &m_tokens[m_next++];
    }

    std::string Name(std::string_view what) {
        const Token* t = Next(what);
        return t != nullptr ? std::string(t->text) : std::string();
    }

    long long Whole(std::string_view what) {
        long long v = 0;
        if (const Token* t = Next(what); t != nullptr && !ParseWhole(t->text, &v)) {
            Fail(*t, what, "is not a whole number");
        }
        return v;
    }

    int Int(std::string_view what) {
        // Taken before Whole moves past the token, because the range message still needs its text
        // and line. It is null only at the end of the file, where Whole has already set the fault
        // and the range test is skipped.
        const Token* t = Peek();
        const long long v = Whole(what);
        if (ok() && (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())) {
            Fail(*t, what, "is out of range");
        }
        return ok() ? int(v) : 0;
    }

    float Float(std::string_view what) {
        double v = 0;
        const Token* t = Next(what);
        if (t == nullptr) {
            return 0.0f;
        }
        // The limits are tested while the value is still a double. "1e39" is finite there but
        // beyond the float range, so it is refused before the conversion.
        if (!ParseReal(t->text, &v)) {
            Fail(*t, what, "is not a number");
        } else if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) {
            // Beyond the float range counts as infinite, as the conversion would make it.
            Fail(*t, what, "is not a finite number");
        }
        return ok() ? float(v) : 0.0f;
    }

    void Fail(std::string why) {
        // Later faults are usually consequences of the first one, so they do not replace it.
        if (ok()) {
            m_why = std::move(why);
        }
    }

private:
    const Token* Peek() const { return m_next < m_tokens.size() ? &m_tokens[m_next] : nullptr; }
    void Fail(const Token& t, std::string_view what, std::string_view problem) {
        Fail(fmt::format("line {}: {} \"{}\" {}", t.line, what, Shorten(t.text), problem));
    }
    /// A hostile token may be megabytes long; the message shows its start.
    static std::string Shorten(std::string_view t) {
        constexpr std::size_t kShown = 40;
        return t.size() <= kShown ? std::string(t) : std::string(t.substr(0, kShown)) + "...";
    }

    std::vector<Token> m_tokens;
    std::size_t m_next = 0;
    std::string m_why;
};

/// A stored name resolved against the project's folder; "" for an absent one.
std::string JoinStoredName(std::string_view folder, const std::string& ansiName) {
    // Compared before the conversion and the join, since afterwards the mark would look like a
    // file in the folder.
    if (ansiName == kAbsent) {
        return {};
    }
    const std::string name = os::AnsiToUtf8(ansiName);
    // A name starting with '/' is already absolute and is taken as it is; others are taken
    // relative to the project's folder.
    return !name.empty() && name.front() == '/' ? name : os::JoinPath(folder, name);
}

bool HasWhiteSpace(std::string_view s) { return s.find_first_of(kWhiteSpace) != s.npos; }

/// The name line of a path: "%" for none, else its stored name in the code page.
bool FormatName(std::string_view path, std::string_view folder, std::string_view what,
                std::string* pOut, std::string* pWhy) {
    if (path.empty()) {
        *pOut += "%\n";
        return true;
    }
    // White space is looked for in the stored name, not in the full path. A folder with a space in
    // it does no harm as long as the relative name leaves that folder out. A space in the stored
    // name would split it into two tokens on reading.
    const std::string stored = ExtrusionStoredName(path, folder);
    if (HasWhiteSpace(stored)) {
        *pWhy = fmt::format("the {} \"{}\" has white space in its name, which the project file "
                            "cannot hold; rename the file",
                            what, stored);
        return false;
    }
    *pOut += Utf8ToAnsiReplacing(stored);
    *pOut += '\n';
    return true;
}

constexpr const char* kSubprojectWhat[2] = {"first subproject", "second subproject"};
constexpr const char* kByteNames[4] = {"blue", "green", "red", "alpha"};

} // namespace

bool ParseExtrusionRecord(std::string_view text, std::string_view folder, ExtrusionRecord* pOut,
                          std::string* pWhy) {
    // Everything goes into a local record first: a refused file changes nothing.
    ExtrusionRecord r;
    TokenReader in(text);
    // The names are kept raw until all numbers have been read, so a fault in the numbers is
    // reported before a missing subproject.
    std::string names[3];
    names[0] = in.Name("the first subproject's name");
    names[1] = in.Name("the second subproject's name");
    names[2] = in.Name("the start-geometry name");
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            r.mSample.m[row][col] =
                in.Float(fmt::format("the sample matrix element ({}, {})", row + 1, col + 1));
        }
    }
    r.iParticleTexWidth = in.Int("the particle texture width");
    r.iParticleTexHeight = in.Int("the particle texture height");
    r.iParticleVertexCount = in.Int("the particle vertex count");
    r.fLifetime = in.Float("the lifetime");
    r.fPointSize = in.Float("the point size");
    r.fTransparency = in.Float("the transparency");
    // Exactly 1 switches colour on; any other whole number, 2 for example, reads as off.
    r.bUseColor = in.Whole("the use-colour flag") == 1;
    // Testing ok() ends the loop at the first fault instead of building messages for the remaining
    // entries.
    for (int i = 0; i < kExtrusionPaletteSize && in.ok(); ++i) {
        std::uint32_t texel = 0;
        for (int b = 0; b < 4; ++b) {
            // Only the low byte of each value counts: 256 reads as 0, -1 as 255.
            const long long v =
                in.Whole(fmt::format("the {} of palette entry {}", kByteNames[b], i));
            // The cast keeps the value modulo 256, and blue lands in the lowest byte. The line
            // "255 0 0 255" gives 0xFF0000FF: blue and alpha full, green and red zero.
            texel |= std::uint32_t(std::uint8_t(v)) << (8 * b);
        }
        r.palette[std::size_t(i)] = texel;
    }
    if (in.ok()) {
        // Both subprojects are required, while the start geometry may be absent and then stays an
        // empty string.
        for (int i = 0; i < 2; ++i) {
            r.subprojects[std::size_t(i)] = JoinStoredName(folder, names[i]);
            if (r.subprojects[std::size_t(i)].empty()) {
                in.Fail(fmt::format("the file names no {}", kSubprojectWhat[i]));
            }
        }
        r.startGeometry = JoinStoredName(folder, names[2]);
    }
    if (in.ok()) {
        // The clamp works on copies and only its verdict is used: a width of 0 means refusal. The
        // record keeps the size exactly as the file states it.
        int w = r.iParticleTexWidth;
        int h = r.iParticleTexHeight;
        ParticleSystem::ClampParticleTextureSize(&w, &h);
        if (w == 0) {
            in.Fail(fmt::format("the particle texture size {} x {} cannot be made (each side 1 to "
                                "{}, at most {} particles)",
                                r.iParticleTexWidth, r.iParticleTexHeight,
                                ParticleSystem::kMaxParticleTextureSide,
                                ParticleSystem::kMaxParticles));
        }
    }
    if (!in.ok()) {
        if (pWhy != nullptr) {
            *pWhy = in.why();
        }
        return false;
    }
    *pOut = std::move(r);
    return true;
}

bool FormatExtrusionRecord(const ExtrusionRecord& r, std::string_view folder, std::string* pOut,
                           std::string* pWhy) {
    std::string why;
    std::string text;
    // The first name that cannot be stored ends the chain, so its reason is the one reported.
    // `pOut` is not touched in that case.
    if (!FormatName(r.subprojects[0], folder, kSubprojectWhat[0], &text, &why) ||
        !FormatName(r.subprojects[1], folder, kSubprojectWhat[1], &text, &why) ||
        !FormatName(r.startGeometry, folder, "start geometry", &text, &why)) {
        if (pWhy != nullptr) {
            *pWhy = std::move(why);
        }
        return false;
    }
    // {fmt}'s "g" is printf's "%g" (six significant digits) with '.' whatever the locale.
    for (int row = 0; row < 4; ++row) {
        // Six digits do not keep every float exactly: 0.1234567 is written as 0.123457, so a saved
        // and reloaded matrix can differ slightly.
        text += fmt::format("{:g} {:g} {:g} {:g}\n", r.mSample.m[row][0], r.mSample.m[row][1],
                            r.mSample.m[row][2], r.mSample.m[row][3]);
    }
    text += fmt::format("{} {} {}\n", r.iParticleTexWidth, r.iParticleTexHeight,
                        r.iParticleVertexCount);
    text += fmt::format("{:g} {:g}\n", r.fLifetime, r.fPointSize);
    text += fmt::format("{:g}\n", r.fTransparency);
    text += fmt::format("{}\n", r.bUseColor ? 1 : 0);
    for (const std::uint32_t texel : r.palette) {
        // Lowest byte first, the reverse of the packing in ParseExtrusionRecord: 0xFF0000FF is
        // written as "255 0 0 255".
        text += fmt::format("{} {} {} {}\n", texel & 0xFF, (texel >> 8) & 0xFF,
                            (texel >> 16) & 0xFF, texel >> 24);
    }
    *pOut = std::move(text);
    return true;
}

bool ReadExtrusionRecord(std::string_view path, ExtrusionRecord* pOut, std::string* pWhy) {
    auto fail = [pWhy](std::string why) {
        if (pWhy != nullptr) {
            *pWhy = std::move(why);
        }
        return false;
    };
    std::string text;
    if (!os::ReadTextFile(path, text)) {
        return fail("the file cannot be opened");
    }
    ExtrusionRecord r;
    std::string why;
    if (!ParseExtrusionRecord(text, ExtrusionFolder(path), &r, &why)) {
        return fail(std::move(why));
    }
    // Parsing never touches the disk, so the subprojects are looked up here, before `pOut` is
    // written. The start geometry is not looked up.
    for (int i = 0; i < 2; ++i) {
        if (!os::IsReadableFile(r.subprojects[std::size_t(i)])) {
            return fail(fmt::format("the {} {} does not exist", kSubprojectWhat[i],
                                    r.subprojects[std::size_t(i)]));
        }
    }
    *pOut = std::move(r);
    return true;
}

bool WriteExtrusionRecord(std::string_view path, const ExtrusionRecord& record, std::string* pWhy) {
    auto fail = [pWhy](std::string why) {
        if (pWhy != nullptr) {
            *pWhy = std::move(why);
        }
        return false;
    };
    std::string text;
    std::string why;
    if (!FormatExtrusionRecord(record, ExtrusionFolder(path), &text, &why)) {
        return fail(std::move(why));
    }
    const std::string final = os::ResolvePath(path);
    // Appending to the final path keeps the temporary file in the target's folder, so the rename
    // does not have to cross file systems.
    const std::string temp = final + ".saving";
    {
        os::UniqueFile f = os::OpenFileUnique(temp, "wb");
        // A count below the text's size means a partial write, which is treated like a file that
        // could not be opened.
        bool ok = f && std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
        if (f) {
            // Closing flushes the buffer, so an error such as a full disk may show only here.
            // release() gives up ownership first so that the handle is not closed twice, and
            // fclose stands before `ok` so that it runs even after a failed write.
            ok = std::fclose(f.release()) == 0 && ok;
        }
        if (!ok) {
            std::remove(temp.c_str());
            return fail("the file cannot be written");
        }
    }
    // Until this point the existing project has not been touched. On POSIX the rename replaces it
    // in one step, so a reader sees either the old file or the complete new one.
    if (std::rename(temp.c_str(), final.c_str()) != 0) {
        std::remove(temp.c_str());
        return fail("the file cannot be replaced");
    }
    return true;
}

std::string ExtrusionLoadErrorText(std::string_view path, std::string_view why) {
    return fmt::format("Error loading project.\n{}: {}", path, why);
}

// Returns false once the message has been shown, so callers need not report the failure again.
// `pOut` then still has its previous content.
bool LoadExtrusionRecord(std::string_view path, ExtrusionRecord* pOut) {
    std::string why;
    if (ReadExtrusionRecord(path, pOut, &why)) {
        return true;
    }
    os::Modal().MessageBox(ExtrusionLoadErrorText(path, why), "Load Error", os::MessageIcon::Error,
                           os::MessageButtons::Ok);
    return false;
}

bool SaveExtrusionRecord(std::string_view path, const ExtrusionRecord& record) {
    std::string why;
    if (WriteExtrusionRecord(path, record, &why)) {
        return true;
    }
    os::Modal().MessageBox(fmt::format("The project was not saved.\n{}: {}", path, why),
                           "File Error", os::MessageIcon::Error, os::MessageButtons::Ok);
    return false;
}

std::string ExtrusionFolder(std::string_view projectPath) { return os::DirName(projectPath); }

// The comparison is case-sensitive: "a.extr" stays as it is, while "a.EXTR" becomes "a.EXTR.extr".
std::string ExtrusionSavePath(std::string_view chosenPath) {
    constexpr std::string_view kExt = ".extr";
    const bool ends = chosenPath.size() >= kExt.size() &&
                      chosenPath.substr(chosenPath.size() - kExt.size()) == kExt;
    return ends ? std::string(chosenPath) : std::string(chosenPath) + std::string(kExt);
}

// Both paths are made absolute and normalised as text, without resolving symbolic links, and then
// compared. With the folder "/p/x", the file "/p/x/a.ns" is stored as "a.ns" and "/p/y/a.ns" as
// "../y/a.ns". JoinStoredName is the way back when loading.
std::string ExtrusionStoredName(std::string_view path, std::string_view folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file = fs::absolute(fs::path(os::NormalizePath(path)), ec).lexically_normal();
    // An empty folder stands for the current directory.
    fs::path base =
        fs::absolute(fs::path(folder.empty() ? std::string(".") : os::NormalizePath(folder)), ec)
            .lexically_normal();
    // A path ending in a separator has no file name. The root has none either, but it also lacks a
    // relative part and must stay as it is.
    if (!base.has_filename() && base.has_relative_path()) {
        base = base.parent_path(); // "/a/b/" compares as "/a/b"
    }
    const fs::path relative = file.lexically_relative(base);
    // An empty result means that no relative form exists, so the full path is stored instead.
    return relative.empty() ? file.generic_string() : relative.generic_string();
}
