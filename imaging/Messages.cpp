/*
 * Sends failure texts, with the error caption, to the calling thread's scoped sink when one is
 * set, else to the process-wide sink. That sink prints to standard error until SetMessageSink
 * replaces it and hands back the old one.
 */
#include "imaging/Messages.h"

#include <cstdio>

namespace quiltrex {
namespace {

void PrintToStandardError(const std::string& text, const std::string& caption)
{
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

MessageSink& CurrentSink()
{
    static MessageSink sink = PrintToStandardError;
    return sink;
}

MessageSink& ThreadSink()
{
    thread_local MessageSink sink;
    return sink;
}

}  // namespace

void ShowErrorMessage(const std::string& text)
{
    const MessageSink& sink = ThreadSink() ? ThreadSink() : CurrentSink();
    if (sink)
        sink(text, kErrorCaption);
}

MessageSink SetMessageSink(MessageSink sink)
{
    MessageSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return previous;
}

// Keeps the thread's earlier sink and puts it back on destruction, so scopes nest.
ScopedThreadMessageSink::ScopedThreadMessageSink(MessageSink sink) : previous_(std::move(ThreadSink()))
{
    ThreadSink() = std::move(sink);
}

ScopedThreadMessageSink::~ScopedThreadMessageSink() { ThreadSink() = std::move(previous_); }

}  // namespace quiltrex
