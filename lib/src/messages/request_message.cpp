// Request verification over the generated verifier, with the size and address rules shared by
// every received message. Stateless; any thread.
#include "messages/request_message.h"

#include "messages/message_verify.h"

namespace zq {

const Request* verifyRequest(const Bytes& request)
{
    return verifyMessageRoot<Request>(request.data(), request.size());
}

RequestBodyType requestBodyType(const Bytes& request)
{
    const Request* root = verifyRequest(request);
    if (!root)
        return {};
    return {static_cast<uint8_t>(root->body_type()), true};
}

} // namespace zq
