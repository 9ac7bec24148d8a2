/*
 * Supplies the integer types, constants and packing helpers through which input travels as
 * messages. A message is a number with two pointer-sized parameters, and the number decides how
 * these are read. MAKELPARAM and MAKEWPARAM join two 16-bit halves on the sending side; LOWORD,
 * HIWORD and the GET_ helpers take them apart on the receiving side. Two colour layouts stand side
 * by side, D3DCOLOR and COLORREF, with red and blue in opposite places.
 */
#pragma once
// Window messages with the original platform's numbers, parameter packing and virtual-key codes.
// Input reaches the program in this form (translated from SDL events), and the cluster protocol
// carries these numbers, so they must stay exactly as listed.
#include <cstdint>

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using BOOL = int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = std::uint32_t;
using D3DCOLOR = std::uint32_t;

namespace framework {
struct Window;
}

// The right and bottom edges are exclusive, so the width is right - left and a default rectangle
// is empty.
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct POINT {
    int x = 0, y = 0;
};
// Half-open test: for a rectangle from 0 to 10, x = 0 is inside and x = 10 is not, so two
// rectangles sharing an edge do not both claim a point on it. An empty rectangle contains nothing.
inline bool PtInRect(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
/// The program's main window (opaque; null before DXUTCreateWindow).
using HWND = framework::Window*;

// clang-format off
inline constexpr UINT WM_NULL          = 0x0000;
inline constexpr UINT WM_CREATE        = 0x0001;
inline constexpr UINT WM_DESTROY       = 0x0002;
inline constexpr UINT WM_MOVE          = 0x0003;
// wParam is one of the SIZE_ values; lParam packs the width in the low word and the height in the
// high word.
inline constexpr UINT WM_SIZE          = 0x0005;
inline constexpr UINT WM_ACTIVATE      = 0x0006;
inline constexpr UINT WM_SETFOCUS      = 0x0007;
inline constexpr UINT WM_KILLFOCUS     = 0x0008;
inline constexpr UINT WM_PAINT         = 0x000F;
// TranslateSdlEvent sends this both for SDL's quit event and for the close request of a single
// window.
inline constexpr UINT WM_CLOSE         = 0x0010;
inline constexpr UINT WM_QUIT          = 0x0012;
inline constexpr UINT WM_ACTIVATEAPP   = 0x001C;
inline constexpr UINT WM_KEYDOWN       = 0x0100;
inline constexpr UINT WM_KEYUP         = 0x0101;
// wParam holds a whole code point when the message comes from TranslateSdlEvent, so it must not be
// cut to 16 bits.
inline constexpr UINT WM_CHAR          = 0x0102;
// Replaces WM_KEYDOWN while Alt is held and for Alt itself, so a handler that watches only
// WM_KEYDOWN misses those presses.
inline constexpr UINT WM_SYSKEYDOWN    = 0x0104;
inline constexpr UINT WM_SYSKEYUP      = 0x0105;
inline constexpr UINT WM_SYSCHAR       = 0x0106;
inline constexpr UINT WM_INITDIALOG    = 0x0110;
inline constexpr UINT WM_COMMAND       = 0x0111;
inline constexpr UINT WM_MOUSEMOVE     = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN   = 0x0201;
inline constexpr UINT WM_LBUTTONUP     = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN   = 0x0204;
inline constexpr UINT WM_RBUTTONUP     = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN   = 0x0207;
inline constexpr UINT WM_MBUTTONUP     = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL    = 0x020A;
inline constexpr UINT WM_XBUTTONDOWN   = 0x020B;
inline constexpr UINT WM_XBUTTONUP     = 0x020C;
inline constexpr UINT WM_XBUTTONDBLCLK = 0x020D;
// First and last of the contiguous mouse numbers, for range tests. The wheel and the extra buttons
// lie inside the range, WM_CAPTURECHANGED outside it.
inline constexpr UINT WM_MOUSEFIRST    = WM_MOUSEMOVE;
inline constexpr UINT WM_MOUSELAST     = WM_XBUTTONDBLCLK;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE  = 0x0232;

// WM_SIZE wParam
inline constexpr WPARAM SIZE_RESTORED  = 0;
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// Mouse-message wParam key state
inline constexpr WPARAM MK_LBUTTON  = 0x0001;
// The MK_ values are separate bits that combine with OR. They must fit in 16 bits, because wheel
// and extra-button messages use the high word of wParam for something else.
inline constexpr WPARAM MK_RBUTTON  = 0x0002;
inline constexpr WPARAM MK_SHIFT    = 0x0004;
inline constexpr WPARAM MK_CONTROL  = 0x0008;
inline constexpr WPARAM MK_MBUTTON  = 0x0010;
inline constexpr WPARAM MK_XBUTTON1 = 0x0020;
inline constexpr WPARAM MK_XBUTTON2 = 0x0040;
// Values for the high word of an extra-button message, not bits of the key state; there
// MK_XBUTTON1 and MK_XBUTTON2 apply.
inline constexpr WORD XBUTTON1 = 0x0001;
inline constexpr WORD XBUTTON2 = 0x0002;
// One wheel notch. Receivers divide by this to get the number of notches.
inline constexpr int WHEEL_DELTA = 120;

// Key-message lParam: bit 29 is the context code (Alt held), bit 30 the previous key state,
// bit 31 the transition state (1 on key-up).
inline constexpr LPARAM KF_ALTDOWN_BIT = LPARAM(1) << 29;

// Virtual-key codes. Letters and digits are their upper-case ASCII codes ('A' = 0x41).
inline constexpr UINT VK_LBUTTON   = 0x01;
inline constexpr UINT VK_RBUTTON   = 0x02;
inline constexpr UINT VK_MBUTTON   = 0x04;
inline constexpr UINT VK_XBUTTON1  = 0x05;
inline constexpr UINT VK_XBUTTON2  = 0x06;
inline constexpr UINT VK_BACK      = 0x08;
inline constexpr UINT VK_TAB       = 0x09;
inline constexpr UINT VK_CLEAR     = 0x0C;
inline constexpr UINT VK_RETURN    = 0x0D;
// Generic modifier codes, which key messages carry for either side. The sided codes from VK_LSHIFT
// on come out of VirtualKeyFromSdl.
inline constexpr UINT VK_SHIFT     = 0x10;
inline constexpr UINT VK_CONTROL   = 0x11;
inline constexpr UINT VK_MENU      = 0x12;
inline constexpr UINT VK_PAUSE     = 0x13;
inline constexpr UINT VK_CAPITAL   = 0x14;
inline constexpr UINT VK_ESCAPE    = 0x1B;
inline constexpr UINT VK_SPACE     = 0x20;
inline constexpr UINT VK_PRIOR     = 0x21;
inline constexpr UINT VK_NEXT      = 0x22;
inline constexpr UINT VK_END       = 0x23;
inline constexpr UINT VK_HOME      = 0x24;
inline constexpr UINT VK_LEFT      = 0x25;
inline constexpr UINT VK_UP        = 0x26;
inline constexpr UINT VK_RIGHT     = 0x27;
inline constexpr UINT VK_DOWN      = 0x28;
inline constexpr UINT VK_SNAPSHOT  = 0x2C;
inline constexpr UINT VK_INSERT    = 0x2D;
inline constexpr UINT VK_DELETE    = 0x2E;
inline constexpr UINT VK_LWIN      = 0x5B;
inline constexpr UINT VK_RWIN      = 0x5C;
inline constexpr UINT VK_APPS      = 0x5D;
// Keypad digits are contiguous, which VirtualKeyFromSdl relies on: keypad 5 is VK_NUMPAD0 + 1 + 4
// = 0x65.
inline constexpr UINT VK_NUMPAD0   = 0x60;
inline constexpr UINT VK_NUMPAD9   = 0x69;
inline constexpr UINT VK_MULTIPLY  = 0x6A;
inline constexpr UINT VK_ADD       = 0x6B;
inline constexpr UINT VK_SEPARATOR = 0x6C;
inline constexpr UINT VK_SUBTRACT  = 0x6D;
inline constexpr UINT VK_DECIMAL   = 0x6E;
inline constexpr UINT VK_DIVIDE    = 0x6F;
// F1 to F12 must stay contiguous too, since VirtualKeyFromSdl adds an offset to VK_F1.
inline constexpr UINT VK_F1        = 0x70;
inline constexpr UINT VK_F2        = 0x71;
inline constexpr UINT VK_F3        = 0x72;
inline constexpr UINT VK_F4        = 0x73;
inline constexpr UINT VK_F5        = 0x74;
inline constexpr UINT VK_F6        = 0x75;
inline constexpr UINT VK_F7        = 0x76;
inline constexpr UINT VK_F8        = 0x77;
inline constexpr UINT VK_F9        = 0x78;
inline constexpr UINT VK_F10       = 0x79;
inline constexpr UINT VK_F11       = 0x7A;
inline constexpr UINT VK_F12       = 0x7B;
inline constexpr UINT VK_NUMLOCK   = 0x90;
inline constexpr UINT VK_SCROLL    = 0x91;
inline constexpr UINT VK_LSHIFT    = 0xA0;
inline constexpr UINT VK_RSHIFT    = 0xA1;
inline constexpr UINT VK_LCONTROL  = 0xA2;
inline constexpr UINT VK_RCONTROL  = 0xA3;
inline constexpr UINT VK_LMENU     = 0xA4;
inline constexpr UINT VK_RMENU     = 0xA5;
inline constexpr UINT VK_OEM_1      = 0xBA; // ;:
inline constexpr UINT VK_OEM_PLUS   = 0xBB;
inline constexpr UINT VK_OEM_COMMA  = 0xBC;
inline constexpr UINT VK_OEM_MINUS  = 0xBD;
inline constexpr UINT VK_OEM_PERIOD = 0xBE;
inline constexpr UINT VK_OEM_2      = 0xBF; // /?
inline constexpr UINT VK_OEM_3      = 0xC0; // `~
inline constexpr UINT VK_OEM_4      = 0xDB; // [{
inline constexpr UINT VK_OEM_5      = 0xDC; // backslash
inline constexpr UINT VK_OEM_6      = 0xDD; // ]}
inline constexpr UINT VK_OEM_7      = 0xDE; // '"

// Text formats of the GUI elements and of text drawing.
inline constexpr DWORD DT_TOP        = 0x0000;
// DT_TOP and DT_LEFT are zero and cannot be tested with a bit mask; they apply when no other
// alignment bit is set.
inline constexpr DWORD DT_LEFT       = 0x0000;
inline constexpr DWORD DT_CENTER     = 0x0001;
inline constexpr DWORD DT_RIGHT      = 0x0002;
inline constexpr DWORD DT_VCENTER    = 0x0004;
inline constexpr DWORD DT_BOTTOM     = 0x0008;
inline constexpr DWORD DT_WORDBREAK  = 0x0010;
inline constexpr DWORD DT_SINGLELINE = 0x0020;
inline constexpr DWORD DT_NOCLIP     = 0x0100;
// clang-format on

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// Masking keeps a negative low half from spilling into the high one: (-5, 10) gives 0x000AFFFB.
// The step through a 32-bit unsigned value prevents sign extension into the upper half of a 64-bit
// LPARAM.
constexpr LPARAM MAKELPARAM(int lo, int hi) {
    return static_cast<LPARAM>(static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
constexpr WPARAM MAKEWPARAM(int lo, int hi) {
    return static_cast<WPARAM>(static_cast<std::uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
/// Signed client coordinates of a mouse message (negative while the mouse is captured outside).
constexpr int GET_X_LPARAM(LPARAM lp) {
    // The cast to a signed 16-bit value restores the sign that packing removed: 0xFFFB becomes -5.
    // Plain LOWORD would return 65531.
    return static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lp)));
}
constexpr int GET_Y_LPARAM(LPARAM lp) {
    return static_cast<std::int16_t>(HIWORD(static_cast<std::uintptr_t>(lp)));
}
// Signed, in units of WHEEL_DELTA, so the direction survives the packing.
constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<std::int16_t>(HIWORD(wp)); }
constexpr WORD GET_KEYSTATE_WPARAM(WPARAM wp) { return LOWORD(wp); }
constexpr WORD GET_XBUTTON_WPARAM(WPARAM wp) { return HIWORD(wp); }

// Packs 0xAARRGGBB. Each argument is cut to its low 8 bits, so 256 wraps to 0 and is not clamped
// to 255.
constexpr D3DCOLOR D3DCOLOR_ARGB(unsigned a, unsigned r, unsigned g, unsigned b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
// Same layout as D3DCOLOR_ARGB; only the argument order differs, with alpha last.
constexpr D3DCOLOR D3DCOLOR_RGBA(unsigned r, unsigned g, unsigned b, unsigned a) {
    return D3DCOLOR_ARGB(a, r, g, b);
}
// Opaque colour: the alpha byte is set to 0xFF.
constexpr D3DCOLOR D3DCOLOR_XRGB(unsigned r, unsigned g, unsigned b) {
    return D3DCOLOR_ARGB(0xFF, r, g, b);
}
/// COLORREF is 0x00BBGGRR.
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    // Red sits in the lowest byte: RGB(255, 0, 0) is 0x000000FF, whereas D3DCOLOR_XRGB(255, 0, 0)
    // is 0xFFFF0000. The two types are the same integer to the compiler, so it does not catch a
    // mix-up.
    return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16);
}
// These three read a COLORREF; applied to a D3DCOLOR, red and blue would come out swapped.
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

namespace framework {

/// One window message as the program sees it.
struct Message {
    // Decides how the two parameters below are to be read.
    UINT msg = WM_NULL;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

/// Key state in the original's sense: bit 15 set while the key is held. Kept by the framework
/// from the messages it delivers (real or injected).
short GetKeyState(int vk);

} // namespace framework
