// The form on screen over the in-process bench: every control of dialog 101 as a widget of its
// kind at its rectangle, with the caption and state of the model on each tab; the main frame's
// window; real clicks, typing, selections, the list's keys and the spin reaching the handlers; a
// whole ISO Measure & Compute from a click on its button; and Cancel during a run, while the
// other input of the run's time is dropped. Screenshots of each tab go to the build folder.
#include "tests/gui/GuiRig.h"

#include "platform/qt/FormControls.h"
#include "platform/qt/QtCanvas.h"
#include "resources/FormControlIds.h"
#include "resources/FormTemplate.h"
#include "sim/profiler/BenchProfiler.h"
#include "tests/e2e/Processes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>

namespace zel {
namespace {

using namespace form;
using test::GuiRig;

constexpr int kResultCells[] = {kM2X, kKX, kWaistSizeX, kWaistLocationX, kRayleighX, kDivergenceX,
                                kM2Y, kKY, kWaistSizeY, kWaistLocationY, kRayleighY, kDivergenceY};

bool IsKind(QWidget* w, ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
        return qobject_cast<QPushButton*>(w) != nullptr;
    case ControlKind::CheckBox:
        return qobject_cast<QCheckBox*>(w) != nullptr;
    case ControlKind::RadioButton:
        return qobject_cast<QRadioButton*>(w) != nullptr;
    case ControlKind::GroupBox:
        return qobject_cast<QGroupBox*>(w) != nullptr;
    case ControlKind::StaticText:
        return qobject_cast<QLabel*>(w) != nullptr;
    case ControlKind::StaticFrame:
        return qobject_cast<QFrame*>(w) != nullptr && qobject_cast<QLabel*>(w) == nullptr;
    case ControlKind::OwnerDrawn:
        return dynamic_cast<qtform::AreaWidget*>(w) != nullptr;
    case ControlKind::Edit:
        return qobject_cast<QLineEdit*>(w) != nullptr;
    case ControlKind::ComboBox:
        return qobject_cast<QComboBox*>(w) != nullptr;
    case ControlKind::ListView:
        return dynamic_cast<qtform::ReportList*>(w) != nullptr;
    case ControlKind::ProgressBar:
        return qobject_cast<QProgressBar*>(w) != nullptr;
    case ControlKind::SpinControl:
        return dynamic_cast<qtform::SpinArrows*>(w) != nullptr;
    case ControlKind::TabControl:
        return dynamic_cast<qtform::TabArea*>(w) != nullptr;
    }
    return false;
}

// The caption a widget shows, access-key marks included where the widget keeps them.
QString Caption(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return e->text();
    }
    return {};
}

// Every control against the model: kind, rectangle, visible, enabled, caption, checked.
void ExpectWidgetsMirrorTheModel(GuiRig& rig, const std::string& tab)
{
    const FormWidget& form = rig.Form();
    const auto& controls = rig.Model().Controls();
    const QObjectList children = form.children();
    std::size_t unnamed = 0;
    for (const ControlState& c : controls) {
        SCOPED_TRACE(tab + ": control " + std::to_string(c.id));
        QWidget* w = c.id != kUnnamedControl ? form.ControlWidget(c.id) : nullptr;
        if (c.id == kUnnamedControl) {
            // Unnamed labels: found by their caption.
            for (QObject* o : children) {
                auto* label = qobject_cast<QLabel*>(o);
                if (label != nullptr && label->objectName() == "control-1" &&
                    label->text() == QString::fromStdString(c.text)) {
                    w = label;
                }
            }
            ++unnamed;
        }
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsKind(w, c.kind));
        const PixelRect r =
            DialogRectToPixels(c.rect, form.BaseUnits().width(), form.BaseUnits().height());
        EXPECT_EQ(w->x(), r.x);
        EXPECT_EQ(w->y(), r.y);
        EXPECT_EQ(w->width(), r.cx);
        if (c.kind == ControlKind::ComboBox) {
            EXPECT_LE(w->height(), r.cy); // closed: one line
        } else {
            EXPECT_EQ(w->height(), r.cy);
        }
        EXPECT_EQ(w->isVisibleTo(rig.Window()), c.visible);
        EXPECT_EQ(w->isEnabled(), c.enabled);
        const bool captioned = c.kind == ControlKind::PushButton ||
                               c.kind == ControlKind::CheckBox ||
                               c.kind == ControlKind::RadioButton ||
                               c.kind == ControlKind::GroupBox || c.kind == ControlKind::Edit;
        if (captioned && c.id != kDivergenceSymbol) {
            EXPECT_EQ(Caption(w).toStdString(), c.text);
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w); b != nullptr && b->isCheckable()) {
            EXPECT_EQ(b->isChecked(), c.checked);
        }
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            EXPECT_EQ(b->isDefault(), c.defaultButton);
        }
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            EXPECT_EQ(e->isReadOnly(), c.readOnly);
        }
        EXPECT_EQ(w->toolTip().toStdString(), c.tooltip);
    }
    EXPECT_EQ(unnamed, 4u); // "Laser Type:", "Operator:", "X Axis", "Y Axis"
}

class FormWindowTest : public ::testing::Test {
protected:
    ControlModel& M() { return rig.Model(); }
    template <class T> T* W(int id) { return qobject_cast<T*>(rig.Control(id)); }
    GuiRig rig;
};

TEST_F(FormWindowTest, EveryControlIsOnScreenAtItsRectangleInItsStateOnEachTab)
{
    // The main frame: at the origin, not resizable, titled, sized to the form, "Ready...".
    QMainWindow* window = rig.frame.Window();
    EXPECT_EQ(window->windowTitle().toStdString(), "Lorvane - Untitled");
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    // The form in a scroller that shows no bars while the screen holds the window.
    auto* scroller = qobject_cast<QScrollArea*>(window->centralWidget());
    ASSERT_NE(scroller, nullptr);
    EXPECT_EQ(scroller->widget(), &rig.Form());
    EXPECT_EQ(window->width(), rig.Form().width());
    EXPECT_FALSE(scroller->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible());
    EXPECT_EQ(rig.frame.PaneText(), "Ready...");
    rig.mainFrame.SetStatusText(0, "Moving stage...");
    EXPECT_EQ(window->statusBar()->findChild<QLabel*>("statusPane")->text().toStdString(),
              "Moving stage...");
    rig.mainFrame.SetStatusText(0, "Ready...");

    // The form's fixed parts: the list's columns, the tabs, the symbol font's theta.
    auto* list = W<QTreeWidget>(kLocationList);
    ASSERT_EQ(list->columnCount(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(list->columnWidth(k), 60);
    }
    EXPECT_EQ(list->headerItem()->text(1).toStdString(), "Width X");
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(list->header()->sectionsClickable());
    EXPECT_EQ(W<QLabel>(kDivergenceSymbol)->text(), QString::fromUtf8("\xCE\xB8"));
    EXPECT_EQ(W<QProgressBar>(kEllipticityBar)->orientation(), Qt::Vertical);
    EXPECT_EQ(W<QProgressBar>(kProgress)->orientation(), Qt::Horizontal);
    EXPECT_EQ(W<QLineEdit>(kAperture)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QTabBar* tabs = static_cast<qtform::TabArea*>(rig.Control(kTabs))->Bar();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(1).toStdString(), "ISO M\xC2\xB2");

    // The first created lies on top: the alignment target above the tab control.
    const QObjectList& order = rig.Form().children();
    EXPECT_GT(order.indexOf(rig.Control(kTarget)), order.indexOf(rig.Control(kTabs)));

    struct TabCase {
        int tab;
        const char* name;
        std::vector<int> shown;
        std::vector<int> hidden;
        std::vector<int> disabled;
    };
    const TabCase cases[] = {
        {0,
         "alignment",
         {kTarget, kGo, kApertureSpin, kEllipticityBar},
         {kLocationList, kM2X, kMeasureCompute, kWavelength},
         {kOpen, kSave, kHelp}},
        {1,
         "iso",
         {kLocationList, kMeasureCompute, kProgress, kM2X, kWaistDisplay},
         {kTarget, kGo},
         {kMeasureCompute, kCancelMeasurement, kHelp, kWavelength}},
        {2,
         "rayleigh",
         {kMeasureCompute, kM2X, kWavelength, kProgress},
         {kLocationList, kRecompute, kTarget},
         {kCancelMeasurement, kHelp}},
    };
    for (const TabCase& t : cases) {
        SCOPED_TRACE(t.name);
        rig.ClickTab(t.tab);
        EXPECT_EQ(tabs->currentIndex(), t.tab);
        EXPECT_EQ(rig.doc->m_params.m_wMode, t.tab + 1);
        for (int id : t.shown) {
            EXPECT_TRUE(rig.Control(id)->isVisible()) << id;
        }
        for (int id : t.hidden) {
            EXPECT_FALSE(rig.Control(id)->isVisible()) << id;
        }
        for (int id : t.disabled) {
            EXPECT_FALSE(rig.Control(id)->isEnabled()) << id;
        }
        ExpectWidgetsMirrorTheModel(rig, t.name);
        rig.Screenshot(std::string("form-") + t.name);
    }
}

TEST_F(FormWindowTest, ClicksTypingSelectionsListKeysAndTheSpinReachTheHandlers)
{
    rig.ClickTab(1);
    // Typing into the location field enables Add (the edit's change handler).
    rig.Type(kNewLocation, "120");
    EXPECT_EQ(M().Text(kNewLocation), "120");
    EXPECT_TRUE(rig.Control(kAddLocation)->isEnabled());
    rig.Click(kAddLocation);
    rig.AddLocations({150.0f, 180.0f});
    auto* list = W<QTreeWidget>(kLocationList);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), M().CellText(kLocationList, 1, 0));
    EXPECT_EQ(W<QLabel>(kLocationCount)->text().toStdString(), "3");

    // A click on a row picks it; the arrow keys move the pick; Delete deletes it.
    rig.ClickAt(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(M().GetSelectionMark(kLocationList), 0);
    EXPECT_EQ(W<QLineEdit>(kNewLocation)->text().toStdString(), M().CellText(kLocationList, 0, 0));
    EXPECT_TRUE(rig.Control(kDeleteLocation)->isEnabled());
    rig.Key(kLocationList, Qt::Key_Down);
    EXPECT_EQ(M().GetSelectionMark(kLocationList), 1);
    EXPECT_TRUE(list->topLevelItem(1)->isSelected());
    EXPECT_EQ(W<QLineEdit>(kNewLocation)->text().toStdString(), M().CellText(kLocationList, 1, 0));
    rig.Key(kLocationList, Qt::Key_Delete);
    EXPECT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(rig.doc->m_params.m_lstPosition.size(), 2u);

    // Modify, then a lens picked from the lens list with the keyboard, Cancel.
    rig.Click(kModify);
    ASSERT_TRUE(rig.Control(kLensList)->isEnabled());
    auto* lenses = W<QComboBox>(kLensList);
    const int before = M().GetCurSel(kLensList);
    lenses->setFocus();
    QTest::keyClick(lenses, Qt::Key_Down);
    EXPECT_EQ(M().GetCurSel(kLensList), before + 1);
    EXPECT_EQ(lenses->currentIndex(), before + 1);
    rig.Click(kCancelParameters);
    EXPECT_FALSE(rig.Control(kLensList)->isEnabled());

    // The radio buttons and a check box.
    rig.Click(kSlit);
    EXPECT_EQ(rig.doc->m_params.m_nBeamWidthMethod, 0);
    EXPECT_TRUE(W<QRadioButton>(kSlit)->isChecked());
    EXPECT_FALSE(W<QRadioButton>(kFourSigma)->isChecked());
    rig.Click(kSlit); // a checked radio button stays checked
    EXPECT_TRUE(W<QRadioButton>(kSlit)->isChecked());
    rig.Click(kWeightedFit);
    EXPECT_TRUE(rig.doc->m_bWeightFit);
    EXPECT_TRUE(W<QCheckBox>(kWeightedFit)->isChecked());

    // The spin control's upper arrow moves the aperture on; the Up key as well.
    rig.ClickTab(0);
    auto* spin = rig.Control(kApertureSpin);
    const std::string first = M().Text(kAperture);
    rig.ClickAt(spin, QPoint(spin->width() / 2, spin->height() / 4));
    EXPECT_EQ(M().Get(kApertureSpin).position, 1);
    EXPECT_NE(W<QLineEdit>(kAperture)->text().toStdString(), first);
    spin->setFocus();
    QTest::keyClick(spin, Qt::Key_Up);
    EXPECT_EQ(M().Get(kApertureSpin).position, 2);
    rig.ClickAt(spin, QPoint(spin->width() / 2, spin->height() * 3 / 4));
    EXPECT_EQ(M().Get(kApertureSpin).position, 1);
    EXPECT_TRUE(rig.messages.entries.empty());
}

std::vector<float> IsoLocations()
{
    std::vector<float> positions;
    for (int i = 0; i < 10; ++i) {
        positions.push_back(100.0f + 20.0f * static_cast<float>(i));
    }
    return positions;
}

// Whether an image holds more than one colour.
bool HasPicture(const QImage& image)
{
    if (image.isNull()) {
        return false;
    }
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (image.pixel(x, y) != first) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(FormWindowTest, AClickOnMeasureAndComputeRunsTheIsoMeasurementAndFillsGridAndPlot)
{
    rig.ClickTab(1);
    rig.AddLocations(IsoLocations());
    ASSERT_TRUE(rig.Control(kMeasureCompute)->isEnabled());
    rig.Click(kMeasureCompute);
    rig.Settle();
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    EXPECT_GT(rig.frameWindow.pumps, 0);
    for (int id : kResultCells) {
        EXPECT_FALSE(W<QLabel>(id)->text().isEmpty()) << id;
    }
    EXPECT_NEAR(W<QLabel>(kM2X)->text().toDouble(), rig.optics.GetTruth().axis[0].m2, 0.1);
    auto* list = W<QTreeWidget>(kLocationList);
    for (int row = 0; row < 10; ++row) {
        EXPECT_FALSE(list->topLevelItem(row)->text(1).isEmpty()) << row;
        EXPECT_FALSE(list->topLevelItem(row)->text(2).isEmpty()) << row;
    }
    EXPECT_FALSE(W<QLineEdit>(kMeasurementTime)->text().isEmpty());
    EXPECT_TRUE(rig.Control(kMeasureCompute)->isEnabled());
    EXPECT_FALSE(rig.Control(kCancelMeasurement)->isEnabled());
    EXPECT_TRUE(HasPicture(rig.form->Canvas().ShownImage(kDisplayX)));
    // What the M² is worth, where the pointer rests on it.
    EXPECT_EQ(W<QLabel>(kM2X)->toolTip().toStdString(), M().Get(kM2X).tooltip);
    EXPECT_FALSE(W<QLabel>(kM2X)->toolTip().isEmpty());
    EXPECT_FALSE(W<QLabel>(kM2X)->testAttribute(Qt::WA_TransparentForMouseEvents));
    rig.Screenshot("form-iso-profiles");

    // The width plot after the run.
    rig.Click(kPositionsDisplay);
    rig.Settle();
    EXPECT_EQ(W<QLabel>(kDisplayTitle)->text().toStdString(), "Measured Width vs. Position");
    EXPECT_TRUE(HasPicture(rig.form->Canvas().ShownImage(kDisplayX)));
    EXPECT_TRUE(HasPicture(rig.form->Canvas().ShownImage(kDisplayY)));
    const QImage shot = rig.Screenshot("form-iso-results");
    if (const char* out = std::getenv("ZEL_SCREENSHOT"); out != nullptr && *out != '\0') {
        shot.save(QString::fromLocal8Bit(out));
    }
}

// A left-button press and release at the middle of `w`, posted: they arrive as queued input.
void PostClick(QWidget* w)
{
    const QPointF local = QRectF(w->rect()).center();
    const QPointF global = w->mapToGlobal(local);
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, local, global,
                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, local, global,
                                                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

// Counts the handlers' view of the run: the hints, and input posted at the first location.
class RunWatcher final : public CView {
public:
    void OnUpdate(CView*, long hint, void*) override
    {
        if (hint == HINT_LOCATION_DONE && ++locations == 1 && onFirst) {
            onFirst();
        }
    }
    int locations = 0;
    std::function<void()> onFirst;
};

TEST_F(FormWindowTest, CancelStopsARunWhileTheOtherInputOfTheRunIsDropped)
{
    rig.ClickTab(1);
    rig.AddLocations(IsoLocations());
    QTabBar* tabs = static_cast<qtform::TabArea*>(rig.Control(kTabs))->Bar();
    RunWatcher watcher;
    watcher.onFirst = [&] {
        // While the run goes on: a tab change, Close, Show OB, typing, then Cancel.
        QCoreApplication::postEvent(
            tabs, new QMouseEvent(QEvent::MouseButtonPress, QPointF(tabs->tabRect(2).center()),
                                  tabs->mapToGlobal(QPointF(tabs->tabRect(2).center())),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        PostClick(rig.Control(kClose));
        PostClick(rig.Control(kShowProfiler));
        QCoreApplication::postEvent(
            rig.Control(kNewLocation),
            new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x")));
        PostClick(rig.Control(kCancelMeasurement));
    };
    rig.doc->AddView(&watcher);
    const std::string showCaption = M().Text(kShowProfiler);
    rig.Click(kMeasureCompute);
    rig.Settle();
    rig.doc->RemoveView(&watcher);

    // Cancelled at the next location: the widths and the results are blank, the form unlocked.
    EXPECT_LT(watcher.locations, 10);
    EXPECT_FALSE(rig.form->View().State().measuring);
    for (int id : kResultCells) {
        EXPECT_TRUE(W<QLabel>(id)->text().isEmpty()) << id;
    }
    auto* list = W<QTreeWidget>(kLocationList);
    for (int row = 0; row < 10; ++row) {
        EXPECT_TRUE(list->topLevelItem(row)->text(1).isEmpty()) << row;
    }
    EXPECT_TRUE(rig.Control(kMeasureCompute)->isEnabled());
    // Nothing else reached the form, during the run or after it.
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(rig.doc->m_params.m_wMode, 2);
    EXPECT_TRUE(rig.Window()->isVisible());
    EXPECT_EQ(M().Text(kShowProfiler), showCaption);
    EXPECT_EQ(M().Text(kNewLocation), ""); // Add emptied it; the "x" typed in the run is gone
    EXPECT_EQ(W<QLineEdit>(kNewLocation)->text().toStdString(), "");
    EXPECT_FALSE(rig.frameWindow.pumps == 0);

    // The form takes input again.
    rig.ClickTab(2);
    EXPECT_EQ(rig.doc->m_params.m_wMode, 3);
}

// The status line through a day's changes of the record, each made by the pointer and the keys:
// after each it says what the results now are (the ISO verdicts where there are results on the
// ISO tab, else the idle text), never an M² of 0, whole in its tooltip and in the cells'.
TEST_F(FormWindowTest, TheStatusLineFollowsEveryChangeOfTheRecord)
{
    const auto* pane = rig.Window()->findChild<QLabel*>("statusPane");
    ASSERT_NE(pane, nullptr);
    const auto await = [&] {
        GuiRig::WaitUntil([&] { return !rig.form->View().State().measuring; }, 10000);
        rig.Settle();
    };
    const std::string savedPath = test::ArtefactDir() + "/status-day.zel";
    RunWatcher watcher;
    rig.doc->AddView(&watcher);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool verdicts; // the ISO verdicts, else "Ready..."
    };
    const Step steps[] = {
        {"measure",
         [&] {
             rig.PointerClick(kMeasureCompute);
             await();
         },
         true},
        {"delete a location by its key",
         [&] {
             auto* list = W<QTreeWidget>(kLocationList);
             rig.PointerClick(list->viewport(),
                              list->visualItemRect(list->topLevelItem(0)).center());
             rig.KeyboardKeys({"Delete"});
             GuiRig::WaitUntil([&] { return M().RowCount(kLocationList) == 10; });
         },
         false},
        {"recompute",
         [&] {
             rig.PointerClick(kRecompute);
             rig.Settle();
             ASSERT_TRUE(rig.doc->OnSaveDocument(savedPath));
         },
         true},
        {"the Rayleigh tab", [&] { rig.PointerClickTab(2); }, false},
        {"back to the ISO tab", [&] { rig.PointerClickTab(1); }, true},
        {"a failed run",
         [&] {
             rig.Profiler().RaiseOnOperation("ObAsGetBeamWidth4Sigma", E_FAIL);
             rig.PointerClick(kMeasureCompute);
             await();
             rig.Profiler().ClearFaults();
         },
         false},
        {"open the saved file",
         [&] {
             QTimer::singleShot(800, [&] {
                 rig.KeyboardType(savedPath);
                 rig.KeyboardKeys({"Return"});
             });
             rig.PointerClick(kOpen);
             GuiRig::WaitUntil([&] { return M().RowCount(kLocationList) == 10; }, 8000);
             rig.Settle();
         },
         true},
        {"a cancelled run",
         [&] {
             watcher.locations = 0;
             watcher.onFirst = [&] { rig.PointerClick(kCancelMeasurement); };
             rig.PointerClick(kMeasureCompute);
             await();
             watcher.onFirst = nullptr;
         },
         false},
    };
    rig.PointerClickTab(1);
    rig.Settle();
    std::vector<float> at = IsoLocations();
    at.push_back(300.0f);
    rig.AddLocations(at);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rig.messages.entries.clear();
        step.act();
        rig.Settle();
        const std::string text = rig.frame.PaneText();
        if (step.verdicts) {
            EXPECT_EQ(text.rfind("X: M\xC2\xB2 ", 0), 0u) << text;
            EXPECT_NE(text.find("Y: M\xC2\xB2 "), std::string::npos) << text;
            EXPECT_EQ(text.find("M\xC2\xB2 0.0"), std::string::npos) << text;
            for (int id : {kM2X, kWaistLocationX, kM2Y}) {
                EXPECT_NE(W<QLabel>(id)->toolTip().toStdString().find(text), std::string::npos)
                    << id;
            }
        } else {
            EXPECT_EQ(text, "Ready...");
        }
        EXPECT_EQ(pane->toolTip().toStdString(), text);
        rig.Screenshot(std::string("status-") + step.what);
    }
    rig.doc->RemoveView(&watcher);
}

// Watches the progress bar and the status line at each step of a run.
class StepWatcher final : public CView {
public:
    StepWatcher(GuiRig& rig) : m_rig(rig) {}
    void OnUpdate(CView*, long hint, void*) override
    {
        if (hint == HINT_PROGRESS_STEP) {
            positions.push_back(m_rig.Model().Get(kProgress).position);
            statuses.push_back(m_rig.frame.PaneText());
        }
    }
    std::vector<int> positions;
    std::vector<std::string> statuses;

private:
    GuiRig& m_rig;
};

// Go and Find Beam say on the status line what they do and what came of it, the position field
// says where the stage stands and that this is computed; the Rayleigh run shows its phases on
// the progress bar and the status line.
TEST_F(FormWindowTest, GoFindBeamAndTheRayleighRunSayWhatTheyDo)
{
    rig.PointerClickTab(0);
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == 0; }));
    rig.PointerClick(kGoPosition);
    GuiRig::WaitUntil([&] { return rig.Control(kGoPosition)->hasFocus(); });
    rig.KeyboardKeys({"ctrl+a"});
    rig.KeyboardType("50");
    GuiRig::WaitUntil([&] { return M().Text(kGoPosition) == "50"; });
    rig.PointerClick(kGo);
    GuiRig::WaitUntil([&] { return rig.frame.PaneText().rfind("The stage", 0) == 0; }, 8000);
    EXPECT_EQ(rig.frame.PaneText(), "The stage stands at 50.00 mm.");
    EXPECT_NE(W<QLineEdit>(kGoPosition)->toolTip().toStdString().find("computed"),
              std::string::npos);
    rig.PointerClick(kFindBeam);
    GuiRig::WaitUntil([&] { return rig.frame.PaneText().rfind("The beam", 0) == 0; }, 8000);
    EXPECT_EQ(rig.frame.PaneText(), "The beam was found.");
    rig.PointerClick(kHome);
    GuiRig::WaitUntil([&] { return rig.frame.PaneText().find("at 0.00 mm") != std::string::npos; },
                      8000);
    EXPECT_EQ(rig.frame.PaneText(), "The stage stands at 0.00 mm.");

    rig.PointerClickTab(2);
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == 2; }));
    EXPECT_TRUE(rig.Control(kProgress)->isVisible());
    StepWatcher watcher(rig);
    rig.doc->AddView(&watcher);
    rig.PointerClick(kMeasureCompute);
    GuiRig::WaitUntil(
        [&] { return watcher.positions.size() == 4 && !rig.form->View().State().measuring; },
        20000);
    rig.doc->RemoveView(&watcher);
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(watcher.positions, (std::vector<int>{1, 2, 3, 4}));
    ASSERT_EQ(watcher.statuses.size(), 4u);
    EXPECT_NE(watcher.statuses[1].find("behind the waist"), std::string::npos);
    EXPECT_NE(watcher.statuses[2].find("before the waist"), std::string::npos);
    EXPECT_NE(watcher.statuses[3].find("between"), std::string::npos);
    EXPECT_EQ(M().Get(kProgress).rangeMax, 4);
}

// The pixels of control `id` that the screen shows in `shot` (a grab of the main window): its
// rectangle less the edges that a sibling on top of it covers.
QImage AreaOnScreen(GuiRig& rig, const QImage& shot, int id)
{
    QWidget* w = rig.Control(id);
    const QRect visible = w->visibleRegion().boundingRect();
    return shot.copy(visible.translated(w->mapTo(rig.Window(), QPoint(0, 0))));
}

// Whether every pixel of `image` is `colour`.
bool AllOf(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() != colour.rgb()) {
                return false;
            }
        }
    }
    return !image.isNull();
}

// Whether any pixel of `image` is the profiles' green.
bool HasGreen(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y).rgb() == QColor(0, 255, 0).rgb()) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(FormWindowTest, TheLowerDisplayIsDrawnAgainOnEveryModeChangeAndAfterEveryRun)
{
    const QColor face = rig.Form().palette().color(QPalette::Button);
    enum class Display { Black, Profiles, WidthPlot };
    // What the lower display shows on screen: both areas black (the scale strips erased to the
    // dialog's colour), the profiles in green (the strips blank), or the width plot with its
    // scales.
    const auto expect = [&](const std::string& name, Display display) {
        SCOPED_TRACE(name);
        const QImage shot = rig.Screenshot("display-" + name);
        for (int area : {kDisplayX, kDisplayY}) {
            const QImage pixels = AreaOnScreen(rig, shot, area);
            switch (display) {
            case Display::Black:
                EXPECT_TRUE(AllOf(pixels, Qt::black)) << area;
                break;
            case Display::Profiles:
                EXPECT_TRUE(HasGreen(pixels)) << area;
                break;
            case Display::WidthPlot:
                EXPECT_TRUE(HasPicture(pixels)) << area;
                break;
            }
        }
        for (int strip : {kScaleBelowX, kScaleBelowY, kScaleRightOfX, kScaleRightOfY}) {
            EXPECT_EQ(AllOf(AreaOnScreen(rig, shot, strip), face), display != Display::WidthPlot)
                << strip;
        }
        EXPECT_EQ(W<QLabel>(kDisplayTitle)->text().toStdString(),
                  display == Display::WidthPlot ? "Measured Width vs. Position"
                                                : "Measured Beam Profiles");
    };

    // Live profiles on the Alignment tab, then none on the ISO tab before a measurement.
    rig.ClickTab(0);
    rig.doc->UpdateAllViews(nullptr, HINT_NEW_PROFILES, nullptr);
    expect("alignment", Display::Profiles);
    rig.ClickTab(1);
    expect("iso-empty", Display::Black);
    rig.AddLocations(IsoLocations());
    expect("iso-locations", Display::Black);
    rig.ClickTab(0);
    rig.ClickTab(2);
    expect("rayleigh-empty", Display::Black);

    // A measurement, its width plot, then the tabs that show nothing of it.
    rig.ClickTab(1);
    rig.Click(kMeasureCompute);
    rig.Settle();
    ASSERT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    expect("iso-run", Display::Profiles);
    rig.Click(kPositionsDisplay);
    expect("iso-run-plot", Display::WidthPlot);
    rig.ClickTab(2);
    expect("rayleigh-after-iso", Display::Black);
    EXPECT_EQ(rig.frame.PaneText(), "Ready...");
    rig.ClickTab(1);
    expect("iso-plot-again", Display::WidthPlot);
    // The ISO results' verdict is back on the status line, ended by an ellipsis where it does
    // not fit, whole in the pane's tooltip.
    const auto* pane = rig.Window()->findChild<QLabel*>("statusPane");
    EXPECT_EQ(rig.frame.PaneText().rfind("X: M\xC2\xB2 ", 0), 0u) << rig.frame.PaneText();
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->contentsRect().width());
    if (pane->text().toStdString() != rig.frame.PaneText()) {
        EXPECT_TRUE(pane->text().endsWith(QChar(0x2026)));
        EXPECT_EQ(pane->toolTip().toStdString(), rig.frame.PaneText());
    }
    rig.ClickTab(0);
    rig.doc->UpdateAllViews(nullptr, HINT_NEW_PROFILES, nullptr);
    expect("alignment-after-iso", Display::Profiles);

    // A failed run: the widths are gone, the display is black.
    rig.ClickTab(1);
    rig.Click(kWaistDisplay);
    rig.Profiler().RaiseOnOperation("ObAsGetBeamWidth4Sigma", E_FAIL);
    rig.Click(kMeasureCompute);
    rig.Settle();
    rig.Profiler().ClearFaults();
    EXPECT_FALSE(rig.MessageTexts().empty());
    expect("iso-failed-run", Display::Black);
}

// The profiler application ends while the Alignment tab shows the live view, then starts again:
// the form says lastingly where the pictures are that the profiler is not connected, the stale
// widths go, the attempts to connect it while it is away say nothing, and the live view comes
// back without a Measure: by itself once the profiler answers, or at once by Find Beam.
TEST_F(FormWindowTest, ALostProfilerIsShownAndTheLiveViewComesBack)
{
    rig.PointerClickTab(0);
    ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == 0; }));
    const auto liveTicks = [&](const std::function<bool()>& until) {
        return GuiRig::WaitUntil(
            [&] {
                rig.clock.Advance(100); // the ticks read once a revolution has passed
                return until();
            },
            8000);
    };
    const auto green = [&](const std::string& name) {
        const QImage shot = rig.Screenshot(name);
        return HasGreen(AreaOnScreen(rig, shot, kDisplayX)) &&
               HasGreen(AreaOnScreen(rig, shot, kDisplayY));
    };
    ASSERT_TRUE(
        liveTicks([&] { return !M().Text(kWidthX).empty() && M().Text(kWidthX) != "0.00"; }));
    EXPECT_TRUE(green("live"));

    for (const bool findBeam : {false, true}) {
        SCOPED_TRACE(findBeam ? "Find Beam" : "by itself");
        const std::string way = findBeam ? "-find-beam" : "-by-itself";
        // The application ends: every call finds it gone, and it cannot be connected.
        rig.messages.entries.clear();
        rig.profilerRunning = false;
        for (const char* call :
             {"ObAsGetApertureLimits", "ObAsReadProfile", "ObAsDataAcquisition"}) {
            rig.Profiler().RaiseOnOperation(call, RPC_E_DISCONNECTED);
        }
        ASSERT_TRUE(liveTicks([&] { return !rig.doc->m_pProfiler; }));
        rig.Settle();
        const std::vector<std::string> told = rig.MessageTexts();
        EXPECT_FALSE(told.empty());
        for (const std::string& text : told) {
            EXPECT_EQ(text.find("org."), std::string::npos) << text;
        }
        EXPECT_TRUE(green("lost" + way)) << "the texts in the profiles' green";
        for (int id : {kWidthX, kWidthY, kEllipticity}) {
            EXPECT_EQ(M().Text(id), "0.00") << id;
        }
        // Lastingly: a tab change and back, and a repaint, keep saying so; and the attempts of
        // a second and more say nothing.
        rig.PointerClickTab(1);
        ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == 1; }));
        rig.PointerClickTab(0);
        ASSERT_TRUE(GuiRig::WaitUntil([&] { return M().GetCurSel(kTabs) == 0; }));
        QTest::qWait(1500);
        rig.Settle();
        EXPECT_TRUE(green("lost-again" + way));
        EXPECT_EQ(M().Text(kWidthX), "0.00");
        EXPECT_FALSE(rig.doc->m_pProfiler);
        EXPECT_EQ(rig.MessageTexts(), told);

        // It starts again, and the live view returns.
        rig.profilerRunning = true;
        rig.messages.entries.clear();
        if (findBeam) {
            rig.PointerClick(kFindBeam);
        }
        ASSERT_TRUE(GuiRig::WaitUntil(
            [&] { return rig.doc->m_pProfiler && rig.doc->m_bAcquisitionOn; }, 8000));
        EXPECT_TRUE(liveTicks([&] { return M().Text(kWidthX) != "0.00"; }));
        EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});
        EXPECT_TRUE(green("back" + way));
    }
}

// Whether any pixel of `image` in the rectangle is dark (text ink, a tick).
bool InkIn(const QImage& image, QRect r)
{
    r = r.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) {
                return true;
            }
        }
    }
    return false;
}

// The scale strips of the alignment target and of the width plot on screen: no label runs over
// a strip's end (ink on its edge beside the ticks), and the target's end labels are there.
TEST_F(FormWindowTest, ScaleLabelsStayInsideTheirStrips)
{
    struct Strip {
        int id;
        bool horizontal;
        bool endLabels; // a label at each end (the target's ±r)
    };
    const auto check = [&](const std::string& name, std::initializer_list<Strip> strips) {
        const QImage shot = rig.Screenshot("scales-" + name);
        for (const Strip& s : strips) {
            SCOPED_TRACE(name + ": strip " + std::to_string(s.id));
            const QImage strip = AreaOnScreen(rig, shot, s.id);
            ASSERT_FALSE(strip.isNull());
            const int w = strip.width();
            const int h = strip.height();
            if (s.horizontal) {
                const int text = h / 6 + 1; // the labels' rows, below the ticks
                EXPECT_FALSE(InkIn(strip, QRect(0, text, 1, h)));
                EXPECT_FALSE(InkIn(strip, QRect(w - 1, text, 1, h)));
                if (s.endLabels) {
                    EXPECT_TRUE(InkIn(strip, QRect(0, text, w / 8, h)));
                    EXPECT_TRUE(InkIn(strip, QRect(w - w / 8, text, w / 8, h)));
                }
            } else {
                const int text = w / 6 + 1; // the labels' columns, right of the ticks
                EXPECT_FALSE(InkIn(strip, QRect(text, 0, w, 1)));
                EXPECT_FALSE(InkIn(strip, QRect(text, h - 1, w, 1)));
                if (s.endLabels) {
                    EXPECT_TRUE(InkIn(strip, QRect(text, 0, w, h / 8)));
                    EXPECT_TRUE(InkIn(strip, QRect(text, h - h / 8, w, h / 8)));
                }
            }
        }
    };
    rig.PointerClickTab(0);
    rig.Settle();
    check("target", {{kTargetHorizontalScale, true, true}, {kTargetVerticalScale, false, true}});

    rig.PointerClickTab(1);
    rig.Settle();
    rig.AddLocations(IsoLocations());
    rig.PointerClick(kMeasureCompute);
    GuiRig::WaitUntil([&] { return rig.form->View().State().resultsValid; }, 10000);
    rig.PointerClick(kPositionsDisplay);
    GuiRig::WaitUntil([&] { return rig.form->View().State().displayMode == 1; });
    rig.Settle();
    ASSERT_EQ(rig.MessageTexts(), std::vector<std::string>{});
    ASSERT_FALSE(M().Text(kM2X).empty());
    check("width-plot", {{kScaleBelowX, true, false},
                         {kScaleRightOfX, false, false},
                         {kScaleBelowY, true, false},
                         {kScaleRightOfY, false, false}});
}

// The darkest grey of an image (0 black … 255 white).
int Darkest(const QImage& image)
{
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

TEST_F(FormWindowTest, APrintedPageShowsTheFormAsTheScreenShowsIt)
{
    rig.ClickTab(1);
    const QImage screen = rig.Form().grab().toImage();
    screen.save(QString::fromStdString(test::ArtefactDir() + "/print-screen.png"));
    const std::string pdf = test::ArtefactDir() + "/printed-page.pdf";
    QFile::remove(QString::fromStdString(pdf));

    // The print dialog, once it is up, is answered as a person answers it: the PDF file's name
    // typed into its file field, then Enter.
    QTimer answer;
    answer.setInterval(20);
    bool answered = false;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        auto* file = dialog != nullptr ? dialog->findChild<QLineEdit*>("filename") : nullptr;
        if (answered || file == nullptr || !file->isVisible() || !file->isEnabled() ||
            !dialog->isActiveWindow()) {
            return;
        }
        answered = true;
        rig.PointerClick(file, file->rect().center());
        rig.KeyboardKeys({"ctrl+a"});
        rig.KeyboardType(pdf);
        rig.KeyboardKeys({"Return"});
    });
    answer.start();
    rig.PointerClick(kPrint);
    ASSERT_TRUE(GuiRig::WaitUntil(
        [&] {
            return answered && QFile::exists(QString::fromStdString(pdf)) &&
                   QApplication::activeModalWidget() == nullptr;
        },
        20000));
    answer.stop();
    rig.Settle();
    EXPECT_TRUE(rig.Form().InputEnabled());
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::string>{});

    const std::string png = test::ArtefactDir() + "/printed-page";
    const test::RunResult r =
        test::RunToEnd({"pdftoppm", "-png", "-r", "150", "-singlefile", pdf, png});
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage page(QString::fromStdString(png + ".png"));
    ASSERT_FALSE(page.isNull());
    // The form's picture on the page: everything that is not the paper's white.
    QRect picture;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            if (qGray(page.pixel(x, y)) < 250) {
                picture = picture.united(QRect(x, y, 1, 1));
            }
        }
    }
    ASSERT_GT(picture.width(), page.width() / 2);
    const double scale = double(picture.width()) / screen.width();
    // Where a control's rectangle on screen lies on the page.
    const auto onPage = [&](const QRect& cell) {
        return QRect(picture.left() + int(cell.left() * scale),
                     picture.top() + int(cell.top() * scale), int(cell.width() * scale),
                     int(cell.height() * scale));
    };
    // Labels, symbols, titles, captions of buttons and radios: as dark on paper as on screen.
    for (int id : {kLocationCountLabel, kResultsTitle, kM2Symbol, kM2Label, kDisplayTitle,
                   kShowProfiler, kSlit, kModify, kClose}) {
        SCOPED_TRACE(id);
        const QRect cell = rig.Control(id)->geometry();
        const int screenInk = Darkest(screen.copy(cell));
        const int pageInk = Darkest(page.copy(onPage(cell)));
        EXPECT_LT(screenInk, 80);
        EXPECT_LE(pageInk, screenInk + 40);
    }
    // The set-up values, in their boxes disabled outside Modify: black on paper as on screen.
    for (int id : {kWavelength, kLaserLensDistance, kLensScanHeadDistance, kFocalLength}) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(rig.Control(id)->isEnabled());
        const QRect cell = rig.Control(id)->geometry();
        EXPECT_LT(Darkest(screen.copy(cell)), 80);
        EXPECT_LT(Darkest(page.copy(onPage(cell))), 80);
    }
    // The picture of the form spans the page's width (less its margins).
    EXPECT_GT(picture.width(), page.width() * 9 / 10);
}

} // namespace
} // namespace zel
