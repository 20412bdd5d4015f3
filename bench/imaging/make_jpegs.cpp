// Writes COUNT photographs-like JPEGs of WIDTH x HEIGHT into a folder for the imaging benchmark:
//   bench-imaging-make-jpegs FOLDER COUNT WIDTH HEIGHT

#include "news-scanner/stdmodule/fixtures/fixture_writer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench-imaging-make-jpegs FOLDER COUNT WIDTH HEIGHT\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    const int width = std::atoi(argv[3]);
    const int height = std::atoi(argv[4]);
    if (count <= 0 || width <= 0 || height <= 0 || width > 32767 || height > 32767) {
        std::fprintf(stderr, "bench-imaging-make-jpegs: bad count or size\n");
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        fixtures::Picture picture = fixtures::Pattern(width, height, 3);
        for (std::size_t k = 0; k < picture.pixels.size(); k += 3) { // some texture per picture
            picture.pixels[k] = static_cast<std::uint8_t>(picture.pixels[k] + (k / 3 * (i + 7)) % 23);
        }
        char name[64];
        std::snprintf(name, sizeof name, "/photo%03d.jpg", i);
        if (!fixtures::SaveFile(argv[1] + std::string(name), fixtures::WriteJpeg(picture, 88, false))) {
            return 1;
        }
    }
    return 0;
}
