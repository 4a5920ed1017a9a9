// DecodeBmp on arbitrary bytes, held to the rules of fuzz/ReaderTarget.h.

#include <cstddef>
#include <cstdint>

#include "fuzz/ReaderTarget.h"
#include "imaging/Bmp.h"

namespace {

// Gathers the BMP reader's entry points, the reference reading and the names used in failure
// messages as static members, which is all FuzzReader is given.
struct BmpFormat {
    static constexpr const char* Name = "DecodeBmp";
    static constexpr const char* HeaderName = "ReadBmpHeader";
    static constexpr auto Reference = quiltrex::fuzz::ReferenceBmp;
    static constexpr auto Decode = quiltrex::DecodeBmp;
    static constexpr auto ReadHeader = quiltrex::ReadBmpHeader;
    static constexpr auto DecodePixels = quiltrex::DecodeBmpPixels;
    static constexpr auto StoredRows = quiltrex::BmpStoredRows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Hands the whole input to FuzzReader as one span and returns its result to libFuzzer
    // unchanged.
    return quiltrex::fuzz::FuzzReader<BmpFormat>({data, size});
}
