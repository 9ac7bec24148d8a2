#include "numerics/navierstokes/NSToolTable.h"

HRESULT NSToolTable::SetTool(std::uint32_t index, const char* pTechnique, const char* pLabel) {
    if (index >= m_uCount || !pTechnique || !pLabel) {
        return E_FAIL;
    }
    m_Techniques[index] = pTechnique;
    m_Labels[index] = pLabel;
    m_bSet[index] = true;
    return S_OK;
}

const char* NSToolTable::GetTechnique(std::uint32_t index) const {
    return index < m_uCount && m_bSet[index] ? m_Techniques[index].c_str() : nullptr;
}

const char* NSToolTable::GetLabel(std::uint32_t index) const {
    return index < m_uCount && m_bSet[index] ? m_Labels[index].c_str() : nullptr;
}
