#pragma once
// The one way the core tells the user about a failure.
//
// Every text that the program shows in its modal "Error" box goes through
// ShowErrorMessage. The window installs a sink that shows the box, the batch
// command one that prints to standard error, tests one that records.

#include <functional>
#include <string>
#include <vector>

namespace quiltrex {

inline constexpr const char* kErrorCaption = "Error";

using MessageSink = std::function<void(const std::string& text, const std::string& caption)>;

// Shows text with the caption "Error" through the installed sink.
void ShowErrorMessage(const std::string& text);

// Installs a sink and returns the previous one. An empty sink discards
// messages. Until a sink is installed, messages go to standard error.
MessageSink SetMessageSink(MessageSink sink);

// Installs a sink for the lifetime of the object and restores the previous one.
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink sink) : previous_(SetMessageSink(std::move(sink))) {}
    ~ScopedMessageSink() { SetMessageSink(std::move(previous_)); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink previous_;
};

// Holds back the messages shown on the calling thread while the object lives,
// in the order shown, instead of passing them to the sink. Work split across
// threads uses it so that only the thread that owns the sink shows anything,
// and only the messages a one-thread run would have shown.
class ScopedMessageCapture {
public:
    explicit ScopedMessageCapture(std::vector<std::string>& into);
    ~ScopedMessageCapture();
    ScopedMessageCapture(const ScopedMessageCapture&) = delete;
    ScopedMessageCapture& operator=(const ScopedMessageCapture&) = delete;

private:
    std::vector<std::string>* previous_;
};

}  // namespace quiltrex
