#pragma once
// Error codes that the layer and every program share, named once.

namespace platform {

// A parameter or an outside value that a call refuses. The value is Win32's
// ERROR_INVALID_PARAMETER, which stored files, peers and plug-ins see.
inline constexpr long ERROR_INVALID_PARAMETER = 87;

} // namespace platform
