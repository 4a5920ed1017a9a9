// DecodeTga on arbitrary bytes, held to the rules of fuzz/ReaderTarget.h.

#include <cstddef>
#include <cstdint>

#include "fuzz/ReaderTarget.h"
#include "imaging/Tga.h"

namespace {

// The TGA reader's entry points and the names that label them, gathered as static members so that
// FuzzReader takes them as one type.
struct TgaFormat {
    static constexpr const char* Name = "DecodeTga";
    static constexpr const char* HeaderName = "ReadTgaHeader";
    static constexpr auto Reference = quiltrex::fuzz::ReferenceTga;
    static constexpr auto Decode = quiltrex::DecodeTga;
    static constexpr auto ReadHeader = quiltrex::ReadTgaHeader;
    static constexpr auto DecodePixels = quiltrex::DecodeTgaPixels;
    static constexpr auto StoredRows = quiltrex::TgaStoredRows;
};

}  // namespace

// The libFuzzer entry point: each input goes to FuzzReader as a span, and its result is returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return quiltrex::fuzz::FuzzReader<TgaFormat>({data, size});
}
