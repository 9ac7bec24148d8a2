// Writes a sample image-velocimetry sequence: eight 256 x 256 particle image pairs of a vortex
// whose strength grows from pair to pair, with two lists of them, "vortex.seq" (count form) and
// "vortex_list.seq" (list form), both naming the images in the folder "vortex/".
//
//   MakeSeqSample [output folder]        (default: samples)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "numerics/PIV/SyntheticImages.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path out = argc > 1 ? fs::path(argv[1]) : fs::path("samples");
    std::error_code ec;
    fs::create_directories(out / "vortex", ec);
    if (ec) {
        std::fprintf(stderr, "Cannot create %s: %s\n", (out / "vortex").string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    constexpr int kPairs = 8;
    std::string names;
    for (int i = 0; i < kPairs; ++i) {
        piv::ParticleRecipe recipe;
        recipe.size = 256;
        recipe.density = 0.03;
        recipe.seed = 11u + unsigned(i);
        // Peak speed 1.5 pixels for the first pair up to 5 pixels for the last.
        const double peak = 1.5 + 0.5 * i;
        const piv::ImagePair pair =
            piv::MakeParticleImagePair(recipe, piv::LambOseenVortex(128.0, 128.0, 40.0, peak));
        const std::string a = fmt::format("vortex_{}a.png", i);
        const std::string b = fmt::format("vortex_{}b.png", i);
        std::string error;
        if (FAILED(piv::SaveImagePair(pair, (out / "vortex" / a).string(),
                                      (out / "vortex" / b).string(), &error))) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        names += a + " " + b + "\n";
    }
    std::ofstream count(out / "vortex.seq");
    count << kPairs << "\nvortex\n" << names;
    std::ofstream list(out / "vortex_list.seq");
    list << "vortex/\n" << names;
    count.close();
    list.close();
    if (!count || !list) {
        std::fprintf(stderr, "Cannot write the lists in %s\n", out.string().c_str());
        return 1;
    }
    std::printf("Wrote %d pairs and two lists into %s\n", kPairs, out.string().c_str());
    return 0;
}
