// Picture plug-in modules for the manager's tests, one per VARIANT_ definition. A decoder accepts
// data that begins with its magic letter; every decoder reports each open attempt to the host's
// require callback with its magic letter as the count, so a test sees the order of the attempts.
#include "news-scanner/plugins/qvx_abi.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(VARIANT_DEC_ALPHA)
#define DECODER 1
#define MAGIC 'A'
#define NAME "Alpha decoder"
// The literal's own closing NUL comes after the written one that ends "jpeg", and so supplies the
// empty string that ends the list.
static const char EXTENSIONS[] = "jpg\0jpeg\0";
#define FORMAT_ID 0x47504Au
#define SHORT_NAME "JPEG"
#elif defined(VARIANT_DEC_BETA)
#define DECODER 1
#define MAGIC 'B'
#define NAME "Beta decoder"
static const char EXTENSIONS[] = "jpg\0";
// Alpha has the same id and also lists jpg, so both decoders match one kind of file and the first
// data byte decides which accepts it.
#define FORMAT_ID 0x47504Au
#define SHORT_NAME "JPG"
#elif defined(VARIANT_DEC_GIF)
#define DECODER 1
#define MAGIC 'G'
#define NAME "GIF decoder"
static const char EXTENSIONS[] = "gif\0";
#define FORMAT_ID 0x464947u
#define SHORT_NAME "GIF"
#elif defined(VARIANT_CODEC_BOTH)
// With both switches on, one module exports the IDP_ and the IEP_ entry points, which share
// g_host.
#define DECODER 1
#define ENCODER 1
#define MAGIC 'C'
#define NAME "Bitmap codec"
static const char EXTENSIONS[] = "bmp\0dib\0";
#define FORMAT_ID 0x504D42u
#define SHORT_NAME "BMP"
#elif defined(VARIANT_ONLY_REQUIRED_TWO)
// DECODER stays undefined, so only IDP_Init and IDP_GetPlugInInfo are compiled, and the info
// record keeps a count of 0.
#define ONLY_INIT_AND_INFO 1
#define NAME "Two entry points"
#elif defined(VARIANT_INIT_FAILS)
#define DECODER 1
// Replaces the default of 0 set further down; IDP_Init still stores the host pointer before
// returning it.
#define INIT_RESULT 5
#define MAGIC 'I'
#define NAME "Failing init"
static const char EXTENSIONS[] = "png\0";
#define FORMAT_ID 0x474E50u
#define SHORT_NAME "PNG"
#elif defined(VARIANT_OPEN_THROWS)
#define DECODER 1
#define OPEN_THROWS 1
#define MAGIC 'T'
#define NAME "Throwing decoder"
static const char EXTENSIONS[] = "tif\0";
#define FORMAT_ID 0x464954u
#define SHORT_NAME "TIF"
#elif defined(VARIANT_OPEN_CRASHES)
#define DECODER 1
#define OPEN_CRASHES 1
#define MAGIC 'X'
#define NAME "Crashing decoder"
static const char EXTENSIONS[] = "tif\0";
#define FORMAT_ID 0x464954u
#define SHORT_NAME "TIF"
#elif defined(VARIANT_OPEN_HANGS)
#define DECODER 1
#define OPEN_HANGS 1
#define MAGIC 'H'
#define NAME "Hanging decoder"
static const char EXTENSIONS[] = "xyz\0";
#define FORMAT_ID 0x5A5958u
#define SHORT_NAME "XYZ"
#elif defined(VARIANT_OPEN_EXITS)
#define DECODER 1
#define OPEN_EXITS 1
#define MAGIC 'E'
#define NAME "Exiting decoder"
static const char EXTENSIONS[] = "exi\0";
#define FORMAT_ID 0x495845u
#define SHORT_NAME "EXI"
#elif defined(VARIANT_OPEN_FORKS)
#define DECODER 1
#define OPEN_FORKS 1
#define MAGIC 'F'
#define NAME "Forking decoder"
static const char EXTENSIONS[] = "frk\0";
#define FORMAT_ID 0x4B5246u
#define SHORT_NAME "FRK"
#elif defined(VARIANT_BAD_RECORDS)
#define DECODER 1
#define BAD_RECORDS 1
#define MAGIC 'R'
#define NAME "Other record layout"
static const char EXTENSIONS[] = "rec\0";
#define FORMAT_ID 0x434552u
#define SHORT_NAME "REC"
#elif defined(VARIANT_SLOW_CALLS)
#define DECODER 1
#define SLOW_CALLS 1
#define MAGIC 'S'
#define NAME "Slow decoder"
static const char EXTENSIONS[] = "slw\0";
#define FORMAT_ID 0x574C53u
#define SHORT_NAME "SLW"
#elif defined(VARIANT_ENC_UNKNOWN_FORMAT)
#define ENCODER 1
#define UNKNOWN_PIXEL_FORMAT 1
#define NAME "Odd encoder"
#define FORMAT_ID 0x474E50u
#define SHORT_NAME "PNG"
#elif defined(VARIANT_LOAD_CRASHES) || defined(VARIANT_INIT_ABORTS) || defined(VARIANT_INIT_EXITS) || \
    defined(VARIANT_INIT_HANGS)
// Modules that end or freeze whoever starts them.
#define DECODER 1
// Four variants share this identity: one raises its signal while loading, the other three never
// return from IDP_Init.
#define MAGIC 'M'
#define NAME "Misbehaving decoder"
static const char EXTENSIONS[] = "xyz\0";
#define FORMAT_ID 0x5A5958u
#define SHORT_NAME "XYZ"
#elif defined(VARIANT_OTHER_KINDS)
#define OTHER_KINDS 1
#define NAME "Other kinds"
#else
#error "no test module variant"
#endif

#ifndef INIT_RESULT
#define INIT_RESULT 0
#endif

#if SLOW_CALLS
#include <chrono>
#include <thread>
// Each call of the slow decoder takes this long: a read made of several such calls runs long
// while no single call is stuck.
#define TAKE_TIME() std::this_thread::sleep_for(std::chrono::milliseconds(400))
#else
#define TAKE_TIME()
#endif

namespace {

[[maybe_unused]] const QvxHostBlock* g_host = nullptr;

#if defined(VARIANT_LOAD_CRASHES)
// Faults in its constructor, while the loader maps it.
struct CrashWhileLoading {
    // raise sends the signal directly, so the fault does not depend on a bad memory access. It
    // happens before the host can call an entry point.
    CrashWhileLoading() { std::raise(SIGSEGV); }
} g_crash;
#endif

// Works for a record with a char array called name, here QvxPlugInInfo and QvxPaneInfo. The
// array's last byte is not written, so the record must start zeroed, as the static ones here do,
// for a long name to end in a NUL.
template <typename Info>
void fillName(Info& info) {
    std::strncpy(info.name, NAME, sizeof info.name - 1);
}

} // namespace

extern "C" {

#if DECODER || ONLY_INIT_AND_INFO
QVX_EXPORT int32_t IDP_Init(const QvxHostBlock* host) {
#if defined(VARIANT_INIT_ABORTS)
    std::abort();
#elif defined(VARIANT_INIT_EXITS)
    std::exit(0); // even a status of success must not pass for a started module
#elif defined(VARIANT_INIT_HANGS)
    for (;;) {
        // pause returns once a signal handler has run, so only the loop around it keeps the call
        // from ending.
        pause();
    }
#endif
    g_host = host;
    return INIT_RESULT;
}

// Hands out static storage, refilled with the same values on each call. The pointer stays good
// while the module is loaded, and the caller must not free it.
QVX_EXPORT int32_t IDP_GetPlugInInfo(const void** info) {
    static QvxPlugInInfo record;
    fillName(record);
    record.iconIndex = 0;
#if DECODER
    static QvxPlugInFormat formats[1];
    formats[0].formatId = FORMAT_ID;
    std::strncpy(formats[0].description, NAME " pictures", sizeof formats[0].description - 1);
    // The whole field may be used here: a name as long as the field is stored without a NUL, and a
    // shorter one is padded with zeros.
    std::strncpy(formats[0].shortName, SHORT_NAME, sizeof formats[0].shortName);
    formats[0].extensions = EXTENSIONS;
#if BAD_RECORDS
    // Records of another layout: what the host reads as the extension list points where nothing
    // is mapped.
    formats[0].extensions = reinterpret_cast<const char*>(std::uintptr_t {0x10});
#endif
    // The low byte carries the magic letter, so each decoder reports its own colour: 'A' is 0x41,
    // which gives 0x00FF8041 for Alpha.
    formats[0].color = 0x00FF8000u | MAGIC;
    formats[0].extraText = "extra " SHORT_NAME;
    record.recordCount = 1;
    record.records = formats;
#endif
    *info = &record;
    return 0;
}
#endif

#if DECODER
// The handle IDP_OpenImage allocates and IDP_CloseImage deletes. The calls in between ignore it
// and answer with fixed values.
struct Image {
    int pages;
};

// Only code -1001 has a text; others, including the -6 and -9 returned below, get -1 and leave the
// buffer alone. The text is cut to fit and always ended: size 6 yields "Alpha" from "Alpha decoder
// says no", size 1 an empty string.
QVX_EXPORT int32_t IDP_GetError(int32_t code, char* text, int32_t size) {
    if (code != -1001 || size < 1) {
        return -1;
    }
    std::strncpy(text, NAME " says no", static_cast<size_t>(size) - 1);
    text[size - 1] = 0;
    return 0;
}

// The attempt is reported before anything else, so even one that then throws, hangs or crashes has
// been counted. On success the caller owns the handle and must give it to IDP_CloseImage; on -6
// the image pointer is left untouched.
QVX_EXPORT int32_t IDP_OpenImage(const QvxImageOpenRequest* request, void** image) {
    if (request->require) {
        request->require(request->source, MAGIC, nullptr);
    }
#if OPEN_THROWS
    // The special behaviour depends on the module's own letter, so other data is still refused
    // normally with -6. The size test must come first, since empty data has no first byte.
    if (request->size > 0 && request->data[0] == MAGIC) {
        throw std::runtime_error("the module threw");
    }
#endif
#if OPEN_HANGS
    if (request->size > 0 && request->data[0] == MAGIC) {
        for (;;) {
            pause();
        }
    }
#endif
#if OPEN_EXITS
    if (request->size > 0 && request->data[0] == MAGIC) {
        // exit ends the whole process the module is loaded in, after running its exit handlers and
        // static destructors.
        std::exit(0); // a status of success, in the middle of the host's work
    }
#endif
#if OPEN_FORKS
    // The child made here would run on through the host; it notes whether it got that far in
    // "<name>.child-ran" beside the file, and the parent notes its pid in "<name>.child".
    if (request->size > 0 && request->data[0] == MAGIC && request->fileName != nullptr) {
        // Both processes carry on below and return an opened image. The child sees 0 here and
        // writes its own pid; if fork fails, the parent's note holds -1.
        const pid_t child = fork();
        const std::string note = std::string(request->fileName) + (child == 0 ? ".child-ran" : ".child");
        if (FILE* f = std::fopen(note.c_str(), "w")) {
            std::fprintf(f, "%d\n", child == 0 ? static_cast<int>(getpid()) : static_cast<int>(child));
            std::fclose(f);
        }
    }
#endif
    // Opening, image info, page info and decoding each pause once, so in the slow variant a
    // one-page read takes at least 4 x 400 = 1600 ms.
    TAKE_TIME();
#if OPEN_CRASHES
    if (request->size > 0 && request->data[0] == MAGIC) {
        // The volatile target keeps the compiler from dropping a store whose result is not used.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
#endif
    if (request->size == 0 || request->data[0] != MAGIC) {
        return -6;
    }
    *image = new Image{1};
    return 0;
}

QVX_EXPORT int32_t IDP_CloseImage(void* image) {
    // The handle must come from this module's IDP_OpenImage, because delete has to match its new;
    // a null handle does nothing.
    delete static_cast<Image*>(image);
    return 0;
}

// The fixed answers must agree with the picture IDP_PageDecode builds: 1 x 1 pixel, 3 samples of 8
// bits, 24 bits in all.
QVX_EXPORT int32_t IDP_GetImageInfo(void*, QvxImageInfo* info) {
    TAKE_TIME();
    info->formatId = FORMAT_ID;
    info->width = 1;
    info->height = 1;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    info->pageCount = 1;
    return 0;
}

QVX_EXPORT int32_t IDP_GetPageInfo(void*, int32_t page, QvxPageInfo* info) {
    TAKE_TIME();
    // Page numbers start at 0 and the page count is 1, so any other page fails with the record
    // left unfilled.
    if (page != 0) {
        return -9;
    }
    info->width = 1;
    info->height = 1;
    info->bitsPerSample = 8;
    info->samplesPerPixel = 3;
    return 0;
}

// One blue pixel as a packed 24-bit DIB.
QVX_EXPORT int32_t IDP_PageDecode(void*, const QvxPageDecodeParams*, QvxPageDecodeResult* result) {
    TAKE_TIME();
    // A 40-byte header plus one row: the pixel's 3 bytes are padded to 4, because DIB rows end on
    // a 4-byte boundary.
    const uint32_t size = 40 + 4;
    // calloc leaves the header fields not set below, the other two colour bytes and the padding at
    // zero. The buffer passes to the caller through the result and is not freed here.
    auto* dib = static_cast<uint8_t*>(std::calloc(1, size));
    if (!dib) {
        return -1;
    }
    // Header size, width and height fill the first 12 bytes, which is why the plane and bit counts
    // go in at offset 12.
    int32_t header[3] = {40, 1, 1};
    std::memcpy(dib, header, sizeof header);
    uint16_t planesAndBits[2] = {1, 24};
    std::memcpy(dib + 12, planesAndBits, sizeof planesAndBits);
    // DIB pixels are stored blue, green, red, so the first byte after the header is the blue one.
    dib[40] = 0xFF;
    result->dib = dib;
    result->dibSize = size;
    return 0;
}
#endif

#if ENCODER
QVX_EXPORT int32_t IEP_Init(const QvxHostBlock* host) {
    g_host = host;
    return 0;
}

QVX_EXPORT int32_t IEP_GetPlugInInfo(const void** info) {
    // These statics are separate from those in IDP_GetPlugInInfo, so in the codec the two info
    // calls do not overwrite each other's records.
    static QvxEncoderFormat formats[1];
    static QvxPlugInInfo record;
    fillName(record);
    formats[0].formatId = FORMAT_ID;
    std::strncpy(formats[0].description, NAME " output", sizeof formats[0].description - 1);
    std::strncpy(formats[0].shortName, SHORT_NAME, sizeof formats[0].shortName);
    std::strncpy(formats[0].defaultExtension, "out", sizeof formats[0].defaultExtension - 1);
    record.recordCount = 1;
    record.records = formats;
    *info = &record;
    return 0;
}

// count is the room in formats on entry and the number written on return. Room for 2 is required
// even where only one code is written; a refusal changes neither.
QVX_EXPORT int32_t IEP_GetValidPixelFormats(uint32_t formatId, const void*, int32_t* count, uint32_t* formats) {
    if (formatId != FORMAT_ID || *count < 2) {
        return -1;
    }
    formats[0] = 40; // 24-bit
#if UNKNOWN_PIXEL_FORMAT
    formats[1] = 999; // a code the host does not know
    *count = 2;
#else
    *count = 1;
#endif
    return 0;
}

QVX_EXPORT int32_t IEP_ImageEncode(const QvxImageEncodeTarget*, const void*, const QvxImageEncodePages*,
                                   const QvxImageEncodePicture*, const QvxImageEncodeProgress*) {
    return 0;
}
#endif

#if OTHER_KINDS
QVX_EXPORT int32_t AMP_Init(const QvxHostBlock*) { return 0; }
QVX_EXPORT int32_t AMP_GetPlugInInfo(const void** info) {
    static QvxPlugInFormat formats[1];
    static QvxPlugInInfo record;
    fillName(record);
    formats[0].formatId = 0x50495Au;
    std::strncpy(formats[0].description, "Zip archives", sizeof formats[0].description - 1);
    std::strncpy(formats[0].shortName, "ZIP", sizeof formats[0].shortName);
    formats[0].extensions = "zip\0";
    formats[0].color = 0x123456u;
    record.recordCount = 1;
    record.records = formats;
    *info = &record;
    return 0;
}
QVX_EXPORT int32_t AMP_OpenArchive(const void* request, void** archive) {
    *archive = const_cast<void*>(request);
    // The request pointer itself serves as the handle, so nothing is allocated and
    // AMP_CloseArchive has nothing to free. A null request gives a null handle and -1.
    return request ? 0 : -1;
}
QVX_EXPORT int32_t AMP_CloseArchive(void*, void*) { return 0; }
QVX_EXPORT int32_t AMP_GetArchiveInfo(QvxArg, QvxArg) { return 0; }
QVX_EXPORT int32_t AMP_FileDecode(QvxArg, QvxArg, QvxArg) { return 0; }

QVX_EXPORT int32_t DCP_Init(const QvxHostBlock*) { return 0; }
QVX_EXPORT int32_t DCP_GetPlugInInfo(const void** info) {
    static QvxCameraRecord cameras[2];
    static QvxPlugInInfo record;
    fillName(record);
    std::strncpy(cameras[0].name, "Front Door", sizeof cameras[0].name - 1);
    std::strncpy(cameras[1].name, "Garden", sizeof cameras[1].name - 1);
    record.recordCount = 2;
    // The records here are cameras, not formats. Nothing set in the info record says so, so a
    // reader has to know the layout from the entry point it called.
    record.records = cameras;
    *info = &record;
    return 0;
}
// Echoes its second argument, which makes the value that arrived visible to the caller.
QVX_EXPORT int32_t DCP_ShowPlugInDialog(void*, int32_t minusOne) { return minusOne; }
QVX_EXPORT int32_t DCP_Connect(QvxArg, QvxArg) { return 0; }
QVX_EXPORT int32_t DCP_Disconnect(QvxArg) { return 0; }
QVX_EXPORT int32_t DCP_GetDirInfo(QvxArg, QvxArg, QvxArg) { return 0; }
QVX_EXPORT int32_t DCP_FreeDirInfo(QvxArg) { return 0; }
QVX_EXPORT int32_t DCP_FreeFileInfo(QvxArg) { return 0; }
QVX_EXPORT int32_t DCP_GetFileInfo(QvxArg, QvxArg, QvxArg, QvxArg) { return 0; }
QVX_EXPORT int32_t DCP_GetFile(QvxArg, QvxArg, QvxArg) { return 0; }

QVX_EXPORT int32_t CXP_Init(const QvxHostBlock*) { return 0; }
QVX_EXPORT int32_t CXP_GetPlugInInfo(const void** info) {
    static QvxPlugInCommand commands[2];
    static QvxPlugInInfo record;
    fillName(record);
    // The non-zero fill makes copied bytes distinguishable from zeroed ones; the first byte of
    // each command is then set separately.
    std::memset(commands, 0x5A, sizeof commands);
    commands[0].bytes[0] = 0x01; // all 276 bytes count
    commands[1].bytes[0] = 0x00; // only the first 236
    record.recordCount = 2;
    record.records = commands;
    *info = &record;
    return 0;
}
// The sum depends on both arguments, so 2 and 3 must come back as 5; the result is narrowed to 32
// bits.
QVX_EXPORT int32_t CXP_InvokeCommand(QvxArg a, QvxArg b) { return static_cast<int32_t>(a + b); }

QVX_EXPORT int32_t PXP_Init(const QvxHostBlock*) { return 0; }
QVX_EXPORT int32_t PXP_GetPlugInInfo(const void** info) {
    static uint8_t pane[10] = {10, 0, 'p', 'a', 'n', 'e', 0, 1, 2, 3};
    // One more level than in the other kinds: records points to an array of pointers, each leading
    // to a pane's bytes.
    static const void* panes[1] = {pane};
    static QvxPaneInfo record;
    record.recordSize = sizeof record;
    fillName(record);
    record.iconIndex = 7;
    record.recordCount = 1;
    record.records = panes;
    *info = &record;
    return 0;
}
QVX_EXPORT int32_t PXP_StartPane(QvxArg a) { return static_cast<int32_t>(a); }
#endif

} // extern "C"
