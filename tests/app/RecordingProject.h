/*
 * Stands in for a real project: a test sets the public switches, passes the object on as a
 * ParticleSystem, and then compares the recorded calls in order. Most setters log first and then
 * forward to the base class, so its state changes as it would in a real project. Operations that
 * take a file path, the particle reset and the transfer function read-back are only logged. The
 * helpers at the end write base members directly and leave no record.
 */
#pragma once
// A project without a field that records every operation the application calls on it as
// "Name(arguments)", with capability switches for the project kinds.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/ParticleSystem.h"

namespace apptest {

class RecordingProject : public ParticleSystem {
public:
    // Entries stay in call order and are never cleared here, so a test interested in one step has
    // to empty the list before it.
    std::vector<std::string> calls;
    // Everything is supported by default, and a test switches off only what it is about. The
    // loaded flag is independent of LoadProject, which returns true without touching it.
    bool lambda2 = true, structures = true, drawBoth = true, loaded = true;
    int styleMask = 7; ///< bit s: structure style s supported
    // Returned by SetStartGeometry, so a test can play a start geometry that fails to load.
    bool startGeometryResult = true;

    // Does nothing and leaves no entry, so advancing frames does not fill the call list.
    void Advect(gfx::Device*, bool) override {}
    const char* GetProjectDescription() const override { return "Recording"; }
    const char* GetFileExtension() const override { return "rec"; }
    bool LoadProject(const char*) override { return true; }

    bool SupportsLambda2() const override { return lambda2; }
    bool SupportsStructures() const override { return structures; }
    bool SupportsDrawBoth() const override { return drawBoth; }
    bool IsStructureStyleSupported(int s) const override {
        // The range test comes first because shifting by a negative or too large count is
        // undefined. With styleMask 5 (binary 101), styles 0 and 2 are supported and style 1 is
        // not. Style 3 is refused whatever the mask holds.
        return s >= 0 && s < 3 && (styleMask & (1 << s)) != 0;
    }
    bool IsLoaded() const override { return loaded; }

    // The fold over the comma operator handles the arguments from left to right, putting a comma
    // before each one but the first. Log("SetParticleCount", 64, 32) records
    // "SetParticleCount(64,32)" without a space, and a call without arguments records
    // "ResetParticles()". Expected strings in tests must match this form exactly.
    template <class... A> void Log(const char* name, A... args) {
        std::string text = name;
        text += "(";
        bool first = true;
        ((text += (first ? "" : ","), text += fmt::format("{}", args), first = false), ...);
        text += ")";
        calls.push_back(text);
    }

    // clang-format off
    void SetParticleCount(int w, int h) override { Log("SetParticleCount", w, h); ParticleSystem::SetParticleCount(w, h); }
    // Logging before forwarding keeps the outer call first in the list, should the base method
    // call another overridden one.
    void SetParticleParameters(int s, int m, int l) override { Log("SetParticleParameters", s, m, l); ParticleSystem::SetParticleParameters(s, m, l); }
    // Booleans are logged as int because fmt would print "true" or "false"; tests see
    // "SetDepthSort(1)".
    void SetDepthSort(bool b) override { Log("SetDepthSort", int(b)); ParticleSystem::SetDepthSort(b); }
    void SetPointSprites(bool b) override { Log("SetPointSprites", int(b)); ParticleSystem::SetPointSprites(b); }
    void SetLambda2(bool b) override { Log("SetLambda2", int(b)); ParticleSystem::SetLambda2(b); }
    void SetUseColor(bool b) override { Log("SetUseColor", int(b)); ParticleSystem::SetUseColor(b); }
    void SetPositionColor(bool b) override { Log("SetPositionColor", int(b)); ParticleSystem::SetPositionColor(b); }
    void SetShadedPoints(bool b) override { Log("SetShadedPoints", int(b)); ParticleSystem::SetShadedPoints(b); }
    void SetTransparency(float f) override { Log("SetTransparency", f); ParticleSystem::SetTransparency(f); }
    void SetLambda2Scale(int i) override { Log("SetLambda2Scale", i); ParticleSystem::SetLambda2Scale(i); }
    void SetAlignedParticleScale(float f) override { Log("SetAlignedParticleScale", f); ParticleSystem::SetAlignedParticleScale(f); }
    void SetLifetimeVariance(float f) override { Log("SetLifetimeVariance", f); ParticleSystem::SetLifetimeVariance(f); }
    void SetAdvect(bool b) override { Log("SetAdvect", int(b)); ParticleSystem::SetAdvect(b); }
    void SetCollisions(bool b) override { Log("SetCollisions", int(b)); ParticleSystem::SetCollisions(b); }
    void SetCollisionDistance(float f) override { Log("SetCollisionDistance", f); ParticleSystem::SetCollisionDistance(f); }
    void SetDrawMode(int m) override { Log("SetDrawMode", m); ParticleSystem::SetDrawMode(m); }
    void SetStructureStyle(int s) override { Log("SetStructureStyle", s); ParticleSystem::SetStructureStyle(s); }
    void SetStructureLength(int l) override { Log("SetStructureLength", l); ParticleSystem::SetStructureLength(l); }
    void SetStructureCount(int x, int y) override { Log("SetStructureCount", x, y); ParticleSystem::SetStructureCount(x, y); }
    void SetStepSize(float f) override { Log("SetStepSize", f); ParticleSystem::SetStepSize(f); }
    void SetBallRibbonSize(float f) override { Log("SetBallRibbonSize", f); ParticleSystem::SetBallRibbonSize(f); }
    void SetAlignedAmbient(float f) override { Log("SetAlignedAmbient", f); ParticleSystem::SetAlignedAmbient(f); }
    void SetCurlScale(float f) override { Log("SetCurlScale", f); ParticleSystem::SetCurlScale(f); }
    void SetRandomStructureStart(bool b) override { Log("SetRandomStructureStart", int(b)); ParticleSystem::SetRandomStructureStart(b); }
    void SetLazyLines(bool b) override { Log("SetLazyLines", int(b)); ParticleSystem::SetLazyLines(b); }
    void SetShadedLines(bool b) override { Log("SetShadedLines", int(b)); ParticleSystem::SetShadedLines(b); }
    // Not forwarded, so any path will do and no file is needed. The path must not be null, since a
    // std::string is built from it.
    void SetAtlasMesh(const char* p) override { Log("SetAtlasMesh", std::string(p)); }
    void LoadSpriteTexture(const char* p) override { Log("LoadSpriteTexture", std::string(p)); }
    void SetShowStartGeometry(bool b) override { Log("SetShowStartGeometry", int(b)); ParticleSystem::SetShowStartGeometry(b); }
    void SetAlignedSprites(bool b) override { Log("SetAlignedSprites", int(b)); ParticleSystem::SetAlignedSprites(b); }
    void SetRandomStart(bool b) override { Log("SetRandomStart", int(b)); ParticleSystem::SetRandomStart(b); }
    void SetColorPalette(bool b) override { Log("SetColorPalette", int(b)); ParticleSystem::SetColorPalette(b); }
    // Null is a valid argument here and is logged as "null". The base class is not called, so its
    // start geometry stays as it was.
    bool SetStartGeometry(const char* p) override { Log("SetStartGeometry", std::string(p ? p : "null")); return startGeometryResult; }
    void ResetParticles() override { Log("ResetParticles"); }
    HRESULT ReadBackTransferFunction() override { Log("ReadBackTransferFunction"); return S_OK; }
    // clang-format on

    void setTransparencyValue(float f) { m_fTransparency = f; }
    // Gives the particle texture a size without going through SetParticleCount, so nothing is
    // logged and no base code runs.
    void setTextureSize(int w, int h) {
        m_iParticleTexWidth = w;
        m_iParticleTexHeight = h;
    }
    void setLifetimeVarianceValue(float f) { m_fLifetimeVariance = f; }
};

} // namespace apptest
