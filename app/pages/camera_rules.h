// The Camera page's rules as data: which cameras it lists and which one it shows, the header's
// state and texts, where photos go and the card-mode banner's target, the stage caption, the
// new-photos link and the card column's key. Pure; the page owns the state on the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>

#include "kit/camera_property_data.h"
#include "rows/query_rows.h"

namespace quorin {

// What the window remembers of cameras across the run: every camera tethered at some point (never
// emptied), and a camera that stopped answering with none tethered since, with its name.
struct CameraRun {
    std::set<std::string> seenIds;
    bool silentNotice = false;
    std::string silentName;
};

// The page's choice of camera, kept across paints.
struct CameraChoice {
    std::string lastCurrentId;
    std::string chosenId;
};

// The tethered camera first, then the other cameras seen in this run in query order; the rest
// are dropped. Indexes into `rows`.
std::vector<size_t> listedCameras(const std::vector<CameraListRow>& rows, const std::string& tetheredId,
                                  const std::set<std::string>& seenIds);
// A newly tethered camera is chosen once; a chosen camera no longer listed falls back to the
// first. Returns the chosen row's index in `listed`, none when the list is empty.
std::optional<size_t> chooseCamera(CameraChoice& choice, const std::string& tetheredId,
                                   const std::vector<CameraListRow>& listed);

// A camera's second line in the list: the serial, " · " and its state.
QString cameraListLine(const CameraListRow& row, bool tethered, int64_t nowMicros);

// The three known storage modes.
struct StorageModeText {
    QString label, explanation;
    bool operator==(const StorageModeText&) const = default;
};
StorageModeText storageModeText(const std::string& value, const QString& cameraLabel);
// The choices in the table's order ("both", "host", "card"), then the camera's others in its order.
std::vector<zq::kit::CameraPropertyChoice> storageChoices(const zq::kit::CameraPropertyView& property);
// What "Send them here too" sets: "both" when offered, else "host"; none when the setting cannot
// be changed or offers neither.
std::optional<std::string> sendHereTarget(const zq::kit::CameraPropertyView& property);
// The text of a storage mode that cannot be changed.
StorageModeText fixedStorageText(const zq::kit::CameraPropertyView& property);

// The header: the dot's brush, the status line and the second line.
struct CameraHeaderState {
    bool live = false;
    bool opening = false; // the core is opening a camera
    bool silent = false;  // an operation takes long
    bool cardMode = false;
    bool haveChosen = false;
    std::string cameraName;
    bool silentNotice = false;
    std::string silentName;
    int command = 0; // 0 none, 1 capture, 2 focus
};
struct CameraHeader {
    QString dotBrush, status, second;
    bool operator==(const CameraHeader&) const = default;
};
CameraHeader cameraHeader(const CameraHeaderState& state);

// The message page's text for a chosen camera that is not plugged in.
QString notPluggedText(uint64_t photos);
QString stageCaption(uint64_t count, bool sessionCurrent);
// The count of new photos on the tethered camera's card, from the import sources.
uint64_t newPhotosOnCard(const std::vector<ImportSourceRow>& sources, const std::string& tetheredId);
QString newPhotosLinkText(uint64_t count);

// Every field of every row, each followed by 0x1F, each row by 0x1E.
void rowsKey(std::string& key, const zq::QueryRows& rows);

// What the card column shows, as one text: it is rebuilt only when this changes.
struct CameraCardInputs {
    std::string chosenId, tetheredId;
    bool formOpen = false, tagsOpen = false;
    uint64_t newPhotos = 0;
    const zq::QueryRows* cameras = nullptr; // the listed cameras' rows
    const zq::QueryRows* current = nullptr;
    const zq::QueryRows* sessions = nullptr;
    const zq::QueryRows* addable = nullptr;
    const std::vector<zq::kit::CameraPropertyView>* properties = nullptr;
};
std::string cameraCardKey(const CameraCardInputs& inputs);

} // namespace quorin
