/*
 * Turns the text of an effect into an EffectDesc, builds a complete GLSL source from it for one
 * stage of one pass, and rewrites the compiler's log in terms of the effect's own lines.
 * ParseEffect has to succeed first, because the generator takes names, array sizes and texture
 * units from the description without checking them again. Declarations are blanked in the body but
 * their lines stay, which lets the generated source and the log mapping use the same line numbers
 * as the author. The scan evaluates just enough of the preprocessor to know which declarations
 * count; everything else is left to the GLSL compiler.
 */
#include "platform/gfx/EffectParser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fmt/format.h>
#include <map>
#include <optional>

namespace gfx {

namespace {

// The generated source numbers its lines so that a compiler log tells the parts apart without
// relying on source-string numbers (which drivers report unreliably): the body keeps the effect
// file's own line numbers, the prelude starts at kPreludeLine, the generated main() sits on
// the single line kMainLine, and the uniform of parameter k on line kParameterLine + k.
constexpr int kPreludeLine = 100001;
// The ranges must stay apart, because MapCompilerLog decides by the number alone which part a
// message belongs to. The prelude, including macros of several lines, has room for 99999 lines
// before it would reach this one.
constexpr int kMainLine = 200000;
constexpr int kParameterLine = 300000;

// The half pixel that puts the original's pixel centres (integer coordinates) onto GL's. The
// original's top-left fill rule includes samples on a top edge; under GL_UPPER_LEFT llvmpipe
// counts the on-screen top edge as a bottom one and excludes them, so a full-screen quad would
// lose row 0. The vertical shift is therefore 3/1024 pixel short of a half: more than half a
// subpixel step (1/256), so that snapping keeps the edge above the centre, while attribute
// interpolation moves by only 0.003 pixel. Columns need no such care.
constexpr const char* kHalfPixelY = "0.994140625";

// Keywords, keys and enumerated values are compared through this, so they ignore case; names of
// parameters, techniques, functions and macros are not passed through it and stay case sensitive.
std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a signed char gives for bytes above 127.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return r;
}

// The result is a view into the argument's storage and lives no longer than that. Text of nothing
// but white space becomes an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Accepts ASCII-style C identifiers and rejects the empty string, so callers need no separate test
// for a missing name. Reserved names pass here; only parameters are also checked with
// IsReservedName.
bool IsIdentifier(std::string_view s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

/// Names the generated code uses for itself.
bool IsReservedName(std::string_view s) {
    if (s.starts_with("gl_")) {
        return true;
    }
    // The third letter decides: dxTarget is refused because the prelude declares names of that
    // form, while dxt or dx_scale remains usable for a parameter.
    return s.size() > 2 && s.starts_with("dx") && std::isupper(static_cast<unsigned char>(s[2]));
}

// The words are views into `s`, so the string behind it must outlive them and must not be changed
// meanwhile. Runs of white space count as one separator, and blank input gives an empty vector.
std::vector<std::string_view> SplitWords(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        std::size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        if (i > start) {
            words.push_back(s.substr(start, i - start));
        }
    }
    return words;
}

// Splits at '\n' and drops one '\r' before it, so both line ending styles give the same lines.
// Text that ends in a newline yields a last empty line: "a\n" gives "a" and "". Empty text gives
// one empty line, so the result is never empty.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // Leaves after the last line. Without this test, start would stay put and the same tail
        // would be pushed again and again.
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Succeeds only when the whole string is a number, so "12px" is refused instead of read as 12.
// Integers may be hexadecimal, "0x1F" giving 31, and floats may carry a GLSL style suffix, "0.5f"
// giving 0.5. Since std::from_chars is used, the locale has no influence and a leading '+' is not
// accepted.
template <class T> std::optional<T> ParseNumber(std::string_view s) {
    T v{};
    int base = 10;
    if constexpr (std::is_integral_v<T>) {
        // The size test leaves a bare "0x" in place; it then parses as 0 with the 'x' left over
        // and is rejected below.
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            s.remove_prefix(2);
            base = 16;
        }
    }
    const char* end = s.data() + s.size();
    std::from_chars_result r;
    if constexpr (std::is_integral_v<T>) {
        r = std::from_chars(s.data(), end, v, base);
    } else {
        if (!s.empty() && (s.back() == 'f' || s.back() == 'F')) {
            --end;
        }
        r = std::from_chars(s.data(), end, v);
    }
    // A value out of range for T also arrives here as an error code, so large input is refused and
    // does not wrap around.
    if (s.empty() || r.ec != std::errc() || r.ptr != end) {
        return std::nullopt;
    }
    return v;
}

// clang-format off
struct Named { const char* name; std::uint32_t value; };
// Also used for the on/off form of the pass key "blend". The table names must be lower case,
// because Lookup lowers only the input.
constexpr Named kBools[] = {{"on", 1}, {"off", 0}, {"true", 1}, {"false", 0}, {"1", 1}, {"0", 0}};
constexpr Named kCmps[] = {{"never", Cmp::Never}, {"less", Cmp::Less}, {"equal", Cmp::Equal},
    {"lessequal", Cmp::LessEqual}, {"greater", Cmp::Greater}, {"notequal", Cmp::NotEqual},
    {"greaterequal", Cmp::GreaterEqual}, {"always", Cmp::Always}};
constexpr Named kBlends[] = {{"zero", Blend::Zero}, {"one", Blend::One},
    {"srccolor", Blend::SrcColor}, {"invsrccolor", Blend::InvSrcColor},
    {"srcalpha", Blend::SrcAlpha}, {"invsrcalpha", Blend::InvSrcAlpha},
    {"destalpha", Blend::DestAlpha}, {"invdestalpha", Blend::InvDestAlpha},
    {"destcolor", Blend::DestColor}, {"invdestcolor", Blend::InvDestColor}};
constexpr Named kBlendOps[] = {{"add", BlendOp::Add}, {"subtract", BlendOp::Subtract},
    {"revsubtract", BlendOp::RevSubtract}, {"min", BlendOp::Min}, {"max", BlendOp::Max}};
constexpr Named kCulls[] = {{"none", Cull::None}, {"cw", Cull::CW}, {"ccw", Cull::CCW}};
constexpr Named kFills[] = {{"point", Fill::Point}, {"wireframe", Fill::Wireframe},
    {"solid", Fill::Solid}};
constexpr Named kFilters[] = {{"point", Filter::Point}, {"linear", Filter::Linear}};
// Apart from kFilters because "none" is a valid choice for mip filtering only; minfilter=none is
// reported as a bad value.
constexpr Named kMipFilters[] = {{"none", Filter::None}, {"point", Filter::Point},
    {"linear", Filter::Linear}};
constexpr Named kAddresses[] = {{"wrap", Address::Wrap}, {"mirror", Address::Mirror},
    {"clamp", Address::Clamp}, {"border", Address::Border}};

// Tells ParseStateValue which table or number rule reads a pass setting. A new kind needs a case
// there, otherwise each of its values is refused.
enum class ValueKind { Bool, Cmp, Blend, BlendOp, Cull, Fill, Float, Byte, ColorMask };
struct StateKey { const char* key; RenderState state; ValueKind kind; };
// The pass keys that map one to one onto a render state. "blend" is not here because one word of
// it may set four states; ParsePass handles it before it searches this table, and it is the one
// key that sets AlphaBlendEnable.
constexpr StateKey kStateKeys[] = {
    {"zenable",     RenderState::ZEnable,           ValueKind::Bool},
    {"zwrite",      RenderState::ZWriteEnable,      ValueKind::Bool},
    {"zfunc",       RenderState::ZFunc,             ValueKind::Cmp},
    {"srcblend",    RenderState::SrcBlend,          ValueKind::Blend},
    {"destblend",   RenderState::DestBlend,         ValueKind::Blend},
    {"blendop",     RenderState::BlendOp,           ValueKind::BlendOp},
    {"alphatest",   RenderState::AlphaTestEnable,   ValueKind::Bool},
    {"alpharef",    RenderState::AlphaRef,          ValueKind::Byte},
    {"alphafunc",   RenderState::AlphaFunc,         ValueKind::Cmp},
    {"cull",        RenderState::CullMode,          ValueKind::Cull},
    {"fillmode",    RenderState::FillMode,          ValueKind::Fill},
    {"pointsprite", RenderState::PointSpriteEnable, ValueKind::Bool},
    {"pointscale",  RenderState::PointScaleEnable,  ValueKind::Bool},
    {"pointsize",   RenderState::PointSize,         ValueKind::Float},
    {"pointsizemin", RenderState::PointSizeMin,     ValueKind::Float},
    {"pointsizemax", RenderState::PointSizeMax,     ValueKind::Float},
    {"colorwrite",  RenderState::ColorWriteEnable,  ValueKind::ColorMask},
};
// clang-format on

template <std::size_t N>
std::optional<std::uint32_t> Lookup(const Named (&table)[N], std::string_view value) {
    std::string v = Lower(value);
    for (const Named& n : table) {
        if (v == n.name) {
            return n.value;
        }
    }
    return std::nullopt;
}

// Joins the names of a table for an error message, for example "none|cw|ccw", so the text lists
// exactly what Lookup accepts.
template <std::size_t N> std::string Choices(const Named (&table)[N]) {
    std::string r;
    for (const Named& n : table) {
        if (!r.empty()) {
            r += '|';
        }
        r += n.name;
    }
    return r;
}

// Converts the text of a pass setting to the 32-bit value stored for its render state. `expected`
// is filled before the value is tried, so the caller can print it when the result is empty.
std::optional<std::uint32_t> ParseStateValue(ValueKind kind, std::string_view v,
                                             std::string& expected) {
    switch (kind) {
    case ValueKind::Bool:
        expected = Choices(kBools);
        return Lookup(kBools, v);
    case ValueKind::Cmp:
        expected = Choices(kCmps);
        return Lookup(kCmps, v);
    case ValueKind::Blend:
        expected = Choices(kBlends);
        return Lookup(kBlends, v);
    case ValueKind::BlendOp:
        expected = Choices(kBlendOps);
        return Lookup(kBlendOps, v);
    case ValueKind::Cull:
        expected = Choices(kCulls);
        return Lookup(kCulls, v);
    case ValueKind::Fill:
        expected = Choices(kFills);
        return Lookup(kFills, v);
    case ValueKind::Float: {
        expected = "a number";
        auto f = ParseNumber<float>(v);
        // Written as !(f >= 0) because a NaN fails every comparison and is caught this way; f < 0
        // would let it through. The upper limit also shuts out infinity.
        if (!f || !(*f >= 0.0f) || *f > 1e6f) {
            return std::nullopt;
        }
        return FloatState(*f);
    }
    case ValueKind::Byte: {
        expected = "an integer 0..255";
        auto n = ParseNumber<unsigned>(v);
        if (!n || *n > 255) {
            return std::nullopt;
        }
        return *n;
    }
    case ValueKind::ColorMask: {
        expected = "letters of rgba, none, or a mask 0..15";
        // A number is tried before letters, so "7" is a mask with red, green and blue. A number
        // above 15 fails at once and is not tried as letters.
        if (auto n = ParseNumber<unsigned>(v)) {
            return *n <= 15 ? std::optional<std::uint32_t>(*n) : std::nullopt;
        }
        std::string l = Lower(v);
        if (l == "none") {
            return 0u;
        }
        std::uint32_t mask = 0;
        for (char c : l) {
            // The position in "rgba" is the bit number: "rga" gives 1 + 2 + 8 = 11. The order of
            // the letters is free, but a repeated or foreign letter makes the value invalid.
            std::size_t bit = std::string_view("rgba").find(c);
            if (bit == std::string_view::npos || (mask & (1u << bit))) {
                return std::nullopt;
            }
            mask |= 1u << bit;
        }
        return mask;
    }
    }
    return std::nullopt;
}

// State of one ParseEffect call. It refers to the caller's description and message string, so it
// must not outlive them. An error is recorded and parsing goes on, which lets one compile report
// several mistakes.
struct Parser {
    std::string_view sourceName;
    EffectDesc& desc;
    std::string& messages;
    // Goes to false at the first error and is never set back; it becomes the result of
    // ParseEffect.
    bool ok = true;
    // The macros known at the current point of the scan, from the caller and from active #define
    // lines. The transparent comparator allows lookups with a string_view without building a
    // string.
    std::map<std::string, std::string, std::less<>> defined;

    void Error(int line, std::string_view text) {
        messages += fmt::format("{}({}): error: {}\n", sourceName, line, text);
        ok = false;
    }

    /// A declaration value with macros replaced ("filter=SAMPLE_MODE") and quotes removed.
    std::string Resolve(std::string_view value) const {
        std::string v(value);
        // Follows macros that name other macros, at most eight times, so a pair defined as each
        // other cannot loop forever. With SAMPLE_MODE defined as MODE and MODE as linear, the
        // result is "linear". Only a value that is a macro name as a whole is replaced, and a
        // macro with an empty definition leaves the value as it is.
        for (int depth = 0; depth < 8; ++depth) {
            auto it = defined.find(v);
            if (it == defined.end() || Trim(it->second).empty()) {
                break;
            }
            v = std::string(Trim(it->second));
        }
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    }

    // Splits at the first '=' only, so "defines=N=4" gives the key "defines" and the value "N=4".
    // The key is lowered, the value keeps its case because it may be a function or macro name. An
    // empty key or value fails, and the outputs are then untouched.
    static bool SplitKeyValue(std::string_view word, std::string& key, std::string& value) {
        std::size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0 || eq + 1 == word.size()) {
            return false;
        }
        key = Lower(word.substr(0, eq));
        value = std::string(word.substr(eq + 1));
        return true;
    }

    void ParseParameter(int line, const std::vector<std::string_view>& w) {
        if (w.size() < 2) {
            Error(line, "expected '#pragma parameter <type> <name>'");
            return;
        }
        EffectParamDesc p;
        p.line = line;
        // clang-format off
        static const std::pair<const char*, EffectParamType> kTypes[] = {
            {"float", EffectParamType::Float}, {"float2", EffectParamType::Float2},
            {"float3", EffectParamType::Float3}, {"float4", EffectParamType::Float4},
            {"float4x4", EffectParamType::Float4x4}, {"vec2", EffectParamType::Float2},
            {"vec3", EffectParamType::Float3}, {"vec4", EffectParamType::Float4},
            {"mat4", EffectParamType::Float4x4}, {"int", EffectParamType::Int},
            {"bool", EffectParamType::Bool}, {"texture", EffectParamType::Texture}};
        // clang-format on
        std::string type = Lower(w[0]);
        bool known = false;
        for (const auto& [n, t] : kTypes) {
            if (type == n) {
                p.type = t;
                known = true;
            }
        }
        if (!known) {
            Error(line, fmt::format("unknown parameter type '{}' (float, float2, float3, float4, "
                                    "float4x4, int, bool, texture)",
                                    w[0]));
            return;
        }
        std::string_view name = w[1];
        // The array size is part of the name word, as in "weights[8]", with no space before the
        // bracket. It may be a macro: with TAPS defined as 5, "weights[TAPS]" has 5 elements.
        if (std::size_t br = name.find('['); br != std::string_view::npos) {
            std::string_view count = name.substr(br + 1);
            name = name.substr(0, br);
            auto n = count.ends_with("]")
                         ? ParseNumber<unsigned>(Resolve(count.substr(0, count.size() - 1)))
                         : std::nullopt;
            // Zero is refused because an arraySize of 0 marks a parameter that is not an array
            // when the uniform is written.
            if (!n || *n == 0 || *n > 4096) {
                Error(line, fmt::format("bad array size in '{}'", w[1]));
                return;
            }
            if (p.type == EffectParamType::Texture) {
                Error(line, "texture parameters cannot be arrays");
                return;
            }
            p.arraySize = *n;
        }
        if (!IsIdentifier(name) || IsReservedName(name)) {
            Error(line, fmt::format("'{}' is not a usable parameter name", name));
            return;
        }
        p.name = std::string(name);
        for (const EffectParamDesc& other : desc.parameters) {
            if (other.name == p.name) {
                Error(line, fmt::format("parameter '{}' already declared in line {}", p.name,
                                        other.line));
                return;
            }
        }
        if (p.type == EffectParamType::Texture) {
            // Starts from the default sampler states, so that options only need to name what
            // differs. The index into the array is the numeric value of SamplerState.
            for (std::size_t s = 0; s < p.sampler.size(); ++s) {
                p.sampler[s] = DefaultSamplerState(static_cast<SamplerState>(s));
            }
            if (desc.textureCount >= kEffectMaxTextures) {
                Error(line, fmt::format("more than {} texture parameters", kEffectMaxTextures));
                return;
            }
            // Units are handed out in declaration order from 0 and become the binding numbers in
            // the GLSL source. The duplicate and limit tests come first, so a rejected texture
            // uses up no unit.
            p.unit = desc.textureCount++;
        }
        for (std::size_t i = 2; i < w.size(); ++i) {
            std::string key, value;
            if (!SplitKeyValue(w[i], key, value)) {
                Error(line, fmt::format("expected key=value, found '{}'", w[i]));
                continue;
            }
            if (p.type != EffectParamType::Texture) {
                Error(line, fmt::format("'{}' applies to texture parameters only", key));
                continue;
            }
            value = Resolve(value);
            // Writes one parsed value to each of the listed sampler states, or reports it and
            // changes none. Options apply from left to right: "address=clamp addressu=wrap" leaves
            // U wrapping and V and W clamped, while the reverse order clamps all three.
            auto set = [&](std::initializer_list<SamplerState> states, const auto& table) {
                auto v = Lookup(table, value);
                if (!v) {
                    Error(line, fmt::format("bad value '{}' for '{}' (expected {})", value, key,
                                            Choices(table)));
                    return;
                }
                for (SamplerState s : states) {
                    p.sampler[static_cast<std::size_t>(s)] = *v;
                }
            };
            using S = SamplerState;
            if (key == "type") {
                std::string t = Lower(value);
                if (t == "2d") {
                    p.textureType = EffectTextureType::Texture2D;
                } else if (t == "3d") {
                    p.textureType = EffectTextureType::Texture3D;
                } else if (t == "cube") {
                    p.textureType = EffectTextureType::Cube;
                } else {
                    Error(line, fmt::format("bad texture type '{}' (expected 2d|3d|cube)", value));
                }
            } else if (key == "filter") {
                set({S::MinFilter, S::MagFilter}, kFilters);
            } else if (key == "minfilter") {
                set({S::MinFilter}, kFilters);
            } else if (key == "magfilter") {
                set({S::MagFilter}, kFilters);
            } else if (key == "mipfilter") {
                set({S::MipFilter}, kMipFilters);
            } else if (key == "address") {
                set({S::AddressU, S::AddressV, S::AddressW}, kAddresses);
            } else if (key == "addressu") {
                set({S::AddressU}, kAddresses);
            } else if (key == "addressv") {
                set({S::AddressV}, kAddresses);
            } else if (key == "addressw") {
                set({S::AddressW}, kAddresses);
            } else {
                Error(line, fmt::format("unknown texture option '{}'", key));
            }
        }
        desc.parameters.push_back(std::move(p));
    }

    // Opens a technique; the passes that follow are added to the last one in the list. A technique
    // without passes is not detected here but after the scan, when all passes are known.
    void ParseTechnique(int line, const std::vector<std::string_view>& w) {
        if (w.size() != 1 || !IsIdentifier(w[0])) {
            Error(line, "expected '#pragma technique <name>'");
            return;
        }
        for (const EffectTechniqueDesc& t : desc.techniques) {
            if (t.name == w[0]) {
                Error(line,
                      fmt::format("technique '{}' already declared in line {}", t.name, t.line));
                return;
            }
        }
        desc.techniques.push_back({std::string(w[0]), line, {}});
    }

    // Keeps at most one entry per state, with the last value winning. So "blend=add
    // srcblend=srcalpha" ends with source factor SrcAlpha and destination factor One, while the
    // reverse order ends with One for both.
    static void SetState(EffectPassDesc& pass, RenderState s, std::uint32_t v) {
        for (EffectStateSetting& e : pass.states) {
            if (e.state == s) {
                e.value = v;
                return;
            }
        }
        pass.states.push_back({s, v});
    }

    // Builds a pass from its key=value words and adds it to the latest technique. A wrong word is
    // reported and skipped, so the rest of the line is still checked.
    void ParsePass(int line, const std::vector<std::string_view>& w) {
        if (desc.techniques.empty()) {
            Error(line, "'#pragma pass' before any '#pragma technique'");
            return;
        }
        EffectPassDesc pass;
        pass.line = line;
        std::vector<std::string> seen;
        for (std::string_view word : w) {
            std::string key, raw;
            if (!SplitKeyValue(word, key, raw)) {
                Error(line, fmt::format("expected key=value, found '{}'", word));
                continue;
            }
            // A key may appear once per pass. Different keys that touch the same state, such as
            // blend and srcblend, are allowed and are settled by SetState.
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                Error(line, fmt::format("'{}' given twice", key));
                continue;
            }
            seen.push_back(key);
            // Defines are kept as written because they go into the GLSL source, where the compiler
            // expands macros itself. The other values are consumed here and must be resolved
            // first.
            std::string value = key == "defines" ? raw : Resolve(raw);
            if (key == "vs" || key == "fs") {
                if (!IsIdentifier(value)) {
                    // The bad name is still stored below, so that the check for missing functions
                    // at the end does not report the same word again.
                    Error(line, fmt::format("'{}' is not a function name", value));
                }
                (key == "vs" ? pass.vs : pass.fs) = value;
            } else if (key == "targets") {
                auto n = ParseNumber<unsigned>(value);
                if (!n || *n < 1 || *n > kEffectMaxTargets) {
                    Error(line, fmt::format("bad targets '{}' (expected 1..{})", value,
                                            kEffectMaxTargets));
                } else {
                    pass.targets = *n;
                }
            } else if (key == "defines") {
                std::size_t start = 0;
                // Walks the items between commas: "LIGHTS=2,FOG" defines LIGHTS as 2 and FOG as 1.
                // The test is <= so that an empty item after a trailing comma is seen and
                // reported. Since words are split at white space and items at commas, a definition
                // can contain neither.
                while (start <= value.size()) {
                    std::size_t comma = value.find(',', start);
                    if (comma == std::string::npos) {
                        comma = value.size();
                    }
                    std::string_view item = std::string_view(value).substr(start, comma - start);
                    std::size_t eq = item.find('=');
                    // When there is no '=', eq is npos and substr returns the whole item as the
                    // name.
                    std::string_view name = item.substr(0, eq);
                    std::string_view def = eq == std::string_view::npos ? "1" : item.substr(eq + 1);
                    if (!IsIdentifier(name) || def.empty()) {
                        Error(line, fmt::format("bad define '{}'", item));
                    } else {
                        pass.defines.emplace_back(name, def);
                    }
                    start = comma + 1;
                }
            } else if (key == "blend") {
                std::string b = Lower(value);
                if (b == "add") {
                    SetState(pass, RenderState::AlphaBlendEnable, 1);
                    SetState(pass, RenderState::SrcBlend, Blend::One);
                    SetState(pass, RenderState::DestBlend, Blend::One);
                    SetState(pass, RenderState::BlendOp, BlendOp::Add);
                } else if (b == "alpha") {
                    SetState(pass, RenderState::AlphaBlendEnable, 1);
                    SetState(pass, RenderState::SrcBlend, Blend::SrcAlpha);
                    SetState(pass, RenderState::DestBlend, Blend::InvSrcAlpha);
                    SetState(pass, RenderState::BlendOp, BlendOp::Add);
                } else if (auto v = Lookup(kBools, b)) {
                    SetState(pass, RenderState::AlphaBlendEnable, *v);
                } else {
                    Error(line,
                          fmt::format("bad value '{}' for 'blend' (expected on|off|add|alpha)",
                                      value));
                }
            } else {
                const StateKey* found = nullptr;
                for (const StateKey& k : kStateKeys) {
                    if (key == k.key) {
                        found = &k;
                    }
                }
                if (!found) {
                    Error(line, fmt::format("unknown pass setting '{}'", key));
                    continue;
                }
                std::string expected;
                auto v = ParseStateValue(found->kind, value, expected);
                if (!v) {
                    Error(line, fmt::format("bad value '{}' for '{}' (expected {})", value, key,
                                            expected));
                    continue;
                }
                SetState(pass, found->state, *v);
            }
        }
        // Reported once, after all words, because the keys may come in any order. The pass is
        // added even so, which keeps the technique from also being reported as having no passes.
        if (pass.vs.empty() || pass.fs.empty()) {
            Error(line, "a pass needs vs=<function> and fs=<function>");
        }
        desc.techniques.back().passes.push_back(std::move(pass));
    }
};

// Conditional blocks as far as the declaration scan follows them.
// Stage: under #ifdef VERTEX_SHADER / FRAGMENT_SHADER, which every program has one of.
enum class Branch { Active, Inactive, Unknown, Stage };
// One open #if, #ifdef or #ifndef. The stack of these gives the state of the current line.
struct Conditional {
    // State of the surrounding block when this one was opened. #elif and #else can change the
    // branch only when this is Active; otherwise the outer state holds throughout.
    Branch parent;
    Branch state;
    // True once a branch of this block has been chosen for certain, after which every later branch
    // is inactive.
    bool taken;
};

} // namespace

// Number of scalar components in one element; arraySize is not counted. A texture has 0 because it
// holds no numeric value.
unsigned EffectParamDesc::Components() const {
    switch (type) {
    case EffectParamType::Float:
        return 1;
    case EffectParamType::Float2:
        return 2;
    case EffectParamType::Float3:
        return 3;
    case EffectParamType::Float4:
        return 4;
    case EffectParamType::Float4x4:
        return 16;
    case EffectParamType::Int:
        return 1;
    case EffectParamType::Bool:
        return 1;
    case EffectParamType::Texture:
        return 0;
    }
    return 0;
}

// Scans the text once from top to bottom. `out` is reset first, while `messages` is appended to.
// On a false result `out` holds whatever was parsed and is not fit for generating source.
bool ParseEffect(std::string_view text, std::string_view sourceName, const EffectMacro* macros,
                 EffectDesc& out, std::string& messages) {
    out = EffectDesc{};
    out.sourceName = std::string(sourceName);
    Parser parser{sourceName, out, messages, true, {}};

    for (const EffectMacro* m = macros; m && m->Name; ++m) {
        std::string_view name = Trim(m->Name);
        if (!IsIdentifier(name)) {
            parser.Error(0, fmt::format("bad macro name '{}'", m->Name));
            continue;
        }
        std::string def = m->Definition ? m->Definition : "";
        out.macros.emplace_back(name, def);
        parser.defined[std::string(name)] = def;
    }

    std::vector<std::string_view> lines = SplitLines(text);
    // A copy of the lines that can be blanked, since `lines` only views the caller's text.
    std::vector<std::string> body(lines.begin(), lines.end());
    std::vector<Conditional> conds;
    auto current = [&] { return conds.empty() ? Branch::Active : conds.back().state; };
    bool inComment = false;

    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        // Saved before the loop moves the state past this line. A line that begins inside a
        // comment is not taken as a directive, even if the comment ends on it.
        bool startsInComment = inComment;
        // Track block comments so that declarations inside them are left alone.
        for (std::size_t c = 0; c + 1 < lines[i].size() || (inComment && c < lines[i].size());
             ++c) {
            std::string_view l = lines[i];
            if (inComment) {
                if (c + 1 < l.size() && l[c] == '*' && l[c + 1] == '/') {
                    inComment = false;
                    ++c;
                }
            } else if (l[c] == '/' && l[c + 1] == '/') {
                break;
            } else if (l[c] == '/' && l[c + 1] == '*') {
                inComment = true;
                ++c;
            }
        }
        std::string_view trimmed = Trim(lines[i]);
        if (startsInComment || !trimmed.starts_with('#')) {
            continue;
        }
        // A directive, possibly continued over several lines with '\'.
        std::string directive(trimmed.substr(1));
        // Index of the last line that belongs to this directive. Continued lines are joined with a
        // space, so a long pass declaration can be spread over several lines.
        std::size_t last = i;
        while (!directive.empty() && directive.back() == '\\' && last + 1 < lines.size()) {
            directive.pop_back();
            directive += ' ';
            directive += Trim(lines[++last]);
        }
        if (std::size_t cmt = directive.find("//"); cmt != std::string::npos) {
            directive.resize(cmt);
        }
        std::vector<std::string_view> words = SplitWords(directive);
        if (words.empty()) {
            continue;
        }
        std::string_view kind = words[0];
        std::string_view arg = words.size() > 1 ? words[1] : std::string_view();
        if (kind == "ifdef" || kind == "ifndef") {
            Branch parent = current();
            // One comparison covers both forms. For #ifndef with an undefined name both sides are
            // false, so the condition is true.
            bool cond = parser.defined.contains(arg) == (kind == "ifdef");
            Branch state =
                parent == Branch::Active ? (cond ? Branch::Active : Branch::Inactive) : parent;
            // Neither stage macro is known here, because the text is parsed once for both
            // programs. The block gets its own state, so declarations in it give an error instead
            // of silently vanishing.
            if (parent == Branch::Active && (arg == "VERTEX_SHADER" || arg == "FRAGMENT_SHADER")) {
                state = Branch::Stage;
            }
            conds.push_back({parent, state, state == Branch::Active});
        } else if (kind == "if") {
            Branch parent = current();
            // Expressions are not evaluated, so the branch is Unknown unless an outer block
            // already decides it.
            conds.push_back({parent, parent == Branch::Active ? Branch::Unknown : parent, false});
        } else if (kind == "elif" || kind == "else") {
            if (conds.empty()) {
                parser.Error(lineNo, fmt::format("#{} without #if", kind));
                continue;
            }
            Conditional& c = conds.back();
            // In a block of known state: #ifdef A with A undefined starts Inactive, and its #else
            // becomes Active. After #if the #else stays Unknown, as it does after an #elif that
            // follows a false #ifdef, because the expression could have been true.
            if (c.parent == Branch::Active && c.state != Branch::Stage) {
                if (c.taken) {
                    c.state = Branch::Inactive;
                } else if (kind == "elif" || c.state == Branch::Unknown) {
                    c.state = Branch::Unknown;
                } else {
                    c.state = Branch::Active;
                    c.taken = true;
                }
            }
        } else if (kind == "endif") {
            if (conds.empty()) {
                parser.Error(lineNo, "#endif without #if");
                continue;
            }
            conds.pop_back();
        } else if (kind == "define" && current() == Branch::Active && !arg.empty()) {
            // The name is searched for after the word "define", because a short name could
            // otherwise match inside that word: in "#define f 2" the first f is at index 2 of
            // "define". For "define TAPS 5" the rest is "5".
            std::string_view rest = Trim(std::string_view(directive).substr(
                directive.find(arg, directive.find("define") + 6) + arg.size()));
            parser.defined[std::string(arg)] = std::string(rest);
        } else if (kind == "undef" && current() == Branch::Active) {
            parser.defined.erase(std::string(arg));
        } else if (kind == "version") {
            // GLSL requires #version ahead of everything but comments and white space, and
            // GenerateStageSource puts its own first. The check does not look at the branch state.
            parser.Error(lineNo, "effects carry no #version line; the loader writes it");
        } else if (kind == "pragma" &&
                   (arg == "parameter" || arg == "technique" || arg == "pass")) {
            // Blanks every line of the declaration in all branches, active or not, so the GLSL
            // compiler does not see it. The empty lines remain and keep later line numbers right.
            for (std::size_t k = i; k <= last; ++k) {
                body[k].clear();
            }
            if (current() == Branch::Stage) {
                parser.Error(lineNo, "declarations apply to both stages; move them out of "
                                     "#ifdef VERTEX_SHADER / FRAGMENT_SHADER");
            } else if (current() == Branch::Unknown) {
                parser.Error(lineNo, "declarations under #if or #elif are not supported "
                                     "(use #ifdef or #ifndef)");
            } else if (current() == Branch::Active) {
                std::vector<std::string_view> rest(words.begin() + 2, words.end());
                if (arg == "parameter") {
                    parser.ParseParameter(lineNo, rest);
                } else if (arg == "technique") {
                    parser.ParseTechnique(lineNo, rest);
                } else {
                    parser.ParsePass(lineNo, rest);
                }
            }
        }
        // Steps over the continued lines, so that they are not read again as lines of their own.
        i = last;
    }

    for (const EffectTechniqueDesc& t : out.techniques) {
        if (t.passes.empty()) {
            parser.Error(t.line, fmt::format("technique '{}' has no passes", t.name));
        }
    }
    // Reported only if nothing else failed, since the technique may be absent just because its
    // declaration was wrong.
    if (out.techniques.empty() && parser.ok) {
        parser.Error(1, "no '#pragma technique' declared");
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
        out.body += body[i];
        out.body += '\n';
    }
    return parser.ok;
}

namespace {

// Gives the type of one element; the array suffix is added by the caller. For a texture the
// sampler type follows the declared texture type, so type=cube leads to samplerCube.
const char* GlslType(const EffectParamDesc& p) {
    switch (p.type) {
    case EffectParamType::Float:
        return "float";
    case EffectParamType::Float2:
        return "vec2";
    case EffectParamType::Float3:
        return "vec3";
    case EffectParamType::Float4:
        return "vec4";
    case EffectParamType::Float4x4:
        return "mat4";
    case EffectParamType::Int:
        return "int";
    case EffectParamType::Bool:
        return "bool";
    case EffectParamType::Texture:
        switch (p.textureType) {
        case EffectTextureType::Texture2D:
            return "sampler2D";
        case EffectTextureType::Texture3D:
            return "sampler3D";
        case EffectTextureType::Cube:
            return "samplerCube";
        }
    }
    return "float";
}

// Shared by both stages. Matrices arrive so that the GLSL matrix is the original's matrix
// (row r, column c = M[c][r] in GLSL terms), hence `v * M` is the row-vector product.
constexpr const char* kPreludeCommon = R"(#define float2 vec2
#define float3 vec3
#define float4 vec4
#define float2x2 mat2
#define float3x3 mat3
#define float4x4 mat4
#define int2 ivec2
#define int3 ivec3
#define int4 ivec4
#define lerp mix
#define frac fract
layout(std140, binding = 0) uniform DeviceConstants {
    vec4 dxTarget;
    vec4 dxAlphaTest;
    vec4 dxPoint;
};
vec4 mul(vec4 v, mat4 m) { return v * m; }
vec4 mul(mat4 m, vec4 v) { return m * v; }
mat4 mul(mat4 a, mat4 b) { return a * b; }
vec3 mul(vec3 v, mat3 m) { return v * m; }
vec3 mul(mat3 m, vec3 v) { return m * v; }
mat3 mul(mat3 a, mat3 b) { return a * b; }
vec2 mul(vec2 v, mat2 m) { return v * m; }
vec2 mul(mat2 m, vec2 v) { return m * v; }
float saturate(float x) { return clamp(x, 0.0, 1.0); }
vec2 saturate(vec2 x) { return clamp(x, 0.0, 1.0); }
vec3 saturate(vec3 x) { return clamp(x, 0.0, 1.0); }
vec4 saturate(vec4 x) { return clamp(x, 0.0, 1.0); }
vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }
vec4 tex2Dlod(sampler2D s, vec4 uvLod) { return textureLod(s, uvLod.xy, uvLod.w); }
vec4 tex3D(sampler3D s, vec3 uvw) { return texture(s, uvw); }
vec4 tex3Dlod(sampler3D s, vec4 uvwLod) { return textureLod(s, uvwLod.xyz, uvwLod.w); }
vec4 texCUBE(samplerCube s, vec3 dir) { return texture(s, dir); }
)";

// VARYING is `out` here and `in` in the fragment prelude, so one declaration in the shared body
// serves both stages. Vertex data has to be bound at these fixed locations: ATTR_TEXCOORD0 to
// ATTR_TEXCOORD7 take 4 to 11, and ATTR_PSIZE is 12.
constexpr const char* kPreludeVertex = R"(#define VARYING out
#define ATTR_POSITION layout(location = 0) in
#define ATTR_NORMAL layout(location = 1) in
#define ATTR_COLOR0 layout(location = 2) in
#define ATTR_COLOR1 layout(location = 3) in
#define ATTR_TEXCOORD0 layout(location = 4) in
#define ATTR_TEXCOORD1 layout(location = 5) in
#define ATTR_TEXCOORD2 layout(location = 6) in
#define ATTR_TEXCOORD3 layout(location = 7) in
#define ATTR_TEXCOORD4 layout(location = 8) in
#define ATTR_TEXCOORD5 layout(location = 9) in
#define ATTR_TEXCOORD6 layout(location = 10) in
#define ATTR_TEXCOORD7 layout(location = 11) in
#define ATTR_PSIZE layout(location = 12) in
)";

// The original's alpha test: the colour's alpha in 8 bits against AlphaRef with AlphaFunc.
constexpr const char* kPreludeFragment = R"(#define VARYING in
bool dxAlphaTestPasses(float alpha) {
    if (dxAlphaTest.x < 0.5) return true;
    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
    float r = floor(dxAlphaTest.y * 255.0 + 0.5);
    switch (int(dxAlphaTest.z + 0.5)) {
    case 1: return false;
    case 2: return a < r;
    case 3: return a == r;
    case 4: return a <= r;
    case 5: return a > r;
    case 6: return a != r;
    case 7: return a >= r;
    default: return true;
    }
}
)";

} // namespace

// Writes version, stage macro, macros, prelude, uniforms, body and main() in that order. Each part
// needs the ones before it: the body uses the uniforms and prelude functions, and main() calls a
// function of the body. `alphaTest` affects the fragment stage only, so a pass can have one
// fragment source with the test and one without.
std::string GenerateStageSource(const EffectDesc& desc, const EffectPassDesc& pass,
                                EffectStage stage, bool alphaTest) {
    const bool vertex = stage == EffectStage::Vertex;
    std::string s = "#version 450 core\n";
    s += fmt::format("#line {}\n", kPreludeLine);
    // Comes before the macros and the body, so that #ifdef VERTEX_SHADER blocks select the code of
    // this stage.
    s += vertex ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n";
    auto define = [&s](const std::string& name, const std::string& def) {
        // Multi-line definitions (user shader fragments) continue with '\'.
        std::string d;
        // A raw newline would end the #define early, so each becomes a backslash and a newline.
        // Carriage returns are dropped because the backslash must be the last character of its
        // line.
        for (char c : def) {
            if (c == '\n') {
                d += " \\\n";
            } else if (c != '\r') {
                d += c;
            }
        }
        s += fmt::format("#define {} {}\n", name, d);
    };
    for (const auto& [name, def] : desc.macros) {
        define(name, def);
    }
    for (const auto& [name, def] : pass.defines) {
        define(name, def);
    }
    s += kPreludeCommon;
    s += vertex ? kPreludeVertex : kPreludeFragment;
    for (std::size_t k = 0; k < desc.parameters.size(); ++k) {
        const EffectParamDesc& p = desc.parameters[k];
        std::string array = p.arraySize ? fmt::format("[{}]", p.arraySize) : std::string();
        s += fmt::format("#line {}\n", kParameterLine + static_cast<int>(k));
        if (p.type == EffectParamType::Texture) {
            s += fmt::format("layout(binding = {}) uniform {} {};\n", p.unit, GlslType(p), p.name);
        } else {
            s += fmt::format("uniform {} {}{};\n", GlslType(p), p.name, array);
        }
    }
    // The next line is numbered 1, so the body's numbers equal those of the effect text.
    s += "#line 1\n";
    s += desc.body;
    s += fmt::format("#line {}\n", kMainLine);
    // One line, so that every message about it maps to the pass declaration.
    if (vertex) {
        // The shader function may overwrite the default point size. The upper bound is max(y, z)
        // because GLSL's clamp is undefined when the minimum exceeds the maximum. The position
        // shift is multiplied by w, so that the later division by w leaves the same shift at every
        // depth: (x + d * w) / w = x / w + d.
        s += fmt::format(
            "void main() {{ gl_PointSize = dxPoint.x; {}(); "
            "gl_PointSize = clamp(gl_PointSize, dxPoint.y, max(dxPoint.y, dxPoint.z)); "
            "gl_Position.xy += vec2(dxTarget.x, -dxTarget.y * {}) * gl_Position.w; }}\n",
            pass.vs, kHalfPixelY);
    } else {
        std::string outs, locals, call, copy;
        // Collects the text for each target. With two targets, `locals` is "vec4 dxC0, dxC1" and
        // `call` is "dxC0, dxC1".
        for (unsigned t = 0; t < pass.targets; ++t) {
            outs += fmt::format("layout(location = {0}) out vec4 dxColor{0}; ", t);
            copy += fmt::format("dxColor{0} = dxC{0}; ", t);
            if (pass.targets > 1) {
                locals += fmt::format("{}dxC{}", t ? ", " : "vec4 ", t);
                call += fmt::format("{}dxC{}", t ? ", " : "", t);
            }
        }
        // The number of targets decides the signature the function must have. With one target it
        // returns the colour: "vec4 dxC0 = fs();". With more it is called as "fs(dxC0, dxC1);" and
        // hands back the colours through out parameters.
        std::string body = pass.targets == 1 ? fmt::format("vec4 dxC0 = {}();", pass.fs)
                                             : fmt::format("{}; {}({});", locals, pass.fs, call);
        // The test runs on the alpha of the first colour alone, and a discard drops the fragment
        // for all targets. The outputs are copied from the locals afterwards.
        s += fmt::format("{}void main() {{ {} {}{}}}\n", outs, body,
                         alphaTest ? "if (!dxAlphaTestPasses(dxC0.a)) discard; " : "", copy);
    }
    return s;
}

// Rewrites a driver's log line by line so that locations name the effect and its lines. `pass`
// must be the pass the source was generated from, since messages about main() and the prelude are
// reported at its declaration. Blank lines are dropped; a line in no known format is kept, without
// a line number.
std::string MapCompilerLog(std::string_view log, const EffectDesc& desc, const EffectPassDesc& pass,
                           std::string_view where) {
    std::string out;
    for (std::string_view raw : SplitLines(log)) {
        std::string_view line = Trim(raw);
        if (line.empty()) {
            continue;
        }
        // Recognised locations: "S:L(C): msg" (Mesa), "ERROR: S:L: msg", "S(L) : msg".
        std::optional<int> lineNo, column;
        std::string_view msg = line;
        // Reads digits at `i` and moves `i` past them. More than nine digits count as no number,
        // which keeps std::stoi within the range of int.
        auto number = [](std::string_view s, std::size_t& i) -> std::optional<int> {
            std::size_t start = i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                ++i;
            }
            if (i == start || i - start > 9) {
                return std::nullopt;
            }
            return std::stoi(std::string(s.substr(start, i - start)));
        };
        std::string severity;
        std::string_view l = line;
        if (l.starts_with("ERROR: ")) {
            l.remove_prefix(7);
            severity = "error: ";
        } else if (l.starts_with("WARNING: ")) {
            l.remove_prefix(9);
            severity = "warning: ";
        }
        msg = l;
        std::size_t i = 0;
        // The first number is the source string number and is thrown away. From "0:12(5): error:
        // x" the line is 12, the column 5 and the message "error: x".
        if (number(l, i) && i < l.size()) {
            if (l[i] == ':') {
                ++i;
                auto ln = number(l, i);
                std::optional<int> col;
                if (ln && i < l.size() && l[i] == '(') {
                    ++i;
                    col = number(l, i);
                    if (col && i < l.size() && l[i] == ')') {
                        ++i;
                    } else {
                        col.reset();
                    }
                }
                // The location is accepted only if the closing ':' is there. Otherwise the text
                // just looked like one, and the whole line stays as the message.
                if (ln && i < l.size() && l[i] == ':') {
                    lineNo = ln;
                    column = col;
                    msg = Trim(l.substr(i + 1));
                }
            } else if (l[i] == '(') {
                ++i;
                auto ln = number(l, i);
                // The form "0(12) : message" has the line in the brackets and no column. The three
                // characters of ") :" are skipped before the message starts.
                if (ln && l.substr(i).starts_with(") :")) {
                    lineNo = ln;
                    msg = Trim(l.substr(i + 3));
                }
            }
        }
        // Puts back the severity that was cut off in front, unless the message already starts with
        // it. "ERROR: 0:12: 'x' : undeclared" becomes "error: 'x' : undeclared". Four letters are
        // enough to tell "erro" from "warn".
        std::string text = severity.empty() || msg.starts_with(severity.substr(0, 4))
                               ? std::string(msg)
                               : severity + std::string(msg);
        // From here on msg views `text`, which lives until the end of this turn of the loop.
        msg = text;
        if (!lineNo) {
            // Without a line number, `where` is the only hint at which program the message came
            // from, so it is added in brackets.
            out += fmt::format("{}: {} ({})\n", desc.sourceName, msg, where);
        } else if (*lineNo < kPreludeLine) {
            if (column) {
                out += fmt::format("{}({},{}): {}\n", desc.sourceName, *lineNo, *column, msg);
            } else {
                out += fmt::format("{}({}): {}\n", desc.sourceName, *lineNo, msg);
            }
        } else {
            // The index is checked before use, because the number comes from the driver's log.
            // With four parameters, 300002 becomes the declaration line of the third, and 300004
            // falls through to the general case.
            if (*lineNo >= kParameterLine &&
                *lineNo - kParameterLine < static_cast<int>(desc.parameters.size())) {
                const EffectParamDesc& p =
                    desc.parameters[static_cast<std::size_t>(*lineNo - kParameterLine)];
                out += fmt::format("{}({}): {} (the uniform of parameter '{}')\n", desc.sourceName,
                                   p.line, msg, p.name);
                continue;
            }
            const char* part = *lineNo >= kMainLine ? "generated main" : "generated prelude";
            out += fmt::format("{}({}): {} ({} of {})\n", desc.sourceName, pass.line, msg, part,
                               where);
        }
    }
    return out;
}

} // namespace gfx
