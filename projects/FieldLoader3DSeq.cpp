/*
 * Plays a numbered series of ".field" frames out of a ring of memory slots. Load parses the text
 * description, compares the header of every frame with that of frame 0, sizes the ring from free
 * memory and fills it from the start. During playback CheckPrefetch raises a pending mark,
 * LoadPendingFrame reads the frame that lies the look-ahead distance ahead and lowers the mark,
 * and NextFrame moves frame and slot on together. The slot table records which frame each slot
 * holds, -1 for none, and LoadFrame alone puts a frame into a slot. The playback positions must
 * stay put while the mark is up, because both sides compute the target from them.
 */
#include "projects/FieldLoader3DSeq.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "platform/os/Files.h"
#include "platform/os/Memory.h"
#include "platform/os/Modal.h"
#include "platform/os/Paths.h"

namespace {

// Also the offset of the first point, which LoadAllFrames stores as m_nDataOffset.
constexpr long kHeaderBytes = 24;
/// The frame file cannot be opened.
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
/// Physical memory left to the rest of the system when the slots are sized.
constexpr std::int64_t kReservedMemory = 500ll << 20;

// Leaves the position at the end of the file, so a reader must seek back. A failure gives 0, which
// callers then treat as a file too short for a header.
std::uint64_t FileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) {
        return 0;
    }
    const long size = std::ftell(f);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// Built byte by byte, so neither the byte order nor the alignment rules of the machine matter:
// bytes 01 02 00 00 give 1 + 2 * 256 = 513.
std::int32_t ReadInt32LE(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

/// The raw header of an open frame and the file's length; false when the file is shorter than
/// a header.
bool ReadRawHeader(std::FILE* f, FieldHeader& h, std::uint64_t& fileSize) {
    // Set before anything can fail, because the caller's "too short" message prints it.
    fileSize = FileSize(f);
    std::fseek(f, 0, SEEK_SET);
    std::uint8_t b[kHeaderBytes];
    if (fileSize < std::uint64_t(kHeaderBytes) || std::fread(b, 1, sizeof b, f) != sizeof b) {
        return false;
    }
    h = FieldHeader{ReadInt32LE(b), ReadInt32LE(b + 4),  ReadInt32LE(b + 8),
                    ReadInt32LE(b + 12), ReadInt32LE(b + 16), ReadInt32LE(b + 20)};
    return true;
}

// Bytes of point data the header promises, counted with the file's 3 or 4 components, not the four
// kept in memory. A 64 x 64 x 32 field of three half floats gives 131072 * 3 * 2 = 786432. Types
// other than 0 and 1 give 0, so such a frame needs only its header. Both callers first compare the
// header with the accepted one.
std::uint64_t DataBytesInFile(const FieldHeader& h) {
    const std::uint64_t width = h.type == 0 ? 4 : h.type == 1 ? 2 : 0;
    return std::uint64_t(std::uint32_t(h.x)) * std::uint32_t(h.y) * std::uint32_t(h.z) *
           std::uint32_t(h.components) * width;
}

// A fixed set that does not depend on the locale and, unlike isspace, takes negative char values.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

} // namespace

FieldLoader3DSeq::~FieldLoader3DSeq() { ReleaseSlots(); }

// Clearing the outer vector destroys the slot buffers and so frees the frames. The slot table goes
// with them, which makes GetFrameInSlot answer -1. Names, sizes and the frame count stay.
void FieldLoader3DSeq::ReleaseSlots() {
    m_ppSlotData.clear();
    m_ppSlotData.shrink_to_fit();
    m_pSlotFrame.clear();
    m_nSlots = 0;
}

// An empty function brings back the query to the system. The source is asked when the ring is
// sized and again for each slot filled.
void FieldLoader3DSeq::SetAvailableMemorySource(std::function<std::uint64_t()> source) {
    m_fnAvailableMemory = std::move(source);
}

std::uint64_t FieldLoader3DSeq::AvailableMemory() const {
    if (m_fnAvailableMemory) {
        return m_fnAvailableMemory();
    }
    os::MemoryStatus status;
    os::GetMemoryStatus(status);
    return status.availablePhysical;
}

// Leaves the pending mark alone: if it is still up, the next LoadPendingFrame tries the same frame
// again.
void FieldLoader3DSeq::ClearLoadFailure() { m_bLoadFailed.store(false, std::memory_order_release); }

// Resets all playback state before parsing, so nothing of an earlier sequence survives a refusal.
// A description that cannot be opened passes OpenSequence with zero frames and is refused by
// LoadAllFrames.
HRESULT FieldLoader3DSeq::Load(const std::string& path, gfx::Device* pDevice) {
    ReleaseSlots();
    Clear();
    m_szMessage.clear();
    m_nFrames = 0;
    m_iCurrentFrame = m_iCurrentSlot = 0;
    m_bAllFramesInMemory = m_bAllFramesOnGPU = false;
    m_nGPUFrames = 0;
    m_bLoadPending.store(false, std::memory_order_release);
    m_bLoadFailed.store(false, std::memory_order_release);
    m_fFrameTime = 0.0f;
    HRESULT hr = OpenSequence(path);
    if (FAILED(hr)) {
        return hr;
    }
    hr = LoadAllFrames(pDevice);
    if (FAILED(hr)) {
        // Nothing half-loaded: a refused sequence keeps no slot, name or header.
        ReleaseSlots();
        Clear();
        m_nFrames = 0;
        m_nGPUFrames = 0;
        m_pFrameNames.clear();
        m_pFramePaths.clear();
        m_bAllFramesInMemory = m_bAllFramesOnGPU = false;
    }
    return hr;
}

// ---- the description ----------------------------------------------------------------------

std::string FieldLoader3DSeq::CheckPattern(const std::string& pattern) {
    // An empty result means the pattern is accepted; otherwise the text is the reason, ready for a
    // message. "vel_%04d.field" and "100%%_%i" pass, "%d_%d" fails on the count and "%s" fails on
    // the letter. FormatPattern relies on this check and parses in the same order: flags, width,
    // precision, letter. Change both together.
    if (pattern.size() > kMaxPath) {
        return fmt::format("the file-name pattern is longer than {} characters", kMaxPath);
    }
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        ++i;
        // "%%" stands for a plain percent sign and does not count as a conversion.
        if (i < pattern.size() && pattern[i] == '%') {
            continue;
        }
        while (i < pattern.size() && std::strchr("-+ 0#", pattern[i]) != nullptr) {
            ++i;
        }
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
            ++i;
        }
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
                ++i;
            }
        }
        // A lone '%' at the end also lands here, as do length modifiers such as "%ld".
        if (i >= pattern.size() || (pattern[i] != 'd' && pattern[i] != 'i')) {
            return "the file-name pattern may hold only one conversion, %d or %i (with flags and "
                   "digits)";
        }
        ++conversions;
    }
    // With no conversion every frame would have the same name.
    if (conversions != 1) {
        return "the file-name pattern must hold exactly one conversion, %d or %i";
    }
    return {};
}

// Expands the one conversion by the rules of printf, without handing text from a file to printf as
// a format: "%04d" with 7 gives "0007", "%+.3d" gives "+007". The '#' flag is accepted and has no
// effect.
std::string FieldLoader3DSeq::FormatPattern(const std::string& pattern, int number) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        ++i;
        if (i < pattern.size() && pattern[i] == '%') {
            out.push_back('%');
            continue;
        }
        bool left = false, zero = false, plus = false, space = false;
        for (; i < pattern.size() && std::strchr("-+ 0#", pattern[i]) != nullptr; ++i) {
            left |= pattern[i] == '-';
            zero |= pattern[i] == '0';
            plus |= pattern[i] == '+';
            space |= pattern[i] == ' ';
        }
        std::size_t width = 0;
        for (; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i) {
            // Capped after each digit, so a long run of digits can neither overflow nor ask for a
            // huge string.
            width = std::min<std::size_t>(width * 10 + std::size_t(pattern[i] - '0'), kMaxPath);
        }
        // -1 means no precision was given, while a bare '.' means 0. The difference counts below:
        // precision 0 prints no digit for the value 0, and a precision of any size switches zero
        // padding off.
        int precision = -1;
        if (i < pattern.size() && pattern[i] == '.') {
            precision = 0;
            for (++i; i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9'; ++i) {
                precision = std::min(precision * 10 + (pattern[i] - '0'), int(kMaxPath));
            }
        }
        // pattern[i] is the conversion letter (d or i), as CheckPattern ensured.
        const long long value = number;
        // The value is widened first so that negating the smallest int does not overflow.
        std::string digits = std::to_string(value < 0 ? -value : value);
        if (precision == 0 && value == 0) {
            digits.clear();
        }
        if (precision > 0 && digits.size() < std::size_t(precision)) {
            digits.insert(0, std::size_t(precision) - digits.size(), '0');
        }
        const std::string sign = value < 0 ? "-" : plus ? "+" : space ? " " : "";
        std::string field;
        const std::size_t length = sign.size() + digits.size();
        // The width is a minimum and never cuts digits. For -42 and width 6 there are 3 places to
        // fill: "%6d" gives "   -42", "%-6d" gives "-42   " and "%06d" gives "-00042", with the
        // zeros after the sign. '-' wins over '0'.
        if (length >= width) {
            field = sign + digits;
        } else if (left) {
            field = sign + digits + std::string(width - length, ' ');
        } else if (zero && precision < 0) {
            field = sign + std::string(width - length, '0') + digits;
        } else {
            field = std::string(width - length, ' ') + sign + digits;
        }
        out += field;
    }
    return out;
}

// Reads the description: first number, last number and step, each on its own line, then the folder
// line and the name pattern. No frame is opened here. The frame count is stored last, so a refusal
// leaves it at 0.
HRESULT FieldLoader3DSeq::OpenSequence(const std::string& path) {
    // The extension is compared as the application compares it when it picks the project
    // type: without regard to case.
    if (path.size() < 6 || os::ToLower(path.substr(path.size() - 6)) != ".3dseq") {
        ShowMessage("File has inappropriate extension", "Warning");
        return E_INVALIDARG;
    }
    m_nFrames = 0;
    m_szSequencePath = path;
    m_pFrameNames.clear();
    m_pFramePaths.clear();
    m_szFolder.clear();
    m_szPattern.clear();

    os::UniqueFile file = os::OpenFileUnique(path, "rb");
    // Success with zero frames; LoadAllFrames then shows the message and fails.
    if (!file) {
        return S_OK;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    // The text kept stops growing at 1 MiB, which bounds the memory a wrong file can take.
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0 && text.size() < (1u << 20)) {
        text.append(buffer, got);
    }
    // Makes files with either line ending parse alike and keeps the length limits independent of
    // it.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());

    auto refuse = [&](const std::string& why) {
        ShowMessage(fmt::format("FAILED reading the sequence file: {}.\nFile: {}", why, path),
                    "Warning");
        m_nFrames = 0;
        return E_FAIL;
    };
    std::size_t p = 0;
    auto skipBlanks = [&] {
        while (p < text.size() && IsBlank(text[p])) {
            ++p;
        }
    };
    // Stops on the newline, not after it, so skipBlanks has to follow before the next entry is
    // read. At the end of the text the line is empty. False means the line is too long.
    auto readLine = [&](std::string& line) {
        const std::size_t end = std::min(text.find('\n', p), text.size());
        line = text.substr(p, end - p);
        p = end;
        return line.size() <= kMaxPath;
    };
    int numbers[3] = {0, 0, 0};
    const char* names[3] = {"first frame number", "last frame number", "step"};
    for (int k = 0; k < 3; ++k) {
        std::string line;
        if (!readLine(line)) {
            return refuse(fmt::format("the line of the {} is longer than {} characters", names[k],
                                      kMaxPath));
        }
        // Takes the leading number and ignores text after it; a line without a number counts as 0,
        // so a description that ends before the step is refused below.
        numbers[k] = std::atoi(line.c_str());
        // Skips empty lines too, so the folder entry must hold text: with a blank line in its
        // place, the pattern would be read as the folder.
        skipBlanks();
    }
    const int first = numbers[0], last = numbers[1], step = numbers[2];
    // The step divides the range below, so 0 must not get through.
    if (step <= 0) {
        return refuse(fmt::format("the step between frame numbers is {} (it must be at least 1)", step));
    }
    // In 64 bits, since last - first can exceed an int. From 10 to 25 by 5 gives 15 / 5 + 1 = 4
    // frames; a last number of 27 gives 4 as well and ends at 25. A first number above the last
    // gives none.
    const std::int64_t count = first <= last ? (std::int64_t(last) - first) / step + 1 : 0;
    // Frame indices and the frame count are ints.
    if (count > INT_MAX) {
        return refuse(fmt::format("{} frames are more than can be played", count));
    }
    m_iFirstNumber = first;
    m_iStep = step;
    if (count > 0) {
        std::string folder;
        if (!readLine(folder)) {
            return refuse(fmt::format("the folder line is longer than {} characters", kMaxPath));
        }
        // Only the ends are trimmed, so a folder name may contain spaces. The pattern, in
        // contrast, ends at its first blank.
        while (!folder.empty() && IsBlank(folder.back())) {
            folder.pop_back();
        }
        skipBlanks();
        std::size_t end = p;
        while (end < text.size() && !IsBlank(text[end])) {
            ++end;
        }
        const std::string pattern = text.substr(p, end - p);
        if (pattern.empty()) {
            return refuse("the file-name pattern is missing");
        }
        const std::string why = CheckPattern(pattern);
        if (!why.empty()) {
            return refuse(why + " (\"" + pattern.substr(0, 64) + "\")");
        }
        // Names are appended to the folder directly, so it has to end in a separator.
        if (!folder.empty() && !IsSeparator(folder.back())) {
            folder.push_back('/');
        }
        // A leading separator or a drive letter makes the folder absolute. Otherwise it is
        // relative to the description file, not to the working directory: "data/run.3dseq" with
        // "frames" gives "data/frames/".
        const bool absolute = (!folder.empty() && IsSeparator(folder[0])) ||
                              (folder.size() >= 2 && folder[1] == ':');
        if (!absolute) {
            const std::size_t slash = path.find_last_of("/\\");
            folder = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + folder;
        }
        if (folder.size() > kMaxPath) {
            return refuse(fmt::format("the frame folder is longer than {} characters", kMaxPath));
        }
        m_szFolder = os::NormalizePath(folder);
        m_szPattern = pattern;
        // Every frame's path must fit; the longest name is that of the first or the last number.
        const std::size_t longest =
            std::max(FormatPattern(pattern, first).size(),
                     FormatPattern(pattern, int(first + (count - 1) * step)).size());
        if (m_szFolder.size() + longest > kMaxPath) {
            return refuse(fmt::format("the frame paths are longer than {} characters", kMaxPath));
        }
    }
    m_nFrames = int(count);
    return S_OK;
}

// Answers from the name table once LoadAllFrames has filled it, and before that from the pattern,
// with the same text. This lets the check of the frames run without a table for a count that may
// prove wrong.
std::string FieldLoader3DSeq::GetFrameName(int frame) const {
    if (frame < 0 || frame >= m_nFrames) {
        return {};
    }
    if (std::size_t(frame) < m_pFrameNames.size()) {
        return m_pFrameNames[std::size_t(frame)];
    }
    // For a frame in range the number lies between the first and the last number, so the 64-bit
    // sum fits an int again.
    return FormatPattern(m_szPattern, int(m_iFirstNumber + std::int64_t(frame) * m_iStep));
}

std::string FieldLoader3DSeq::GetFramePath(int frame) const {
    if (frame < 0 || frame >= m_nFrames) {
        return {};
    }
    if (std::size_t(frame) < m_pFramePaths.size()) {
        return m_pFramePaths[std::size_t(frame)];
    }
    return m_szFolder + GetFrameName(frame);
}

// ---- the frames ---------------------------------------------------------------------------

HRESULT FieldLoader3DSeq::LoadAllFrames(gfx::Device*) {
    // Works in stages: check every header, keep the names, size the ring, read the first frames.
    // No point data is read before all headers have passed.
    ReleaseSlots();
    if (m_nFrames <= 0) {
        ShowMessage(fmt::format("FAILED The sequence holds no frames.\nFile: {}", m_szSequencePath),
                    "Warning");
        return E_FAIL;
    }
    FieldHeader h0;
    // A frame that cannot be opened or does not match thus shows up while loading and not in the
    // middle of playback. Each file closes at the end of its turn, so a long sequence does not use
    // up file handles.
    for (int i = 0; i < m_nFrames; ++i) {
        const std::string framePath = GetFramePath(i);
        const std::string name = GetFrameName(i);
        os::UniqueFile file = os::OpenFileUnique(framePath, "rb");
        if (!file) {
            ShowMessage(fmt::format("FAILED loading vector field.\nFile: {}", framePath), "Warning");
            return E_FAIL;
        }
        if (i == 0) {
            // Frame 0 gets the full check, which shows its own message, and becomes the reference
            // for the rest.
            if (FAILED(ReadHeader(file.get(), framePath, h0))) {
                return E_FAIL;
            }
            m_nDataOffset = kHeaderBytes;
            continue;
        }
        FieldHeader h;
        std::uint64_t fileSize = 0;
        if (!ReadRawHeader(file.get(), h, fileSize)) {
            ShowMessage(fmt::format("ERROR: File too short for a .field header ({} bytes)\nFile: {}",
                                    fileSize, framePath),
                        "Warning");
            return E_FAIL;
        }
        // Sizes, type and components are compared before the length test, so DataBytesInFile works
        // on values already accepted for frame 0.
        if (h.x != h0.x || h.y != h0.y || h.z != h0.z) {
            ShowMessage(fmt::format("FAILED Different Vector field sizes \nField {}: ({}x{}x{})\n"
                                    "Size should be: ({}x{}x{})",
                                    name, h.x, h.y, h.z, h0.x, h0.y, h0.z),
                        "Warning");
            return E_FAIL;
        }
        if (h.type != h0.type) {
            ShowMessage(fmt::format("FAILED Different Vector field types.\nField {}: ({})\n"
                                    "Type should be: {}",
                                    name, TypeName(h.type), TypeName(h0.type)),
                        "Warning");
            return E_FAIL;
        }
        if (h.components != h0.components) {
            ShowMessage(fmt::format("FAILED Different Vector field dimesions.\nField {}: ({} "
                                    "components)\nDimension should be: {}",
                                    name, h.components, h0.components),
                        "Warning");
            return E_FAIL;
        }
        // Extra bytes at the end are accepted. A 32 x 32 x 32 field of three floats needs 24 +
        // 32768 * 12 = 393240 bytes.
        if (fileSize < kHeaderBytes + DataBytesInFile(h)) {
            ShowMessage(fmt::format("ERROR: File too short ({} bytes expected, {} found)\nFile: {}",
                                    kHeaderBytes + DataBytesInFile(h), fileSize, framePath),
                        "Warning");
            return E_FAIL;
        }
    }
    // LoadFrame compares each file with these members, so they must be set before the first slot
    // is filled.
    m_iSizeX = h0.x;
    m_iSizeY = h0.y;
    m_iSizeZ = h0.z;
    m_iComponents = h0.components;
    m_iReserved = h0.reserved;
    m_iType = h0.type;

    // Every frame exists: now the names are worth keeping.
    m_pFrameNames.resize(std::size_t(m_nFrames));
    m_pFramePaths.resize(std::size_t(m_nFrames));
    for (int i = 0; i < m_nFrames; ++i) {
        m_pFrameNames[std::size_t(i)] = FormatPattern(m_szPattern, int(m_iFirstNumber + std::int64_t(i) * m_iStep));
        m_pFramePaths[std::size_t(i)] = m_szFolder + m_pFrameNames[std::size_t(i)];
    }

    const std::uint64_t elements = std::uint64_t(GetElementCount());
    // Size in memory, where a point has four components whatever the file holds: 128 x 128 x 128
    // half-float points take 2097152 * 8 = 16 MiB. Types without data count as 1 byte, which keeps
    // the divisions below from dividing by zero.
    const std::uint64_t frameBytes = m_iType == 0 ? elements * 16 : m_iType == 1 ? elements * 8 : 1;
    if (frameBytes > 0xFFFFFFFFull) {
        ShowMessage(fmt::format("FAILED A frame of {} x {} x {} points needs {} bytes, more than "
                                "4 GiB.\nFile: {}",
                                m_iSizeX, m_iSizeY, m_iSizeZ, frameBytes, GetFramePath(0)),
                    "Warning");
        return E_FAIL;
    }
    m_nFrameBytes = std::size_t(frameBytes);

    // Signed, because less than the reserve may be free; a budget of zero or below later yields no
    // slots.
    m_nMemoryBudget = std::int64_t(AvailableMemory()) - kReservedMemory;
    // Frames may take about half of the texture budget.
    const float textureBudget = 0.5f * float(os::TextureMemoryBudget()) + 0.5f;
    // The minimum is taken in double before the conversion, since tiny frames can give a quotient
    // too large for an int.
    m_nGPUFrames = int(std::min<double>(std::floor(double(textureBudget) / double(m_nFrameBytes)),
                                        double(m_nFrames)));
    m_bAllFramesOnGPU = m_nGPUFrames == m_nFrames;
    // A ring needs the current frame, the next one and the one being refilled.
    if (!m_bAllFramesOnGPU && m_nGPUFrames < 3) {
        ShowMessage("Can't store 3 vector field in GPU memory, Press OK to close application",
                    "Error");
        return E_FAIL;
    }
    int wanted = 1;
    if (!m_bAllFramesOnGPU) {
        // With 1 GiB beyond the reserve and frames of 16 MiB, 64 fit; a sequence of 40 frames
        // still gets only 40 slots, one for each.
        const std::int64_t fit = m_nMemoryBudget > 0 ? m_nMemoryBudget / std::int64_t(m_nFrameBytes) : 0;
        wanted = int(std::min<std::int64_t>(fit, m_nFrames));
        m_nGPUFrames = std::min(m_nGPUFrames, 3);
    }
    // Slots needed: one when every frame stays on the GPU, else a ring of three at least (the
    // frame shown, the next, and the one being read) unless every frame has its own slot.
    const int needed = m_bAllFramesOnGPU ? 1 : std::min(3, m_nFrames);
    auto refuseMemory = [&] {
        ShowMessage(fmt::format("FAILED Not enough memory for the frames of the sequence: {} slots of "
                                "{} bytes needed, {} bytes free beyond the 500 MiB kept for the "
                                "system.\nFile: {}",
                                needed, m_nFrameBytes, std::max<std::int64_t>(m_nMemoryBudget, 0),
                                m_szSequencePath),
                    "Error");
        ReleaseSlots();
        return E_OUTOFMEMORY;
    };
    // Refused before any frame is read, as the count is already known to be too low.
    if (wanted < needed) {
        return refuseMemory();
    }

    m_ppSlotData.resize(std::size_t(wanted));
    m_pSlotFrame.assign(std::size_t(wanted), -1);
    // Must be set before the loop, because LoadFrame rejects slots at or above it.
    m_nSlots = wanted;
    int loaded = 0;
    HRESULT hr = S_OK;
    std::int64_t budget = m_nMemoryBudget;
    // Frame i goes into slot i, the layout playback starts from and Rewind restores. The ring may
    // end early when the measured budget no longer exceeds one frame or an allocation fails; other
    // errors abort the load.
    for (int i = 0; i < wanted; ++i) {
        if (budget <= std::int64_t(m_nFrameBytes)) {
            break;
        }
        budget = std::int64_t(AvailableMemory()) - kReservedMemory;
        hr = LoadFrame(i, i);
        if (hr == E_OUTOFMEMORY) {
            break;
        }
        if (FAILED(hr)) {
            ShowMessage(GetFramePath(i), "Error Loading file, Aborting");
            ReleaseSlots();
            return hr;
        }
        ++loaded;
    }
    if (loaded < needed) {
        return refuseMemory();
    }
    // Slots left unfilled are cut off, since the slot count is the modulus of the ring and a turn
    // must meet only slots in use.
    m_ppSlotData.resize(std::size_t(loaded));
    m_pSlotFrame.resize(std::size_t(loaded));
    m_nSlots = loaded;
    // With a slot for each frame the slot and frame indices stay equal, and CheckPrefetch asks for
    // nothing.
    m_bAllFramesInMemory = loaded == m_nFrames;
    m_iCurrentFrame = m_iCurrentSlot = 0;
    return hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : S_OK;
}

// Shows no message; callers report the failure in their own way. If the file cannot be opened, the
// slot keeps its old frame. After that the slot is marked empty until the read is complete, so a
// partly read frame is never taken for a whole one.
HRESULT FieldLoader3DSeq::LoadFrame(int frame, int slot) {
    if (frame < 0 || frame >= m_nFrames || slot < 0 || slot >= m_nSlots) {
        return E_INVALIDARG;
    }
    const std::string framePath = GetFramePath(frame);
    os::UniqueFile file = os::OpenFileUnique(framePath, "rb");
    if (!file) {
        return E_ACCESSDENIED;
    }
    // The slot's old contents are gone once the read starts.
    m_pSlotFrame[std::size_t(slot)] = -1;
    // A frame may have been replaced since the sequence was checked: it must still match.
    FieldHeader h;
    std::uint64_t fileSize = 0;
    // The comparisons come before the length test, so the length is computed from matching sizes
    // only.
    if (!ReadRawHeader(file.get(), h, fileSize) || h.x != m_iSizeX || h.y != m_iSizeY ||
        h.z != m_iSizeZ || h.components != m_iComponents || h.type != m_iType ||
        fileSize < std::uint64_t(m_nDataOffset) + DataBytesInFile(h)) {
        return E_FAIL;
    }
    std::fseek(file.get(), m_nDataOffset, SEEK_SET);
    // The slot's buffer is reused from frame to frame, which spares an allocation for each read.
    std::vector<std::uint8_t>& data = m_ppSlotData[std::size_t(slot)];
    try {
        if (!ReadElements(file.get(), GetElementCount(), m_iComponents, m_iType, data)) {
            return E_FAIL;
        }
    } catch (const std::bad_alloc&) {
        // Gives the buffer back, while the slot stays marked empty.
        data.clear();
        data.shrink_to_fit();
        return E_OUTOFMEMORY;
    }
    m_pSlotFrame[std::size_t(slot)] = frame;
    return S_OK;
}

// -1 stands both for a slot outside the ring and for one that holds no complete frame.
int FieldLoader3DSeq::GetFrameInSlot(int slot) const {
    return slot >= 0 && slot < int(m_pSlotFrame.size()) ? m_pSlotFrame[std::size_t(slot)] : -1;
}

math::Float16* FieldLoader3DSeq::GetSlotElementHalf4(math::Float16* out, const int& slot,
                                                     const int& z, const int& y,
                                                     const int& x) const {
    // Zeros go in first, so every way out leaves four defined values in the output.
    std::fill(out, out + 4, math::Float16(0));
    if (slot < 0 || slot >= int(m_ppSlotData.size()) || x < 0 || y < 0 || z < 0 || x >= m_iSizeX ||
        y >= m_iSizeY || z >= m_iSizeZ) {
        return out;
    }
    const std::vector<std::uint8_t>& data = m_ppSlotData[std::size_t(slot)];
    // x runs fastest, then y, then z. In a 4 x 3 x 2 field the point x = 1, y = 2, z = 1 has index
    // (1 * 3 + 2) * 4 + 1 = 21, which for half floats starts at byte 168.
    const std::size_t index =
        (std::size_t(z) * std::size_t(m_iSizeY) + std::size_t(y)) * std::size_t(m_iSizeX) + std::size_t(x);
    // The buffer length is tested too, because a slot may be empty after a failed read. Floats are
    // converted; half floats are copied as they are.
    if (m_iType == 0 && data.size() >= 16 * (index + 1)) {
        math::Float32To16Array(out, reinterpret_cast<const float*>(data.data()) + 4 * index, 4);
    } else if (m_iType == 1 && data.size() >= 8 * (index + 1)) {
        std::memcpy(out, data.data() + 8 * index, 8);
    }
    return out;
}

// ---- playback -----------------------------------------------------------------------------

bool FieldLoader3DSeq::CheckPrefetch() {
    // Returns true only when it raised the mark, which is the cue to have LoadPendingFrame run.
    // One request can be open at a time.
    if (m_bAllFramesInMemory || IsLoadPending() || m_nFrames <= 0 || m_nSlots <= 0) {
        return false;
    }
    // Frame and slot wrap separately. With 10 frames, 3 slots, a look-ahead of 2, frame 8 and slot
    // 2, the target is frame 0 in slot 1. As NextFrame moves both by one, two steps later the
    // current slot is the one filled here.
    const int f = (m_iCurrentFrame + m_iLookAhead) % m_nFrames;
    const int s = (m_iCurrentSlot + m_iLookAhead) % m_nSlots;
    if (GetFrameInSlot(s) == f) {
        return false;
    }
    m_fFrameTime = 0.0f;
    // Publishes the playback position the loader reads.
    m_bLoadPending.store(true, std::memory_order_release);
    return true;
}

HRESULT FieldLoader3DSeq::LoadPendingFrame() {
    // A failure stops further reads until ClearLoadFailure, Rewind or Load resets it. S_OK can
    // therefore also mean that there was nothing to do.
    if (!IsLoadPending() || m_nFrames <= 0 || m_nSlots <= 0 || LoadFailed()) {
        return S_OK;
    }
    // Must stay the same formulas as in CheckPrefetch, or the frame read is not the one asked for.
    const int f = (m_iCurrentFrame + m_iLookAhead) % m_nFrames;
    const int s = (m_iCurrentSlot + m_iLookAhead) % m_nSlots;
    if (GetFrameInSlot(s) != f) {
        const HRESULT hr = LoadFrame(f, s);
        if (FAILED(hr)) {
            // The path is written before the failure flag is published, so a thread that sees the
            // flag through an acquiring load can read it. The pending mark stays up, which keeps
            // the request open for another try.
            m_szFailure = GetFramePath(f);
            m_bLoadFailed.store(true, std::memory_order_release);
            return hr;
        }
    }
    // Publishes the slot's data. A slot that already holds the frame needs no read, and the
    // mark is cleared as well, so the frame switch cannot wait for ever.
    m_bLoadPending.store(false, std::memory_order_release);
    return S_OK;
}

// Returns true when playback wraps to frame 0; a sequence of one frame does so on each call. It
// does not look at the pending mark, so the caller must wait until the load is done.
bool FieldLoader3DSeq::NextFrame() {
    if (m_nFrames <= 0 || m_nSlots <= 0) {
        return false;
    }
    m_iCurrentSlot = (m_iCurrentSlot + 1) % m_nSlots;
    m_iCurrentFrame = (m_iCurrentFrame + 1) % m_nFrames;
    return m_iCurrentFrame == 0;
}

// Restores the state after loading, with frame s in slot s. No LoadPendingFrame may be running,
// because this writes to the same slots and resets the marks.
HRESULT FieldLoader3DSeq::Rewind() {
    m_iCurrentFrame = 0;
    m_iCurrentSlot = 0;
    m_bLoadPending.store(false, std::memory_order_release);
    m_bLoadFailed.store(false, std::memory_order_release);
    m_fFrameTime = 0.0f;
    for (int s = 0; s < m_nSlots; ++s) {
        // Only slots the ring has overwritten are read again. There are never more slots than
        // frames, so s is also a valid frame. On a failure the slots before s are already
        // restored.
        if (GetFrameInSlot(s) != s) {
            const HRESULT hr = LoadFrame(s, s);
            if (FAILED(hr)) {
                ShowMessage(GetFramePath(s), "Error Loading file, Aborting");
                return hr;
            }
        }
    }
    return S_OK;
}

// Returns the address of the running total, so the caller can read or change it in place; null
// adds nothing. CheckPrefetch sets it back to 0 with each new request, as do Rewind and Load.
float* FieldLoader3DSeq::AddFrameTime(const float* pSeconds) {
    if (pSeconds != nullptr) {
        m_fFrameTime += *pSeconds;
    }
    return &m_fFrameTime;
}
