// A PtpExecutor that answers from a script: replies queued in order, then an optional handler,
// and records every command it was given. Receive buffers are pooled as a real transport's are,
// so a test sees what a caller holding an old response would see. One test thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ptp/ptp_executor.h"
#include "support/byte_writer.h"

namespace zqtest {

struct ScriptedReply {
    bool completes = true; // false: the transaction did not complete (no response)
    uint16_t code = 0x2001;
    std::vector<uint32_t> params; // more than five are cut, as a transport would
    Blob payload;                 // the data phase of a data-in command
    bool withData = true;         // false: a data-in command comes back without a data phase

    static ScriptedReply failure()
    {
        ScriptedReply r;
        r.completes = false;
        return r;
    }
    static ScriptedReply ok(Blob payload = {}, std::vector<uint32_t> params = {})
    {
        ScriptedReply r;
        r.params = std::move(params);
        r.payload = std::move(payload);
        return r;
    }
    // A response with this code and no data.
    static ScriptedReply refused(uint16_t code)
    {
        ScriptedReply r;
        r.code = code;
        return r;
    }
};

struct SentCommand {
    uint32_t transactionId = 0;
    uint16_t code = 0;
    std::vector<uint32_t> params; // the command's parameter count of them
    bool dataIn = false;
    std::optional<Blob> dataOut; // the payload sent, when the command had a data phase out
};

class ScriptedExecutor : public zq::PtpExecutor {
public:
    using Handler = std::function<std::optional<ScriptedReply>(const SentCommand&)>;

    // Replies are used in order; once they run out the handler answers, and without one the
    // transaction fails.
    void push(ScriptedReply reply) { m_replies.push_back(std::move(reply)); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setTraits(zq::PtpExecutorTraits traits) { m_traits = traits; }
    // Answers of reset() in order; true once they run out.
    void pushResetAnswer(bool answer) { m_resetAnswers.push_back(answer); }
    void pushEvent(zq::PtpEvent event) { m_events.push_back(event); }
    void setLost(bool lost) { m_lost = lost; }

    const std::vector<SentCommand>& sent() const { return m_sent; }
    std::vector<uint16_t> sentCodes() const;
    int resets() const { return m_resets; }
    size_t repliesLeft() const { return m_replies.size(); }

    std::optional<zq::PtpResponse> execute(uint32_t transactionId, const zq::PtpCommand& command) override;
    std::optional<zq::PtpEvent> readEvent(int64_t steadyNowNs) override;
    zq::PtpExecutorTraits traits() const override { return m_traits; }
    bool reset() override;
    int64_t busySince() const override { return 0; }
    bool isLost() const override { return m_lost; }

private:
    std::deque<ScriptedReply> m_replies;
    Handler m_handler;
    zq::PtpExecutorTraits m_traits;
    std::deque<bool> m_resetAnswers;
    std::deque<zq::PtpEvent> m_events;
    std::vector<SentCommand> m_sent;
    zq::PtpReceiveBuffers m_buffers;
    int m_resets = 0;
    bool m_lost = false;
};

} // namespace zqtest
