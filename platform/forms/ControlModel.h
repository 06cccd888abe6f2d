#pragma once
// The form's controls as a model: every control of a dialog template by id with the state a
// window would show (text, visibility, enabling, check marks, default-button style, list
// entries and selections, list-view cells, progress and spin ranges, tab selection, font,
// tooltip, keyboard focus). The form's logic reads and writes it; a window mirrors it through
// ControlObserver and raises the user's input as events, which reach the handlers registered
// by id. Plain C++; built from a DialogTemplate.
#include "platform/canvas/CanvasTypes.h"
#include "platform/forms/DialogTemplate.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zel {

// Key codes of KeyDown events.
enum Key : int { kKeyUp = 0x26, kKeyDown = 0x28, kKeyDelete = 0x2E };

struct ControlState {
    int id = kUnnamedControl;
    ControlKind kind = ControlKind::StaticText;
    DialogRect rect;
    std::uint32_t styles = 0; // from the template; the state fields below supersede its bits
    int group = -1;           // radio buttons: index of the first button of their group, else -1
    // Caption of buttons and static texts, content of edits and of a combo box's edit field.
    std::string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false; // check boxes and radio buttons
    bool defaultButton = false;
    bool readOnly = false;
    std::optional<FontDescription> font; // empty: the dialog's font
    std::string tooltip;                 // shown while the pointer rests on it; empty: none

    // Combo boxes: the entries; tab controls: the tab names.
    std::vector<std::string> items;
    int selection = -1; // selected entry or tab, -1 none

    // List views.
    std::vector<ListColumn> columns;
    std::vector<std::vector<std::string>> rows; // each row holds one cell per column
    int selectionMark = -1;

    // Progress bars (range, position, step) and spin controls (range, position).
    int rangeMin = 0;
    int rangeMax = 100;
    int position = 0;
    int step = 10;
};

enum class ControlChange {
    Text,
    Visible,
    Enabled,
    Checked,
    DefaultButton,
    ReadOnly,
    Font,
    Items,     // entries or tabs added or removed
    Selection, // selected entry or tab
    Columns,
    Rows,          // rows inserted or deleted
    Cell,          // a cell's text
    SelectionMark, // list view
    Range,
    Position,
    Styles,  // style bits added after creation
    Focus,   // the id is the control that got the focus
    Repaint, // asked to repaint at once
    Tooltip,
};

class ControlObserver {
public:
    virtual ~ControlObserver() = default;
    // Called after the state of control `id` changed; read the new state from the model.
    virtual void OnControlChanged(int id, ControlChange change) = 0;
};

enum class EventKind { Click, TextChanged, SelectionChanged, KeyDown, SpinStep, DrawItem };

struct ControlEvent {
    int id = 0;
    EventKind kind = EventKind::Click;
    int row = -1;     // Click on a list view: the row hit, -1 for none
    int key = 0;      // KeyDown
    int position = 0; // SpinStep: position before the step
    int delta = 0;    // SpinStep: the step about to be applied
};

// A handler's result is the notification result: for SpinStep non-zero refuses the step;
// otherwise it is not used.
using ControlHandler = std::function<int(const ControlEvent&)>;

class ControlModel {
public:
    // Every control of `dialog` in creation order, in its state at creation: text from the
    // caption, disabled, hidden, default-button and read-only from the styles. As with a
    // window system, tab controls start without tabs and list views without columns (the
    // form's start-up inserts those from the template).
    explicit ControlModel(const DialogTemplate& dialog);
    ControlModel(const ControlModel&) = delete;
    ControlModel& operator=(const ControlModel&) = delete;

    const std::vector<ControlState>& Controls() const { return m_controls; }
    bool Has(int id) const;
    // Raise std::out_of_range for an id the form does not have (kUnnamedControl included).
    const ControlState& Get(int id) const;

    void AddObserver(ControlObserver* observer);
    void RemoveObserver(ControlObserver* observer);
    // One handler per control and event kind; a later one replaces the earlier.
    void SetHandler(int id, EventKind kind, ControlHandler handler);
    // The handler set for a control and event kind; empty when there is none.
    ControlHandler Handler(int id, EventKind kind) const;

    // --- The program's side. Each call notifies the observers when the state changes. The
    // list, combo, progress, spin and tab calls raise std::invalid_argument on a control of
    // another kind.

    // Sets the text. On an edit this is also a change of its content: its TextChanged handler
    // runs every time, as when the program sets an edit's text (whether or not it differs).
    void SetText(int id, const std::string& text);
    // Sets the text only when it differs (the data exchange's way of showing a field).
    void SetTextIfDifferent(int id, const std::string& text);
    const std::string& Text(int id) const { return Get(id).text; }
    void Show(int id, bool visible);
    void Enable(int id, bool enabled);
    void SetCheck(int id, bool checked);
    bool IsChecked(int id) const { return Get(id).checked; }
    // Checks `id` and unchecks the other buttons of the range first..last.
    void CheckRadioButton(int first, int last, int id);
    void SetDefaultButton(int id, bool isDefault);
    // Adds control_style bits to a control after its creation (a list view's full-row
    // selection).
    void AddStyles(int id, std::uint32_t styles);
    void SetFont(int id, FontDescription font);
    void SetTooltip(int id, const std::string& tooltip);
    void SetFocus(int id);
    int Focus() const { return m_focus; }
    void Repaint(int id);

    // Combo boxes (entries) and tab controls (tabs).
    void ResetContent(int id);
    // Appends an entry; returns its index.
    int AddString(int id, const std::string& text);
    // Inserts a tab or entry before `index` (at the end when past it); returns its index.
    int InsertItem(int id, int index, const std::string& text);
    // Selects entry `index`, or none for -1 or an index out of range; a combo box's edit field
    // shows the entry, or nothing. Returns the selection. ResetContent empties the edit field
    // too.
    int SetCurSel(int id, int index);
    int GetCurSel(int id) const { return Get(id).selection; }
    // Index of the entry whose text equals `text` exactly, or -1.
    int FindStringExact(int id, const std::string& text) const;

    // List views.
    void InsertColumn(int id, int column, const ListColumn& heading);
    void DeleteColumn(int id, int column);
    // Inserts a row whose first cell is `text` before `row` (at the end when past it);
    // returns its index.
    int InsertRow(int id, int row, const std::string& text);
    void DeleteRow(int id, int row);
    void DeleteAllRows(int id);
    // Raises std::out_of_range for a cell that does not exist.
    void SetCellText(int id, int row, int column, const std::string& text);
    const std::string& CellText(int id, int row, int column) const;
    int RowCount(int id) const;
    void SetSelectionMark(int id, int row);
    int GetSelectionMark(int id) const { return Get(id).selectionMark; }

    // Progress bars and spin controls. SetPosition keeps the position inside the range.
    void SetRange(int id, int lo, int hi);
    void SetPosition(int id, int position);
    void SetStep(int id, int step);
    // Advances a progress bar by its step; past the maximum it starts again at the minimum.
    void StepIt(int id);

    // --- The user's side. Input reaches only a visible, enabled control (and typing only an
    // editable one); each returns whether it did. The control changes as a window system's
    // would, then the handler runs.

    // A push button, check box (toggles), radio button (checks it, unchecks its group) or a
    // list view (`row` is the row hit: it becomes the selection mark, -1 hits no row).
    bool Click(int id, int row = -1);
    // Replaces an edit's (or a drop-down combo's edit field's) content.
    bool Type(int id, const std::string& text);
    // The user picks an entry of a combo box or a tab.
    bool Select(int id, int index);
    // A key in a list view: the handler runs first, then the Up and Down arrows move the
    // selection mark (as the list moves its own selection after notifying; Down without a
    // selection selects the first row).
    bool KeyDown(int id, int key);
    // An arrow of a spin control: the handler sees the position and the step; unless it
    // refuses, the position moves by the step within the range.
    bool SpinStep(int id, int delta);
    // The window asks for an owner-drawn area (or a control the form paints itself) to be
    // drawn; runs its DrawItem handler. Returns false for a hidden control.
    bool DrawItem(int id);

private:
    ControlState& At(int id);
    ControlState& Require(int id, std::initializer_list<ControlKind> kinds);
    void Notify(int id, ControlChange change);
    int Dispatch(const ControlEvent& event);
    bool Reachable(const ControlState& c) const;

    std::vector<ControlState> m_controls;
    std::map<int, std::size_t> m_index;
    std::vector<ControlObserver*> m_observers;
    std::map<std::pair<int, EventKind>, ControlHandler> m_handlers;
    int m_focus = kUnnamedControl;
};

} // namespace zel
