// Request builders. Strings and vectors are made first, then the member table's fields in
// field-id order, then the Request root; a field equal to its default is not written.
#include "api/request_builders.h"

#include <atomic>
#include <vector>

#include "base/platform.h"
#include "request_generated.h"

#include "zqlib.h"

namespace zq {

namespace {

// Each message reads this once; it is atomic so setRequestSender may swap it from any thread while
// other threads send. A null value makes send return 0 before anything is built.
std::atomic<RequestSender> g_sender{&zqSendRequest};

using Fbb = flatbuffers::FlatBufferBuilder;
using StringOffset = flatbuffers::Offset<flatbuffers::String>;

// Always created, also when empty: an empty text arrives as a present, empty field.
StringOffset text(Fbb& fbb, std::string_view s)
{
    // The empty case passes a literal "" with length 0 because an empty string_view's data() may
    // be null. Either way the field is written, so the core sees a present text rather than an
    // absent one.
    return s.empty() ? fbb.CreateString("", 0) : fbb.CreateString(s.data(), s.size());
}

// Every string is created in the buffer before the vector that points at them. An empty list still
// yields a present vector of length 0.
flatbuffers::Offset<flatbuffers::Vector<StringOffset>> texts(Fbb& fbb, std::span<const std::string> list)
{
    std::vector<StringOffset> offsets;
    // One offset per input string, reserved up front so the loop never reallocates.
    offsets.reserve(list.size());
    for (const std::string& s : list)
        offsets.push_back(text(fbb, s));
    return fbb.CreateVector(offsets);
}

// Builds the member table with `body`, wraps it in a Request and sends it.
template <typename Body> uint64_t send(size_t initialSize, int32_t camera, RequestBody type, Body body)
{
    // The sender is loaded once, so a sender swapped during this call does not change where this
    // message goes.
    const RequestSender sender = g_sender.load();
    if (!sender)
        return 0;
    // initialSize is only the builder's first allocation; FlatBufferBuilder grows past it, so a
    // low guess costs a reallocation, not a cut message.
    Fbb fbb(initialSize);
    // The body runs first, so its strings, vectors and member table are all finished before the
    // root table starts. Union() turns the typed offset into the untyped one that a union field
    // stores.
    const flatbuffers::Offset<void> member = body(fbb).Union();
    RequestBuilder root(fbb);
    root.add_body(member);
    // Builders for requests that concern no camera pass 0 here.
    root.add_camera(camera);
    root.add_body_type(type);
    // Finish records the root, after which the pointer and size cover exactly the finished
    // message.
    fbb.Finish(root.Finish());
    // The bytes belong to fbb and are freed when send returns, so the sender must use or copy them
    // before returning. Its answer is passed back unchanged.
    return sender(fbb.GetBufferPointer(), fbb.GetSize());
}

// A body for member tables with no fields, e.g. emptyTable<CaptureBuilder> in sendCapture.
template <typename Builder> auto emptyTable(Fbb& fbb)
{
    // Finishing a builder with nothing added still gives a present table, so the union carries its
    // member type.
    return Builder(fbb).Finish();
}

// The tables whose only field is one uuid or path string.
template <typename Builder, auto Add> uint64_t sendOneString(size_t initialSize, RequestBody type, std::string_view s)
{
    return send(initialSize, 0, type, [&](Fbb& fbb) {
        // The string is made before Builder b starts, because a string cannot be created while a
        // table is being built.
        const StringOffset field = text(fbb, s);
        // Add is a member pointer such as &RemovePhotoBuilder::add_photo. This lets one template
        // serve tables whose single string field is named photo, session or source.
        Builder b(fbb);
        (b.*Add)(field);
        return b.Finish();
    });
}

// Shared by the add and remove tag requests for both photo and session targets, always with camera
// 0.
template <typename Builder>
uint64_t sendTag(RequestBody type, TagTarget target, std::string_view uuid, std::string_view tag)
{
    return send(256, 0, type, [&](Fbb& fbb) {
        const StringOffset uuidField = text(fbb, uuid);
        const StringOffset tagField = text(fbb, tag);
        Builder b(fbb);
        // target tells the core whether target_uuid names a photo or a capture session.
        b.add_target(target);
        b.add_target_uuid(uuidField);
        b.add_tag(tagField);
        return b.Finish();
    });
}

} // namespace

RequestSender setRequestSender(RequestSender sender)
{
    // exchange hands back the previous sender so a test can restore it afterwards.
    return g_sender.exchange(sender);
}

// The camera travels on the Request root; the Capture table itself is empty.
uint64_t sendCapture(int32_t camera)
{
    return send(256, camera, RequestBody::Capture, emptyTable<CaptureBuilder>);
}

uint64_t sendSetSetting(int32_t camera, std::string_view setting, std::string_view value)
{
    return send(256, camera, RequestBody::SetSetting, [&](Fbb& fbb) {
        const StringOffset settingField = text(fbb, setting);
        const StringOffset valueField = text(fbb, value);
        SetSettingBuilder b(fbb);
        b.add_setting(settingField);
        b.add_value(valueField);
        return b.Finish();
    });
}

uint64_t sendResync()
{
    return send(256, 0, RequestBody::Resync, emptyTable<ResyncBuilder>);
}

// The path arrives as UTF-16 and is converted before anything is built. An empty result is treated
// like a refusal: nothing is sent and 0 is returned.
uint64_t sendInjectPhoto(int32_t camera, std::u16string_view path)
{
    const String utf8 = toUtf8(path);
    if (utf8.empty())
        return 0;
    // 1024 bytes to start, since paths can be long.
    return send(1024, camera, RequestBody::InjectPhoto, [&](Fbb& fbb) {
        const StringOffset pathField = text(fbb, utf8.view());
        InjectPhotoBuilder b(fbb);
        b.add_path(pathField);
        return b.Finish();
    });
}

uint64_t sendStartCaptureSession(std::string_view name, std::span<const std::string> tags)
{
    // Only name and tags are written. The dispatcher's number and photographer therefore read as
    // the schema defaults.
    return send(512, 0, RequestBody::StartCaptureSession, [&](Fbb& fbb) {
        const StringOffset nameField = text(fbb, name);
        const auto tagsField = texts(fbb, tags);
        StartCaptureSessionBuilder b(fbb);
        b.add_name(nameField);
        b.add_tags(tagsField);
        return b.Finish();
    });
}

uint64_t sendRemovePhoto(std::string_view photo)
{
    return sendOneString<RemovePhotoBuilder, &RemovePhotoBuilder::add_photo>(256, RequestBody::RemovePhoto, photo);
}

// The dispatcher treats this request by deleting the photo's files and recording its original as a
// stopped download, so it can be asked for again.
uint64_t sendFreePhotoFiles(std::string_view photo)
{
    return sendOneString<FreePhotoFilesBuilder, &FreePhotoFilesBuilder::add_photo>(256, RequestBody::FreePhotoFiles,
                                                                                   photo);
}

uint64_t sendDeletePhotoFiles(std::string_view photo)
{
    return sendOneString<DeletePhotoFilesBuilder, &DeletePhotoFilesBuilder::add_photo>(
        256, RequestBody::DeletePhotoFiles, photo);
}

uint64_t sendRemovePhotoTag(std::string_view photo, std::string_view tag)
{
    return sendTag<RemoveTagBuilder>(RequestBody::RemoveTag, TagTarget::Photo, photo, tag);
}

uint64_t sendRemoveSessionTag(std::string_view session, std::string_view tag)
{
    return sendTag<RemoveTagBuilder>(RequestBody::RemoveTag, TagTarget::Session, session, tag);
}

// The rating is not range-checked here; the dispatcher refuses any rating above 5.
uint64_t sendSetRating(std::string_view photo, uint8_t rating)
{
    return send(256, 0, RequestBody::SetRating, [&](Fbb& fbb) {
        const StringOffset photoField = text(fbb, photo);
        SetRatingBuilder b(fbb);
        b.add_photo(photoField);
        b.add_rating(rating);
        return b.Finish();
    });
}

uint64_t sendSetCull(std::string_view photo, bool culled)
{
    return send(256, 0, RequestBody::SetCull, [&](Fbb& fbb) {
        const StringOffset photoField = text(fbb, photo);
        SetCullBuilder b(fbb);
        b.add_photo(photoField);
        b.add_culled(culled);
        return b.Finish();
    });
}

uint64_t sendSetSyncLevel(uint8_t level)
{
    // The level is sent as a raw byte, and the dispatcher casts it to SyncLevel.
    return send(256, 0, RequestBody::SetSyncLevel, [&](Fbb& fbb) {
        SetSyncLevelBuilder b(fbb);
        b.add_level(level);
        return b.Finish();
    });
}

uint64_t sendWantDownload(std::string_view photo)
{
    return sendOneString<WantDownloadBuilder, &WantDownloadBuilder::add_photo>(256, RequestBody::WantDownload, photo);
}

uint64_t sendAutofocus(int32_t camera)
{
    return send(256, camera, RequestBody::Autofocus, emptyTable<AutofocusBuilder>);
}

// Any uint32 value is sent; the dispatcher clamps seconds to INT32_MAX.
uint64_t sendWantDisplay(std::string_view photo, uint32_t seconds)
{
    return send(256, 0, RequestBody::WantDisplay, [&](Fbb& fbb) {
        const StringOffset photoField = text(fbb, photo);
        WantDisplayBuilder b(fbb);
        b.add_photo(photoField);
        b.add_seconds(seconds);
        return b.Finish();
    });
}

// An empty photo is still written as a present, empty string, and the dispatcher reads that as
// "stop every download".
uint64_t sendStopDownloads(std::string_view photo)
{
    return sendOneString<StopDownloadsBuilder, &StopDownloadsBuilder::add_photo>(256, RequestBody::StopDownloads,
                                                                                 photo);
}

uint64_t sendSetTransferHistoryDays(int32_t days)
{
    return send(256, 0, RequestBody::SetTransferHistoryDays, [&](Fbb& fbb) {
        SetTransferHistoryDaysBuilder b(fbb);
        b.add_days(days);
        return b.Finish();
    });
}

uint64_t sendClearTransferHistory()
{
    return send(256, 0, RequestBody::ClearTransferHistory, emptyTable<ClearTransferHistoryBuilder>);
}

uint64_t sendCheckPhotoHolders(std::string_view photo)
{
    return sendOneString<CheckPhotoHoldersBuilder, &CheckPhotoHoldersBuilder::add_photo>(
        256, RequestBody::CheckPhotoHolders, photo);
}

uint64_t sendAddPhotoTag(std::string_view photo, std::string_view tag)
{
    return sendTag<AddTagBuilder>(RequestBody::AddTag, TagTarget::Photo, photo, tag);
}

uint64_t sendAddSessionTag(std::string_view session, std::string_view tag)
{
    return sendTag<AddTagBuilder>(RequestBody::AddTag, TagTarget::Session, session, tag);
}

uint64_t sendSetCurrentSession(std::string_view session)
{
    // An empty session is written as an empty string, which the dispatcher passes on as no current
    // session.
    return sendOneString<SetCurrentSessionBuilder, &SetCurrentSessionBuilder::add_session>(
        256, RequestBody::SetCurrentSession, session);
}

uint64_t sendReadCard(int32_t camera)
{
    // The smallest start size, since only the camera on the root carries data.
    return send(128, camera, RequestBody::ReadCard, emptyTable<ReadCardBuilder>);
}

uint64_t sendImportCardObjects(int32_t camera, std::span<const uint32_t> handles, bool restoreDeleted,
                               std::string_view session)
{
    return send(1024, camera, RequestBody::ImportCardObjects, [&](Fbb& fbb) {
        // The handles are copied as one scalar vector. Both this vector and the session string are
        // created before the builder starts.
        const auto handlesField = fbb.CreateVector(handles.data(), handles.size());
        const StringOffset sessionField = text(fbb, session);
        ImportCardObjectsBuilder b(fbb);
        b.add_handles(handlesField);
        b.add_restoreDeleted(restoreDeleted);
        b.add_session(sessionField);
        return b.Finish();
    });
}

uint64_t sendRequestCardThumbnails(int32_t camera, std::span<const uint32_t> handles)
{
    return send(1024, camera, RequestBody::RequestCardThumbnails, [&](Fbb& fbb) {
        const auto handlesField = fbb.CreateVector(handles.data(), handles.size());
        RequestCardThumbnailsBuilder b(fbb);
        b.add_handles(handlesField);
        return b.Finish();
    });
}

uint64_t sendStopCard(int32_t camera)
{
    return send(128, camera, RequestBody::StopCard, emptyTable<StopCardBuilder>);
}

uint64_t sendScanFiles(std::string_view source, bool card)
{
    return send(512, 0, RequestBody::ScanFiles, [&](Fbb& fbb) {
        const StringOffset sourceField = text(fbb, source);
        ScanFilesBuilder b(fbb);
        b.add_source(sourceField);
        b.add_card(card);
        return b.Finish();
    });
}

uint64_t sendImportFiles(std::string_view source, std::span<const std::string> keys, bool restoreDeleted,
                         std::string_view session, bool leaveInPlace)
{
    // 2048 bytes to start, because the key list can be long. All three offsets exist before
    // ImportFilesBuilder begins.
    return send(2048, 0, RequestBody::ImportFiles, [&](Fbb& fbb) {
        const StringOffset sourceField = text(fbb, source);
        const auto keysField = texts(fbb, keys);
        const StringOffset sessionField = text(fbb, session);
        ImportFilesBuilder b(fbb);
        b.add_source(sourceField);
        b.add_keys(keysField);
        b.add_restoreDeleted(restoreDeleted);
        b.add_session(sessionField);
        b.add_leaveInPlace(leaveInPlace);
        return b.Finish();
    });
}

uint64_t sendRequestFileThumbnails(std::string_view source, std::span<const std::string> keys)
{
    return send(2048, 0, RequestBody::RequestFileThumbnails, [&](Fbb& fbb) {
        const StringOffset sourceField = text(fbb, source);
        const auto keysField = texts(fbb, keys);
        RequestFileThumbnailsBuilder b(fbb);
        b.add_source(sourceField);
        b.add_keys(keysField);
        return b.Finish();
    });
}

uint64_t sendStopFiles(std::string_view source)
{
    // Stop and forget requests carry only the source, so they reuse sendOneString with a 512-byte
    // start.
    return sendOneString<StopFilesBuilder, &StopFilesBuilder::add_source>(512, RequestBody::StopFiles, source);
}

uint64_t sendForgetFileSource(std::string_view source)
{
    return sendOneString<ForgetFileSourceBuilder, &ForgetFileSourceBuilder::add_source>(
        512, RequestBody::ForgetFileSource, source);
}

} // namespace zq
