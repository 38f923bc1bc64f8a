// The real libusb path without hardware: umockdev emulates sysfs, uevents and device nodes, and
// LibusbBus lists, watches and opens what it finds through libusb as on a real bus. Each test runs
// itself again under umockdev's preload library; the testbed belongs to the test thread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "transport/usb_backend.h"
#include "usb/usb_device.h"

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
    // GLib keeps a few type and thread allocations for the life of the process.
    const std::string suppressions = ::testing::TempDir() + "umockdev_lsan.supp";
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
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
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
    void leave(const std::string& sys)
    {
        umockdev_testbed_uevent(bed, sys.c_str(), "remove");
        umockdev_testbed_remove_device(bed, sys.c_str());
    }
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
