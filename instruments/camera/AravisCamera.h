#pragma once
// The camera link over Aravis (GigE Vision and USB3 Vision): the only code of the program that
// speaks to Aravis. Thin on purpose: every decision (retries, the exposure search) is
// CameraHead's, over the CameraDevice interface.
#include "instruments/camera/CameraDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace zel {

// Opens the camera with the Aravis ID `id` (its "Vendor-Model-Serial", or an address): the
// deepest Mono pixel format offered, software trigger, a persistent stream (on GigE Vision
// without the packet socket, with a socket buffer sized to the payload and packets of at least
// 8 KB where the link allows). Null when no camera has the ID; raises CameraLost when it is
// found but cannot be set up.
std::unique_ptr<CameraDevice> OpenAravisCamera(const std::string& id);

// The Aravis IDs of the cameras that can be seen now.
std::vector<std::string> DiscoverAravisCameras();

// The deepest of the Mono formats among `offered` ("Mono8", "Mono12", "Mono16" ...), empty
// when none is Mono; with its bits.
std::string DeepestMonoFormat(const std::vector<std::string>& offered, int* bits = nullptr);

} // namespace zel
