// The Live tests' fixture: the library written through the core's query modules, requests kept.
#include "live/live_support.h"

#include <fstream>

#include <QCoreApplication>
#include <QTest>

#include "db/db_cameras.h"
#include "db/db_connection.h"
#include "db/db_context.h"
#include "db/db_migrate.h"
#include "db/db_photos.h"
#include "db/db_ratings.h"
#include "db/db_renditions.h"
#include "support/jpeg_builder.h"
#include "ui/image.h"

namespace livetest {
namespace {

// keep is a plain function with no state, so the bytes of every request it receives are stored
// here. All SentRequests instances share this storage.
std::vector<std::vector<uint8_t>> g_sent;

// Copies the request's bytes and returns the count of requests stored, which is what the sender is
// handed back.
uint64_t keep(const uint8_t* data, size_t size)
{
    g_sent.emplace_back(data, data + size);
    return g_sent.size();
}

} // namespace

// Installs keep as the request sender and remembers the sender it replaces, for the destructor to
// put back. Clearing here makes each test see only its own requests.
SentRequests::SentRequests() : m_previous(zq::setRequestSender(keep))
{
    g_sent.clear();
}
SentRequests::~SentRequests()
{
    zq::setRequestSender(m_previous);
}
size_t SentRequests::size() const
{
    return g_sent.size();
}
// Parses the stored bytes as a flatbuffers Request. The pointer stays usable only until the
// records are cleared by the next SentRequests.
const zq::Request* SentRequests::at(size_t i) const
{
    return flatbuffers::GetRoot<zq::Request>(g_sent.at(i).data());
}
size_t SentRequests::count(zq::RequestBody body) const
{
    size_t n = 0;
    for (size_t i = 0; i < g_sent.size(); ++i)
        n += at(i)->body_type() == body ? 1 : 0;
    return n;
}

std::vector<const zq::Request*> SentRequests::of(zq::RequestBody body) const
{
    std::vector<const zq::Request*> found;
    for (size_t i = 0; i < g_sent.size(); ++i)
        if (at(i)->body_type() == body)
            found.push_back(at(i));
    return found;
}

// Searches depth first and returns the first Image: the element itself, then each widget child in
// turn. It returns null when there is none.
zq::ui::Image* pictureIn(QWidget* element)
{
    // The ui elements carry no meta-object of their own: findChild cannot tell them apart.
    if (element == nullptr)
        return nullptr;
    if (auto* image = dynamic_cast<zq::ui::Image*>(element))
        return image;
    for (QObject* child : element->children())
        if (auto* widget = dynamic_cast<QWidget*>(child))
            if (zq::ui::Image* image = pictureIn(widget))
                return image;
    return nullptr;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    // qWaitFor runs the event loop until the condition holds or the deadline in milliseconds
    // passes, and returns whether the condition held.
    return QTest::qWaitFor(condition, static_cast<int>(deadline.count()));
}

void LiveWindowTest::SetUp() {}

void LiveWindowTest::TearDown()
{
    // Closes the database that makeWindow opened, so the next test opens its own.
    zq::dbClose();
}

// The open and close seams do nothing and report success. Only the first window in a test opens
// the database, migrates it and adds the one camera that addPhoto uses; later windows share them.
std::unique_ptr<quorin::MainWindow> LiveWindowTest::makeWindow()
{
    quorin::WindowStart start;
    start.settings = &settings;
    start.credentials = &credentials;
    start.places = {dir / "data", dir / "Pictures"};
    start.seams.open = [](const ZqOptions&) { return true; };
    start.seams.close = [] {};
    auto window = std::make_unique<quorin::MainWindow>(std::move(start));
    if (databasePath.empty()) {
        databasePath = window->core().databasePath();
        EXPECT_TRUE(zq::dbOpen(zq::String(databasePath.string()), zq::dbMigrations(), zq::dbTableIdOf));
        const std::optional<zq::String> camera =
            zq::dbCameraUpsert({"7b0e7f9e-0000-5000-8000-000000000001", "Maker", "Body A"}, "SN-1");
        EXPECT_TRUE(camera.has_value());
        cameraId = camera ? std::string(camera->c_str()) : std::string();
    }
    return window;
}

// Records the photo with its capture time as the recorded time too. It writes JPEG renditions
// under dir/photos named after spec.name and returns the photo's uuid, or empty if recording
// failed.
std::string LiveWindowTest::addPhoto(const PhotoSpec& spec)
{
    ++photos;
    zq::PhotoRow row;
    row.cameraUuid = zq::String(cameraId);
    row.cameraFilename = zq::String(spec.name);
    row.capturedAt = spec.capturedAt;
    row.recordedAt = spec.capturedAt;
    row.width = static_cast<uint32_t>(spec.width);
    row.height = static_cast<uint32_t>(spec.height);
    const std::optional<zq::PhotoRow> id = zq::dbPhotoRecord(row);
    EXPECT_TRUE(id.has_value()) << spec.name;
    if (!id)
        return {};
    const std::string photo(id->uuid.c_str());
    const std::filesystem::path folder = dir / "photos";
    std::filesystem::create_directories(folder);
    if (spec.thumbnail) {
        const std::filesystem::path thumb = folder / (spec.name + "-thumb.jpg");
        // A portrait spec swaps the encoded sides, while the rendition row keeps 240 × 160.
        const zqtest::Blob jpeg = spec.portrait ? zqtest::encodeJpeg(160, 240) : zqtest::encodeJpeg(240, 160);
        std::ofstream(thumb, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        EXPECT_TRUE(zq::dbRenditionInsert({zq::String(photo), "original-thumbnail", static_cast<int64_t>(jpeg.size()),
                                           240, 160, "h", zq::String(thumb.string()), 1, "", false}));
    }
    // The display rendition row is written even when its file is not. This gives the Live page a
    // viewing copy whose file is missing.
    if (spec.display) {
        const std::filesystem::path display = folder / (spec.name + "-display.jpg");
        if (spec.displayOnDisk) {
            const zqtest::Blob jpeg = spec.portrait ? zqtest::encodeJpeg(640, 960) : zqtest::encodeJpeg(960, 640);
            std::ofstream(display, std::ios::binary)
                .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        }
        EXPECT_TRUE(zq::dbRenditionInsert(
            {zq::String(photo), "original-display", 1000, 960, 640, "h", zq::String(display.string()), 1, "", false}));
    }
    // A rating row is written only for a nonzero rating or a cull, and a cull needs that row to
    // exist first.
    if (spec.rating > 0 || spec.culled) {
        EXPECT_TRUE(zq::dbRatingSet({zq::String(photo), spec.rating, spec.capturedAt, 0, 0}));
        if (spec.culled) {
            EXPECT_TRUE(zq::dbRatingSetCulled(zq::String(photo), spec.capturedAt, spec.capturedAt));
        }
    }
    return photo;
}

void LiveWindowTest::setRating(const std::string& id, int rating)
{
    // Uses a fixed time later than any kNow-based capture in these tests, so the photo's row
    // changes on the next paint.
    EXPECT_TRUE(zq::dbRatingSet({zq::String(id), rating, 1'900'000'000'000'000, 0, 0}));
}

void LiveWindowTest::exec(const std::string& sql)
{
    EXPECT_TRUE(zq::dbConnection().exec(sql)) << sql;
}

// Opens the window's own queries file only once. A queries set opened elsewhere, such as the
// broken one, is left as it is.
bool LiveWindowTest::openQueries(quorin::MainWindow& window)
{
    if (window.queries().isOpen())
        return true;
    const bool opened = window.queries().open(zq::String(databasePath.string()), window.queriesPath());
    EXPECT_TRUE(opened) << window.queries().error();
    return opened;
}

// A paint in these tests is opening the queries, then showing the Live mode. If opening fails, the
// page is not shown at all.
void LiveWindowTest::paint(quorin::MainWindow& window)
{
    if (openQueries(window))
        window.showMode(quorin::MODE_LIVE);
}

} // namespace livetest
