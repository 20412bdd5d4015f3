// Child program for the shell tests: writes its arguments after the first, each ended by NUL,
// to the file named by the first (through a temporary name, so a reader sees all or nothing).
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string target = argv[1];
    const std::string partial = target + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) {
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        std::fputs(argv[i], out);
        std::fputc('\0', out);
    }
    std::fclose(out);
    return std::rename(partial.c_str(), target.c_str()) == 0 ? 0 : 1;
}
