// The simulated Nikon body: its identity, properties and vendor operations. Facts used: Nikon's
// VendorExtensionID 10; the operations InitiateCaptureRecInSdram 0x90C0 (parameter 0xFFFFFFFF),
// AfDrive 0x90C1, ChangeCameraMode 0x90C2, DeleteImagesInSdram 0x90C3 (a handle, 0 for all),
// GetEvent 0x90C7 (data: UINT16 count, then UINT16 code and UINT32 parameter per event),
// DeviceReady 0x90C8 (DeviceBusy while working, OutOfFocus 0xA002 when focus failed) and
// InitiateCaptureRecInMedia 0x9207 (AF parameter, then media: 0 card, 1 memory); the events
// ObjectAddedInSdram 0xC101 and CaptureCompleteRecInSdram 0xC102; the properties RecordingMedia
// 0xD10B, ApplicationMode 0xD1F0 and the standard CompressionSetting and ImageSize.
#include "support/sim_ptp_nikon.h"

#include <algorithm>

#include "support/camera_files.h"
#include "support/jpeg_builder.h"

namespace zqtest {

namespace {

namespace nc = nikoncode;

// Builds a response that has only a code: it carries no data phase and no parameters, and every
// other field keeps SimResult's defaults.
SimResult reply(uint16_t code)
{
    SimResult r;
    r.code = code;
    return r;
}

ExifSpec nikonExif()
{
    ExifSpec exif;
    exif.make = "NIKON CORPORATION";
    exif.model = "NIKON Z 6";
    return exif;
}

// The JPEG is built on first use and held in a function-local static, so every later call returns
// the same 64x48 blob.
const Blob& shotJpeg()
{
    static const Blob jpeg = buildCameraJpeg(nikonExif(), encodeJpeg(64, 48));
    return jpeg;
}

// The NEF is built once in the same way: a TIFF-structured raw with one embedded 64x48 JPEG
// preview and 2048 raw bytes, sharing the JPEG's Exif make and model.
const Blob& shotNef()
{
    static const Blob nef = [] {
        RawSpec raw;
        raw.exif = nikonExif();
        raw.subIfdJpegs = {encodeJpeg(64, 48)};
        raw.rawBytes = 2048;
        return buildTiffRaw(raw);
    }();
    return nef;
}

std::u16string shotName(uint32_t number, const char* extension)
{
    // Adding 10000 and dropping the first character gives four zero-padded digits. Shot 7 gives
    // "0007" (DSC_0007), and shot 12345 wraps to "2345". Each char is widened one by one, which
    // works because the name is plain ASCII.
    std::string digits = std::to_string(10000 + number % 10000).substr(1);
    std::string name = "DSC_" + digits + "." + extension;
    return std::u16string(name.begin(), name.end());
}

bool isRawJpeg(uint64_t compression)
{
    // Only CompressionSetting 8 to 0x0D count as NEF plus JPEG here. 7 (NEF alone) and 6 (TIFF)
    // fall outside this range.
    return compression >= 8 && compression <= 0x0D;
}

// The files of one shot, in the order the body sends them; handles left to the body.
std::vector<SimObject> shotFiles(SimNikonState& s, uint64_t compression, uint32_t storageId)
{
    // The number is incremented before naming, so the first shot is 1, and the JPEG and NEF of one
    // shot share it. The NEF is copied from the JPEG, so it keeps the same storage, date and
    // dimensions.
    const uint32_t number = ++s.shotNumber;
    SimObject jpeg;
    jpeg.storageId = storageId;
    jpeg.format = ptpcode::FmtExifJpeg;
    jpeg.filename = shotName(number, "JPG");
    jpeg.captureDate = u"20260101T120000";
    jpeg.width = 64;
    jpeg.height = 48;
    jpeg.content = SimContent::held(shotJpeg());
    SimObject nef = jpeg;
    nef.format = nc::FmtNef;
    nef.filename = shotName(number, "NEF");
    nef.content = SimContent::held(shotNef());
    if (compression == nc::Nef)
        return {nef};
    // Any value that is neither NEF nor NEF+JPEG gives the JPEG alone, TIFF included.
    if (!isRawJpeg(compression))
        return {jpeg};
    return s.jpegFirst ? std::vector<SimObject>{jpeg, nef} : std::vector<SimObject>{nef, jpeg};
}

uint64_t currentCompression(SimBodyAccess& body)
{
    const SimProperty* p = body.findProperty(nc::CompressionSetting);
    // Falls back to JpegFine when the property is missing or its current value is not exactly one
    // number.
    return p && p->current.numbers.size() == 1 ? p->current.numbers[0] : nc::JpegFine;
}

// A capture into memory (toCard false) or onto the card: the files of every shot of the burst.
SimResult shoot(SimBodyAccess& body, SimNikonState& s, bool toCard, uint32_t transactionId)
{
    // A capture is refused while an earlier capture or focus run is still counting down its busy
    // polls. So the host must poll DeviceReady until it stops answering busy before it starts
    // another capture.
    if (s.neverReady || s.busyLeft > 0)
        return reply(ptpcode::DeviceBusy);
    const uint64_t compression = currentCompression(body);
    const uint32_t card = body.firstStorage();
    if (toCard && card == 0)
        return reply(0x2013); // StoreNotAvailable
    for (int shot = 0; shot < s.shotsPerCapture; ++shot) {
        // Card captures announce each object with the standard ObjectAdded event, tagged with this
        // transaction id. Memory captures add the handle to the memory list and to the Nikon event
        // list instead, and the host sees those only through GetEvent.
        for (SimObject& file : shotFiles(s, compression, toCard ? card : 0)) {
            const uint32_t handle = body.addObject(std::move(file));
            if (toCard) {
                body.queueEvent(SimEvent{ptpcode::EvObjectAdded, transactionId, {handle}});
            } else {
                s.memory.push_back(handle);
                s.events.push_back(SimEvent{nc::EvObjectAddedInSdram, 0xFFFFFFFF, {handle}});
            }
        }
    }
    if (!toCard)
        s.events.push_back(SimEvent{nc::EvCaptureCompleteRecInSdram, 0xFFFFFFFF, {0}});
    // Starts the countdown that DeviceReady works through. With busyPolls 2, the next two
    // DeviceReady calls answer busy.
    s.busyLeft = s.busyPolls;
    return reply(ptpcode::OK);
}

SimResult deviceReady(SimNikonState& s)
{
    // Every call is counted, including the ones that answer busy.
    ++s.deviceReadyCalls;
    if (s.neverReady)
        return reply(ptpcode::DeviceBusy);
    if (s.busyLeft > 0) {
        --s.busyLeft;
        return reply(ptpcode::DeviceBusy);
    }
    // The final answer is delivered once and then reset to OK. A test's OutOfFocus therefore
    // applies to a single capture or focus run.
    const uint16_t answer = s.finalAnswer;
    s.finalAnswer = ptpcode::OK;
    return reply(answer);
}

SimResult getEvent(SimNikonState& s, const SimPtpCamera::DataSink& sink)
{
    // Writes a little-endian list: a u16 count, then for each event a u16 code and its first
    // parameter as u32 (0 if it has none). Two events give 2 + 2 × 6 = 14 bytes. The list is
    // emptied afterwards, so each event is read only once.
    ByteWriter w(zq::Endian::Little);
    w.u16(static_cast<uint16_t>(s.events.size()));
    for (const SimEvent& e : s.events)
        w.u16(e.code).u32(e.params.empty() ? 0 : e.params[0]);
    s.events.clear();
    const Blob data = w.take();
    sink(data);
    SimResult r = reply(ptpcode::OK);
    r.dataSent = true;
    r.dataBytes = data.size();
    return r;
}

SimResult deleteInMemory(SimBodyAccess& body, SimNikonState& s, uint32_t handle)
{
    // Counts every delete request, including the ones that fail.
    ++s.deletes;
    if (handle == 0) {
        for (uint32_t h : s.memory)
            body.removeObject(h);
        s.memory.clear();
        return reply(ptpcode::OK);
    }
    auto it = std::find(s.memory.begin(), s.memory.end(), handle);
    // Only handles in the memory list can be deleted. A handle that was captured to the card, or
    // already deleted, is refused.
    if (it == s.memory.end())
        return reply(ptpcode::InvalidObjectHandle);
    s.memory.erase(it);
    body.removeObject(handle);
    return reply(ptpcode::OK);
}

uint32_t param(const SimCommand& c, size_t i)
{
    // A missing parameter reads as 0. So DeleteImagesInSdram sent without a parameter deletes
    // everything, and InitiateCaptureRecInMedia sent without a second parameter shoots to the
    // card.
    return i < c.params.size() ? c.params[i] : 0;
}

} // namespace

SimNikonBody nikonBody(const std::vector<uint16_t>& without)
{
    // The state is shared between the handlers, which capture it, and the returned SimNikonBody,
    // so tests can reshape the body while the driver runs.
    auto state = std::make_shared<SimNikonState>();
    SimPersonality p;
    p.name = "nikon";
    p.usbVendorId = 0x04B0;
    p.usbProductId = 0x0443;
    p.vendorExtensionId = 0x0000000A;
    p.vendorExtensionVersion = 100;
    p.vendorExtensionDesc = u"microsoft.com: 1.0;";
    p.manufacturer = u"Nikon Corporation";
    p.model = u"Z 6";
    p.serialNumber = u"6001234";
    p.extraEvents = {nc::EvObjectAddedInSdram, nc::EvCaptureCompleteRecInSdram};

    using V = SimValue;
    p.extraProperties.push_back(
        {nc::RecordingMedia, 0x0002, true, V::num(0), V::num(0), std::vector<V>{V::num(0), V::num(1)}});
    p.extraProperties.push_back(
        {nc::ApplicationMode, 0x0002, true, V::num(0), V::num(0), std::vector<V>{V::num(0), V::num(1)}});
    // CompressionSetting offers every value from 0 to 0x0D and starts at JpegFine, so a test can
    // pick any of the header's compression values.
    p.extraProperties.push_back({nc::CompressionSetting, 0x0002, true, V::num(nc::JpegFine), V::num(nc::JpegFine), [] {
                                     std::vector<V> all;
                                     for (uint64_t v = 0; v <= 0x0D; ++v)
                                         all.push_back(V::num(v));
                                     return all;
                                 }()});
    p.extraProperties.push_back({nc::ImageSize, 0xFFFF, true, V::str(u"6048x4024"), V::str(u"6048x4024"),
                                 std::vector<V>{V::str(u"6048x4024"), V::str(u"4528x3016"), V::str(u"3024x2016")}});

    // Wraps a handler so that it runs with the state's mutex held and receives the state by
    // reference. The handlers themselves run under the body's lock, which keeps the header's lock
    // order.
    auto locked = [state](auto f) {
        return [state, f](const SimCommand& c, const SimPtpCamera::DataSink& sink) {
            std::lock_guard lock(state->mutex);
            return f(c, sink, *state);
        };
    };
    using Sink = SimPtpCamera::DataSink;
    std::map<uint16_t, SimPersonality::Handler> ops;
    ops[nc::InitiateCaptureRecInSdram] = locked(
        [](const SimCommand& c, const Sink&, SimNikonState& s) { return shoot(*c.body, s, false, c.transactionId); });
    ops[nc::InitiateCaptureRecInMedia] = locked([](const SimCommand& c, const Sink&, SimNikonState& s) {
        // The media is the second parameter, index 1. Values above 1 are refused before anything
        // is shot.
        const uint32_t media = param(c, 1);
        if (media > 1)
            return reply(ptpcode::InvalidParameter);
        return shoot(*c.body, s, media == 0, c.transactionId);
    });
    ops[nc::AfDrive] = locked([](const SimCommand&, const Sink&, SimNikonState& s) {
        if (s.neverReady || s.busyLeft > 0)
            return reply(ptpcode::DeviceBusy);
        // Focusing starts the same busy countdown as a capture, so DeviceReady polls after AF
        // answer busy first and then the final answer.
        s.busyLeft = s.busyPolls;
        return reply(ptpcode::OK);
    });
    ops[nc::ChangeCameraMode] =
        locked([](const SimCommand&, const Sink&, SimNikonState&) { return reply(ptpcode::OK); });
    ops[nc::DeleteImagesInSdram] = locked(
        [](const SimCommand& c, const Sink&, SimNikonState& s) { return deleteInMemory(*c.body, s, param(c, 0)); });
    ops[nc::GetEvent] = locked([](const SimCommand&, const Sink& sink, SimNikonState& s) { return getEvent(s, sink); });
    ops[nc::DeviceReady] = locked([](const SimCommand&, const Sink&, SimNikonState& s) { return deviceReady(s); });
    // Operations are erased after they are all registered, so a test can model a body that lacks
    // one of them. A code that is not present is simply ignored.
    for (uint16_t code : without)
        ops.erase(code);
    p.extraOperations = std::move(ops);
    return SimNikonBody{std::move(p), std::move(state)};
}

std::vector<uint32_t> nikonShootIntoMemory(SimPtpCamera& body, SimNikonState& state, int shots)
{
    std::vector<uint32_t> handles;
    // Takes the state's mutex inside withBody, matching the handlers' order of body lock first,
    // state mutex second. It skips the busy checks, does not start a countdown and ignores
    // shotsPerCapture: each shot adds one or two files, depending on the compression.
    body.withBody([&](SimBodyAccess& access) {
        std::lock_guard lock(state.mutex);
        const uint64_t compression = currentCompression(access);
        for (int shot = 0; shot < shots; ++shot) {
            for (SimObject& file : shotFiles(state, compression, 0)) {
                const uint32_t handle = access.addObject(std::move(file));
                state.memory.push_back(handle);
                state.events.push_back(SimEvent{nikoncode::EvObjectAddedInSdram, 0xFFFFFFFF, {handle}});
                handles.push_back(handle);
            }
        }
        state.events.push_back(SimEvent{nikoncode::EvCaptureCompleteRecInSdram, 0xFFFFFFFF, {0}});
    });
    return handles;
}

} // namespace zqtest
