#pragma once
// The hyperlink label control: class, library and interface ids, its ProgID and the dispatch ids
// of its members, for hosts that place it on a form (see platform/com/control_host.h).

#include "platform/com/com.h"

namespace navlabel {

using platform::com::DISPID;
using platform::com::GUID;

// The class Navlabel.
constexpr GUID NAVLABEL_CLSID{0x99FA0417, 0x7A4B, 0x11D2, {0xAB, 0x60, 0x0C, 0x66, 0x08, 0xC1, 0x00, 0x00}};
// Its type library NavlabelCtl 1.0.
constexpr GUID NAVLABEL_LIBID{0x99FA0419, 0x7A4B, 0x11D2, {0xAB, 0x60, 0x0C, 0x66, 0x08, 0xC1, 0x00, 0x00}};
// Its default interface _Navlabel (answered with the dispatch interface).
constexpr GUID IID_NAVLABEL{0x99FA0416, 0x7A4B, 0x11D2, {0xAB, 0x60, 0x0C, 0x66, 0x08, 0xC1, 0x00, 0x00}};
// Its event interface __Navlabel, which declares no events.
constexpr GUID DIID_NAVLABEL_EVENTS{0x99FA0418, 0x7A4B, 0x11D2, {0xAB, 0x60, 0x0C, 0x66, 0x08, 0xC1, 0x00, 0x00}};

constexpr const char* NAVLABEL_PROGID = "NavlabelCtl.Navlabel";

constexpr DISPID DISPID_TITLE = 0x68030000;
constexpr DISPID DISPID_URL = 0x68030001;
constexpr DISPID DISPID_ABOUTBOX = platform::com::DISPID_ABOUTBOX;

} // namespace navlabel
