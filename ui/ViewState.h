#pragma once
// The state of the form view besides its controls: the run and editing flags, the validity of
// the results and the plot, the lower display's mode, and the fields the data exchange binds to
// controls. Initial values are those of a new view.
#include "record/RecordEnums.h"

#include <string>

namespace zel {

// The view's fields that DoDataExchange shows in and takes back from their controls. Floats
// are single precision.
struct BoundFields {
    float laserLensDistance = 10.0f;    // 1003, mm
    float wavelength = 633.0f;          // 1002, nm
    float lensScanHeadDistance = 30.0f; // 1034, mm
    float focalLength = 200.0f;         // 1035, mm
    float goPosition = 0.0f;            // 1063, mm, 0 to 500
    std::string measurementTime;        // 1038
    std::string laserType;              // 1025
    std::string operatorName;           // 1036
    bool waistMeasurement = true;       // 1093
    bool usePreviousSettings = false;   // 1091
    float pulseRate = 10.0f;            // 1033, kHz
    bool pulsedLaser = false;           // 1039
    float widthX = 0.0f;                // 1111, µm
    float widthY = 0.0f;                // 1112, µm
    float ellipticity = 0.0f;           // 1115
};

struct ViewState {
    bool measuring = false;                // a Measure & Compute run is going on
    bool editingParameters = false;        // between Modify and Validate or Cancel
    bool resultsValid = false;             // the results grid shows numbers
    bool plotValid = false;                // the width plot is drawn
    short displayMode = 0;                 // lower display: 0 beam profiles, 1 width vs. position
    int beamWidthMethod = kWidthFourSigma; // BeamWidthMethod: 0 Slit, 1 4 Sigma
    short locationCount = 0;
    short apertureIndex = 0;
    BoundFields fields;
};

} // namespace zel
