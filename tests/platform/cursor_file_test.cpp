// The .cur and .ani decoders: our artwork, the payload kinds, and a table of
// malformed files that must be refused for the right reason. Nothing here
// needs an X server.
#include "cursor_builder.h"
#include "platform/linux/cursor_file.h"
#include "platform/system_cursor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

const std::filesystem::path kArtwork = std::filesystem::path(QV_SOURCE_DIR) / "resources" / "cursor";

// A file that cannot be opened gives an empty vector, not an error, so callers have to check what
// they got.
ByteVector readAll(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), {});
}

// What one artwork file must decode to. The sequence and jiffies run in parallel, one value for
// each step, and a frame may serve several steps: 5.ani plays 4 frames in 6 steps.
struct ArtworkCase {
    const char* name;
    size_t frames;
    std::vector<size_t> sequence;
    std::vector<uint32_t> jiffies;
};

TEST(CursorFileTest, ArtworkDecodesWithHotspotAtTheTipAndItsTiming)
{
    // A still cursor is expected as a single step on frame 0 with 0 jiffies.
    const std::vector<ArtworkCase> cases = {
        {"0.cur", 1, {0}, {0}},
        {"1.ani", 8, {0, 1, 2, 3, 4, 5, 6, 7}, {6, 6, 6, 6, 6, 6, 6, 6}},
        {"2.cur", 1, {0}, {0}},
        {"3.ani", 6, {0, 1, 2, 3, 4, 5}, {12, 8, 8, 8, 8, 20}},
        {"4.cur", 1, {0}, {0}},
        {"5.ani", 4, {0, 1, 2, 3, 2, 1}, {10, 6, 6, 20, 6, 6}},
        {"6.ani", 2, {0, 1}, {30, 30}},
        {"7.ani", 5, {0, 1, 2, 3, 4}, {7, 7, 7, 7, 30}},
    };
    std::vector<std::vector<uint32_t>> firstFrames;
    for (const ArtworkCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        std::optional<CursorFile> cursor = loadCursorFile(kArtwork / c.name, 32, &why);
        ASSERT_TRUE(cursor) << why;
        // These sizes are asserted, not just expected, because the loops below index by them.
        ASSERT_EQ(cursor->frames.size(), c.frames);
        ASSERT_EQ(cursor->steps.size(), c.sequence.size());
        for (size_t i = 0; i < c.sequence.size(); ++i) {
            EXPECT_EQ(cursor->steps[i].frame, c.sequence[i]);
            EXPECT_EQ(cursor->steps[i].jiffies, c.jiffies[i]);
        }
        for (const CursorFrame& frame : cursor->frames) {
            EXPECT_EQ(frame.width, 32);
            EXPECT_EQ(frame.height, 32);
            EXPECT_EQ(frame.hotspotX, 1);
            EXPECT_EQ(frame.hotspotY, 1);
            // With 32 pixels a row, index 33 is (1, 1), the hotspot itself, and index 31 is (31,
            // 0).
            EXPECT_GT(frame.pixels[33] >> 24, 0u) << "the tip pixel is drawn";
            EXPECT_EQ(frame.pixels[31] >> 24, 0u) << "the top right corner is clear";
        }
        firstFrames.push_back(cursor->frames[0].pixels);
    }
    // Compares each pair once, 28 for eight files. The index also names the case, which holds
    // because a failed assertion above ends the test before a file could be left out of the list.
    for (size_t i = 0; i < firstFrames.size(); ++i)
        for (size_t j = i + 1; j < firstFrames.size(); ++j)
            EXPECT_NE(firstFrames[i], firstFrames[j]) << cases[i].name << " looks like " << cases[j].name;
}

TEST(CursorFileTest, PayloadKindsAndEntryChoice)
{
    // 32-bit with alpha: straight alpha kept, fully transparent pixels cleared.
    std::vector<uint32_t> pixels = {0x80FF0000, 0x00123456, 0xFF00FF00, 0xFF0000FF};
    auto c = decodeCur(icoContainer(2, {{2, 2, 1, 0, dib32(2, 2, pixels)}}));
    ASSERT_TRUE(c);
    // The second pixel has alpha 0 but a colour of 0x123456; that colour must be gone after
    // decoding.
    EXPECT_EQ(c->frames[0].pixels, (std::vector<uint32_t>{0x80FF0000, 0, 0xFF00FF00, 0xFF0000FF}));
    EXPECT_EQ(c->frames[0].hotspotX, 1);
    EXPECT_EQ(c->frames[0].hotspotY, 0);

    // 32-bit without any alpha: the AND mask decides.
    ByteVector noAlpha = dib32(2, 1, {0x00FF0000, 0x0000FF00});
    // Byte 48 is 40 of header plus two 4-byte pixels. dib32 has marked both pixels there, as both
    // have alpha 0; 0x40 leaves only x = 1 marked.
    noAlpha[48] = 0x40;  // the mask row (after header and colours): second pixel transparent
    c = decodeCur(icoContainer(2, {{2, 1, 0, 0, noAlpha}}));
    ASSERT_TRUE(c);
    // The unmasked pixel becomes opaque: 0x00FF0000 turns into 0xFFFF0000.
    EXPECT_EQ(c->frames[0].pixels, (std::vector<uint32_t>{0xFFFF0000, 0}));

    // 1-bit with palette and mask.
    c = decodeCur(icoContainer(2, {{3, 1, 0, 0, dib1(3, 1, {1, 0, 1}, {0, 0, 1})}}));
    ASSERT_TRUE(c);
    // Colour bits 1, 0, 1 give white, black, white; the mask then clears the third pixel although
    // its colour bit is set.
    EXPECT_EQ(c->frames[0].pixels, (std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000, 0}));

    // PNG payload.
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(0x7F102030);
    c = decodeCur(icoContainer(2, {{3, 2, 2, 1, pngPayload(image)}}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->frames[0].width, 3);
    // Alpha 0x7F with unchanged colours shows that the PNG path does not premultiply either.
    EXPECT_EQ(c->frames[0].pixels, std::vector<uint32_t>(6, 0x7F102030));

    // Several sizes: the nearest to the wanted side, a tie to the larger; a
    // hotspot past the picture is drawn at its edge.
    ByteVector three = icoContainer(2, {{16, 16, 1, 1, dib32(16, 16, std::vector<uint32_t>(256, 0xFF000001))},
                                        {48, 48, 2, 2, dib32(48, 48, std::vector<uint32_t>(48 * 48, 0xFF000003))},
                                        {24, 24, 99, 99, dib32(24, 24, std::vector<uint32_t>(24 * 24, 0xFF000002))}});
    // The ties are 20, which is 4 away from both 16 and 24, and 36, which is 12 away from both 24
    // and 48. For 32 the distances are 8 to 24 and 16 to 48.
    for (auto [wanted, side] : {std::pair{16, 16}, {20, 24}, {32, 24}, {36, 48}, {64, 48}}) {
        c = decodeCur(three, wanted);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->frames[0].width, side) << "wanted " << wanted;
    }
    c = decodeCur(three, 24);
    // The stored hotspot of 99 is held to the last column and row of a 24-pixel picture, 24 - 1 =
    // 23.
    EXPECT_EQ(c->frames[0].hotspotX, 23);
    EXPECT_EQ(c->frames[0].hotspotY, 23);

    // An icon container is a frame of an animation, its hotspot in the middle,
    // but not a .cur of its own.
    ByteVector icon = icoContainer(1, {{8, 8, 1, 32, dib32(8, 8, std::vector<uint32_t>(64, 0xFF00FF00))}});
    // Type 1 is refused when it stands alone, though the same bytes are accepted as a frame below.
    EXPECT_FALSE(decodeCur(icon));
    auto a = decodeAni(aniFile(aniSpec({icon}, 1, 1, 3)));
    ASSERT_TRUE(a);
    // The 1 and 32 in this entry are an icon's planes and bit depth, so they must not come out as
    // a hotspot; half of side 8 gives 4.
    EXPECT_EQ(a->frames[0].hotspotX, 4);
    EXPECT_EQ(a->frames[0].hotspotY, 4);
    EXPECT_TRUE(decodeCursorFile(aniFile(aniSpec({icon}, 1, 1, 3))));
}

// One broken file and the exact text the decoder must give for it.
struct Malformed {
    const char* name;
    ByteVector bytes;
    const char* reason;
};

// Works on its own copy, so the sound file can be reused for the next case.
ByteVector with(ByteVector b, const std::function<void(ByteVector&)>& change)
{
    change(b);
    return b;
}

TEST(CursorFileTest, MalformedFilesAreRefused)
{
    // The whole file is 142 bytes: 22 in front, then 40 of bitmap header, 64 of pixels and 16 of
    // mask. In the entry, offset 14 holds the payload size and 18 its position. Within the bitmap,
    // 4 is the width, 8 the doubled height, 14 the bit depth, 16 the compression and 32 the
    // palette count.
    const ByteVector cur = solidCur(4, 0xFF112233, 0, 0);  // header 6, entry 16, payload at 22
    const ByteVector frame = solidCur(2, 0xFF445566, 0, 0);
    // In the animation built from this, offset 4 is the RIFF size, 8 the "ACON" type, 12 the
    // "anih" tag, 16 that chunk's size and 24 the stated frame count.
    const AniSpec two = aniSpec({frame, frame}, 2, 2, 5);
    // The case below enters this picture with a stored width of 0, meaning 256, so the refusal has
    // to come from the size inside the PNG.
    QImage big(300, 1, QImage::Format_ARGB32);
    big.fill(0xFF000000);
    ByteVector corruptPng = pngPayload(QImage(2, 2, QImage::Format_ARGB32));
    // A PNG's signature and IHDR chunk take 33 bytes, so 40 keeps the size readable and cuts into
    // what follows.
    corruptPng.resize(40);
    AniSpec seqOut = two;
    // Three steps match the three sequence values, so the only thing wrong is frame 2, as just 0
    // and 1 exist.
    seqOut.stepCount = 3;
    seqOut.sequence = std::vector<uint32_t>{0, 1, 2};
    AniSpec shortRates = two;
    // One rate for two steps.
    shortRates.rates = std::vector<uint32_t>{4};
    AniSpec seqFlag = two;
    // Adds the flag bit that announces a sequence, while no "seq " chunk is written.
    seqFlag.flags = 3;
    AniSpec rawFrames = two;
    rawFrames.flags = 0;
    AniSpec shortHeader = two;
    // Keeps five of the nine header fields, so the jiffies and flags are cut off.
    shortHeader.headerBytes = 20;
    // The file holds a single 256 by 256 frame, yet 100 steps of it come to 6,553,600 pixels. It
    // is the number of steps that makes this animation large.
    AniSpec hugeSteps = aniSpec({solidCur(256, 0xFF000000, 0, 0)}, 1, 100, 1);
    hugeSteps.sequence = std::vector<uint32_t>(100, 0);

    // Each case should break one rule, so that no earlier check answers first. The huge offset is
    // chosen for wraparound: 0xFFFFFFF0 plus the 120-byte payload is 104 in 32 bits, which would
    // seem to lie inside the 142-byte file. A height of 20 states 10 rows where data for 4 exists.
    const std::vector<Malformed> cases = {
        {"empty", {}, "container header truncated"},
        {"cut header", ByteVector(cur.begin(), cur.begin() + 5), "container header truncated"},
        {"not a cursor", with(cur, [](ByteVector& b) { b[2] = 3; }), "not a cursor container"},
        {"no entries", with(cur, [](ByteVector& b) { b[4] = 0; }), "container holds no picture"},
        {"directory past the end", with(cur, [](ByteVector& b) { b[4] = 200; }), "container directory truncated"},
        {"entry of zero bytes", with(cur, [](ByteVector& b) { setU32(b, 14, 0); }), "empty picture entry"},
        {"entry beyond the file", with(cur, [](ByteVector& b) { setU32(b, 18, uint32_t(b.size())); }),
         "picture entry outside the file"},
        {"entry size huge", with(cur, [](ByteVector& b) { setU32(b, 14, 0xFFFFFFFF); }),
         "picture entry outside the file"},
        {"entry offset huge", with(cur, [](ByteVector& b) { setU32(b, 18, 0xFFFFFFF0); }),
         "picture entry outside the file"},
        {"entry inside the directory", with(cur, [](ByteVector& b) { setU32(b, 18, 2); }),
         "picture entry outside the file"},
        {"file cut short", ByteVector(cur.begin(), cur.end() - 1), "picture entry outside the file"},
        {"bitmap width zero", with(cur, [](ByteVector& b) { setU32(b, 22 + 4, 0); }), "bitmap size out of range"},
        {"bitmap width huge", with(cur, [](ByteVector& b) { setU32(b, 22 + 4, 0x7FFFFFFF); }),
         "bitmap size out of range"},
        {"bitmap height negative", with(cur, [](ByteVector& b) { setU32(b, 22 + 8, 0xFFFFFFF8); }),
         "bitmap size out of range"},
        {"bitmap height odd", with(cur, [](ByteVector& b) { setU32(b, 22 + 8, 7); }), "bitmap size out of range"},
        {"bitmap header size huge", with(cur, [](ByteVector& b) { setU32(b, 22, 0x10000); }),
         "bitmap header size out of range"},
        {"bitmap taller than its data", with(cur, [](ByteVector& b) { setU32(b, 22 + 8, 20); }),
         "bitmap data truncated"},
        {"bit depth 16", with(cur, [](ByteVector& b) { b[22 + 14] = 16; }), "unsupported bit depth"},
        {"compressed", with(cur, [](ByteVector& b) { b[22 + 16] = 1; }), "compressed bitmap"},
        {"palette too large", with(icoContainer(2, {{3, 1, 0, 0, dib1(3, 1, {1, 0, 1}, {0, 0, 0})}}),
                                   [](ByteVector& b) { setU32(b, 22 + 32, 3); }), "palette too large"},
        {"palette index past the palette", with(icoContainer(2, {{3, 1, 0, 0, dib1(3, 1, {1, 0, 1}, {0, 0, 0})}}),
                                                [](ByteVector& b) { setU32(b, 22 + 32, 1); }),
         "palette index out of range"},
        {"PNG too large", icoContainer(2, {{0, 1, 0, 0, pngPayload(big)}}), "PNG picture size out of range"},
        {"PNG corrupt", icoContainer(2, {{2, 2, 0, 0, corruptPng}}), "PNG data does not decode"},
        {"RIFF cut", ByteVector{'R', 'I', 'F', 'F', 4, 0, 0, 0}, "not an animated cursor"},
        {"RIFF not ACON", with(aniFile(two), [](ByteVector& b) { b[8] = 'W'; }), "not an animated cursor"},
        {"RIFF size below its type", with(aniFile(two), [](ByteVector& b) { setU32(b, 4, 2); }),
         "animation header truncated"},
        {"no anih", with(aniFile(two), [](ByteVector& b) { b[12] = 'x'; }), "animation header missing"},
        {"anih short", aniFile(shortHeader), "animation header truncated"},
        {"chunk beyond the file", with(aniFile(two), [](ByteVector& b) { setU32(b, 16, 0x7FFFFFFF); }),
         "chunk runs past its container"},
        {"file cut in a frame", with(aniFile(two), [](ByteVector& b) { b.resize(b.size() - 3); }),
         "chunk runs past its container"},
        {"more frames stated than held", with(aniFile(two), [](ByteVector& b) { setU32(b, 24, 3); }),
         "frame count mismatch"},
        {"fewer frames stated than held", aniFile(aniSpec({frame, frame}, 1, 1, 5)), "frame count mismatch"},
        {"zero frames", aniFile(aniSpec({}, 0, 1, 5)), "frame count mismatch"},
        {"steps without a sequence", aniFile(aniSpec({frame, frame}, 2, 3, 5)), "step count mismatch"},
        {"zero steps", aniFile(aniSpec({frame}, 1, 0, 5)), "step count out of range"},
        {"sequence flag without sequence", aniFile(seqFlag), "sequence missing"},
        {"sequence names a missing frame", aniFile(seqOut), "sequence names a missing frame"},
        {"rates too short", aniFile(shortRates), "rates truncated"},
        {"raw frames", aniFile(rawFrames), "frames are not cursors"},
        {"a broken frame", aniFile(aniSpec({frame, ByteVector(frame.begin(), frame.end() - 2)}, 2, 2, 5)),
         "picture entry outside the file"},
        {"animation too large", aniFile(hugeSteps), "animation too large"},
    };
    for (const Malformed& c : cases) {
        std::string why;
        EXPECT_FALSE(decodeCursorFile(c.bytes, 32, &why)) << c.name;
        // A refusal alone proves little, since a file may be turned down for something other than
        // its defect; the text ties it to the intended check.
        EXPECT_EQ(why, c.reason) << c.name;
    }
    // The originals of the mutated files are sound.
    EXPECT_TRUE(decodeCursorFile(cur));
    // If these failed, the cases derived from them could be refused without their mutation having
    // any part in it.
    EXPECT_TRUE(decodeCursorFile(aniFile(two)));
}

TEST(CursorFileTest, EveryTruncationOfTheArtworkIsRefused)
{
    for (const char* name : {"0.cur", "2.cur", "3.ani", "5.ani"}) {
        const ByteVector whole = readAll(kArtwork / name);
        // Also catches a missing artwork file: it would read as empty, and the loop below would
        // then run zero times and pass.
        ASSERT_TRUE(decodeCursorFile(whole)) << name;
        // Starts at the empty file and stops one byte short of the whole. The assertion ends the
        // test at the first prefix that is accepted.
        for (size_t size = 0; size < whole.size(); ++size)
            ASSERT_FALSE(decodeCursorFile(std::span(whole.data(), size))) << name << " cut to " << size;
    }
}

TEST(CursorFileTest, LoadsOnlyRegularFilesOfSaneSize)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("cursor_file_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string why;
    EXPECT_FALSE(loadCursorFile(dir / "missing.cur", 32, &why));
    EXPECT_EQ(why, "cannot open the file");
    // A folder exists and can be opened for reading, so only a check of the file type tells it
    // apart.
    EXPECT_FALSE(loadCursorFile(dir, 32, &why));
    EXPECT_EQ(why, "not a regular file");
    // Opening a fifo for reading normally blocks until a writer comes, and none ever does here.
    ASSERT_EQ(mkfifo((dir / "fifo.cur").c_str(), 0600), 0);
    EXPECT_FALSE(loadCursorFile(dir / "fifo.cur", 32, &why)) << "must not wait for a writer";
    EXPECT_EQ(why, "not a regular file");
    {
        // The inner scope closes the stream, so the bytes are written out before the file is
        // loaded.
        std::ofstream big(dir / "big.cur", std::ios::binary);
        ByteVector cur = solidCur(4, 0xFF112233, 0, 0);
        big.write(reinterpret_cast<const char*>(cur.data()), std::streamsize(cur.size()));
    }
    // The same file loads while small, which leaves its size as the only reason for the refusal
    // below.
    EXPECT_TRUE(loadCursorFile(dir / "big.cur"));
    // Growing the file fills it with zeros, to exactly one byte past the limit.
    std::filesystem::resize_file(dir / "big.cur", cursor_limits::kMaxFileBytes + 1);
    EXPECT_FALSE(loadCursorFile(dir / "big.cur", 32, &why));
    EXPECT_EQ(why, "file too large");
    std::filesystem::remove_all(dir);
}

// Without an X server the arrow is neither replaced nor restored, and nothing fails.
TEST(SystemCursorWithoutX, DoesNothing)
{
    // The variable stays unset for whatever runs later in this process.
    unsetenv("DISPLAY");
    EXPECT_FALSE(applySystemArrowCursor((kArtwork / "0.cur").string()));
    // Gives no result to check; the test passes if the call returns.
    restoreSystemCursors();
}

}  // namespace
