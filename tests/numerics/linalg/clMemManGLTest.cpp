// The linear algebra's texture pool on a real device: reservations become textures of their key,
// widest first; requests are served from the pool without creating; and after a forced device
// reset the same set of textures comes back (their contents need not).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "numerics/linalg/clClass.h"
#include "numerics/linalg/clFloat.h"
#include "numerics/linalg/clUnpackedVector.h"
#include "tests/support/GLTest.h"

namespace {

// Gives each test a freshly initialised library context on the device of the base fixture.
class clMemManGLTest : public gltest::GLTest {
protected:
    void SetUp() override {
        // The base comes first because InitContext needs its device.
        GLTest::SetUp();
        ASSERT_EQ(clClass::InitContext(device()), S_OK);
    }
    void TearDown() override {
        // The library lets go of its pool and quad before the base fixture is torn down, the
        // reverse of the order in SetUp.
        clClass::ReleaseContext();
        GLTest::TearDown();
    }

    // Checks that each entry holds a texture and surface that agree with its key. A failed ASSERT
    // leaves only this helper, so the calling test carries on.
    static void ExpectTexturesOfTheirKeys(const std::vector<clPoolEntry>& entries) {
        for (size_t i = 0; i < entries.size(); ++i) {
            const clPoolEntry& e = entries[i];
            ASSERT_TRUE(e.texture) << "entry " << i;
            ASSERT_TRUE(e.surface) << "entry " << i;
            gfx::SurfaceDesc desc;
            ASSERT_EQ(e.texture->GetLevelDesc(0, &desc), S_OK);
            EXPECT_EQ(static_cast<int>(desc.Width), e.key.width) << "entry " << i;
            EXPECT_EQ(static_cast<int>(desc.Height), e.key.height) << "entry " << i;
            EXPECT_EQ(desc.Format, e.key.format) << "entry " << i;
            // The reported usage is masked to the render target bit, so this comparison works for
            // keys whose usage is either 0 or exactly that bit.
            EXPECT_EQ(desc.Usage & gfx::Usage::RenderTarget, e.key.usage) << "entry " << i;
            EXPECT_EQ(e.surface->GetTexture(), e.texture.Get()) << "entry " << i;
        }
    }
};

TEST_F(clMemManGLTest, InitContextTwiceKeepsOneQuadAndOnePool) {
    // Plain pointers are kept so that identity can be compared without holding a further
    // reference.
    gfx::VertexBuffer* quad = clClass::s_pQuadVB;
    clMemMan* pool = clClass::s_pMemMan.get();
    ASSERT_EQ(clClass::InitContext(device()), S_OK);
    EXPECT_EQ(clClass::s_pQuadVB.Get(), quad);
    EXPECT_EQ(clClass::s_pMemMan.get(), pool);
    // InitContext has now run twice, in SetUp and above, yet one release clears everything: the
    // calls are not counted.
    clClass::ReleaseContext();
    EXPECT_FALSE(clClass::s_pQuadVB);
    EXPECT_FALSE(clClass::s_pMemMan);
    clClass::ReleaseContext(); // nothing left: harmless
}

TEST_F(clMemManGLTest, ReservationsAreCreatedWidestFirstAndServeLaterRequests) {
    clUnpackedVector::PreAllocate(128, 64, 1, false);
    // The one-texel reservation is made between the two wide ones, so it reaches the end of the
    // list only if the pool sorts.
    clFloat::PreAllocate(1);
    clUnpackedVector::PreAllocate(128, 64, 1, true);
    clMemMan& pool = *clClass::s_pMemMan;
    // Reserving must not create textures yet; that waits for OnResetDevice.
    for (const clPoolEntry& e : pool.RenderTargets()) {
        EXPECT_FALSE(e.texture);
    }
    pool.OnResetDevice();
    const auto& entries = pool.RenderTargets();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key.width, 128);
    EXPECT_EQ(entries[1].key.width, 128);
    EXPECT_EQ(entries[2].key.width, 1);
    ExpectTexturesOfTheirKeys(entries);

    // A vector of a reserved key takes the reserved texture; the list does not grow.
    gfx::Texture* reserved = entries[0].key.usage ? entries[0].texture : entries[1].texture;
    {
        // Both wide entries are free at this point, but the vector needs the one with render
        // target usage. It was picked by its usage because the order of equal widths is not fixed.
        clUnpackedVector v(device(), 128, 64);
        EXPECT_EQ(v.GetTexture(), reserved);
        EXPECT_EQ(pool.RenderTargets().size(), 3u);
    }
    // Two requests while the first is held get two entries; a released one comes back with
    // the handles given back.
    const clTextureKey key{16, 16, gfx::Format::R32F, gfx::Usage::RenderTarget};
    gfx::Ref<gfx::Texture> t1, t2, t3;
    gfx::Ref<gfx::Surface> s1, s2, s3;
    const int i1 = pool.GetRenderTarget(t1, s1, key);
    const int i2 = pool.GetRenderTarget(t2, s2, key);
    EXPECT_NE(i1, i2);
    EXPECT_NE(t1.Get(), t2.Get());
    // Entry i1 is given the second pair of handles instead of its own, which shows that the entry
    // stores what is passed in: the next request gets index i1 with the texture of t2.
    pool.ReleaseRenderTarget(i1, t2, s2);
    const int i3 = pool.GetRenderTarget(t3, s3, key);
    EXPECT_EQ(i3, i1);
    EXPECT_EQ(t3.Get(), t2.Get());
}

TEST_F(clMemManGLTest, ForcedResetBringsBackTheReservedSet) {
    clUnpackedVector::PreAllocate(32, 8, 3, false);
    clUnpackedVector::PreAllocate(32, 8, 5, true);
    clFloat::PreAllocate(6);
    clMemMan& pool = *clClass::s_pMemMan;
    pool.OnResetDevice();
    const size_t reserved = pool.RenderTargets().size();
    // 3 + 5 + 6 reservations.
    ASSERT_EQ(reserved, 14u);
    {
        // Use the pool as a solver would, leaving every entry free afterwards.
        clUnpackedVector v(device(), 32, 8);
        std::vector<float> data(256, 1.0f);
        ASSERT_EQ(v.SetData(data.data()), S_OK);
        clFloat s;
        v.SumInto(&s);
        // 32 x 8 elements of 1.0 add up to 256, which a float holds exactly, so no tolerance is
        // needed.
        EXPECT_EQ(s.Value(), 256.0f);
    }
    // The vector and the scalar have left their scope. An unchanged count means that the
    // summation's temporaries came from the reserved entries too.
    EXPECT_EQ(pool.RenderTargets().size(), reserved);

    // The textures must be dropped before the reset, since a strict reset fails while default-pool
    // resources are alive.
    clClass::OnLostDevice();
    for (const clPoolEntry& e : pool.RenderTargets()) {
        EXPECT_FALSE(e.texture);
    }
    const bool strict = device()->GetStrictReset();
    device()->SetStrictReset(true);
    const HRESULT hr = device()->Reset(device()->GetPresentParameters());
    // The old setting is restored before the result is asserted, so a failed reset cannot leave
    // strict mode switched on.
    device()->SetStrictReset(strict);
    ASSERT_EQ(hr, S_OK) << "default-pool resources left: "
                        << device()->CountLiveDefaultPoolResources();

    // InitContext keeps an existing pool, so the reference taken at the start of the test stays
    // valid.
    ASSERT_EQ(clClass::InitContext(device()), S_OK);
    EXPECT_TRUE(clClass::s_pQuadVB);
    pool.OnResetDevice();
    ASSERT_EQ(pool.RenderTargets().size(), reserved);
    ExpectTexturesOfTheirKeys(pool.RenderTargets());
    for (size_t i = 1; i < reserved; ++i) {
        EXPECT_GE(pool.RenderTargets()[i - 1].key.width, pool.RenderTargets()[i].key.width);
    }
    // The library works on the new textures.
    clUnpackedVector v(device(), 32, 8);
    // The value differs from the first run, so a leftover sum of 256 could not pass for the new
    // 128.
    std::vector<float> data(256, 0.5f);
    ASSERT_EQ(v.SetData(data.data()), S_OK);
    EXPECT_EQ(v.Sum(), 128.0f);
    EXPECT_EQ(pool.RenderTargets().size(), reserved);
}

TEST_F(clMemManGLTest, CreateRenderTextureGivesATargetAndItsFirstLevel) {
    gfx::Ref<gfx::Texture> texture;
    gfx::Ref<gfx::Surface> surface;
    ASSERT_EQ(CreateRenderTexture(device(), texture.Put(), surface.Put(), 16, 8,
                                  gfx::Format::A32B32G32R32F),
              S_OK);
    ASSERT_TRUE(texture);
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->GetTexture(), texture.Get());
    EXPECT_EQ(surface->GetWidth(), 16u);
    EXPECT_EQ(surface->GetHeight(), 8u);
    EXPECT_EQ(texture->GetUsage() & gfx::Usage::RenderTarget, gfx::Usage::RenderTarget);
    // A failed creation leaves the surface as it was.
    gfx::Surface* untouched = surface.Get();
    gfx::Texture* failed = nullptr;
    gfx::Surface* kept = untouched;
    // A width of 0 makes the creation fail. Both plain pointers own nothing, so the test has no
    // reference to give back afterwards.
    EXPECT_TRUE(FAILED(
        CreateRenderTexture(device(), &failed, &kept, 0, 8, gfx::Format::A32B32G32R32F)));
    EXPECT_EQ(kept, untouched);
}

// Both objects are held by pointer so that they can be destroyed at a chosen moment, after their
// pool has been replaced.
TEST_F(clMemManGLTest, AnObjectThatOutlivesItsPoolDoesNotTouchTheNextOne) {
    auto v = std::make_unique<clUnpackedVector>(device(), 8, 8);
    auto s = std::make_unique<clFloat>();
    clClass::ReleaseContext();
    ASSERT_EQ(clClass::InitContext(device()), S_OK);
    clMemMan& pool = *clClass::s_pMemMan;
    gfx::Ref<gfx::Texture> t;
    gfx::Ref<gfx::Surface> surface;
    // The key equals that of the old vector and the new pool is empty, so this entry may well have
    // the same index that the vector remembers from the old pool.
    const int held = pool.GetRenderTarget(t, surface, clTextureKey{8, 8, gfx::Format::R32F,
                                                                  gfx::Usage::RenderTarget});
    s.reset();
    v.reset();
    ASSERT_EQ(pool.RenderTargets().size(), 1u);
    // Had either destructor released its old index into this pool, the entry would now be marked
    // free or hold another texture.
    EXPECT_TRUE(pool.RenderTargets()[held].inUse);
    EXPECT_EQ(pool.RenderTargets()[held].texture.Get(), t.Get());
    pool.FreeRenderTarget(held);
}

} // namespace
