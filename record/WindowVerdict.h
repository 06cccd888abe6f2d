#pragma once
// The beam against the scan head's window. The profiler takes its baseline from the ends of the
// window, so a beam whose wings still reach them reads too narrow. On the bench (a Gaussian beam
// in a 9 mm window, 5 readings averaged) the width's error against the beam's diameter as a
// fraction of the window is: up to 0.40, below 0.05 %; 0.45, −0.2 %; 0.50, −0.6 %; 0.55, −1.6 %;
// 0.60, −3.1 %; 0.70, −7.7 %; 0.80, −13.5 %; 1.00, −25 %. Below 0.40 the beam fits; from 0.40 it
// fills the window (widths there read up to 0.6 % low); from 0.50 it overfills it (widths read
// low by more than the ISO uncertainty of a good measurement). The measured width judges itself:
// reading low, it still crosses each limit within a few tenths of a percent of the window.
// Plain C++.
#include "record/IsoQuality.h"
#include "record/Parameters.h"
#include "record/ProfileCompanion.h"

#include <string>
#include <vector>

namespace zel {

class DocumentData;

inline constexpr double kWindowFillsFrom = 0.40;
// The scan window of the standard head (µm), for records that do not say theirs.
inline constexpr double kStandardHeadWindowUm = 9000.0;
inline constexpr double kWindowOverfillsFrom = 0.50;

enum class WindowFit { unknown, fits, fills, overfills };

// The verdict of one width (µm) in a window of `windowUm`; unknown without a positive window or
// width.
WindowFit JudgeWidthInWindow(double widthUm, double windowUm);

// The verdicts of the widths of one axis.
struct WindowCheck {
    double windowUm = 0.0; // 0: not known
    // Where the window comes from: "the head's window during the run", or for a record without
    // it "the standard head's window" (or "the stored profile's window" when that is wider).
    const char* source = "";
    std::vector<WindowFit> perWidth;
    int fits = 0;
    int fills = 0;
    int overfills = 0;
    double largestFraction = 0.0; // of the window, over all widths
    double lowestFraction = 0.0;  // over the widths that fill or overfill
    int wingsReach = 0;           // widths judged overfilled by their profile's wings alone
    WindowFit worst = WindowFit::unknown;
};

// `wingsReach`, when given, per width: its profile's wings reached the window's ends (then it
// overfills the window whatever its width).
WindowCheck CheckWidthsInWindow(const std::vector<double>& widthsUm, double windowUm,
                                const std::vector<bool>* wingsReach = nullptr);

// The head's scan window of `axis` (µm): the aperture during the run that measured the record,
// else the standard head's (or the record's stored profile span when that is wider: the
// profiler's window never exceeds the head's). `source` receives the words for it.
double ScanWindowUm(const DocumentData& doc, int axis, const char** source = nullptr);

// The window a plan keeps every predicted diameter within, mm: `givenMm` when above 0, else the
// narrowest one that `doc`'s axes imply (ScanWindowUm; pass null for a plan from the laser's
// beam), else the standard head's. `source` says which.
double PlanningWindowMm(const DocumentData* doc, double givenMm, std::string& source);

// The ISO widths of `axis` against its window, one verdict per location (list order), each
// location as full as JudgeIsoFill finds it.
WindowCheck CheckIsoWindow(const DocumentData& doc, int axis);
// The Rayleigh run's widths of `axis` (the focal-plane width, the waist, the √2 width and the
// far point 50 mm beyond the waist, from the record's values, each taken as full as the beam
// whose width reads so: FillOfReadWidth) against its window.
WindowCheck CheckRayleighWindow(const DocumentData& doc, int axis);

// "the beam stays within 31 % of the head's window", "3 locations: the beam fills 41–48 % of the
// head's window; widths there read up to 0.6 % low", "2 locations: the beam overfills the head's
// window (52–78 %); widths there read low", or "window not known". `what`
// names the widths counted ("location", "point").
std::string WindowVerdictText(const WindowCheck& check, const char* what = "location");

// How far a profile's wings still fall at the window's ends: the larger, over both ends, of the
// mean of the samples 3–6 % in from the end less the mean of the outer 3 %, as a fraction of the
// profile's height (peak less lowest sample). Near 0 when both ends lie on the baseline; 0 for
// fewer than 34 samples. `noise`, when given, receives the standard deviation of that
// difference from the outer samples' own scatter (same unit).
double ProfileWingLevel(const float* amplitudes, std::size_t count, double* noise = nullptr);

// The wings reach the window's ends: a wing level of at least 0.002 (on the bench the level is
// 0.0006–0.0008 up to half the window, 0.0012 at 0.50, 0.0027 at 0.55, 0.013 at 0.70) and four
// times its noise.
inline constexpr double kWingLevelReaches = 0.002;
bool WingsReachTheEnds(const float* amplitudes, std::size_t count);

// The 1/e² diameter (the positions' unit) of a Gaussian on a flat dark level fitted to the
// whole profile by least squares. It reads the beam from the profile's shape, not against a
// baseline taken at the window's ends, so it holds for a beam as wide as the window or wider.
// 0 when the profile gives no fit (fewer than 34 samples, no peak, a beam many windows wide).
// `misfit`, when given, receives the rms of the fit's residuals over the rms their steps from
// sample to sample imply for noise alone: near 1 for a Gaussian beam, several for a beam of
// another shape (whose residuals run smoothly).
double GaussianProfileDiameter(const float* positions, const float* amplitudes, std::size_t count,
                               double* misfit = nullptr);

// How far the profiler's width of a Gaussian beam falls short of its diameter as the beam fills
// the window: the relative error s ≤ 0 (the width reads (1 + s) times the diameter) at a fill
// `fraction` (diameter over window) for the width method (0: 13.5 % clip level, 1: 4σ),
// measured on the bench (bench/sequencing/WindowSweep.cpp) from 0.40 to 1.20 in steps of 0.05
// and interpolated; 0 below, the value at 1.20 beyond.
double WindowShortfall(double fraction, std::int32_t widthMethod);
// The fill whose width, as the profiler reads it, is `readFraction` of the window: the inverse
// of WindowShortfall. The width flattens as the beam grows past the window, so a width that reads
// as wide as a beam of 1.20 windows gives 1.20.
double FillOfReadWidth(double readFraction, std::int32_t widthMethod);
// The Gaussian beam whose wings at the window's ends stand at `wingLevel` (ProfileWingLevel),
// as a fill; 0 below the level of a beam of half the window.
double FillOfWingLevel(double wingLevel);

// How the fill of one width was judged.
enum class FillSource { width, shape, wings };

struct FillJudgement {
    double fraction = 0.0; // of the window, 0: not known
    // The width's known shortfall: WindowShortfall at that fill, and for the 4σ width of a kept
    // profile what the converter's floor takes from it besides (FloorShortfall).
    double shortfall = 0.0;
    FillSource source = FillSource::width;
};

// The fill of a width (µm) in a window (µm): from its profile (positions µm, amplitudes, the
// whole window) when one is given, else from the width as read (FillOfReadWidth). A profile of
// Gaussian shape (GaussianProfileDiameter with a misfit below kGaussianMisfit) gives its fitted
// diameter; one of another shape whose wings reach the window's ends gives the fill of a
// Gaussian with those wings, or the width's, whichever is larger. A beam that fits the window
// (below kWindowFillsFrom) is judged by its width alone.
inline constexpr double kGaussianMisfit = 1.15;
FillJudgement JudgeFill(double widthUm, double windowUm, std::int32_t widthMethod,
                        const StoredAxisProfile* profile = nullptr);

// The fill of every location of `record` (list order) on `axis`, from the profile the run kept
// there (`doc`'s companion, matched by position) or else from its width, in the window of
// `doc`'s axis (ScanWindowUm). Empty for a camera's record (its widths are its own). `record`
// is `doc`'s or a part of it (the locations one axis was fitted on).
std::vector<FillJudgement> JudgeIsoFill(const DocumentData& doc, const CParameters& record,
                                        int axis);
// The shortfalls of those judgements, for the fit's uncertainty.
std::vector<double> Shortfalls(const std::vector<FillJudgement>& fills);

// AssessIsoAxis with the widths' shortfall at the locations that fill the head's window carried
// into σ (JudgeIsoFill): what the programs show.
IsoAxisQuality AssessIsoAxisInWindow(const DocumentData& doc, const CParameters& record, int axis,
                                     bool weighted);

// Short names for JSON and scripts: "fits", "fills", "overfills", "unknown".
const char* WindowFitName(WindowFit fit);

} // namespace zel
