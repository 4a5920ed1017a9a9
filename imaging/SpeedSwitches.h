#pragma once
// Every speed trick of the program sits behind one switch here, so that its
// worth can be measured by building with it and without it and timing the two
// builds in turn (bench/ab). bench/results.md says what each one buys. Each
// switch is a CMake option of the same name, on by default.

#ifndef QUILTREX_SECOND_LOADER
#define QUILTREX_SECOND_LOADER 1
#endif
#ifndef QUILTREX_DIRECT_ROWS
#define QUILTREX_DIRECT_ROWS 1
#endif
#ifndef QUILTREX_HUGE_PAGES
#define QUILTREX_HUGE_PAGES 1
#endif
#ifndef QUILTREX_PNG_PAIR_THREADS
#define QUILTREX_PNG_PAIR_THREADS 1
#endif
#ifndef QUILTREX_PNG_BAND_THREADS
#define QUILTREX_PNG_BAND_THREADS 1
#endif
#ifndef QUILTREX_PNG_STRATEGY_SAMPLE
#define QUILTREX_PNG_STRATEGY_SAMPLE 1
#endif
#ifndef QUILTREX_FINGERPRINT_STAMPS
#define QUILTREX_FINGERPRINT_STAMPS 1
#endif
#ifndef QUILTREX_KEEP_FREED_MEMORY
#define QUILTREX_KEEP_FREED_MEMORY 1
#endif
#ifndef QUILTREX_FRAME_DATA_AS_WRITTEN
#define QUILTREX_FRAME_DATA_AS_WRITTEN 1
#endif
#ifndef QUILTREX_WHOLE_PAGE_DEFLATE
#define QUILTREX_WHOLE_PAGE_DEFLATE 1
#endif
#ifndef QUILTREX_ONE_FRAME_BLOCK
#define QUILTREX_ONE_FRAME_BLOCK 1
#endif
#ifndef QUILTREX_DEFLATE_PIECES
#define QUILTREX_DEFLATE_PIECES 1
#endif
#ifndef QUILTREX_SPREAD_THREADS
#define QUILTREX_SPREAD_THREADS 1
#endif

namespace quiltrex::speed {

// A second thread loads frames alongside the first when there is much to read.
inline constexpr bool kSecondLoader = QUILTREX_SECOND_LOADER;
// Rows stored as the sheet holds them are read from the file straight into their cells.
inline constexpr bool kDirectRows = QUILTREX_DIRECT_ROWS;
// Large blocks are mapped from the kernel, aligned for huge pages.
inline constexpr bool kHugePages = QUILTREX_HUGE_PAGES;
// The two pictures of the PNG pair are compressed at the same time.
inline constexpr bool kPngPairThreads = QUILTREX_PNG_PAIR_THREADS;
// The bands of the RGBA PNG are compressed on every core, not one; a picture
// deflated whole has its rows filtered on every core.
inline constexpr bool kPngBandThreads = QUILTREX_PNG_BAND_THREADS;
// Each RGBA PNG band picks its deflate strategy by trying both on its first
// rows, instead of deflating the whole band both ways.
inline constexpr bool kPngStrategySample = QUILTREX_PNG_STRATEGY_SAMPLE;
// A file whose size, times and inode are those the fingerprint noted, and
// that was last changed well before the fingerprint was taken, keeps the hash
// noted for it instead of being read and hashed again.
inline constexpr bool kFingerprintStamps = QUILTREX_FINGERPRINT_STAMPS;
// Memory that the batch command frees is kept for its next allocations
// instead of being handed back to the kernel and faulted in again.
inline constexpr bool kKeepFreedMemory = QUILTREX_KEEP_FREED_MEMORY;
// Frame data that is still the text the run wrote is known by cutting its
// fingerprint out of the text, reading it in the form it is written in, and
// hashing the rest, instead of parsing the whole file and writing it out
// again.
inline constexpr bool kFrameDataAsWritten = QUILTREX_FRAME_DATA_AS_WRITTEN;
// The pages of a packed sheet are deflated whole by libdeflate, instead of in
// bands by zlib on every core as the grid layouts' sheets are.
inline constexpr bool kWholePageDeflate = QUILTREX_WHOLE_PAGE_DEFLATE;
// The frames that a packed sheet decodes aside share one block, mapped for
// huge pages when large, instead of a buffer each from the heap, whose
// fresh pages fault in one by one.
inline constexpr bool kOneFrameBlock = QUILTREX_ONE_FRAME_BLOCK;
// A page deflated whole by libdeflate is cut into pieces that every core
// deflates, joined into the one stream, instead of deflated on one core.
inline constexpr bool kDeflatePieces = QUILTREX_DEFLATE_PIECES;
// A helper thread is moved off its parent's core as soon as it is started,
// instead of left for the system to move once it finds that core busy.
inline constexpr bool kSpreadThreads = QUILTREX_SPREAD_THREADS;

}  // namespace quiltrex::speed
