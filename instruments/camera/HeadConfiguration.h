#pragma once
// Which head the machine measures with, as the machine configuration (the registry's
// Parameters key) says: its kind, the camera's Aravis ID, the pixel pitch where the camera does
// not report it, and the frames averaged per ISO location. obconfig and `zelbench --configure
// --camera` write it; zel reads it at start-up. Relies on the registry layer.
#include "instruments/machine/MachineSettings.h"
#include "platform/registry/RegistryKey.h"

#include <cstdint>
#include <string>

namespace zel {

// REG_SZ "Camera" or "Slit"; absent (or anything else) is the slit profiler.
inline constexpr const char* kHeadKindValue = "HeadKind";
inline constexpr const char* kHeadKindCamera = "Camera";
inline constexpr const char* kHeadKindSlit = "Slit";
// REG_SZ: the camera's Aravis ID ("Vendor-Model-Serial", or its address).
inline constexpr const char* kCameraIdValue = "CameraId";
// REG_SZ: µm as a decimal number ("5.5"); used only when the camera does not report its pitch.
inline constexpr const char* kCameraPixelSizeValue = "CameraPixelSize";
// The camera's REG_DWORD numbers, CameraBits and CameraIsoFrames, are optional settings of
// instruments/machine/MachineSettings.h, read within their ranges.

struct HeadConfiguration {
    bool camera = false;
    std::string cameraId;
    double pixelSizeUm = 0.0; // 0: not configured
    std::uint16_t isoFrames = 1;
    std::uint16_t bits = 0; // 0: as the pixel format says
};

// What the open key says; values that are absent or out of range keep the defaults.
HeadConfiguration ReadHeadConfiguration(const RegistryKey& key);
// Writes every value of `head` (the kind always; the camera's values only for a camera, the
// pixel size only when it is above 0 and the bits only when they are set).
RegistryResult WriteHeadConfiguration(RegistryKey& key, const HeadConfiguration& head);

// The pixel size as the value holds it, and back; false for text that is no positive number.
std::string PixelSizeText(double um);
bool ParsePixelSize(const std::string& text, double& um);

} // namespace zel
