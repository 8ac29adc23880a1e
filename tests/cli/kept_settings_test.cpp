/*
 * Checks that settings stored as "velorix" text are found again in images, and that damaged,
 * ambiguous or oversized ones are refused with an exact reason. FileOf wraps a text in one of
 * several file kinds for LoadPreset, so the same bad JSON must give the same message whatever
 * carries it. HostileImageCases bends the PNG container itself, and a further test patches
 * finished EXR bytes, both for ReadKeptSettings. The last test compares a stored fixture with what
 * libpng reads from it. All of this compiles only with both PNG and EXR support.
 */
#include "cli/kept_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/presets.h"

#include "scratch_dir.h"

#if defined(VELORIX_HAVE_PNG) && defined(VELORIX_HAVE_EXR)

#include <png.h>

#include "hostile_images.h"

namespace vxcli {
namespace {

using vxtest::Png;
using vxtest::PngChunk;
using vxtest::PngText;
using vxtest::TextKind;

// The 2 stands at byte 18, counted from 0, and the text is 21 bytes long; offsets in the expected
// messages follow from this.
const std::string kSettings = R"({"set": {"gamma": 2}})";

// The temporary stream closes at the end of its statement, so the file is complete before the path
// is returned. Binary mode keeps image bytes unchanged.
std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = vxtest::ScratchPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The file kinds a preset's text can come in.
enum class Kind { kJson, kTEXt, kZTXt, kITXt, kITXtDeflated, kExr };

// The zTXt chunk goes in Png's second list, which lands after the image data, and the other PNG
// kinds go in the first, ahead of it, so both places are covered. Exr gets a scratch path that
// differs from the file under test.
std::string FileOf(Kind kind, const std::string& text, const std::string& name) {
  switch (kind) {
    case Kind::kJson:
      return Write(name + ".json", text);
    case Kind::kTEXt:
      return Write(name + ".png", Png({PngText(TextKind::kTEXt, "velorix", text)}));
    case Kind::kZTXt:
      return Write(name + ".png", Png({}, {PngText(TextKind::kZTXt, "velorix", text)}));
    case Kind::kITXt:
      return Write(name + ".png", Png({PngText(TextKind::kITXt, "velorix", text)}));
    case Kind::kITXtDeflated:
      return Write(name + ".png", Png({PngText(TextKind::kITXtDeflated, "velorix", text)}));
    case Kind::kExr:
      return Write(name + ".exr",
                   vxtest::Exr({{"velorix", text}}, vxtest::ScratchPath(name + "-made.exr")));
  }
  return {};
}

// Indexed by the enum's value, so the names must stay in the order of Kind. They become part of
// test names, which googletest limits to letters, digits and underscores.
const char* KindName(Kind kind) {
  static const char* const names[] = {"Json", "tEXt", "zTXt", "iTXt", "iTXtDeflated", "Exr"};
  return names[static_cast<int>(kind)];
}

// The name ends up in file and test names. Despite its own name, mentions is the whole message
// after the path, as the test compares for equality.
struct HostileText {
  const char* name;
  std::string text;
  std::string mentions;
};

std::vector<HostileText> HostileTexts() {
  // The two objects are levels 1 and 2, so the 63rd bracket opens level 65. The first bracket
  // stands at byte 18, which puts the refused one at 18 + 62 = 80.
  const std::string deep = R"({"set": {"gamma": )" + Repeat("[", 100000);
  const std::string utf8 = "{\"set\": {\"gamma\": \"\xfe\"}}";
  // The part before the NUL is valid on its own, so a reader that stopped there as at the end of a
  // C string would wrongly accept the text.
  const std::string nul = kSettings + std::string(1, '\0') + R"({"set": {"gamma": 9}})";
  return {
      {"Deep", deep,
       "nested too deeply (more than 64 levels) at byte " + std::to_string(deep.find('[') + 62)},
      {"DuplicateKey", R"({"set": {"gamma": 2, "gamma": 3}})", "duplicate key 'gamma'"},
      {"NumberOutOfRange", R"({"set": {"gamma": 1e400}})", "number out of range at byte 18"},
      {"InvalidUtf8", utf8, "invalid UTF-8 at byte " + std::to_string(utf8.find('\xfe'))},
      {"TextAfterNul", nul, "NUL at byte " + std::to_string(kSettings.size())},
  };
}

// Combined below from 6 kinds and 5 texts, which makes 30 tests.
class HostileSettings : public testing::TestWithParam<std::tuple<Kind, HostileText>> {};

// Every file kind brings its text to the same reader, which names the fault.
TEST_P(HostileSettings, AreRefusedByName) {
  const Kind kind = std::get<0>(GetParam());
  const HostileText& c = std::get<1>(GetParam());
  const std::string path = FileOf(kind, c.text, std::string("hostile-") + c.name);
  std::vector<Edit> edits;
  std::string error;
  EXPECT_FALSE(LoadPreset(path, &edits, &error));
  EXPECT_EQ(error, "--preset " + path + ": " + c.mentions);
  // The same file with good settings is read.
  const std::string good = FileOf(kind, kSettings, std::string("good-") + c.name);
  // The same vector went through the refused load, so finding a single edit also shows that
  // nothing of that load is left in it.
  ASSERT_TRUE(LoadPreset(good, &edits, &error)) << error;
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].value, "2");
}

INSTANTIATE_TEST_SUITE_P(EveryFileKind, HostileSettings,
                         testing::Combine(testing::Values(Kind::kJson, Kind::kTEXt, Kind::kZTXt,
                                                          Kind::kITXt, Kind::kITXtDeflated,
                                                          Kind::kExr),
                                          testing::ValuesIn(HostileTexts())),
                         [](const testing::TestParamInfo<std::tuple<Kind, HostileText>>& p) {
                           return std::string(KindName(std::get<0>(p.param))) + "_" +
                                  std::get<1>(p.param).name;
                         });

// The error is matched against the start of the message only, so a case may leave out the tail.
struct HostileImage {
  const char* name;
  std::string bytes;
  std::string error;  // empty: the settings are read
};

// googletest finds this by argument-dependent lookup and prints a case by its name instead of as
// the raw bytes of the object.
void PrintTo(const HostileImage& c, std::ostream* os) {
  *os << c.name;
}

std::vector<HostileImage> HostileImageCases() {
  const std::string ihdrEnd = "33";  // signature 8, IHDR 12 + 13
  // A settings chunk that declares 2^31 - 1 bytes and holds only its keyword.
  std::string huge = Png({});
  // The 12 bytes are the keyword with its NUL, the two compression bytes and the NULs of two empty
  // strings.
  huge.insert(33, PngChunk("iTXt", std::string("velorix\0\0\0\0\0", 12), 0, 0x7fffffff));
  // Leaves 53 bytes: 33 through IHDR, 8 for the chunk's length and type, and 12 of data. The error
  // must still name the declared length, so that check has to come before the missing data is
  // noticed.
  huge.resize(33 + 8 + 12);
  const std::string iTXt = PngText(TextKind::kITXt, "velorix", kSettings);
  const std::string tEXt = PngText(TextKind::kTEXt, "velorix", kSettings);
  // Only its size is used, to work out where the second settings chunk starts, so it must be as
  // long as the IDAT chunk Png writes between its two lists.
  const std::string idat = PngChunk("IDAT", vxtest::Deflate(std::string("\0\x80", 2)));
  // Inflates past the limit from a few kilobytes.
  const std::string bomb =
      Png({PngText(TextKind::kZTXt, "velorix", std::string(kMaxPresetFileBytes + 1, ' '))});
  std::vector<std::string> many;
  // Each chunk takes 15 bytes, 12 of framing and 3 of data, so the file is about 3 MB. The 1 MiB
  // limit must therefore not apply to the file as a whole.
  for (int i = 0; i < 200000; ++i) many.push_back(PngText(TextKind::kTEXt, "c", "x"));
  std::vector<std::string> manyThenSettings = many;
  manyThenSettings.push_back(iTXt);
  // Another program's text chunk may be any size.
  const std::string bigOther = PngText(TextKind::kTEXt, "Comment", std::string(3 << 20, 'x'));
  // The bomb inflates to a single byte over the limit. The cut file keeps 50 bytes: 33 through
  // IHDR, 8 of chunk head and 9 of data, enough to hold the keyword and its NUL.
  return {
      {"DeclaredTooLong", huge,
       "the image's settings declare 2147483647 bytes, more than the "
       "1 MiB the settings may hold"},
      {"CrcMismatch", Png({PngText(TextKind::kITXt, "velorix", kSettings, 1)}),
       "damaged settings chunk (CRC mismatch)"},
      {"TwoChunks", Png({iTXt}, {tEXt}),
       "the image keeps two settings texts (iTXt chunk at byte " + ihdrEnd +
           " and tEXt chunk at byte " + std::to_string(33 + iTXt.size() + idat.size()) +
           "); which one is meant is unclear"},
      {"InflatesPastTheLimit", bomb, "the image's settings are larger than 1 MiB"},
      {"After200000TextChunks", Png(manyThenSettings), ""},
      {"AfterABigOtherChunk", Png({bigOther}, {iTXt}), ""},
      {"NoSettingsAmong200000", Png(many), "the image keeps no velorix-render settings"},
      {"CutInsideTheSettings", Png({iTXt}).substr(0, 50),
       "not a readable PNG: the file ends inside the chunk at byte 33"},
  };
}

class HostileImages : public testing::TestWithParam<HostileImage> {};

TEST_P(HostileImages, AreReadOrRefusedExactly) {
  const HostileImage& c = GetParam();
  const std::string path = Write(std::string("image-") + c.name + ".png", c.bytes);
  std::string text;
  std::string why;
  const bool ok = ReadKeptSettings(path, &text, &why);
  if (c.error.empty()) {
    ASSERT_TRUE(ok) << why;
    EXPECT_EQ(text, kSettings);
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(why.substr(0, c.error.size()), c.error) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Png, HostileImages, testing::ValuesIn(HostileImageCases()),
                         [](const testing::TestParamInfo<HostileImage>& p) {
                           return std::string(p.param.name);
                         });

// The patches replace bytes without changing the length, so the rest of each file stays where it
// was.
TEST(KeptSettingsExr, DeclaredLengthsAndDuplicatesAreRefused) {
  const std::string made = vxtest::ScratchPath("exr-made.exr");
  std::string exr = vxtest::Exr({{"velorix", kSettings}}, made);
  const size_t field = vxtest::ExrSizeField(exr, "velorix");
  ASSERT_NE(field, std::string::npos);
  std::string huge = exr;
  // EXR stores integers little-endian, so these bytes read as 0x7fffffff, which is 2147483647.
  huge.replace(field, 4, std::string("\xff\xff\xff\x7f", 4));
  std::string why;
  std::string text;
  EXPECT_FALSE(ReadKeptSettings(Write("exr-huge.exr", huge), &text, &why));
  EXPECT_EQ(why,
            "the image's settings declare 2147483647 bytes, more than the 1 MiB the "
            "settings may hold");

  // Two attributes of the name: another name of the same length renamed.
  std::string two = vxtest::Exr({{"velorix", kSettings}, {"velorax", kSettings}}, made);
  const size_t other = two.find(std::string("velorax\0", 8));
  ASSERT_NE(other, std::string::npos);
  // Index 5 is the second vowel from the end, which turns "velorax" into "velorix".
  two[other + 5] = 'i';
  EXPECT_FALSE(ReadKeptSettings(Write("exr-two.exr", two), &text, &why));
  EXPECT_NE(why.find("two settings texts (attribute at byte "), std::string::npos) << why;

  // A huge declared size on another attribute is skipped, not read.
  std::string otherHuge = vxtest::Exr({{"comments", "x"}, {"velorix", kSettings}}, made);
  const size_t commentsField = vxtest::ExrSizeField(otherHuge, "comments");
  ASSERT_NE(commentsField, std::string::npos);
  otherHuge.replace(commentsField, 4, std::string("\xff\xff\xff\x7f", 4));
  EXPECT_FALSE(ReadKeptSettings(Write("exr-other-huge.exr", otherHuge), &text, &why));
  // A match at position 0 means the message starts with this text. It is a general read error and
  // not the size message, so the limit is not applied to other attributes.
  EXPECT_EQ(why.rfind("not a readable OpenEXR file: ", 0), 0u) << why;

  // The unpatched bytes load, so the first refusal above can only come from the changed size.
  ASSERT_TRUE(ReadKeptSettings(Write("exr-good.exr", exr), &text, &why)) << why;
  EXPECT_EQ(text, kSettings);
}

// The "velorix" text of a PNG as libpng reads it, any form.
std::string LibpngText(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports an error by jumping back here with a non-zero value; the block is then skipped,
  // and the structs and the file are still released.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    // Reads only the chunks ahead of the image data, so a text stored after it would not be found.
    png_read_info(png, info);
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i) {
      if (std::string(text[i].key) == "velorix") {
        // libpng keeps the length of an iTXt text in itxt_length and that of the other forms in
        // text_length. The copy must be made before the info struct, which owns the text, is
        // destroyed.
        out.assign(text[i].text, text[i].compression >= PNG_ITXT_COMPRESSION_NONE
                                     ? text[i].itxt_length
                                     : text[i].text_length);
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

// A PNG as the tool wrote its settings before they were compressed (the
// fixture is such a file, kept in the repository) still gives them back.
TEST(KeptSettingsPng, FilesWithTheUncompressedChunkStillLoad) {
  const std::string path = std::string(VELORIX_CLI_FIXTURES) + "/settings_uncompressed.png";
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The 14 bytes are the chunk type, the keyword with its NUL, compression flag 0 and method 0. A
  // fixture saved again with compression would no longer cover the old form, so the test stops
  // here.
  ASSERT_NE(bytes.find(std::string("iTXtvelorix\0\0\0", 14)), std::string::npos)
      << "the fixture keeps the uncompressed form";
  const std::string expected = LibpngText(path);
  ASSERT_FALSE(expected.empty());
  std::string text;
  std::string why;
  ASSERT_TRUE(ReadKeptSettings(path, &text, &why)) << why;
  EXPECT_EQ(text, expected);
  std::vector<Edit> edits;
  ASSERT_TRUE(LoadPreset(path, &edits, &why)) << why;
  EXPECT_FALSE(edits.empty());
}

}  // namespace
}  // namespace vxcli

#endif
