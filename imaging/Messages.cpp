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

thread_local std::vector<std::string>* capturedOnThisThread = nullptr;

}  // namespace

void ShowErrorMessage(const std::string& text)
{
    if (capturedOnThisThread) {
        capturedOnThisThread->push_back(text);
        return;
    }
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

ScopedMessageCapture::ScopedMessageCapture(std::vector<std::string>& into) : previous_(capturedOnThisThread)
{
    capturedOnThisThread = &into;
}

ScopedMessageCapture::~ScopedMessageCapture() { capturedOnThisThread = previous_; }

}  // namespace quiltrex
