// The Alignment tab's handlers of CZelView: the beam information, the aperture of the target,
// the manual stage moves, the centre reference, beam finding and tracking.
#include "app/ZelDoc.h"
#include "resources/FormControlIds.h"
#include "sequencing/AcquisitionCycle.h"
#include "ui/ProfileDisplay.h"
#include "ui/TextFormat.h"
#include "ui/WidthPlot.h"
#include "ui/ZelView.h"

namespace zel {

using namespace form;

void CZelView::UpdateBeamInfo()
{
    BoundFields& f = m_state.fields;
    f.widthX = m_doc.GetDisplayWidth(0);
    m_model.SetText(kWidthX, FormatText("%.2f", static_cast<double>(f.widthX)));
    f.widthY = m_doc.GetDisplayWidth(1);
    m_model.SetText(kWidthY, FormatText("%.2f", static_cast<double>(f.widthY)));
    f.ellipticity = m_doc.ComputeEllipticity();
    m_model.SetText(kEllipticity, FormatText("%.2f", static_cast<double>(f.ellipticity)));
    m_model.SetPosition(kEllipticityBar, PlotCoordinate(f.ellipticity * 10.0f));
}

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

void CZelView::OnGo()
{
    if (TakeFields()) {
        MoveStageTo(m_doc.Run(), m_state.fields.goPosition);
    }
}

void CZelView::OnHome()
{
    MoveStageTo(m_doc.Run(), 0.0f);
}

void CZelView::OnZero()
{
    for (int axis = 0; axis < 2; ++axis) {
        m_doc.m_params.m_fCentroidZero[axis] = m_doc.m_fCurrentCentroid[axis];
    }
}

void CZelView::OnFindBeam()
{
    m_services.window.BeginWaitCursor();
    FindBeam(m_doc.Run());
    m_services.window.EndWaitCursor();
}

void CZelView::OnTrackBeam()
{
    const BOOL track = m_model.IsChecked(kTrackBeam) ? TRUE : FALSE;
    m_doc.m_bTracking = track;
    m_doc.Connection().ApplyTrackGain(track);
    m_doc.Connection().ApplyTrackFilter(track);
}

} // namespace zel
