// Smart update and depfiles: a sheet whose fingerprint still matches is not
// glued again, --dry-run says why a sheet would be, and --depfile names what
// was read and written as make, ninja and CMake expect.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sheet/BuildSheet.h"
#include "imaging/SpeedSwitches.h"
#include "sheet/Fingerprint.h"
#include "tests/CliRun.h"
#include "tests/SheetFixtures.h"
#include "tests/TestSupport.h"

namespace quiltrex::test {
namespace {

using Names = std::vector<std::string>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::int64_t ModifiedAt(const std::string& path)
{
    struct stat status {};
    stat(path.c_str(), &status);
    return std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec;
}

void SetModifiedAt(const std::string& path, std::int64_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Reference hashes from xxhsum -H2 (xxHash 0.8.1's own command).
TEST(Fingerprint, HashesAreXxh3Of128Bits)
{
    EXPECT_EQ(HashText(""), "99aa06d3014798d86001c324468d497f");
    EXPECT_EQ(HashText("abc"), "06b05ab6733a618578af5f94892f3950");

    TempDir dir;
    ContentHasher hasher;
    WriteFile(dir.Path("abc"), Text("abc"));
    EXPECT_EQ(hasher.File(dir.Path("abc")), "06b05ab6733a618578af5f94892f3950");
    WriteFile(dir.Path("empty"), {});
    EXPECT_EQ(hasher.File(dir.Path("empty")), "99aa06d3014798d86001c324468d497f");
    // Longer than the hasher's block, so hashed in pieces: 3 MiB of "abc".
    std::string long_;
    while (long_.size() < (std::size_t{3} << 20))
        long_ += "abc";
    WriteFile(dir.Path("long"), Text(long_));
    EXPECT_EQ(hasher.File(dir.Path("long")), HashText(long_));
    EXPECT_EQ(hasher.File(dir.Path("missing")), std::nullopt);
    EXPECT_EQ(hasher.File(dir.Root().string()), std::nullopt);  // a folder
}

// Files up to the hasher's block of 64 KiB are read in one go, longer ones
// in pieces through the block: the hash and the stamp must not tell which.
// Byte k of each file is k mod 251; reference hashes from xxhsum -H2.
TEST(Fingerprint, FilesOnEitherSideOfTheBlockHashAlike)
{
    struct Case {
        std::size_t length;
        const char* hash;
    };
    const Case cases[] = {
        {65535, "9a37db99da12045d158b4a19c83280c1"},
        {65536, "f5e7bc5d3d8675bfaaae63800707a868"},  // the block, exactly
        {65537, "0924e7a3a30e818770331d53d92bbc56"},  // one byte in a second piece
        {1048576, "53738d98098cabba6e0d7ac36b8c10ff"},  // sixteen whole pieces
        {3145729, "2bcb4f088bc8ab5d5696f614f9d461e9"},  // 48 whole pieces and one byte
    };
    TempDir dir;
    ContentHasher hasher;  // one for all, as its block is kept from file to file
    for (const bool longestFirst : {false, true}) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[longestFirst ? std::size(cases) - 1 - i : i];
            SCOPED_TRACE(std::to_string(c.length) + (longestFirst ? " bytes, longest first" : " bytes"));
            Bytes bytes(c.length);
            for (std::size_t k = 0; k < c.length; ++k)
                bytes[k] = static_cast<std::uint8_t>(k % 251);
            const std::string path = dir.Path("file" + std::to_string(c.length));
            WriteFile(path, bytes);
            EXPECT_EQ(hasher.File(path), c.hash);
            EXPECT_EQ(hasher.Stamp(), StampOf(path));
            EXPECT_EQ(hasher.Stamp().size, c.length);
        }
    }
}

TEST(Fingerprint, OnlyRegularFilesAreHashed)
{
    TempDir dir;
    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ContentHasher hasher;
    EXPECT_EQ(hasher.File(fifo), std::nullopt) << "a pipe is refused, not waited on";
    EXPECT_EQ(hasher.File("/dev/null"), std::nullopt);
    const std::string link = dir.Path("link");
    std::filesystem::create_symlink(dir.Root(), link);
    EXPECT_EQ(hasher.File(link), std::nullopt) << "a link to a folder";
    WriteFile(dir.Path("file"), Text("abc"));
    std::filesystem::create_symlink(dir.Path("file"), dir.Path("file-link"));
    EXPECT_EQ(hasher.File(dir.Path("file-link")), "06b05ab6733a618578af5f94892f3950") << "a link to a file";
}

TEST(Fingerprint, ReadBackOnlyFromItsOwnShape)
{
    const std::string good =
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [["a.png", "1"]],
            "outputs": [["s.png", "2"]], "data": "d"}}})";
    const std::optional<Fingerprint> read = FingerprintFromFrameData(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (Fingerprint{"s", {{"a.png", "1"}}, {{"s.png", "2"}}, "d"}));
    // The rest of the file, without the fingerprint, written as the frame
    // data is written: {"meta": {}}, indented by two.
    EXPECT_EQ(ReadFrameData(good)->data, HashText("{\n  \"meta\": {}\n}\n"));

    const char* refused[] = {
        "",
        "not json",
        R"({"meta": {}})",
        // The whole text is read: nothing may stand before or after the value.
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [],
            "outputs": [], "data": "d"}}} and no JSON after it [)",
        R"(x {"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [],
            "outputs": [], "data": "d"}}})",
        R"({"meta": {"garbage" "fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [],
            "outputs": [], "data": "d"}}})",
        // The fingerprint lies in meta, and holds the data's hash.
        R"({"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [], "outputs": [], "data": "d"}})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [], "outputs": []}}})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [], "outputs": [],
            "data": 1}}})",
        R"({"meta": {"fingerprint": {"hash": "md5", "settings": "s", "frames": [], "outputs": [], "data": "d"}}})",
        R"({"meta": {"fingerprint": {"hash": 1, "settings": "s", "frames": [], "outputs": [], "data": "d"}}})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": 2, "frames": [], "outputs": [], "data": "d"}}})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [["a"]], "outputs": [], "data": "d"}}})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": {}, "outputs": [], "data": "d"}}})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [], "data": "d"}}})",
        R"({"meta": "fingerprint"})",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [["a", "1", 2]], "outputs": [], "data": "d"}}})",
        // Not JSON: cut short, a number out of range, a string of no UTF-8.
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "frames": [)",
        R"({"meta": {"fingerprint": {"hash": "xxh3-128", "settings": "s", "n": 1e999, "frames": [], "outputs": [], "data": "d"}}})",
        "{\"meta\": {\"fingerprint\": {\"hash\": \"xxh3-128\", \"settings\": \"\xff\", "
        "\"frames\": [], \"outputs\": [], \"data\": \"d\"}}}",
    };
    for (const char* text : refused)
        EXPECT_EQ(FingerprintFromFrameData(text), std::nullopt) << text;
}

// Frame data as the program writes it, the fingerprint meta's last member:
// a name that needs an escape, UTF-8, or a file edited by hand is read to
// the same fingerprint and the same hash of the rest as a plain one, and
// what is no JSON is refused. The texts and their hashes are built by hand.
TEST(Fingerprint, ReadFromFrameDataAsWritten)
{
    const std::string rest = "{\n  \"frames\": [],\n  \"meta\": {\n    \"app\": \"quiltrex\"\n  }\n}\n";
    const auto text = [&](const std::string& meta, const std::string& name, const std::string& data) {
        return "{\n  \"frames\": [],\n  \"meta\": {\n    \"app\": \"" + meta +
               "\",\n    \"fingerprint\": {\n      \"hash\": \"xxh3-128\",\n      \"settings\": \"s\",\n"
               "      \"frames\": [\n        [\n          \"" + name + "\",\n          \"1\"\n        ],\n"
               "        [\n          \"b.png\",\n          \"2\"\n        ]\n      ],\n"
               "      \"outputs\": [\n        [\n          \"s.png\",\n          \"3\"\n        ]\n      ],\n"
               "      \"data\": \"" + data + "\"\n    }\n  }\n}\n";
    };
    const std::string data = HashText(rest);
    const struct {
        const char* written;
        std::string name;
    } names[] = {
        {"../f/a.png", "../f/a.png"},
        {"\xc3\xa9\xe2\x82\xac.png", "\xc3\xa9\xe2\x82\xac.png"},
        {"a\\\"b\\\\c.png", "a\"b\\c.png"},
        {"\\u0041\\t.png", "A\t.png"},
        {"\\u00e9.png", "\xc3\xa9.png"},
    };
    for (const auto& n : names) {
        const std::optional<FrameDataRead> read = ReadFrameData(text("quiltrex", n.written, data));
        ASSERT_TRUE(read) << n.written;
        EXPECT_EQ(read->fingerprint, (Fingerprint{"s", {{n.name, "1"}, {"b.png", "2"}}, {{"s.png", "3"}}, data}))
            << n.written;
        EXPECT_EQ(read->data, data) << n.written;
    }
    // Edited by hand since: the fingerprint is still read, and the hash of
    // the rest as it now stands no longer matches it.
    const std::optional<FrameDataRead> edited = ReadFrameData(text("edited", "a.png", data));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->fingerprint.data, data);
    EXPECT_EQ(edited->data,
              HashText("{\n  \"frames\": [],\n  \"meta\": {\n    \"app\": \"edited\"\n  }\n}\n"));
    // Not JSON: bytes of no UTF-8, a line break or a tab as they stand in a string.
    for (const char* name : {"\xff.png", "\xc3.png", "\xed\xa0\x80.png", "a\nb.png", "a\tb.png"})
        EXPECT_EQ(ReadFrameData(text("quiltrex", name, data)), std::nullopt) << name;
}

// Names are worked out from the paths alone, in the order given, so that
// files of one folder follow one another as a folder's frames do, and a
// folder comes back after another. Each expected name is written by hand.
TEST(Fingerprint, NamesFromTheDataFolder)
{
    const struct {
        const char* cwd;
        const char* data;
        std::vector<std::pair<std::string, std::string>> named;  // path, name
    } cases[] = {
        {"/p",
         "out/s.json",
         {
             {"frames/s001/a.png", "../frames/s001/a.png"},
             {"frames/s001/b.png", "../frames/s001/b.png"},
             {"frames/s002/a.png", "../frames/s002/a.png"},
             {"frames/s001/c.png", "../frames/s001/c.png"},
             {"out/s.png", "s.png"},
             {"/p/out/sub/../s.png", "s.png"},
             {"frames/../out/./s_a.png", "s_a.png"},
             {"out/sub/t.png", "sub/t.png"},
             {"a.png", "../a.png"},
             {"/q/a.png", "../../q/a.png"},
             {"/out", "../../out"},
             // Through a link or not, ".." takes the step before it back.
             {"link/../a.png", "../a.png"},
             {"link/a.png", "../link/a.png"},
             {"frames//s001///a.png", "../frames/s001/a.png"},
             {"../../../p/a.png", "../a.png"},
             // A name that leads to the data's own folder or to one holding it;
             // a "." step dropped keeps the "/" before it, as ".." and its step do.
             {"/p/out", "."},
             {"out", "."},
             {"/p", ".."},
             {"frames/..", "../"},
             {"frames/.", "../frames/"},
             {"frames/", "../frames/"},
             {"out/.", "."},
             // Bytes of no UTF-8 are replaced as the frame data replaces them.
             {"fr\xff" "ames/a\xc3.png", "../fr\xef\xbf\xbd" "ames/a\xef\xbf\xbd.png"},
         }},
        {"/p/q",
         "/d/e/f/s.json",
         {
             {"a.png", "../../../p/q/a.png"},
             {"/d/e/f/a.png", "a.png"},
             {"/d/e/a.png", "../a.png"},
             {"/d/e/f", "."},
             {"/d/e", ".."},
             {"/d", "../.."},
             {"/d/x", "../../x"},
             {"/d/e/g/a.png", "../g/a.png"},
             {"/d/e/f/g/h.png", "g/h.png"},
         }},
        {"/", "s.json", {{"a.png", "a.png"}, {"x/y.png", "x/y.png"}, {"/x/../y.png", "y.png"}, {"/", "."}}},
    };
    for (const auto& c : cases) {
        FingerprintNames names(c.data, c.cwd);
        for (const auto& [path, name] : c.named)
            EXPECT_EQ(names(path), name) << path << " from " << c.data << " in " << c.cwd;
    }
}

TEST(Fingerprint, StampVouchesOnlyForAFileLeftAlone)
{
    if (!speed::kFingerprintStamps)
        GTEST_SKIP() << "built without QUILTREX_FINGERPRINT_STAMPS";
    const FileStamp noted{100, 7, 5'000, 6'000};
    EXPECT_TRUE(StampHolds(noted, noted, 6'001));
    const struct {
        const char* name;
        FileStamp now;
        std::int64_t before;
    } refused[] = {
        {"another size", {101, 7, 5'000, 6'000}, 10'000},
        {"another file", {100, 8, 5'000, 6'000}, 10'000},
        {"modified", {100, 7, 5'001, 6'000}, 10'000},
        {"changed", {100, 7, 5'000, 6'001}, 10'000},
        {"changed too late", {100, 7, 5'000, 6'000}, 6'000},
        {"modified too late", {100, 7, 5'000, 4'000}, 5'000},
    };
    for (const auto& c : refused) {
        const FileStamp was = c.name == std::string("modified too late") ? FileStamp{100, 7, 5'000, 4'000} : noted;
        EXPECT_FALSE(StampHolds(was, c.now, c.before)) << c.name;
    }
    EXPECT_FALSE(StampHolds(std::nullopt, noted, 10'000));
}

// The stamps are tied to a fingerprint by the hash of its JSON written
// without spaces, strings escaped as JSON escapes them and bytes of no
// UTF-8 replaced: the texts below are written by hand.
TEST(Fingerprint, DigestIsOfTheFingerprintWrittenWithoutSpaces)
{
    EXPECT_EQ(FingerprintDigest(Fingerprint{"s", {{"a.png", "1"}, {"b.png", "2"}}, {{"s.png", "3"}}, "d"}),
              HashText(R"({"hash":"xxh3-128","settings":"s","frames":[["a.png","1"],["b.png","2"]],)"
                       R"("outputs":[["s.png","3"]],"data":"d"})"));
    EXPECT_EQ(FingerprintDigest(Fingerprint{}),
              HashText(R"({"hash":"xxh3-128","settings":"","frames":[],"outputs":[],"data":""})"));
    EXPECT_EQ(FingerprintDigest(Fingerprint{"s", {{"a\"b\\c\td\x01\x7f" "\xc3\xa9" "\xff.png", "1"}}, {}, "\n"}),
              HashText("{\"hash\":\"xxh3-128\",\"settings\":\"s\","
                       "\"frames\":[[\"a\\\"b\\\\c\\td\\u0001\x7f" "\xc3\xa9" "\xef\xbf\xbd.png\",\"1\"]],"
                       "\"outputs\":[],\"data\":\"\\n\"}"));
}

// The stamps cache's text as it is written, and read back only in that
// form: a file cut short, damaged or written otherwise is no stamps file,
// and costs a reading of the frames rather than a hash taken on its word.
TEST(Fingerprint, StampsReadBackOnlyAsWritten)
{
    FingerprintStamps stamps;
    stamps.of = "0123456789abcdef0123456789abcdef";
    stamps.taken = 1'797'528'991'724'352'877;
    stamps.frames = {FileStamp{1102, 11247720, 1'797'513'414'826'177'169, -5},
                     std::nullopt,
                     FileStamp{0, 18446744073709551615u, INT64_MIN, INT64_MAX}};
    stamps.outputs = {FileStamp{7, 8, 9, 10}};
    const std::string text = "{\"of\":\"0123456789abcdef0123456789abcdef\",\"taken\":1797528991724352877,"
                             "\"frames\":[[1102,11247720,1797513414826177169,-5],null,"
                             "[0,18446744073709551615,-9223372036854775808,9223372036854775807]],"
                             "\"outputs\":[[7,8,9,10]]}\n";
    EXPECT_EQ(StampsText(stamps), text);
    EXPECT_EQ(StampsFromText(text), stamps);
    const std::string none = "{\"of\":\"\",\"taken\":0,\"frames\":[],\"outputs\":[null]}\n";
    EXPECT_EQ(StampsText(FingerprintStamps{"", 0, {}, {std::nullopt}}), none);
    EXPECT_EQ(StampsFromText(none), (FingerprintStamps{"", 0, {}, {std::nullopt}}));

    const std::string head = "{\"of\":\"d\",\"taken\":5,\"frames\":";
    const std::string refused[] = {
        "",
        "\n",
        text.substr(0, text.size() - 1),   // no line break at the end
        text.substr(0, text.size() / 2),   // cut short
        text + "{}",                        // something after it
        head + "[[1,2,3]],\"outputs\":[]}\n",                      // a number short
        head + "[[1,2,3,4,5]],\"outputs\":[]}\n",                  // a number too many
        head + "[[-1,2,3,4]],\"outputs\":[]}\n",                   // a size below zero
        head + "[[1.5,2,3,4]],\"outputs\":[]}\n",                  // a fraction
        head + "[[1,2,3e2,4]],\"outputs\":[]}\n",                  // an exponent
        head + "[[01,2,3,4]],\"outputs\":[]}\n",                   // a leading zero
        head + "[[1,2,-0,4]],\"outputs\":[]}\n",                   // zero with a sign
        head + "[[1,2,+3,4]],\"outputs\":[]}\n",
        head + "[[18446744073709551616,2,3,4]],\"outputs\":[]}\n",  // a size past 64 bits
        head + "[[1,2,9223372036854775808,4]],\"outputs\":[]}\n",   // a time past 63 bits
        head + "[[1,2,3,4],],\"outputs\":[]}\n",
        head + "[nul],\"outputs\":[]}\n",
        head + "[[1,2,3,4]]}\n",                                   // no outputs
        head + "[\"1,2,3,4\"],\"outputs\":[]}\n",
        head + "[],\"outputs\":[],\"more\":1}\n",
        "{\"of\":\"d\",\"taken\":5.0,\"frames\":[],\"outputs\":[]}\n",
        "{\"of\":\"\\u0064\",\"taken\":5,\"frames\":[],\"outputs\":[]}\n",  // a name written with an escape
        "{\"of\":\"d\xff\",\"taken\":5,\"frames\":[],\"outputs\":[]}\n",
        "{\"of\":7,\"taken\":5,\"frames\":[],\"outputs\":[]}\n",
        "{\"taken\":5,\"of\":\"d\",\"frames\":[],\"outputs\":[]}\n",  // the members in another order
        "{\"of\": \"d\", \"taken\": 5, \"frames\": [], \"outputs\": []}\n",  // spaced otherwise
    };
    for (const std::string& damaged : refused)
        EXPECT_EQ(StampsFromText(damaged), std::nullopt) << damaged;
}

// Rules written by hand as GCC writes them for such names, with gcc -MP's
// empty rule for each prerequisite (once, when it is listed twice).
TEST(Depfile, PathsEscapedAsGccEscapesThem)
{
    EXPECT_EQ(quiltrex::DepfileText({"out/a.png", "out/a.json"}, {"art/w 1.png", "art"}),
              "out/a.png out/a.json: \\\n  art/w\\ 1.png \\\n  art\n"
              "\nart/w\\ 1.png:\n"
              "\nart:\n");
    EXPECT_EQ(quiltrex::DepfileText({"s#1.png"}, {"$HOME.png", "a\\b.png", "a\\ b.png", "a\\\\#b.png", "tab\t.png"}),
              "s\\#1.png: \\\n"
              "  $$HOME.png \\\n"
              "  a\\b.png \\\n"
              "  a\\\\\\ b.png \\\n"
              "  a\\\\\\\\\\#b.png \\\n"
              "  tab\\\t.png\n"
              "\n$$HOME.png:\n"
              "\na\\b.png:\n"
              "\na\\\\\\ b.png:\n"
              "\na\\\\\\\\\\#b.png:\n"
              "\ntab\\\t.png:\n");
    EXPECT_EQ(quiltrex::DepfileText({"s.png"}, {"f.png", "f.png"}), "s.png: \\\n  f.png \\\n  f.png\n\nf.png:\n");
}

class SmartUpdate : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(art_);
        frames_ = WriteFrames(artDir_, 3, 2, 2);
    }

    // The sheet from the art folder, with frame data.
    CliRun Glue(Names extra = {})
    {
        Names args{"-o", out_.Path("s.png"), "--data", out_.Path("s.json")};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(artDir_.Root().string());
        return RunCli(args);
    }

    // What --dry-run says, the run's exit status checked.
    std::string DryRun(Names extra = {})
    {
        extra.push_back("--dry-run");
        const Names before = ListFiles(out_.Root());
        const Bytes sheet = FileExists(out_.Path("s.png")) ? ReadFile(out_.Path("s.png")) : Bytes{};
        const CliRun run = Glue(extra);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ListFiles(out_.Root()), before) << "a dry run writes nothing";
        if (FileExists(out_.Path("s.png")))
            EXPECT_EQ(ReadFile(out_.Path("s.png")), sheet);
        return run.out;
    }

    std::string Line(const std::string& what) { return out_.Path("s.png") + ": " + what + "\n"; }

    TempDir artDir_;
    std::string art_ = artDir_.Root().string();
    TempDir out_;
    Names frames_;
};

TEST_F(SmartUpdate, SecondRunFindsTheSheetUpToDate)
{
    const CliRun first = Glue();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");  // a sheet written says nothing
    const Bytes sheet = ReadFile(out_.Path("s.png"));
    const Bytes data = ReadFile(out_.Path("s.json"));
    // Back in time, so that a rewrite would show.
    SetModifiedAt(out_.Path("s.png"), 1'000'000'000);
    SetModifiedAt(out_.Path("s.json"), 1'000'000'000);
    for (const std::string& frame : frames_)
        SetModifiedAt(frame, 900'000'000);
    SetModifiedAt(art_, 900'000'000);

    const CliRun second = Glue();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, Line("up to date"));
    EXPECT_EQ(ReadFile(out_.Path("s.png")), sheet);
    EXPECT_EQ(ReadFile(out_.Path("s.json")), data);
    EXPECT_EQ(ModifiedAt(out_.Path("s.png")), std::int64_t{1'000'000'000} * 1'000'000'000);
    EXPECT_EQ(ListFiles(out_.Root()), (Names{"s.json", "s.png"}));
}

// A frame touched but not changed: still up to date, and the outputs are
// brought forward so that make, which compares times, stops running it.
TEST_F(SmartUpdate, TouchedFrameBringsTheOutputsForward)
{
    ASSERT_EQ(Glue().status, 0);
    const Bytes sheet = ReadFile(out_.Path("s.png"));
    SetModifiedAt(out_.Path("s.png"), 1'000'000'000);
    SetModifiedAt(out_.Path("s.json"), 1'000'000'000);
    SetModifiedAt(frames_[1], 1'100'000'000);
    SetModifiedAt(art_, 900'000'000);

    const CliRun run = Glue();
    EXPECT_EQ(run.out, Line("up to date"));
    EXPECT_EQ(ReadFile(out_.Path("s.png")), sheet);
    EXPECT_GT(ModifiedAt(out_.Path("s.png")), ModifiedAt(frames_[1]));
    EXPECT_GT(ModifiedAt(out_.Path("s.json")), ModifiedAt(frames_[1]));
}

TEST_F(SmartUpdate, DryRunSaysWhy)
{
    EXPECT_EQ(DryRun(), Line("would build (output " + out_.Path("s.png") + " missing)"));
    ASSERT_EQ(Glue().status, 0);
    EXPECT_EQ(DryRun(), Line("up to date"));
    EXPECT_EQ(DryRun({"--force"}), Line("would build (forced)"));
    EXPECT_EQ(DryRun({"--spacing", "1"}), Line("would build (options changed)"));
    EXPECT_EQ(DryRun({"--fps", "12"}), Line("would build (options changed)"));
    EXPECT_EQ(DryRun({"--data-format", "array"}), Line("would build (options changed)"));

    // Frames changed, in the folder the sheet is made from.
    const Bytes second = ReadFile(frames_[1]);
    WriteFile(frames_[1], ReadFile(frames_[0]));
    EXPECT_EQ(DryRun(), Line("would build (frame " + frames_[1] + " changed)"));
    WriteFile(frames_[2], ReadFile(frames_[0]));
    EXPECT_EQ(DryRun(), Line("would build (frame " + frames_[1] + " changed (and 1 more))"));
    WriteFile(frames_[1], second);
    WriteFile(frames_[2], second);
    EXPECT_EQ(DryRun(), Line("would build (frame " + frames_[2] + " changed)"));
    ASSERT_EQ(Glue().status, 0);

    const std::string added = artDir_.Path("frame0005.tga");
    WriteFile(added, ReadFile(frames_[0]));
    EXPECT_EQ(DryRun(), Line("would build (frame " + added + " added)"));
    std::filesystem::remove(added);
    std::filesystem::rename(frames_[0], artDir_.Path("frame0009.tga"));
    EXPECT_EQ(DryRun(), Line("would build (frame " + artDir_.Path("frame0009.tga") + " added)"));
    std::filesystem::rename(artDir_.Path("frame0009.tga"), frames_[0]);
    std::filesystem::remove(frames_[2]);
    EXPECT_EQ(DryRun(), Line("would build (frame " + frames_[2] + " removed)"));
}

TEST_F(SmartUpdate, OutputsThemselvesAreChecked)
{
    ASSERT_EQ(Glue().status, 0);
    const Bytes sheet = ReadFile(out_.Path("s.png"));
    Bytes edited = sheet;
    edited.back() ^= 1;
    WriteFile(out_.Path("s.png"), edited);
    EXPECT_EQ(DryRun(), Line("would build (output " + out_.Path("s.png") + " changed since it was written)"));
    const CliRun run = Glue();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(out_.Path("s.png")), sheet);

    WriteFile(out_.Path("s.json"), Text("{\"frames\": {}}\n"));
    EXPECT_EQ(DryRun(), Line("would build (no fingerprint in " + out_.Path("s.json") + ")"));
    std::filesystem::remove(out_.Path("s.json"));
    EXPECT_EQ(DryRun(), Line("would build (output " + out_.Path("s.json") + " missing)"));
}

// The frame data is read in full, and what it says is part of what the
// fingerprint vouches for: an edit by hand anywhere in it means a rebuild,
// which writes the file as it was.
TEST_F(SmartUpdate, FrameDataEditedByHandIsGluedAgain)
{
    ASSERT_EQ(Glue().status, 0);
    const Bytes data = ReadFile(out_.Path("s.json"));
    const std::string text(data.begin(), data.end());
    const std::string noFingerprint = "would build (no fingerprint in " + out_.Path("s.json") + ")";
    const std::string edited = "would build (frame data " + out_.Path("s.json") + " changed since it was written)";
    const auto replaced = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
    };
    const std::size_t meta = text.find("  \"meta\": {");
    ASSERT_NE(meta, std::string::npos);
    const struct {
        const char* name;
        std::string text;
        std::string why;
    } cases[] = {
        {"cut short", text.substr(0, text.size() / 2), noFingerprint},
        {"garbage after it", text + "]", noFingerprint},
        {"garbage before the fingerprint", replaced("\"fingerprint\":", "xx \"fingerprint\":"), noFingerprint},
        {"frames emptied", "{\n  \"frames\": {},\n" + text.substr(meta), edited},
        {"a duration changed", replaced("\"duration\": 100", "\"duration\": 101"), edited},
        {"a rectangle moved", replaced("\"x\": 0", "\"x\": 1"), edited},
        {"the sheet renamed", replaced("\"image\": \"s.png\"", "\"image\": \"t.png\""), edited},
        {"a key added to meta", replaced("\"scale\": \"1\"", "\"scale\": \"1\", \"extra\": 1"), edited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(out_.Path("s.json"), Text(c.text));
        EXPECT_EQ(DryRun(), Line(c.why));
        const CliRun run = Glue();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadFile(out_.Path("s.json")), data);
        EXPECT_EQ(DryRun(), Line("up to date"));
    }
    // Spaces and line breaks alone change nothing the file says.
    std::string spaced = text;
    spaced.insert(spaced.find("\"meta\""), "\n\n   ");
    WriteFile(out_.Path("s.json"), Text(spaced));
    EXPECT_EQ(DryRun(), Line("up to date"));
}

// An animation named "fingerprint" stands in the file as meta's fingerprint
// does, one member of an object among others: it is no fingerprint, and an
// edit of the file is still seen.
TEST_F(SmartUpdate, AnAnimationNamedFingerprintIsNoFingerprint)
{
    const Names animations{"--animation", "idle", art_, "--animation", "fingerprint"};
    ASSERT_EQ(Glue(animations).status, 0);
    EXPECT_EQ(DryRun(animations), Line("up to date"));
    const Bytes data = ReadFile(out_.Path("s.json"));
    std::string text(data.begin(), data.end());
    ASSERT_NE(text.find(",\n    \"fingerprint\": ["), std::string::npos) << text;
    // Without meta's fingerprint, the animation's is taken for none.
    const std::size_t member = text.rfind(",\n    \"fingerprint\": {");
    ASSERT_NE(member, std::string::npos);
    WriteFile(out_.Path("s.json"), Text(text.substr(0, member) + "\n  }\n}\n"));
    EXPECT_EQ(DryRun(animations), Line("would build (no fingerprint in " + out_.Path("s.json") + ")"));
    WriteFile(out_.Path("s.json"), data);
    const std::size_t at = text.rfind("\"duration\": 100");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 16, "\"duration\": 101");
    WriteFile(out_.Path("s.json"), Text(text));
    EXPECT_EQ(DryRun(animations),
              Line("would build (frame data " + out_.Path("s.json") + " changed since it was written)"));
}

TEST_F(SmartUpdate, CompanionAndOrderCount)
{
    const Names pair{"-o", out_.Path("s.png"), "--format", "png-pair", "--data", out_.Path("s.json")};
    Names args = pair;
    args.insert(args.end(), frames_.begin(), frames_.end());
    ASSERT_EQ(RunCli(args).status, 0);
    args.push_back("--dry-run");
    EXPECT_EQ(RunCli(args).out, Line("up to date"));

    std::filesystem::remove(out_.Path("s_a.png"));
    EXPECT_EQ(RunCli(args).out, Line("would build (output " + out_.Path("s_a.png") + " missing)"));

    Names swapped = pair;
    swapped.insert(swapped.end(), {frames_[1], frames_[0], frames_[2], "--dry-run"});
    ASSERT_EQ(RunCli(Names(args.begin(), args.end() - 1)).status, 0);
    EXPECT_EQ(RunCli(swapped).out, Line("would build (frame order changed)"));
}

// A frame whose stamp, noted in the cache, still holds is taken to have the
// hash the fingerprint gives it, unread: a fingerprint altered by hand then
// goes unseen, while without the cache it is found out.
TEST_F(SmartUpdate, StampsSpareReadingFramesLeftAlone)
{
    if (!speed::kFingerprintStamps)
        GTEST_SKIP() << "built without QUILTREX_FINGERPRINT_STAMPS";
    ASSERT_EQ(Glue().status, 0);
    const std::optional<std::string> cache = StampsPath(out_.Path("s.json"));
    ASSERT_TRUE(cache);
    EXPECT_TRUE(FileExists(*cache));

    std::string data = AsText(ReadFile(out_.Path("s.json")));
    std::optional<Fingerprint> fingerprint = FingerprintFromFrameData(data);
    ASSERT_TRUE(fingerprint);
    const std::string real = fingerprint->frames[1].hash;
    const std::string fake(32, '0');
    data.replace(data.find(real), real.size(), fake);
    WriteFile(out_.Path("s.json"), Text(data));
    fingerprint->frames[1].hash = fake;

    // Stamps noted as if the fingerprint had been taken a minute from now.
    FingerprintStamps stamps;
    stamps.of = FingerprintDigest(*fingerprint);
    stamps.taken = StampClock() + std::int64_t{60} * 1'000'000'000;
    for (const std::string& frame : frames_)
        stamps.frames.push_back(StampOf(frame));
    stamps.outputs.push_back(StampOf(out_.Path("s.png")));
    WriteFile(*cache, Text(StampsText(stamps)));
    EXPECT_EQ(DryRun(), Line("up to date"));

    std::filesystem::remove(*cache);
    EXPECT_EQ(DryRun(), Line("would build (frame " + frames_[1] + " changed)"));
}

// Stamps vouch only for the fingerprint they were noted with, and only
// when their file is whole: stamps of the fingerprint as it was before an
// edit, or a stamps file damaged, leave the frames to be read.
TEST_F(SmartUpdate, StampsOfAnotherFingerprintOrDamagedVouchForNothing)
{
    if (!speed::kFingerprintStamps)
        GTEST_SKIP() << "built without QUILTREX_FINGERPRINT_STAMPS";
    ASSERT_EQ(Glue().status, 0);
    const std::optional<std::string> cache = StampsPath(out_.Path("s.json"));
    ASSERT_TRUE(cache);

    std::string data = AsText(ReadFile(out_.Path("s.json")));
    const std::optional<Fingerprint> before = FingerprintFromFrameData(data);
    ASSERT_TRUE(before);
    Fingerprint after = *before;
    const std::string fake(32, '0');
    data.replace(data.find(before->frames[1].hash), fake.size(), fake);
    WriteFile(out_.Path("s.json"), Text(data));
    after.frames[1].hash = fake;

    // Noted as if the fingerprint had been taken a minute from now.
    const auto noted = [&](const Fingerprint& of) {
        FingerprintStamps stamps;
        stamps.of = FingerprintDigest(of);
        stamps.taken = StampClock() + std::int64_t{60} * 1'000'000'000;
        for (const std::string& frame : frames_)
            stamps.frames.push_back(StampOf(frame));
        stamps.outputs.push_back(StampOf(out_.Path("s.png")));
        return StampsText(stamps);
    };
    const std::string good = noted(after);
    const std::string changed = Line("would build (frame " + frames_[1] + " changed)");
    const struct {
        const char* name;
        std::string text;
        std::string said;
    } cases[] = {
        {"the stamps of the fingerprint found", good, Line("up to date")},
        {"the stamps of the fingerprint before", noted(*before), changed},
        {"cut short", good.substr(0, good.size() - 3), changed},
        {"a size with a fraction", std::string(good).insert(good.find(',', good.find("\"frames\"")), ".5"), changed},
        {"stamps of a frame too many", std::string(good).replace(good.find("]],") + 1, 1, ",null]"), changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(*cache, Text(c.text));
        EXPECT_EQ(DryRun(), c.said);
    }
    std::filesystem::remove(*cache);
}

// The stamps cache is only a cache: whatever stands under its name, a pipe
// (which once made the run wait for a reader forever) or a link (whose target
// was once overwritten), is replaced by a file of its own, and costs at most
// a reading of the frames.
TEST_F(SmartUpdate, StampsCacheTakesNoPipeOrLinkForAFile)
{
    if (!speed::kFingerprintStamps)
        GTEST_SKIP() << "built without QUILTREX_FINGERPRINT_STAMPS";
    const std::optional<std::string> cache = StampsPath(out_.Path("s.json"));
    ASSERT_TRUE(cache);
    std::filesystem::create_directories(std::filesystem::path(*cache).parent_path());
    const std::string target = out_.Path("precious.txt");
    WriteFile(target, Text("keep me"));
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"pipe", [&] { ASSERT_EQ(mkfifo(cache->c_str(), 0600), 0); }},
        {"link", [&] { std::filesystem::create_symlink(target, *cache); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(*cache);
        std::filesystem::remove(out_.Path("s.json"));
        c.make();
        const CliRun run = Glue();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(std::filesystem::symlink_status(*cache).type(), std::filesystem::file_type::regular);
        EXPECT_EQ(AsText(ReadFile(target)), "keep me");
        EXPECT_EQ(Glue().out, Line("up to date"));
    }
    std::filesystem::remove(*cache);
}

// A sheet without frame data has nowhere to keep a fingerprint: it is always
// glued, as before.
TEST_F(SmartUpdate, WithoutFrameDataAlwaysGlued)
{
    const Names args{"-o", out_.Path("s.tga"), art_, "--dry-run"};
    ASSERT_EQ(RunCli(Names(args.begin(), args.end() - 1)).status, 0);
    EXPECT_EQ(RunCli(args).out, out_.Path("s.tga") + ": would build (no frame data to keep its fingerprint in)\n");
}

TEST_F(SmartUpdate, DepfileOnlyWhenWrittenOrUpToDate)
{
    const std::string depfile = out_.Path("s.d");
    const std::string expected = out_.Path("s.png") + " " + out_.Path("s.json") + ": \\\n  " + frames_[0] +
                                 " \\\n  " + frames_[1] + " \\\n  " + frames_[2] + " \\\n  " + art_ + "\n" +
                                 "\n" + frames_[0] + ":\n\n" + frames_[1] + ":\n\n" + frames_[2] + ":\n\n" + art_ +
                                 ":\n";
    EXPECT_EQ(DryRun({"--depfile", depfile}), Line("would build (output " + out_.Path("s.png") + " missing)"));
    EXPECT_FALSE(FileExists(depfile));

    ASSERT_EQ(Glue({"--depfile", depfile}).status, 0);
    EXPECT_EQ(AsText(ReadFile(depfile)), expected);
    std::filesystem::remove(depfile);
    EXPECT_EQ(Glue({"--depfile", depfile}).out, Line("up to date"));
    EXPECT_EQ(AsText(ReadFile(depfile)), expected);

    // A frame that cannot be read fails the run, and leaves the old depfile.
    WriteFile(frames_[1], Text("not a frame"));
    const CliRun failed = Glue({"--depfile", depfile});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find(frames_[1]), std::string::npos) << failed.err;
    EXPECT_EQ(AsText(ReadFile(depfile)), expected);
}

// A packed sheet that needs fewer pages than the run before: the earlier
// run's files of the pages beyond them go once the new ones are in place,
// and nothing else; a run that fails removes nothing. Three frames of 2 x 2
// take a page each of at most 2 x 2, one page of at most 4 x 4.
TEST_F(SmartUpdate, PagesNoLongerWrittenAreRemoved)
{
    struct Case {
        const char* name;
        const char* format;
        Names pages;  // the files of one page, {n} for its number
        Names forced;  // --force, or nothing
    };
    const Case cases[] = {
        {"png", "png", {"s-{n}.png", "s-{n}.json"}, {}},
        {"png pair", "png-pair", {"s-{n}.png", "s-{n}_a.png", "s-{n}.json"}, {}},
        {"forced", "png", {"s-{n}.png", "s-{n}.json"}, {"--force"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        const auto run = [&](const char* maxSize, Names extra) {
            Names args{"--layout", "pack", "--max-size", maxSize, "--format", c.format, "-o", out.Path("s-{n}.png"),
                       "--data", out.Path("s-{n}.json"), "--depfile", out.Path("s.d")};
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(art_);
            return RunCli(args);
        };
        const auto files = [&](int pages, Names others) {
            for (int n = 0; n < pages; ++n)
                for (const std::string& page : c.pages)
                    others.push_back(page.substr(0, 2) + std::to_string(n) + page.substr(5));
            others.push_back("s.d");
            std::sort(others.begin(), others.end());
            return others;
        };
        ASSERT_EQ(run("2", c.forced).status, 0);
        ASSERT_EQ(ListFiles(out.Root()), files(3, {}));
        // Files of the same pattern that the run did not write stay.
        WriteFile(out.Path("s-3.png"), Text("mine"));
        WriteFile(out.Path("s-4.json"), Text("mine"));

        // A run that fails leaves every page.
        const Bytes frame = ReadFile(frames_[1]);
        WriteFile(frames_[1], Text("not a frame"));
        EXPECT_EQ(run("4", c.forced).status, 1);
        EXPECT_EQ(ListFiles(out.Root()), files(3, {"s-3.png", "s-4.json"}));
        WriteFile(frames_[1], frame);

        const CliRun fewer = run("4", c.forced);
        ASSERT_EQ(fewer.status, 0) << fewer.err;
        EXPECT_EQ(ListFiles(out.Root()), files(1, {"s-3.png", "s-4.json"}));
        EXPECT_EQ(AsText(ReadFile(out.Path("s-3.png"))), "mine");
        const std::string depfile = AsText(ReadFile(out.Path("s.d")));
        EXPECT_EQ(depfile.substr(0, depfile.find(':')),
                  c.pages.size() == 3 ? out.Path("s-0.png") + " " + out.Path("s-0_a.png") + " " + out.Path("s-0.json")
                                      : out.Path("s-0.png") + " " + out.Path("s-0.json"));
        EXPECT_EQ(run("4", {"--dry-run"}).out, out.Path("s-{n}.png") + ": up to date\n");
    }
}

TEST_F(SmartUpdate, DepfileRefusesWhatItCannotCarry)
{
    const struct {
        const char* name;
        Names args;
        std::string says;
    } cases[] = {
        {"line break in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a\nb.tga")},
         "'" + out_.Path("a\nb.tga") + "' holds a line break, which --depfile cannot carry"},
        // make reads these as rule syntax: no rule, a recipe, a variable,
        // order-only prerequisites.
        {"colon in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a:b.tga")},
         "'" + out_.Path("a:b.tga") + "' holds ':', which --depfile cannot carry"},
        {"semicolon in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a;b.tga")},
         "'" + out_.Path("a;b.tga") + "' holds ';', which --depfile cannot carry"},
        {"equals sign in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a=b.tga")},
         "'" + out_.Path("a=b.tga") + "' holds '=', which --depfile cannot carry"},
        {"bar in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a|b.tga")},
         "'" + out_.Path("a|b.tga") + "' holds '|', which --depfile cannot carry"},
        // A tab make reads as a space once escaped, and '%' makes the empty
        // rule of a deleted frame a pattern: make then stops with no rule.
        {"tab in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a\tb.tga")},
         "'" + out_.Path("a\tb.tga") + "' holds a tab, which --depfile cannot carry"},
        {"percent sign in a frame", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.d"), out_.Path("a%b.tga")},
         "'" + out_.Path("a%b.tga") + "' holds '%', which --depfile cannot carry"},
        {"colon in the sheet", {"-o", out_.Path("s:1.png"), "--depfile", out_.Path("s.d"), frames_[0]},
         "'" + out_.Path("s:1.png") + "' holds ':', which --depfile cannot carry"},
        {"depfile is a frame", {"-o", out_.Path("s.png"), "--depfile", frames_[0], frames_[0]},
         "--depfile '" + frames_[0] + "' would overwrite '" + frames_[0] + "'"},
        {"depfile is the sheet", {"-o", out_.Path("s.png"), "--depfile", out_.Path("s.png"), frames_[0]},
         "--depfile '" + out_.Path("s.png") + "' would overwrite '" + out_.Path("s.png") + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("quiltrex-cli: " + c.says + "\n"), std::string::npos) << run.err;
        EXPECT_TRUE(ListFiles(out_.Root()).empty());
    }
    // Without a depfile such a name is glued as any other.
    const std::string odd = out_.Path("a:b;c=d|e%f\tg.tga");
    WriteFile(odd, ReadFile(frames_[0]));
    EXPECT_EQ(RunCli({"-o", out_.Path("s:1.png"), odd}).status, 0);
    EXPECT_TRUE(FileExists(out_.Path("s:1.png")));
}

}  // namespace
}  // namespace quiltrex::test
