/*
 * Holds the state of a dialog's controls in memory and lets program code and simulated user input
 * change it. The constructor builds the controls from a template; later calls find them by id
 * through Get, At and Require, which throw on an unknown id or a wrong kind. A setter typically
 * compares, stores, then calls Notify so that observers can follow the change. The input methods,
 * such as Click and Type, first refuse unreachable controls, then change state and use Dispatch to
 * run the one handler registered for that id and event kind. Observers and handlers run
 * synchronously and may call back into the model.
 */
#include "platform/forms/ControlModel.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zel {

namespace cs = control_style;

// Copies each template control into a ControlState, keeping template order, because radio groups
// and CheckRadioButton work by position.
ControlModel::ControlModel(const DialogTemplate& dialog)
{
    m_controls.reserve(dialog.controls.size());
    int groupStart = -1;
    for (const ControlTemplate& t : dialog.controls) {
        ControlState c;
        c.id = t.id;
        c.kind = t.kind;
        c.rect = t.rect;
        c.styles = t.styles;
        c.text = t.caption;
        c.visible = (t.styles & cs::Hidden) == 0;
        c.enabled = (t.styles & cs::Disabled) == 0;
        c.defaultButton = (t.styles & cs::DefaultButton) != 0;
        c.readOnly = (t.styles & cs::ReadOnly) != 0;
        const int index = static_cast<int>(m_controls.size());
        // Consecutive radio buttons form one group, named by the position of its first button; any
        // other control ends the run. Kinds radio, radio, edit, radio at positions 0 to 3 give
        // groups 0, 0, none, 3.
        if (t.kind == ControlKind::RadioButton) {
            if (groupStart < 0) {
                groupStart = index;
            }
            c.group = groupStart;
        } else {
            groupStart = -1;
        }
        // Unnamed controls may occur many times, so they stay out of the index and cannot be found
        // by id. The index is filled before the push_back below, while m_controls.size() is still
        // this control's position.
        if (t.id != kUnnamedControl) {
            if (!m_index.emplace(t.id, m_controls.size()).second) {
                throw std::invalid_argument("dialog template holds a control id twice");
            }
        }
        m_controls.push_back(std::move(c));
    }
}

bool ControlModel::Has(int id) const
{
    return m_index.count(id) != 0;
}

// The reference stays valid while observers and handlers run, because no method here adds or
// removes controls after construction. Setters rely on this when they keep using their reference
// after Notify or Dispatch.
const ControlState& ControlModel::Get(int id) const
{
    auto it = m_index.find(id);
    if (it == m_index.end()) {
        throw std::out_of_range("no control " + std::to_string(id) + " on the form");
    }
    return m_controls[it->second];
}

// Casting const away is allowed here because this non-const method reaches the model's own,
// non-const, storage. It shares the look-up and the out_of_range exception with Get.
ControlState& ControlModel::At(int id)
{
    return const_cast<ControlState&>(Get(id));
}

// Guards operations that make sense for certain kinds: an unknown id throws out_of_range from At,
// a known control of another kind throws invalid_argument. Callers do this before changing
// anything, so a refused call leaves the state as it was.
ControlState& ControlModel::Require(int id, std::initializer_list<ControlKind> kinds)
{
    ControlState& c = At(id);
    if (std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end()) {
        throw std::invalid_argument("control " + std::to_string(id) +
                                    " is not of the kind this operation needs");
    }
    return c;
}

// Adding an observer twice has no effect, so it is told once per change. The model keeps the bare
// pointer: an observer has to be removed before it is destroyed.
void ControlModel::AddObserver(ControlObserver* observer)
{
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
        m_observers.push_back(observer);
    }
}

void ControlModel::RemoveObserver(ControlObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer),
                      m_observers.end());
}

void ControlModel::SetHandler(int id, EventKind kind, ControlHandler handler)
{
    // Called for its exception: a handler cannot be registered for an id the form does not have.
    Get(id);
    m_handlers[{id, kind}] = std::move(handler);
}

// Returns a copy, empty when nothing is registered, so a caller can keep the old handler and wrap
// or restore it through SetHandler.
ControlHandler ControlModel::Handler(int id, EventKind kind) const
{
    const auto it = m_handlers.find({id, kind});
    return it == m_handlers.end() ? ControlHandler() : it->second;
}

void ControlModel::Notify(int id, ControlChange change)
{
    // An observer may remove itself while being told.
    const std::vector<ControlObserver*> observers = m_observers;
    // The loop runs over the copy but checks the live list before each call, so an observer
    // removed by an earlier one in the same round is not called through a stale pointer. One added
    // during the round is first told of the next change.
    for (ControlObserver* o : observers) {
        if (std::find(m_observers.begin(), m_observers.end(), o) != m_observers.end()) {
            o->OnControlChanged(id, change);
        }
    }
}

// Returns the handler's result, or 0 when there is none or it is empty. SpinStep depends on that 0
// meaning "go ahead"; the other input methods ignore the result.
int ControlModel::Dispatch(const ControlEvent& event)
{
    auto it = m_handlers.find({event.id, event.kind});
    if (it == m_handlers.end() || !it->second) {
        return 0;
    }
    // A copy: the handler may replace itself.
    ControlHandler handler = it->second;
    return handler(event);
}

void ControlModel::SetText(int id, const std::string& text)
{
    ControlState& c = At(id);
    if (c.text != text) {
        c.text = text;
        Notify(id, ControlChange::Text);
    }
    // An edit control's handler runs even when the text was the same, whereas observers hear of
    // real changes. A handler that rewrites its own control can use SetTextIfDifferent, which
    // stops the recursion once the text matches.
    if (c.kind == ControlKind::Edit) {
        Dispatch(ControlEvent{id, EventKind::TextChanged});
    }
}

void ControlModel::SetTextIfDifferent(int id, const std::string& text)
{
    if (Get(id).text != text) {
        SetText(id, text);
    }
}

void ControlModel::SetTooltip(int id, const std::string& tooltip)
{
    ControlState& c = At(id);
    if (c.tooltip != tooltip) {
        c.tooltip = tooltip;
        Notify(id, ControlChange::Tooltip);
    }
}

void ControlModel::Show(int id, bool visible)
{
    ControlState& c = At(id);
    if (c.visible != visible) {
        c.visible = visible;
        Notify(id, ControlChange::Visible);
    }
}

void ControlModel::Enable(int id, bool enabled)
{
    ControlState& c = At(id);
    if (c.enabled != enabled) {
        c.enabled = enabled;
        Notify(id, ControlChange::Enabled);
    }
}

// Tells observers but runs no Click handler, so code can set a check mark without triggering the
// reaction to a user's click.
void ControlModel::SetCheck(int id, bool checked)
{
    ControlState& c = Require(id, {ControlKind::CheckBox, ControlKind::RadioButton});
    if (c.checked != checked) {
        c.checked = checked;
        Notify(id, ControlChange::Checked);
    }
}

// Takes the controls from first to last by template position, not by numeric id, and checks the
// one that matches while clearing the others. Other kinds in between are skipped. An unknown first
// or last throws out_of_range; if last comes before first, nothing changes.
void ControlModel::CheckRadioButton(int first, int last, int id)
{
    const std::size_t from = m_index.at(first);
    const std::size_t to = m_index.at(last);
    for (std::size_t i = from; i <= to && i < m_controls.size(); ++i) {
        ControlState& c = m_controls[i];
        if (c.kind == ControlKind::RadioButton || c.kind == ControlKind::CheckBox) {
            SetCheck(c.id, c.id == id);
        }
    }
}

void ControlModel::SetDefaultButton(int id, bool isDefault)
{
    ControlState& c = Require(id, {ControlKind::PushButton});
    if (c.defaultButton != isDefault) {
        c.defaultButton = isDefault;
        Notify(id, ControlChange::DefaultButton);
    }
}

// Adds bits and never clears any. The visible, enabled and readOnly flags were derived from the
// styles in the constructor and do not follow bits added here.
void ControlModel::AddStyles(int id, std::uint32_t styles)
{
    ControlState& c = At(id);
    if ((c.styles | styles) != c.styles) {
        c.styles |= styles;
        Notify(id, ControlChange::Styles);
    }
}

void ControlModel::SetFont(int id, FontDescription font)
{
    At(id).font = std::move(font);
    // Assigning a font redraws the control even when it had that font.
    Notify(id, ControlChange::Font);
}

// Does not ask whether the control is visible or enabled. Observers are told the id that gains the
// focus; there is no separate notice for the one that loses it.
void ControlModel::SetFocus(int id)
{
    Get(id);
    if (m_focus != id) {
        m_focus = id;
        Notify(id, ControlChange::Focus);
    }
}

void ControlModel::Repaint(int id)
{
    Get(id);
    Notify(id, ControlChange::Repaint);
}

void ControlModel::ResetContent(int id)
{
    ControlState& c = Require(id, {ControlKind::ComboBox, ControlKind::TabControl});
    const bool hadSelection = c.selection != -1;
    if (!c.items.empty()) {
        c.items.clear();
        Notify(id, ControlChange::Items);
    }
    c.selection = -1;
    if (hadSelection) {
        Notify(id, ControlChange::Selection);
    }
    // A combo box's edit field is emptied with its list.
    if (c.kind == ControlKind::ComboBox && !c.text.empty()) {
        c.text.clear();
        Notify(id, ControlChange::Text);
    }
}

int ControlModel::AddString(int id, const std::string& text)
{
    ControlState& c = Require(id, {ControlKind::ComboBox, ControlKind::TabControl});
    c.items.push_back(text);
    Notify(id, ControlChange::Items);
    return static_cast<int>(c.items.size()) - 1;
}

int ControlModel::InsertItem(int id, int index, const std::string& text)
{
    ControlState& c = Require(id, {ControlKind::ComboBox, ControlKind::TabControl});
    const int at = std::clamp(index, 0, static_cast<int>(c.items.size()));
    c.items.insert(c.items.begin() + at, text);
    // Keeps the same entry selected when one is inserted at or before it: with selection 1, an
    // insertion at 0 makes it 2. No Selection notice follows, since the entry is unchanged, and -1
    // stays -1 because `at` is never negative.
    if (c.selection >= at) {
        ++c.selection;
    }
    Notify(id, ControlChange::Items);
    return at;
}

int ControlModel::SetCurSel(int id, int index)
{
    ControlState& c = Require(id, {ControlKind::ComboBox, ControlKind::TabControl});
    // An index outside the list means no selection, so -1 is the usual way to clear it.
    const int sel = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
    if (c.selection != sel) {
        c.selection = sel;
        Notify(id, ControlChange::Selection);
    }
    // A combo box's edit field shows the selected entry, and is emptied when none is.
    const std::string shown = sel >= 0 ? c.items[static_cast<std::size_t>(sel)] : std::string();
    // Checked apart from the selection: after Type has changed the text, choosing the already
    // selected entry again still restores its text.
    if (c.kind == ControlKind::ComboBox && c.text != shown) {
        c.text = shown;
        Notify(id, ControlChange::Text);
    }
    return sel;
}

int ControlModel::FindStringExact(int id, const std::string& text) const
{
    const ControlState& c = Get(id);
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        if (c.items[i] == text) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ControlModel::InsertColumn(int id, int column, const ListColumn& heading)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    const int at = std::clamp(column, 0, static_cast<int>(c.columns.size()));
    c.columns.insert(c.columns.begin() + at, heading);
    // Each row gets an empty cell at the same place, so that existing cells stay under their
    // headings.
    for (auto& row : c.rows) {
        row.insert(row.begin() + at, std::string());
    }
    Notify(id, ControlChange::Columns);
}

void ControlModel::DeleteColumn(int id, int column)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    if (column < 0 || column >= static_cast<int>(c.columns.size())) {
        return;
    }
    c.columns.erase(c.columns.begin() + column);
    for (auto& row : c.rows) {
        row.erase(row.begin() + column);
    }
    Notify(id, ControlChange::Columns);
}

int ControlModel::InsertRow(int id, int row, const std::string& text)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    const int at = std::clamp(row, 0, static_cast<int>(c.rows.size()));
    // At least one cell, so that cells[0] exists even while the list has no columns.
    std::vector<std::string> cells(std::max<std::size_t>(c.columns.size(), 1));
    cells[0] = text;
    c.rows.insert(c.rows.begin() + at, std::move(cells));
    if (c.selectionMark >= at) {
        ++c.selectionMark;
    }
    Notify(id, ControlChange::Rows);
    return at;
}

void ControlModel::DeleteRow(int id, int row)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    if (row < 0 || row >= static_cast<int>(c.rows.size())) {
        return;
    }
    c.rows.erase(c.rows.begin() + row);
    // Deleting the marked row clears the mark; deleting one above it shifts the mark with its row,
    // so mark 3 becomes 2 when row 1 goes.
    if (c.selectionMark == row) {
        c.selectionMark = -1;
        Notify(id, ControlChange::SelectionMark);
    } else if (c.selectionMark > row) {
        --c.selectionMark;
    }
    Notify(id, ControlChange::Rows);
}

void ControlModel::DeleteAllRows(int id)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    if (c.selectionMark != -1) {
        c.selectionMark = -1;
        Notify(id, ControlChange::SelectionMark);
    }
    if (!c.rows.empty()) {
        c.rows.clear();
        Notify(id, ControlChange::Rows);
    }
}

// A row or column outside the list throws out_of_range; a negative one does too, since it turns
// into a huge unsigned index.
void ControlModel::SetCellText(int id, int row, int column, const std::string& text)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    std::string& cell =
        c.rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    if (cell != text) {
        cell = text;
        Notify(id, ControlChange::Cell);
    }
}

const std::string& ControlModel::CellText(int id, int row, int column) const
{
    return Get(id).rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
}

int ControlModel::RowCount(int id) const
{
    return static_cast<int>(Get(id).rows.size());
}

void ControlModel::SetSelectionMark(int id, int row)
{
    ControlState& c = Require(id, {ControlKind::ListView});
    const int mark = (row >= 0 && row < static_cast<int>(c.rows.size())) ? row : -1;
    if (c.selectionMark != mark) {
        c.selectionMark = mark;
        Notify(id, ControlChange::SelectionMark);
    }
}

void ControlModel::SetRange(int id, int lo, int hi)
{
    ControlState& c = Require(id, {ControlKind::ProgressBar, ControlKind::SpinControl});
    if (c.rangeMin != lo || c.rangeMax != hi) {
        c.rangeMin = lo;
        c.rangeMax = hi;
        Notify(id, ControlChange::Range);
    }
    // Brings the position into the new range: position 80 under 0..100 becomes 50 when the range
    // changes to 0..50, with a Position notice after the Range one.
    SetPosition(id, c.position);
}

void ControlModel::SetPosition(int id, int position)
{
    ControlState& c = Require(id, {ControlKind::ProgressBar, ControlKind::SpinControl});
    // The bounds may have been set in reverse order, and std::clamp requires the lower one first.
    const int lo = std::min(c.rangeMin, c.rangeMax);
    const int hi = std::max(c.rangeMin, c.rangeMax);
    const int p = std::clamp(position, lo, hi);
    if (c.position != p) {
        c.position = p;
        Notify(id, ControlChange::Position);
    }
}

void ControlModel::SetStep(int id, int step)
{
    Require(id, {ControlKind::ProgressBar}).step = step;
}

void ControlModel::StepIt(int id)
{
    ControlState& c = Require(id, {ControlKind::ProgressBar});
    // Added as long, which is wider than int on 64-bit Linux, so a sum beyond INT_MAX does not
    // overflow. Going past the maximum restarts at the minimum: in 0..100, position 90 with step
    // 30 gives 120 and so 0, while landing exactly on 100 stays there.
    const long next = static_cast<long>(c.position) + c.step;
    SetPosition(id, next > c.rangeMax ? c.rangeMin : static_cast<int>(next));
}

bool ControlModel::Reachable(const ControlState& c) const
{
    return c.visible && c.enabled;
}

// Applies the click's own effect first and then runs the handler, which therefore reads the new
// check state or mark. Returns false, with nothing changed, for an unreachable control or a kind
// that takes no clicks.
bool ControlModel::Click(int id, int row)
{
    ControlState& c = At(id);
    if (!Reachable(c)) {
        return false;
    }
    switch (c.kind) {
    case ControlKind::PushButton:
        SetFocus(id);
        break;
    case ControlKind::CheckBox:
        SetFocus(id);
        SetCheck(id, !c.checked);
        break;
    case ControlKind::RadioButton:
        SetFocus(id);
        // Buttons are updated in template order, so when the clicked one precedes the checked one,
        // observers briefly see both checked.
        for (ControlState& other : m_controls) {
            if (other.kind == ControlKind::RadioButton && other.group == c.group) {
                SetCheck(other.id, other.id == id);
            }
        }
        break;
    case ControlKind::ListView:
        SetFocus(id);
        SetSelectionMark(id, row);
        break;
    default:
        return false;
    }
    ControlEvent e{id, EventKind::Click};
    // The handler gets the row as passed in, even when SetSelectionMark turned an invalid one into
    // -1.
    e.row = row;
    Dispatch(e);
    return true;
}

// Unlike SetText, this respects read-only and disabled controls, moves the focus, and runs the
// TextChanged handler for combo boxes as well.
bool ControlModel::Type(int id, const std::string& text)
{
    ControlState& c = At(id);
    const bool editable = (c.kind == ControlKind::Edit && !c.readOnly) ||
                          (c.kind == ControlKind::ComboBox && (c.styles & cs::DropDown) != 0);
    if (!Reachable(c) || !editable) {
        return false;
    }
    SetFocus(id);
    if (c.text != text) {
        c.text = text;
        Notify(id, ControlChange::Text);
    }
    Dispatch(ControlEvent{id, EventKind::TextChanged});
    return true;
}

bool ControlModel::Select(int id, int index)
{
    ControlState& c = At(id);
    if (!Reachable(c) || (c.kind != ControlKind::ComboBox && c.kind != ControlKind::TabControl) ||
        index < 0 || index >= static_cast<int>(c.items.size())) {
        return false;
    }
    // The state is set before the handler runs, and the handler runs even when this entry was
    // already selected.
    SetCurSel(id, index);
    Dispatch(ControlEvent{id, EventKind::SelectionChanged});
    return true;
}

bool ControlModel::KeyDown(int id, int key)
{
    ControlState& c = At(id);
    if (!Reachable(c) || c.kind != ControlKind::ListView) {
        return false;
    }
    ControlEvent e{id, EventKind::KeyDown};
    e.key = key;
    Dispatch(e);
    // Read after the handler has run, because it may have moved the mark or deleted rows. The
    // handler itself still sees the mark from before the key press.
    const int mark = GetSelectionMark(id);
    // Without a selection the Down arrow selects the first row (the handler saw row 0 picked).
    if (key == kKeyUp && mark > 0) {
        SetSelectionMark(id, mark - 1);
    } else if (key == kKeyDown && mark + 1 < RowCount(id)) {
        SetSelectionMark(id, std::max(mark, -1) + 1);
    }
    return true;
}

bool ControlModel::SpinStep(int id, int delta)
{
    ControlState& c = At(id);
    if (!Reachable(c) || c.kind != ControlKind::SpinControl) {
        return false;
    }
    ControlEvent e{id, EventKind::SpinStep};
    e.position = c.position;
    e.delta = delta;
    // A nonzero result from the handler cancels the step. Otherwise SetPosition limits it: at 9 in
    // a range of 0..10, a delta of 3 ends at 10.
    if (Dispatch(e) == 0) {
        SetPosition(id, c.position + delta);
    }
    return true;
}

// Requires visibility alone, so a disabled control is still drawn.
bool ControlModel::DrawItem(int id)
{
    if (!Get(id).visible) {
        return false;
    }
    Dispatch(ControlEvent{id, EventKind::DrawItem});
    return true;
}

} // namespace zel
