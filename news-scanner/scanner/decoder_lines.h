#pragma once
// The lines of an article as the decoder library can take them. The library reads a line in
// pieces of about 256 bytes and takes the rest of a longer line for another line: the rest of a
// begin line becomes picture data, a long name is lost. So no line longer than DECODER_MAX_LINE
// reaches an article file: a long announced name (yEnc, uuencode, a MIME name or file name) is
// replaced by a short stand-in that keeps its extension, a long yEnc data line is wrapped (the
// decoder joins the lines of a block), and any other long line keeps only its start and end.
// The stand-ins are made from the names alone, so every part of a set gets the same one; the
// decode worker gives a picture its announced name back through Names().

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace scanner {

inline constexpr std::size_t DECODER_MAX_LINE = 200;

// The short name the decoder sees for a long announced one.
std::string StandInName(std::string_view announced);

class DecoderLines final {
public:
    // A new article begins: no yEnc block is open.
    void Reset() { m_inYenc = false; }
    // The line as the decoder is to read it: the line itself, or a shortened form in scratch
    // (wrapped pieces joined by CR LF). The caller adds the final line end.
    std::string_view Shape(std::string_view line, std::string& scratch);
    // Stand-in -> announced name, for the long names met since the last TakeNames.
    std::map<std::string, std::string> TakeNames();

private:
    void wrapYencData(std::string_view line, std::string& out) const;
    std::string standIn(std::string_view announced);

    bool m_inYenc = false;
    std::map<std::string, std::string> m_names;
};

} // namespace scanner
