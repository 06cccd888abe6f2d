#pragma once
// A document's profiler side wired to the in-process fake profiler (registered under the
// profiler's ProgID for the fixture's lifetime; every connection makes a new object) and to
// recording stand-ins for the main window. One shared event log keeps the order of messages,
// wait-cursor changes, popups and timer calls.
#include "instruments/profiler/ProfilerAutomation.h"
#include "instruments/profiler/ProfilerConnection.h"
#include "platform/automation/ClassFactories.h"
#include "record/DocumentData.h"
#include "tests/instruments/profiler/FakeProfiler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zel::test {

inline constexpr const char* kOrbelant = "Tamrel-Orbelant";

struct EventLog {
    std::vector<std::string> events;
    void Add(std::string e) { events.push_back(std::move(e)); }
    // Position of the first event equal to `e`, -1 when absent.
    int Find(const std::string& e) const
    {
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i] == e) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

class LoggingMessageSink final : public MessageSink {
public:
    explicit LoggingMessageSink(EventLog& log) : m_log(log) {}
    struct Entry {
        std::string text;
        unsigned type;
    };
    int ShowMessage(const std::string& text, unsigned type) override
    {
        entries.push_back({text, type});
        m_log.Add("message " + text);
        return 0;
    }
    std::vector<Entry> entries;

private:
    EventLog& m_log;
};

class LoggingStatusLine final : public StatusLine {
public:
    explicit LoggingStatusLine(EventLog& log) : m_log(log) {}
    void SetStatusText(int pane, const std::string& text) override
    {
        EXPECT_EQ(pane, 0);
        texts.push_back(text);
        m_log.Add("status " + text);
    }
    std::vector<std::string> texts;

private:
    EventLog& m_log;
};

class FakeTimer final : public AcquisitionTimer {
public:
    explicit FakeTimer(EventLog& log) : m_log(log) {}
    unsigned Arm() override
    {
        ++arms;
        m_log.Add("arm timer");
        return armResult;
    }
    void DiscardQueuedTicks() override
    {
        ++discards;
        m_log.Add("discard ticks");
    }
    bool ArmReconnect() override
    {
        ++reconnectArms;
        m_log.Add("arm reconnection");
        return true;
    }
    void StopReconnect() override
    {
        ++reconnectStops;
        m_log.Add("stop reconnection");
    }
    unsigned armResult = 17;
    int arms = 0;
    int discards = 0;
    int reconnectArms = 0;
    int reconnectStops = 0;

private:
    EventLog& m_log;
};

class FakeWaitCursor final : public WaitCursor {
public:
    explicit FakeWaitCursor(EventLog& log) : m_log(log) {}
    void Begin() override
    {
        ++depth;
        ++begins;
        m_log.Add("cursor on");
    }
    void End() override
    {
        --depth;
        m_log.Add("cursor off");
    }
    int depth = 0;
    int begins = 0;

private:
    EventLog& m_log;
};

class FakeBusyPopups final : public BusyPopupFactory {
public:
    explicit FakeBusyPopups(EventLog& log) : m_log(log) {}
    class Popup final : public BusyPopup {
    public:
        explicit Popup(FakeBusyPopups& owner) : m_owner(owner) { ++m_owner.alive; }
        ~Popup() override
        {
            --m_owner.alive;
            m_owner.m_log.Add("popup closed");
        }
        void Show() override { m_owner.m_log.Add("popup shown"); }
        void SetItemText(int id, const std::string& text) override
        {
            m_owner.texts.push_back(std::to_string(id) + " " + text);
        }

    private:
        FakeBusyPopups& m_owner;
    };
    std::unique_ptr<BusyPopup> Create() override
    {
        ++created;
        return std::make_unique<Popup>(*this);
    }
    int created = 0;
    int alive = 0;
    std::vector<std::string> texts;

private:
    EventLog& m_log;
};

class FakeWindow final : public ProfilerWindow {
public:
    explicit FakeWindow(EventLog& log) : m_log(log) {}
    void FocusMainWindow() override { ++focus; }
    void Sleep(unsigned ms) override
    {
        sleeps.push_back(ms);
        m_log.Add("sleep " + std::to_string(ms));
    }
    void FatalExit(const std::string& text) override { fatal.push_back(text); }
    int focus = 0;
    std::vector<unsigned> sleeps;
    std::vector<std::string> fatal;

private:
    EventLog& m_log;
};

class RecordingView final : public CView {
public:
    void OnUpdate(CView* sender, long hint, void* object) override
    {
        EXPECT_EQ(sender, nullptr);
        EXPECT_EQ(object, nullptr);
        hints.push_back(hint);
    }
    std::vector<long> hints;
};

// The document's data and profiler state with recording stand-ins for the main window.
class ProfilerHostFixture : public ::testing::Test {
protected:
    // The caches of dispatch identifiers assume one server for the whole process; this binary
    // talks to the fake and to the bench, which number their members differently.
    ProfilerHostFixture()
    {
        CProfilerAutomation::ResetDispIdCachesForTesting();
        doc.AddView(&view);
    }

    ProfilerConnection Link()
    {
        return ProfilerConnection(
            data, state,
            ProfilerServices{messages, status, timer, cursor, popups, window, doc, scanHeadSN});
    }

    // Forgets what has been logged so far.
    void ClearRecords()
    {
        messages.entries.clear();
        log.events.clear();
        view.hints.clear();
        cursor.begins = 0;
    }

    std::vector<std::string> MessageTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& e : messages.entries) {
            texts.push_back(e.text);
        }
        return texts;
    }

    std::uint32_t scanHeadSN = 0;
    EventLog log;
    LoggingMessageSink messages{log};
    LoggingStatusLine status{log};
    FakeTimer timer{log};
    FakeWaitCursor cursor{log};
    FakeBusyPopups popups{log};
    FakeWindow window{log};
    CDocument doc;
    RecordingView view;
    DocumentData data;
    ProfilerState state;
};

// The same, with the fake profiler registered under the profiler's ProgID for the fixture's
// lifetime; every connection makes a new fake.
class ProfilerTest : public ProfilerHostFixture {
protected:
    ProfilerTest()
        : m_registration(kOrbelant, [this](const std::string&) {
              auto object = std::make_shared<FakeProfiler>();
              if (setup) {
                  setup(*object);
              }
              created.push_back(object);
              return std::shared_ptr<IDispatch>(object);
          })
    {
    }

    // Connects to a new fake and forgets what the connection logged.
    FakeProfiler& Connect()
    {
        EXPECT_TRUE(Link().EnsureProfiler());
        EXPECT_TRUE(state.m_pProfiler);
        FakeProfiler& p = Fake();
        p.calls.clear();
        p.profileReads.clear();
        p.clipLevels.clear();
        ClearRecords();
        return p;
    }

    FakeProfiler& Fake() { return *created.back(); }

    // Applied to every new fake profiler before the client binds to it.
    std::function<void(FakeProfiler&)> setup;
    std::vector<std::shared_ptr<FakeProfiler>> created;

private:
    ClassFactoryRegistration m_registration;
};

} // namespace zel::test
