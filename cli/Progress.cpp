/*
 * Builds a one-line progress status for a batch run, draws it on stderr, and prints per-item and
 * summary text around it. StatusLine turns a name into printable characters, with bad UTF-8 and
 * control characters shown as "?", and shortens it in the middle with "..." to fit the terminal
 * width. RunReport's public methods other than Building and Finished take the mutex on entry;
 * those two take it only when they print. Print erases the status line before writing and redraws
 * it afterwards, so other output never lands inside it. The status line is used only when
 * requested and verbosity is not Quiet, and Summary and the destructor erase it.
 */
#include "cli/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace quiltrex::batch {
namespace {

// The length of the UTF-8 sequence at text[at], or 0 when the bytes there
// are not one (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, a sequence cut short).
std::size_t Utf8Length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the second byte's range
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0 or more, or the form is overlong (E0 80 80 would
        // spell U+0000); after ED it stops at 9F, which keeps out surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte from 90 up rules out overlong forms; after F4 a cap of 8F keeps
        // the code point at or below U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off at the end of text returns 0 before any
    // byte past the end is read.
    if (at + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}

// The characters of text as a terminal may show them, one string each.
std::vector<std::string> ShownCharacters(std::string_view text)
{
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8Length(text, at);
        const auto lead = static_cast<unsigned char>(text[at]);
        const bool c0 = length == 1 && (lead < 0x20 || lead == 0x7F);
        // The C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so only those second
        // bytes are replaced.
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (length == 0 || c0 || c1)
            characters.emplace_back("?");
        else
            characters.emplace_back(text.substr(at, length));
        // An invalid byte yields a single "?" and the scan moves on by one byte, so it picks up
        // again at the next valid lead byte.
        at += length == 0 ? 1 : length;
    }
    return characters;
}

std::string Joined(const std::vector<std::string>& characters, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t k = from; k < to; ++k)
        text += characters[k];
    return text;
}

}  // namespace

std::string StatusLine(std::size_t k, std::size_t n, const std::string& name, std::size_t width)
{
    const std::string prefix = "[" + std::to_string(k) + "/" + std::to_string(n) + "] ";
    const std::vector<std::string> characters = ShownCharacters(name);
    // One column is left free: a line that fills the last column makes some
    // terminals wrap, and the next redraw would then start a line lower.
    const std::size_t room = width > prefix.size() + 1 ? width - 1 - prefix.size() : 0;
    if (characters.size() <= room)
        return prefix + Joined(characters, 0, characters.size());
    // With room for no more than "...", the name is dropped, and the prefix itself is cut to width
    // - 1 bytes.
    if (room <= 3)
        return prefix.substr(0, width > 0 ? std::min(prefix.size(), width - 1) : 0);
    // Example: width 30 and prefix "[3/12] " (7 bytes) give room 22. A 40-character name keeps 19
    // characters: the first 10, then "...", then the last 9.
    const std::size_t kept = room - 3;
    const std::size_t head = (kept + 1) / 2;
    const std::size_t tail = kept - head;
    return prefix + Joined(characters, 0, head) + "..." +
           Joined(characters, characters.size() - tail, characters.size());
}

bool TakesStatusLine(int fd)
{
    const char* term = std::getenv("TERM");
    // Draw depends on a carriage return and the ESC [K erase, so a dumb or unset TERM gets no
    // status line.
    return isatty(fd) == 1 && term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

std::size_t TerminalWidth(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    // Falls back to 80 columns when fd is not a terminal or reports a width of zero.
    return 80;
}

RunReport::RunReport(std::size_t total, Verbosity verbosity, bool statusLine)
    : total_(total),
      verbosity_(verbosity),
      statusLine_(statusLine && verbosity != Verbosity::Quiet)
{
}

RunReport::~RunReport()
{
    const std::lock_guard lock(mutex_);
    Clear();
}

void RunReport::Starting(const std::string& name)
{
    const std::lock_guard lock(mutex_);
    ++started_;
    if (!statusLine_)
        return;
    // Asked each time: the terminal may have been resized.
    status_ = StatusLine(started_, total_, name, TerminalWidth(fileno(stderr)));
    Draw();
}

void RunReport::Building(const std::string& name, const std::string& reason)
{
    if (verbosity_ != Verbosity::Verbose)
        return;
    const std::lock_guard lock(mutex_);
    Print(stdout, name + ": building (" + reason + ")\n");
}

void RunReport::Finished(bool failed, const std::string& lines)
{
    // Failures are printed even when Quiet; successes are printed at any other verbosity.
    if (!failed && verbosity_ == Verbosity::Quiet)
        return;
    const std::lock_guard lock(mutex_);
    Print(failed ? stderr : stdout, lines);
}

void RunReport::Summary(const std::string& line)
{
    const std::lock_guard lock(mutex_);
    Clear();
    status_.clear();
    if (verbosity_ != Verbosity::Quiet)
        Print(stdout, line);
}

void RunReport::Print(std::FILE* stream, const std::string& text)
{
    // This is read before Clear resets shown_, so the status line comes back only if it was on
    // screen.
    const bool redraw = shown_;
    Clear();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    if (redraw)
        Draw();
}

void RunReport::Draw()
{
    if (status_.empty())
        return;
    // The carriage return goes back to the start of the line, and ESC [K erases whatever an older,
    // longer status left to the right.
    const std::string line = "\r" + status_ + "\x1b[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void RunReport::Clear()
{
    if (!shown_)
        return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace quiltrex::batch
