// ScriptedExecutor: the PTP transport of tests. One test thread only.
#include "support/scripted_executor.h"

#include <algorithm>

namespace zqtest {

std::vector<uint16_t> ScriptedExecutor::sentCodes() const
{
    std::vector<uint16_t> codes;
    for (const SentCommand& c : m_sent)
        codes.push_back(c.code);
    return codes;
}

std::optional<zq::PtpResponse> ScriptedExecutor::execute(uint32_t transactionId, const zq::PtpCommand& command)
{
    // The command is recorded before any answer, so a failed or lost transaction still shows in
    // sent(); at most five parameters are kept.
    SentCommand sent;
    sent.transactionId = transactionId;
    sent.code = command.code;
    sent.params.assign(command.params.begin(), command.params.begin() + std::min<size_t>(command.paramCount, 5));
    sent.dataIn = command.dataIn;
    if (command.dataOut) {
        const auto p = command.dataOut->payload();
        sent.dataOut = Blob(p.begin(), p.end());
    }
    m_sent.push_back(sent);

    // Queued replies come before the handler; a handler returning nullopt fails the transaction
    // like having no handler.
    std::optional<ScriptedReply> reply;
    if (!m_replies.empty()) {
        reply = std::move(m_replies.front());
        m_replies.pop_front();
    } else if (m_handler) {
        reply = m_handler(sent);
    }
    // A lost executor still uses up the reply it drew.
    if (m_lost || !reply || !reply->completes)
        return std::nullopt;

    zq::PtpResponse response;
    response.code = reply->code;
    response.paramCount = static_cast<uint8_t>(std::min<size_t>(reply->params.size(), zq::PTP_MAX_PARAMS));
    std::copy_n(reply->params.begin(), response.paramCount, response.params.begin());
    // The payload goes in a pooled buffer only when the command asked for data in and the reply
    // has a data phase.
    if (command.dataIn && reply->withData) {
        std::shared_ptr<zq::PtpBuffer> data = m_buffers.take();
        data->appendBytes(reply->payload);
        response.data = std::move(data);
    }
    return response;
}

// Events come out in push order; the time argument is unused.
std::optional<zq::PtpEvent> ScriptedExecutor::readEvent(int64_t)
{
    if (m_events.empty())
        return std::nullopt;
    zq::PtpEvent e = m_events.front();
    m_events.pop_front();
    return e;
}

bool ScriptedExecutor::reset()
{
    // Every call is counted, including those answered true after the queue runs out.
    ++m_resets;
    if (m_resetAnswers.empty())
        return true;
    const bool answer = m_resetAnswers.front();
    m_resetAnswers.pop_front();
    return answer;
}

} // namespace zqtest
