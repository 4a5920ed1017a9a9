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

}  // namespace

void ShowErrorMessage(const std::string& text)
{
    const MessageSink& sink = CurrentSink();
    if (sink)
        sink(text, kErrorCaption);
}

MessageSink SetMessageSink(MessageSink sink)
{
    MessageSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return previous;
}

}  // namespace quiltrex
