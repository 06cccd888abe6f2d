// The form under a real pointer and keyboard: the X server's input (XTEST, by xdotool) at
// points of the screen, so a click lands on whatever widget lies on top there. On each tab,
// every control that is visible, enabled and takes input is clicked (and typed into, or its
// list opened and an entry picked), and the control model must see the event. The location
// list is then worked as a person works it: rows picked by a click and by the arrow keys,
// deleted by the Delete key and by the Delete button.
#include "tests/gui/GuiRig.h"

#include "platform/qt/FormControls.h"
#include "resources/FormControlIds.h"

#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QScrollArea>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

namespace zel {
namespace {

using namespace form;
using test::GuiRig;

// Records every input event the model dispatches, then lets the form's handler run, except a
// push button's: the command behind it (Close, Open, Print, a run …) is not what is tested here.
class EventSpy {
public:
    explicit EventSpy(ControlModel& model)
    {
        for (const ControlState& c : model.Controls()) {
            if (c.id == kUnnamedControl) {
                continue;
            }
            for (EventKind kind :
                 {EventKind::Click, EventKind::TextChanged, EventKind::SelectionChanged,
                  EventKind::KeyDown, EventKind::SpinStep}) {
                const bool command = c.kind == ControlKind::PushButton && kind == EventKind::Click;
                ControlHandler original = model.Handler(c.id, kind);
                model.SetHandler(c.id, kind, [this, command, original](const ControlEvent& e) {
                    seen.push_back(e);
                    if ((command && !runCommands) || !original) {
                        return 0;
                    }
                    return original(e);
                });
            }
        }
    }

    // The events of `kind` on `id` seen since `from`.
    std::vector<ControlEvent> Since(std::size_t from, int id, EventKind kind) const
    {
        std::vector<ControlEvent> out;
        for (std::size_t i = from; i < seen.size(); ++i) {
            if (seen[i].id == id && seen[i].kind == kind) {
                out.push_back(seen[i]);
            }
        }
        return out;
    }

    std::vector<ControlEvent> seen;
    bool runCommands = false;
};

// How a person works a control of each kind, and the event the model must then see.
struct Gesture {
    ControlKind kind;
    const char* how;
    EventKind expected;
};
constexpr Gesture kGestures[] = {
    {ControlKind::PushButton, "click in the middle", EventKind::Click},
    {ControlKind::CheckBox, "click in the middle", EventKind::Click},
    {ControlKind::RadioButton, "click in the middle", EventKind::Click},
    {ControlKind::Edit, "click in the middle, type a digit", EventKind::TextChanged},
    {ControlKind::ComboBox, "click the arrow, pick the next entry with the keys",
     EventKind::SelectionChanged},
    {ControlKind::ListView, "click the first row, or the middle when empty", EventKind::Click},
    {ControlKind::SpinControl, "click the upper arrow", EventKind::SpinStep},
};

const Gesture* GestureFor(ControlKind kind)
{
    for (const Gesture& g : kGestures) {
        if (g.kind == kind) {
            return &g;
        }
    }
    return nullptr; // labels, frames, pictures, bars: no input; the tabs are clicked by the states
}

// Counts the mouse presses and key presses that the form or one of its controls receives.
class InputCounter final : public QObject {
public:
    explicit InputCounter(QWidget& form) : m_form(form) { qApp->installEventFilter(this); }
    ~InputCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w != nullptr && (w == &m_form || m_form.isAncestorOf(w))) {
            presses += event->type() == QEvent::MouseButtonPress ? 1 : 0;
            keys += event->type() == QEvent::KeyPress ? 1 : 0;
        }
        return false;
    }
    int presses = 0;
    int keys = 0;

private:
    QWidget& m_form;
};

class PointerInputTest : public ::testing::Test {
protected:
    ControlModel& M() { return rig.Model(); }

    // Carries out the gesture of control `id`'s kind through the X server; true once the model
    // has seen the expected event.
    bool Work(EventSpy& spy, const ControlState& c, const Gesture& g)
    {
        const std::size_t from = spy.seen.size();
        QWidget* w = rig.Control(c.id);
        int row = -1;
        switch (c.kind) {
        case ControlKind::Edit:
            rig.PointerClick(c.id);
            // The edit has the keyboard focus once the click has been handled.
            if (!GuiRig::WaitUntil([w] { return w->hasFocus(); })) {
                return false;
            }
            rig.KeyboardType("7");
            return GuiRig::WaitUntil([&] {
                return !spy.Since(from, c.id, g.expected).empty() &&
                       M().Text(c.id).find('7') != std::string::npos;
            });
        case ControlKind::ComboBox: {
            rig.PointerClick(w, QPoint(w->width() - 5, w->height() / 2));
            if (!GuiRig::WaitUntil([] { return QApplication::activePopupWidget() != nullptr; })) {
                return false;
            }
            const int next = c.selection + 1 < static_cast<int>(c.items.size()) ? c.selection + 1
                                                                                : c.selection - 1;
            rig.KeyboardKeys({next > c.selection ? "Down" : "Up", "Return"});
            return GuiRig::WaitUntil([&] {
                return !spy.Since(from, c.id, g.expected).empty() && M().GetCurSel(c.id) == next &&
                       QApplication::activePopupWidget() == nullptr;
            });
        }
        case ControlKind::ListView: {
            auto* list = static_cast<QTreeWidget*>(w);
            if (list->topLevelItemCount() > 0) {
                row = 0;
                rig.PointerClick(list->viewport(),
                                 list->visualItemRect(list->topLevelItem(0)).center());
            } else {
                rig.PointerClick(c.id);
            }
            break;
        }
        case ControlKind::SpinControl:
            rig.PointerClick(w, QPoint(w->width() / 2, w->height() / 4));
            break;
        default:
            rig.PointerClick(c.id);
            break;
        }
        return GuiRig::WaitUntil([&] {
            const std::vector<ControlEvent> events = spy.Since(from, c.id, g.expected);
            if (events.empty()) {
                return false;
            }
            if (c.kind == ControlKind::ListView) {
                return events.back().row == row;
            }
            if (c.kind == ControlKind::SpinControl) {
                return events.back().delta == +1;
            }
            return true;
        });
    }

    GuiRig rig;
};

TEST_F(PointerInputTest, EveryEnabledVisibleControlOfEveryTabAnswersTheRealPointer)
{
    EventSpy spy(M());
    struct State {
        const char* name;
        int tab;
        int setupClick; // a button clicked (its command run) after the tab: 0 for none
    };
    const State states[] = {
        {"alignment", kAlignmentTab, 0},
        {"iso", kIsoTab, 0},
        {"iso-modify", kIsoTab, kModify},
        {"rayleigh", kRayleighTab, 0},
    };
    std::set<int> worked;
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        // The tab is picked by a click on it, whichever tab was shown before.
        if (M().GetCurSel(kTabs) == s.tab) {
            rig.PointerClickTab((s.tab + 1) % 3);
            ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) != s.tab; }));
        }
        const std::size_t from = spy.seen.size();
        rig.PointerClickTab(s.tab);
        ASSERT_TRUE(GuiRig::WaitUntil([&] {
            return M().GetCurSel(kTabs) == s.tab &&
                   !spy.Since(from, kTabs, EventKind::SelectionChanged).empty();
        }));
        EXPECT_EQ(rig.doc->m_params.m_wMode, s.tab + 1);
        if (s.setupClick != 0) {
            spy.runCommands = true;
            rig.PointerClick(s.setupClick);
            ASSERT_TRUE(GuiRig::WaitUntil(
                [&] { return !spy.Since(from, s.setupClick, EventKind::Click).empty(); }));
            spy.runCommands = false;
        }
        rig.Settle();
        // In creation order; what a gesture enables (Add after typing) is worked in its turn.
        for (const ControlState& c : M().Controls()) {
            const Gesture* g = GestureFor(c.kind);
            if (g == nullptr || c.id == kUnnamedControl || !c.visible || !c.enabled ||
                (c.kind == ControlKind::Edit && c.readOnly)) {
                continue; // a read-only edit takes no typing
            }
            SCOPED_TRACE("control " + std::to_string(c.id) + ": " + g->how);
            EXPECT_TRUE(Work(spy, c, *g));
            worked.insert(c.id);
        }
        rig.Screenshot(std::string("pointer-") + s.name);
    }
    // The controls inside group boxes were among them.
    for (int id :
         {kNewLocation, kAddLocation, kLocationList, kSlit, kFourSigma, kWaistDisplay,
          kPositionsDisplay, kGoPosition, kWavelength, kLensList, kRotationList, kApertureSpin}) {
        EXPECT_TRUE(worked.count(id) == 1) << id;
    }
}

// At 150 % (QT_SCALE_FACTOR=1.5: the test zel_gui_high_dpi) on the 1280 × 1024 screen the
// window fits the screen, and on every tab every push button can be reached, the form scrolled
// to it, and answers the real pointer.
TEST_F(PointerInputTest, AtALargeScaleTheWindowFitsTheScreenAndEveryButtonAnswers)
{
    if (qEnvironmentVariable("QT_SCALE_FACTOR") != QStringLiteral("1.5")) {
        GTEST_SKIP() << "run with QT_SCALE_FACTOR=1.5 (zel_gui_high_dpi)";
    }
    QWidget* window = rig.Window();
    const QRect screen = window->screen()->geometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << window->frameGeometry().width() << " x " << window->frameGeometry().height();
    auto* scroller = window->findChild<QScrollArea*>("formScroller");
    ASSERT_NE(scroller, nullptr);
    EventSpy spy(M());
    std::set<int> clicked;
    for (int tab : {kAlignmentTab, kIsoTab, kRayleighTab}) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        scroller->ensureWidgetVisible(rig.Control(kTabs));
        rig.Settle();
        rig.PointerClickTab(tab);
        ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == tab; }));
        rig.Settle();
        for (const ControlState& c : M().Controls()) {
            if (c.kind != ControlKind::PushButton || !c.visible || !c.enabled) {
                continue;
            }
            SCOPED_TRACE("button " + std::to_string(c.id));
            QWidget* w = rig.Control(c.id);
            scroller->ensureWidgetVisible(w);
            rig.Settle();
            const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
            EXPECT_TRUE(screen.contains(onScreen.center()));
            const std::size_t from = spy.seen.size();
            rig.PointerClick(c.id);
            EXPECT_TRUE(GuiRig::WaitUntil(
                [&] { return !spy.Since(from, c.id, EventKind::Click).empty(); }));
            clicked.insert(c.id);
        }
    }
    rig.Screenshot("high-dpi");
    for (int id : {kClose, kOpen, kPrint, kGo, kModify}) {
        EXPECT_TRUE(clicked.count(id) == 1) << id;
    }
}

TEST_F(PointerInputTest, ListRowsArePickedByClickAndArrowsAndDeletedByKeyAndButton)
{
    rig.PointerClickTab(kIsoTab);
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == kIsoTab; }));
    // Three locations typed and added with the pointer.
    for (const char* p : {"30", "10", "20"}) {
        rig.PointerClick(kNewLocation);
        ASSERT_TRUE(GuiRig::WaitUntil([&] { return rig.Control(kNewLocation)->hasFocus(); }));
        rig.KeyboardType(p);
        ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().Text(kNewLocation) == p; }));
        rig.PointerClick(kAddLocation);
        ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().Text(kNewLocation).empty(); }));
    }
    ASSERT_EQ(rig.doc->m_params.m_lstPosition, (std::vector<float>{10, 20, 30}));
    auto* list = static_cast<QTreeWidget*>(rig.Control(kLocationList));
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return list->topLevelItemCount() == 3; }));

    // With nothing picked, Down picks the first row, a second Down the next.
    rig.PointerClick(list->viewport(), QPoint(list->viewport()->width() / 2,
                                              list->viewport()->height() - 3)); // below the rows
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return list->hasFocus(); }));
    EXPECT_EQ(M().GetSelectionMark(kLocationList), -1);
    rig.KeyboardKeys({"Down"});
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetSelectionMark(kLocationList) == 0; }));
    EXPECT_EQ(M().Text(kNewLocation), " 10.00");
    rig.KeyboardKeys({"Down"});
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetSelectionMark(kLocationList) == 1; }));
    EXPECT_EQ(M().Text(kNewLocation), " 20.00");
    EXPECT_TRUE(list->topLevelItem(1)->isSelected());
    EXPECT_TRUE(rig.Control(kDeleteLocation)->isEnabled());

    // The Delete key deletes the picked row.
    rig.KeyboardKeys({"Delete"});
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return rig.doc->m_params.m_lstPosition.size() == 2; }));
    EXPECT_EQ(rig.doc->m_params.m_lstPosition, (std::vector<float>{10, 30}));
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_FALSE(rig.Control(kDeleteLocation)->isEnabled());

    // A click picks the last row; the Delete button deletes it.
    rig.PointerClick(list->viewport(), list->visualItemRect(list->topLevelItem(1)).center());
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return rig.Control(kDeleteLocation)->isEnabled(); }));
    EXPECT_EQ(M().GetSelectionMark(kLocationList), 1);
    EXPECT_EQ(M().Text(kNewLocation), " 30.00");
    rig.PointerClick(kDeleteLocation);
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return rig.doc->m_params.m_lstPosition.size() == 1; }));
    EXPECT_EQ(rig.doc->m_params.m_lstPosition, (std::vector<float>{10}));
    EXPECT_EQ(M().Text(kLocationCount), "1");
    EXPECT_TRUE(rig.messages.entries.empty());
    rig.Screenshot("pointer-list-after-deletes");
}

TEST_F(PointerInputTest, ADisabledFormTakesNoInputAndKeepsItsLook)
{
    EventSpy spy(M());
    rig.PointerClickTab(kIsoTab);
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == kIsoTab; }));
    const QImage before = rig.Form().grab().toImage();
    rig.Form().SetInputEnabled(false);
    EXPECT_EQ(rig.Form().grab().toImage(), before); // nothing drawn grey
    // Counts the presses that reach the form's widgets (this filter sees them before the form
    // drops them), so the test knows when the X server's events have all arrived.
    InputCounter counter(rig.Form());
    rig.PointerClick(kWaistMeasurement);
    rig.PointerClick(kNewLocation);
    rig.KeyboardType("5");
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return counter.presses >= 2 && counter.keys >= 1; }));
    rig.Settle();
    EXPECT_TRUE(spy.Since(0, kWaistMeasurement, EventKind::Click).empty());
    EXPECT_EQ(M().Text(kNewLocation), "");

    rig.Form().SetInputEnabled(true);
    rig.PointerClick(kWaistMeasurement);
    EXPECT_TRUE(GuiRig::WaitUntil(
        [&] { return !spy.Since(0, kWaistMeasurement, EventKind::Click).empty(); }));
}

} // namespace
} // namespace zel
