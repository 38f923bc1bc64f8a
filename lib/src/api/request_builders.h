// The window's request builders: one function per request it sends, each encoding one Request
// message and handing it to the sender (zqSendRequest in the window). The only code that writes
// request messages. Stateless apart from the sender; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zq {

using RequestSender = uint64_t (*)(const uint8_t* data, size_t size);

// Installs the function every builder sends through and returns the one it replaces. It starts
// as zqSendRequest; tests install a recorder. With none installed (null) the builders send
// nothing and return 0.
RequestSender setRequestSender(RequestSender sender);

// Each returns the sender's answer: the request id, or 0 when the core refused the message.
uint64_t sendCapture(int32_t camera);
uint64_t sendSetSetting(int32_t camera, std::string_view setting, std::string_view value);
uint64_t sendResync();
// Sends nothing and returns 0 when the path converts to empty text.
uint64_t sendInjectPhoto(int32_t camera, std::u16string_view path);
uint64_t sendStartCaptureSession(std::string_view name, std::span<const std::string> tags);
uint64_t sendRemovePhoto(std::string_view photo);
uint64_t sendFreePhotoFiles(std::string_view photo);
uint64_t sendDeletePhotoFiles(std::string_view photo);
uint64_t sendRemovePhotoTag(std::string_view photo, std::string_view tag);
uint64_t sendRemoveSessionTag(std::string_view session, std::string_view tag);
uint64_t sendSetRating(std::string_view photo, uint8_t rating);
uint64_t sendSetCull(std::string_view photo, bool culled);
uint64_t sendSetSyncLevel(uint8_t level);
uint64_t sendWantDownload(std::string_view photo);
uint64_t sendAutofocus(int32_t camera);
uint64_t sendWantDisplay(std::string_view photo, uint32_t seconds);
// An empty photo asks to stop every download.
uint64_t sendStopDownloads(std::string_view photo);
uint64_t sendSetTransferHistoryDays(int32_t days);
uint64_t sendClearTransferHistory();
uint64_t sendCheckPhotoHolders(std::string_view photo);
uint64_t sendAddPhotoTag(std::string_view photo, std::string_view tag);
uint64_t sendAddSessionTag(std::string_view session, std::string_view tag);
// An empty session means no current session.
uint64_t sendSetCurrentSession(std::string_view session);
uint64_t sendReadCard(int32_t camera);
uint64_t sendImportCardObjects(int32_t camera, std::span<const uint32_t> handles, bool restoreDeleted,
                               std::string_view session);
uint64_t sendRequestCardThumbnails(int32_t camera, std::span<const uint32_t> handles);
uint64_t sendStopCard(int32_t camera);
uint64_t sendScanFiles(std::string_view source, bool card);
uint64_t sendImportFiles(std::string_view source, std::span<const std::string> keys, bool restoreDeleted,
                         std::string_view session, bool leaveInPlace);
uint64_t sendRequestFileThumbnails(std::string_view source, std::span<const std::string> keys);
uint64_t sendStopFiles(std::string_view source);
uint64_t sendForgetFileSource(std::string_view source);

} // namespace zq
