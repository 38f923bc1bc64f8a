// A connected camera's settings as the library keeps them: one CameraPropertyState blob per
// camera and setting key in camera_property_states, replaced whole after each description.
// Runs on the camera's device thread with that thread's own connection.
#pragma once

#include <vector>

#include "base/string.h"
#include "camera/camera_driver.h"
#include "messages/camera_property_state.h"

namespace zq {

// One record per descriptor, in the driver's order. A descriptor of a kind outside the setting
// vocabulary is left out: it has no key to be stored or set under.
std::vector<CameraPropertyStateData> snapshotSettings(const String& cameraUuid,
                                                      const std::vector<SettingDescriptor>& descriptors);

// Replaces the camera's rows in one transaction; false leaves the old rows as they were.
bool saveCameraPropertyStates(const String& cameraUuid, const std::vector<CameraPropertyStateData>& records);

} // namespace zq
