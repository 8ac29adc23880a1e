// The SDK layer against the fake host: binding checks and counting, the
// growable list on the host allocator, wrappers over missing functions, the
// resource loader's once-per-life rule, registration and the trampolines.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "c4d/binding.h"
#include "c4d/container.h"
#include "c4d/double_list.h"
#include "c4d/gradient.h"
#include "c4d/memory.h"
#include "c4d/module.h"
#include "c4d/noise.h"
#include "c4d/output.h"
#include "c4d/resource.h"
#include "c4d/shader_data.h"
#include "fake_host.h"

namespace {

using fake::FakeHost;

// ---- Binding --------------------------------------------------------------------

struct BindCase {
  const char* name;
  // Spoils one or more parts of a fresh host's binding before Bind is called. A plain function
  // pointer is enough because the lambdas capture nothing.
  void (*breakIt)(FakeHost& host);
  int32_t expected;
};

// Makes a table one byte too small, the least shortfall the size check must notice. The binding
// holds pointers to const, but the tables are ordinary members of FakeHost, so casting the const
// away and writing is allowed.
template <class Table>
void Shrink(const Table* table) {
  const_cast<Table*>(table)->size -= 1;
}
// Shorter by one function pointer.
template <class Table>
void Truncate(const Table* table) {
  // The size a host would report if its table lacked the last function.
  const_cast<Table*>(table)->size = static_cast<uint32_t>(sizeof(Table) - sizeof(void (*)()));
}

// One row for each way a binding can be refused. Rows with a single fault pin the result code;
// rows with two faults pin the order of the checks. The size rows use Shrink and Truncate in turn,
// so both kinds of shortfall are covered.
const BindCase kRefusals[] = {
    {"short binding", [](FakeHost& h) { h.binding.size = sizeof(VxHostBinding) - 8; },
     VX_RESULT_BAD_ARGUMENT},
    {"size zero", [](FakeHost& h) { h.binding.size = 0; }, VX_RESULT_BAD_ARGUMENT},
    {"abi version", [](FakeHost& h) { h.binding.abiVersion = VX_ABI_VERSION + 1; },
     VX_RESULT_ABI_MISMATCH},
    {"api level one below", [](FakeHost& h) { h.binding.apiLevel = 2025099; },
     VX_RESULT_API_TOO_OLD},
    {"api level minimum", [](FakeHost& h) { h.binding.apiLevel = INT32_MIN; },
     VX_RESULT_API_TOO_OLD},
    // Checks run in order: an old API level is reported before a missing table.
    {"old level and no table",
     [](FakeHost& h) {
       // Both faults are present at once, and the expected code tells which check runs first.
       h.binding.apiLevel = 1;
       h.binding.fl = nullptr;
     },
     VX_RESULT_API_TOO_OLD},
    {"no ge", [](FakeHost& h) { h.binding.ge = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no bc", [](FakeHost& h) { h.binding.bc = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no gd", [](FakeHost& h) { h.binding.gd = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no bl", [](FakeHost& h) { h.binding.bl = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no mt", [](FakeHost& h) { h.binding.mt = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no ls", [](FakeHost& h) { h.binding.ls = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no dc", [](FakeHost& h) { h.binding.dc = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no gr", [](FakeHost& h) { h.binding.gr = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no ns", [](FakeHost& h) { h.binding.ns = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no pl", [](FakeHost& h) { h.binding.pl = nullptr; }, VX_RESULT_TABLE_MISSING},
    {"no fl", [](FakeHost& h) { h.binding.fl = nullptr; }, VX_RESULT_TABLE_MISSING},
    // A missing table is reported before a wrongly sized one.
    {"missing and wrong size",
     [](FakeHost& h) {
       // The first table is too short and the last one is missing. Reporting the missing one shows
       // that all pointers are checked before any size.
       Shrink(h.binding.ge);
       h.binding.fl = nullptr;
     },
     VX_RESULT_TABLE_MISSING},
    {"ge short", [](FakeHost& h) { Shrink(h.binding.ge); }, VX_RESULT_TABLE_SIZE},
    {"bc short", [](FakeHost& h) { Truncate(h.binding.bc); }, VX_RESULT_TABLE_SIZE},
    {"gd short", [](FakeHost& h) { Shrink(h.binding.gd); }, VX_RESULT_TABLE_SIZE},
    {"bl short", [](FakeHost& h) { Truncate(h.binding.bl); }, VX_RESULT_TABLE_SIZE},
    {"mt short", [](FakeHost& h) { Shrink(h.binding.mt); }, VX_RESULT_TABLE_SIZE},
    {"ls short", [](FakeHost& h) { Truncate(h.binding.ls); }, VX_RESULT_TABLE_SIZE},
    {"dc short", [](FakeHost& h) { Shrink(h.binding.dc); }, VX_RESULT_TABLE_SIZE},
    {"gr short", [](FakeHost& h) { Truncate(h.binding.gr); }, VX_RESULT_TABLE_SIZE},
    {"ns short", [](FakeHost& h) { Shrink(h.binding.ns); }, VX_RESULT_TABLE_SIZE},
    {"pl short", [](FakeHost& h) { Truncate(h.binding.pl); }, VX_RESULT_TABLE_SIZE},
    {"fl short", [](FakeHost& h) { Shrink(h.binding.fl); }, VX_RESULT_TABLE_SIZE},
    {"size zero", [](FakeHost& h) { const_cast<t_C4DOS_Ns*>(h.binding.ns)->size = 0; },
     VX_RESULT_TABLE_SIZE},
};

TEST(Binding, RefusalsStartNothing) {
  for (const BindCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    // Each case gets its own host, so one fault cannot leak into the next case.
    FakeHost host;
    c.breakIt(host);
    EXPECT_EQ(host.Bind(), c.expected);
    EXPECT_FALSE(c4d::IsBound());
    // The message carries a valid pointer, so the refusal below can only come from the missing
    // binding, not from a bad argument.
    int32_t id = 0;
    EXPECT_EQ(host.Dispatch(VX_ACTION_MESSAGE, &id), VX_RESULT_NOT_BOUND);
    EXPECT_EQ(host.Dispatch(VX_ACTION_START), VX_RESULT_NOT_BOUND);
    // A refused bind leaves nothing for an end to balance.
    EXPECT_EQ(host.End(), VX_RESULT_NOT_BOUND);
    // The answers alone would not prove that the module's routines stayed untouched; these
    // counters do.
    EXPECT_EQ(host.starts + host.ends, 0);
    EXPECT_TRUE(host.messages.empty());
  }
}

TEST(Binding, NullBindingIsABadArgument) {
  FakeHost host;
  // The dispatcher has to test the pointer before it reads the size field behind it.
  EXPECT_EQ(host.Dispatch(VX_ACTION_BIND, nullptr), VX_RESULT_BAD_ARGUMENT);
  EXPECT_FALSE(c4d::IsBound());
}

// A host of a later API level: every table as this module knows it, with
// functions appended after it, and the size of the whole.
template <class Table>
struct LaterTable {
  // This must stay the first member: the binding is given its address, and the appended functions
  // have to lie behind it as they would in a longer table.
  Table known;
  // Room for up to three extra functions; Lengthen counts only as many of them into the size as a
  // case asks for.
  void (*appended[3])();
};

// Storage for the lengthened tables. The binding points into it, so it has to live until the
// module has ended.
struct LaterHost {
  LaterTable<t_C4DOS_Ge> ge;
  LaterTable<t_C4DOS_Bc> bc;
  LaterTable<t_C4DOS_Gd> gd;
  LaterTable<t_C4DOS_Bl> bl;
  LaterTable<t_C4DOS_Mt> mt;
  LaterTable<t_C4DOS_Ls> ls;
  LaterTable<t_C4DOS_Dc> dc;
  LaterTable<t_C4DOS_Gr> gr;
  LaterTable<t_C4DOS_Ns> ns;
  LaterTable<t_C4DOS_Pl> pl;
  LaterTable<t_C4DOS_FL> fl;
};

// Copies the table that slot points to, gives the copy a larger size and makes slot point to the
// copy. With 8-byte function pointers, two appended functions make the reported size sizeof(Table)
// + 16.
template <class Table>
void Lengthen(const Table*& slot, LaterTable<Table>& later, size_t appended) {
  later.known = *slot;
  // The extra entries are null, so a module that called one of them would crash instead of passing
  // unnoticed.
  for (auto& f : later.appended) f = nullptr;
  // This has to come after the copy, which brings the old size along.
  later.known.size = static_cast<uint32_t>(sizeof(Table) + appended * sizeof(void (*)()));
  slot = &later.known;
}

struct LaterCase {
  const char* name;
  void (*lengthen)(FakeHost& host, LaterHost& later);
};

// Each table is lengthened alone first, so a failure names the table whose size check demands
// equality. The last case lengthens all of them together.
const LaterCase kLaterHosts[] = {
    {"ge", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.ge, l.ge, 1); }},
    {"bc", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.bc, l.bc, 2); }},
    {"gd", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.gd, l.gd, 3); }},
    {"bl", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.bl, l.bl, 1); }},
    {"mt", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.mt, l.mt, 1); }},
    {"ls", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.ls, l.ls, 1); }},
    {"dc", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.dc, l.dc, 1); }},
    {"gr", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.gr, l.gr, 1); }},
    {"ns", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.ns, l.ns, 1); }},
    {"pl", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.pl, l.pl, 1); }},
    {"fl", [](FakeHost& h, LaterHost& l) { Lengthen(h.binding.fl, l.fl, 1); }},
    {"every table",
     [](FakeHost& h, LaterHost& l) {
       // Three is the full length of the appended array.
       Lengthen(h.binding.ge, l.ge, 3);
       Lengthen(h.binding.bc, l.bc, 3);
       Lengthen(h.binding.gd, l.gd, 3);
       Lengthen(h.binding.bl, l.bl, 3);
       Lengthen(h.binding.mt, l.mt, 3);
       Lengthen(h.binding.ls, l.ls, 3);
       Lengthen(h.binding.dc, l.dc, 3);
       Lengthen(h.binding.gr, l.gr, 3);
       Lengthen(h.binding.ns, l.ns, 3);
       Lengthen(h.binding.pl, l.pl, 3);
       Lengthen(h.binding.fl, l.fl, 3);
     }},
};

// The module binds the tables it was handed and calls the functions it
// knows in them.
TEST(Binding, AcceptsLongerTablesOfALaterHost) {
  for (const LaterCase& c : kLaterHosts) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    LaterHost later;
    c.lengthen(host, later);
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    // The slots were redirected by the case, so these comparisons show that the module keeps the
    // very pointers it was given, including those to the longer copies.
    const c4d::internal::BoundTables& t = c4d::internal::g_tables;
    EXPECT_EQ(t.ge, host.binding.ge);
    EXPECT_EQ(t.bc, host.binding.bc);
    EXPECT_EQ(t.gd, host.binding.gd);
    EXPECT_EQ(t.bl, host.binding.bl);
    EXPECT_EQ(t.mt, host.binding.mt);
    EXPECT_EQ(t.ls, host.binding.ls);
    EXPECT_EQ(t.dc, host.binding.dc);
    EXPECT_EQ(t.gr, host.binding.gr);
    EXPECT_EQ(t.ns, host.binding.ns);
    EXPECT_EQ(t.pl, host.binding.pl);
    EXPECT_EQ(t.fl, host.binding.fl);
    // The copied table still holds the fake's functions, so a call made through it shows up in the
    // host's own counters.
    void* block = c4d::Alloc(24);
    EXPECT_NE(block, nullptr);
    // Exactly one call also means that binding itself took no memory from the host.
    EXPECT_EQ(host.allocCalls, 1u);
    c4d::Free(block);
    EXPECT_TRUE(host.liveBlocks.empty());
    int32_t id = 1;
    EXPECT_EQ(host.Dispatch(VX_ACTION_MESSAGE, &id), VX_RESULT_OK);
    EXPECT_EQ(host.Dispatch(VX_ACTION_START), VX_RESULT_OK);
    // One bind needs one end, which also drops the pointers into later before that storage goes
    // away.
    EXPECT_EQ(host.End(), VX_RESULT_OK);
    EXPECT_FALSE(c4d::IsBound());
  }
}

TEST(Binding, AcceptsTheRecordsLevelAndAbove) {
  // 2025100 is the lowest accepted level, since 2025099 is among the refusals above. INT32_MAX
  // shows that there is no upper bound.
  for (int32_t level : {2025100, 2025101, 2025200, INT32_MAX}) {
    SCOPED_TRACE(level);
    FakeHost host;
    host.binding.apiLevel = level;
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    EXPECT_TRUE(c4d::IsBound());
    EXPECT_EQ(c4d::GeTable(), &host.ge);
    EXPECT_EQ(c4d::FlTable(), &host.fl);
    EXPECT_EQ(host.End(), VX_RESULT_OK);
    EXPECT_FALSE(c4d::IsBound());
    // The accessors answer null once the module is unbound, so no pointer into a finished host
    // remains.
    EXPECT_EQ(c4d::GeTable(), nullptr);
  }
}

TEST(Binding, OnlyTheEndBalancingTheFirstBindEndsTheModule) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  // Two binds make the count 2. This end lowers it to 1, so the module's end routine must not run
  // yet; the next end reaches 0 and runs it.
  EXPECT_EQ(host.End(), VX_RESULT_OK);
  EXPECT_EQ(host.ends, 0);
  EXPECT_TRUE(c4d::IsBound());
  EXPECT_EQ(host.End(), VX_RESULT_OK);
  EXPECT_EQ(host.ends, 1);
  EXPECT_FALSE(c4d::IsBound());
  // An end too many is refused and does not run the end routine a second time.
  EXPECT_EQ(host.End(), VX_RESULT_NOT_BOUND);
  EXPECT_EQ(host.ends, 1);
  // A refused bind in the middle counts nothing.
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  // The module is bound once here, and the spoiled second bind must neither raise the count nor
  // drop the binding. One end is therefore enough, and it takes ends from 1 to 2.
  host.binding.abiVersion = 0;
  EXPECT_EQ(host.Bind(), VX_RESULT_ABI_MISMATCH);
  EXPECT_EQ(host.End(), VX_RESULT_OK);
  EXPECT_EQ(host.ends, 2);
  EXPECT_EQ(host.End(), VX_RESULT_NOT_BOUND);
}

TEST(Binding, MessagesAndStartAreForwarded) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  int32_t id = 1234567;
  EXPECT_EQ(host.Dispatch(VX_ACTION_MESSAGE, &id), VX_RESULT_OK);
  // A false answer from the module becomes VX_RESULT_FALSE, which differs from the codes for a
  // failed dispatch. The message has still been delivered, as the list below shows.
  host.messageAnswer = false;
  id = -5;
  EXPECT_EQ(host.Dispatch(VX_ACTION_MESSAGE, &id), VX_RESULT_FALSE);
  EXPECT_EQ(host.messages, (std::vector<int32_t>{1234567, -5}));
  // The id is passed by pointer, so a null one is refused before it reaches the module.
  EXPECT_EQ(host.Dispatch(VX_ACTION_MESSAGE, nullptr), VX_RESULT_BAD_ARGUMENT);
  EXPECT_EQ(host.Dispatch(VX_ACTION_START), VX_RESULT_OK);
  host.startAnswer = false;
  EXPECT_EQ(host.Dispatch(VX_ACTION_START), VX_RESULT_FALSE);
  // Both starts reached the module, including the one it answered with false.
  EXPECT_EQ(host.starts, 2);
  EXPECT_EQ(host.Dispatch(99), VX_RESULT_UNKNOWN_ACTION);
  EXPECT_EQ(host.Dispatch(0), VX_RESULT_UNKNOWN_ACTION);
}

TEST(ModuleIdentity, CopiesTerminatedAndCutsToFit) {
  VxModuleRecord record{};
  // Filling the buffer with a non-zero byte first makes a missing terminator visible.
  std::memset(record.moduleId, 'x', sizeof record.moduleId);
  EXPECT_TRUE(c4d::internal::DeclareModuleId(&record, "dev.velorix.rings"));
  EXPECT_STREQ(record.moduleId, "dev.velorix.rings");
  EXPECT_EQ(record.moduleId[sizeof record.moduleId - 1], '\0');

  // Longer than the field. The copy keeps the first VX_MODULE_ID_MAX - 1 characters and a
  // terminator, and the false answer tells the caller that the id was cut.
  const std::string longId(300, 'a');
  EXPECT_FALSE(c4d::internal::DeclareModuleId(&record, longId.c_str()));
  EXPECT_EQ(std::string(record.moduleId), std::string(VX_MODULE_ID_MAX - 1, 'a'));
  // An empty or null id is refused too, and the buffer is cleared so that the previous id does not
  // linger.
  EXPECT_FALSE(c4d::internal::DeclareModuleId(&record, ""));
  EXPECT_FALSE(c4d::internal::DeclareModuleId(&record, nullptr));
  EXPECT_EQ(record.moduleId[0], '\0');
  EXPECT_FALSE(c4d::internal::DeclareModuleId(nullptr, "a.b"));
}

// ---- DoubleList -----------------------------------------------------------------

class DoubleListTest : public ::testing::Test {
 protected:
  // The list takes its storage from the host, so the module has to be bound first. A fatal failure
  // here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(host.Bind(), VX_RESULT_OK); }
  // As a member of the fixture, the host outlives the lists local to a test, whose destructors
  // hand blocks back to it.
  FakeHost host;
};

TEST_F(DoubleListTest, AppendsInOrderAcrossGrowth) {
  c4d::DoubleList list;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(list.Append(i * 0.5));
  ASSERT_EQ(list.GetCount(), 1000u);
  // Multiples of 0.5 are exact in binary, so plain equality is right here.
  for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(list[i], static_cast<double>(i) * 0.5);
  EXPECT_GE(list.GetCapacity(), 1000u);
  EXPECT_EQ(host.liveBlocks.size(), 1u) << "old blocks go back to the host";
}

TEST_F(DoubleListTest, FailedGrowthKeepsTheList) {
  c4d::DoubleList list;
  // Appends until the list is full, so that the next append has to grow. The second condition gets
  // the loop going on a new list, whose count and capacity may both be 0.
  while (list.GetCount() < list.GetCapacity() || list.GetCount() == 0)
    ASSERT_TRUE(list.Append(7.0));
  const size_t count = list.GetCount();
  const size_t capacity = list.GetCapacity();
  const double* data = list.GetData();
  host.failAllAllocs = true;
  EXPECT_FALSE(list.Append(8.0));
  EXPECT_EQ(list.GetCount(), count);
  EXPECT_EQ(list.GetCapacity(), capacity);
  // The same address shows that the old block was neither freed nor replaced before the new one
  // was secured.
  EXPECT_EQ(list.GetData(), data);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(list[i], 7.0);
  EXPECT_FALSE(list.Reserve(capacity * 4));
  EXPECT_EQ(list.GetCount(), count);
  // A refusal is not permanent: the same list grows again once the host has memory.
  host.failAllAllocs = false;
  EXPECT_TRUE(list.Append(8.0));
  EXPECT_EQ(list[count], 8.0);
}

TEST_F(DoubleListTest, FlushAndResetKeepTheStorage) {
  c4d::DoubleList list;
  // Reserving exactly 64 means that none of the three rounds of 64 appends needs to grow.
  ASSERT_TRUE(list.Reserve(64));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(list.Append(1.0));
  const double* data = list.GetData();
  const size_t calls = host.allocCalls;
  list.Flush();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCapacity(), 64u);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(list.Append(2.0));
  // Flush and Reset behave alike here: the count drops to 0 while the block and its capacity stay.
  list.Reset();
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCapacity(), 64u);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(list.Append(3.0));
  EXPECT_EQ(list.GetData(), data);
  EXPECT_EQ(host.allocCalls, calls) << "refilling within capacity allocates nothing";
}

TEST_F(DoubleListTest, ReserveIsOneExactBlock) {
  c4d::DoubleList list;
  ASSERT_TRUE(list.Append(5.0));
  const size_t calls = host.allocCalls;
  // The request must not be rounded up or grown by a factor: 12345 doubles of 8 bytes are 98760
  // bytes in a single call. The one element already stored has to move to the new block.
  ASSERT_TRUE(list.Reserve(12345));
  EXPECT_EQ(host.allocCalls, calls + 1);
  EXPECT_EQ(host.largestRequest, 12345 * sizeof(double));
  EXPECT_EQ(list[0], 5.0);
  EXPECT_TRUE(list.Reserve(10));  // never shrinks
  EXPECT_EQ(list.GetCapacity(), 12345u);
  // A count whose byte size overflows is refused without asking the host.
  const size_t before = host.allocCalls;
  // The check has to come before the multiplication by the element size, which would otherwise
  // wrap round to a small request that the host might grant.
  EXPECT_FALSE(list.Reserve(c4d::DoubleList::kMaxCount + 1));
  EXPECT_EQ(host.allocCalls, before);
  // The host refuses an oversized block.
  host.maxBlockBytes = 1 << 20;
  // 1048576 doubles need 8 MiB against a limit of 1 MiB. The failed reserve leaves the one element
  // in place.
  EXPECT_FALSE(list.Reserve(1u << 20));
  EXPECT_EQ(list.GetCount(), 1u);
}

TEST_F(DoubleListTest, ReleaseAndDestructorReturnTheStorage) {
  {
    // The inner scope runs the destructor, so the block must be back before the next check.
    c4d::DoubleList list;
    ASSERT_TRUE(list.Append(1.0));
    EXPECT_EQ(host.liveBlocks.size(), 1u);
  }
  EXPECT_TRUE(host.liveBlocks.empty());
  c4d::DoubleList list;
  ASSERT_TRUE(list.Append(1.0));
  list.Release();
  EXPECT_TRUE(host.liveBlocks.empty());
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.GetCapacity(), 0u);
  // Release leaves an empty list that can be used again, not a dead one.
  EXPECT_TRUE(list.Append(2.0));
}

TEST(DoubleListUnbound, CannotGrowWithoutAHost) {
  // The bound tables are global to the process, so a binding left over from another test would let
  // the appends succeed. This check makes that visible.
  ASSERT_FALSE(c4d::IsBound());
  c4d::DoubleList list;
  EXPECT_FALSE(list.Append(1.0));
  EXPECT_FALSE(list.Reserve(4));
  EXPECT_EQ(list.GetCount(), 0u);
}

// ---- Wrappers over missing functions ----------------------------------------------

TEST(Wrappers, MissingFunctionsGiveTheirFallbacks) {
  // The table sizes stay right while single entries are null, which binding accepts. Each wrapper
  // therefore has to test its own function pointer before calling it.
  FakeHost host;
  host.gr.PrepareRenderData = nullptr;
  host.ns.Fbm = nullptr;
  host.ns.InitFbm = nullptr;
  host.bc.GetFloat = nullptr;
  host.bc.GetVector = nullptr;
  host.ge.Output = nullptr;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);

  VxGradient gradient;
  const c4d::GradientRender render(&gradient, VxInitRenderStruct{});
  EXPECT_FALSE(render);
  // A render object that failed to prepare can still be asked for a colour and answers black, so
  // callers need no special path.
  const VxVector black = render.CalcGradientPixel(0.5);
  EXPECT_EQ(black.x + black.y + black.z, 0.0);

  double table[VX_FBM_TABLE_SIZE] = {};
  EXPECT_FALSE(c4d::InitFbm(table, 18, 2.0, 0.5));
  EXPECT_EQ(c4d::Fbm(table, VxVector{1, 2, 3}, 8.0), 0.0);

  VxContainer bc;
  const c4d::BaseContainer container(&bc);
  // With no host function to ask, the wrapper returns the default passed by the caller.
  EXPECT_EQ(container.GetFloat(10001, 0.25), 0.25);
  const VxVector v = container.GetVector(10000, VxVector{1, 2, 3});
  EXPECT_EQ(v.y, 2.0);
  // Without the host's Output function the text is dropped silently.
  VX_OUTPUT(VX_AUDIENCE_ALL, VX_WRITEMETA_DEFAULT, "dropped");
  EXPECT_TRUE(host.console.empty());
}

TEST(Wrappers, NoAllocatorMeansNoObject) {
  FakeHost host;
  host.ge.Alloc = nullptr;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  // With no storage there is nothing to construct in, so NewObj has to test the block before it
  // runs the constructor.
  EXPECT_EQ(c4d::NewObj<int>(5), nullptr);
  EXPECT_EQ(c4d::Alloc(16), nullptr);
}

TEST(Wrappers, OutputCarriesTheWritingLine) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  // This line and the next must stay directly adjacent. The variable holds the number of the
  // following line, so anything put between them, even a comment, makes the check fail.
  const int32_t line = __LINE__ + 1;
  VX_OUTPUT(VX_AUDIENCE_USERS, VX_WRITEMETA_DEFAULT, "hello");
  ASSERT_EQ(host.console.size(), 1u);
  EXPECT_EQ(host.console[0].text, "hello");
  EXPECT_EQ(host.console[0].line, line);
  EXPECT_EQ(host.console[0].audience, VX_AUDIENCE_USERS);
  // Only the file name is looked for, because the recorded path may carry directories that depend
  // on the build.
  EXPECT_NE(host.console[0].file.find("sdk_test.cpp"), std::string::npos);
}

TEST(Wrappers, GradientRenderReleasesItsReference) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  VxGradient gradient;
  {
    // The inner scope ends the render object, so the release can be counted once it is gone.
    VxInitRenderStruct irs{};
    irs.size = sizeof irs;
    irs.version = host.version;
    const c4d::GradientRender render(&gradient, irs);
    ASSERT_TRUE(render);
    // The fake's lookup puts the position into x, so 0.75 comes back only if the call really
    // reached the host.
    EXPECT_EQ(render.CalcGradientPixel(0.75).x, 0.75);
    EXPECT_EQ(host.released, 0);
  }
  EXPECT_EQ(host.prepared, 1);
  EXPECT_EQ(host.released, 1);
  // A null gradient is not passed on to the host, which is why the number of preparations stays at
  // 1.
  const c4d::GradientRender none(nullptr, VxInitRenderStruct{});
  EXPECT_FALSE(none);
  EXPECT_EQ(host.prepared, 1);
}

// ---- Resource loader --------------------------------------------------------------

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.moduleDirectory = VELORIX_SOURCE_ROOT;  // holds res/module.res
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  }
  FakeHost host;
};

TEST_F(LoaderTest, LoadsOncePerLife) {
  EXPECT_FALSE(c4d::AreModuleResourcesLoaded());
  // Before loading, a lookup answers an empty string rather than null, so the result can be used
  // directly as a C string.
  EXPECT_STREQ(c4d::LoadResourceString(20000), "");
  ASSERT_TRUE(c4d::LoadModuleResources("res"));
  EXPECT_TRUE(host.liveBlocks.empty()) << "the file's block goes back to the host";
  EXPECT_STREQ(c4d::LoadResourceString(20000), "Velorix Rings");
  EXPECT_STREQ(c4d::LoadResourceString(1), "");
  ASSERT_NE(c4d::FindModuleDescription("XVelorix"), nullptr);
  EXPECT_EQ(c4d::FindModuleDescription("Other"), nullptr);
  // Later requests answer the first outcome without reading again.
  host.moduleDirectory = "/nonexistent";
  // The directory now points nowhere, so a second read would fail. The true answer must come from
  // the remembered outcome.
  EXPECT_TRUE(c4d::LoadModuleResources("res"));
  EXPECT_STREQ(c4d::LoadResourceString(20000), "Velorix Rings");

  // The balancing end releases the set; the next life starts afresh.
  ASSERT_EQ(host.End(), VX_RESULT_OK);
  EXPECT_FALSE(c4d::AreModuleResourcesLoaded());
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  EXPECT_FALSE(c4d::LoadModuleResources("res"));
  host.moduleDirectory = VELORIX_SOURCE_ROOT;
  // The directory is right again, but the failure above was already recorded. Only another end and
  // bind would allow a new attempt.
  EXPECT_FALSE(c4d::LoadModuleResources("res")) << "a failure is the outcome of this life";
  EXPECT_STREQ(c4d::LoadResourceString(20000), "");
}

// The file is read only up to the parser's limit: a larger one is refused
// by the host's read, not read whole and then refused by the parser.
TEST_F(LoaderTest, AsksTheHostToStopReadingAtTheParsersLimit) {
  ASSERT_TRUE(c4d::LoadModuleResources("res"));
  // The host is given the parser's own constant, so changing the limit in one place keeps both
  // sides in step.
  EXPECT_EQ(host.lastReadLimit, c4d::ResourceLimits::kMaxTextBytes);
}

TEST_F(LoaderTest, ReadFailureAndWrongDirectoryAreNotLoaded) {
  host.failFileRead = true;
  EXPECT_FALSE(c4d::LoadModuleResources("res"));
  EXPECT_FALSE(c4d::AreModuleResourcesLoaded());
  // Each failure needs a life of its own. Without the end and bind in between, the next request
  // would just repeat the first outcome and test nothing.
  ASSERT_EQ(host.End(), VX_RESULT_OK);
  host.failFileRead = false;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  EXPECT_FALSE(c4d::LoadModuleResources("source"));  // no module.res there
  ASSERT_EQ(host.End(), VX_RESULT_OK);
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  EXPECT_FALSE(c4d::LoadModuleResources(nullptr));
}

// ---- Registration and trampolines ---------------------------------------------------

class Probe final : public c4d::ShaderData {
 public:
  // Counts living objects, so the tests can tell that Free runs the destructor and does not merely
  // return the storage.
  static int alive;
  Probe() noexcept { ++alive; }
  ~Probe() override { --alive; }
  // Answers false so that the 0 from the Init trampoline can be traced to this override.
  bool SetDefaults(c4d::Node) noexcept override { return false; }
  VxVector ShadeSample(c4d::Node, const VxChannelData& cd) const noexcept override {
    // The constant z tells this result from the black fallback, whose z is 0, while x and y show
    // that the sample point arrived.
    return VxVector{cd.p.x, cd.p.y, 9.0};
  }
  int32_t QueryRenderFlags(c4d::Node) noexcept override { return 77; }
};
int Probe::alive = 0;

// Allocates through NewObj, so the object lives in a host block and the answer is null when the
// host refuses memory.
c4d::ShaderData* MakeProbe() {
  return c4d::NewObj<Probe>();
}

class Plain final : public c4d::NodeData {};
c4d::NodeData* MakePlain() {
  return c4d::NewObj<Plain>();
}
// Only an allocator of shader data objects registers a shader: checked by
// the compiler, not at run time (the module has no run-time type information).
static_assert(!std::is_convertible_v<decltype(&MakePlain), c4d::ShaderAllocator>);
// The counterpart of the check above, which would also hold if no function at all converted to
// ShaderAllocator.
static_assert(std::is_convertible_v<decltype(&MakeProbe), c4d::ShaderAllocator>);

TEST(Registration, DescriptionThenPluginWithTheResourceRows) {
  FakeHost host;
  host.moduleDirectory = VELORIX_SOURCE_ROOT;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  // Loading comes first because registration takes the description rows from the loaded set.
  ASSERT_TRUE(c4d::LoadModuleResources("res"));
  ASSERT_TRUE(c4d::RegisterShaderPlugin(1063032, "Name", 0, &MakeProbe, "XVelorix", 0));
  ASSERT_EQ(host.descriptions.size(), 1u);
  const fake::RegisteredDescription& d = host.descriptions[0];
  EXPECT_EQ(d.pluginId, 1063032);
  EXPECT_EQ(d.name, "XVelorix");
  ASSERT_FALSE(d.params.empty());
  // The loop skips other ids, so without this flag a missing row would pass unnoticed.
  bool sawBandCount = false;
  for (const VxDescParam& p : d.params) {
    if (p.id != 10019) continue;
    sawBandCount = true;
    EXPECT_EQ(p.type, VX_PARAM_INT32);
    EXPECT_STREQ(p.name, "RINGS_BAND_COUNT");
    EXPECT_EQ(p.defaultValue[0], 20.0);
    EXPECT_EQ(p.hasRange, 1);
    EXPECT_EQ(p.minValue, 0.0);
    EXPECT_EQ(p.maxValue, 5000.0);
  }
  EXPECT_TRUE(sawBandCount);
  ASSERT_EQ(host.plugins.size(), 1u);
  const fake::Registration& r = host.plugins[0];
  EXPECT_EQ(r.kind, VX_PLUGIN_SHADER);
  EXPECT_EQ(r.id, 1063032);
  EXPECT_EQ(r.name, "Name");
  EXPECT_EQ(r.descriptionName, "XVelorix");
  ASSERT_NE(r.callbacks, nullptr);
  // The size and ABI version travel with the callbacks, so the host can check the table before it
  // calls into it.
  EXPECT_EQ(r.callbacks->size, sizeof(VxShaderCallbacks));
  EXPECT_EQ(r.callbacks->abiVersion, VX_ABI_VERSION);
}

TEST(Registration, WithoutResourcesAnEmptyDescriptionOfThatName) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  // No resources are loaded here. Registration still succeeds, with a description that has the
  // right name and no rows, and the empty display name is accepted too.
  ASSERT_TRUE(c4d::RegisterShaderPlugin(1063032, "", 0, &MakeProbe, "XVelorix", 0));
  ASSERT_EQ(host.descriptions.size(), 1u);
  EXPECT_EQ(host.descriptions[0].name, "XVelorix");
  EXPECT_TRUE(host.descriptions[0].params.empty());
  EXPECT_EQ(host.plugins.size(), 1u);
}

TEST(Registration, RefusalsFail) {
  {
    // Each block ends its host before the next one starts, since only one FakeHost may exist at a
    // time.
    FakeHost host;
    host.refuseDescription = true;
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    EXPECT_FALSE(c4d::RegisterShaderPlugin(1063032, "", 0, &MakeProbe, "XVelorix", 0));
    EXPECT_TRUE(host.plugins.empty()) << "no plug-in without its description";
  }
  {
    FakeHost host;
    // The description goes through here and only the plug-in itself is refused; that alone must
    // make the whole call fail.
    host.refusePlugin = true;
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    EXPECT_FALSE(c4d::RegisterShaderPlugin(1063032, "", 0, &MakeProbe, "XVelorix", 0));
  }
  {
    FakeHost host;
    // A missing host function counts as a refusal, and the plug-in must not be registered without
    // its description.
    host.pl.RegisterDescription = nullptr;
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    EXPECT_FALSE(c4d::RegisterShaderPlugin(1063032, "", 0, &MakeProbe, "XVelorix", 0));
    EXPECT_TRUE(host.plugins.empty());
  }
  {
    FakeHost host;
    ASSERT_EQ(host.Bind(), VX_RESULT_OK);
    // Neither the allocator nor the description name may be null.
    EXPECT_FALSE(c4d::RegisterShaderPlugin(1063032, "", 0, nullptr, "XVelorix", 0));
    EXPECT_FALSE(c4d::RegisterShaderPlugin(1063032, "", 0, &MakeProbe, nullptr, 0));
  }
}

TEST(Registration, TrampolinesReachTheObject) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  ASSERT_TRUE(c4d::RegisterShaderPlugin(1063032, "", 0, &MakeProbe, "XVelorix", 0));
  // From here on the test plays the host's part and reaches the object only through the C
  // callbacks, passing the data pointer back on each call.
  const VxShaderCallbacks& cb = *host.plugins.at(0).callbacks;
  VxNode node;
  VxNodeData* data = cb.Alloc(&node);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Probe::alive, 1);
  EXPECT_EQ(cb.Init(data, &node), 0);                 // the override answers false
  // Probe does not override this one, so the base class handles it and passes it on to the host,
  // which the node's counter confirms.
  EXPECT_EQ(cb.Message(data, &node, 5, nullptr), 1);  // base handling
  EXPECT_EQ(node.baseMessages, 1);
  VxDescId id = c4d::MakeDescId(10000);
  EXPECT_EQ(cb.GetEnabling(data, &node, &id), 1);
  // Another default of the base class: it reports success even with a null render argument.
  EXPECT_EQ(cb.InitRender(data, &node, nullptr), VX_INITRENDER_OK);
  cb.FreeRender(data, &node);
  VxChannelData cd{};
  cd.p = VxVector{0.25, 0.5, 0.0};
  VxVector out{};
  cb.Output(data, &node, &cd, &out);
  EXPECT_EQ(out.x, 0.25);
  EXPECT_EQ(out.z, 9.0);
  // Without channel data the trampoline writes black itself. The 9.0 left in z by the previous
  // call must be overwritten with 0.
  cb.Output(data, &node, nullptr, &out);
  EXPECT_EQ(out.z, 0.0);
  EXPECT_EQ(cb.GetRenderInfo(data, &node), 77);
  cb.Free(data);
  // The destructor has run, and the next check shows that the storage went back as well.
  EXPECT_EQ(Probe::alive, 0);
  EXPECT_TRUE(host.liveBlocks.empty()) << "Free returns the storage to the host";
  // Null data objects get harmless answers.
  EXPECT_EQ(cb.Init(nullptr, &node), 0);
  // A missing object leaves the parameter enabled, the same answer the base class gives.
  EXPECT_EQ(cb.GetEnabling(nullptr, &node, &id), 1);
  cb.Free(nullptr);
  // No storage from the host: no object.
  host.failAllAllocs = true;
  EXPECT_EQ(cb.Alloc(&node), nullptr);
}

TEST(Registration, APlainDataObjectReturnsItsStorage) {
  FakeHost host;
  ASSERT_EQ(host.Bind(), VX_RESULT_OK);
  c4d::NodeData* plain = MakePlain();
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(host.liveBlocks.size(), 1u);
  // Deletes through the base class pointer and sets the caller's variable to null, so it cannot be
  // used again by mistake.
  c4d::DeleteObj(plain);
  EXPECT_EQ(plain, nullptr);
  EXPECT_TRUE(host.liveBlocks.empty());
}

}  // namespace
