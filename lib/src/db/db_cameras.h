// Camera models, cameras and their photo-number counters. A camera's uuid is derived from its make,
// model and serial, so every computer of an account names the same body alike. Queries run on the
// calling thread's own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/string.h"
#include "db/db_steps.h"

namespace zq {

struct CameraModelRow {
    String uuid;
    String make;
    String model;
};

struct CameraRow {
    String uuid;
    String modelUuid;
    String serial;
    int64_t shutterCount = 0;
    int64_t forgottenAt = 0;        // 0: not forgotten
    int64_t forgottenUpdatedAt = 0; // stamp of the last forget or unforget
};

struct CameraSeqnumRow {
    String cameraUuid;
    int64_t nextSeqnum = 0; // the number the next photo gets
    int64_t updatedAt = 0;
};

// Drops space, tab, line feed, carriage return, form feed and vertical tab from both ends.
String trimSpace(std::string_view text);
// Trimmed, leading zeros dropped; "0" when nothing is left.
String normalizeSerial(std::string_view serial);
// Version-5 identities under the camera namespace: "make|model" and "make|model|serial", make and
// model trimmed (case kept), the serial normalized.
String cameraModelUuid(std::string_view make, std::string_view model);
String cameraUuid(std::string_view make, std::string_view model, std::string_view serial);

// Records the model and the camera (an existing one is kept as it is) and brings a forgotten
// camera back; gives the camera's uuid.
std::optional<String> dbCameraUpsert(const CameraModelRow& model, const String& serial);
// The camera a file's metadata names: make compared without case, model by sameCameraModel; with
// a serial the body must match it, without one exactly one body of the model must be known. A
// failed read is told apart, so that a caller records no second camera on it.
DbRead<String> dbCameraFind(std::string_view make, std::string_view model, std::string_view serial);
// Models compared trimmed and without case; "Make Model" also matches a stored "Model".
bool sameCameraModel(std::string_view stored, std::string_view given);

std::optional<CameraRow> dbCameraGet(const String& cameraUuid);
std::optional<int64_t> dbCameraIdOf(const String& cameraUuid);
std::optional<String> dbCameraUuidOfRow(int64_t rowid);
std::optional<CameraModelRow> dbCameraModelGet(const String& modelUuid);
// Last writer wins by stamp (equal stamps: the incoming write); forgottenAt 0 brings it back.
bool dbCameraForget(const String& cameraUuid, int64_t forgottenAt, int64_t stamp);
bool dbCameraSetShutterCount(const String& cameraUuid, int64_t count);

// Hands out the camera's next photo number (1 for a camera without a counter) in one statement,
// so two threads never draw the same number.
std::optional<int64_t> dbCameraSeqnumNext(const String& cameraUuid, int64_t at);
std::optional<CameraSeqnumRow> dbCameraSeqnumGet(const String& cameraUuid);
std::optional<String> dbCameraSeqnumUuidOfRow(int64_t rowid);
// The cameras that have a counter, in the order their counters were made.
std::vector<String> dbCameraSeqnumCameras();
// A counter from elsewhere: next number and stamp each only move up.
bool dbCameraSeqnumMerge(const CameraSeqnumRow& row);

} // namespace zq
