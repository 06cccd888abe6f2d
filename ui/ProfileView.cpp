// The Alignment tab's handlers of CZelView: the beam information, the aperture of the target,
// the manual stage moves, the centre reference, beam finding and tracking.
#include "app/ZelDoc.h"
#include "record/StageSteps.h"
#include "resources/FormControlIds.h"
#include "ui/FormLayout.h"
#include "ui/ProfileDisplay.h"
#include "ui/TextFormat.h"
#include "ui/WidthPlot.h"
#include "ui/ZelView.h"

namespace zel {

using namespace form;

void CZelView::UpdateBeamInfo()
{
    BoundFields& f = m_state.fields;
    if (ProfilerLost()) {
        // The widths of a profiler that is gone are no longer true: none is measured. (The
        // fields stay numbers: Validate takes them back with the others.)
        f.widthX = f.widthY = f.ellipticity = 0.0f;
        for (int id : {kWidthX, kWidthY, kEllipticity}) {
            m_model.SetText(id, "0.00");
        }
        m_model.SetPosition(kEllipticityBar, 0);
        return;
    }
    f.widthX = m_doc.GetDisplayWidth(0);
    m_model.SetText(kWidthX, FormatText("%.2f", static_cast<double>(f.widthX)));
    f.widthY = m_doc.GetDisplayWidth(1);
    m_model.SetText(kWidthY, FormatText("%.2f", static_cast<double>(f.widthY)));
    f.ellipticity = m_doc.ComputeEllipticity();
    m_model.SetText(kEllipticity, FormatText("%.2f", static_cast<double>(f.ellipticity)));
    m_model.SetPosition(kEllipticityBar, PlotCoordinate(f.ellipticity * 10.0f));
}

// Returns 1 to refuse a step that would leave the aperture table and 0 to accept it. From position
// 1 a delta of 1 selects entry 2, shows 800 and redraws the target; from position 6 the same delta
// is refused and the index stays 6.
int CZelView::OnApertureSpin(int position, int delta)
{
    m_state.apertureIndex = static_cast<short>(position);
    const int next = position + delta;
    if (next < 0 || next >= kApertureCount) {
        return 1;
    }
    m_state.apertureIndex = static_cast<short>(next);
    m_model.SetText(kAperture, FormatText("%d", kApertureDiameters[next]));
    DrawAlignmentTarget();
    return 0;
}

void CZelView::MoveStage(float mm)
{
    StatusLine& status = m_doc.Run().status;
    const double from = StepsToMm(m_doc.m_nStagePosition);
    status.SetStatusText(0, FormatText("Moving the stage from %.2f mm to %.2f mm...", from,
                                       static_cast<double>(mm)));
    m_doc.MoveStageTo(mm);
    const double at = StepsToMm(m_doc.m_nStagePosition);
    status.SetStatusText(0, m_doc.m_nStagePosition == StageSteps(mm)
                                ? FormatText("The stage stands at %.2f mm.", at)
                                : FormatText("The stage did not reach %.2f mm; it was last sent "
                                             "to %.2f mm.",
                                             static_cast<double>(mm), at));
    ShowStagePosition(at, false);
}

void CZelView::ShowStagePosition(double mm, bool moving)
{
    // Zel reads no position back from the controller: it knows where it sent the stage, and
    // while it moves, where the controller's speeds have taken it since.
    m_model.SetText(kGoPosition, FormatText("%.2f", mm));
    m_model.SetTooltip(kGoPosition,
                       FormatText(moving ? "The stage moves, now at %.2f mm: computed from the "
                                           "positions Zel commanded and the controller's speeds, "
                                           "not read from the controller."
                                         : "The stage stands at %.2f mm: computed from the "
                                           "positions Zel commanded, not read from the controller.",
                                  mm));
    if (moving) {
        m_model.Repaint(kGoPosition);
    }
}

void CZelView::OnGo()
{
    if (TakeFields()) {
        MoveStage(m_state.fields.goPosition);
    }
}

void CZelView::OnHome()
{
    MoveStage(0.0f);
}

void CZelView::OnZero()
{
    m_doc.ZeroCentroids();
}

void CZelView::OnFindBeam()
{
    StatusLine& status = m_doc.Run().status;
    status.SetStatusText(0, "Finding the beam...");
    m_services.window.BeginWaitCursor();
    const BOOL found = m_doc.AutoFindBeam();
    // The way back after a lost profiler: the search connected it again, and the Alignment
    // tab's live view starts once more.
    if (SelectedTab(m_model) == kAlignmentTab && m_doc.m_pProfiler && !m_doc.m_bAcquisitionOn) {
        m_doc.Connection().SetAcquisition(TRUE);
    }
    DrawProfiles(false);
    UpdateBeamInfo();
    m_services.window.EndWaitCursor();
    status.SetStatusText(0, found ? "The beam was found." : "The beam was not found.");
}

void CZelView::OnTrackBeam()
{
    m_doc.TrackBeam(m_model.IsChecked(kTrackBeam) ? TRUE : FALSE);
}

} // namespace zel
