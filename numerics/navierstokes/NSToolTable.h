#pragma once
// The solver's view tools: for each, the technique of "view2D.fx" that draws it and the label
// the user sees. Filled once when the solver is made; never changed afterwards.
#include <cstdint>
#include <string>

#include "platform/os/Result.h"

class NSToolTable {
public:
    static constexpr std::uint32_t kToolCount = 5;

    NSToolTable() = default;

    /// E_FAIL for an index beyond the table.
    HRESULT SetTool(std::uint32_t index, const char* pTechnique, const char* pLabel);
    /// Null for an index beyond the table or an empty entry.
    const char* GetTechnique(std::uint32_t index) const;
    const char* GetLabel(std::uint32_t index) const;

    std::uint32_t m_uCount = kToolCount;

private:
    std::string m_Techniques[kToolCount];
    std::string m_Labels[kToolCount];
    bool m_bSet[kToolCount] = {};
};
