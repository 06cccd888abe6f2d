/*
 * Turns the stored head values into a HeadConfiguration and back. Reading starts from the struct's
 * defaults and replaces only what is present and acceptable, so it reports no failure. Writing
 * stops at the first value that fails and returns that result, leaving the values already written
 * in place.
 */
#include "instruments/camera/HeadConfiguration.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <strings.h>

namespace zel {

std::string PixelSizeText(double um)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", um);
    return text;
}

bool ParsePixelSize(const std::string& text, double& um)
{
    double value = 0.0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars also accepts "inf", hence the finite check, and stops quietly at trailing text,
    // so "5.5 um" is caught by `stop != end`. `um` stays untouched on failure.
    if (error != std::errc() || stop != end || !std::isfinite(value) || value <= 0.0) {
        return false;
    }
    um = value;
    return true;
}

HeadConfiguration ReadHeadConfiguration(const RegistryKey& key)
{
    HeadConfiguration head;
    const std::optional<std::string> kind = key.QueryString(kHeadKindValue);
    head.camera = kind && strcasecmp(kind->c_str(), kHeadKindCamera) == 0;
    head.cameraId = key.QueryString(kCameraIdValue).value_or("");
    if (const auto size = key.QueryString(kCameraPixelSizeValue)) {
        // The result can be ignored: text that does not parse leaves the default 0.
        ParsePixelSize(*size, head.pixelSizeUm);
    }
    if (const auto frames = ReadMachineSetting(key, kCameraIsoFramesValue)) {
        // The cast loses nothing, as the setting's range ends at 64.
        head.isoFrames = static_cast<std::uint16_t>(*frames);
    }
    if (const auto bits = ReadMachineSetting(key, kCameraBitsValue)) {
        head.bits = static_cast<std::uint16_t>(*bits);
    }
    return head;
}

RegistryResult WriteHeadConfiguration(RegistryKey& key, const HeadConfiguration& head)
{
    RegistryResult result =
        key.SetString(kHeadKindValue, head.camera ? kHeadKindCamera : kHeadKindSlit);
    // For a slit head the camera's stored values are neither written nor removed.
    if (!result || !head.camera) {
        return result;
    }
    result = key.SetString(kCameraIdValue, head.cameraId);
    if (result && head.pixelSizeUm > 0.0) {
        result = key.SetString(kCameraPixelSizeValue, PixelSizeText(head.pixelSizeUm));
    }
    if (result) {
        result = key.SetDword(kCameraIsoFramesValue, head.isoFrames);
    }
    if (result && head.bits != 0) {
        result = key.SetDword(kCameraBitsValue, head.bits);
    }
    return result;
}

} // namespace zel
