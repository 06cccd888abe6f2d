/*
 * Builds a complete view for tests out of the real document and view, with doubles for messages,
 * windows, files and printing and, on request, a simulated stage and profiler. The constructor
 * first makes the bench available, then the document, which connects to the profiler while it is
 * being constructed, then the canvas areas and finally the view. Stage, profiler and document
 * share one clock, so simulated time agrees between them. Destruction goes the other way, view
 * before document.
 */
#include "tests/ui/ViewRig.h"

#include "platform/automation/ClassFactories.h"
#include "resources/FormControlIds.h"
#include "sim/profiler/BenchProfiler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zel::test {

namespace {

using namespace form;

// Takes its answers from the owning PrintingDouble when asked, not when created, so a test can
// still change them while the dialog is open. It holds references only and must not outlive the
// owner or the window.
class PrintDialogDouble final : public PrintDialog {
public:
    PrintDialogDouble(PrintingDouble& owner, FormWindowDouble& window)
        : m_owner(owner), m_window(window)
    {
    }
    bool DoModal() override
    {
        m_window.log.push_back("dialog");
        // The hook stands for whatever happens while the dialog is up. It runs before confirm is
        // read, so it can decide the outcome.
        if (m_owner.whileOpen) {
            m_owner.whileOpen();
        }
        return m_owner.confirm;
    }
    unsigned long ExtendedError() const override { return m_owner.extendedError; }
    int Copies() const override { return m_owner.copies; }
    void DeletePrinterContext() override { m_window.log.push_back("delete dc"); }

private:
    PrintingDouble& m_owner;
    FormWindowDouble& m_window;
};

} // namespace

std::unique_ptr<PrintDialog> PrintingDouble::CreatePrintDialog()
{
    return std::make_unique<PrintDialogDouble>(*this, m_window);
}

std::uint16_t PrintingDouble::PrintWindowEx(PrintDialog&, FormWindow&, int a, int b, int c, int d,
                                            const std::string& applicationName)
{
    // Each call takes the next code from the list; once the list is used up, further calls return
    // 0.
    const std::size_t i = static_cast<std::size_t>(prints++);
    m_window.log.push_back("print " + std::to_string(a) + std::to_string(b) + std::to_string(c) +
                           std::to_string(d) + " " + applicationName);
    return i < codes.size() ? codes[i] : 0;
}

ViewRig::ViewRig(const ViewRigSettings& settings)
    : optics(settings.optics), stage(clock), engine(stage),
      motion(std::make_unique<EnginePort>(engine, clock), clock)
{
    if (settings.bench) {
        // The factory must be registered before the document is created, because the document asks
        // for the profiler in its constructor.
        m_registration = std::make_unique<ClassFactoryRegistration>(
            "Tamrel-Orbelant", [this](const std::string&) {
                // The rig keeps a share of the profiler it hands out, for Profiler() to reach
                // later. The callbacks capture this, so the rig has to stay at its address.
                m_profiler =
                    std::make_shared<BenchProfiler>(optics, [this] { return stage.PositionMm(); });
                m_profiler->WithHead(
                    [this](ScanHead& h) { h.SetClock([this] { return clock.Seconds(); }); });
                return std::shared_ptr<IDispatch>(m_profiler);
            });
        if (!motion.OpenMotionCtrl("COM7")) {
            throw std::runtime_error("the bench controller did not open");
        }
    }

    DocumentServices services;
    services.messages = &messages;
    services.status = &status;
    services.results = settings.results;
    services.timer = &documentWindow;
    services.waitCursor = &documentWindow;
    services.busyPopups = &documentWindow;
    services.window = &documentWindow;
    services.cancelPump = &documentWindow;
    services.motion = &motion;
    services.clock = &clock;
    services.connectProfiler = settings.bench;
    doc = std::make_unique<CZelDoc>(services);
    if (settings.bench) {
        // If the factory was not called by now, later tests would work on a null profiler; failing
        // here names the cause.
        if (!m_profiler) {
            throw std::runtime_error("the bench profiler did not connect");
        }
        // The document gets the geometry that the simulation uses, since results computed from
        // other distances would not match the simulated beam.
        CParameters& p = doc->m_params;
        const OpticsSettings& o = settings.optics;
        p.m_fWavelength = static_cast<float>(o.wavelengthNm);
        p.m_fFocalLength = static_cast<float>(o.focalLengthMm);
        p.m_fLaserLensDistance = static_cast<float>(o.laserLensDistanceMm);
        p.m_fLensScanHeadDistance = static_cast<float>(o.lensScanHeadDistanceMm);
    }

    for (int id : {kDisplayX, kDisplayY}) {
        canvas.SetAreaSize(id, kDisplayAreaSize);
    }
    for (int id : {kScaleBelowX, kScaleBelowY}) {
        canvas.SetAreaSize(id, Size{350, 28});
    }
    for (int id : {kScaleRightOfX, kScaleRightOfY}) {
        canvas.SetAreaSize(id, Size{46, 234});
    }
    canvas.SetAreaSize(kTarget, kTargetAreaSize);
    canvas.SetAreaSize(kTargetVerticalScale, Size{48, 380});
    canvas.SetAreaSize(kTargetHorizontalScale, Size{414, 48});

    view =
        std::make_unique<CZelView>(*doc, FormServices{messages, canvas, window, files, printing});
    // Optional, so that a test can look at the view before its first update or trigger that update
    // itself.
    if (settings.initialUpdate) {
        view->OnInitialUpdate();
    }
}

ViewRig::~ViewRig()
{
    // The view refers to the document, so it has to go first.
    view.reset();
    doc.reset();
}

BenchProfiler& ViewRig::Profiler()
{
    // Valid only for a rig built with the bench setting; otherwise there is no profiler to refer
    // to.
    return *m_profiler;
}

std::vector<std::string> ViewRig::MessageTexts() const
{
    std::vector<std::string> texts;
    for (const auto& e : messages.entries) {
        texts.push_back(e.text);
    }
    return texts;
}

void ViewRig::AddLocations(const std::vector<float>& positions)
{
    for (float p : positions) {
        // Goes through the controls as a user would, so the form's own checks apply.
        // std::to_string writes six decimals: 185 is typed as "185.000000".
        Model().Type(kNewLocation, std::to_string(p));
        Model().Click(kAddLocation);
    }
}

} // namespace zel::test
