// pixhaul: the newsgroup picture scanner.
//   pixhaul [--folder DIR] [--scan] [--exit-after-scan] [-platform offscreen]

#include "news-scanner/app/scanner_app.h"

int main(int argc, char** argv) {
    pixhaul::CScannerApp app;
    return app.Run(argc, argv);
}
