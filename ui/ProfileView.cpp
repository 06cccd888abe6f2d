// The Alignment tab's handlers of CZelView: the beam information, the aperture of the target,
// the manual stage moves, the centre reference, beam finding and tracking.
#include "app/ZelDoc.h"
#include "resources/FormControlIds.h"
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
    // The bar counts in tenths, so an ellipticity of 0.8 puts it at 8.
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

// The stage moves only if the fields could be taken, so an unreadable entry does not start a move
// to an old position.
void CZelView::OnGo()
{
    if (TakeFields()) {
        m_doc.MoveStageTo(m_state.fields.goPosition);
    }
}

void CZelView::OnHome()
{
    m_doc.MoveStageTo(0.0f);
}

void CZelView::OnZero()
{
    m_doc.ZeroCentroids();
}

// The wait cursor has to be ended after the search, so a return added between the two calls would
// leave it showing.
void CZelView::OnFindBeam()
{
    m_services.window.BeginWaitCursor();
    m_doc.AutoFindBeam();
    m_services.window.EndWaitCursor();
}

void CZelView::OnTrackBeam()
{
    m_doc.TrackBeam(m_model.IsChecked(kTrackBeam) ? TRUE : FALSE);
}

} // namespace zel
