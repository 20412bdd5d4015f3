// Child program for the sync tests.
//   instance NAME      first copy: prints "first", waits for one activation, prints "activated".
//                      later copy: asks the first to come forward, prints "second".
//   mutex NAME MS      tries the named mutex for MS milliseconds, prints "acquired" or "timeout".
#include "platform/sync/sync.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace platform::sync;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "instance") == 0) {
        SingleInstance instance(argv[2]);
        auto first = instance.claim();
        if (!first) {
            std::printf("error %s\n", first.error().message.c_str());
            return 2;
        }
        if (!*first) {
            auto asked = instance.activateFirst();
            std::printf("second %s\n", asked ? "asked" : asked.error().message.c_str());
            return 0;
        }
        instance.onActivate([] {
            std::printf("activated\n");
            QCoreApplication::quit();
        });
        std::printf("first\n");
        std::fflush(stdout);
        QTimer::singleShot(60000, [] { QCoreApplication::exit(3); }); // safety net
        return QCoreApplication::exec();
    }
    if (argc == 4 && std::strcmp(argv[1], "mutex") == 0) {
        NamedMutex mutex(argv[2]);
        auto got = mutex.lock(std::atoi(argv[3]));
        if (!got) {
            std::printf("error %s\n", got.error().message.c_str());
            return 2;
        }
        std::printf("%s\n", *got ? "acquired" : "timeout");
        return 0;
    }
    return 2;
}
