#pragma once
// Failure codes of the asset readers, beside E_FAIL, E_INVALIDARG and E_OUTOFMEMORY.
#include "platform/os/Result.h"

namespace assets {

/// The file does not exist or is not a regular file.
inline constexpr HRESULT kErrFileNotFound = static_cast<HRESULT>(0x80070002u);
/// The file exists but its content is malformed, truncated or of an unsupported kind.
inline constexpr HRESULT kErrInvalidData = static_cast<HRESULT>(0x88760B59u);

} // namespace assets
