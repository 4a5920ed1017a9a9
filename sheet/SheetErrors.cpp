/*
 * Turns failure values into the lines the user reads. FailureTexts switches on the code and builds
 * each text from just the fields that code fills. FailureDetail and FailureReason each give at
 * most one further line, which the batch command shows after the texts. The vector overload joins
 * the texts of several failures in order.
 */
#include "sheet/SheetErrors.h"

#include <cerrno>

namespace quiltrex {
namespace {

// The size as "width x height", for example "4096 x 2048".
std::string SizeText(const SheetPage& page)
{
    return std::to_string(page.width) + " x " + std::to_string(page.height);
}

}  // namespace

std::vector<std::string> FailureTexts(const SheetFailure& failure)
{
    // Every code except FileFailed returns inside the switch. FileFailed breaks out to the general
    // text below it.
    switch (failure.code) {
    case SheetError::NoFrames:
        return {"No frames to glue!"};
    case SheetError::RowsMismatch:
        return {"The rows hold " + std::to_string(failure.count) + " frames, not " + std::to_string(failure.frames) +
                "!"};
    case SheetError::UnknownKind:
        return {"Unknown output kind " + std::to_string(failure.count) + "!"};
    case SheetError::WouldOverwrite:
        return {"File " + failure.path + " would overwrite " + failure.other + "!"};
    case SheetError::FrameNotLoaded:
        // When HasText accepts the reader's cause, the reader's own text comes first and the "not
        // found" line follows it. Otherwise only the "not found" line is given.
        if (HasText(failure.cause))
            return {ErrorMessage(failure.cause, failure.path), "File " + failure.path + " not found!"};
        return {"File " + failure.path + " not found!"};
    case SheetError::OtherSize:
        return {"All images must be same size!"};
    case SheetError::TooLarge:
        return {"Sheet of " + SizeText(failure.size) + " pixels is too large for " + failure.format + "!"};
    case SheetError::NoMemory:
        return {"Not enough memory for a sheet of " + SizeText(failure.size) + " pixels!"};
    case SheetError::FrameTooLarge:
        return {"Frame " + failure.path + " keeps " + SizeText(failure.size) +
                " pixels, too many for a page of at most " + SizeText(failure.limit) + " pixels with its room around!"};
    case SheetError::PagesNeedName:
        return {"The frames need " + std::to_string(failure.count) + " pages of at most " + SizeText(failure.limit) +
                " pixels: put {n} where the page number goes in " + failure.path + "!"};
    case SheetError::AnimationTooLarge:
        return {"Animation '" + failure.path + "' does not fit on one page of at most " + SizeText(failure.limit) +
                " pixels, and the hash and array frame data list an animation only with its page: write the "
                "multiatlas form (--data-format multiatlas), whose animations run across pages, or give larger "
                "pages (--max-size)!"};
    case SheetError::FileFailed:
        break;
    }
    // Only FileFailed reaches this line. It is told through ErrorMessage from the cause and the
    // path.
    return {ErrorMessage(failure.cause, failure.path)};
}

std::optional<std::string> FailureDetail(const SheetFailure& failure)
{
    // A detail is given only for OtherSize, and only when the frame's index is known and a size
    // was filled in. A width of 0 is the default SheetPage, meaning no size was recorded.
    if (failure.code == SheetError::OtherSize && failure.frame && failure.size.width > 0)
        return "frame " + failure.path + " is " + SizeText(failure.size) + " pixels, the first frame " +
               SizeText(failure.limit);
    return std::nullopt;
}

std::optional<std::string> FailureReason(const SheetFailure& failure)
{
    // A reason of 0 means none is known. ENOENT for a frame that could not be loaded would repeat
    // the "not found!" text, so it is dropped too.
    if (failure.reason == 0 || (failure.code == SheetError::FrameNotLoaded && failure.reason == ENOENT))
        return std::nullopt;
    return failure.path + ": " + SystemReasonText(failure.reason);
}

// Each failure's texts are moved into one list, keeping the order of the failures and of each
// one's texts.
std::vector<std::string> FailureTexts(const std::vector<SheetFailure>& failures)
{
    std::vector<std::string> texts;
    for (const SheetFailure& failure : failures)
        for (std::string& text : FailureTexts(failure))
            texts.push_back(std::move(text));
    return texts;
}

}  // namespace quiltrex
