#pragma once
// Dialog templates as data: each control with its id, kind, caption, rectangle in dialog units,
// styles and state at creation, in creation order (which is also the tab and stacking order).
// The control model of the form is built from them; a window places real controls at the
// rectangles.
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Id of controls that the program never addresses (plain labels).
inline constexpr int kUnnamedControl = -1;

enum class ControlKind {
    PushButton,
    CheckBox,
    RadioButton,
    GroupBox,
    StaticText,
    StaticFrame,
    OwnerDrawn,
    Edit,
    ComboBox,
    ListView,
    ProgressBar,
    SpinControl,
    TabControl,
};

// Style and initial-state bits of a control template.
namespace control_style {
inline constexpr std::uint32_t Disabled = 1u << 0;
inline constexpr std::uint32_t Hidden = 1u << 1;
inline constexpr std::uint32_t DefaultButton = 1u << 2;
inline constexpr std::uint32_t ReadOnly = 1u << 3;
inline constexpr std::uint32_t AlignCentre = 1u << 4; // text centred horizontally
inline constexpr std::uint32_t AlignRight = 1u << 5;  // text right-aligned (else left)
inline constexpr std::uint32_t VCentre = 1u << 6;     // text centred vertically
inline constexpr std::uint32_t MultiLine = 1u << 7;
inline constexpr std::uint32_t ReportView = 1u << 8;      // list view
inline constexpr std::uint32_t SingleSelection = 1u << 9; // list view
inline constexpr std::uint32_t ShowSelAlways = 1u << 10;  // list view
inline constexpr std::uint32_t NoColumnClick = 1u << 11;  // list view headers not clickable
inline constexpr std::uint32_t Horizontal = 1u << 12;     // progress bar
inline constexpr std::uint32_t Vertical = 1u << 13;       // progress bar
inline constexpr std::uint32_t Smooth = 1u << 14;         // progress bar
inline constexpr std::uint32_t Flat = 1u << 15;           // owner-drawn area without edge
inline constexpr std::uint32_t ArrowKeys = 1u << 16;      // spin control
inline constexpr std::uint32_t HotTrack = 1u << 17;       // tab control
inline constexpr std::uint32_t ToolTips = 1u << 18;       // tab control
inline constexpr std::uint32_t DropDown = 1u << 19;       // combo box with an edit field
inline constexpr std::uint32_t DropDownList = 1u << 20;   // combo box, list only
inline constexpr std::uint32_t ChildNoBorder = 1u << 21;  // dialog: child window, no caption
inline constexpr std::uint32_t FullRowSelect = 1u << 22;  // list view: a row is selected whole
inline constexpr std::uint32_t ModalFrame = 1u << 23; // dialog: top-level, caption, modal frame,
                                                      // no system menu, own taskbar entry
inline constexpr std::uint32_t Bordered = 1u << 24;   // static text with a thin border
inline constexpr std::uint32_t DigitsOnly = 1u << 25; // edit: only digits can be typed
inline constexpr std::uint32_t Shield = 1u << 26;     // push button: shows the elevation shield
} // namespace control_style

// x, y, width, height in dialog units.
struct DialogRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    friend bool operator==(const DialogRect&, const DialogRect&) = default;
};

// The pixel rectangle of `rect` for a dialog font whose average character is `baseX` by
// `baseY` pixels: a horizontal dialog unit is a quarter of baseX, a vertical one an eighth of
// baseY (rounded to the nearest pixel).
struct PixelRect {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
PixelRect DialogRectToPixels(const DialogRect& rect, int baseX, int baseY);

struct ListColumn {
    std::string heading;
    int widthPixels = 0; // left-aligned
};

struct ControlTemplate {
    int id = kUnnamedControl;
    ControlKind kind = ControlKind::StaticText;
    std::string caption; // UTF-8, "&" marks the access key, "&&" is a literal ampersand
    DialogRect rect;
    std::uint32_t styles = 0;
    // Fixed entries: the tab names of a tab control. A window system creates the control
    // without them; the form's start-up inserts them.
    std::vector<std::string> items;
    // Columns of a list view, inserted by the form's start-up in the same way.
    std::vector<ListColumn> columns;
};

struct DialogTemplate {
    int id = 0;
    int width = 0; // dialog units
    int height = 0;
    std::uint32_t styles = 0;
    std::string caption; // top-level dialogs
    std::string fontFace;
    int fontPoints = 0;
    std::vector<ControlTemplate> controls; // creation order

    // The control of `id`, or null (also for kUnnamedControl, which several controls share).
    const ControlTemplate* Find(int id) const;
};

// A control of a template with its id, kind, caption, rectangle and styles; the rest of its state
// as at creation.
inline ControlTemplate MakeControl(int id, ControlKind kind, const char* caption, DialogRect rect,
                                   std::uint32_t styles = 0)
{
    ControlTemplate t;
    t.id = id;
    t.kind = kind;
    t.caption = caption;
    t.rect = rect;
    t.styles = styles;
    return t;
}

} // namespace zel
