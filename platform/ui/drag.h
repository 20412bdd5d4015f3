#pragma once
// Dragging files out of a program's window to the desktop, a file manager or another program:
// the data offered are the files' URLs (text/uri-list, the form every freedesktop drop target
// takes) and the same paths as plain text. Every drag goes through one responder, as file
// dialogs do: the desktop's drag loop, nothing at all offscreen (no pointer can drop there), or a
// ScriptedDragResponder in tests, which sees exactly the data a drop target would.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::ui {

class Control;

// What the drop did with the files. Move: the target took them (the files are gone from where
// they were, or will be); None: dropped nowhere, refused, or cancelled with Escape.
enum class DropEffect { None, Copy, Move, Link };
enum DropEffects : int { DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4 };

// The data of one drag as a drop target receives them: each offered format's bytes.
struct DragOffer {
    std::map<std::string, std::string> formats; // "text/uri-list" -> "file:///...\r\n" ...
    int allowedEffects = 0;
};

class DragResponder {
public:
    virtual ~DragResponder() = default;
    virtual DropEffect drag(const DragOffer& offer) = 0;
};

// Installs the responder (not owned); nullptr goes back to the default.
void setDragResponder(DragResponder* responder);

// Runs a drag of the files (absolute paths) from the control; returns what the drop did.
DropEffect dragFiles(Control& source, const std::vector<std::string>& paths,
                     int allowedEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);

// The file paths a text/uri-list names (file: URLs only, percent-decoding undone).
std::vector<std::string> filesOfUriList(const std::string& uriList);

class ScriptedDragResponder final : public DragResponder {
public:
    // The effect every drag gets; `during` runs first (a test moves the files as a target would).
    DropEffect answer = DropEffect::None;
    std::vector<DragOffer> offers;
    DropEffect drag(const DragOffer& offer) override;
    std::function<void(const DragOffer&)> during;
};

class ScopedDragResponder final {
public:
    explicit ScopedDragResponder(DragResponder& responder) { setDragResponder(&responder); }
    ~ScopedDragResponder() { setDragResponder(nullptr); }
    ScopedDragResponder(const ScopedDragResponder&) = delete;
    ScopedDragResponder& operator=(const ScopedDragResponder&) = delete;
};

} // namespace platform::ui
