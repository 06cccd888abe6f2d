#pragma once
// A byte port that plays a controller from a transcript: each step names the bytes the link must
// write next and the chunks the following reads return. Reads past a step's chunks are silent and
// cost the read time-out on the fake clock; a refused write costs the write time-out. Everything
// the link does to the port is logged in order ("open COM3", "purge", "timeouts 0,5,50,50,200",
// "write Y 1220\rX\r", "close"); reads are not logged, since their number depends on retries.
#include "FakeTickClock.h"
#include "instruments/motion/MotionTrace.h"
#include "platform/serial/BytePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zel::test {

struct TranscriptStep {
    std::string write;              // bytes the link must write
    std::vector<std::string> reads; // one chunk per read call; "" is one silent read
    bool writeAccepted = true;      // false: the write times out
    bool vanishAfterReads = false;  // the device disappears once the chunks are read
};

class TranscriptPort final : public BytePort {
public:
    explicit TranscriptPort(FakeTickClock& clock) : m_clock(clock) {}

    void Script(std::vector<TranscriptStep> steps)
    {
        for (auto& step : steps) {
            m_steps.push_back(std::move(step));
        }
    }
    bool ScriptDone() const { return m_steps.empty() && m_chunks.empty(); }
    // From now on every read gives -1 and every write fails.
    void Vanish() { m_vanished = true; }

    bool Open(const std::string& name) override
    {
        log.push_back("open " + name);
        m_open = openAccepted;
        return m_open;
    }
    void Close() override
    {
        log.push_back("close");
        m_open = false;
    }
    bool IsOpen() const override { return m_open; }
    bool SetTimeouts(const PortTimeouts& t) override
    {
        log.push_back("timeouts " + std::to_string(t.readInterval) + "," +
                      std::to_string(t.readTotalMultiplier) + "," +
                      std::to_string(t.readTotalConstant) + "," +
                      std::to_string(t.writeTotalMultiplier) + "," +
                      std::to_string(t.writeTotalConstant));
        m_timeouts = t;
        return m_open;
    }
    // Kept, not logged: it changes no traffic.
    void SetReplyEnd(std::optional<char> end) override { replyEnd = end; }
    bool Purge() override
    {
        log.push_back("purge");
        m_chunks.clear();
        return m_open;
    }
    bool Write(const void* data, std::size_t length) override
    {
        const std::string bytes(static_cast<const char*>(data), length);
        EXPECT_TRUE(m_open) << "write on a closed port";
        if (m_vanished) {
            return false;
        }
        log.push_back("write " + bytes);
        if (m_steps.empty()) {
            ADD_FAILURE() << "unexpected write \"" << EscapeControlCharacters(bytes) << "\"";
            return true;
        }
        TranscriptStep step = std::move(m_steps.front());
        m_steps.pop_front();
        EXPECT_EQ(EscapeControlCharacters(step.write), EscapeControlCharacters(bytes));
        // Bytes not yet read stay queued ahead of the new reply, as in a real port.
        m_chunks.insert(m_chunks.end(), step.reads.begin(), step.reads.end());
        m_vanishPending = step.vanishAfterReads;
        if (!step.writeAccepted) {
            m_clock.Advance(m_timeouts.writeTotalConstant +
                            std::uint64_t{m_timeouts.writeTotalMultiplier} * length);
            return false;
        }
        return true;
    }
    long Read(void* buffer, std::size_t maximum) override
    {
        EXPECT_TRUE(m_open) << "read on a closed port";
        ++reads;
        if (m_vanished) {
            return -1;
        }
        if (m_chunks.empty() || m_chunks.front().empty()) {
            if (!m_chunks.empty()) {
                m_chunks.pop_front();
            } else if (m_vanishPending) {
                m_vanished = true;
                return -1;
            }
            m_clock.Advance(m_timeouts.readTotalConstant +
                            std::uint64_t{m_timeouts.readTotalMultiplier} * maximum);
            return 0;
        }
        std::string& chunk = m_chunks.front();
        const std::size_t n = std::min(maximum, chunk.size());
        std::memcpy(buffer, chunk.data(), n);
        chunk.erase(0, n);
        if (chunk.empty()) {
            m_chunks.pop_front();
        }
        return static_cast<long>(n);
    }
    std::string LastError() const override { return m_vanished ? "device vanished" : ""; }

    // Only the writes of the log, in order.
    std::vector<std::string> Writes() const
    {
        std::vector<std::string> writes;
        for (const auto& entry : log) {
            if (entry.rfind("write ", 0) == 0) {
                writes.push_back(entry.substr(6));
            }
        }
        return writes;
    }

    bool openAccepted = true;
    std::vector<std::string> log;
    std::optional<char> replyEnd;
    int reads = 0;

private:
    FakeTickClock& m_clock;
    std::deque<TranscriptStep> m_steps;
    std::deque<std::string> m_chunks;
    PortTimeouts m_timeouts;
    bool m_open = false;
    bool m_vanished = false;
    bool m_vanishPending = false;
};

} // namespace zel::test
