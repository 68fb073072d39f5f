// A record handed to a plug-in (capabilities, setup, conversion, services),
// in a zero-filled block of the host's heap with slack after it: the record
// rounded up to 64 bytes, then at least 4 KiB more. A plug-in built against
// a larger or wrong header that writes past the record's end writes into
// that slack, which nothing reads, instead of over the host's stack (where
// the damage would strike after the guarded call has returned, beyond the
// guard's reach). The host reads back only the record's defined fields; the
// bytes the plug-in sees are exactly the record's.
//
// Slack rather than an inaccessible page after the record: it costs one
// zeroed allocation per plug-in call instead of two system calls to map and
// protect a page, and an overrun of a few bytes or a few hundred, the usual
// header mismatch, does no harm at all. An overrun beyond the slack is
// still heap damage the guard cannot see.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace ML {

template <class Record>
class ProjectConverterRecordBlock {
 public:
  static_assert(std::is_trivially_copyable<Record>::value && std::is_standard_layout<Record>::value,
                "records are plain C structures");
  static constexpr std::size_t kSlackBytes = 4096;
  static constexpr std::size_t kBlockBytes = (sizeof(Record) + 63) / 64 * 64 + kSlackBytes;

  ProjectConverterRecordBlock() : mBlock(std::calloc(1, kBlockBytes)) {
    if (mBlock == nullptr) throw std::bad_alloc();
    mRecord = new (mBlock) Record();  // value-initialised: every byte 0
  }
  ~ProjectConverterRecordBlock() { std::free(mBlock); }
  ProjectConverterRecordBlock(const ProjectConverterRecordBlock&) = delete;
  ProjectConverterRecordBlock& operator=(const ProjectConverterRecordBlock&) = delete;

  Record& operator*() const { return *mRecord; }
  Record* operator->() const { return mRecord; }
  Record* get() const { return mRecord; }

 private:
  void* mBlock;
  Record* mRecord;
};

}  // namespace ML
