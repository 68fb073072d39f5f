/*
 * Exercises the host library's small helpers: fault names, GUID text and order, file extensions,
 * address checks, language and text conversion, the small-block allocator and recycled memory.
 * Many of the tests walk a table of inputs and expected results and add the input at hand to the
 * failure message. What is set through refhost stays set until refhost::Reset, so the tests that
 * change it reset it before they start and again before they rely on the defaults. The allocator
 * test runs one helper alone and then in four threads at once.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Quor/Services.h"
#include "refhost/FaultNames.h"
#include "refhost/TestHooks.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/RecycledMemory.h"
#include "velmar/utility/UTF16String.h"

namespace {

using velmar::utility::Guid;
using velmar::utility::UTF16String;

TEST(HostFaultNames, NameCodesAndTheSignalsTheyArriveAs) {
  struct Case {
    uint32_t code;
    const char* words;
    // Null where a code has words but no signal, as for 0xC0000409.
    const char* signal;
  };
  const Case cases[] = {
      {0xC0000005u, "access violation", "SIGSEGV"},
      {0xC0000006u, "in-page error", "SIGBUS"},
      {0xC0000094u, "integer divide by zero", "SIGFPE"},
      {0xC000001Du, "illegal instruction", "SIGILL"},
      {0xC00000FDu, "stack overflow", "SIGSEGV"},
      {0x80000003u, "breakpoint", "SIGTRAP"},
      {0xC000008Eu, "floating-point divide by zero", "SIGFPE"},
      {0xC0000409u, "stack buffer overrun", nullptr},
  };
  for (const Case& c : cases) {
    // Stops at the first code without words, printing it in hex as the table writes it.
    ASSERT_NE(refhost::FaultCodeWords(c.code), nullptr) << std::hex << c.code;
    EXPECT_STREQ(refhost::FaultCodeWords(c.code), c.words);
    if (c.signal == nullptr) {
      EXPECT_EQ(refhost::FaultCodeSignal(c.code), nullptr);
    } else {
      EXPECT_STREQ(refhost::FaultCodeSignal(c.code), c.signal);
    }
  }
  // A code outside the known ones has no words, so its description falls back to "exception" and
  // the code in hex.
  EXPECT_EQ(refhost::FaultCodeWords(0xE0000001u), nullptr);
  EXPECT_EQ(refhost::DescribeFault(0xE0000001u), "exception 0xE0000001");
#if defined(_WIN32)
  EXPECT_EQ(refhost::DescribeFault(0xC0000005u), "access violation (0xC0000005)");
#else
  // With a signal, its name goes before the code in the brackets; 0x80000001 has words but no
  // signal, so only the code stands there.
  EXPECT_EQ(refhost::DescribeFault(0xC0000005u), "access violation (SIGSEGV, 0xC0000005)");
  EXPECT_EQ(refhost::DescribeFault(0x80000001u), "guard page violation (0x80000001)");
  // Kept out of the Windows branch because the C runtime there does not define SIGBUS.
  EXPECT_STREQ(refhost::SignalName(SIGBUS), "SIGBUS");
#endif
  EXPECT_STREQ(refhost::SignalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(refhost::SignalName(0), nullptr);
}

TEST(HostGuid, ParsesEitherCaseIntoTheGuidLayoutAndPrintsUpperCase) {
  const Guid lower("f3ee15af-3734-4d0b-bbda-b6c758cabca0");
  const Guid mixed("F3EE15AF-3734-4d0b-BBDA-B6C758CABCA0");
  // The expected value is given field by field, so the parser is not checked against itself.
  const Guid fields{0xF3EE15AF, 0x3734, 0x4D0B, 0xBB, 0xDA, 0xB6, 0xC7, 0x58, 0xCA, 0xBC, 0xA0};
  EXPECT_EQ(lower, fields);
  EXPECT_EQ(mixed, fields);
  EXPECT_FALSE(fields.IsNil());
  EXPECT_EQ(mixed.AsUTF8String(), "F3EE15AF-3734-4D0B-BBDA-B6C758CABCA0");
  EXPECT_EQ(Guid().AsUTF8String(), "00000000-0000-0000-0000-000000000000");
  // Little-endian first three fields, then the last eight bytes in text order.
  const unsigned char bytes[16] = {0xAF, 0x15, 0xEE, 0xF3, 0x34, 0x37, 0x0B, 0x4D,
                                   0xBB, 0xDA, 0xB6, 0xC7, 0x58, 0xCA, 0xBC, 0xA0};
  // Compares raw memory, so it holds only on a little-endian machine: 0xF3EE15AF must lie there as
  // AF 15 EE F3.
  EXPECT_EQ(std::memcmp(&fields, bytes, 16), 0);
}

// The accepted form is exact: 36 characters, hyphens in their fixed places, hex digits elsewhere
// and no braces. Text that misses it gives the nil GUID instead of an exception.
TEST(HostGuid, MalformedTextGivesNil) {
  const char* const bad[] = {
      nullptr,
      "",
      "{F3EE15AF-3734-4D0B-BBDA-B6C758CABCA0}",
      "F3EE15AF-3734-4D0B-BBDA-B6C758CABCA",    // short
      "F3EE15AF-3734-4D0B-BBDA-B6C758CABCA00",  // long
      "F3EE15AF-3734-4D0B-BBDAB-6C758CABCA0",   // hyphen moved
      "G3EE15AF-3734-4D0B-BBDA-B6C758CABCA0",   // not hex
      "F3EE15AF 3734 4D0B BBDA B6C758CABCA0",
      "F3EE15AF37344D0BBBDAB6C758CABCA0",
  };
  for (const char* text : bad) {
    // A nil result alone cannot tell malformed text from a well-formed GUID of zeros, so
    // IsValidText is asked as well.
    EXPECT_TRUE(Guid(text).IsNil()) << (text != nullptr ? text : "(null)");
    EXPECT_FALSE(Guid::IsValidText(text)) << (text != nullptr ? text : "(null)");
  }
  EXPECT_TRUE(Guid::IsValidText("2d887736-82fa-4239-9B42-9019215E470D"));
}

// Earlier fields weigh more than later ones: b has only its last byte set, c its second field and
// a its first, which gives b < c < a. Comparing a with itself must be false, as sorted containers
// need a strict order.
TEST(HostGuid, OrdersStrictlyAndComparesEveryByte) {
  const Guid a("00000001-0000-0000-0000-000000000000");
  const Guid b("00000000-0000-0000-0000-000000000001");
  const Guid c("00000000-0001-0000-0000-000000000000");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  EXPECT_TRUE(b < c);
  EXPECT_TRUE(c < a);
  EXPECT_FALSE(a < a);
  EXPECT_FALSE(a < b);
}

TEST(HostPathUtils, ExtensionIsTakenFromTheLastComponentWithoutItsDot) {
  struct Case {
    const char16_t* path;
    const char16_t* extension;
  };
  // The extension is what follows the last dot, with its case kept, so "archive.tar.GZ" gives
  // "GZ". It is empty if nothing follows that dot or if a separator does, as in "dir.d/file". A
  // leading dot counts like any other, so ".hidden" gives "hidden".
  const Case cases[] = {
    {u"project.prj", u"prj"},
    {u"/home/me/archive.tar.GZ", u"GZ"},
    {u"C:\\Projects\\Song.Final.mix", u"mix"},
    {u"noextension", u""},
    {u"", u""},
    {u"ends.with.dot.", u""},
    {u"dir.d/file", u""},
#if defined(_WIN32)
    {u"dir.d\\file", u""},
#else
    {u"dir.d\\file", u"d\\file"},  // a backslash is a character of a POSIX name
#endif
    {u"mixed\\dir.d/file.x", u"x"},
    {u"folder/.hidden", u"hidden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quor::PathUtils::GetExtensionPart(c.path), UTF16String(c.extension))
        << refhost::ToUTF8(UTF16String(c.path));
  }
}

TEST(HostServices, AddressValidityLanguageAndText) {
  EXPECT_FALSE(Quor::IsValidAddress(nullptr, false));
  // The last address of the lowest 64 KiB, refused just as null is.
  EXPECT_FALSE(Quor::IsValidAddress(reinterpret_cast<const void*>(0xFFFF), false));
  int local = 0;
  EXPECT_TRUE(Quor::IsValidAddress(&local, false));

  refhost::Reset();
  EXPECT_EQ(Quor::GetLanguageID(), 1033);
  refhost::SetLanguageID(1031);
  EXPECT_EQ(Quor::GetLanguageID(), 1031);
  refhost::Reset();
  EXPECT_EQ(Quor::GetLanguageID(), 1033);

  // The length is passed because the text holds a zero: all 3 characters must arrive, not just the
  // "a" before it.
  const UTF16String ascii = velmar::utility::AsciiToUTF16("a\0b", 3);
  EXPECT_EQ(ascii, UTF16String(u"a\0b", 3));
  // Lone surrogates cannot be written as UTF-8; a proper pair can.
  const char16_t units[] = {u'x', 0xD800, 0xD83D, 0xDE00, 0xDFFF};
  // 0xD800 is followed by another high surrogate and 0xDFFF has no high one before it, so each
  // becomes U+FFFD (EF BF BD). 0xD83D and 0xDE00 pair up as U+1F600, which is F0 9F 98 80.
  EXPECT_EQ(refhost::ToUTF8(UTF16String(units, 5)), "x\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(refhost::FromUTF8("x\xF0\x9F\x98\x80\xC3\xA9"), UTF16String(u"x\U0001F600\u00E9"));
  // 0xFF cannot occur in UTF-8 and 0xC3 lacks its second byte, so each gives one U+FFFD.
  EXPECT_EQ(refhost::FromUTF8("\xFF\xC3"), UTF16String(u"\uFFFD\uFFFD"));
}

// Blocks of every small size, held at once and filled with distinct
// patterns, must neither overlap nor be handed out twice, also when
// several threads allocate and free at the same time.
void ExerciseSmallBlocks(unsigned inSeed) {
  namespace sba = velmar::utility::SmallBlockAllocator;
  // Remembers what was written to a block, and its size, which Dispose needs back.
  struct Block {
    unsigned char* pointer;
    std::size_t size;
    unsigned char pattern;
  };
  std::vector<Block> blocks;
  // Blocks are kept across the rounds, so each of the sizes 1, 8, 15 up to 596 is held four times
  // before the first one is freed.
  for (int round = 0; round < 4; ++round) {
    for (std::size_t size = 1; size <= 600; size += 7) {
      // Only the low byte is kept. Seed 1 in round 0 gives 32 for size 1 and 39 for size 8, so
      // blocks allocated one after another differ, though distant ones may share a value.
      unsigned char pattern = static_cast<unsigned char>(inSeed * 31 + size + round);
      auto* pointer = static_cast<unsigned char*>(sba::Allocate(size));
      // A failed ASSERT returns from this function only, which is why it has to return void.
      ASSERT_NE(pointer, nullptr);
      std::memset(pointer, pattern, size);
      blocks.push_back(Block{pointer, size, pattern});
    }
  }
  // Checked only once all blocks are filled: if two overlapped, the later fill would have changed
  // the earlier pattern.
  for (const Block& block : blocks) {
    for (std::size_t i = 0; i < block.size; ++i) ASSERT_EQ(block.pointer[i], block.pattern) << block.size;
    sba::Dispose(block.pointer, block.size);
  }
}

TEST(HostSmallBlockAllocator, BlocksAreDistinctAcrossThreads) {
  ExerciseSmallBlocks(1);
  std::vector<std::thread> threads;
  // The threads use seeds 2 to 5, so their patterns differ for the same size and round. The
  // counter is captured by value because the loop changes it while the threads run.
  for (unsigned t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) ExerciseSmallBlocks(t + 2);
    });
  }
  // Needed before the vector goes away, since destroying a thread that was not joined ends the
  // program.
  for (std::thread& thread : threads) thread.join();
  // Disposing of null is allowed, whatever the size given.
  velmar::utility::SmallBlockAllocator::Dispose(nullptr, 8);
}

TEST(HostRecycledMemory, AllocatesOrLeavesTheDataNull) {
  refhost::Reset();
  // Size 0 still gives an object, only one without data.
  boost::shared_ptr<velmar::utility::RecycledMemory> block = velmar::utility::RecycledMemory::Create(0);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->GetData(), nullptr);
  EXPECT_EQ(block->GetSize(), 0u);
  block->Allocate(100);
  ASSERT_NE(block->GetData(), nullptr);
  EXPECT_EQ(block->GetSize(), 100u);
  std::memset(block->GetData(), 0xAB, 100);

  refhost::SetRecycledMemoryFails(true);
  // A failed Allocate does not keep the earlier 100 bytes: the data becomes null and the size 0,
  // so callers must check GetData after each call.
  block->Allocate(50);
  EXPECT_EQ(block->GetData(), nullptr);
  EXPECT_EQ(block->GetSize(), 0u);
  refhost::Reset();
  // The failure is not sticky: the same object can allocate again once the switch is off.
  block->Allocate(50);
  EXPECT_NE(block->GetData(), nullptr);
}

}  // namespace
