/*
 * Turns typed calls on the six plug-in kinds into calls through one numbered table of entry
 * points. A method passes its number and arguments to CallArgs, which derives the C function type
 * from the argument types, and PlugIn::Call fetches the address, loads the module if the slot is
 * empty and runs the call; the command and pane dialogs go through the base class instead. Nothing
 * here keeps state or checks arguments, handles or call order, so that is up to the caller. The
 * returned number is either the module's own result or the kind's missing or failure code.
 */
#include "news-scanner/plugins/plugin_kinds.h"

#include "news-scanner/plugins/plugin_call.h"

namespace pixhaul {

// Entry point numbers, in each kind's table order.
namespace amp {
// The numbers index m_entries, so a name may move only together with the kind's table. This list
// runs from 0 to 16 and fills all 17 slots of MAX_ENTRIES; one more name needs a larger array.
enum { Init, GetPlugInInfo, ShowPlugInDialog, GetError, OpenArchive, CloseArchive, GetArchiveInfo, FileDecode,
       FileDecodeStart, FileDecodeStep, FileDecodeStop, CreateArchive, DeleteFiles, AddFiles, RenameFiles,
       GetDefaultAddParams, ShowAddParamsDialog };
}
namespace dcp {
// Also 17 names. FreeFileInfo is 8 and GetFileInfo 9, so sorting the names into a neater order
// would call the wrong function through an unchecked cast.
enum { Init, GetPlugInInfo, ShowPlugInDialog, GetError, Connect, Disconnect, GetDirInfo, FreeDirInfo,
       FreeFileInfo, GetFileInfo, GetFile, GetFileStart, GetFileStep, GetFileStop, DeleteFile, TakePicture,
       TakePictureConfig };
}
namespace idp {
enum { Init, GetPlugInInfo, ShowPlugInDialog, GetError, OpenImage, CloseImage, GetImageInfo, GetPageInfo,
       PageDecode, PageDecodeStart, PageDecodeStep, PageDecodeStop, GetMetadata, FreeMetadata, GetAudio };
}
namespace iep {
enum { Init, GetPlugInInfo, ShowPlugInDialog, GetError, GetDefaultEncodeParams, ShowEncodeParamsDialog,
       GetValidPixelFormats, ImageEncode, OpenImage, PageEncode, CloseImage };
}
namespace cxp {
// Number 3 is InvokeCommand here, while the four kinds above have GetError at 3. Commands and
// panes have no entry point that turns a code into text.
enum { Init, GetPlugInInfo, ShowPlugInDialog, InvokeCommand };
}
namespace pxp {
// The dialog is number 3 for panes and 2 for the other kinds, so a dialog number cannot be shared
// between kinds.
enum { Init, GetPlugInInfo, StartPane, ShowPlugInDialog };
}

using A = QvxArg;

// ---- Archives
std::int32_t ArchivePlugIn::GetError(std::int32_t code, char* text, std::int32_t size) {
    // When the plug-in has faulted or cannot be loaded, this too returns the failure code and
    // leaves the text buffer as it was, so the buffer may be read only after the result has been
    // checked.
    return CallArgs<std::int32_t, char*, std::int32_t>(amp::GetError, code, text, size);
}
std::int32_t ArchivePlugIn::OpenArchive(const void* request, void** archive) {
    // If Call stops before reaching the module, nothing is written to *archive. A caller that
    // looks at the handle after a failure must have set it beforehand.
    return CallArgs<const void*, void**>(amp::OpenArchive, request, archive);
}
std::int32_t ArchivePlugIn::CloseArchive(void* archive, void* block12) {
    return CallArgs<void*, void*>(amp::CloseArchive, archive, block12);
}
// With A arguments the types are deduced, so the number of arguments alone shapes the signature:
// two give std::int32_t (*)(A, A). The cast in Call accepts any shape, and a wrong count would
// still compile.
std::int32_t ArchivePlugIn::GetArchiveInfo(A a, A b) { return CallArgs(amp::GetArchiveInfo, a, b); }
std::int32_t ArchivePlugIn::FileDecode(A a, A b, A c) { return CallArgs(amp::FileDecode, a, b, c); }
// Start, step and stop are three separate calls, each guarded and timed by itself, whereas
// FileDecode is timed as one call. After a processor fault in a step, the stop returns the failure
// code without reaching the module.
std::int32_t ArchivePlugIn::FileDecodeStart(A a, A b, A c, A d) { return CallArgs(amp::FileDecodeStart, a, b, c, d); }
std::int32_t ArchivePlugIn::FileDecodeStep(A a, A b) { return CallArgs(amp::FileDecodeStep, a, b); }
std::int32_t ArchivePlugIn::FileDecodeStop(A a) { return CallArgs(amp::FileDecodeStop, a); }
std::int32_t ArchivePlugIn::CreateArchive(A a, A b) { return CallArgs(amp::CreateArchive, a, b); }
std::int32_t ArchivePlugIn::DeleteFiles(A a, A b) { return CallArgs(amp::DeleteFiles, a, b); }
std::int32_t ArchivePlugIn::AddFiles(A a, A b, A c, A d) { return CallArgs(amp::AddFiles, a, b, c, d); }
std::int32_t ArchivePlugIn::RenameFiles(A a, A b) { return CallArgs(amp::RenameFiles, a, b); }
std::int32_t ArchivePlugIn::GetDefaultAddParams(A a, A b, A c) { return CallArgs(amp::GetDefaultAddParams, a, b, c); }
std::int32_t ArchivePlugIn::ShowAddParamsDialog(A a, A b, A c) { return CallArgs(amp::ShowAddParamsDialog, a, b, c); }

// ---- Cameras
std::int32_t CameraLinkPlugIn::ShowDialog(void* parentWindow) {
    // The camera entry point takes a second argument after the window, hence this override. The
    // types are spelled out so that -1 goes as a 32-bit integer.
    return CallArgs<void*, std::int32_t>(dcp::ShowPlugInDialog, parentWindow, -1);
}
std::int32_t CameraLinkPlugIn::GetError(std::int32_t code, char* text, std::int32_t size) {
    return CallArgs<std::int32_t, char*, std::int32_t>(dcp::GetError, code, text, size);
}
std::int32_t CameraLinkPlugIn::Connect(A a, A b) { return CallArgs(dcp::Connect, a, b); }
std::int32_t CameraLinkPlugIn::Disconnect(A a) { return CallArgs(dcp::Disconnect, a); }
std::int32_t CameraLinkPlugIn::GetDirInfo(A a, A b, A c) { return CallArgs(dcp::GetDirInfo, a, b, c); }
std::int32_t CameraLinkPlugIn::FreeDirInfo(A a) { return CallArgs(dcp::FreeDirInfo, a); }
std::int32_t CameraLinkPlugIn::FreeFileInfo(A a) { return CallArgs(dcp::FreeFileInfo, a); }
std::int32_t CameraLinkPlugIn::GetFileInfo(A a, A b, A c, A d) { return CallArgs(dcp::GetFileInfo, a, b, c, d); }
std::int32_t CameraLinkPlugIn::GetFile(A a, A b, A c) { return CallArgs(dcp::GetFile, a, b, c); }
std::int32_t CameraLinkPlugIn::GetFileStart(A a, A b, A c) { return CallArgs(dcp::GetFileStart, a, b, c); }
std::int32_t CameraLinkPlugIn::GetFileStep(A a, A b) { return CallArgs(dcp::GetFileStep, a, b); }
std::int32_t CameraLinkPlugIn::GetFileStop(A a) { return CallArgs(dcp::GetFileStop, a); }
std::int32_t CameraLinkPlugIn::DeleteFile(A a, A b) { return CallArgs(dcp::DeleteFile, a, b); }
std::int32_t CameraLinkPlugIn::TakePicture(A a, A b) { return CallArgs(dcp::TakePicture, a, b); }
std::int32_t CameraLinkPlugIn::TakePictureConfig(A a, A b) { return CallArgs(dcp::TakePictureConfig, a, b); }

// ---- Decoders
std::int32_t DecoderPlugIn::GetError(std::int32_t code, char* text, std::int32_t size) {
    return CallArgs<std::int32_t, char*, std::int32_t>(idp::GetError, code, text, size);
}
std::int32_t DecoderPlugIn::OpenImage(const QvxImageOpenRequest* request, void** image) {
    return CallArgs<const QvxImageOpenRequest*, void**>(idp::OpenImage, request, image);
}
// After a processor fault this returns the failure code without calling the module, so the image
// is not closed there.
std::int32_t DecoderPlugIn::CloseImage(void* image) { return CallArgs<void*>(idp::CloseImage, image); }
std::int32_t DecoderPlugIn::GetImageInfo(void* image, QvxImageInfo* info) {
    return CallArgs<void*, QvxImageInfo*>(idp::GetImageInfo, image, info);
}
std::int32_t DecoderPlugIn::GetPageInfo(void* image, std::int32_t page, QvxPageInfo* info) {
    return CallArgs<void*, std::int32_t, QvxPageInfo*>(idp::GetPageInfo, image, page, info);
}
std::int32_t DecoderPlugIn::PageDecode(void* image, const QvxPageDecodeParams* params, QvxPageDecodeResult* result) {
    return CallArgs<void*, const QvxPageDecodeParams*, QvxPageDecodeResult*>(idp::PageDecode, image, params, result);
}
std::int32_t DecoderPlugIn::PageDecodeStart(void* image, const QvxPageDecodeParams* params,
                                            QvxPageDecodeLayout* layout) {
    // The step and stop calls receive no image, so this layout is their only link to the page
    // being decoded. The caller must keep it alive and pass the same one until PageDecodeStop.
    return CallArgs<void*, const QvxPageDecodeParams*, QvxPageDecodeLayout*>(idp::PageDecodeStart, image, params,
                                                                               layout);
}
std::int32_t DecoderPlugIn::PageDecodeStep(QvxPageDecodeLayout* layout, QvxPageDecodeBand* band) {
    return CallArgs<QvxPageDecodeLayout*, QvxPageDecodeBand*>(idp::PageDecodeStep, layout, band);
}
std::int32_t DecoderPlugIn::PageDecodeStop(QvxPageDecodeLayout* layout) {
    return CallArgs<QvxPageDecodeLayout*>(idp::PageDecodeStop, layout);
}
std::int32_t DecoderPlugIn::GetMetadata(void* image, std::int32_t page, const QvxMetaDataItem** list) {
    return CallArgs<void*, std::int32_t, const QvxMetaDataItem**>(idp::GetMetadata, image, page, list);
}
std::int32_t DecoderPlugIn::FreeMetadata(const QvxMetaDataItem* list) {
    // Takes the list pointer that GetMetadata stored through its last argument, without the image
    // or page.
    return CallArgs<const QvxMetaDataItem*>(idp::FreeMetadata, list);
}
std::int32_t DecoderPlugIn::GetAudio(void* image, const std::uint32_t request[2]) {
    // The [2] in the parameter is only a pointer to the compiler, so an array of another length is
    // accepted unnoticed. If a loaded module lacks this entry point, the slot is still null after
    // Load and the result is the missing code.
    return CallArgs<void*, const std::uint32_t*>(idp::GetAudio, image, request);
}

// ---- Encoders
std::int32_t EncoderPlugIn::GetError(std::int32_t code, char* text, std::int32_t size) {
    return CallArgs<std::int32_t, char*, std::int32_t>(iep::GetError, code, text, size);
}
std::int32_t EncoderPlugIn::GetDefaultEncodeParams(A a, A b, A c) {
    return CallArgs(iep::GetDefaultEncodeParams, a, b, c);
}
std::int32_t EncoderPlugIn::ShowEncodeParamsDialog(A a, A b, A c) {
    return CallArgs(iep::ShowEncodeParamsDialog, a, b, c);
}
std::int32_t EncoderPlugIn::GetValidPixelFormats(std::uint32_t formatId, const void* params, std::int32_t* count,
                                                 std::uint32_t* formats) {
    // Both count and formats are outputs that stay untouched when the module is not reached, so
    // check the result before reading them.
    return CallArgs<std::uint32_t, const void*, std::int32_t*, std::uint32_t*>(iep::GetValidPixelFormats, formatId,
                                                                              params, count, formats);
}
std::int32_t EncoderPlugIn::ImageEncode(const QvxImageEncodeTarget* target, const void* params,
                                        const QvxImageEncodePages* pages, const QvxImageEncodePicture* picture,
                                        const QvxImageEncodeProgress* progress) {
    // The whole encode is one guarded and timed call, unlike the OpenImage, PageEncode and
    // CloseImage sequence. The five structures are passed by address and must outlive it.
    return CallArgs<const QvxImageEncodeTarget*, const void*, const QvxImageEncodePages*,
                    const QvxImageEncodePicture*, const QvxImageEncodeProgress*>(iep::ImageEncode, target, params,
                                                                                 pages, picture, progress);
}
std::int32_t EncoderPlugIn::OpenImage(A a, A b, A c, A d, A e) { return CallArgs(iep::OpenImage, a, b, c, d, e); }
std::int32_t EncoderPlugIn::PageEncode(A a, A b) { return CallArgs(iep::PageEncode, a, b); }
std::int32_t EncoderPlugIn::CloseImage(A a) { return CallArgs(iep::CloseImage, a); }

// ---- Commands and panes: the dialog loads the module first when its entry point is not there.
std::int32_t CommandPlugIn::ShowDialog(void* parentWindow) {
    (void)Load();
    // The result of Load is dropped, so the base call runs even after a failed load and its return
    // value is all the caller learns.
    return PlugIn::ShowDialog(parentWindow);
}
std::int32_t CommandPlugIn::InvokeCommand(A a, A b) { return CallArgs(cxp::InvokeCommand, a, b); }

std::int32_t PanePlugIn::ShowDialog(void* parentWindow) {
    (void)Load();
    return PlugIn::ShowDialog(parentWindow);
}
std::int32_t PanePlugIn::StartPane(A a) { return CallArgs(pxp::StartPane, a); }

} // namespace pixhaul
