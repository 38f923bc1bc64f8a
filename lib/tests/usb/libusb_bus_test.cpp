// The real libusb path without hardware: umockdev emulates sysfs, uevents and device nodes, and
// an ioctl handler plays usbfs in front of the simulated camera, so LibusbBus lists, watches, opens
// and moves PTP through libusb as on a real bus. Each test runs itself again under umockdev's
// preload library; the testbed belongs to the test thread, the handler to umockdev's worker.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "camera/ptp/camera_ptp_driver.h"
#include "support/log_capture.h"
#include "support/ptp_profiles_fixture.h"
#include "support/sim_usb_camera.h"
#include "transport/usb_backend.h"
#include "usb/usb_device.h"
#include "usb/usb_executor.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

bool underUmockdev()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::string(preload).find("libumockdev-preload") != std::string::npos;
}

// Runs the current test alone in a child under umockdev's preload, with `extra` in its
// environment; its exit status (0: passed).
int rerunUnderUmockdev(const std::vector<std::string>& extra = {})
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"))
        asan += std::string(":") + old;
    // GLib keeps a few type and thread allocations for the life of the process. A file of this
    // process's own: tests run side by side would truncate a shared one under a child reading it.
    const std::string suppressions = ::testing::TempDir() + "umockdev_lsan." + std::to_string(getpid()) + ".supp";
    if (FILE* f = std::fopen(suppressions.c_str(), "w")) {
        std::fputs("leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libumockdev\n", f);
        std::fclose(f);
    }
    std::string lsan = "LSAN_OPTIONS=suppressions=" + suppressions;
    if (const char* old = std::getenv("LSAN_OPTIONS"))
        lsan += std::string(":") + old;
    std::vector<std::string> env = {asan, lsan, "LD_PRELOAD=libumockdev-preload.so.0"};
    env.insert(env.end(), extra.begin(), extra.end());
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("ASAN_OPTIONS=") && !entry.starts_with("LSAN_OPTIONS=") &&
            !entry.starts_with("LD_PRELOAD="))
            env.emplace_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::vector<char*> argv = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    pid_t child = 0;
    const bool spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
    int status = 0;
    const bool exited = spawned && waitpid(child, &status, 0) == child && WIFEXITED(status);
    std::remove(suppressions.c_str());
    return exited ? WEXITSTATUS(status) : -1;
}

// Runs the rest of the test only in the child under the preload; the parent checks its outcome.
#define RUN_UNDER_UMOCKDEV()                                                                         \
    if (!underUmockdev()) {                                                                          \
        EXPECT_EQ(rerunUnderUmockdev(), 0) << "the test under umockdev failed; its output is above"; \
        return;                                                                                      \
    }

// A device as sysfs shows it: its descriptors, bus and device numbers, and its node.
struct Testbed {
    UMockdevTestbed* bed = umockdev_testbed_new();
    ~Testbed() { g_object_unref(bed); }

    // A camera with a Still Image interface (bulk in and out, interrupt in), or another kind
    // of device when `interfaceClass` says so; its node has `mode` and no ioctl handler.
    std::string add(int devnum, uint8_t interfaceClass, mode_t mode)
    {
        std::vector<uint8_t> d = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0xEA, 0x0D, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 1};
        const std::vector<uint8_t> config = {9,    2,    39,   0,    1,    1,
                                             0,    0xC0, 50, // configuration
                                             9,    4,    0,    0,    3,    interfaceClass,
                                             1,    1,    0, // interface 0
                                             7,    5,    0x81, 2,    0x00, 0x02,
                                             0,    7,    5,    0x02, 2,    0x00,
                                             0x02, 0, // bulk in, bulk out
                                             7,    5,    0x83, 3,    8,    0,
                                             10}; // interrupt in
        d.insert(d.end(), config.begin(), config.end());
        const std::string num = std::to_string(devnum);
        char devnum3[4];
        std::snprintf(devnum3, sizeof devnum3, "%03d", devnum);
        const std::string node = std::string("/dev/bus/usb/001/") + devnum3;
        gchar* sys = umockdev_testbed_add_device(bed, "usb", ("usb1-" + num).c_str(), nullptr, "busnum", "1", "devnum",
                                                 num.c_str(), "speed", "480", "bConfigurationValue", "1", nullptr,
                                                 "BUSNUM", "001", "DEVNUM", devnum3, "DEVNAME", node.c_str(), "DEVTYPE",
                                                 "usb_device", nullptr);
        umockdev_testbed_set_attribute_binary(bed, sys, "descriptors", d.data(), static_cast<gint>(d.size()));
        const std::string root = umockdev_testbed_get_root_dir(bed);
        const std::string file = root + node;
        ::mkdir((root + "/dev").c_str(), 0755);
        ::mkdir((root + "/dev/bus").c_str(), 0755);
        ::mkdir((root + "/dev/bus/usb").c_str(), 0755);
        ::mkdir((root + "/dev/bus/usb/001").c_str(), 0755);
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, mode);
        ::close(fd);
        ::chmod(file.c_str(), mode);
        std::string path = sys;
        g_free(sys);
        return path;
    }
    void arrive(const std::string& sys) { umockdev_testbed_uevent(bed, sys.c_str(), "add"); }
    // The node's ioctls go to `handler` from now on.
    bool attach(int devnum, UMockdevIoctlBase* handler)
    {
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
        GError* error = nullptr;
        const bool ok = umockdev_testbed_attach_ioctl(bed, node, handler, &error);
        g_clear_error(&error);
        return ok;
    }
    void leave(const std::string& sys)
    {
        umockdev_testbed_uevent(bed, sys.c_str(), "remove");
        umockdev_testbed_remove_device(bed, sys.c_str());
    }
};

// The kernel's usbfs for one emulated node, answered from a simulated camera: URBs wait as
// submitted and complete when reaped once the camera has their bytes; a discarded one comes back
// unlinked. umockdev's worker thread alone calls it; the camera has its own lock.
class UsbfsCamera {
public:
    explicit UsbfsCamera(std::shared_ptr<zqtest::SimUsbCamera> camera)
        : m_camera(std::move(camera)), m_handler(umockdev_ioctl_base_new())
    {
        g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&UsbfsCamera::onIoctl), this);
    }
    ~UsbfsCamera()
    {
        for (Urb& u : m_urbs) {
            g_object_unref(u.urb);
            g_object_unref(u.buffer);
        }
        g_object_unref(m_handler);
    }
    UMockdevIoctlBase* handler() { return m_handler; }
    // Claims are refused as when another program (or a kernel driver) holds the interface.
    bool claimHeld = false;

private:
    struct Urb {
        UMockdevIoctlData* urb;
        UMockdevIoctlData* buffer;
        bool discarded = false;
    };

    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<UsbfsCamera*>(self)->handle(client);
    }

    gboolean handle(UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        // The ioctl's argument as passed: a pointer into the client, followed with resolve().
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* error = nullptr;
        auto pointee = [&](size_t size) {
            UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, size, &error);
            g_clear_error(&error);
            return d;
        };
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            const uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            UMockdevIoctlData* out = pointee(sizeof caps);
            if (out)
                std::memcpy(out->data, &caps, sizeof caps);
            umockdev_ioctl_client_complete(client, out ? 0 : -1, out ? 0 : EFAULT);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM: // libusb's claim when it may detach a kernel driver
            umockdev_ioctl_client_complete(client, claimHeld ? -1 : 0, claimHeld ? EBUSY : 0);
            return TRUE;
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_SETCONFIGURATION:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:
            umockdev_ioctl_client_complete(client, -1, ENODATA); // no kernel driver holds it
            return TRUE;
        case USBDEVFS_CLEAR_HALT: {
            unsigned int endpoint = 0;
            if (UMockdevIoctlData* in = pointee(sizeof endpoint))
                std::memcpy(&endpoint, in->data, sizeof endpoint);
            m_camera->clearHalt(static_cast<uint8_t>(endpoint));
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_SUBMITURB: {
            UMockdevIoctlData* urbData = pointee(sizeof(usbdevfs_urb));
            const auto* urb = urbData ? reinterpret_cast<const usbdevfs_urb*>(urbData->data) : nullptr;
            UMockdevIoctlData* buffer =
                urb ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                  static_cast<gsize>(std::max(urb->buffer_length, 0)), &error)
                    : nullptr;
            g_clear_error(&error);
            if (!buffer) {
                umockdev_ioctl_client_complete(client, -1, EFAULT);
                return TRUE;
            }
            m_urbs.push_back({static_cast<UMockdevIoctlData*>(g_object_ref(urbData)), buffer});
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_DISCARDURB: {
            gulong target = 0;
            std::memcpy(&target, arg->data, std::min<size_t>(sizeof target, static_cast<size_t>(arg->data_len)));
            for (Urb& u : m_urbs)
                if (u.urb->client_addr == target)
                    u.discarded = true;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            for (auto it = m_urbs.begin(); it != m_urbs.end(); ++it) {
                if (!it->discarded && !run(*it))
                    continue;
                UMockdevIoctlData* cell = pointee(sizeof(void*)); // where the URB's address goes
                if (!cell) {
                    umockdev_ioctl_client_complete(client, -1, EFAULT);
                    return TRUE;
                }
                umockdev_ioctl_data_set_ptr(cell, 0, it->urb);
                g_object_unref(it->urb);
                g_object_unref(it->buffer);
                m_urbs.erase(it);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        default:
            return FALSE;
        }
    }

    // Runs a URB against the camera; false while it must wait for the camera's bytes.
    bool run(Urb& u)
    {
        auto* urb = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
        if (u.discarded) {
            urb->status = -ENOENT;
            urb->actual_length = 0;
            return true;
        }
        const std::span<uint8_t> bytes(u.buffer->data, static_cast<size_t>(u.buffer->data_len));
        zq::UsbTransfer t;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && bytes.size() >= 8) {
            const bool in = (bytes[0] & 0x80) != 0;
            t = in ? m_camera->classIn(bytes[1], bytes.subspan(8)) : m_camera->classOut(bytes[1], bytes.subspan(8));
        } else if (urb->type == USBDEVFS_URB_TYPE_INTERRUPT) {
            t = m_camera->interruptIn(bytes);
        } else if (urb->endpoint & 0x80) {
            t = m_camera->bulkIn(bytes);
        } else {
            t = m_camera->bulkOut(bytes);
        }
        if (t.status == zq::UsbStatus::Timeout)
            return false;
        urb->actual_length = static_cast<int>(t.transferred);
        switch (t.status) {
        case zq::UsbStatus::Ok:
            urb->status = 0;
            break;
        case zq::UsbStatus::Stall:
            urb->status = -EPIPE;
            break;
        case zq::UsbStatus::Overflow:
            urb->status = -EOVERFLOW;
            break;
        default:
            urb->status = -ENODEV;
            break;
        }
        return true;
    }

    std::shared_ptr<zqtest::SimUsbCamera> m_camera;
    UMockdevIoctlBase* m_handler;
    std::deque<Urb> m_urbs;
};

// libusb learns of uevents on a thread of its own: the listing catches up within the deadline.
std::optional<std::vector<zq::UsbDeviceInfo>> listUntil(zq::UsbBus& bus, size_t cameras)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<std::vector<zq::UsbDeviceInfo>> listed = bus.list();
    while ((!listed || listed->size() != cameras) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        listed = bus.list();
    }
    return listed;
}

// One camera on the emulated bus with usbfs played in front of it, opened through LibusbBus.
struct EmulatedCamera {
    std::shared_ptr<zqtest::SimUsbCamera> camera;
    UsbfsCamera usbfs;
    Testbed bed;
    std::unique_ptr<zq::UsbBus> bus = zq::makeLibusbBus();

    explicit EmulatedCamera(std::shared_ptr<zqtest::SimPtpCamera> body, bool claimHeld = false)
        : camera(std::make_shared<zqtest::SimUsbCamera>(std::move(body))), usbfs(camera)
    {
        usbfs.claimHeld = claimHeld;
        bed.add(2, zq::USB_CLASS_STILL_IMAGE, 0644);
        EXPECT_TRUE(bed.attach(2, usbfs.handler()));
    }
    zq::UsbOpenResult open()
    {
        const auto listed = bus->list();
        if (!listed || listed->size() != 1u)
            return {nullptr, zq::UsbStatus::Gone};
        return bus->open(listed->front().id);
    }
};

TEST(LibusbBus, ListsStillImageCamerasAsTheyArriveAndLeave)
{
    RUN_UNDER_UMOCKDEV();
    Testbed bed;
    bed.add(3, 8, 0644); // a card reader's mass storage interface: no camera
    std::unique_ptr<zq::UsbBus> bus = zq::makeLibusbBus();
    const auto before = bus->list();
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(before->empty()) << "only Still Image interfaces are cameras";

    const std::string camera = bed.add(2, zq::USB_CLASS_STILL_IMAGE, 0644);
    bed.arrive(camera);
    const auto arrived = listUntil(*bus, 1);
    ASSERT_TRUE(arrived.has_value());
    ASSERT_EQ(arrived->size(), 1u) << "the camera's arrival was not seen";
    const zq::UsbDeviceInfo& info = arrived->front();
    EXPECT_EQ(info.vendorId, 0x0DEA);
    EXPECT_EQ(info.productId, 0x0001);
    ASSERT_TRUE(info.ptp.has_value());
    EXPECT_EQ(info.ptp->bulkIn, 0x81);
    EXPECT_EQ(info.ptp->bulkOut, 0x02);
    EXPECT_EQ(info.ptp->interruptIn, 0x83);
    EXPECT_EQ(info.ptp->maxPacket, 512);
    EXPECT_NE(info.id.find("vid_0dea&pid_0001"), std::string::npos) << info.id;

    bed.leave(camera);
    const auto left = listUntil(*bus, 0);
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->empty()) << "the camera's departure was not seen";
}

// The whole road through the real libusb: open and claim, then PTP over bulk transfers and the
// interrupt endpoint, each URB answered by the simulated camera behind the emulated node.
TEST(LibusbBus, APtpSessionRunsThroughTheRealLibusb)
{
    RUN_UNDER_UMOCKDEV();
    zqtest::ScopedPtpProfiles profiles;
    auto body = std::make_shared<zqtest::SimPtpCamera>(zqtest::standardBody());
    zqtest::SimObject object;
    object.handle = 7;
    object.storageId = 0x00010001;
    object.filename = u"IMG_0007.JPG";
    object.content = zqtest::SimContent::generated(3 * 512 * 100 + 77); // many packets and a short tail
    body->addObject(object);
    EmulatedCamera emulated(body);
    const std::shared_ptr<zqtest::SimUsbCamera>& camera = emulated.camera;
    zq::UsbOpenResult opened = emulated.open();
    ASSERT_TRUE(opened.handle) << zq::usbStatusName(opened.status);
    zq::CameraPtpDriver driver(std::make_unique<zq::UsbExecutor>(std::move(opened.handle), nullptr));
    ASSERT_TRUE(driver.connect());
    EXPECT_EQ(driver.identity().model.view(), "SIM-1");
    const auto got = driver.downloadObject(7);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(zqtest::Blob(got->data.span().begin(), got->data.span().end()), body->contentOf(7));
    EXPECT_EQ(camera->hostFaults().shortPacketMidData, 0);
    EXPECT_EQ(camera->hostFaults().missingZeroLength, 0);

    // A shot the camera announces on its interrupt endpoint reaches the driver's tick.
    zqtest::SimObject shot;
    shot.storageId = 0x00010001;
    shot.filename = u"IMG_0008.JPG";
    shot.content = zqtest::SimContent::generated(2000);
    body->setCaptureTemplate(shot);
    driver.capture(1);
    bool announced = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!announced && std::chrono::steady_clock::now() < deadline) {
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        for (const zq::CameraDriverEvent& e : driver.tick(now))
            announced =
                announced || (e.kind == zq::CameraDriverEventKind::ObjectAdded && e.fileName.view() == "IMG_0008.JPG");
    }
    EXPECT_TRUE(announced) << "no ObjectAdded came through the interrupt endpoint";
}

TEST(LibusbBus, AnInterfaceAnotherProgramHoldsIsSaidToBeHeld)
{
    RUN_UNDER_UMOCKDEV();
    EmulatedCamera emulated(std::make_shared<zqtest::SimPtpCamera>(), true);
    EXPECT_EQ(emulated.open().status, zq::UsbStatus::Busy);
}

// Tests run as root, who opens any node: the listing and open run again in a child that gives up
// root first, as a user without the udev rule's access would.
TEST(LibusbBus, ANodeTheUserMayNotOpenIsSaidToNeedTheUdevRule)
{
    RUN_UNDER_UMOCKDEV();
    if (std::getenv("ZQ_TEST_WITHOUT_ROOT")) {
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        zqtest::LogCapture log;
        zq::UsbBackend backend(zq::makeLibusbBus(), [](std::unique_ptr<zq::PtpExecutor>, zq::UsbConnectHook) {
            return std::unique_ptr<zq::TransportDeviceHandler>();
        });
        struct Sink final : zq::TransportBackendSink {
            zq::UsbBackend* backend = nullptr;
            uint32_t deviceArrived(uint64_t id) override { return backend->open(id) ? 1 : 0; }
            void deviceGone(uint64_t) override {}
        } sink;
        sink.backend = &backend;
        backend.poll(sink);
        size_t said = 0;
        for (const auto& line : log.lines())
            said += line.text.ends_with(": permission denied: install the udev rule");
        EXPECT_EQ(said, 1u);
        return;
    }
    Testbed bed;
    bed.add(2, zq::USB_CLASS_STILL_IMAGE, 0600);
    // Once root is given up the emulated tree stays usable: its top folder writable (libusb's
    // uevent monitor binds a socket there) and the node's ioctl socket open to all (the preload
    // connects to it when the node is opened). The node's own mode then decides.
    const std::string root = umockdev_testbed_get_root_dir(bed.bed);
    ::chmod(root.c_str(), 0777);
    ::chmod((root + "/ioctl/_default").c_str(), 0666);
    EXPECT_EQ(rerunUnderUmockdev({"ZQ_TEST_WITHOUT_ROOT=1"}), 0) << "the run without root failed; its output is above";
}

} // namespace
