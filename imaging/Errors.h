#pragma once
// Failures as values: the readers, the loading of frame files and the writers
// return an ErrorCode (or a Result holding either their product or a code),
// and one table turns a code into the text the user sees. Only the edges (the
// glue run, the preview and the batch command) show texts.

#include <string>
#include <utility>
#include <variant>

namespace quiltrex {

enum class ErrorCode {
    Ok = 0,

    // Reading a frame file. These have no text of their own: whoever asked
    // for the frame says what it must ("File ... not found!").
    NotAFrameFileName,  // the name ends in none of "bmp", "tga" and "png", or names a format the caller does not read
    CannotReadFile,     // missing, not readable, not a regular file, or cut short while read

    // The BMP reader.
    BmpWrongFormat,
    BmpTruncated,
    BmpCompressed,
    BmpUnsupportedDepth,
    BmpInvalidSize,
    BmpNoMemory,

    // The TGA reader.
    TgaTruncated,
    TgaUnsupportedFormat,
    TgaInvalidSize,
    TgaNoMemory,

    // The PNG reader. Their texts name the file.
    PngWrongFormat,    // no PNG signature
    PngTruncated,      // the file ends early, or holds too little data for the picture announced
    PngBadHeader,      // IHDR missing, of the wrong length, or with values PNG does not define
    PngInvalidSize,    // width or height 0, or the picture too large to decode
    PngBadChecksum,    // a chunk's CRC does not match its bytes
    PngNoImageData,    // no IDAT chunk
    PngBadImageData,   // the compressed image data is damaged, too short or too long
    PngTrailingData,   // bytes after the IEND chunk
    PngDamaged,        // anything else libpng refuses: chunk order, a missing palette, a bad chunk length
    PngNoMemory,

    // The writers. Their texts name the file.
    FileNotCreated,   // the file could not be created; nothing was replaced
    FileNotWritten,     // writing or closing it failed; nothing was replaced
    NoMemoryToWrite,    // the file could not be composed; nothing was touched
    CompressionFailed,  // zlib refused to compress the picture (not for want of memory); nothing was replaced
};

// Why the system refused a file, kept beside an ErrorCode where it is known:
// an errno value, or one of the two below; 0 when nothing more is known.
inline constexpr int kNotARegularFile = -1;  // a folder, a pipe, a device
inline constexpr int kEndedEarly = -2;       // it held less than its length while it was read

// The text of such a reason: the system's own for an errno value
// ("Permission denied"), "" for 0.
std::string SystemReasonText(int reason);

// The text of a code, as shown in the "Error" box. Texts that name a file
// hold "{}" where its name goes (see ErrorMessage). Ok and the codes without
// a text of their own give "".
const char* ErrorText(ErrorCode code);

inline bool HasText(ErrorCode code) { return *ErrorText(code) != '\0'; }

// The text of a code with the file's name in place of "{}".
std::string ErrorMessage(ErrorCode code, const std::string& file = {});

// What an operation gives back: its product, or the code of the failure that
// stopped it.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(ErrorCode error) : state_(error) {}

    bool has_value() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return has_value(); }

    T& operator*() { return std::get<T>(state_); }
    const T& operator*() const { return std::get<T>(state_); }
    T* operator->() { return &std::get<T>(state_); }
    const T* operator->() const { return &std::get<T>(state_); }

    // Ok while it holds a product.
    ErrorCode error() const { return has_value() ? ErrorCode::Ok : std::get<ErrorCode>(state_); }

private:
    std::variant<T, ErrorCode> state_;
};

}  // namespace quiltrex
