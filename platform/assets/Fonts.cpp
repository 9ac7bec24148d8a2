/*
 * Finds a sans-serif font file for a weight by trying file names in order of preference, each in
 * known folders and then in the whole tree, and returns an empty string when none exists.
 */
#include "platform/assets/Fonts.h"

#include <filesystem>
#include <system_error>

namespace assets {
namespace {

bool IsFile(const std::filesystem::path& p) {
    // The error_code overload makes a missing or unreadable path count as no file instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

} // namespace

std::vector<std::string> SansFontCandidates(FontWeight weight) {
    if (weight == FontWeight::Bold) {
        return {"LiberationSans-Bold.ttf", "DejaVuSans-Bold.ttf"};
    }
    return {"LiberationSans-Regular.ttf", "DejaVuSans.ttf"};
}

std::string FindSansFont(FontWeight weight, const std::string& fontRoot) {
    // Debian's folders for the two packages, then a search of the whole tree.
    static const char* const kFolders[] = {"truetype/liberation2", "truetype/liberation",
                                           "truetype/dejavu"};
    const std::filesystem::path root(fontRoot);
    // Name outranks place: a Liberation file deep in the tree wins over DejaVu in its usual
    // folder.
    for (const std::string& name : SansFontCandidates(weight)) {
        for (const char* folder : kFolders) {
            const std::filesystem::path p = root / folder / name;
            if (IsFile(p)) {
                return p.string();
            }
        }
        std::error_code ec;
        // A missing root sets ec, which skips the loop.
        std::filesystem::recursive_directory_iterator it(
            root, std::filesystem::directory_options::skip_permission_denied, ec);
        for (const std::filesystem::recursive_directory_iterator end; !ec && it != end;
             it.increment(ec)) {
            if (it->path().filename() == name && IsFile(it->path())) {
                return it->path().string();
            }
        }
    }
    return {};
}

} // namespace assets
