// Render preparation: the answer, the shader-information flags, the
// material flag write and the generated band lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "placement.h"
#include "velorix_private.h"

namespace vxtest {

using namespace vxdoc;

namespace {

// Every parameter write 2004 that any material of any document received.
struct FlagWrite {
  // Kept beside the write so that a test can tell a write to the right material from one that
  // landed on another.
  const vxhost::Material* material;
  vxhost::ParameterWrite write;
};
// Walks the host's whole document list rather than the fixture's document, so a stray write
// elsewhere is counted too. The records are copied into the result.
std::vector<FlagWrite> MaterialFlagWrites(const vxhost::Host& host) {
  std::vector<FlagWrite> out;
  for (vxhost::Document* d : host.Documents())
    for (const vxhost::Material* m : d->Materials())
      for (const vxhost::ParameterWrite& w : m->ParameterWrites())
        if (w.id == 2004) out.push_back({m, w});
  return out;
}

// The factory creates the shader in the document it is handed, not in `doc`, so a placement can
// put its subject in another document. The kit refers to the host and document it is given, which
// must outlive it.
SceneKit Kit(vxhost::Host& host, vxhost::Document& doc) {
  return SceneKit{host, doc, [](vxhost::Document& d) { return d.NewShader(kVelorixId); }};
}

class MaterialFlagTest : public ModuleTest, public ::testing::WithParamInterface<Placement> {};

// Runs both flag values against each placement. A write is expected only when the subject is the
// colour channel's shader and the material is a standard one; in other scenes the write list must
// be empty.
TEST_P(MaterialFlagTest, WrittenOnlyForTheColourChannelShader) {
  const Scene scene = GetParam().build(Kit(host, *doc));
  ASSERT_NE(scene.subject, nullptr);
  for (bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    SetBool(scene.subject, RINGS_MATERIAL_FLAG, flag);
    // Drops the records left by scene building and by the previous pass; without this the second
    // pass would count two writes. It also means that the loop at the end of the test sees only
    // the writes of the last pass, with the flag false.
    for (vxhost::Document* d : host.Documents())
      for (vxhost::Material* m : d->Materials()) m->ClearRecords();
    EXPECT_EQ(Prepare(host, scene.subject), VX_INITRENDER_OK);
    const std::vector<FlagWrite> writes = MaterialFlagWrites(host);
    if (scene.inColour && scene.standardMaterial) {
      // Fatal on purpose, because the lines below index writes[0].
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].material, scene.material);
      EXPECT_EQ(writes[0].write.value.Type(), VX_DA_INT32);
      // The material receives the inverse of the shader's flag: true writes 0 and false writes 1.
      // The fallback -1 equals neither, so an unreadable value cannot pass.
      EXPECT_EQ(writes[0].write.value.GetInt32(-1), flag ? 0 : 1);
      EXPECT_EQ(writes[0].write.flags, 0);
      // Checks the stored result as well as the recorded call.
      EXPECT_EQ(scene.material->Container().GetInt32(2004, -1), flag ? 0 : 1);
    } else {
      EXPECT_TRUE(writes.empty());
    }
  }
  // The shader writes nothing else into any material.
  for (vxhost::Document* d : host.Documents())
    for (const vxhost::Material* m : d->Materials())
      for (const vxhost::ParameterWrite& w : m->ParameterWrites()) EXPECT_EQ(w.id, 2004);
}

INSTANTIATE_TEST_SUITE_P(Module, MaterialFlagTest, ::testing::ValuesIn(Placements()),
                         [](const ::testing::TestParamInfo<Placement>& p) {
                           return PlacementName(p.param);
                         });

using RenderPrepTest = ModuleTest;

// A new shader has this flag on, which would write 0. Removing the entry must therefore change the
// written value to 1, the same as an explicit false.
TEST_F(RenderPrepTest, AbsentMaterialFlagReadsFalse) {
  vxhost::Material* mat = doc->NewMaterial();
  VxNode* s = NewVelorix();
  mat->SetChannelShader(VX_CHANNEL_COLOR, s);
  s->Container().Remove(RINGS_MATERIAL_FLAG);
  EXPECT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  ASSERT_EQ(mat->ParameterWrites().size(), 1u);
  EXPECT_EQ(mat->ParameterWrites()[0].value.GetInt32(-1), 1);
  // A flag stored with another type reads as absent too.
  s->Container().SetInt32(RINGS_MATERIAL_FLAG, 1);
  // Clears the first preparation's write so that the size check below counts the second one alone.
  mat->ClearRecords();
  EXPECT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  ASSERT_EQ(mat->ParameterWrites().size(), 1u);
  EXPECT_EQ(mat->ParameterWrites()[0].value.GetInt32(-1), 1);
}

// Puts one fresh shader per case into an extreme parameter state, then expects the same answers
// from all of them. The render information is asked before and after preparation, so it must not
// depend on whether the shader has been prepared.
TEST_F(RenderPrepTest, AnswersOkAndAlphaSupportWhateverTheParameters) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(VxNode*);
  } cases[] = {
      {"defaults", [](VxNode*) {}},
      {"no parameters", [](VxNode* n) { n->Container().Clear(); }},
      {"no gradient", [](VxNode* n) { n->Container().Remove(RINGS_GRADIENT); }},
      {"band count 0", [](VxNode* n) { SetInt(n, RINGS_BAND_COUNT, 0); }},
      {"band count negative", [](VxNode* n) { SetInt(n, RINGS_BAND_COUNT, INT32_MIN); }},
      {"odd modes",
       [](VxNode* n) {
         // Both values lie outside the modes 0 and 1 that the enabling table distinguishes.
         SetInt(n, RINGS_COLOR_MODE, -3);
         SetInt(n, RINGS_GRADIENT_MODE, 77);
       }},
      {"non-finite floats",
       [](VxNode* n) {
         // NaN makes ordered comparisons false, so range checks may take a different branch than
         // they would for a number.
         SetFloat(n, RINGS_INNER_RADIUS, std::nan(""));
         SetFloat(n, RINGS_NOISE_OCTAVES, std::numeric_limits<double>::infinity());
         SetFloat(n, RINGS_NOISE_LACUNARITY, -std::numeric_limits<double>::infinity());
         SetFloat(n, RINGS_NOISE_ROUGHNESS, std::nan(""));
         SetFloat(n, RINGS_BAND_WIDTH, std::nan(""));
         SetFloat(n, RINGS_BAND_POSITION_VARIATION, std::numeric_limits<double>::infinity());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxNode* s = NewVelorix();
    c.edit(s);
    EXPECT_EQ(host.GetRenderInfo(s), VX_SHADERINFO_ALPHA_SUPPORT);
    EXPECT_EQ(Prepare(host, s), VX_INITRENDER_OK);
    EXPECT_EQ(host.GetRenderInfo(s), VX_SHADERINFO_ALPHA_SUPPORT);
    // Shading after such a preparation answers a colour (it need not be
    // meaningful) and does not crash.
    vxhost::RenderSession session(host, s);
    ASSERT_TRUE(session.Ok());
    for (double u : {0.5, 0.75, 1.0}) session.ShadeOne(u, 0.5);
  }
}

// ---- Band lists ---------------------------------------------------------------

struct BandParams {
  // These defaults repeat the band rows of ParamTable, so BandParams{} describes a newly created
  // shader. The default-list test relies on that when it skips ApplyBandParams. Change both places
  // together.
  int32_t seed = 1234;
  int32_t count = 20;
  double inner = 0.0;
  // In thousandths, as stored: 10 means a width of 0.01.
  double width = 10.0;
  // In hundredths, as stored: 0.1 means a variation of 0.001.
  double positionVariation = 0.1;
  double widthVariation = 0.0;
};

// Writes all six values, so a node that is configured again keeps nothing from its earlier band
// setup.
void ApplyBandParams(VxNode* node, const BandParams& p) {
  SetInt(node, RINGS_BAND_SEED, p.seed);
  SetInt(node, RINGS_BAND_COUNT, p.count);
  SetFloat(node, RINGS_INNER_RADIUS, p.inner);
  SetFloat(node, RINGS_BAND_WIDTH, p.width);
  SetFloat(node, RINGS_BAND_POSITION_VARIATION, p.positionVariation);
  SetFloat(node, RINGS_BAND_WIDTH_VARIATION, p.widthVariation);
}

// Passes the values on as stored; the scaling to fractions belongs to the generator.
BandLists Reference(const BandParams& p) {
  return ReferenceBands(p.seed, p.count, p.inner, p.width, p.positionVariation, p.widthVariation);
}

// Compares doubles exactly, because the expected lists come from the same sequence of operations
// and a last-bit difference counts as a failure. The sizes are asserted first since the loops
// index `got` by the length of `want`. A failed assertion leaves this helper only; the calling
// test goes on.
void ExpectSameLists(const BandLists& got, const BandLists& want) {
  ASSERT_EQ(got.starts.size(), want.starts.size());
  ASSERT_EQ(got.widths.size(), want.widths.size());
  for (size_t i = 0; i < want.starts.size(); ++i) EXPECT_EQ(got.starts[i], want.starts[i]) << i;
  for (size_t i = 0; i < want.widths.size(); ++i) EXPECT_EQ(got.widths[i], want.widths[i]) << i;
}

using BandsTest = ModuleTest;

// The query itself must succeed on an unprepared shader and report two empty lists.
TEST_F(BandsTest, EmptyBeforeTheFirstPreparation) {
  VxNode* s = NewVelorix();
  BandLists bands;
  ASSERT_TRUE(QueryBands(host, s, &bands)) << "the shader does not answer the band query";
  EXPECT_TRUE(bands.starts.empty());
  EXPECT_TRUE(bands.widths.empty());
}

// Data of other shapes sent with the band query's id, each in a block of
// exactly its size (so that AddressSanitizer sees any read past it).
struct ForeignPayload {
  const char* name;
  std::vector<unsigned char> bytes;
};

std::vector<unsigned char> Record(uint32_t magic, uint32_t size, uint32_t version) {
  VxBandsQuery q{};
  q.magic = magic;
  q.size = size;
  q.version = version;
  // No real list has -1 entries, so a count that is still -1 shows that the record was not filled
  // in.
  q.startCount = -1;
  q.widthCount = -1;
  // Sized to the record exactly, so reading even one byte beyond it leaves the allocation.
  std::vector<unsigned char> bytes(sizeof q);
  std::memcpy(bytes.data(), &q, sizeof q);
  return bytes;
}

// Starts from blocks that are not the record at all, then takes a valid header and spoils one
// field at a time: magic, size, version. Each of these must be refused by its own check, as the
// other fields are correct.
std::vector<ForeignPayload> ForeignPayloads() {
  const uint32_t magic = VELORIX_BANDS_QUERY_MAGIC;
  const uint32_t size = sizeof(VxBandsQuery);
  const uint32_t version = VELORIX_BANDS_QUERY_VERSION;
  std::vector<ForeignPayload> out;
  // The record of earlier builds: its size first, then counts and pointers.
  std::vector<unsigned char> former(32, 0);
  const uint32_t formerSize = 32;
  std::memcpy(former.data(), &formerSize, sizeof formerSize);
  out.push_back({"the former record, size 32 first", former});
  out.push_back({"a lone int32", {0x19, 0x27, 0, 0}});
  out.push_back({"one byte", {0x19}});
  out.push_back({"zeros", std::vector<unsigned char>(64, 0)});
  out.push_back({"0xff bytes", std::vector<unsigned char>(64, 0xff)});
  out.push_back({"magic byte-swapped", Record(__builtin_bswap32(magic), size, version)});
  out.push_back({"size 0", Record(magic, 0, version)});
  out.push_back({"size 4", Record(magic, 4, version)});
  out.push_back({"size of the former record", Record(magic, 32, version)});
  // A size one too large must be refused as well, so the check has to be for equality and not for
  // a minimum.
  out.push_back({"size one larger", Record(magic, size + 1, version)});
  out.push_back({"version 0", Record(magic, size, 0)});
  out.push_back({"version 2", Record(magic, size, 2)});
  // The magic, then a size that differs in its first byte, and the block
  // ends there.
  std::vector<unsigned char> shortBlock(8, 0);
  std::memcpy(shortBlock.data(), &magic, sizeof magic);
  // The block holds 8 bytes, just the magic and the size. The size has to be rejected before the
  // version is read, since the version would lie past the end.
  shortBlock[4] = 4;
  out.push_back({"magic and a short size, nothing after", shortBlock});
  return out;
}

// Sends each foreign block and expects the answer 1 with its bytes unchanged, then sends a correct
// record to show that the query does work on this shader.
TEST_F(BandsTest, ForeignDataUnderTheQueryIdIsPassedOnUntouched) {
  VxNode* s = NewVelorix();
  // Preparing first gives the shader bands to report, so a block accepted by mistake would show up
  // as changed bytes.
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  for (const ForeignPayload& p : ForeignPayloads()) {
    SCOPED_TRACE(p.name);
    // The message gets a mutable copy; the original stays intact for the comparison.
    std::vector<unsigned char> data = p.bytes;
    EXPECT_EQ(host.SendMessage(s, VELORIX_MSG_GET_BANDS, data.data()), 1);
    EXPECT_EQ(data, p.bytes);
  }
  // A null payload must be survived too, with the same answer.
  EXPECT_EQ(host.SendMessage(s, VELORIX_MSG_GET_BANDS, nullptr), 1);
  // The record itself is answered.
  std::vector<unsigned char> own =
      Record(VELORIX_BANDS_QUERY_MAGIC, sizeof(VxBandsQuery), VELORIX_BANDS_QUERY_VERSION);
  EXPECT_EQ(host.SendMessage(s, VELORIX_MSG_GET_BANDS, own.data()), 1);
  VxBandsQuery answered;
  // Copied out instead of cast, because the byte vector does not hold a VxBandsQuery object.
  std::memcpy(&answered, own.data(), sizeof answered);
  // 20 is the default band count.
  EXPECT_EQ(answered.startCount, 20);
  EXPECT_EQ(answered.widthCount, 20);
  EXPECT_NE(answered.starts, nullptr);
  EXPECT_EQ(answered.magic, VELORIX_BANDS_QUERY_MAGIC);
  // The former private id is no longer answered.
  VxBandsQuery fresh{};
  fresh.magic = VELORIX_BANDS_QUERY_MAGIC;
  fresh.size = sizeof fresh;
  fresh.version = VELORIX_BANDS_QUERY_VERSION;
  fresh.startCount = -1;
  EXPECT_EQ(host.SendMessage(s, 1063033, &fresh), 1);
  EXPECT_EQ(fresh.startCount, -1);
}

TEST_F(BandsTest, DefaultsGiveTheDocumentedList) {
  VxNode* s = NewVelorix();
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  BandLists bands;
  ASSERT_TRUE(QueryBands(host, s, &bands));
  ASSERT_EQ(bands.starts.size(), 20u);
  ASSERT_EQ(bands.widths.size(), 20u);
  // The varied step is multiplied by the index, so band 0 starts at the inner radius whatever its
  // draw.
  EXPECT_EQ(bands.starts[0], 0.0);
  // The step is 1 / 20 = 0.05 and the variation 0.1 * 0.01 = 0.001. A draw of about 0.4903 gives
  // (0.4903 * 0.001 + 0.05) * 1, or about 0.05049.
  EXPECT_EQ(bands.starts[1], 0.05049032850168165);
  EXPECT_EQ(bands.starts[2], 0.10099866116466064);
  EXPECT_EQ(bands.starts[3], 0.1507921175850592);
  // With no width variation the draws cancel out, leaving 10 * 0.001.
  for (double w : bands.widths) EXPECT_EQ(w, 0.01);
  ExpectSameLists(bands, Reference(BandParams{}));
}

// Uses the default seed with every other effect made visible. The step is 0.8 / 3 and the position
// variation 0.1, so the draw of about 0.4903 now gives (0.04903 + 0.26667) * 1 + 0.2, or about
// 0.5157. Widths are centred on 0.01 with a spread of 0.005. The first of them takes draw 4, after
// the three start draws: about 0.264 gives (0.528 - 1) * 0.005 + 0.01, or about 0.00764.
TEST_F(BandsTest, VariedExampleGivesTheDocumentedList) {
  VxNode* s = NewVelorix();
  BandParams p;
  p.count = 3;
  p.inner = 0.2;
  p.positionVariation = 10.0;
  p.widthVariation = 0.5;
  ApplyBandParams(s, p);
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  BandLists bands;
  ASSERT_TRUE(QueryBands(host, s, &bands));
  BandLists want;
  want.starts = {0.2, 0.5156995168348311, 0.8331994497993964};
  want.widths = {0.007640391950197336, 0.014232014725342386, 0.011025683225120566};
  ExpectSameLists(bands, want);
  ExpectSameLists(bands, Reference(p));
}

struct BandCase {
  const char* name;
  BandParams params;
  void (*check)(const BandLists&);  // extra property, may be null
};

// One BandParams is edited from case to case, so a case inherits whatever was set since the last
// reset to BandParams{}. Inserting or moving a case can change the ones after it.
std::vector<BandCase> BandCases() {
  std::vector<BandCase> cases;
  // Takes the parameters by value, so later edits to `p` leave the cases already added alone.
  auto add = [&](const char* name, BandParams p, void (*check)(const BandLists&)) {
    cases.push_back({name, p, check});
  };
  BandParams p;
  p.count = 0;
  add("CountZero", p, [](const BandLists& b) {
    EXPECT_TRUE(b.starts.empty());
    EXPECT_TRUE(b.widths.empty());
  });
  p.count = -5;
  add("CountNegative", p, [](const BandLists& b) { EXPECT_TRUE(b.starts.empty()); });
  p.count = INT32_MIN;
  add("CountMinimum", p, [](const BandLists& b) { EXPECT_TRUE(b.widths.empty()); });
  p = BandParams{};
  p.seed = -1;
  p.count = 5;
  p.positionVariation = 10;
  p.widthVariation = 0.5;
  add("SeedMinusOne", p, nullptr);
  p.seed = 0;
  add("SeedZero", p, nullptr);
  // Differs from seed 0 in the top bit alone; a later test requires these two seeds to give the
  // same bands.
  p.seed = INT32_MIN;
  add("SeedTopBitOnly", p, nullptr);
  p.seed = INT32_MAX;
  add("SeedMaximum", p, nullptr);
  p = BandParams{};
  // 2000 * 0.001 = 2, which is cut to 1.
  p.width = 2000;
  add("WidthClampsToOne", p, [](const BandLists& b) {
    for (double w : b.widths) EXPECT_EQ(w, 1.0);
  });
  // Still with width 2000: the base is 2 and the spread 2 * 0.5 = 1, so even the lowest value
  // reaches 1 and the clamp flattens them all.
  p.widthVariation = 0.5;
  add("WidthClampsToOneWithVariation", p, [](const BandLists& b) {
    for (double w : b.widths) EXPECT_EQ(w, 1.0);
  });
  p = BandParams{};
  // The base is 0.01 and the spread 0.05, so a draw below about 0.4 comes out negative and is
  // clamped to 0.
  p.widthVariation = 5;
  add("WidthClampsToZero", p, [](const BandLists& b) {
    size_t zeros = 0;
    for (double w : b.widths) {
      EXPECT_GE(w, 0.0);
      zeros += w == 0.0;
    }
    EXPECT_GT(zeros, 0u);
  });
  p = BandParams{};
  // A variation of 5 can push later starts far beyond the rim. Unlike widths, starts are not
  // clamped.
  p.positionVariation = 500;
  add("StartsPastOneAreKept", p, [](const BandLists& b) { EXPECT_GT(b.starts.back(), 1.0); });
  p = BandParams{};
  p.inner = -0.3;
  p.seed = 99;
  p.positionVariation = 3;
  add("NegativeInnerRadius", p, [](const BandLists& b) { EXPECT_EQ(b.starts[0], -0.3); });
  // Seed 99 and position variation 3 carry over from the case above.
  p.inner = 0.7;
  add("FirstStartIsInnerRadius", p, [](const BandLists& b) { EXPECT_EQ(b.starts[0], 0.7); });
  p = BandParams{};
  p.count = 1;
  // The step is negative here, (1 - 1.5) / 1 = -0.5, but the single band has index 0 and stays at
  // 1.5.
  p.inner = 1.5;
  add("InnerRadiusPastOne", p, nullptr);
  // Values whose scaled value differs in the last bit between multiplying
  // by 0.01 (0.001) and dividing by 100 (1000).
  p = BandParams{};
  p.positionVariation = 4.375;
  p.width = 4.5;
  p.widthVariation = 0.25;
  add("ScalingsAreMultiplications", p, nullptr);
  return cases;
}

class BandCaseTest : public ModuleTest, public ::testing::WithParamInterface<BandCase> {};

// Runs every case through preparation and the query, and compares with the reference generator
// before applying the case's own property.
TEST_P(BandCaseTest, MatchesTheGenerator) {
  VxNode* s = NewVelorix();
  ApplyBandParams(s, GetParam().params);
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  BandLists bands;
  ASSERT_TRUE(QueryBands(host, s, &bands));
  ExpectSameLists(bands, Reference(GetParam().params));
  // Clamped before the cast, because a negative count would turn into a huge size_t.
  const size_t n = static_cast<size_t>(std::max(GetParam().params.count, 0));
  EXPECT_EQ(bands.starts.size(), n);
  EXPECT_EQ(bands.widths.size(), n);
  if (GetParam().check != nullptr) GetParam().check(bands);
}

INSTANTIATE_TEST_SUITE_P(Module, BandCaseTest, ::testing::ValuesIn(BandCases()),
                         [](const ::testing::TestParamInfo<BandCase>& p) {
                           // Used as the test's name, so case names must be unique and made of
                           // letters, digits and underscores.
                           return std::string(p.param.name);
                         });

// Seeds 0 and INT32_MIN share their lower 31 bits, so equal lists show that the top bit has no
// influence. Both variations are on so that the draws affect starts and widths alike.
TEST_F(BandsTest, SeedsDifferingInTheTopBitGiveIdenticalBands) {
  VxNode* a = NewVelorix();
  VxNode* b = NewVelorix();
  BandParams p;
  p.positionVariation = 7;
  p.widthVariation = 0.9;
  p.seed = 0;
  ApplyBandParams(a, p);
  p.seed = INT32_MIN;
  ApplyBandParams(b, p);
  ASSERT_EQ(Prepare(host, a), VX_INITRENDER_OK);
  ASSERT_EQ(Prepare(host, b), VX_INITRENDER_OK);
  BandLists ba, bb;
  ASSERT_TRUE(QueryBands(host, a, &ba));
  ASSERT_TRUE(QueryBands(host, b, &bb));
  ExpectSameLists(ba, bb);
  // Rules out a pass in which two empty lists compared equal.
  ASSERT_EQ(ba.starts.size(), 20u);
}

TEST_F(BandsTest, RegeneratedIdenticallyWithoutAllocating) {
  VxNode* s = NewVelorix();
  BandParams p;
  p.positionVariation = 4;
  p.widthVariation = 0.3;
  ApplyBandParams(s, p);
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  BandLists first;
  ASSERT_TRUE(QueryBands(host, s, &first));
  // Read after the first preparation has sized the lists. The check at the end covers everything
  // from here on, the two later preparations and their queries included.
  const int64_t allocations = host.Memory().totalAllocations;
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  BandLists second;
  ASSERT_TRUE(QueryBands(host, s, &second));
  ExpectSameLists(second, first);
  // A smaller count reuses the storage as well.
  p.count = 7;
  // Going from 20 bands to 7 must shorten the lists without leaving old entries behind.
  ApplyBandParams(s, p);
  ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
  BandLists smaller;
  ASSERT_TRUE(QueryBands(host, s, &smaller));
  ExpectSameLists(smaller, Reference(p));
  EXPECT_EQ(host.Memory().totalAllocations, allocations);
}

TEST_F(BandsTest, JumpAheadReferenceAgreesWithTheGenerator) {
  // The jump-ahead used below, checked against plain drawing.
  BandParams p;
  p.seed = -7;
  p.count = 9;
  p.positionVariation = 100;
  const BandLists plain = Reference(p);
  // Starts at 1 because index 0 multiplies the draw by zero and would agree with any value.
  for (int32_t i = 1; i < p.count; ++i) {
    // Draws are numbered from 1, so start i uses draw i + 1.
    const double r = BandDraw(p.seed, static_cast<uint64_t>(i) + 1);
    const double step = (1.0 - p.inner) / p.count;
    // The order of operations mirrors the generator's, as regrouping could change the last bit and
    // break the exact comparison.
    EXPECT_EQ(((r * (p.positionVariation * 0.01)) + step) * i + p.inner, plain.starts[i]) << i;
  }
}

// A band count far beyond a small storage limit: preparation answers OK,
// each list keeps the draws it had room for, and the widths still come from
// their own place in the stream, after all the start draws. (Every draw that
// finds its list full asks for storage, so the largest count, 2^31 - 1, is a
// matter of time, which velorix_bench measures.)
TEST_F(BandsTest, HugeCountWithinAStorageLimit) {
  VxNode* s = NewVelorix();
  BandParams p;
  // 4,194,304 bands need 32 MiB per list, while the limit below is 64 KiB.
  p.count = int32_t{1} << 22;
  p.positionVariation = 0.5;
  p.widthVariation = 0.5;
  ApplyBandParams(s, p);
  // The limit covers the preparation alone and is lifted before the first assertion, so a failing
  // check cannot leave it in place.
  host.SetAllocationLimit(size_t{1} << 16);
  const int32_t answer = Prepare(host, s);
  host.SetAllocationLimit(vxhost::kDefaultAllocationLimit);
  EXPECT_EQ(answer, VX_INITRENDER_OK);
  BandLists got;
  ASSERT_TRUE(QueryBands(host, s, &got));
  ASSERT_GT(got.starts.size(), 0u);
  ASSERT_GT(got.widths.size(), 0u);
  // 65,536 bytes hold at most 8,192 doubles.
  EXPECT_LE(got.starts.size() * sizeof(double), size_t{1} << 16);
  EXPECT_LE(got.widths.size() * sizeof(double), size_t{1} << 16);
  const double step = (1.0 - p.inner) / static_cast<double>(p.count);
  const double positionVariation = p.positionVariation * 0.01;
  const double bandWidth = p.width * 0.001;
  // Entry i must equal draw i + 1 exactly, so the kept starts are an unbroken run from the first
  // draw.
  for (size_t i = 0; i < got.starts.size(); ++i) {
    const double r = BandDraw(p.seed, i + 1);
    const double want = ((r * positionVariation) + step) * static_cast<double>(i) + p.inner;
    ASSERT_EQ(got.starts[i], want) << i;
  }
  for (size_t j = 0; j < got.widths.size(); ++j) {
    // Widths begin after all requested start draws, stored or not, so the first one is draw
    // 4,194,305. Counting only the stored starts would shift every width.
    const double r = BandDraw(p.seed, static_cast<uint64_t>(p.count) + j + 1);
    // Maps a draw of 0.5 to the plain band width and spreads the others evenly to both sides.
    double w = ((r + r) - 1.0) * (bandWidth * p.widthVariation) + bandWidth;
    w = std::min(1.0, std::max(0.0, w));
    ASSERT_EQ(got.widths[j], w) << j;
  }
}

// True when `part` is `whole` with some entries left out, the others in
// order and unchanged.
bool IsSubsequence(const std::vector<double>& part, const std::vector<double>& whole) {
  size_t i = 0;
  for (size_t j = 0; j < whole.size() && i < part.size(); ++j)
    if (part[i] == whole[j]) ++i;
  return i == part.size();
}

// Storage faults during band generation. A draw whose list cannot grow is
// dropped, the generator still advances (the values that remain are the
// generator's values at their own draw), and render preparation answers OK.
// Shading then reads only the indices that both lists hold.
struct StorageFault {
  const char* name;
  // Such a first render leaves storage in place, so the faulty render has to grow existing lists
  // instead of starting from nothing.
  int32_t countBefore;  // a first render that sizes the lists, or 0
  int64_t failNth;      // FailAllocation(n) for the render under test, or 0
  size_t limit;         // allocation size limit in bytes for it, or 0
  bool failAll;
};

// The rows cover single refused allocations, a size limit, growth of lists that already have
// storage, and no storage at all. 150 bytes have room for 18 doubles, fewer than the 20 bands
// requested.
const StorageFault kStorageFaults[] = {
    {"FirstAllocation", 0, 1, 0, false},
    {"SecondAllocation", 0, 2, 0, false},
    {"ThirdAllocation", 0, 3, 0, false},
    {"SizeLimit", 0, 0, 150, false},
    {"GrowthAfterRefusedBlock", 16, 1, 160, false},
    {"NoStorage", 0, 0, 0, true},
};

// For each fault, prepares a fresh shader under it, checks that the surviving values are the
// generator's own, and then shades a grid against an expectation computed from the lists the
// shader reports.
TEST_F(BandsTest, StorageFaultsDropDrawsAndShadingStaysInBounds) {
  // Collected over all faults: unless one of them leaves lists of different lengths, the rule
  // about shared indices is not exercised.
  bool sawUnequal = false;
  for (const StorageFault& fault : kStorageFaults) {
    SCOPED_TRACE(fault.name);
    BandParams p;
    p.count = 20;
    p.positionVariation = 2;
    p.widthVariation = 0.6;
    p.width = 25;
    VxNode* s = NewVelorix();
    SetInt(s, RINGS_GRADIENT_MODE, 0);
    SetBool(s, RINGS_GENERATE_BANDS, true);
    SetGreyRamp(s);
    // Lifts the gaps between bands to 0.25, so they can be told apart from the black outside the
    // rings.
    SetFloat(s, RINGS_BRIGHTNESS, 0.25);
    if (fault.countBefore > 0) {
      BandParams first = p;
      first.count = fault.countBefore;
      ApplyBandParams(s, first);
      ASSERT_EQ(Prepare(host, s), VX_INITRENDER_OK);
    }
    ApplyBandParams(s, p);
    const BandLists want = Reference(p);
    // Armed only after the parameters and the reference are ready, so nothing in the setup can use
    // up the failure count.
    if (fault.failNth > 0) host.FailAllocation(fault.failNth);
    if (fault.limit > 0) host.SetAllocationLimit(fault.limit);
    host.FailAllAllocations(fault.failAll);
    // Constructing the session runs the preparation, so this is the step that meets the faults.
    vxhost::RenderSession session(host, s);
    // Faults are removed before any check, so the query and the shading below run with normal
    // storage and a failed assertion cannot leak them into later work.
    host.ClearAllocationFaults();
    host.SetAllocationLimit(vxhost::kDefaultAllocationLimit);
    ASSERT_EQ(session.InitResult(), VX_INITRENDER_OK);
    BandLists got;
    ASSERT_TRUE(QueryBands(host, s, &got));
    // Dropped draws may leave holes, but what remains must keep its value and order.
    EXPECT_TRUE(IsSubsequence(got.starts, want.starts));
    EXPECT_TRUE(IsSubsequence(got.widths, want.widths));
    if (fault.failNth > 0 && fault.limit == 0) {
      // One refused block costs at most one draw.
      EXPECT_LE(want.starts.size() + want.widths.size() - got.starts.size() - got.widths.size(),
                1u);
    }
    if (fault.limit > 0) {
      // 20 doubles do not fit in the limit: something was dropped.
      EXPECT_LT(std::min(got.starts.size(), got.widths.size()), want.starts.size());
    }
    if (fault.failAll) {
      EXPECT_TRUE(got.starts.empty());
      EXPECT_TRUE(got.widths.empty());
    }
    sawUnequal = sawUnequal || got.starts.size() != got.widths.size();

    // Shade within the same preparation: a sample is inside a band exactly
    // when one of the indices both lists hold contains its radius.
    const VxGradient ramp = MakeGradient(GreyRampKnots());
    const int32_t size = 48;
    // An index beyond the shorter list has a start or a width but not both, and so cannot describe
    // a band.
    const size_t shared = std::min(got.starts.size(), got.widths.size());
    int mismatches = 0;
    for (int32_t y = 0; y < size; ++y) {
      for (int32_t x = 0; x < size; ++x) {
        // Samples pixel centres: x = 0 gives 0.5 / 48, about 0.0104.
        const double u = (x + 0.5) / size;
        const double v = (y + 0.5) / size;
        const double r = SampleRadius(u, v);
        // Stays 0 outside the rings, where brightness is not applied.
        double expected = 0.0;
        if (r <= 1.0 && r >= p.inner) {
          bool inside = false;
          // The condition tests before it decrements, so the last pass sees index 0 and an empty
          // range is skipped without wrapping the unsigned counter.
          for (size_t i = shared; i-- > 0;) {
            // Both edges are exclusive. Written as a difference, since start + width could round
            // differently right at the outer edge.
            if (r > got.starts[i] && got.widths[i] > r - got.starts[i]) {
              inside = true;
              break;
            }
          }
          // Rescales the radius so that the inner edge is 0 and the rim 1; with inner radius 0 it
          // is the radius itself.
          const double t = (r - p.inner) / (1.0 - p.inner);
          // On the grey ramp a sample at t = 0.5 inside a band gives 0.5 + 0.25 = 0.75, and one
          // between bands gives 0.25.
          expected = FinishGrey(inside ? ramp.Evaluate(t).x : 0.0, 0.0, 0.25, 1.0);
        }
        const VxVector colour = session.ShadeOne(u, v);
        if (colour.x != expected || colour.y != expected || colour.z != expected) {
          // Reports the first bad pixel in detail and merely counts the rest, which keeps a broad
          // failure from flooding the log with up to 2,304 messages.
          if (mismatches++ == 0)
            ADD_FAILURE() << "pixel " << x << "," << y << ": " << colour.x << " want " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  EXPECT_TRUE(sawUnequal) << "no fault left the two lists at different lengths";
}

}  // namespace
}  // namespace vxtest
