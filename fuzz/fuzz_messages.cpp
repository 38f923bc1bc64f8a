// Arbitrary bytes as a request, an event and a camera property state blob: the verifiers must
// refuse what they cannot read, and what they accept must read without leaving the buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "event/event_message.h"
#include "messages/camera_property_state.h"
#include "messages/request_message.h"

namespace {

// Reads every field of an accepted request, strings and vectors included.
void touchRequest(const zq::Request* r)
{
    volatile size_t sink = 0;
    sink = sink + static_cast<size_t>(r->camera());
    switch (r->body_type()) {
    case zq::RequestBody::SetSetting:
        if (const auto* b = r->body_as_SetSetting()) {
            if (b->setting()) {
                for (char c : b->setting()->string_view())
                    sink = sink + static_cast<uint8_t>(c);
            }
            sink = sink + b->raw().value_or(0);
        }
        break;
    case zq::RequestBody::StartCaptureSession:
        if (const auto* b = r->body_as_StartCaptureSession()) {
            for (const zq::String& tag : zq::toStrings(b->tags()))
                sink = sink + tag.size();
        }
        break;
    case zq::RequestBody::ImportCardObjects:
        if (const auto* b = r->body_as_ImportCardObjects(); b && b->handles()) {
            for (uint32_t h : *b->handles())
                sink = sink + h;
        }
        break;
    case zq::RequestBody::InjectPhoto:
        if (const auto* b = r->body_as_InjectPhoto(); b && b->bytes()) {
            for (uint8_t x : *b->bytes())
                sink = sink + x;
        }
        break;
    case zq::RequestBody::ImportFiles:
        if (const auto* b = r->body_as_ImportFiles()) {
            for (const zq::String& key : zq::toStrings(b->keys()))
                sink = sink + key.size();
            if (b->session())
                sink = sink + b->session()->size();
        }
        break;
    case zq::RequestBody::ControlVirtualCameras:
        if (const auto* b = r->body_as_ControlVirtualCameras())
            sink = sink + b->count() + b->downloadDelayMs() + b->flag();
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zq::Bytes bytes(data, size);
    if (const zq::Request* r = zq::verifyRequest(bytes))
        touchRequest(r);
    (void)zq::requestBodyType(bytes);

    if (const zq::Event* e = zq::verifyEvent(bytes.data(), bytes.size())) {
        volatile uint64_t sink = e->request() + e->value() + static_cast<uint64_t>(e->camera());
        (void)sink;
    }
    // Also from an odd address, as the window or a database may hand bytes over.
    std::vector<uint8_t> shifted(size + 1);
    if (size)
        std::memcpy(shifted.data() + 1, data, size);
    (void)zq::readEvent({shifted.data() + 1, size});

    if (const auto view = zq::readCameraPropertyState({shifted.data() + 1, size})) {
        volatile size_t sink = view->label.size() + view->valueText.size() + view->choices.size();
        (void)sink;
    }
    return 0;
}
