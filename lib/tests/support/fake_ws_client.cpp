/*
 * A fake WsClient that the test drives as the server. open() stores the URL, token and both
 * handlers and marks the client open. The test then calls setConnected() and deliver() to run
 * those handlers, and send() records text only while connected. State is changed under m_mutex,
 * but handlers are copied out and called after the lock is released, so a handler can call back
 * into this object without deadlocking. close() reports one false for a connection that was up,
 * then drops the handlers.
 */
#include "support/fake_ws_client.h"

namespace zqtest {

void FakeWsClient::failNextOpen()
{
    std::lock_guard lock(m_mutex);
    // A one-shot flag: the next open() clears it and fails.
    m_failNextOpen = true;
}

bool FakeWsClient::setConnected(bool connected)
{
    zq::WsStateHandler onState;
    {
        std::lock_guard lock(m_mutex);
        // Returns false without calling the handler when the state would not change, so two
        // setConnected(true) calls in a row give a single onState(true).
        if (!m_open || m_connected == connected)
            return false;
        m_connected = connected;
        onState = m_onState;
    }
    if (onState)
        onState(connected);
    return true;
}

bool FakeWsClient::deliver(std::string_view text)
{
    zq::WsMessageHandler onMessage;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return false;
        onMessage = m_onMessage;
    }
    // Returns true even when no message handler was given, because only openness is checked.
    if (onMessage)
        onMessage(text);
    return true;
}

std::string FakeWsClient::openedUrl() const
{
    std::lock_guard lock(m_mutex);
    return m_url;
}

std::string FakeWsClient::openedToken() const
{
    std::lock_guard lock(m_mutex);
    return m_token;
}

std::vector<std::string> FakeWsClient::sent() const
{
    std::lock_guard lock(m_mutex);
    return m_sent;
}

int FakeWsClient::openCount() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

int FakeWsClient::closeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_closes;
}

bool FakeWsClient::open(std::string_view url, std::string_view token, zq::WsMessageHandler onMessage,
                        zq::WsStateHandler onState)
{
    std::lock_guard lock(m_mutex);
    // A refused open changes no counter, URL or handler. An open refused because the client is
    // already open also clears a pending failNextOpen.
    if (m_open || m_failNextOpen) {
        m_failNextOpen = false;
        return false;
    }
    m_open = true;
    ++m_opens;
    m_url = url;
    m_token = token;
    m_onMessage = std::move(onMessage);
    m_onState = std::move(onState);
    return true;
}

bool FakeWsClient::send(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    // Fails after open() until the test calls setConnected(true), and again after
    // setConnected(false) or close().
    if (!m_connected)
        return false;
    m_sent.emplace_back(text);
    return true;
}

bool FakeWsClient::isConnected() const
{
    std::lock_guard lock(m_mutex);
    return m_connected;
}

void FakeWsClient::close()
{
    zq::WsStateHandler onState;
    {
        std::lock_guard lock(m_mutex);
        if (!m_open)
            return;
        // Counted only when the client was open, so repeated close() calls count once.
        ++m_closes;
        if (m_connected)
            onState = m_onState;
        m_connected = false;
        m_open = false;
    }
    // One false per connection that was up, as the real client gives.
    if (onState)
        onState(false);
    // The lock is taken again to release the handlers after the final onState(false) has run
    // outside it.
    std::lock_guard lock(m_mutex);
    m_onMessage = {};
    m_onState = {};
}

} // namespace zqtest
