// A simulated PTP camera body, written from ISO 15740 and the USB Still Image class rather than
// from our session or drivers: it holds the body's state and answers whole transactions. The
// body is shared by the test thread and a device thread; every member is guarded by m_mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/byte_writer.h"

namespace zqtest {

// ISO 15740 codes the simulator speaks; named here so that tests read as the standard does.
namespace ptpcode {
constexpr uint16_t OK = 0x2001, GeneralError = 0x2002, SessionNotOpen = 0x2003, InvalidTransactionID = 0x2004,
                   OperationNotSupported = 0x2005, ParameterNotSupported = 0x2006, IncompleteTransfer = 0x2007,
                   InvalidStorageID = 0x2008, InvalidObjectHandle = 0x2009, DevicePropNotSupported = 0x200A,
                   InvalidObjectFormatCode = 0x200B, StoreFull = 0x200C, AccessDenied = 0x200F,
                   NoThumbnailPresent = 0x2010, SpecificationByFormatUnsupported = 0x2014, DeviceBusy = 0x2019,
                   InvalidParentObject = 0x201A, InvalidDevicePropFormat = 0x201B, InvalidDevicePropValue = 0x201C,
                   InvalidParameter = 0x201D, SessionAlreadyOpen = 0x201E;
constexpr uint16_t GetDeviceInfo = 0x1001, OpenSession = 0x1002, CloseSession = 0x1003, GetStorageIDs = 0x1004,
                   GetStorageInfo = 0x1005, GetNumObjects = 0x1006, GetObjectHandles = 0x1007, GetObjectInfo = 0x1008,
                   GetObject = 0x1009, GetThumb = 0x100A, DeleteObject = 0x100B, InitiateCapture = 0x100E,
                   GetDevicePropDesc = 0x1014, GetDevicePropValue = 0x1015, SetDevicePropValue = 0x1016,
                   GetPartialObject = 0x101B;
constexpr uint16_t EvObjectAdded = 0x4002, EvObjectRemoved = 0x4003, EvDevicePropChanged = 0x4006, EvStoreFull = 0x400A,
                   EvCaptureComplete = 0x400D;
constexpr uint16_t FmtUndefined = 0x3000, FmtAssociation = 0x3001, FmtScript = 0x3002, FmtText = 0x3004,
                   FmtAvi = 0x300A, FmtExifJpeg = 0x3801, FmtTiff = 0x380D;
constexpr uint16_t AssocGenericFolder = 0x0001;
} // namespace ptpcode

// A property value as the wire holds it: integers (a scalar is one element; 128-bit types take
// two elements per value, low half first; signed types keep two's complement) or a text.
struct SimValue {
    std::vector<uint64_t> numbers;
    std::u16string text;

    static SimValue num(uint64_t v) { return SimValue{{v}, {}}; }
    static SimValue signedNum(int64_t v) { return SimValue{{static_cast<uint64_t>(v)}, {}}; }
    static SimValue str(std::u16string t) { return SimValue{{}, std::move(t)}; }
    bool operator==(const SimValue&) const = default;
};

struct SimRange {
    SimValue minimum, maximum, step;
};

struct SimProperty {
    uint16_t code = 0;
    uint16_t dataType = 0;
    bool writable = true;
    SimValue factoryDefault;
    SimValue current;
    // No form, a range (integer scalars only) or an enumeration.
    std::variant<std::monostate, SimRange, std::vector<SimValue>> form;
};

struct SimStorage {
    uint32_t id = 0;
    uint16_t storageType = 0x0004;    // removable RAM (a card)
    uint16_t filesystemType = 0x0002; // generic hierarchical
    uint16_t accessCapability = 0x0000;
    uint64_t maxCapacity = 32ull << 30;
    uint64_t freeSpace = 16ull << 30;
    uint32_t freeImages = 1000;
    std::u16string description = u"SD";
    std::u16string volumeLabel;
};

// An object's content: bytes held, or `size` bytes of a pattern made on demand, so that a large
// object costs nothing until it is read.
struct SimContent {
    std::shared_ptr<const Blob> bytes;
    uint64_t size = 0;

    uint64_t length() const { return bytes ? bytes->size() : size; }
    static SimContent held(Blob b);
    static SimContent generated(uint64_t size) { return SimContent{nullptr, size}; }
};

struct SimObject {
    uint32_t handle = 0;
    uint32_t storageId = 0;
    uint32_t parent = 0; // 0: the storage's root
    uint16_t format = ptpcode::FmtExifJpeg;
    uint16_t associationType = 0;
    uint16_t protectionStatus = 0;
    std::u16string filename;
    std::u16string captureDate = u"20260101T120000";
    uint32_t width = 64, height = 48, bitDepth = 24;
    SimContent content;
    SimContent thumb; // length 0: no thumbnail
    uint16_t thumbFormat = ptpcode::FmtExifJpeg;
    // The ObjectCompressedSize the body claims, when not the content's length.
    std::optional<uint32_t> claimedSize;
};

class SimBodyAccess;

struct SimCommand {
    uint32_t transactionId = 0;
    uint16_t code = 0;
    std::vector<uint32_t> params;
    std::optional<Blob> dataOut; // the host's data phase
    bool wantsData = false;      // the host expects a data phase from the body
    // Set for a vendor handler only: the body it runs in, already under the body's lock.
    SimBodyAccess* body = nullptr;
};

struct SimResult {
    bool responded = true; // false: no response phase reached the host
    uint16_t code = ptpcode::OK;
    std::vector<uint32_t> params;
    bool dataSent = false;    // a data phase (possibly empty) went to the host
    uint64_t dataBytes = 0;   // bytes of it that reached the host
    bool dataComplete = true; // false: the data phase was cut
    // Set by a personality's handler that only looked: the body answers as it would without it.
    bool declined = false;
};

struct SimEvent {
    uint16_t code = 0;
    uint32_t transactionId = 0xFFFFFFFF;
    std::vector<uint32_t> params;
};

// Faults: each matches an operation (0: any) and fires `times` times (negative: always) after
// letting `skip` matching transactions pass.
struct SimFault {
    enum class Kind { Respond, NoResponse, CutData, CorruptData, Delay, Unplug };
    Kind kind = Kind::Respond;
    uint16_t operation = 0;
    int times = 1;
    int skip = 0;
    uint16_t code = ptpcode::DeviceBusy; // Respond
    uint64_t atByte = 0;                 // CutData: bytes sent before the cut; CorruptData: the byte flipped
    int64_t delayNs = 0;                 // Delay, on the body's clock

    static SimFault respond(uint16_t op, uint16_t code, int times = 1);
    static SimFault noResponse(uint16_t op, int times = 1);
    static SimFault cutData(uint16_t op, uint64_t afterBytes, int times = 1);
    static SimFault corruptData(uint16_t op, uint64_t atByte, int times = 1);
    static SimFault delay(uint16_t op, int64_t ns, int times = 1);
    // The body leaves in the middle of the operation's data phase, as an unplugged cable does.
    static SimFault unplug(uint16_t op);

private:
    static SimFault make(Kind kind, uint16_t op, int times);
};

struct SimLogEntry {
    uint32_t transactionId = 0;
    uint16_t code = 0;
    std::vector<uint32_t> params;
    uint64_t dataOutBytes = 0;
    SimResult result;
    bool faulted = false;
};

// What a vendor handler may do to the body it runs in: add, read and drop objects, queue events,
// reach properties. Valid only during the handler's call, under the body's lock.
class SimBodyAccess {
public:
    virtual ~SimBodyAccess() = default;
    // Gives the object a handle when it has none; returns the handle.
    virtual uint32_t addObject(SimObject object) = 0;
    virtual SimObject* findObject(uint32_t handle) = 0;
    virtual bool removeObject(uint32_t handle) = 0;
    virtual void queueEvent(SimEvent event) = 0;
    virtual SimProperty* findProperty(uint16_t code) = 0;
    virtual uint32_t firstStorage() = 0; // 0: none
};

// The body's clock: virtual unless a test gives another. Delay faults wait on it.
class SimClock {
public:
    virtual ~SimClock() = default;
    virtual int64_t nowNs() = 0;
    virtual void waitNs(int64_t ns) = 0;
};

class VirtualClock : public SimClock {
public:
    int64_t nowNs() override { return m_now; }
    void waitNs(int64_t ns) override { m_now += ns; }

private:
    int64_t m_now = 0;
};

// What makes one maker's body: identity, DeviceInfo extension, extra operations and properties.
// Each vendor's work adds its own record; the body treats them all alike.
struct SimPersonality {
    using Handler = std::function<SimResult(const SimCommand&, const std::function<void(std::span<const uint8_t>)>&)>;

    std::string name;
    uint16_t usbVendorId = 0;
    uint16_t usbProductId = 0;
    uint32_t vendorExtensionId = 0;
    uint16_t vendorExtensionVersion = 0;
    std::u16string vendorExtensionDesc;
    std::u16string manufacturer;
    std::u16string model;
    std::u16string deviceVersion = u"1.00";
    std::u16string serialNumber = u"SIM0001";
    // Standard operations the body does not list and refuses (a body switched off lists fewer).
    std::vector<uint16_t> withoutOperations;
    std::vector<uint16_t> extraEvents;
    std::vector<SimProperty> extraProperties;
    // Vendor operations, listed in OperationsSupported and answered by their handler (one for a
    // standard code replaces the body's own, unless it declines). Handlers run under the body's
    // lock, which is recursive: a handler may call the body's own methods.
    std::map<uint16_t, Handler> extraOperations;
};

SimPersonality standardBody();
// Standard-level parts only: identity and DeviceInfo extension of the maker.
SimPersonality fujifilmBody();
// What the Fujifilm body's shutter-count property reads.
constexpr uint64_t fujifilmShutterCount = 12345;
SimPersonality ricohBody();

// The standard properties every simulated body has, one per form and several DataTypes.
std::vector<SimProperty> standardProperties();

class SimPtpCamera {
public:
    using DataSink = std::function<void(std::span<const uint8_t>)>;

    explicit SimPtpCamera(SimPersonality personality = standardBody(), std::shared_ptr<SimClock> clock = nullptr);

    // One transaction. Data-in bytes go to `sink` in pieces; a cut phase stops early.
    SimResult transact(const SimCommand& command, const DataSink& sink);
    std::optional<SimEvent> nextEvent();

    // The body as a test shapes it.
    void addStorage(SimStorage storage);
    void removeStorage(uint32_t id);
    // Gives the object a handle when it has none; returns the handle.
    uint32_t addObject(SimObject object);
    uint32_t addFolder(uint32_t storageId, uint32_t parent, std::u16string name);
    void setProperty(SimProperty property);
    // Changes a value as the body itself would (a dial turned): queues DevicePropChanged.
    void turnDial(uint16_t code, SimValue value);
    void queueEvent(SimEvent event);
    // The object InitiateCapture makes next; by default a small JPEG on the first storage.
    void setCaptureTemplate(SimObject object);
    void setCaptureObjectsPerShot(int count);
    void inject(SimFault fault);
    void clearFaults();
    // Runs `edit` under the body's lock with the access its vendor handlers get.
    void withBody(const std::function<void(SimBodyAccess&)>& edit);
    // The standard operations the body withholds from now on (a body switched on lists them).
    void setWithoutOperations(std::vector<uint16_t> operations);
    // Transactions after the nth (counted from 1) find the body gone.
    void unplugAtTransaction(uint64_t n);
    void unplug();
    // The USB Still Image class Device Reset: the body drops its session. False once unplugged.
    bool deviceReset();

    bool unplugged() const;
    int resets() const;
    bool sessionOpen() const;
    uint32_t sessionId() const;
    std::vector<SimLogEntry> log() const;
    std::vector<uint16_t> loggedCodes() const;
    std::optional<SimValue> propertyValue(uint16_t code) const;
    std::optional<SimObject> object(uint32_t handle) const;
    size_t pendingEvents() const;
    const SimPersonality& personality() const { return m_personality; }
    SimClock& clock() { return *m_clock; }
    // The bytes GetObject sends for the object (generated content made whole), for assertions.
    Blob contentOf(uint32_t handle) const;

private:
    SimResult run(const SimCommand& command, const DataSink& sink);
    // Advances the expected id when the command carries it; false otherwise.
    bool consumeTransactionId(const SimCommand& command);
    SimResult sendData(const Blob& payload, const DataSink& sink);
    SimResult sendContent(const SimContent& content, uint64_t offset, uint64_t length, const DataSink& sink);
    std::optional<SimFault> takeFault(uint16_t operation);
    std::vector<uint16_t> operationsSupported() const;
    SimProperty* findProperty(uint16_t code);
    Blob deviceInfo() const;
    Blob objectInfo(const SimObject& o) const;
    Blob propDesc(const SimProperty& p) const;
    SimResult capture(const SimCommand& command);
    SimResult setPropValue(const SimCommand& command);
    SimResult objectHandles(const SimCommand& command, const DataSink& sink);
    class Access;

    mutable std::recursive_mutex m_mutex;
    SimPersonality m_personality;
    std::shared_ptr<SimClock> m_clock;
    std::vector<SimStorage> m_storages;
    std::map<uint32_t, SimObject> m_objects;
    std::map<uint16_t, SimProperty> m_properties;
    std::deque<SimEvent> m_events;
    std::vector<SimFault> m_faults;
    std::vector<SimLogEntry> m_log;
    std::optional<SimObject> m_captureTemplate;
    int m_objectsPerShot = 1;
    uint32_t m_nextHandle = 1;
    uint32_t m_sessionId = 0; // 0: no session
    uint32_t m_expectedTransaction = 0;
    uint64_t m_transactions = 0;
    uint64_t m_unplugAt = 0;
    bool m_unplugged = false;
    int m_resets = 0;
    // Fault state of the transaction in flight.
    std::optional<SimFault> m_dataFault;
};

// The bytes of a PTP DataType value the body would send, for raw tests; none for a kind that does
// not fit the DataType.
std::optional<Blob> simEncodeValue(uint16_t dataType, const SimValue& value);

} // namespace zqtest
