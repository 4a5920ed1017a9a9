#pragma once
// Where the edges of the program (the glue run, the preview, the batch
// command) show the texts of failures.
//
// Every text that the program shows in its modal "Error" box goes through
// ShowErrorMessage. The window installs a sink that shows the box, the batch
// command one that prints to standard error, tests one that records. The
// readers and writers show nothing: they return error codes (Errors.h).

#include <functional>
#include <string>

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

// Sends the messages shown on the calling thread to sink for the lifetime of
// the object, ahead of the installed sink, and leaves other threads' messages
// alone: the batch command builds several sheets at once and keeps each
// sheet's messages together.
class ScopedThreadMessageSink {
public:
    explicit ScopedThreadMessageSink(MessageSink sink);
    ~ScopedThreadMessageSink();
    ScopedThreadMessageSink(const ScopedThreadMessageSink&) = delete;
    ScopedThreadMessageSink& operator=(const ScopedThreadMessageSink&) = delete;

private:
    MessageSink previous_;
};

}  // namespace quiltrex
