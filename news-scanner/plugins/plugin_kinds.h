/*
 * Gives each plug-in kind its own typed set of calls on top of the shared PlugIn base. The classes
 * add no fields: each constructor hands the base the manager and one kind bit, and the methods
 * follow the function types in qvx_abi.h. Code that takes a PlugIn from the manager's list for one
 * kind can cast it down to the matching class, so class and kind bit must stay paired. Handles
 * come out of an open call and go back into the later calls, ending with the close.
 */
#pragma once
// The six plug-in kinds. Each wrapper is named after its entry point, passes its arguments through
// unchanged and gives the kind's code for a missing entry point or for a module that cannot be
// loaded or raised (see KindTraits). Entry points whose arguments are the module's own take QvxArg.

#include "news-scanner/plugins/plugin.h"

namespace pixhaul {

class ArchivePlugIn final : public PlugIn {
public:
    // Kinds are single bits, so several fit in one mask: archives and decoders together are 0x01 |
    // 0x04 = 0x05.
    explicit ArchivePlugIn(PIM& pim) : PlugIn(pim, QVX_KIND_AMP) {}
    // By the contract only codes below -999 are the module's own, so -1000 is the first one it
    // explains here.
    std::int32_t GetError(std::int32_t code, char* text, std::int32_t size);
    std::int32_t OpenArchive(const void* request, void** archive);
    std::int32_t CloseArchive(void* archive, void* block12);
    std::int32_t GetArchiveInfo(QvxArg a, QvxArg b);
    std::int32_t FileDecode(QvxArg a, QvxArg b, QvxArg c);
    std::int32_t FileDecodeStart(QvxArg a, QvxArg b, QvxArg c, QvxArg d);
    std::int32_t FileDecodeStep(QvxArg a, QvxArg b);
    std::int32_t FileDecodeStop(QvxArg a);
    std::int32_t CreateArchive(QvxArg a, QvxArg b);
    std::int32_t DeleteFiles(QvxArg a, QvxArg b);
    std::int32_t AddFiles(QvxArg a, QvxArg b, QvxArg c, QvxArg d);
    std::int32_t RenameFiles(QvxArg a, QvxArg b);
    std::int32_t GetDefaultAddParams(QvxArg a, QvxArg b, QvxArg c);
    std::int32_t ShowAddParamsDialog(QvxArg a, QvxArg b, QvxArg c);
};

class CameraLinkPlugIn final : public PlugIn {
public:
    explicit CameraLinkPlugIn(PIM& pim) : PlugIn(pim, QVX_KIND_DCP) {}
    // The camera entry point's type has a second parameter, minusOne, which callers of this common
    // signature never see.
    std::int32_t ShowDialog(void* parentWindow) override;
    std::int32_t GetError(std::int32_t code, char* text, std::int32_t size);
    std::int32_t Connect(QvxArg a, QvxArg b);
    std::int32_t Disconnect(QvxArg a);
    std::int32_t GetDirInfo(QvxArg a, QvxArg b, QvxArg c);
    std::int32_t FreeDirInfo(QvxArg a);
    std::int32_t FreeFileInfo(QvxArg a);
    std::int32_t GetFileInfo(QvxArg a, QvxArg b, QvxArg c, QvxArg d);
    std::int32_t GetFile(QvxArg a, QvxArg b, QvxArg c);
    std::int32_t GetFileStart(QvxArg a, QvxArg b, QvxArg c);
    std::int32_t GetFileStep(QvxArg a, QvxArg b);
    std::int32_t GetFileStop(QvxArg a);
    std::int32_t DeleteFile(QvxArg a, QvxArg b);
    std::int32_t TakePicture(QvxArg a, QvxArg b);
    std::int32_t TakePictureConfig(QvxArg a, QvxArg b);
};

class DecoderPlugIn final : public PlugIn {
public:
    explicit DecoderPlugIn(PIM& pim) : PlugIn(pim, QVX_KIND_IDP) {}
    std::int32_t GetError(std::int32_t code, char* text, std::int32_t size);
    std::int32_t OpenImage(const QvxImageOpenRequest* request, void** image);
    std::int32_t CloseImage(void* image);
    std::int32_t GetImageInfo(void* image, QvxImageInfo* info);
    std::int32_t GetPageInfo(void* image, std::int32_t page, QvxPageInfo* info);
    // The caller takes over result->dib. For a 3 x 2 picture at 24 bits, each 9-byte row is padded
    // to 12, so dibSize should cover 40 + 2 * 12 = 64 bytes.
    std::int32_t PageDecode(void* image, const QvxPageDecodeParams* params, QvxPageDecodeResult* result);
    std::int32_t PageDecodeStart(void* image, const QvxPageDecodeParams* params, QvxPageDecodeLayout* layout);
    // An empty band rectangle means nothing new this time, not that decoding has ended.
    std::int32_t PageDecodeStep(QvxPageDecodeLayout* layout, QvxPageDecodeBand* band);
    std::int32_t PageDecodeStop(QvxPageDecodeLayout* layout);
    // Keep the head of the list while walking next, since FreeMetadata takes the list. Two 16-bit
    // values (4 bytes) sit inside the item; three (6 bytes) are reached through its pointer.
    std::int32_t GetMetadata(void* image, std::int32_t page, const QvxMetaDataItem** list);
    std::int32_t FreeMetadata(const QvxMetaDataItem* list);
    // The array parameter is really a pointer, so the compiler does not enforce the two elements.
    std::int32_t GetAudio(void* image, const std::uint32_t request[2]);
};

class EncoderPlugIn final : public PlugIn {
public:
    explicit EncoderPlugIn(PIM& pim) : PlugIn(pim, QVX_KIND_IEP) {}
    std::int32_t GetError(std::int32_t code, char* text, std::int32_t size);
    std::int32_t GetDefaultEncodeParams(QvxArg a, QvxArg b, QvxArg c);
    std::int32_t ShowEncodeParamsDialog(QvxArg a, QvxArg b, QvxArg c);
    // count: in, the room in formats; out, the entries written.
    std::int32_t GetValidPixelFormats(std::uint32_t formatId, const void* params, std::int32_t* count,
                                      std::uint32_t* formats);
    // Header and pixels are passed as separate pointers, unlike the single block PageDecode
    // returns.
    std::int32_t ImageEncode(const QvxImageEncodeTarget* target, const void* params, const QvxImageEncodePages* pages,
                             const QvxImageEncodePicture* picture, const QvxImageEncodeProgress* progress);
    std::int32_t OpenImage(QvxArg a, QvxArg b, QvxArg c, QvxArg d, QvxArg e);
    std::int32_t PageEncode(QvxArg a, QvxArg b);
    std::int32_t CloseImage(QvxArg a);
};

class CommandPlugIn final : public PlugIn {
public:
    explicit CommandPlugIn(PIM& pim) : PlugIn(pim, QVX_KIND_CXP) {}
    std::int32_t ShowDialog(void* parentWindow) override;
    std::int32_t InvokeCommand(QvxArg a, QvxArg b);
};

class PanePlugIn final : public PlugIn {
public:
    // Panes report themselves through QvxPaneInfo, whose records are pointers to self-sized
    // entries, so this kind cannot share the other kinds' record layout.
    explicit PanePlugIn(PIM& pim) : PlugIn(pim, QVX_KIND_PXP) {}
    std::int32_t ShowDialog(void* parentWindow) override;
    std::int32_t StartPane(QvxArg a);
};

} // namespace pixhaul
