#pragma once
// Test forms of the narrow interfaces: a Client that records what was written, a notice sink
// that records notices, prompts that answer from a script, and a clock that advances by itself.
// Plain C++: the unit tests and the fuzz targets share them, on every platform.
#include "protocol/Client.h"
#include "protocol/EventPump.h"
#include "protocol/Notices.h"
#include "protocol/UserPrompts.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

std::vector<uint8_t> hexBytes(const std::string& hex); // "01 20 03" or "012003"
std::string toHex(const std::vector<uint8_t>& bytes);  // "01 20 03"

class FakeClient : public Client {
  public:
    void setAddress(const std::string& a) override { address = a; }
    std::string getAddress() const override { return address; }
    // Open and close report to the listener, when one is set, as a real link does.
    void open() override {
        connected = true;
        ++opens;
        reportOpened();
    }
    void close() override {
        connected = false;
        ++closes;
        reportClosed();
    }
    int32_t write(const uint8_t* data, int32_t count) override {
        if (!recordWrites) {
            if (onWrite)
                onWrite(std::vector<uint8_t>(data, data + count));
            return count;
        }
        writes.emplace_back(data, data + count);
        if (onWrite)
            onWrite(writes.back());
        return count;
    }
    // Takes from what receive() left waiting.
    int32_t read(uint8_t* buffer, int32_t capacity) override {
        int32_t n = 0;
        while (n < capacity && !inbound.empty()) {
            buffer[n++] = inbound.front();
            inbound.pop_front();
        }
        reads += n > 0 ? 1 : 0;
        return n;
    }
    bool isConnected() const override { return connected; }
    int32_t available() const override { return int32_t(inbound.size()); }

    // The mixer sends: the bytes wait in the link and the listener hears of them.
    void receive(const std::vector<uint8_t>& bytes) {
        inbound.insert(inbound.end(), bytes.begin(), bytes.end());
        reportBytes();
    }
    // The far end ends the link.
    void hangUp() {
        connected = false;
        reportClosed();
    }

    std::string address;
    bool connected = true;
    int opens = 0;
    int closes = 0;
    // Off for long runs (a fuzz target): onWrite still sees every write.
    bool recordWrites = true;
    int reads = 0;
    std::vector<std::vector<uint8_t>> writes;
    std::function<void(const std::vector<uint8_t>&)> onWrite;
    std::deque<uint8_t> inbound;
};

struct RecordedNotice {
    std::string windowClass;
    int message;
    intptr_t wParam;
    intptr_t lParam;
    bool operator==(const RecordedNotice&) const = default;
};

class RecordingNoticeSink : public NoticeSink {
  public:
    intptr_t sendWindowNotice(std::string_view cls, int message, intptr_t w, intptr_t l) override {
        ++count;
        if (!recordNotices)
            return 0;
        notices.push_back({std::string(cls), message, w, l});
        if (onNotice)
            onNotice(notices.back());
        return 0;
    }
    std::size_t count = 0;
    // Off for long runs (a fuzz target): only the count grows.
    bool recordNotices = true;
    std::vector<RecordedNotice> notices;
    std::function<void(const RecordedNotice&)> onNotice;
};

// Answers from queues; an empty queue answers No / Cancel. Records every message shown.
class ScriptedPrompts : public UserPrompts {
  public:
    bool askYesNo(const std::string& text, const std::string& caption) override {
        questions.push_back(caption + "|" + text);
        // The question stays open while this runs (a test lets the event loop turn in it).
        if (onAsk)
            onAsk(text);
        if (yesNo.empty())
            return false;
        bool a = yesNo.front();
        yesNo.pop_front();
        return a;
    }
    // Unscripted, the question with a check box is answered Yes with the box cleared: the tests
    // of what a run does after the update window's question need not answer it, and take no backup.
    ChoiceAnswer askYesNoWithChoice(const std::string& text, const std::string& caption,
                                    const std::string& choice, bool choiceOn) override {
        choiceQuestions.push_back(caption + "|" + text + "|" + choice + (choiceOn ? " [x]" : " [ ]"));
        if (onAsk)
            onAsk(text);
        if (choiceAnswers.empty())
            return {true, false};
        const ChoiceAnswer a = choiceAnswers.front();
        choiceAnswers.pop_front();
        return a;
    }
    std::optional<std::string> openFileName(const std::string& filter) override {
        filters.push_back(filter);
        return next(openNames);
    }
    std::optional<std::string> saveFileName(const std::string& filter) override {
        filters.push_back(filter);
        return next(saveNames);
    }
    void showMessage(const std::string& text, const std::string& caption) override {
        messages.push_back(caption.empty() ? text : caption + "|" + text);
    }
    void fileSaved(const std::string& path) override { saved.push_back(path); }

    std::deque<bool> yesNo;
    std::deque<std::optional<std::string>> openNames;
    std::deque<std::optional<std::string>> saveNames;
    std::vector<std::string> questions;
    std::vector<std::string> filters;
    std::vector<std::string> messages;
    std::vector<std::string> saved; // paths reported written
    std::function<void(const std::string& text)> onAsk;
    std::deque<ChoiceAnswer> choiceAnswers;
    std::vector<std::string> choiceQuestions;

  private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& q) {
        if (q.empty())
            return std::nullopt;
        auto a = q.front();
        q.pop_front();
        return a;
    }
};

// A clock that only moves when the code under test sleeps, so timed waits run instantly.
class FakePump : public EventPump {
  public:
    int64_t nowMs() override { return now; }
    void processEvents() override {
        ++pumps;
        if (onProcessEvents)
            onProcessEvents();
    }
    void sleepMs(int ms) override {
        now += ms;
        slept += ms;
    }
    int64_t now = 1'000'000;
    int64_t slept = 0;
    int pumps = 0;
    std::function<void()> onProcessEvents;
};
