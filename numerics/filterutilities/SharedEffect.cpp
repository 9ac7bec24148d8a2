/*
 * Keeps a table from effect name to one loaded instance, its device and a user count.
 * AcquireSharedEffect hands out the registered instance or loads a new one, and each success needs
 * one ReleaseSharedEffect with the same name.
 */
#include "numerics/filterutilities/SharedEffect.h"

#include "core/EffectUtils.h"

#include <map>
#include <string>

namespace {

struct Entry {
    gfx::Device* device = nullptr;
    gfx::Ref<gfx::Effect> effect;
    int users = 0;
};

std::map<std::string, Entry, std::less<>>& Entries() {
    static std::map<std::string, Entry, std::less<>> entries;
    return entries;
}

} // namespace

HRESULT AcquireSharedEffect(gfx::Device* pDevice, std::string_view name,
                            gfx::Ref<gfx::Effect>& out) {
    // This drops the reference without counting a user out, so a Ref that still holds a shared
    // effect must be released first.
    out = nullptr;
    auto& entries = Entries();
    auto it = entries.find(name);
    if (it != entries.end() && it->second.effect && it->second.device == pDevice) {
        ++it->second.users;
        out = it->second.effect;
        return S_OK;
    }
    gfx::Ref<gfx::Effect> effect;
    gfx::Device* pEffectDevice = pDevice;
    const HRESULT hr = LoadEffect(name, effect.Put(), &pEffectDevice, "Shader/", nullptr);
    if (FAILED(hr) || !effect) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    // An instance of another device stays with its users; this device gets its own.
    Entry& e = entries[std::string(name)];
    // The second device's copy is not registered: each such call loads again.
    if (e.users > 0 && e.device != pDevice) {
        out = effect;
        return S_OK;
    }
    e.device = pDevice;
    e.effect = effect;
    e.users = 1;
    out = effect;
    return S_OK;
}

void ReleaseSharedEffect(std::string_view name, gfx::Ref<gfx::Effect>& effect) {
    if (!effect) {
        return;
    }
    auto& entries = Entries();
    auto it = entries.find(name);
    // Comparing the instances keeps an unregistered copy from lowering the shared count.
    if (it != entries.end() && it->second.effect.Get() == effect.Get()) {
        if (--it->second.users <= 0) {
            entries.erase(it);
        }
    }
    effect = nullptr;
}
