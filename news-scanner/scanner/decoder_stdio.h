#pragma once
// The decoder library reads its files one character at a time through stdio (fgetc, feof). In a
// program with threads each such call takes the stream's lock, which costs more than the decoding
// itself. Only the decode worker's thread ever touches the library and the streams it opens, so
// its stdio calls are bound to the unlocked forms (fgetc_unlocked, ...) in the library's own
// import table; nothing else in the program changes.

#include <string>
#include <vector>

namespace scanner {

// Binds the decoder library's calls once per process (later calls change nothing) and returns the
// names of the calls that go to the unlocked forms. Must run before the decode thread first calls
// the library. Where the library's import table cannot be found or changed, nothing is changed and
// the library keeps the locked calls (slower, just as correct).
const std::vector<std::string>& UnlockDecoderStdio();

} // namespace scanner
