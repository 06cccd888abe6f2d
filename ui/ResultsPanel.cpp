/*
 * Turns the ISO or Rayleigh results of the document into the texts, tooltips and colours of the
 * result cells. UpdateResults takes the cells from ResultCellTexts, writes them into the control
 * model and then adds notes on quality; ResultCellColour answers separately for a single cell from
 * the same results. The order of ids in kResultCells ties them together: entry 0 is M² and entry 3
 * is Z0 on both tabs, so a reordering must be followed in each function.
 */
#include "ui/ResultsPanel.h"

#include "record/DocumentData.h"
#include "record/RayleighUncertainty.h"
#include "record/WaistLocation.h"
#include "resources/FormControlIds.h"
#include "ui/FormLayout.h"
#include "ui/ResultsQuality.h"
#include "ui/TextFormat.h"

#include <cmath>

namespace zel {

using namespace form;

namespace {

// Compares the magnitude, so a negative Z0 is still shown. NaN fails the comparison and leaves the
// cell empty.
bool Shown(float v)
{
    return std::fabs(v) >= kSmallestShown;
}

std::string Cell(bool show, const char* format, float value)
{
    return show ? FormatText(format, static_cast<double>(value)) : std::string();
}

} // namespace

// Hidden values still yield a cell, with empty text, so that writing the cells erases what stood
// there before.
std::vector<ResultCell> ResultCellTexts(const DocumentData& doc, bool isoTab, bool showNumbers)
{
    std::vector<ResultCell> cells;
    cells.reserve(12);
    for (int axis = 0; axis < 2; ++axis) {
        const int* ids = kResultCells[axis];
        const bool s = showNumbers;
        if (isoTab) {
            const IsoResult& r = doc.m_iso[axis];
            // Computed before M² is tested; an M² of 0 makes this infinite, but Shown then keeps
            // it off the form. An M² of 1.25 shows as 0.800.
            const float k = 1.0f / r.fM2;
            // The ISO diameter is scaled for display, 0.25 showing as "250.00", while Shown tests
            // the unscaled value. The Rayleigh diameter is shown as stored.
            const float d = r.fD0 * 1000.0f;
            cells.push_back({ids[0], Cell(s && Shown(r.fM2), "%.3f", r.fM2)});
            cells.push_back({ids[1], Cell(s && Shown(r.fM2), "%.3f", k)});
            cells.push_back({ids[2], Cell(s && Shown(r.fD0), "%.2f", d)});
            cells.push_back({ids[3], Cell(s && Shown(r.fZ0), "%.2f", r.fZ0)});
            cells.push_back({ids[4], Cell(s && Shown(r.fZr), "%.2f", r.fZr)});
            cells.push_back({ids[5], Cell(s && Shown(r.fTheta), "%.2f", r.fTheta)});
        } else {
            const RayleighResult& r = doc.m_ray[axis];
            const float k = 1.0f / r.fM2;
            // A diameter of 200 and a divergence of 4 give 50.00. Both must be large enough to
            // show, which also hides a division by 0.
            const float zr = r.fD0 / r.fTheta;
            cells.push_back({ids[0], Cell(s && Shown(r.fM2), "%.3f", r.fM2)});
            cells.push_back({ids[1], Cell(s && Shown(r.fM2), "%.3f", k)});
            cells.push_back({ids[2], Cell(s && Shown(r.fD0), "%.2f", r.fD0)});
            cells.push_back({ids[3], Cell(s && Shown(r.fZ0), "%.2f", r.fZ0)});
            // back() is the Z0 cell just added, so this has to stay directly after that push_back.
            if (!cells.back().text.empty()) {
                cells.back().tooltip = RayleighZ0Note(
                    EstimateRayleighUncertainty(doc.m_params, axis, &doc.m_rayReadings[axis]));
            }
            cells.push_back({ids[4], Cell(s && Shown(r.fD0) && Shown(r.fTheta), "%.2f", zr)});
            cells.push_back({ids[5], Cell(s && Shown(r.fTheta), "%.2f", r.fTheta)});
        }
    }
    return cells;
}

void UpdateResults(ControlModel& model, const DocumentData& doc, bool resultsValid, bool show)
{
    model.SetText(kResultsTitle, "Laser Characteristics");
    const bool isoTab = SelectedTab(model) == kIsoTab;
    for (const ResultCell& c : ResultCellTexts(doc, isoTab, resultsValid && show)) {
        // Writing the tooltip even when empty is necessary: the status is appended to it further
        // down and would otherwise pile up with every update.
        model.SetTooltip(c.id, c.tooltip);
        model.SetText(c.id, c.text);
    }
    // The M² cells tell what the results are worth; every cell holds the whole status line
    // besides, which the pane may have to cut.
    const bool quality = resultsValid && show;
    for (int axis = 0; axis < 2; ++axis) {
        model.SetTooltip(kResultCells[axis][0], !quality ? std::string()
                                                : isoTab ? IsoQualityTooltip(doc, axis)
                                                         : RayleighQualityTooltip(doc, axis));
    }
    // The status line is added on the ISO tab only; Rayleigh cells keep the tooltips set so far.
    if (!quality || !isoTab) {
        return;
    }
    const std::string status = RestingStatusText(doc, isoTab, quality);
    for (int axis = 0; axis < 2; ++axis) {
        for (int id : kResultCells[axis]) {
            const std::string& own = model.Get(id).tooltip;
            model.SetTooltip(id, own.empty() ? status : own + "\n\n" + status);
        }
    }
}

// An M² below the threshold colours all six cells of its axis, a poor Z0 only its own cell. Ids
// that are not result cells get no colour.
std::optional<Colour> ResultCellColour(int id, const DocumentData& doc, bool isoTab)
{
    for (int axis = 0; axis < 2; ++axis) {
        for (int cell : kResultCells[axis]) {
            if (cell == id) {
                const float m2 = isoTab ? doc.m_iso[axis].fM2 : doc.m_ray[axis].fM2;
                // A poorly determined Rayleigh Z0 is shown in the warning colour.
                const bool poorZ0 =
                    !isoTab && id == kResultCells[axis][3] &&
                    EstimateRayleighUncertainty(doc.m_params, axis, &doc.m_rayReadings[axis])
                        .poorlyDetermined;
                return kM2WarningThreshold > m2 || poorZ0 ? kWarningTextColour : kBlack;
            }
        }
    }
    return std::nullopt;
}

} // namespace zel
