// What this run of the pusher has had accepted: for each record a cascade may post as a
// prerequisite, the SHA-256 of the exact body bytes of its last 2xx, so that a later cascade can
// leave out a post the server already holds as it stands. Pusher thread only; forgetting costs
// posts and never correctness, so the owner empties it whenever the server's state is in doubt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/hash.h"
#include "base/thread_owner.h"

namespace zq {

class PushMemo {
public:
    // True when the last body of (path, key) accepted in this run is these very bytes.
    bool holds(std::string_view path, std::string_view key, std::string_view body);
    // The server answered this body with a 2xx.
    void accepted(std::string_view path, std::string_view key, std::string_view body);
    void clear();

    // Past this many records the memo starts over, so that a run over a large library holds a
    // bounded amount of memory.
    static constexpr size_t MOST = 100'000;

private:
    static std::string keyOf(std::string_view path, std::string_view key);

    ThreadOwner m_owner;
    std::unordered_map<std::string, Sha256Digest> m_accepted;
};

} // namespace zq
