/*
 * The picture plug-in module contract on 64-bit Linux: the records and entry points shared by the
 * host (pixhaul), the standard module and every other ".qvx" module.
 *
 * Rules of the contract:
 * - Plain C, the platform's C calling convention. Every entry point returns a 32-bit signed code:
 *   0 success, any other value a failure; codes below -999 are the module's own and are explained
 *   by its GetError entry point.
 * - Scalars keep their 32-bit types; pointers and handles are pointer-sized and keep their place in
 *   the field order, so some records are larger than on 32-bit systems. The static assertions at
 *   the end fix every size and offset the host reads.
 * - A packed DIB that a module hands back (IDP_PageDecode) is a malloc() block that the host frees
 *   with free(); its byte size stands beside it so the host can check it against the header.
 * - Metafile handles are reserved and must be null.
 * - The stepwise decode state is the QvxPageDecodeLayout itself: IDP_PageDecodeStart fills it and
 *   may keep its own pointer in `moduleState`, which the host never reads; Step and Stop get the
 *   same layout back.
 * - Modules are shared objects named "*.qvx" that export only names with the six prefixes below,
 *   are linked with "-z defs", and are never unloaded before the process exits.
 */
#ifndef PIXHAUL_QVX_ABI_H
#define PIXHAUL_QVX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QVX_EXPORT __attribute__((visibility("default")))
#else
#define QVX_EXPORT
#endif

/* Kinds of plug-in, by the prefix of their entry points. */
enum {
    QVX_KIND_AMP = 0x01, /* archives */
    QVX_KIND_DCP = 0x02, /* cameras */
    QVX_KIND_IDP = 0x04, /* picture decoders */
    QVX_KIND_IEP = 0x08, /* picture encoders */
    QVX_KIND_CXP = 0x10, /* commands */
    QVX_KIND_PXP = 0x20, /* panes */
    QVX_KIND_ALL = 0x3F
};

/* An argument whose meaning is the module's own; the host passes it through unchanged. */
typedef intptr_t QvxArg;

/* Progress of long work: nonzero means go on, zero means cancel. */
typedef int32_t (*QvxProgressCallback)(void* userData, int32_t done, int32_t total);

/* The string hash the host offers every module (keyed by the host's company name). */
typedef int32_t (*QvxHostStringHash)(const char* text);

/* Handed to every Init entry point. */
typedef struct QvxHostBlock {
    uint32_t hostFlag;          /* 1 when the host program set its host flag */
    char companyName[40];       /* NUL-terminated; the last four bytes are zero */
    char productName[36];       /* NUL-terminated */
    QvxHostStringHash hashText; /* HostStringHash */
    uint8_t handleExceptions;   /* 1: calls into modules run under the host's guard */
    uint8_t debugOutput;        /* 1: faults are reported as debug output, not in a window */
} QvxHostBlock;

/* ---- Information records (GetPlugInInfo hands out a pointer; the host copies at once). ---- */

/* The information record of the AMP, DCP, IDP, IEP and CXP kinds. */
typedef struct QvxPlugInInfo {
    uint32_t moduleOwn0;
    uint32_t moduleOwn1;
    char name[40];
    int32_t iconIndex;
    int32_t recordCount;
    const void* records; /* recordCount records of the kind's size, one after the other */
} QvxPlugInInfo;

/* The information record of the PXP kind. */
typedef struct QvxPaneInfo {
    uint32_t recordSize; /* sizeof(QvxPaneInfo) */
    uint32_t moduleOwn0;
    uint32_t moduleOwn1;
    char name[40];
    int32_t iconIndex;
    int32_t recordCount;
    const void* const* records; /* recordCount pointers; each record starts with its size (u16) */
} QvxPaneInfo;

/* A format of an archive or decoder module. */
typedef struct QvxPlugInFormat {
    uint32_t moduleFlags;
    uint32_t formatId;        /* the letters of the short code, first letter in the low byte */
    char description[40];
    char shortName[8];
    const char* extensions;   /* "jpg\0jpeg\0\0": without dots, ended by an empty string */
    uint8_t moduleOwn[8];
    uint32_t color;           /* COLORREF: red in the low byte */
    uint32_t moduleOwn2;
    const char* extraText;    /* may be null */
} QvxPlugInFormat;

/* A camera of a camera module. */
typedef struct QvxCameraRecord {
    uint32_t moduleOwn0;
    char name[40];
    uint32_t moduleOwn1;
    uint32_t moduleOwn2;
} QvxCameraRecord;

/* A format of an encoder module. */
typedef struct QvxEncoderFormat {
    uint32_t moduleOwn;
    uint32_t formatId;
    char description[40];
    char shortName[8];
    char defaultExtension[12]; /* without the dot, NUL-terminated */
} QvxEncoderFormat;

/* A command of a command module: when bit 0 of the first byte is clear only the first
 * QVX_COMMAND_SHORT_SIZE bytes are meaningful. */
#define QVX_COMMAND_SIZE 276
#define QVX_COMMAND_SHORT_SIZE 236
typedef struct QvxPlugInCommand {
    uint8_t bytes[QVX_COMMAND_SIZE];
} QvxPlugInCommand;

/* ---- Decoder records ---- */

/* Asks the module whether more of the source may be read; nonzero when n bytes are there. */
typedef int32_t (*QvxRequireCallback)(void* source, uint32_t n, uint32_t* available);

typedef struct QvxImageOpenRequest {
    uint32_t flags;
    const char* fileName;  /* may be null */
    const uint8_t* data;   /* the whole picture, read-only */
    uint32_t size;         /* bytes at data */
    QvxRequireCallback require;
    void* source;          /* first argument of require */
} QvxImageOpenRequest;

typedef struct QvxImageInfo {
    uint32_t flags;   /* bits 0|1: walk the pages; bit 1: animation frames */
    uint32_t formatId;
    int32_t width;
    int32_t height;
    int32_t bitsPerSample;
    int32_t samplesPerPixel;
    int32_t pageCount;
} QvxImageInfo;

enum {
    QVX_IMAGE_ANIMATED = 0x02,
    QVX_IMAGE_MORE_PAGES = 0x100 /* the file has more pages than the module offers */
};

enum {
    QVX_PAGE_GREY = 0x02,
    QVX_PAGE_VECTOR = 0x10,
    QVX_PAGE_METADATA = 0x20
};

typedef struct QvxPageInfo {
    uint32_t flags;
    int32_t width;
    int32_t height;
    int32_t bitsPerSample;
    int32_t samplesPerPixel;
    int32_t delayMs;
    uint8_t moduleOwn[40];
} QvxPageInfo;

typedef struct QvxPageDecodeParams {
    uint32_t reserved0;     /* 0 */
    int32_t pageIndex;
    uint8_t reserved1[16];  /* 0 */
    int32_t width;          /* target size */
    int32_t height;
    uint32_t one;           /* 1 */
    QvxProgressCallback progress; /* may be null */
    void* userData;
} QvxPageDecodeParams;

typedef struct QvxPageDecodeResult {
    uint32_t reserved0;
    const void* dib;        /* malloc() block: BITMAPINFOHEADER, colour table, rows; the host frees it */
    uint64_t dibSize;       /* bytes in the dib block */
    void* metafile;         /* reserved: must be null */
    uint32_t reserved1[3];
} QvxPageDecodeResult;

enum {
    QVX_BANDS_TOP_DOWN = 0x01,
    QVX_BANDS_BOTTOM_UP = 0x02,
    QVX_BANDS_LEFT_RIGHT = 0x04,
    QVX_BANDS_RIGHT_LEFT = 0x08,
    QVX_BANDS_ANY_ROW = 0x10
};

typedef struct QvxPageDecodeLayout {
    uint32_t bandOrder;
    uint32_t moduleOwn0;
    void* moduleState;      /* the module's own decode state; the host never reads it */
    uint32_t moduleOwn1;
    int32_t width;          /* source size */
    int32_t height;
    int32_t bitsPerPixel;   /* of the band data: 1..8 (indices), 16 (5-5-5) or 24 */
    int32_t colorCount;     /* 0..256 */
    uint8_t colorTable[256 * 4]; /* blue, green, red, 0 */
} QvxPageDecodeLayout;

typedef struct QvxPageDecodeBand {
    uint32_t reserved0;
    int32_t left, top, right, bottom; /* in source pixels; empty: nothing new */
    const uint8_t* pixels;  /* one row or one column at the layout's depth */
    int32_t rowsDone;
    int32_t rowsAll;
    int32_t workDone;
    int32_t workAll;
} QvxPageDecodeBand;

/* One metadata item (TIFF/EXIF tag) of a module's linked list. */
typedef struct QvxMetaDataItem {
    uint16_t tag;
    uint16_t type;          /* 1..12, the TIFF 6.0 field types */
    uint32_t count;
    union {
        uint32_t value;     /* when count x type size <= 4 bytes */
        const void* values; /* otherwise */
    } data;
    const struct QvxMetaDataItem* next;
} QvxMetaDataItem;

/* ---- Encoder records ---- */

typedef struct QvxImageEncodeTarget {
    uint32_t reserved0;
    uint32_t formatId;
    const char* fileName;
} QvxImageEncodeTarget;

typedef struct QvxImageEncodePages {
    uint32_t reserved0;
    uint32_t pageCount; /* 1 */
} QvxImageEncodePages;

typedef struct QvxImageEncodePicture {
    uint32_t reserved0;
    const void* header;     /* BITMAPINFOHEADER with its colour table */
    const void* pixels;
    uint32_t pixelFormat;
    uint32_t reserved1[3];
    uint32_t allBits;       /* 0xFFFFFFFF */
    uint32_t reserved2;
} QvxImageEncodePicture;

typedef int32_t (*QvxEncodeProgressAdapter)(void* state, int32_t done, int32_t total);

typedef struct QvxImageEncodeProgress {
    QvxEncodeProgressAdapter adapter;
    void* state;
} QvxImageEncodeProgress;

/* ---- Entry points, by kind ---- */

typedef int32_t (*QvxInitFn)(const QvxHostBlock* host);
typedef int32_t (*QvxGetInfoFn)(const void** info);
typedef int32_t (*QvxShowDialogFn)(void* parentWindow);
typedef int32_t (*QvxGetErrorFn)(int32_t code, char* text, int32_t size);

/* Decoders */
typedef int32_t (*IDP_OpenImageFn)(const QvxImageOpenRequest* request, void** image);
typedef int32_t (*IDP_CloseImageFn)(void* image);
typedef int32_t (*IDP_GetImageInfoFn)(void* image, QvxImageInfo* info);
typedef int32_t (*IDP_GetPageInfoFn)(void* image, int32_t page, QvxPageInfo* info);
typedef int32_t (*IDP_PageDecodeFn)(void* image, const QvxPageDecodeParams* params,
                                    QvxPageDecodeResult* result);
typedef int32_t (*IDP_PageDecodeStartFn)(void* image, const QvxPageDecodeParams* params,
                                         QvxPageDecodeLayout* layout);
typedef int32_t (*IDP_PageDecodeStepFn)(QvxPageDecodeLayout* layout, QvxPageDecodeBand* band);
typedef int32_t (*IDP_PageDecodeStopFn)(QvxPageDecodeLayout* layout);
typedef int32_t (*IDP_GetMetadataFn)(void* image, int32_t page, const QvxMetaDataItem** list);
typedef int32_t (*IDP_FreeMetadataFn)(const QvxMetaDataItem* list);
typedef int32_t (*IDP_GetAudioFn)(void* image, const uint32_t request[2]);

/* Encoders */
typedef int32_t (*IEP_GetValidPixelFormatsFn)(uint32_t formatId, const void* params, int32_t* count,
                                              uint32_t* formats);
typedef int32_t (*IEP_ImageEncodeFn)(const QvxImageEncodeTarget* target, const void* params,
                                     const QvxImageEncodePages* pages,
                                     const QvxImageEncodePicture* picture,
                                     const QvxImageEncodeProgress* progress);

/* Archives */
typedef int32_t (*AMP_OpenArchiveFn)(const void* request, void** archive);
typedef int32_t (*AMP_CloseArchiveFn)(void* archive, void* block12);

/* Cameras */
typedef int32_t (*DCP_ShowDialogFn)(void* parentWindow, int32_t minusOne);

/* Entry points whose arguments are the module's own, by their number of arguments. */
typedef int32_t (*QvxCall1Fn)(QvxArg);
typedef int32_t (*QvxCall2Fn)(QvxArg, QvxArg);
typedef int32_t (*QvxCall3Fn)(QvxArg, QvxArg, QvxArg);
typedef int32_t (*QvxCall4Fn)(QvxArg, QvxArg, QvxArg, QvxArg);
typedef int32_t (*QvxCall5Fn)(QvxArg, QvxArg, QvxArg, QvxArg, QvxArg);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout the host relies on (x86-64 and other LP64 targets). */
#if defined(__cplusplus)
#define QVX_STATIC_ASSERT static_assert
#else
#define QVX_STATIC_ASSERT _Static_assert
#endif

QVX_STATIC_ASSERT(sizeof(void*) == 8, "the contract is written for 64-bit targets");
QVX_STATIC_ASSERT(sizeof(QvxHostBlock) == 96, "host block");
QVX_STATIC_ASSERT(offsetof(QvxHostBlock, companyName) == 4, "host block");
QVX_STATIC_ASSERT(offsetof(QvxHostBlock, productName) == 44, "host block");
QVX_STATIC_ASSERT(offsetof(QvxHostBlock, hashText) == 80, "host block");
QVX_STATIC_ASSERT(offsetof(QvxHostBlock, handleExceptions) == 88, "host block");
QVX_STATIC_ASSERT(offsetof(QvxHostBlock, debugOutput) == 89, "host block");

QVX_STATIC_ASSERT(sizeof(QvxPlugInInfo) == 64, "information record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInInfo, name) == 8, "information record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInInfo, iconIndex) == 48, "information record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInInfo, recordCount) == 52, "information record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInInfo, records) == 56, "information record");

QVX_STATIC_ASSERT(sizeof(QvxPaneInfo) == 72, "pane information record");
QVX_STATIC_ASSERT(offsetof(QvxPaneInfo, name) == 12, "pane information record");
QVX_STATIC_ASSERT(offsetof(QvxPaneInfo, iconIndex) == 52, "pane information record");
QVX_STATIC_ASSERT(offsetof(QvxPaneInfo, recordCount) == 56, "pane information record");
QVX_STATIC_ASSERT(offsetof(QvxPaneInfo, records) == 64, "pane information record");

QVX_STATIC_ASSERT(sizeof(QvxPlugInFormat) == 88, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, formatId) == 4, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, description) == 8, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, shortName) == 48, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, extensions) == 56, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, moduleOwn) == 64, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, color) == 72, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, moduleOwn2) == 76, "format record");
QVX_STATIC_ASSERT(offsetof(QvxPlugInFormat, extraText) == 80, "format record");

QVX_STATIC_ASSERT(sizeof(QvxCameraRecord) == 52, "camera record");
QVX_STATIC_ASSERT(offsetof(QvxCameraRecord, name) == 4, "camera record");
QVX_STATIC_ASSERT(sizeof(QvxEncoderFormat) == 68, "encoder format");
QVX_STATIC_ASSERT(offsetof(QvxEncoderFormat, shortName) == 48, "encoder format");
QVX_STATIC_ASSERT(offsetof(QvxEncoderFormat, defaultExtension) == 56, "encoder format");
QVX_STATIC_ASSERT(sizeof(QvxPlugInCommand) == 276, "command record");

QVX_STATIC_ASSERT(sizeof(QvxImageOpenRequest) == 48, "open request");
QVX_STATIC_ASSERT(offsetof(QvxImageOpenRequest, fileName) == 8, "open request");
QVX_STATIC_ASSERT(offsetof(QvxImageOpenRequest, data) == 16, "open request");
QVX_STATIC_ASSERT(offsetof(QvxImageOpenRequest, size) == 24, "open request");
QVX_STATIC_ASSERT(offsetof(QvxImageOpenRequest, require) == 32, "open request");
QVX_STATIC_ASSERT(offsetof(QvxImageOpenRequest, source) == 40, "open request");
QVX_STATIC_ASSERT(sizeof(QvxImageInfo) == 28, "image info");
QVX_STATIC_ASSERT(offsetof(QvxImageInfo, pageCount) == 24, "image info");
QVX_STATIC_ASSERT(sizeof(QvxPageInfo) == 64, "page info");
QVX_STATIC_ASSERT(offsetof(QvxPageInfo, delayMs) == 20, "page info");
QVX_STATIC_ASSERT(offsetof(QvxPageInfo, moduleOwn) == 24, "page info");

QVX_STATIC_ASSERT(sizeof(QvxPageDecodeParams) == 56, "decode parameters");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeParams, pageIndex) == 4, "decode parameters");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeParams, width) == 24, "decode parameters");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeParams, height) == 28, "decode parameters");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeParams, one) == 32, "decode parameters");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeParams, progress) == 40, "decode parameters");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeParams, userData) == 48, "decode parameters");
QVX_STATIC_ASSERT(sizeof(QvxPageDecodeResult) == 48, "decode result");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeResult, dib) == 8, "decode result");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeResult, dibSize) == 16, "decode result");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeResult, metafile) == 24, "decode result");

QVX_STATIC_ASSERT(sizeof(QvxPageDecodeLayout) == 1064, "decode layout");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeLayout, moduleState) == 8, "decode layout");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeLayout, width) == 20, "decode layout");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeLayout, height) == 24, "decode layout");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeLayout, bitsPerPixel) == 28, "decode layout");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeLayout, colorCount) == 32, "decode layout");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeLayout, colorTable) == 36, "decode layout");
QVX_STATIC_ASSERT(sizeof(QvxPageDecodeBand) == 48, "decode band");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeBand, left) == 4, "decode band");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeBand, pixels) == 24, "decode band");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeBand, rowsDone) == 32, "decode band");
QVX_STATIC_ASSERT(offsetof(QvxPageDecodeBand, workAll) == 44, "decode band");

QVX_STATIC_ASSERT(sizeof(QvxMetaDataItem) == 24, "metadata item");
QVX_STATIC_ASSERT(offsetof(QvxMetaDataItem, count) == 4, "metadata item");
QVX_STATIC_ASSERT(offsetof(QvxMetaDataItem, data) == 8, "metadata item");
QVX_STATIC_ASSERT(offsetof(QvxMetaDataItem, next) == 16, "metadata item");

QVX_STATIC_ASSERT(sizeof(QvxImageEncodeTarget) == 16, "encode target");
QVX_STATIC_ASSERT(offsetof(QvxImageEncodeTarget, fileName) == 8, "encode target");
QVX_STATIC_ASSERT(sizeof(QvxImageEncodePicture) == 48, "encode picture");
QVX_STATIC_ASSERT(offsetof(QvxImageEncodePicture, header) == 8, "encode picture");
QVX_STATIC_ASSERT(offsetof(QvxImageEncodePicture, pixels) == 16, "encode picture");
QVX_STATIC_ASSERT(offsetof(QvxImageEncodePicture, pixelFormat) == 24, "encode picture");
QVX_STATIC_ASSERT(offsetof(QvxImageEncodePicture, allBits) == 40, "encode picture");

#endif /* PIXHAUL_QVX_ABI_H */
