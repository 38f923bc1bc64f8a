// A simulated Sigma body in Camera Control mode, from the published layouts of Sigma's datasets,
// not from our driver. Its state is shared by the test thread and the device thread (through the
// body's handlers) and guarded by its own mutex, always taken after the body's.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/sim_ptp_camera.h"

namespace zqtest {

namespace sigmacode {
constexpr uint16_t GetDataGroup1 = 0x9012, GetDataGroup2 = 0x9013, GetDataGroup3 = 0x9014, GetDataGroup4 = 0x9023,
                   GetDataGroup5 = 0x9027, SetDataGroup1 = 0x9016, SetDataGroup2 = 0x9017, SetDataGroup3 = 0x9018,
                   SetDataGroup4 = 0x9024, SetDataGroup5 = 0x9028, GetCaptStatus = 0x9015, SnapCommand = 0x901B,
                   ClearImageDBSingle = 0x901C, GetPicture = 0x9022, GetCamStatus2 = 0x902C, GetPictFileInfo2 = 0x902D,
                   CloseApplication = 0x902F, GetIfd9030 = 0x9030, GetIfd9031 = 0x9031, SetIfd9032 = 0x9032,
                   GetStillCine = 0x9033, SetStillCine = 0x9034, ConfigApi = 0x9035, GetCamOpPermission = 0x9039,
                   SetCamOpPermission = 0x903A;
} // namespace sigmacode

// One IFD entry as the body sends it: a TIFF type and its values, or a text for type 2.
struct SimIfdValue {
    uint16_t type = 3;
    std::vector<int64_t> values;
    std::string text;
};

// Bytes from hex text such as "02 01 02 05" (spaces ignored), for golden fixtures.
Blob sigmaHex(std::string_view text);

// Encoders of the body's side, from the dataset layouts.
Blob simSigmaBlock(std::span<const uint8_t> payload);
// An IFD block: length, count, entries, 0, out-of-line values, checksum.
Blob simSigmaIfd(const std::map<uint16_t, SimIfdValue>& entries);
Blob simSigmaDataGroup(int group, uint16_t present, const std::array<uint64_t, 16>& values);
// A listing of files; record-relative text offsets when `relative`, else from the data start.
struct SimSigmaFile;
Blob simSigmaPictFileInfo2(const std::vector<SimSigmaFile>& files, bool relative);

// A file of a frame, as the body lists it and sends it.
struct SimSigmaFile {
    std::string name; // empty: the body lists no name
    std::string extension;
    uint32_t address = 0; // 0: the body gives one
    Blob content;
    uint16_t width = 6000, height = 4000;
    // The next reads of this file, whatever the offset: busy answers first, then errors.
    int busyReads = 0;
    int failedReads = 0;
    // Every read answers a chunk of no data that says more follows.
    bool stalls = false;
};

struct SimSigmaFrame {
    uint16_t status = 0;
    uint8_t destination = 0;
    // Statuses still to come, one per CamStatus2 poll.
    std::vector<uint16_t> script;
    std::vector<SimSigmaFile> files;
};

class SimSigmaBody {
public:
    SimSigmaBody();

    // The personality over this state; the body keeps a shared reference in its handlers.
    static SimPersonality personality(const std::shared_ptr<SimSigmaBody>& body, std::u16string model = u"fp");

    // What the next SnapCommand makes: statuses after the shot and the files of the frame.
    void setShot(std::vector<uint16_t> script, std::vector<SimSigmaFile> files, uint8_t destination = 2);
    // The photographer shoots on the body: a frame that is ready at once.
    uint8_t shootOnBody(std::vector<SimSigmaFile> files, uint8_t destination = 3);
    // Puts a frame straight into the database at the tail.
    uint8_t addFrame(SimSigmaFrame frame);
    void setDatabase(uint8_t head, uint8_t tail);
    void setField(int group, int field, uint64_t value);
    void clearField(int group, int field);
    std::optional<uint64_t> field(int group, int field) const;
    // Writes of this field are answered OK and not kept.
    void ignoreWrites(int group, int field);
    void setOffered(uint16_t tag, SimIfdValue value);
    void setOpPermission(uint8_t value);
    uint8_t opPermission() const;
    void setStillCine(uint8_t mode, bool switchable = true);
    uint8_t stillCine() const;
    void setStalled(bool stalled);
    void setRelativeNames(bool relative);
    void refuseConfigApi(bool refuse);
    uint8_t focusMode() const;
    std::vector<uint8_t> cleared() const;
    std::optional<SimSigmaFrame> frame(uint8_t id) const;
    size_t frames() const;
    uint8_t head() const;
    uint8_t tail() const;
    // Lists the next CamStatus2 change for an ImageID as given (e.g. one past 255).
    void reportChange(uint16_t imageId);
    // A JPEG and a DNG named SDIMnnnn, their content a pattern of `bytes` bytes each.
    static std::vector<SimSigmaFile> dngAndJpeg(int number, size_t bytes = 4096);

private:
    friend struct SimSigmaHandlers;
    SimResult answer(const SimCommand& c, const SimPtpCamera::DataSink& sink);
    void advance();
    void clearFrame(uint8_t id);
    uint8_t assignAddresses(SimSigmaFrame& frame);
    const SimSigmaFrame* listedFrame() const;

    mutable std::mutex m_mutex;
    std::array<std::array<uint64_t, 16>, 5> m_values{};
    std::array<uint16_t, 5> m_present{};
    std::set<std::pair<int, int>> m_ignored;
    std::map<uint16_t, SimIfdValue> m_offered;
    uint8_t m_focus = 2;
    uint8_t m_opPermission = 0;
    uint8_t m_stillCine = 1;
    bool m_cineSwitchable = true;
    bool m_stalled = false;
    bool m_relativeNames = false;
    bool m_refuseConfig = false;
    uint8_t m_head = 0;
    uint8_t m_tail = 0;
    std::map<uint8_t, SimSigmaFrame> m_frames;
    std::vector<uint16_t> m_changed;
    std::vector<uint16_t> m_changedOps;
    std::vector<uint16_t> m_shotScript = {2, 5};
    std::vector<SimSigmaFile> m_shotFiles;
    uint8_t m_shotDestination = 2;
    int m_shots = 0;
    uint32_t m_nextAddress = 0x00100000;
    std::vector<uint8_t> m_cleared;
};

// The personality with every vendor operation recorded, data phase included, before the body
// answers it. `sent` is written on the device thread: read it when no transaction runs.
SimPersonality recordedSigma(const std::shared_ptr<SimSigmaBody>& body, std::vector<SimCommand>& sent);

} // namespace zqtest
