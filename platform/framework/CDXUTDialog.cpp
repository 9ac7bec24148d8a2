/*
 * Implements an immediate set of on-screen controls and the dialog that owns them, routes input to
 * them and reports changes through one callback. Messages enter at the dialog's MsgProc, which
 * offers them to the focused control first, then to a hotkey owner or the control under the
 * pointer. A control updates its own state and calls back into its dialog through RequestFocus and
 * SendEvent. The focus is one pointer shared by all dialogs, so a control must be forgotten before
 * it is destroyed. Drawing is left to the GUI renderer, and the resource manager keeps the list of
 * registered dialogs and moves the focus with Tab.
 */
#include "platform/framework/CDXUTDialog.h"

#include "platform/framework/DXUT.h"
#include "platform/framework/GuiRenderer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// One focus for all dialogs, not one per dialog, which is why handlers test IsOwnControl before
// using it. It does not own the control; ForgetControl resets it before a focused control is
// destroyed.
CDXUTControl* s_pControlFocus = nullptr;

bool IsMouseMessage(UINT uMsg) { return uMsg >= WM_MOUSEFIRST && uMsg <= WM_MOUSELAST; }

// WM_CHAR counts as a key message so that typed characters take the same route to the focused
// control as key presses.
bool IsKeyMessage(UINT uMsg) {
    return uMsg == WM_KEYDOWN || uMsg == WM_KEYUP || uMsg == WM_SYSKEYDOWN || uMsg == WM_SYSKEYUP ||
           uMsg == WM_CHAR;
}

// A window class that asks for double clicks gets WM_LBUTTONDBLCLK in place of the second
// WM_LBUTTONDOWN; treating both as a press keeps fast repeated clicks from being lost.
bool IsLeftDown(UINT uMsg) { return uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONDBLCLK; }

// Appends one code point as UTF-8.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes carry 5 + 6 bits: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 becomes F0 9F 98 80.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx, so the top two bits alone
// tell them from a lead byte. The cast avoids sign extension where char is signed.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back one byte, then on over continuation bytes to the lead byte. With the bytes 61 C3 A9
// and pos 3, it skips A9 and returns 1, so a caret moves over the whole two-byte character. At the
// start it stays at 0.
int PrevCharStart(const std::string& s, int pos) {
    if (pos <= 0) {
        return 0;
    }
    --pos;
    while (pos > 0 && IsContinuation(s[static_cast<std::size_t>(pos)])) {
        --pos;
    }
    return pos;
}

// Counterpart of PrevCharStart: with the bytes 61 C3 A9 and pos 1 it passes A9 and returns 3. At
// or past the end it returns the size.
int NextCharEnd(const std::string& s, int pos) {
    const int n = static_cast<int>(s.size());
    if (pos >= n) {
        return n;
    }
    ++pos;
    while (pos < n && IsContinuation(s[static_cast<std::size_t>(pos)])) {
        ++pos;
    }
    return pos;
}

// Longest gap in milliseconds between two presses on the same list box item that still counts as a
// double click.
constexpr UINT kDoubleClickMs = 500;

} // namespace

// ---------------------------------------------------------------------------------------------
// Elements

void CDXUTElement::SetTexture(UINT iTex, const RECT* prcTexture, D3DCOLOR defaultTextureColor) {
    iTexture = iTex;
    // A null rectangle is stored as an empty one, so a rectangle from an earlier call does not
    // linger.
    rcTexture = prcTexture ? *prcTexture : RECT{};
    TextureColor = defaultTextureColor;
}

void CDXUTElement::SetFont(UINT iFnt, D3DCOLOR defaultFontColor, DWORD textFormat) {
    iFont = iFnt;
    FontColor = defaultFontColor;
    dwTextFormat = textFormat;
}

// ---------------------------------------------------------------------------------------------
// Control base

CDXUTControl::CDXUTControl(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type)
    : m_pDialog(pDialog), m_Type(type) {}

// The pointer goes into the element vector, so it stops being valid when SetElement has to grow
// that vector. An index out of range gives null.
CDXUTElement* CDXUTControl::GetElement(UINT iElement) {
    return iElement < m_Elements.size() ? &m_Elements[iElement] : nullptr;
}

HRESULT CDXUTControl::SetElement(UINT iElement, const CDXUTElement* pElement) {
    if (!pElement) {
        return E_INVALIDARG;
    }
    if (iElement >= m_Elements.size()) {
        // Grows on demand; skipped indices are filled with default elements. Setting index 3 on a
        // control with one element leaves four.
        m_Elements.resize(iElement + 1);
    }
    m_Elements[iElement] = *pElement;
    return S_OK;
}

// Changes the colour of the elements present now; elements added later by SetElement keep their
// own.
void CDXUTControl::SetTextColor(D3DCOLOR color) {
    for (auto& e : m_Elements) {
        e.FontColor = color;
    }
}

// False means "not used", which lets the dialog go on to hotkeys or to the next candidate.
// Controls without input of their own, such as plain text, rely on these defaults.
bool CDXUTControl::HandleKeyboard(UINT, WPARAM, LPARAM) { return false; }
bool CDXUTControl::HandleMouse(UINT, POINT, WPARAM, LPARAM) { return false; }

// ---------------------------------------------------------------------------------------------
// Static

CDXUTStatic::CDXUTStatic(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type)
    : CDXUTControl(pDialog, type) {
    // Element 0 must exist from here on: the constructors of the button, check box and combo box
    // index it without a check.
    CDXUTElement e;
    e.SetFont(0, 0xFFFFFFFF, DT_LEFT | DT_VCENTER);
    m_Elements.push_back(e);
}

HRESULT CDXUTStatic::SetText(std::string_view strText) {
    m_strText.assign(strText);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Button

CDXUTButton::CDXUTButton(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type)
    : CDXUTStatic(pDialog, type) {
    m_Elements[0].dwTextFormat = DT_CENTER | DT_VCENTER;
}

// Space works like a mouse button: key-down arms, key-up clicks. Auto-repeat only arms again, so
// holding the key gives one click.
bool CDXUTButton::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible || wParam != VK_SPACE) {
        return false;
    }
    if (uMsg == WM_KEYDOWN) {
        m_bPressed = true;
        return true;
    }
    // A key-up without an earlier key-down here is not used, for instance when Space was already
    // held as the focus arrived.
    if (uMsg == WM_KEYUP && m_bPressed) {
        // Disarmed before OnClick, so that code run by the event callback sees the button as
        // released.
        m_bPressed = false;
        OnClick();
        return true;
    }
    return false;
}

// A click needs press and release inside the control; moving out before the release cancels it.
// For the release outside to arrive here the button has to hold the focus, since the dialog offers
// mouse messages to the focused control wherever the pointer is.
bool CDXUTButton::HandleMouse(UINT uMsg, POINT pt, WPARAM, LPARAM) {
    if (!m_bEnabled || !m_bVisible) {
        return false;
    }
    if (IsLeftDown(uMsg)) {
        if (ContainsPoint(pt)) {
            m_bPressed = true;
            if (!m_bHasFocus) {
                m_pDialog->RequestFocus(this);
            }
            return true;
        }
    } else if (uMsg == WM_LBUTTONUP) {
        if (m_bPressed) {
            m_bPressed = false;
            if (ContainsPoint(pt)) {
                OnClick();
            }
            // The release belongs to the press even when it lands outside, so it is used up and
            // does not reach another control.
            return true;
        }
    } else if (uMsg == WM_MOUSEMOVE) {
        // While pressed, moves are used up here, so the dialog's hover tracking stands still until
        // the release.
        return m_bPressed;
    }
    return false;
}

// A hotkey acts like a finished click, without the pressed state in between.
void CDXUTButton::OnHotkey() { OnClick(); }

void CDXUTButton::OnClick() { m_pDialog->SendEvent(EVENT_BUTTON_CLICKED, true, this); }

// ---------------------------------------------------------------------------------------------
// Check box

CDXUTCheckBox::CDXUTCheckBox(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type)
    : CDXUTButton(pDialog, type) {
    m_Elements[0].dwTextFormat = DT_LEFT | DT_VCENTER;
}

// Press and release are handled by the button code; only the meaning of a finished click differs.
// It flips the state and reports it as user input.
void CDXUTCheckBox::OnClick() { SetCheckedInternal(!m_bChecked, true); }

// Sends the event even when the state did not change; whether it reaches the callback is decided
// in SendEvent.
void CDXUTCheckBox::SetCheckedInternal(bool bChecked, bool bFromInput) {
    m_bChecked = bChecked;
    m_pDialog->SendEvent(EVENT_CHECKBOX_CHANGED, bFromInput, this);
}

// ---------------------------------------------------------------------------------------------
// Radio button

CDXUTRadioButton::CDXUTRadioButton(CDXUTDialog* pDialog)
    : CDXUTCheckBox(pDialog, DXUT_CONTROL_RADIOBUTTON) {}

// A click can only switch a radio button on. Clicking one that is already on leaves it on and
// still reports a change.
void CDXUTRadioButton::OnClick() { SetCheckedInternal(true, true, true); }

// Clearing the group comes first because it also clears this button; the other order would leave
// nothing checked. With A on and B clicked, both are set to false, then B to true. The clearing
// reports as non-user events, so only B's event is marked as coming from the user.
void CDXUTRadioButton::SetCheckedInternal(bool bChecked, bool bClearGroup, bool bFromInput) {
    if (bChecked && bClearGroup) {
        m_pDialog->ClearRadioButtonGroup(m_nButtonGroup);
    }
    m_bChecked = bChecked;
    m_pDialog->SendEvent(EVENT_RADIOBUTTON_CHANGED, bFromInput, this);
}

// ---------------------------------------------------------------------------------------------
// Slider: the thumb is as wide as the control is high and travels over the rest of the width.

CDXUTSlider::CDXUTSlider(CDXUTDialog* pDialog) : CDXUTControl(pDialog, DXUT_CONTROL_SLIDER) {
    m_Elements.resize(2); // 0 track, 1 thumb
}

// The thumb is tested as well because it sticks out of the control's rectangle when the control is
// narrower than it is high.
bool CDXUTSlider::ContainsPoint(POINT pt) const {
    return PtInRect(GetRect(), pt) || PtInRect(GetButtonRect(), pt);
}

// Maps the value to the thumb's position. With x 0, width 120, height 20 and range 0 to 100, the
// thumb has 100 pixels to travel; value 50 puts it at 50 to 70. The product is formed in long long
// so that large ranges do not overflow, and an empty range keeps the thumb at the left.
RECT CDXUTSlider::GetButtonRect() const {
    const int thumb = m_height;
    const int travel = std::max(0, m_width - thumb);
    const int range = m_nMax - m_nMin;
    const int offset =
        range > 0 ? static_cast<int>(static_cast<long long>(m_nValue - m_nMin) * travel / range)
                  : 0;
    const int left = m_x + offset;
    return RECT{left, m_y, left + thumb, m_y + m_height};
}

// Inverse of GetButtonRect, taking x as the centre of the thumb. With width 120, height 20 and
// range 0 to 100, x 60 gives (60 - 10) / 100 = 0.5 and so 50. The result may lie outside the
// range; SetValueInternal clamps it.
int CDXUTSlider::ValueFromPos(int x) const {
    const int thumb = m_height;
    // At least 1, so that a slider no wider than its thumb does not divide by zero.
    const int travel = std::max(1, m_width - thumb);
    const double t = static_cast<double>(x - m_x - thumb / 2) / travel;
    const double v = m_nMin + t * (m_nMax - m_nMin);
    // The cast cuts towards zero, so half is added away from zero to round to nearest: -2.6
    // becomes -3.1 and then -3.
    return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
}

void CDXUTSlider::SetRange(int nMin, int nMax) {
    m_nMin = nMin;
    m_nMax = nMax;
    // Brings the current value into the new range. Value 50 with a new range of 0 to 10 becomes 10
    // and sends a non-user event; a value that still fits sends nothing.
    SetValueInternal(m_nValue, false);
}

void CDXUTSlider::SetValueInternal(int nValue, bool bFromInput) {
    // The upper bound is raised to m_nMin when the limits are reversed, because std::clamp is
    // undefined if its low bound exceeds its high one.
    nValue = std::clamp(nValue, m_nMin, std::max(m_nMin, m_nMax));
    // Unchanged values are dropped here, so a drag within the same step or a key at the end of the
    // range sends no event.
    if (nValue == m_nValue) {
        return;
    }
    m_nValue = nValue;
    m_pDialog->SendEvent(EVENT_SLIDER_VALUE_CHANGED, bFromInput, this);
}

bool CDXUTSlider::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible || uMsg != WM_KEYDOWN) {
        return false;
    }
    // A page is a tenth of the range but at least 1, so the page keys still move a slider with
    // range 0 to 5.
    const int page = std::max(1, (m_nMax - m_nMin) / 10);
    switch (wParam) {
    case VK_HOME:
        SetValueInternal(m_nMin, true);
        return true;
    case VK_END:
        SetValueInternal(m_nMax, true);
        return true;
    case VK_LEFT:
    case VK_DOWN:
        SetValueInternal(m_nValue - 1, true);
        return true;
    case VK_RIGHT:
    case VK_UP:
        SetValueInternal(m_nValue + 1, true);
        return true;
    case VK_NEXT:
        // Page Down lowers the value and Page Up raises it, in line with the Down and Up arrows.
        SetValueInternal(m_nValue - page, true);
        return true;
    case VK_PRIOR:
        SetValueInternal(m_nValue + page, true);
        return true;
    default:
        return false;
    }
}

bool CDXUTSlider::HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible) {
        return false;
    }
    if (IsLeftDown(uMsg)) {
        const RECT button = GetButtonRect();
        if (PtInRect(button, pt)) {
            // Grabbing the thumb keeps its offset under the pointer.
            m_bPressed = true;
            m_nDragX = pt.x;
            // Distance from the pointer to the thumb's centre. With the thumb at 50 to 70 and a
            // press at 55 this is 5; a move to 65 then asks for the value at 70, so the thumb does
            // not jump under the pointer.
            m_nDragOffset = (button.left + m_height / 2) - pt.x;
            if (!m_bHasFocus) {
                m_pDialog->RequestFocus(this);
            }
            return true;
        }
        if (PtInRect(GetRect(), pt)) {
            // A click on the track moves the thumb there and starts a drag.
            m_bPressed = true;
            m_nDragX = pt.x;
            // No offset is needed, since ValueFromPos centres the thumb on the pointer.
            m_nDragOffset = 0;
            if (!m_bHasFocus) {
                m_pDialog->RequestFocus(this);
            }
            SetValueInternal(ValueFromPos(pt.x), true);
            return true;
        }
    } else if (uMsg == WM_LBUTTONUP) {
        if (m_bPressed) {
            m_bPressed = false;
            return true;
        }
    } else if (uMsg == WM_MOUSEMOVE) {
        // No hit test here: a drag goes on when the pointer leaves the slider, and values beyond
        // the ends are clamped.
        if (m_bPressed) {
            SetValueInternal(ValueFromPos(pt.x + m_nDragOffset), true);
            return true;
        }
    } else if (uMsg == WM_MOUSEWHEEL) {
        if (PtInRect(GetRect(), pt)) {
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            SetValueInternal(m_nValue + notches, true);
            return true;
        }
    }
    return false;
}

// Losing the focus ends a drag. Otherwise the slider would still count as pressed and follow the
// pointer when it next gets a move.
void CDXUTSlider::OnFocusOut() {
    CDXUTControl::OnFocusOut();
    m_bPressed = false;
}

// ---------------------------------------------------------------------------------------------
// Combo box

CDXUTComboBox::CDXUTComboBox(CDXUTDialog* pDialog) : CDXUTButton(pDialog, DXUT_CONTROL_COMBOBOX) {
    m_Elements[0].dwTextFormat = DT_LEFT | DT_VCENTER;
    // Runs after element 0 is set up by the button and adjusted here; growing the vector keeps it.
    m_Elements.resize(2); // 0 main, 1 drop-down
    m_Elements[1].SetFont(0, 0xFFFFFFFF, DT_LEFT | DT_TOP);
}

// Row height is the font height plus 4 pixels, or 18 when the dialog has no usable font. Hit
// testing and scrolling both depend on it.
int CDXUTComboBox::GetItemHeight() const {
    const auto* font = m_pDialog->GetFont(m_Elements[1].iFont);
    return (font ? font->height : 14) + 4;
}

RECT CDXUTComboBox::GetDropdownRect() const {
    // The drop-down shows at least the items (up to four) even when the program asked for less.
    const int itemHeight = GetItemHeight();
    // With rows of 18 and six items the list is at least 4 * 18 = 72 high, even if 50 was asked
    // for; with two items the minimum is 36 and the 50 stands.
    const int minItems = std::min<int>(4, static_cast<int>(m_Items.size()));
    const int height = std::max(static_cast<int>(m_nDropHeight), minItems * itemHeight);
    return RECT{m_x, m_y + m_height, m_x + m_width, m_y + m_height + height};
}

// An open list counts as part of the control, though it lies below the control's own rectangle.
bool CDXUTComboBox::ContainsPoint(POINT pt) const {
    return PtInRect(GetRect(), pt) || (m_bOpened && PtInRect(GetDropdownRect(), pt));
}

HRESULT CDXUTComboBox::AddItem(std::string_view strText, void* pData) {
    m_Items.push_back(DXUTComboBoxItem{std::string(strText), pData, true});
    // The first item becomes the selection at once, so a filled combo box has something selected.
    // This reports as a non-user event.
    if (m_Items.size() == 1) {
        m_iSelected = 0;
        m_iFocused = 0;
        m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, false, this);
    }
    return S_OK;
}

// Both indices go back to -1, meaning "none". GetSelectedItem indexes with m_iSelected after
// testing only for a negative value, so a stale index would read past the end. No event is sent.
void CDXUTComboBox::RemoveAllItems() {
    m_Items.clear();
    m_iSelected = -1;
    m_iFocused = -1;
}

void CDXUTComboBox::RemoveItem(UINT index) {
    if (index >= m_Items.size()) {
        return;
    }
    m_Items.erase(m_Items.begin() + index);
    // Pulls the index back when it now points past the end: with three items and the last one
    // removed, 2 becomes 1. Removing the only item gives -1.
    if (m_iSelected >= static_cast<int>(m_Items.size())) {
        m_iSelected = static_cast<int>(m_Items.size()) - 1;
    }
    m_iFocused = m_iSelected;
}

// Compares exact bytes, so case matters, and returns the first match from iStart on. A start past
// the end finds nothing.
int CDXUTComboBox::FindItem(std::string_view strText, UINT iStart) const {
    for (std::size_t i = iStart; i < m_Items.size(); ++i) {
        if (m_Items[i].strText == strText) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CDXUTComboBox::ContainsItem(std::string_view strText, UINT iStart) const {
    return FindItem(strText, iStart) >= 0;
}

// Null can mean that the text is not in the list or that its item holds a null pointer;
// ContainsItem tells the two apart.
void* CDXUTComboBox::GetItemData(std::string_view strText) const {
    const int i = FindItem(strText);
    return i >= 0 ? m_Items[static_cast<std::size_t>(i)].pData : nullptr;
}

void* CDXUTComboBox::GetItemData(int nIndex) const {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_Items.size())) {
        return nullptr;
    }
    return m_Items[static_cast<std::size_t>(nIndex)].pData;
}

// With nothing selected the index is -1, which GetItemData answers with null.
void* CDXUTComboBox::GetSelectedData() const { return GetItemData(m_iSelected); }

// The pointer goes into the item vector and must not be kept across adding or removing items.
DXUTComboBoxItem* CDXUTComboBox::GetSelectedItem() {
    return m_iSelected >= 0 ? &m_Items[static_cast<std::size_t>(m_iSelected)] : nullptr;
}

DXUTComboBoxItem* CDXUTComboBox::GetItem(UINT index) {
    return index < m_Items.size() ? &m_Items[index] : nullptr;
}

// Selection from code. Unlike SelectFromInput it sends its event, marked non-user, even if the
// item was already selected, and it reports a bad index to the caller.
HRESULT CDXUTComboBox::SetSelectedByIndex(UINT index) {
    if (index >= m_Items.size()) {
        return E_INVALIDARG;
    }
    m_iSelected = m_iFocused = static_cast<int>(index);
    m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, false, this);
    return S_OK;
}

// When the text is not found the selection stays as it was and no event is sent.
HRESULT CDXUTComboBox::SetSelectedByText(std::string_view strText) {
    const int i = FindItem(strText);
    return i < 0 ? E_FAIL : SetSelectedByIndex(static_cast<UINT>(i));
}

// Compares the pointers themselves, not what they point to; the first match wins.
HRESULT CDXUTComboBox::SetSelectedByData(void* pData) {
    for (std::size_t i = 0; i < m_Items.size(); ++i) {
        if (m_Items[i].pData == pData) {
            return SetSelectedByIndex(static_cast<UINT>(i));
        }
    }
    return E_FAIL;
}

// Common path for keys, mouse, wheel and hotkey. Indices out of range are ignored, so callers may
// pass m_iSelected - 1 or + 1 at the ends of the list without a check, and the selection stops
// there.
void CDXUTComboBox::SelectFromInput(int index) {
    if (index < 0 || index >= static_cast<int>(m_Items.size())) {
        return;
    }
    // The highlight is set before the early return, so it lines up with the selection even when
    // the item chosen is the current one.
    m_iFocused = index;
    if (index == m_iSelected) {
        return;
    }
    m_iSelected = index;
    m_pDialog->SendEvent(EVENT_COMBOBOX_SELECTION_CHANGED, true, this);
}

bool CDXUTComboBox::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible || uMsg != WM_KEYDOWN) {
        return false;
    }
    switch (wParam) {
    case VK_RETURN:
    case VK_SPACE:
        // Opening only shows the list; the same key pressed again takes the highlighted item and
        // closes it.
        if (m_bOpened) {
            SelectFromInput(m_iFocused);
        }
        m_bOpened = !m_bOpened;
        return true;
    case VK_ESCAPE:
        if (m_bOpened) {
            m_bOpened = false;
            // Escape drops the highlight's moves and returns to the real selection. When the list
            // is closed the key is left to others.
            m_iFocused = m_iSelected;
            return true;
        }
        return false;
    case VK_LEFT:
    case VK_UP:
        // While open the arrows move only the highlight, and no event is sent until the item is
        // taken. While closed they change the selection directly.
        if (m_bOpened) {
            m_iFocused = std::max(0, m_iFocused - 1);
        } else {
            SelectFromInput(m_iSelected - 1);
        }
        return true;
    case VK_RIGHT:
    case VK_DOWN:
        if (m_bOpened) {
            m_iFocused = std::min(static_cast<int>(m_Items.size()) - 1, m_iFocused + 1);
        } else {
            SelectFromInput(m_iSelected + 1);
        }
        return true;
    default:
        return false;
    }
}

bool CDXUTComboBox::HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible) {
        return false;
    }
    // Both values are taken once, so the hit test and the scroll limits below use the same
    // geometry.
    const RECT drop = GetDropdownRect();
    const int itemHeight = GetItemHeight();
    auto itemAt = [&](POINT p) {
        if (!m_bOpened || !PtInRect(drop, p)) {
            return -1;
        }
        // With rows of 18 and a scroll position of 2, a point 40 pixels below the top is in
        // visible row 2 and so item 4. Space below the last item gives -1.
        const int i = (p.y - drop.top) / itemHeight + m_nScrollPos;
        return i < static_cast<int>(m_Items.size()) ? i : -1;
    };
    if (uMsg == WM_MOUSEMOVE) {
        const int i = itemAt(pt);
        // Moves over the open list shift the highlight and are used up, so controls behind the
        // list do not react.
        if (i >= 0) {
            m_iFocused = i;
            return true;
        }
        return false;
    }
    if (IsLeftDown(uMsg)) {
        if (PtInRect(GetRect(), pt)) {
            m_bPressed = true;
            m_bOpened = !m_bOpened;
            // Opening or closing by mouse starts again from the selected item with the list
            // scrolled to the top.
            m_iFocused = m_iSelected;
            m_nScrollPos = 0;
            if (!m_bHasFocus) {
                m_pDialog->RequestFocus(this);
            }
            return true;
        }
        if (m_bOpened) {
            // Must run before m_bOpened is cleared, since itemAt finds nothing in a closed list.
            const int i = itemAt(pt);
            if (i >= 0) {
                SelectFromInput(i);
            }
            // A click anywhere while open closes the list; it does not reach anything else.
            m_bOpened = false;
            return true;
        }
        return false;
    }
    // Uses up the release that belongs to a press on the closed part. Choosing an item does not
    // set m_bPressed, so its release is left unused.
    if (uMsg == WM_LBUTTONUP) {
        if (m_bPressed) {
            m_bPressed = false;
            return true;
        }
        return false;
    }
    if (uMsg == WM_MOUSEWHEEL) {
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        if (m_bOpened && (PtInRect(drop, pt) || PtInRect(GetRect(), pt))) {
            // A list 72 high with rows of 18 shows 4 items; with 10 items the scroll position can
            // then reach 6. Wheel up is positive and so scrolls towards the top.
            const int visible = std::max(1, (drop.bottom - drop.top) / itemHeight);
            const int maxScroll = std::max(0, static_cast<int>(m_Items.size()) - visible);
            m_nScrollPos = std::clamp(m_nScrollPos - notches, 0, maxScroll);
            return true;
        }
        // A closed combo box steps through its items with the wheel. The test for an empty list is
        // needed because the clamp below would otherwise get an upper bound of -1.
        if (!m_bOpened && !m_Items.empty() && PtInRect(GetRect(), pt)) {
            SelectFromInput(
                std::clamp(m_iSelected - notches, 0, static_cast<int>(m_Items.size()) - 1));
            return true;
        }
    }
    return false;
}

// Goes to the next item and wraps: with three items, 2 leads back to 0, and "none" (-1) leads to
// 0. The test for an empty list prevents a modulo by zero.
void CDXUTComboBox::OnHotkey() {
    if (m_Items.empty()) {
        return;
    }
    SelectFromInput((m_iSelected + 1) % static_cast<int>(m_Items.size()));
}

// An open list depends on the focus to be offered clicks outside it, so it closes when the focus
// goes.
void CDXUTComboBox::OnFocusOut() {
    CDXUTButton::OnFocusOut();
    m_bOpened = false;
    m_bPressed = false;
}

// ---------------------------------------------------------------------------------------------
// List box

CDXUTListBox::CDXUTListBox(CDXUTDialog* pDialog) : CDXUTControl(pDialog, DXUT_CONTROL_LISTBOX) {
    m_Elements.resize(2); // 0 main, 1 selection
    m_Elements[0].SetFont(0, 0xFFFFFFFF, DT_LEFT | DT_TOP);
    m_Elements[1].SetFont(0, 0xFFFFFFFF, DT_LEFT | DT_TOP);
}

int CDXUTListBox::GetItemHeight() const {
    const auto* font = m_pDialog->GetFont(m_Elements[0].iFont);
    return (font ? font->height : 14) + 4;
}

// Unlike the combo box, adding the first item selects nothing and sends no event.
HRESULT CDXUTListBox::AddItem(std::string_view strText, void* pData) {
    m_Items.push_back(DXUTListBoxItem{std::string(strText), pData, false});
    return S_OK;
}

// An index equal to the number of items appends. A selection at or after the insertion point moves
// up by one so that it stays on the same item: selected 2, insert at 1, now 3.
HRESULT CDXUTListBox::InsertItem(int nIndex, std::string_view strText, void* pData) {
    if (nIndex < 0 || nIndex > static_cast<int>(m_Items.size())) {
        return E_INVALIDARG;
    }
    m_Items.insert(m_Items.begin() + nIndex, DXUTListBoxItem{std::string(strText), pData, false});
    if (m_nSelected >= nIndex) {
        ++m_nSelected;
    }
    return S_OK;
}

void CDXUTListBox::RemoveItem(int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_Items.size())) {
        return;
    }
    m_Items.erase(m_Items.begin() + nIndex);
    // Removing the selected item leaves no selection; removing one before it shifts the index down
    // so that it still names the same item. No event is sent.
    if (m_nSelected == nIndex) {
        m_nSelected = -1;
    } else if (m_nSelected > nIndex) {
        --m_nSelected;
    }
}

void CDXUTListBox::RemoveAllItems() {
    m_Items.clear();
    m_nSelected = -1;
    m_nScrollPos = 0;
}

DXUTListBoxItem* CDXUTListBox::GetItem(int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_Items.size())) {
        return nullptr;
    }
    return &m_Items[static_cast<std::size_t>(nIndex)];
}

// Walks the selection: start with -1 and pass each result back until -1 returns. In
// multiple-selection mode, items 1 and 3 give 1, then 3, then -1. In single mode the first call
// gives the selected index and later ones give -1, so the same loop works for both.
int CDXUTListBox::GetSelectedIndex(int nPreviousSelected) const {
    if (nPreviousSelected < -1) {
        return -1;
    }
    if (m_dwStyle & DXUTLISTBOX_MULTISELECTION) {
        for (int i = nPreviousSelected + 1; i < static_cast<int>(m_Items.size()); ++i) {
            if (m_Items[static_cast<std::size_t>(i)].bSelected) {
                return i;
            }
        }
        return -1;
    }
    return nPreviousSelected == -1 ? m_nSelected : -1;
}

DXUTListBoxItem* CDXUTListBox::GetSelectedItem(int nPreviousSelected) {
    // When there is no further selected item the index is -1 and GetItem turns it into null.
    return GetItem(GetSelectedIndex(nPreviousSelected));
}

// Selection from code: the index is clamped, and the other items are deselected even in
// multiple-selection mode. An empty list ends with no selection and no event.
void CDXUTListBox::SelectItem(int nNewIndex) {
    if (m_Items.empty()) {
        m_nSelected = -1;
        return;
    }
    m_nSelected = std::clamp(nNewIndex, 0, static_cast<int>(m_Items.size()) - 1);
    for (std::size_t i = 0; i < m_Items.size(); ++i) {
        m_Items[i].bSelected = static_cast<int>(i) == m_nSelected;
    }
    m_pDialog->SendEvent(EVENT_LISTBOX_SELECTION, false, this);
}

int CDXUTListBox::ItemAt(POINT pt) const {
    if (!PtInRect(GetRect(), pt)) {
        return -1;
    }
    const int i = (pt.y - m_y - 2) / GetItemHeight() + m_nScrollPos;
    // The test for a negative offset is needed because integer division cuts towards zero: in the
    // 2-pixel top margin, -1 / 18 is 0 and would otherwise hit the first row.
    return (pt.y - m_y - 2) >= 0 && i < static_cast<int>(m_Items.size()) ? i : -1;
}

void CDXUTListBox::SelectFromInput(int index, bool bDoubleClick) {
    if (index < 0 || index >= static_cast<int>(m_Items.size())) {
        return;
    }
    if (m_dwStyle & DXUTLISTBOX_MULTISELECTION) {
        // A click toggles the item, but a double click leaves it selected whatever it was before:
        // the first press of the pair has already toggled it, and the second forces it on.
        m_Items[static_cast<std::size_t>(index)].bSelected =
            !m_Items[static_cast<std::size_t>(index)].bSelected || bDoubleClick;
    } else {
        for (std::size_t i = 0; i < m_Items.size(); ++i) {
            m_Items[i].bSelected = static_cast<int>(i) == index;
        }
    }
    // In multiple-selection mode this is the item last acted on, which may just have been
    // deselected; the flags of the items hold the real selection.
    m_nSelected = index;
    // A double click sends its own event in place of the selection event, not in addition to it.
    m_pDialog->SendEvent(bDoubleClick ? EVENT_LISTBOX_ITEM_DBLCLK : EVENT_LISTBOX_SELECTION, true,
                         this);
}

bool CDXUTListBox::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible || uMsg != WM_KEYDOWN || m_Items.empty()) {
        return false;
    }
    switch (wParam) {
    case VK_UP:
    case VK_LEFT:
        // With nothing selected (-1), Up and Down both end at item 0. At the ends the same item is
        // chosen again, which still sends an event.
        SelectFromInput(std::max(0, m_nSelected - 1), false);
        return true;
    case VK_DOWN:
    case VK_RIGHT:
        SelectFromInput(std::min(static_cast<int>(m_Items.size()) - 1, m_nSelected + 1), false);
        return true;
    case VK_HOME:
        SelectFromInput(0, false);
        return true;
    case VK_END:
        SelectFromInput(static_cast<int>(m_Items.size()) - 1, false);
        return true;
    case VK_RETURN:
        // Return stands for a double click on the current item. The key is used up even when
        // nothing is selected.
        if (m_nSelected >= 0) {
            m_pDialog->SendEvent(EVENT_LISTBOX_ITEM_DBLCLK, true, this);
        }
        return true;
    default:
        return false;
    }
}

bool CDXUTListBox::HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM) {
    if (!m_bEnabled || !m_bVisible) {
        return false;
    }
    if (IsLeftDown(uMsg) && PtInRect(GetRect(), pt)) {
        if (!m_bHasFocus) {
            m_pDialog->RequestFocus(this);
        }
        const int i = ItemAt(pt);
        if (i >= 0) {
            // Milliseconds cut to 32 bits. Only differences are used, and unsigned subtraction
            // stays right when the counter wraps.
            const UINT now =
                static_cast<UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
            // Accepts the window system's own double click, or two presses on the same item less
            // than 500 ms apart for windows that get only plain presses.
            const bool dbl = uMsg == WM_LBUTTONDBLCLK ||
                             (i == m_nLastClickIndex && now - m_nLastClickTime < kDoubleClickMs);
            SelectFromInput(i, dbl);
            // Forgetting the item after a double click makes a third quick press start a new pair,
            // so it does not count as a second double click.
            m_nLastClickIndex = dbl ? -1 : i;
            m_nLastClickTime = now;
        }
        // Presses on empty space inside the box are used up too, so they do not clear the focus.
        return true;
    }
    if (uMsg == WM_LBUTTONUP && PtInRect(GetRect(), pt)) {
        return true;
    }
    if (uMsg == WM_MOUSEWHEEL && PtInRect(GetRect(), pt)) {
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        // The 4 pixels are the top and bottom margins. A height of 76 with rows of 18 shows 4
        // items, so 10 items allow a scroll position of up to 6.
        const int visible = std::max(1, (m_height - 4) / GetItemHeight());
        const int maxScroll = std::max(0, static_cast<int>(m_Items.size()) - visible);
        m_nScrollPos = std::clamp(m_nScrollPos - notches, 0, maxScroll);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Edit box: UTF-8 text with a caret (byte offset at a character boundary).

CDXUTEditBox::CDXUTEditBox(CDXUTDialog* pDialog) : CDXUTControl(pDialog, DXUT_CONTROL_EDITBOX) {
    m_Elements.resize(1);
    m_Elements[0].SetFont(0, 0xFF101010, DT_LEFT | DT_VCENTER);
}

// Text set from code sends no event. The caret goes to the end, because its old offset could lie
// past the new text or inside a character.
void CDXUTEditBox::SetText(std::string_view strText, bool) {
    m_strText.assign(strText);
    m_nCaret = static_cast<int>(m_strText.size());
}

void CDXUTEditBox::ClearText() {
    m_strText.clear();
    // Has to go together with clearing the text: inserting at an offset beyond the end makes
    // std::string throw.
    m_nCaret = 0;
}

// Typing continues at the end of the text whenever the box gains the focus.
void CDXUTEditBox::OnFocusIn() {
    CDXUTControl::OnFocusIn();
    m_nCaret = static_cast<int>(m_strText.size());
}

void CDXUTEditBox::Changed() { m_pDialog->SendEvent(EVENT_EDITBOX_CHANGE, true, this); }

bool CDXUTEditBox::HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!m_bEnabled || !m_bVisible) {
        return false;
    }
    if (uMsg == WM_CHAR) {
        const auto c = static_cast<char32_t>(wParam);
        // Backspace, Tab, Return and Escape also arrive as WM_CHAR with codes below 0x20, and 0x7F
        // is a control code too. They are used up here without being inserted; the editing keys
        // act on WM_KEYDOWN.
        if (c >= 0x20 && c != 0x7F) {
            std::string utf8;
            AppendUtf8(utf8, c);
            m_strText.insert(static_cast<std::size_t>(m_nCaret), utf8);
            // The caret counts bytes, not characters, so it advances by the encoded length: 2 for
            // U+00E9. This keeps it on a character boundary.
            m_nCaret += static_cast<int>(utf8.size());
            Changed();
        }
        return true;
    }
    if (uMsg == WM_KEYDOWN) {
        switch (wParam) {
        case VK_BACK:
            if (m_nCaret > 0) {
                // Removes a whole character, which may be several bytes, so the text stays valid
                // UTF-8. At the start of the text nothing changes and no event is sent.
                const int start = PrevCharStart(m_strText, m_nCaret);
                m_strText.erase(static_cast<std::size_t>(start),
                                static_cast<std::size_t>(m_nCaret - start));
                m_nCaret = start;
                Changed();
            }
            return true;
        case VK_DELETE:
            if (m_nCaret < static_cast<int>(m_strText.size())) {
                // Deletes the character after the caret; the caret's offset stays, since the text
                // before it is untouched.
                const int end = NextCharEnd(m_strText, m_nCaret);
                m_strText.erase(static_cast<std::size_t>(m_nCaret),
                                static_cast<std::size_t>(end - m_nCaret));
                Changed();
            }
            return true;
        case VK_LEFT:
            m_nCaret = PrevCharStart(m_strText, m_nCaret);
            return true;
        case VK_RIGHT:
            m_nCaret = NextCharEnd(m_strText, m_nCaret);
            return true;
        case VK_HOME:
            m_nCaret = 0;
            return true;
        case VK_END:
            m_nCaret = static_cast<int>(m_strText.size());
            return true;
        case VK_RETURN:
            // Reports the finished text; the text and the focus stay as they are.
            m_pDialog->SendEvent(EVENT_EDITBOX_STRING, true, this);
            return true;
        case VK_ESCAPE:
            // Escape leaves the box but keeps the text. The key is used up, so it does not also
            // act elsewhere in the dialog.
            CDXUTDialog::ClearFocus();
            return true;
        case VK_TAB:
            // Left unused because Tab belongs to the resource manager, which moves the focus.
            return false;
        default:
            // Keys that make characters arrive again as WM_CHAR; the rest are swallowed too, so
            // that no hotkey or shortcut fires while typing.
            return true;
        }
    }
    (void)lParam;
    // Key releases are claimed like the presses before them. System keys, as with Alt held, are
    // left to others.
    return uMsg == WM_KEYUP;
}

bool CDXUTEditBox::HandleMouse(UINT uMsg, POINT pt, WPARAM, LPARAM) {
    if (!m_bEnabled || !m_bVisible) {
        return false;
    }
    if (IsLeftDown(uMsg) && PtInRect(GetRect(), pt)) {
        // A click only gives the focus, which puts the caret at the end. In a box that already has
        // it the caret does not move.
        if (!m_bHasFocus) {
            m_pDialog->RequestFocus(this);
        }
        return true;
    }
    if (uMsg == WM_LBUTTONUP && PtInRect(GetRect(), pt)) {
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Dialog

CDXUTDialog::CDXUTDialog() { m_Fonts.push_back(FontSlot{"Arial", 14, 400}); }

// Controls go first so that the shared focus does not point at a destroyed control; then the
// manager drops its pointer to this dialog.
CDXUTDialog::~CDXUTDialog() {
    RemoveAllControls();
    if (m_pManager) {
        m_pManager->UnregisterDialog(this);
    }
}

// May be called again with another manager; the dialog then leaves the old one's list first. A
// dialog that is not registered gets no Tab navigation, because the manager checks its list.
void CDXUTDialog::Init(CDXUTDialogResourceManager* pManager, bool bRegisterDialog) {
    if (m_pManager && m_pManager != pManager) {
        m_pManager->UnregisterDialog(this);
    }
    m_pManager = pManager;
    if (pManager && bRegisterDialog) {
        pManager->RegisterDialog(this);
    }
}

void CDXUTDialog::Init(CDXUTDialogResourceManager* pManager, bool bRegisterDialog,
                       const char* pszTextureFilename) {
    Init(pManager, bRegisterDialog);
    if (pszTextureFilename) {
        SetTexture(0, pszTextureFilename);
    }
}

void CDXUTDialog::SetCallback(PCALLBACKDXUTGUIEVENT pCallback, void* pUserContext) {
    m_pCallbackEvent = pCallback;
    m_pCallbackEventUserContext = pUserContext;
}

// Single way out to the program. Changes made by code are dropped unless m_bNonUserEvents is set,
// so that a callback which sets controls does not by default trigger itself. Without a callback
// nothing happens, and a null control reports ID 0.
void CDXUTDialog::SendEvent(UINT nEvent, bool bTriggeredByUser, CDXUTControl* pControl) {
    if (!m_pCallbackEvent || (!bTriggeredByUser && !m_bNonUserEvents)) {
        return;
    }
    m_pCallbackEvent(nEvent, pControl ? pControl->GetID() : 0, pControl,
                     m_pCallbackEventUserContext);
}

bool CDXUTDialog::IsOwnControl(const CDXUTControl* p) const { return p && p->GetDialog() == this; }

// Moves the focus, taking it from a control of another dialog if need be. A control that cannot
// have the focus is refused and the old one keeps it.
void CDXUTDialog::RequestFocus(CDXUTControl* pControl) {
    if (s_pControlFocus == pControl || !pControl || !pControl->CanHaveFocus()) {
        return;
    }
    if (s_pControlFocus) {
        s_pControlFocus->OnFocusOut();
    }
    // The old control hears of its loss before the new one is told, and the shared pointer changes
    // last, so during both calls GetFocusedControl still returns the old control.
    pControl->OnFocusIn();
    s_pControlFocus = pControl;
}

// Works on the shared focus, whichever dialog it belongs to.
void CDXUTDialog::ClearFocus() {
    if (s_pControlFocus) {
        s_pControlFocus->OnFocusOut();
        s_pControlFocus = nullptr;
    }
}

CDXUTControl* CDXUTDialog::GetFocusedControl() { return s_pControlFocus; }

// Drops the raw pointers to a control about to be destroyed, without calling its focus-out or
// mouse-leave handlers. Code that removes controls has to call this first.
void CDXUTDialog::ForgetControl(CDXUTControl* p) {
    if (s_pControlFocus == p) {
        s_pControlFocus = nullptr;
    }
    if (m_pControlMouseOver == p) {
        m_pControlMouseOver = nullptr;
    }
}

HRESULT CDXUTDialog::AddControl(std::unique_ptr<CDXUTControl> pControl) {
    if (!pControl) {
        return E_INVALIDARG;
    }
    // The dialog owns the control from here on. The order of adding matters: it decides which
    // control wins in hit tests, ID lookups and hotkeys, and it is the Tab order. Growing the
    // vector moves only the owning pointers, so raw pointers to controls stay valid.
    m_Controls.push_back(std::move(pControl));
    return S_OK;
}

namespace {
// Returns the pointer with its own type, so that callers can chain setters that the base class
// lacks, such as SetText or SetStyle.
template <class T> T* Place(T* p, int ID, int x, int y, int w, int h, bool isDefault) {
    p->SetID(ID);
    p->SetLocation(x, y);
    p->SetSize(w, h);
    p->SetDefault(isDefault);
    return p;
}
} // namespace

HRESULT CDXUTDialog::AddStatic(int ID, std::string_view strText, int x, int y, int width,
                               int height, bool bIsDefault, CDXUTStatic** ppCreated) {
    auto p = std::make_unique<CDXUTStatic>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault)->SetText(strText);
    // Handed out before the move below, which leaves p empty. The pointer is for use only; the
    // dialog keeps ownership.
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

HRESULT CDXUTDialog::AddButton(int ID, std::string_view strText, int x, int y, int width,
                               int height, UINT nHotkey, bool bIsDefault, CDXUTButton** ppCreated) {
    auto p = std::make_unique<CDXUTButton>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault)->SetText(strText);
    p->SetHotkey(nHotkey);
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

HRESULT CDXUTDialog::AddCheckBox(int ID, std::string_view strText, int x, int y, int width,
                                 int height, bool bChecked, UINT nHotkey, bool bIsDefault,
                                 CDXUTCheckBox** ppCreated) {
    auto p = std::make_unique<CDXUTCheckBox>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault)->SetText(strText);
    p->SetHotkey(nHotkey);
    p->SetChecked(bChecked);
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

HRESULT CDXUTDialog::AddRadioButton(int ID, UINT nButtonGroup, std::string_view strText, int x,
                                    int y, int width, int height, bool bChecked, UINT nHotkey,
                                    bool bIsDefault, CDXUTRadioButton** ppCreated) {
    auto p = std::make_unique<CDXUTRadioButton>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault)->SetText(strText);
    p->SetHotkey(nHotkey);
    p->SetButtonGroup(nButtonGroup);
    // Kept because p is empty after the move, while the control itself stays where it is on the
    // heap.
    CDXUTRadioButton* raw = p.get();
    const HRESULT hr = AddControl(std::move(p));
    // Added first, so that a checked radio clears the rest of its group.
    raw->SetChecked(bChecked, true);
    if (ppCreated) {
        *ppCreated = raw;
    }
    return hr;
}

HRESULT CDXUTDialog::AddComboBox(int ID, int x, int y, int width, int height, UINT nHotKey,
                                 bool bIsDefault, CDXUTComboBox** ppCreated) {
    auto p = std::make_unique<CDXUTComboBox>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault)->SetHotkey(nHotKey);
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

HRESULT CDXUTDialog::AddSlider(int ID, int x, int y, int width, int height, int min, int max,
                               int value, bool bIsDefault, CDXUTSlider** ppCreated) {
    auto p = std::make_unique<CDXUTSlider>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault);
    // The range goes first, because a value is clamped to the range in force when it is set.
    p->SetRange(min, max);
    p->SetValue(value);
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

HRESULT CDXUTDialog::AddEditBox(int ID, std::string_view strText, int x, int y, int width,
                                int height, bool bIsDefault, CDXUTEditBox** ppCreated) {
    auto p = std::make_unique<CDXUTEditBox>(this);
    Place(p.get(), ID, x, y, width, height, bIsDefault)->SetText(strText);
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

HRESULT CDXUTDialog::AddListBox(int ID, int x, int y, int width, int height, DWORD dwStyle,
                                CDXUTListBox** ppCreated) {
    auto p = std::make_unique<CDXUTListBox>(this);
    Place(p.get(), ID, x, y, width, height, false)->SetStyle(dwStyle);
    if (ppCreated) {
        *ppCreated = p.get();
    }
    return AddControl(std::move(p));
}

// IDs are not checked for duplicates when controls are added; with equal IDs the one added first
// is found.
CDXUTControl* CDXUTDialog::GetControl(int ID) {
    for (auto& c : m_Controls) {
        if (c->GetID() == ID) {
            return c.get();
        }
    }
    return nullptr;
}

// Also matches the type, so the result can be cast to that control class, and it tells apart
// controls of different types that share an ID.
CDXUTControl* CDXUTDialog::GetControl(int ID, UINT nControlType) {
    for (auto& c : m_Controls) {
        if (c->GetID() == ID && c->GetType() == nControlType) {
            return c.get();
        }
    }
    return nullptr;
}

// The point is relative to the client area, as MsgProc computes it. Where controls overlap, the
// one added first wins; disabled and hidden ones are passed over.
CDXUTControl* CDXUTDialog::GetControlAtPoint(POINT pt) {
    for (auto& c : m_Controls) {
        if (c->GetEnabled() && c->GetVisible() && c->ContainsPoint(pt)) {
            return c.get();
        }
    }
    return nullptr;
}

// An unknown ID reads as disabled.
bool CDXUTDialog::GetControlEnabled(int ID) {
    CDXUTControl* c = GetControl(ID);
    return c && c->GetEnabled();
}

void CDXUTDialog::SetControlEnabled(int ID, bool bEnabled) {
    if (CDXUTControl* c = GetControl(ID)) {
        c->SetEnabled(bEnabled);
    }
}

void CDXUTDialog::ClearRadioButtonGroup(UINT nGroup) {
    for (auto& c : m_Controls) {
        if (c->GetType() == DXUT_CONTROL_RADIOBUTTON) {
            auto* r = static_cast<CDXUTRadioButton*>(c.get());
            if (r->GetButtonGroup() == nGroup) {
                // Passing false for bClearGroup keeps the call from coming back here. Members that
                // were already off are set and reported as well, as non-user events.
                r->SetCheckedInternal(false, false, false);
            }
        }
    }
}

void CDXUTDialog::ClearComboBox(int ID) {
    if (CDXUTComboBox* c = GetComboBox(ID)) {
        c->RemoveAllItems();
    }
}

void CDXUTDialog::RemoveControl(int ID) {
    for (auto it = m_Controls.begin(); it != m_Controls.end(); ++it) {
        if ((*it)->GetID() == ID) {
            // Has to come before the erase, which destroys the control and would leave the focus
            // or hover pointer dangling.
            ForgetControl(it->get());
            m_Controls.erase(it);
            // Only the first match is removed, and the iterator is invalid after the erase, so the
            // loop must not go on.
            return;
        }
    }
}

void CDXUTDialog::RemoveAllControls() {
    for (auto& c : m_Controls) {
        ForgetControl(c.get());
    }
    m_Controls.clear();
}

void CDXUTDialog::SetBackgroundColors(D3DCOLOR colorAllCorners) {
    SetBackgroundColors(colorAllCorners, colorAllCorners, colorAllCorners, colorAllCorners);
}

void CDXUTDialog::SetBackgroundColors(D3DCOLOR colorTopLeft, D3DCOLOR colorTopRight,
                                      D3DCOLOR colorBottomLeft, D3DCOLOR colorBottomRight) {
    m_colorTopLeft = colorTopLeft;
    m_colorTopRight = colorTopRight;
    m_colorBottomLeft = colorBottomLeft;
    m_colorBottomRight = colorBottomRight;
}

void CDXUTDialog::GetBackgroundColors(D3DCOLOR out[4]) const {
    out[0] = m_colorTopLeft;
    out[1] = m_colorTopRight;
    out[2] = m_colorBottomLeft;
    out[3] = m_colorBottomRight;
}

void CDXUTDialog::SetCaptionText(std::string_view strText) {
    // Keeps the first 256 bytes at most.
    m_strCaption.assign(strText.substr(0, 256));
}

// A height of zero or less is refused because GetFont takes it to mark an empty slot.
HRESULT CDXUTDialog::SetFont(UINT index, std::string_view strFaceName, int height, int weight) {
    if (height <= 0) {
        return E_INVALIDARG;
    }
    if (index >= m_Fonts.size()) {
        m_Fonts.resize(index + 1);
    }
    m_Fonts[index] = FontSlot{std::string(strFaceName), height, weight};
    return S_OK;
}

// Falls back to slot 0, which the constructor fills, when the slot is missing or unset. An element
// that names font 5 in a dialog with one font is drawn with that one.
const CDXUTDialog::FontSlot* CDXUTDialog::GetFont(UINT index) const {
    if (index < m_Fonts.size() && m_Fonts[index].height > 0) {
        return &m_Fonts[index];
    }
    return m_Fonts.empty() || m_Fonts[0].height <= 0 ? nullptr : &m_Fonts[0];
}

HRESULT CDXUTDialog::SetTexture(UINT index, std::string_view strFilename) {
    if (index >= m_Textures.size()) {
        // Slots skipped over hold empty names, which GetTexture reports as null.
        m_Textures.resize(index + 1);
    }
    m_Textures[index].assign(strFilename);
    return S_OK;
}

const std::string* CDXUTDialog::GetTexture(UINT index) const {
    return index < m_Textures.size() && !m_Textures[index].empty() ? &m_Textures[index] : nullptr;
}

// Drops focus and hover. The focus is shared, so one held by a control of another dialog is
// cleared too.
void CDXUTDialog::Refresh() {
    ClearFocus();
    if (m_pControlMouseOver) {
        m_pControlMouseOver->OnMouseLeave();
        m_pControlMouseOver = nullptr;
    }
}

// Sends leave and enter only when the control under the pointer changes. False in all cases, so a
// mere hover does not use up the move.
bool CDXUTDialog::OnMouseMove(POINT pt) {
    CDXUTControl* over = GetControlAtPoint(pt);
    if (over == m_pControlMouseOver) {
        return false;
    }
    if (m_pControlMouseOver) {
        m_pControlMouseOver->OnMouseLeave();
    }
    m_pControlMouseOver = over;
    if (over) {
        over->OnMouseEnter();
    }
    return false;
}

// Returns true when the message was used up. The order is caption bar, then the minimised check,
// then keys or mouse; the caption has to come first, or a minimised dialog could not be opened
// again.
bool CDXUTDialog::MsgProc(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    const bool mouse = IsMouseMessage(uMsg);

    // The caption bar: a left click (down then up inside it) toggles minimised.
    if (mouse && m_bMouseInput && m_bCaption &&
        (uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONDBLCLK || uMsg == WM_LBUTTONUP)) {
        // The caption is tested in the coordinates of the message, with the dialog's own position
        // in the rectangle; the controls further down use coordinates relative to the client area.
        const POINT sp{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const RECT caption{m_x, m_y, m_x + m_width, m_y + m_nCaptionHeight};
        if (uMsg != WM_LBUTTONUP && PtInRect(caption, sp)) {
            // Remembers that the press began in the caption; the dialog is not moved here.
            m_bDrag = true;
            return true;
        }
        if (uMsg == WM_LBUTTONUP && m_bDrag) {
            m_bDrag = false;
            // Releasing elsewhere cancels the toggle, but the release is used up because its press
            // was.
            if (PtInRect(caption, sp)) {
                m_bMinimized = !m_bMinimized;
            }
            return true;
        }
    }
    if (m_bMinimized) {
        return false;
    }

    if (IsKeyMessage(uMsg)) {
        if (!m_bKeyboardInput) {
            return false;
        }
        CDXUTControl* focus = s_pControlFocus;
        // The focus may belong to another dialog, or its control may have been disabled or hidden
        // since it got the focus, so all three are tested before the key goes there.
        if (IsOwnControl(focus) && focus->GetEnabled() && focus->GetVisible() &&
            focus->HandleKeyboard(uMsg, wParam, lParam)) {
            return true;
        }
        if (uMsg == WM_KEYDOWN) {
            // An edit box with the focus (in any dialog) takes the keys: no hotkeys meanwhile.
            if (focus && focus->GetType() == DXUT_CONTROL_EDITBOX) {
                return false;
            }
            for (auto& c : m_Controls) {
                // Hotkey 0 means none. With equal hotkeys the first enabled control in adding
                // order acts. Hotkeys come after the focused control, so a key it uses does not
                // reach them.
                if (c->GetHotkey() != 0 && c->GetHotkey() == wParam && c->GetEnabled()) {
                    c->OnHotkey();
                    return true;
                }
            }
        }
        return false;
    }

    if (mouse) {
        if (!m_bMouseInput) {
            return false;
        }
        // With the dialog at (100, 50) and GetClientTop giving 20, the message position (130, 95)
        // becomes (30, 25).
        POINT pt{GET_X_LPARAM(lParam) - m_x, GET_Y_LPARAM(lParam) - m_y - GetClientTop()};
        CDXUTControl* focus = s_pControlFocus;
        // The focused control comes first even when the pointer is elsewhere. Slider drags, button
        // releases outside the button and closing an open combo list by a click elsewhere depend
        // on it.
        if (IsOwnControl(focus) && focus->GetEnabled() && focus->GetVisible() &&
            focus->HandleMouse(uMsg, pt, wParam, lParam)) {
            return true;
        }
        CDXUTControl* hit = GetControlAtPoint(pt);
        // The focused control has already declined the message, so it is not asked twice.
        if (hit && hit != focus && hit->HandleMouse(uMsg, pt, wParam, lParam)) {
            return true;
        }
        // A press that no control used, on empty space or on plain text, takes the focus away, but
        // only if it was in this dialog; other dialogs keep theirs.
        if (uMsg == WM_LBUTTONDOWN && IsOwnControl(focus)) {
            ClearFocus();
        }
        if (uMsg == WM_MOUSEMOVE) {
            return OnMouseMove(pt);
        }
        return false;
    }
    return false;
}

HRESULT CDXUTDialog::OnRender(float fElapsedTime) {
    return framework::GuiRenderer::Instance().RenderDialog(*this, fElapsedTime);
}

// ---------------------------------------------------------------------------------------------
// Resource manager

CDXUTDialogResourceManager::CDXUTDialogResourceManager() = default;

CDXUTDialogResourceManager::~CDXUTDialogResourceManager() {
    // Dialogs may outlive the manager. Clearing their pointer keeps their destructors from calling
    // UnregisterDialog on a destroyed object.
    for (CDXUTDialog* d : m_Dialogs) {
        d->m_pManager = nullptr;
    }
}

HRESULT CDXUTDialogResourceManager::OnCreateDevice(gfx::Device* pd3dDevice) {
    m_pDevice = pd3dDevice;
    return framework::GuiRenderer::Instance().OnCreateDevice(pd3dDevice);
}

HRESULT CDXUTDialogResourceManager::OnResetDevice() { return S_OK; }

void CDXUTDialogResourceManager::OnLostDevice() {}

void CDXUTDialogResourceManager::OnDestroyDevice() {
    // The renderer is told before the device pointer is cleared, in reverse order to
    // OnCreateDevice.
    framework::GuiRenderer::Instance().OnDestroyDevice();
    m_pDevice = nullptr;
}

bool CDXUTDialogResourceManager::MsgProc(HWND, UINT uMsg, WPARAM wParam, LPARAM) {
    // Tab and Shift+Tab move the focus to the next or previous control of the focused
    // control's dialog that can take it (wrapping around).
    CDXUTControl* focus = CDXUTDialog::GetFocusedControl();
    // Tab needs a starting point: with no focus, or with the focus in a dialog that is not
    // registered, nothing moves.
    if (uMsg != WM_KEYDOWN || wParam != VK_TAB || !focus || !IsRegistered(focus->GetDialog())) {
        return false;
    }
    CDXUTDialog* dlg = focus->GetDialog();
    const int n = static_cast<int>(dlg->GetNumControls());
    int index = 0;
    // Finds the focused control's place in the adding order, from which the search below starts.
    while (index < n && dlg->GetControlByIndex(static_cast<UINT>(index)) != focus) {
        ++index;
    }
    // The high bit of the key state says that Shift is held down.
    const int step = (framework::GetKeyState(VK_SHIFT) & 0x8000) ? -1 : 1;
    // Visits the other controls once and leaves out the start, so the focus stays if none can take
    // it. Adding n before the second modulo keeps the index positive: with n 4, index 0 and step
    // -1, -1 % 4 is -1, and (-1 + 4) % 4 gives 3.
    for (int k = 1; k < n; ++k) {
        CDXUTControl* c =
            dlg->GetControlByIndex(static_cast<UINT>(((index + step * k) % n + n) % n));
        if (c->CanHaveFocus()) {
            dlg->RequestFocus(c);
            break;
        }
    }
    // Not reported as used even when the focus moved, so the caller may pass the key on.
    return false;
}

bool CDXUTDialogResourceManager::RegisterDialog(CDXUTDialog* pDialog) {
    if (!pDialog) {
        return false;
    }
    // Registering twice keeps a single entry and still succeeds, so Init can be repeated with the
    // same manager.
    if (!IsRegistered(pDialog)) {
        m_Dialogs.push_back(pDialog);
    }
    return true;
}

// Harmless for a dialog that is not in the list; nothing is erased then.
void CDXUTDialogResourceManager::UnregisterDialog(CDXUTDialog* pDialog) {
    m_Dialogs.erase(std::remove(m_Dialogs.begin(), m_Dialogs.end(), pDialog), m_Dialogs.end());
}

bool CDXUTDialogResourceManager::IsRegistered(const CDXUTDialog* pDialog) const {
    return std::find(m_Dialogs.begin(), m_Dialogs.end(), pDialog) != m_Dialogs.end();
}

// Gives 0 by 0 while there is no back buffer description, so callers should be ready for an empty
// size.
void CDXUTDialogResourceManager::GetBackBufferSize(int& width, int& height) const {
    const gfx::SurfaceDesc* desc = DXUTGetBackBufferSurfaceDesc();
    width = desc ? static_cast<int>(desc->Width) : 0;
    height = desc ? static_cast<int>(desc->Height) : 0;
}
