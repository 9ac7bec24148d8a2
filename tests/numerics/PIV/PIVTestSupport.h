#pragma once
// Shared pieces of the velocimetry tests: a temporary folder for this test process, image pairs
// written into it, and a velocimetry object set up on the suite's device.
#include "numerics/PIV/PIV.h"
#include "numerics/PIV/SyntheticImages.h"
#include "tests/support/GLTest.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace pivtest {

/// A folder unique to this test process, removed at exit.
inline const std::string& TempDir() {
    struct Folder {
        std::string path;
        Folder() {
            path = (std::filesystem::temp_directory_path() / "strevane-piv-XXXXXX").string();
            if (!mkdtemp(path.data())) {
                path = std::filesystem::temp_directory_path().string();
                owned = false;
            }
        }
        ~Folder() {
            std::error_code ec;
            if (owned) {
                std::filesystem::remove_all(path, ec);
            }
        }
        bool owned = true;
    };
    static const Folder folder;
    return folder.path;
}

inline std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

struct PairFiles {
    std::string path0, path1;
};

inline PairFiles WritePair(const std::string& name, const piv::ImagePair& pair) {
    PairFiles f{TempPath(name + "_0.png"), TempPath(name + "_1.png")};
    EXPECT_EQ(piv::SaveImagePair(pair, f.path0, f.path1), S_OK);
    return f;
}

struct Options {
    int blockSize = 32;
    bool overlap = false;
    bool removeAverage = true;
};

/// Loads the pair and runs the device creation and reset, as the owning project does.
inline std::unique_ptr<PIV> MakePIV(gfx::Device* device, const PairFiles& files,
                                    const Options& o = {}) {
    auto piv = std::make_unique<PIV>();
    piv->SetOverlap(o.overlap);
    piv->SetRemoveAverage(o.removeAverage);
    piv->SetBlockSize(o.blockSize);
    EXPECT_EQ(piv->Load2PIVImages_Unsafe(device, files.path0.c_str(), files.path1.c_str()), S_OK)
        << piv->GetLastError();
    const gfx::SurfaceDesc bb = device->GetBackBufferDesc();
    EXPECT_EQ(piv->OnCreateDevice(device, &bb), S_OK) << piv->GetLastError();
    EXPECT_EQ(piv->OnResetDevice(device, &bb), S_OK) << piv->GetLastError();
    return piv;
}

inline void Release(std::unique_ptr<PIV>& piv) {
    if (piv) {
        piv->OnLostDevice();
        piv->OnDestroyDevice();
        piv.reset();
    }
}

/// The current 32-bit result (G x G x 4 floats).
inline std::vector<float> ReadField(PIV& piv) {
    gfx::Texture* t = piv.GetCurrentResultTexture();
    if (!t) {
        ADD_FAILURE() << "no valid result";
        return {};
    }
    return gltest::GLTest::readbackAs<float>(t);
}

} // namespace pivtest
