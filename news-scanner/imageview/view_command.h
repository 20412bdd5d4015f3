#pragma once
// The "view" command of pixhaul-imaging: one picture in a window, fitted into a box, decoded by
// the picture view's thread. It prints "decoded" (or "failed") on standard output when the decode
// ends, and ends when the window is closed or the process is asked to stop.

#include <string>

namespace pixhaul {
class PIM;
}

namespace imaging {

// argc and argv go to the window system (-platform ...); 0 after a complete decode, 1 otherwise.
int RunViewCommand(pixhaul::PIM& pim, const std::string& path, int fitWidth, int fitHeight, int& argc, char** argv);

} // namespace imaging
