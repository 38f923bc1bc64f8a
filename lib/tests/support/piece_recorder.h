// Stands in for the engine's piece sink in download tests: it keeps every piece it is handed and,
// at each empty piece, reads again the pieces since the last one against the object's bytes, so
// that a buffer moved or freed before its sink let go shows under the address sanitizer. Test
// thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "camera/camera_driver.h"
#include "support/byte_writer.h"

namespace zqtest {

class PieceRecorder {
public:
    explicit PieceRecorder(Blob whole) : m_whole(std::move(whole)) {}

    zq::DownloadPieceSink sink()
    {
        return [this](std::span<const uint8_t> piece) { take(piece); };
    }

    uint64_t received() const { return m_offset; } // bytes handed on, each once
    size_t letGo() const { return m_letGo; }       // empty pieces
    bool endedWithLetGo() const { return m_lastWasEmpty; }

private:
    void take(std::span<const uint8_t> piece)
    {
        m_lastWasEmpty = piece.empty();
        if (!piece.empty()) {
            m_held.push_back(piece);
            m_offset += piece.size();
            return;
        }
        ++m_letGo;
        uint64_t at = m_offset;
        for (const auto& p : m_held)
            at -= p.size();
        for (const auto& p : m_held) {
            ASSERT_LE(at + p.size(), m_whole.size()) << "more bytes than the object holds";
            EXPECT_TRUE(std::equal(p.begin(), p.end(), m_whole.begin() + static_cast<ptrdiff_t>(at)));
            at += p.size();
        }
        m_held.clear();
    }

    Blob m_whole;
    std::vector<std::span<const uint8_t>> m_held; // since the last empty piece
    uint64_t m_offset = 0;
    size_t m_letGo = 0;
    bool m_lastWasEmpty = false;
};

} // namespace zqtest
