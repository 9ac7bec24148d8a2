#pragma once
// The retained GUI: dialogs of controls with IDs, values, enable/visible flags, radio groups,
// hotkeys, captions and minimising, driven by window messages.
//
// Rules the program relies on:
// - Values set by the program (SetChecked, SetValue, SetSelected*, the first combo item) raise
//   no event unless the dialog enables non-user events; user input and hotkeys do.
// - Hotkeys act on WM_KEYDOWN: the first control of the dialog in add order carrying the key
//   (hidden and disabled ones included) is clicked or toggled; not while an edit box has focus.
// - The caption bar lies at the dialog's location; the background and the controls lie below it,
//   control positions are relative to the top-left corner under the caption. A left click on
//   the caption toggles minimised; a minimised dialog reacts to nothing else.
// - With mouse input off, mouse messages are neither handled nor consumed.
// Events go to the callback as (event, control ID, control, user context).
#include "platform/framework/WindowMessages.h"
#include "platform/os/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gfx {
class Device;
struct SurfaceDesc;
} // namespace gfx

// clang-format off
inline constexpr UINT EVENT_BUTTON_CLICKED               = 0x0101;
inline constexpr UINT EVENT_COMBOBOX_SELECTION_CHANGED   = 0x0201;
inline constexpr UINT EVENT_RADIOBUTTON_CHANGED          = 0x0301;
inline constexpr UINT EVENT_CHECKBOX_CHANGED             = 0x0401;
inline constexpr UINT EVENT_SLIDER_VALUE_CHANGED         = 0x0501;
inline constexpr UINT EVENT_EDITBOX_STRING               = 0x0601;
inline constexpr UINT EVENT_EDITBOX_CHANGE               = 0x0602;
inline constexpr UINT EVENT_LISTBOX_ITEM_DBLCLK          = 0x0701;
inline constexpr UINT EVENT_LISTBOX_SELECTION            = 0x0702;
// clang-format on

enum DXUT_CONTROL_TYPE : UINT {
    DXUT_CONTROL_BUTTON,
    DXUT_CONTROL_STATIC,
    DXUT_CONTROL_CHECKBOX,
    DXUT_CONTROL_RADIOBUTTON,
    DXUT_CONTROL_COMBOBOX,
    DXUT_CONTROL_SLIDER,
    DXUT_CONTROL_EDITBOX,
    DXUT_CONTROL_LISTBOX,
};

enum DXUT_CONTROL_STATE {
    DXUT_STATE_NORMAL,
    DXUT_STATE_DISABLED,
    DXUT_STATE_HIDDEN,
    DXUT_STATE_FOCUS,
    DXUT_STATE_MOUSEOVER,
    DXUT_STATE_PRESSED
};

/// List-box style: multiple selection (single selection is 0).
inline constexpr DWORD DXUTLISTBOX_MULTISELECTION = 1;

class CDXUTDialog;
class CDXUTControl;
class CDXUTDialogResourceManager;

using PCALLBACKDXUTGUIEVENT = void (*)(UINT nEvent, int nControlID, CDXUTControl* pControl,
                                       void* pUserContext);

/// How one part of a control is drawn: a font slot with colour and text format, and optionally
/// a rectangle of one of the dialog's texture slots.
struct CDXUTElement {
    UINT iTexture = 0; // texture slot of the dialog; 0 = none (the built-in look)
    UINT iFont = 0;    // font slot of the dialog
    DWORD dwTextFormat = DT_LEFT | DT_TOP;
    RECT rcTexture{};
    D3DCOLOR TextureColor = 0xFFFFFFFF;
    D3DCOLOR FontColor = 0xFFFFFFFF;
    D3DCOLOR DisabledFontColor = 0xC8C8C8C8;

    void SetTexture(UINT iTex, const RECT* prcTexture, D3DCOLOR defaultTextureColor = 0xFFFFFFFF);
    void SetFont(UINT iFnt, D3DCOLOR defaultFontColor = 0xFFFFFFFF,
                 DWORD textFormat = DT_CENTER | DT_VCENTER);
};

class CDXUTControl {
public:
    CDXUTControl(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type);
    virtual ~CDXUTControl() = default;
    CDXUTControl(const CDXUTControl&) = delete;
    CDXUTControl& operator=(const CDXUTControl&) = delete;

    DXUT_CONTROL_TYPE GetType() const { return m_Type; }
    int GetID() const { return m_ID; }
    void SetID(int id) { m_ID = id; }
    CDXUTDialog* GetDialog() const { return m_pDialog; }

    void SetLocation(int x, int y) {
        m_x = x;
        m_y = y;
    }
    void SetSize(int width, int height) {
        m_width = width;
        m_height = height;
    }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    /// The control's rectangle relative to the dialog's client origin (under the caption).
    RECT GetRect() const { return RECT{m_x, m_y, m_x + m_width, m_y + m_height}; }
    virtual bool ContainsPoint(POINT pt) const { return PtInRect(GetRect(), pt); }

    virtual void SetEnabled(bool bEnabled) { m_bEnabled = bEnabled; }
    virtual bool GetEnabled() const { return m_bEnabled; }
    virtual void SetVisible(bool bVisible) { m_bVisible = bVisible; }
    virtual bool GetVisible() const { return m_bVisible; }
    void SetHotkey(UINT nHotkey) { m_nHotkey = nHotkey; }
    UINT GetHotkey() const { return m_nHotkey; }
    void SetUserData(void* p) { m_pUserData = p; }
    void* GetUserData() const { return m_pUserData; }
    bool IsDefault() const { return m_bIsDefault; }
    void SetDefault(bool b) { m_bIsDefault = b; }

    /// Element 0 is the control's main part (text of statics, face of buttons).
    CDXUTElement* GetElement(UINT iElement);
    HRESULT SetElement(UINT iElement, const CDXUTElement* pElement);
    UINT GetNumElements() const { return static_cast<UINT>(m_Elements.size()); }
    /// Font colour of every element.
    void SetTextColor(D3DCOLOR color);

    bool HasFocus() const { return m_bHasFocus; }
    bool IsMouseOver() const { return m_bMouseOver; }

    // Input, in dialog client coordinates; true = handled (consumed).
    virtual bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam);
    virtual bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam);
    virtual bool CanHaveFocus() const { return false; }
    virtual void OnFocusIn() { m_bHasFocus = true; }
    virtual void OnFocusOut() { m_bHasFocus = false; }
    virtual void OnMouseEnter() { m_bMouseOver = true; }
    virtual void OnMouseLeave() { m_bMouseOver = false; }
    /// The hotkey was pressed.
    virtual void OnHotkey() {}

protected:
    CDXUTDialog* m_pDialog;
    DXUT_CONTROL_TYPE m_Type;
    int m_ID = 0;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    bool m_bEnabled = true;
    bool m_bVisible = true;
    bool m_bHasFocus = false;
    bool m_bMouseOver = false;
    bool m_bIsDefault = false;
    UINT m_nHotkey = 0;
    void* m_pUserData = nullptr;
    std::vector<CDXUTElement> m_Elements;
};

class CDXUTStatic : public CDXUTControl {
public:
    explicit CDXUTStatic(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type = DXUT_CONTROL_STATIC);
    HRESULT SetText(std::string_view strText);
    const char* GetText() const { return m_strText.c_str(); }
    const std::string& GetTextString() const { return m_strText; }
    bool ContainsPoint(POINT) const override { return false; }

protected:
    std::string m_strText;
};

class CDXUTButton : public CDXUTStatic {
public:
    explicit CDXUTButton(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type = DXUT_CONTROL_BUTTON);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool ContainsPoint(POINT pt) const override { return PtInRect(GetRect(), pt); }
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }
    void OnHotkey() override;
    bool IsPressed() const { return m_bPressed; }

protected:
    /// What a click, the space key or the hotkey does: a button sends its click event.
    virtual void OnClick();
    bool m_bPressed = false;
};

class CDXUTCheckBox : public CDXUTButton {
public:
    explicit CDXUTCheckBox(CDXUTDialog* pDialog, DXUT_CONTROL_TYPE type = DXUT_CONTROL_CHECKBOX);
    bool GetChecked() const { return m_bChecked; }
    /// Set by the program: no event.
    void SetChecked(bool bChecked) { SetCheckedInternal(bChecked, false); }

protected:
    /// A check box toggles.
    void OnClick() override;
    virtual void SetCheckedInternal(bool bChecked, bool bFromInput);
    bool m_bChecked = false;
};

class CDXUTRadioButton : public CDXUTCheckBox {
public:
    explicit CDXUTRadioButton(CDXUTDialog* pDialog);
    /// Set by the program: no event; with bClearGroup the rest of the group is cleared first.
    void SetChecked(bool bChecked, bool bClearGroup = true) {
        SetCheckedInternal(bChecked, bClearGroup, false);
    }
    void SetButtonGroup(UINT nButtonGroup) { m_nButtonGroup = nButtonGroup; }
    UINT GetButtonGroup() const { return m_nButtonGroup; }

protected:
    friend class CDXUTDialog;
    /// A radio button is checked and clears the rest of its group.
    void OnClick() override;
    void SetCheckedInternal(bool bChecked, bool bClearGroup, bool bFromInput);
    UINT m_nButtonGroup = 0;
};

class CDXUTSlider : public CDXUTControl {
public:
    explicit CDXUTSlider(CDXUTDialog* pDialog);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }
    void OnFocusOut() override;
    bool ContainsPoint(POINT pt) const override;

    /// Set by the program: clamped into the range, no event.
    void SetValue(int nValue) { SetValueInternal(nValue, false); }
    int GetValue() const { return m_nValue; }
    /// Also clamps the current value into the new range (no event).
    void SetRange(int nMin, int nMax);
    void GetRange(int& nMin, int& nMax) const {
        nMin = m_nMin;
        nMax = m_nMax;
    }
    bool IsDragging() const { return m_bPressed; }
    /// Button (thumb) rectangle in dialog client coordinates.
    RECT GetButtonRect() const;

protected:
    void SetValueInternal(int nValue, bool bFromInput);
    int ValueFromPos(int x) const;
    int m_nValue = 50, m_nMin = 0, m_nMax = 100;
    int m_nDragX = 0, m_nDragOffset = 0;
    bool m_bPressed = false;
};

struct DXUTComboBoxItem {
    std::string strText;
    void* pData = nullptr;
    bool bVisible = true;
};

class CDXUTComboBox : public CDXUTButton {
public:
    explicit CDXUTComboBox(CDXUTDialog* pDialog);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    void OnHotkey() override;
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }
    void OnFocusOut() override;
    bool ContainsPoint(POINT pt) const override;

    /// The first item added becomes the selection (no event).
    HRESULT AddItem(std::string_view strText, void* pData);
    void RemoveAllItems();
    void RemoveItem(UINT index);
    bool ContainsItem(std::string_view strText, UINT iStart = 0) const;
    int FindItem(std::string_view strText, UINT iStart = 0) const;
    void* GetItemData(std::string_view strText) const;
    void* GetItemData(int nIndex) const;
    void SetDropHeight(UINT nHeight) { m_nDropHeight = nHeight; }
    UINT GetDropHeight() const { return m_nDropHeight; }
    int GetScrollBarWidth() const { return m_nSBWidth; }
    void SetScrollBarWidth(int nWidth) { m_nSBWidth = nWidth; }
    int GetSelectedIndex() const { return m_iSelected; }
    void* GetSelectedData() const;
    DXUTComboBoxItem* GetSelectedItem();
    UINT GetNumItems() const { return static_cast<UINT>(m_Items.size()); }
    DXUTComboBoxItem* GetItem(UINT index);
    // Set by the program: no event.
    HRESULT SetSelectedByIndex(UINT index);
    HRESULT SetSelectedByText(std::string_view strText);
    HRESULT SetSelectedByData(void* pData);
    bool IsOpened() const { return m_bOpened; }
    /// Drop-down rectangle (dialog client coordinates) and the height of one item in it.
    RECT GetDropdownRect() const;
    int GetItemHeight() const;
    int GetFocusedIndex() const { return m_iFocused; }

    int GetScrollPos() const { return m_nScrollPos; }

protected:
    void SelectFromInput(int index);
    int m_nScrollPos = 0;
    int m_iSelected = -1;
    int m_iFocused = -1;
    UINT m_nDropHeight = 100;
    int m_nSBWidth = 16;
    bool m_bOpened = false;
    std::vector<DXUTComboBoxItem> m_Items;
};

struct DXUTListBoxItem {
    std::string strText;
    void* pData = nullptr;
    bool bSelected = false;
};

class CDXUTListBox : public CDXUTControl {
public:
    explicit CDXUTListBox(CDXUTDialog* pDialog);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }

    DWORD GetStyle() const { return m_dwStyle; }
    void SetStyle(DWORD dwStyle) { m_dwStyle = dwStyle; }
    int GetSize() const { return static_cast<int>(m_Items.size()); }
    HRESULT AddItem(std::string_view strText, void* pData);
    HRESULT InsertItem(int nIndex, std::string_view strText, void* pData);
    void RemoveItem(int nIndex);
    void RemoveAllItems();
    DXUTListBoxItem* GetItem(int nIndex);
    /// -1 when nothing is selected; with multi-selection, the next selected index after nPrev.
    int GetSelectedIndex(int nPreviousSelected = -1) const;
    DXUTListBoxItem* GetSelectedItem(int nPreviousSelected = -1);
    /// Set by the program: no event.
    void SelectItem(int nNewIndex);
    int GetItemHeight() const;
    int GetScrollPos() const { return m_nScrollPos; }
    void SetScrollBarWidth(int nWidth) { m_nSBWidth = nWidth; }
    int GetScrollBarWidth() const { return m_nSBWidth; }
    /// Item index at a point of the dialog's client area, -1 for none.
    int ItemAt(POINT pt) const;

protected:
    void SelectFromInput(int index, bool bDoubleClick);
    std::vector<DXUTListBoxItem> m_Items;
    DWORD m_dwStyle = 0;
    int m_nSelected = -1;
    int m_nScrollPos = 0;
    int m_nSBWidth = 16;
    UINT m_nLastClickTime = 0;
    int m_nLastClickIndex = -1;
};

class CDXUTEditBox : public CDXUTControl {
public:
    explicit CDXUTEditBox(CDXUTDialog* pDialog);
    bool HandleKeyboard(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    bool HandleMouse(UINT uMsg, POINT pt, WPARAM wParam, LPARAM lParam) override;
    bool CanHaveFocus() const override { return m_bVisible && m_bEnabled; }
    void OnFocusIn() override;

    /// Set by the program: no event; the caret moves to the end.
    void SetText(std::string_view strText, bool bSelected = false);
    const char* GetText() const { return m_strText.c_str(); }
    const std::string& GetTextString() const { return m_strText; }
    int GetTextLength() const { return static_cast<int>(m_strText.size()); }
    void ClearText();
    int GetCaret() const { return m_nCaret; }
    void SetBorderWidth(int nBorder) { m_nBorder = nBorder; }
    int GetBorderWidth() const { return m_nBorder; }

protected:
    void Changed();
    std::string m_strText;
    int m_nCaret = 0;
    int m_nBorder = 5;
};

/// One dialog of controls.
class CDXUTDialog {
public:
    CDXUTDialog();
    ~CDXUTDialog();
    CDXUTDialog(const CDXUTDialog&) = delete;
    CDXUTDialog& operator=(const CDXUTDialog&) = delete;

    /// Binds the dialog to the manager and (with bRegisterDialog) registers it; calling it again
    /// on a registered dialog changes nothing.
    void Init(CDXUTDialogResourceManager* pManager, bool bRegisterDialog = true);
    void Init(CDXUTDialogResourceManager* pManager, bool bRegisterDialog,
              const char* pszTextureFilename);

    /// Routes one message; true when the dialog consumed it.
    bool MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    /// Draws the dialog (caption, background, visible controls) over what is in the back buffer.
    HRESULT OnRender(float fElapsedTime);

    // clang-format off
    HRESULT AddStatic(int ID, std::string_view strText, int x, int y, int width, int height,
                      bool bIsDefault = false, CDXUTStatic** ppCreated = nullptr);
    HRESULT AddButton(int ID, std::string_view strText, int x, int y, int width, int height,
                      UINT nHotkey = 0, bool bIsDefault = false, CDXUTButton** ppCreated = nullptr);
    HRESULT AddCheckBox(int ID, std::string_view strText, int x, int y, int width, int height,
                        bool bChecked = false, UINT nHotkey = 0, bool bIsDefault = false,
                        CDXUTCheckBox** ppCreated = nullptr);
    HRESULT AddRadioButton(int ID, UINT nButtonGroup, std::string_view strText, int x, int y,
                           int width, int height, bool bChecked = false, UINT nHotkey = 0,
                           bool bIsDefault = false, CDXUTRadioButton** ppCreated = nullptr);
    HRESULT AddComboBox(int ID, int x, int y, int width, int height, UINT nHotKey = 0,
                        bool bIsDefault = false, CDXUTComboBox** ppCreated = nullptr);
    HRESULT AddSlider(int ID, int x, int y, int width, int height, int min = 0, int max = 100,
                      int value = 50, bool bIsDefault = false, CDXUTSlider** ppCreated = nullptr);
    HRESULT AddEditBox(int ID, std::string_view strText, int x, int y, int width, int height,
                       bool bIsDefault = false, CDXUTEditBox** ppCreated = nullptr);
    HRESULT AddListBox(int ID, int x, int y, int width, int height, DWORD dwStyle = 0,
                       CDXUTListBox** ppCreated = nullptr);
    // clang-format on
    /// Takes ownership of a control built elsewhere.
    HRESULT AddControl(std::unique_ptr<CDXUTControl> pControl);

    CDXUTStatic* GetStatic(int ID) {
        return static_cast<CDXUTStatic*>(GetControl(ID, DXUT_CONTROL_STATIC));
    }
    CDXUTButton* GetButton(int ID) {
        return static_cast<CDXUTButton*>(GetControl(ID, DXUT_CONTROL_BUTTON));
    }
    CDXUTCheckBox* GetCheckBox(int ID) {
        return static_cast<CDXUTCheckBox*>(GetControl(ID, DXUT_CONTROL_CHECKBOX));
    }
    CDXUTRadioButton* GetRadioButton(int ID) {
        return static_cast<CDXUTRadioButton*>(GetControl(ID, DXUT_CONTROL_RADIOBUTTON));
    }
    CDXUTComboBox* GetComboBox(int ID) {
        return static_cast<CDXUTComboBox*>(GetControl(ID, DXUT_CONTROL_COMBOBOX));
    }
    CDXUTSlider* GetSlider(int ID) {
        return static_cast<CDXUTSlider*>(GetControl(ID, DXUT_CONTROL_SLIDER));
    }
    CDXUTEditBox* GetEditBox(int ID) {
        return static_cast<CDXUTEditBox*>(GetControl(ID, DXUT_CONTROL_EDITBOX));
    }
    CDXUTListBox* GetListBox(int ID) {
        return static_cast<CDXUTListBox*>(GetControl(ID, DXUT_CONTROL_LISTBOX));
    }

    /// The first control with that ID (in add order), or null.
    CDXUTControl* GetControl(int ID);
    /// The first control with that ID and kind, or null.
    CDXUTControl* GetControl(int ID, UINT nControlType);
    /// The topmost visible, enabled control at a client point, or null.
    CDXUTControl* GetControlAtPoint(POINT pt);
    bool GetControlEnabled(int ID);
    void SetControlEnabled(int ID, bool bEnabled);
    UINT GetNumControls() const { return static_cast<UINT>(m_Controls.size()); }
    CDXUTControl* GetControlByIndex(UINT index) { return m_Controls[index].get(); }

    void ClearRadioButtonGroup(UINT nGroup);
    void ClearComboBox(int ID);
    void RemoveControl(int ID);
    void RemoveAllControls();

    void SetCallback(PCALLBACKDXUTGUIEVENT pCallback, void* pUserContext = nullptr);
    void EnableNonUserEvents(bool bEnable) { m_bNonUserEvents = bEnable; }
    void EnableKeyboardInput(bool bEnable) { m_bKeyboardInput = bEnable; }
    void EnableMouseInput(bool bEnable) { m_bMouseInput = bEnable; }
    bool IsKeyboardInputEnabled() const { return m_bKeyboardInput; }
    bool IsMouseInputEnabled() const { return m_bMouseInput; }

    /// Raises an event to the callback, unless it is not triggered by the user and non-user
    /// events are off.
    void SendEvent(UINT nEvent, bool bTriggeredByUser, CDXUTControl* pControl);
    void RequestFocus(CDXUTControl* pControl);
    /// Takes the focus from whichever control of any dialog has it.
    static void ClearFocus();
    static CDXUTControl* GetFocusedControl();

    void SetBackgroundColors(D3DCOLOR colorAllCorners);
    void SetBackgroundColors(D3DCOLOR colorTopLeft, D3DCOLOR colorTopRight,
                             D3DCOLOR colorBottomLeft, D3DCOLOR colorBottomRight);
    void GetBackgroundColors(D3DCOLOR out[4]) const;
    void EnableCaption(bool bEnable) { m_bCaption = bEnable; }
    bool IsCaptionEnabled() const { return m_bCaption; }
    int GetCaptionHeight() const { return m_nCaptionHeight; }
    void SetCaptionHeight(int nHeight) { m_nCaptionHeight = nHeight; }
    /// Copies at most 256 characters.
    void SetCaptionText(std::string_view strText);
    const char* GetCaptionText() const { return m_strCaption.c_str(); }
    void GetLocation(POINT& pt) const {
        pt.x = m_x;
        pt.y = m_y;
    }
    POINT GetLocation() const { return POINT{m_x, m_y}; }
    void SetLocation(int x, int y) {
        m_x = x;
        m_y = y;
    }
    void SetSize(int width, int height) {
        m_width = width;
        m_height = height;
    }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    void SetMinimized(bool bMinimized) { m_bMinimized = bMinimized; }
    bool GetMinimized() const { return m_bMinimized; }
    /// The caption's height while a caption is shown, else 0.
    int GetClientTop() const { return m_bCaption ? m_nCaptionHeight : 0; }

    /// Font slot: a face at a pixel height and weight (400 normal, 700 bold).
    HRESULT SetFont(UINT index, std::string_view strFaceName, int height, int weight);
    struct FontSlot {
        std::string face;
        int height = 0;
        int weight = 0;
    };
    const FontSlot* GetFont(UINT index) const;
    /// Texture slot: an image file (loaded when drawn).
    HRESULT SetTexture(UINT index, std::string_view strFilename);
    const std::string* GetTexture(UINT index) const;

    CDXUTDialogResourceManager* GetManager() const { return m_pManager; }
    void Refresh();

    /// Test and renderer access: the control under the mouse, the one pressed.
    CDXUTControl* GetMouseOverControl() const { return m_pControlMouseOver; }

private:
    friend class CDXUTControl;
    friend class CDXUTDialogResourceManager;
    bool OnMouseMove(POINT pt);
    bool IsOwnControl(const CDXUTControl* p) const;
    void ForgetControl(CDXUTControl* p);

    CDXUTDialogResourceManager* m_pManager = nullptr;
    std::vector<std::unique_ptr<CDXUTControl>> m_Controls;
    PCALLBACKDXUTGUIEVENT m_pCallbackEvent = nullptr;
    void* m_pCallbackEventUserContext = nullptr;
    bool m_bNonUserEvents = false;
    bool m_bKeyboardInput = true;
    bool m_bMouseInput = true;
    bool m_bCaption = false;
    bool m_bMinimized = false;
    bool m_bDrag = false; // left button pressed on the caption
    int m_nCaptionHeight = 18;
    std::string m_strCaption;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    D3DCOLOR m_colorTopLeft = 0x00000000, m_colorTopRight = 0x00000000;
    D3DCOLOR m_colorBottomLeft = 0x00000000, m_colorBottomRight = 0x00000000;
    std::vector<FontSlot> m_Fonts;
    std::vector<std::string> m_Textures;
    CDXUTControl* m_pControlMouseOver = nullptr;
};

/// The one shared manager: registered dialogs, device-dependent drawing resources (fonts,
/// textures of the texture slots), and the message hook that sees every message.
class CDXUTDialogResourceManager {
public:
    CDXUTDialogResourceManager();
    ~CDXUTDialogResourceManager();
    CDXUTDialogResourceManager(const CDXUTDialogResourceManager&) = delete;
    CDXUTDialogResourceManager& operator=(const CDXUTDialogResourceManager&) = delete;

    HRESULT OnCreateDevice(gfx::Device* pd3dDevice);
    HRESULT OnResetDevice();
    void OnLostDevice();
    void OnDestroyDevice();
    /// Sees every message: Tab / Shift+Tab move the focus within the focused control's dialog.
    /// Never consumes.
    bool MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    /// Idempotent: a dialog registered twice stays registered once.
    bool RegisterDialog(CDXUTDialog* pDialog);
    void UnregisterDialog(CDXUTDialog* pDialog);
    bool IsRegistered(const CDXUTDialog* pDialog) const;
    int GetDialogCount() const { return static_cast<int>(m_Dialogs.size()); }

    gfx::Device* GetD3DDevice() const { return m_pDevice; }
    /// Width and height of the back buffer the dialogs are drawn on.
    void GetBackBufferSize(int& width, int& height) const;

private:
    gfx::Device* m_pDevice = nullptr;
    std::vector<CDXUTDialog*> m_Dialogs;
};
