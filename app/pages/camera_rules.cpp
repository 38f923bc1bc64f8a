// The Camera page's rules (pure; called on the UI thread and by the tests).
#include "pages/camera_rules.h"

#include "ui/text_formats.h"

namespace quorin {
namespace {

using zq::ui::relativeTime;
using zq::ui::utf8ToHstring;
using zq::ui::withThousands;

// One storage setting as the camera names it, with the label and the explanation the page shows
// for it.
struct StorageMode {
    const char* value;
    const char* label;
    const char* explanation;
};
// Table order sets the order in which storageChoices puts known values; storageModeText matches
// its entries by value.
constexpr StorageMode STORAGE_MODES[] = {
    {"both", "This computer and the card", "Both keep every photo."},
    {"host", "This computer only", "Nothing is written to the card."},
    {"card", "The card only", "Quorin will not receive them."},
};

// True when any choice carries exactly this value. Returns false when the property has no choices.
bool offers(const zq::kit::CameraPropertyView& property, const std::string& value)
{
    for (const zq::kit::CameraPropertyChoice& choice : property.choices)
        if (choice.value == value)
            return true;
    return false;
}

} // namespace

// Returns indices into rows. The first row whose id equals tetheredId comes first, even if it was
// never seen. After it come the other seen rows, in row order, with any duplicate of the tethered
// id skipped. Example: rows A,B,C, tethered C, seen {A} gives [2,0].
std::vector<size_t> listedCameras(const std::vector<CameraListRow>& rows, const std::string& tetheredId,
                                  const std::set<std::string>& seenIds)
{
    std::vector<size_t> listed;
    if (!tetheredId.empty())
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == tetheredId) {
                listed.push_back(i);
                break;
            }
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id != tetheredId && seenIds.count(rows[i].id))
            listed.push_back(i);
    return listed;
}

// The choice moves to the tethered camera only when the tethered id changes. So a camera the user
// picks stays chosen across repaints while the same camera stays tethered. When the tethered id
// changes to empty, the change is recorded but the current choice is kept.
std::optional<size_t> chooseCamera(CameraChoice& choice, const std::string& tetheredId,
                                   const std::vector<CameraListRow>& listed)
{
    if (tetheredId != choice.lastCurrentId) {
        choice.lastCurrentId = tetheredId;
        if (!tetheredId.empty())
            choice.chosenId = tetheredId;
    }
    // The result is an index into listed, not into the rows that listedCameras indexed.
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].id == choice.chosenId)
            return i;
    // If the chosen id is no longer listed, the first listed camera is chosen instead. If the list
    // is empty, the choice is cleared.
    if (listed.empty()) {
        choice.chosenId.clear();
        return std::nullopt;
    }
    choice.chosenId = listed.front().id;
    return 0;
}

// The tethered state wins over capture history. A lastCapture below 1 counts as having no photos.
// The serial is shown as a prefix only when there is one.
QString cameraListLine(const CameraListRow& row, bool tethered, int64_t nowMicros)
{
    const QString state = tethered ? QStringLiteral("on this computer")
                          : row.lastCapture < 1
                              ? QStringLiteral("no photos here")
                              : QStringLiteral("last photo ") + relativeTime(row.lastCapture, nowMicros);
    if (row.serial.empty())
        return state;
    return utf8ToHstring(row.serial) + QStringLiteral(" · ") + state;
}

// An unrecognised value falls back to the camera's own label with an empty explanation.
StorageModeText storageModeText(const std::string& value, const QString& cameraLabel)
{
    for (const StorageMode& mode : STORAGE_MODES)
        if (value == mode.value)
            return {QString::fromUtf8(mode.label), QString::fromUtf8(mode.explanation)};
    return {cameraLabel, QString()};
}

// Known modes come first in table order, keeping only the first matching choice for each. Every
// unknown choice follows in the camera's order. Example: the camera offers card, x, both, giving
// both, card, x.
std::vector<zq::kit::CameraPropertyChoice> storageChoices(const zq::kit::CameraPropertyView& property)
{
    std::vector<zq::kit::CameraPropertyChoice> ordered;
    for (const StorageMode& mode : STORAGE_MODES)
        for (const zq::kit::CameraPropertyChoice& choice : property.choices)
            if (choice.value == mode.value) {
                ordered.push_back(choice);
                break;
            }
    for (const zq::kit::CameraPropertyChoice& choice : property.choices) {
        bool known = false;
        for (const StorageMode& mode : STORAGE_MODES)
            known = known || choice.value == mode.value;
        if (!known)
            ordered.push_back(choice);
    }
    return ordered;
}

// Prefers "both" over "host", so the card still keeps a copy when it can. Returns nullopt when the
// property is not settable or offers neither value.
std::optional<std::string> sendHereTarget(const zq::kit::CameraPropertyView& property)
{
    if (!property.settable)
        return std::nullopt;
    if (offers(property, "both"))
        return std::string("both");
    if (offers(property, "host"))
        return std::string("host");
    return std::nullopt;
}

StorageModeText fixedStorageText(const zq::kit::CameraPropertyView& property)
{
    StorageModeText text = storageModeText(property.value, utf8ToHstring(property.valueLabel));
    // A space is added only between an existing explanation and the fixed sentence, so an unknown
    // value gets the sentence alone.
    if (!text.explanation.isEmpty())
        text.explanation += QStringLiteral(" ");
    text.explanation += QStringLiteral("This camera offers no other choice while tethered.");
    return text;
}

CameraHeader cameraHeader(const CameraHeaderState& s)
{
    // Opening and stopped apply only while not live, and opening takes precedence over stopped.
    const bool opening = !s.live && s.opening;
    const bool stopped = !s.live && !opening && s.silentNotice;
    const QString name = utf8ToHstring(s.cameraName);
    const QString stoppedName = s.silentName.empty() ? QStringLiteral("A camera") : utf8ToHstring(s.silentName);
    CameraHeader h;
    // Caution covers opening, stopped, and a live camera that is silent or in card mode. Green
    // appears only when the camera is live and answering. Grey covers everything else.
    if (opening || stopped)
        h.dotBrush = QStringLiteral("SystemFillColorCautionBrush");
    else if (s.live)
        h.dotBrush = s.silent || s.cardMode ? QStringLiteral("SystemFillColorCautionBrush")
                                            : QStringLiteral("SystemFillColorSuccessBrush");
    else
        h.dotBrush = QStringLiteral("TextFillColorTertiaryBrush");

    // The status checks run in order: opening, then stopped, then no camera chosen, then live. A
    // camera that is chosen but not live falls through to "not plugged into this computer".
    if (opening)
        h.status = s.silent ? QStringLiteral("A camera is connected · waiting for it to answer")
                            : QStringLiteral("A camera is connected · opening");
    else if (stopped)
        h.status = stoppedName + QStringLiteral(" · not answering");
    else if (!s.haveChosen)
        h.status = QStringLiteral("No camera attached to this computer");
    else if (s.live)
        h.status = name + (s.silent ? QStringLiteral(" · waiting for it to answer") : QStringLiteral(" · ready"));
    else
        h.status = name + QStringLiteral(" · not plugged into this computer");

    if (opening)
        h.second = s.silent ? QStringLiteral("Waiting for the camera to answer, which can take up to 30 seconds")
                            : QStringLiteral("Opening the camera…");
    else if (stopped)
        h.second = stoppedName + QStringLiteral(" has stopped answering - unplug its cable and plug it back in");
    else if (s.live)
        h.second = s.silent         ? QStringLiteral("Waiting for ") + name + QStringLiteral(" to answer…")
                   : s.command == 1 ? QStringLiteral("Taking a photo…")
                   : s.command == 2 ? QStringLiteral("Focusing…")
                                    : QStringLiteral("Ready");
    else
        h.second = QStringLiteral("No camera connected");
    return h;
}

QString notPluggedText(uint64_t photos)
{
    QString text = QStringLiteral("Connect it over USB to take its photos in here.");
    // The second sentence is added only when photos exist, in the singular for exactly one.
    if (photos > 0)
        text += QStringLiteral(" Its ") + withThousands(photos) +
                (photos == 1 ? QStringLiteral(" photo is") : QStringLiteral(" photos are")) +
                QStringLiteral(" in Photos.");
    return text;
}

QString stageCaption(uint64_t count, bool sessionCurrent)
{
    const QString scope = sessionCurrent ? QStringLiteral("in this session") : QStringLiteral("since Quorin opened");
    if (count == 0)
        return QStringLiteral("No photos ") + scope + QStringLiteral(" yet");
    return withThousands(count) + (count == 1 ? QStringLiteral(" photo ") : QStringLiteral(" photos ")) + scope;
}

// Only "done" sources whose key is "camera:" plus the tethered id count. If several of them match,
// the last one's count is used rather than a sum. An empty tethered id always gives 0.
uint64_t newPhotosOnCard(const std::vector<ImportSourceRow>& sources, const std::string& tetheredId)
{
    if (tetheredId.empty())
        return 0;
    const std::string key = "camera:" + tetheredId;
    uint64_t count = 0;
    for (const ImportSourceRow& source : sources)
        if (source.source == key && source.state == "done")
            count = source.newObjects;
    return count;
}

QString newPhotosLinkText(uint64_t count)
{
    // The singular form is used only for 1; a count of 0 reads "0 new photos on the card".
    if (count == 1)
        return QStringLiteral("1 new photo on the card");
    return withThousands(count) + QStringLiteral(" new photos on the card");
}

// Ends each field with the ASCII unit separator and each row with the record separator. This keeps
// ["ab","c"] and ["a","bc"] from producing the same key.
void rowsKey(std::string& key, const zq::QueryRows& rows)
{
    for (const zq::QueryRow& row : rows) {
        for (const std::string& field : row) {
            key += field;
            key += '\x1f';
        }
        key += '\x1e';
    }
}

// Packs every input the card column depends on into one string, so equal keys mean nothing to
// rebuild. The fixed fields come first, separated by "|".
std::string cameraCardKey(const CameraCardInputs& in)
{
    std::string key = in.chosenId + "|" + in.tetheredId + "|" + (in.formOpen ? "form" : "") + "|" +
                      (in.tagsOpen ? "tags" : "") + "|" + std::to_string(in.newPhotos) + "|";
    // A null pointer adds nothing, so an absent list and an empty list produce the same key.
    for (const zq::QueryRows* rows : {in.cameras, in.current, in.sessions, in.addable})
        if (rows)
            rowsKey(key, *rows);
    if (in.properties)
        for (const zq::kit::CameraPropertyView& p : *in.properties) {
            // Each property adds key=value, a separator, w or - for settable, and then each choice
            // value followed by a comma.
            key += p.key + "=" + p.value + '\x1f' + (p.settable ? "w" : "-");
            for (const zq::kit::CameraPropertyChoice& choice : p.choices)
                key += choice.value + ",";
            key += '\x1e';
        }
    return key;
}

} // namespace quorin
