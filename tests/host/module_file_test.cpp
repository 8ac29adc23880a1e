// The checks before the loader and the file reader: whole images only,
// regular files only.
#include "vxhost/module_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vxhost/module.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Tests the checks made on a module image before the loader sees it, and the opening of files by
// path. Put stores numbers low byte first, and with it TinyElf and TinyPe build small whole
// images. The parameterized cases damage such an image in memory, and Check hands it to CheckImage
// through a bounded reader. The later tests work on disk: cut copies of the real module go through
// Load and CheckModuleFile, then files that are not regular go through OpenRegularFile,
// CheckModuleFile and the host's ReadFile. Their paths come from ScratchFile, and the tests remove
// what they create there.
void Put(Bytes& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A little ELF64 file: header, one loadable segment's program header, its
// 16 bytes of data, one section header. 200 bytes.
Bytes TinyElf() {
  // The parts lie end to end: header 0 to 64, program header 64 to 120, segment data 120 to 136,
  // section header 136 to 200. A cut at any length below 200 therefore loses part of the section
  // header, and the cases below rely on these borders.
  Bytes b(200, 0);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(b.data(), ident, sizeof ident);
  Put(b, 32, 64, 8);   // e_phoff
  Put(b, 40, 136, 8);  // e_shoff
  Put(b, 54, 56, 2);   // e_phentsize
  Put(b, 56, 1, 2);    // e_phnum
  Put(b, 58, 64, 2);   // e_shentsize
  Put(b, 60, 1, 2);    // e_shnum
  Put(b, 64, 1, 4);    // p_type PT_LOAD
  Put(b, 72, 120, 8);  // p_offset
  // The segment ends at 120 + 16 = 136, exactly where the section header table starts.
  Put(b, 96, 16, 8);   // p_filesz
  return b;
}

// A little PE file: DOS header, signature, COFF header, a 16-byte optional
// header, one section whose 32 bytes of raw data end the file. 192 bytes.
Bytes TinyPe() {
  // The signature takes 64 to 68, the COFF header 68 to 88, the optional header 88 to 104, the
  // section header 104 to 144 and the raw data 160 to 192. Bytes 144 to 160 are a gap that belongs
  // to no part.
  Bytes b(192, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put(b, 0x3c, 64, 4);  // e_lfanew
  b[64] = 'P';
  b[65] = 'E';
  Put(b, 68, 0x8664, 2);     // Machine
  Put(b, 70, 1, 2);          // NumberOfSections
  // A PE file does not store where its section table starts; it follows from this size: 64 + 4 +
  // 20 + 16 = 104. Another size here would also move the two section fields written below.
  Put(b, 84, 16, 2);         // SizeOfOptionalHeader
  Put(b, 104 + 16, 32, 4);   // SizeOfRawData
  Put(b, 104 + 20, 160, 4);  // PointerToRawData
  return b;
}

// Runs CheckImage on bytes in memory and returns its reason, which is empty for a whole image. The
// size passed last is the cut size, so the checks and the reader agree on where the image ends.
std::string Check(vxhost::ModuleFormat format, const Bytes& bytes) {
  return vxhost::CheckImage(
      format,
      [&bytes](uint64_t at, void* out, size_t n) {
        // The order of the two tests matters: once at is known to be within the size, the
        // subtraction cannot wrap. With 100 bytes left, a read of 56 at 64 is refused because 56
        // is more than 36; adding at and n instead could overflow for huge offsets.
        if (at > bytes.size() || n > bytes.size() - at) return false;
        std::memcpy(out, bytes.data() + at, n);
        return true;
      },
      bytes.size());
}

// One way to damage a whole image and a part of the reason expected for it. A null change leaves
// the image as built.
struct ImageCase {
  const char* name;
  vxhost::ModuleFormat format;
  void (*change)(Bytes&);
  const char* reason;  // empty: the image is whole
};

class ImageCheck : public ::testing::TestWithParam<ImageCase> {};

// Builds a new image for the case's format, so that a change made by one case cannot reach
// another.
TEST_P(ImageCheck, RefusesWhatDoesNotFitItsSize) {
  const ImageCase& c = GetParam();
  Bytes bytes = c.format == vxhost::ModuleFormat::kElf ? TinyElf() : TinyPe();
  if (c.change) c.change(bytes);
  const std::string why = Check(c.format, bytes);
  // The whole images need their own branch: searching for an empty text succeeds in any string, so
  // the find below would accept a complaint about a good file.
  if (c.reason[0] == '\0') {
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

using vxhost::ModuleFormat;
// Cuts are chosen between the borders of the parts: 150 bytes keep the ELF segment, which ends at
// 136, but not the section header, which ends at 200. At 100 bytes both ELF tables are cut, and
// the program header table is the one that must be named. The huge values test the arithmetic: a
// segment size of 2^64 - 1 added to offset 120 would wrap to 119, and a PE header at 0xfffffff0
// plus 24 bytes would wrap to 8 in 32 bits.
INSTANTIATE_TEST_SUITE_P(Formats, ImageCheck,
                         ::
                             testing::
                                 Values(ImageCase{"ElfWhole", ModuleFormat::kElf, nullptr, ""},
                                        ImageCase{"ElfCutInSectionTable", ModuleFormat::kElf,
                                                  [](Bytes& b) { b.resize(150); },
                                                  "section header table"},
                                        ImageCase{
                                            "ElfCutInSegment", ModuleFormat::kElf,
                                            [](Bytes& b) {
                                              // With the table left at 136, a cut at 130 would
                                              // lose it too, and the case would not single out the
                                              // segment.
                                              Put(b, 40, 0,
                                                  8);  // no section table: the segment is last
                                              // The program header, which ends at 120, survives;
                                              // the segment needs 136 bytes.
                                              b.resize(130);
                                            },
                                            "loadable segment 0"},
                                        ImageCase{"ElfCutInProgramHeaders", ModuleFormat::kElf,
                                                  [](Bytes& b) { b.resize(100); },
                                                  "program header table"},
                                        ImageCase{"ElfCutInHeader", ModuleFormat::kElf,
                                                  [](Bytes& b) { b.resize(40); }, "ELF header"},
                                        ImageCase{"ElfTooShort", ModuleFormat::kElf,
                                                  [](Bytes& b) { b.resize(10); }, "too short"},
                                        ImageCase{"ElfEmpty", ModuleFormat::kElf,
                                                  [](Bytes& b) { b.clear(); }, "too short"},
                                        ImageCase{"ElfBadMagic", ModuleFormat::kElf,
                                                  [](Bytes& b) { b[1] = 'X'; }, "not an ELF file"},
                                        ImageCase{"ElfNoProgramHeaders", ModuleFormat::kElf,
                                                  [](Bytes& b) { Put(b, 56, 0, 2); },
                                                  "without program headers"},
                                        ImageCase{
                                            "ElfProgramHeadersFarAway", ModuleFormat::kElf,
                                            [](Bytes& b) { Put(b, 32, uint64_t{1} << 63, 8); },
                                            "program header table"},
                                        ImageCase{"ElfHugeSegment", ModuleFormat::kElf,
                                                  [](Bytes& b) { Put(b, 96, ~uint64_t{0}, 8); },
                                                  "loadable segment 0"},
                                        ImageCase{"ElfManySections", ModuleFormat::kElf,
                                                  [](Bytes& b) { Put(b, 60, 65535, 2); },
                                                  "section header table"},
                                        ImageCase{"PeWhole", ModuleFormat::kPe, nullptr, ""},
                                        ImageCase{"PeCutInSectionData", ModuleFormat::kPe,
                                                  [](Bytes& b) { b.resize(180); }, "section 0"},
                                        ImageCase{"PeCutInSectionTable", ModuleFormat::kPe,
                                                  [](Bytes& b) { b.resize(120); }, "section table"},
                                        ImageCase{"PeCutInOptionalHeader", ModuleFormat::kPe,
                                                  [](Bytes& b) { b.resize(95); },
                                                  "optional header"},
                                        ImageCase{"PeCutInFileHeader", ModuleFormat::kPe,
                                                  [](Bytes& b) { b.resize(70); }, "PE header"},
                                        ImageCase{"PeTooShort", ModuleFormat::kPe,
                                                  [](Bytes& b) { b.resize(30); }, "too short"},
                                        ImageCase{"PeBadMagic", ModuleFormat::kPe,
                                                  [](Bytes& b) { b[0] = 'X'; }, "not a PE file"},
                                        ImageCase{"PeNoSignature", ModuleFormat::kPe,
                                                  [](Bytes& b) { b[65] = 'X'; }, "no PE signature"},
                                        ImageCase{"PeHeaderFarAway", ModuleFormat::kPe,
                                                  [](Bytes& b) { Put(b, 0x3c, 0xfffffff0u, 4); },
                                                  "PE header"},
                                        ImageCase{"PeManySections", ModuleFormat::kPe,
                                                  [](Bytes& b) { Put(b, 70, 65535, 2); },
                                                  "section table"},
                                        ImageCase{
                                            "PeSymbolTableCut", ModuleFormat::kPe,
                                            [](Bytes& b) {
                                              // The table starts inside the 192 bytes, so a check
                                              // of its start alone would accept it; 180 + 18 = 198
                                              // is what goes too far.
                                              Put(b, 76, 180, 4);  // PointerToSymbolTable
                                              Put(b, 80, 1,
                                                  4);  // NumberOfSymbols: 18 bytes, past the end
                                            },
                                            "symbol table"},
                                        ImageCase{"PeStringTableCut", ModuleFormat::kPe,
                                                  [](Bytes& b) {
                                                    Put(b, 76, 160, 4);  // symbols: none, the
                                                                         // string table at 160
                                                    Put(b, 160, 40, 4);  // its size: 40 bytes, 8
                                                                         // past the end
                                                  },
                                                  "string table"},
                                        ImageCase{"PeWithStringTable", ModuleFormat::kPe,
                                                  [](Bytes& b) {
                                                    Put(b, 76, 160, 4);
                                                    // Ends at 160 + 32 = 192, the exact end of the file,
                                                    // which must still be accepted. The table shares its
                                                    // bytes with the section's raw data, and that
                                                    // overlap is no reason for refusal.
                                                    Put(b, 160, 32, 4);
                                                  },
                                                  ""}),
                         [](const ::testing::TestParamInfo<ImageCase>& param) {
                           // The names become part of the test names, so they must be unique and
                           // hold no spaces or punctuation.
                           return std::string(param.param.name);
                         });

// Gives a path only and creates nothing; the caller makes and removes the file. The process id
// keeps test processes that run at the same time apart.
std::string ScratchFile(const std::string& name) {
  return (fs::temp_directory_path() / ("vxhost-module-file-" +
                                       std::to_string(
#ifdef _WIN32
                                           0
#else
                                           getpid()
#endif
                                           ) +
                                       "-" + name))
      .string();
}

// A file that cannot be opened gives an empty result, not an error, so the caller has to check the
// size.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real module file of this platform, cut at several lengths: the
// loader is never reached (a cut ELF file faults inside it), the load fails
// with the check's reason. The whole file still loads.
TEST(ModuleFile, ACutShortModuleIsRefusedBeforeTheLoader) {
  const Bytes whole = ReadAll(VXHOST_FAKE_MODULE);
  // Also makes sure that the fixed lengths below, up to 300, are real cuts and that only the last
  // length equals the whole size.
  ASSERT_GT(whole.size(), 1000u);
  const std::string path = ScratchFile("cut" + fs::path(VXHOST_FAKE_MODULE).extension().string());
  for (const size_t length : {size_t{0}, size_t{10}, size_t{63}, size_t{64}, size_t{300},
                              whole.size() / 2, whole.size() - 1, whole.size()}) {
    SCOPED_TRACE(length);
    {
      // The inner block closes the stream, so the bytes are on disk before Load opens the path.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(length));
    }
    vxhost::Host host;
    std::string error;
    // Declared after the host, so it is destroyed first, and before the next round rewrites the
    // file.
    std::unique_ptr<vxhost::Module> m = vxhost::Module::Load(host, path, &error);
    std::string why;
    // Asks the check directly for its reason, to compare it below with the error that Load gave
    // for the same file.
    const bool checked = vxhost::CheckModuleFile(path, &why);
    if (length == whole.size()) {
      EXPECT_TRUE(checked) << why;
      EXPECT_NE(m, nullptr) << error;
    } else {
#if defined(__linux__) || defined(_WIN32)
      // Refusal of a cut file is expected on Linux and Windows; on other systems a cut length
      // expects nothing.
      EXPECT_FALSE(checked);
      EXPECT_EQ(m, nullptr);
      EXPECT_NE(error.find(why), std::string::npos) << error;
#endif
    }
  }
  std::remove(path.c_str());
}

#ifndef _WIN32
// Files that are not regular: refused at once, for the loader and for the
// host's file reader alike; a FIFO nobody writes would block both for ever.
TEST(ModuleFile, OnlyRegularFilesAreOpened) {
  const std::string fifo = ScratchFile("fifo");
  const std::string dir = ScratchFile("dir");
  // mkfifo fails when the name exists, so a leftover from an earlier run has to go first.
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {{fifo, "a FIFO"},
                        {"/dev/null", "a character device"},
                        {dir, "a directory"},
                        {ScratchFile("missing"), "No such file"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_EQ(vxhost::OpenRegularFile(c.path, &why), nullptr);
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    // Cleared so that the second check has to supply the reason itself and cannot pass on the text
    // of the first.
    why.clear();
    EXPECT_FALSE(vxhost::CheckModuleFile(c.path, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    vxhost::Host host;
    // Starts at 1 so that the 0 expected below proves that a failed read sets the length.
    size_t length = 1;
    EXPECT_EQ(host.ReadFile(c.path.c_str(), 1 << 20, &length), nullptr);
    EXPECT_EQ(length, 0u);
  }
  std::remove(fifo.c_str());
  fs::remove(dir);

  // A regular file still reads whole.
  const std::string plain = ScratchFile("plain");
  // The stream is a temporary: it closes at the end of this statement, before the file is opened
  // again.
  std::ofstream(plain, std::ios::binary) << "rings";
  std::FILE* f = vxhost::OpenRegularFile(plain, nullptr);
  ASSERT_NE(f, nullptr);
  // Zero filled and larger than the five bytes of the file, so the text stays terminated for the
  // string comparison.
  char text[8] = {};
  EXPECT_EQ(std::fread(text, 1, sizeof text, f), 5u);
  EXPECT_STREQ(text, "rings");
  std::fclose(f);
  vxhost::Host host;
  size_t length = 0;
  char* block = host.ReadFile(plain.c_str(), 1 << 20, &length);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, length), "rings");
  // The block belongs to the caller after ReadFile and goes back through the host that made it.
  host.Release(block);
  std::remove(plain.c_str());
}
#endif

}  // namespace
