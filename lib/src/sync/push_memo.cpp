// The pusher's memo of accepted bodies. Pusher thread only.
#include "sync/push_memo.h"

#include <span>
#include <utility>

namespace zq {

namespace {

Sha256Digest digestOf(std::string_view body)
{
    return sha256(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

} // namespace

// Path and key are joined by a newline, so one key under two paths makes two entries: "/cameras"
// with key "abc" becomes "/cameras\nabc".
std::string PushMemo::keyOf(std::string_view path, std::string_view key)
{
    std::string text;
    text.reserve(path.size() + 1 + key.size());
    text.append(path).push_back('\n');
    text.append(key);
    return text;
}

bool PushMemo::holds(std::string_view path, std::string_view key, std::string_view body)
{
    m_owner.check("push memo");
    const auto it = m_accepted.find(keyOf(path, key));
    // Only the digest is compared: the same path and key with a body that differs in any byte
    // gives false.
    return it != m_accepted.end() && it->second == digestOf(body);
}

void PushMemo::accepted(std::string_view path, std::string_view key, std::string_view body)
{
    m_owner.check("push memo");
    std::string name = keyOf(path, key);
    // Only a new name empties the map, so size never passes MOST: at 100,000 entries a new name
    // clears all of them and the map holds just that name, while an update to a held name only
    // overwrites its digest.
    if (m_accepted.size() >= MOST && !m_accepted.contains(name))
        m_accepted.clear();
    m_accepted.insert_or_assign(std::move(name), digestOf(body));
}

void PushMemo::clear()
{
    m_owner.check("push memo");
    m_accepted.clear();
}

} // namespace zq
