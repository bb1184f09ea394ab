// The reader's memory for a large document comes in blocks the C library recycles: no single
// allocation of a parse passes glibc's largest mmap threshold (32 MiB), above which every parse
// would map and fault in its memory afresh. Small documents still take one block. The allocation
// counter replaces the global operator new/delete, so this program has this one source file.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "json/reader.h"
#include "support/alloc_counter.h"

namespace quorvela::json {
namespace {

// An array of records, `bytes` long or a little more, whose tree fits the reader's estimate.
std::string document_of(std::size_t bytes) {
  std::string s = "[";
  for (int i = 0; s.size() < bytes; ++i) {
    if (i) s += ",";
    s += R"({"name":"record number )" + std::to_string(i) +
         R"( of a long list","note":"a text of some length, as descriptions are"})";
  }
  s += "]";
  return s;
}

TEST(ReaderMemory, LargeDocumentsTakeBlocksTheCLibraryRecycles) {
  constexpr std::size_t kLargestRecycled = std::size_t{32} << 20;
  for (std::size_t bytes : {std::size_t{2000}, std::size_t{6} << 20, std::size_t{13} << 20}) {
    const std::string text = document_of(bytes);
    SCOPED_TRACE(text.size());
    largest_allocation = 0;
    counting = true;
    auto parsed = parse(text);
    counting = false;
    ASSERT_TRUE(parsed.ok());
    EXPECT_LT(largest_allocation, kLargestRecycled);
    // The reader's estimate is the input three times over: a document within the largest block
    // takes one block of that size, as it always did, and a larger one no more in all.
    const std::size_t estimate = text.size() * 3 + 4096;
    if (estimate < kLargestRecycled) {
      EXPECT_EQ(parsed->document()->bytes_allocated(), estimate);
      EXPECT_EQ(largest_allocation, estimate + 16);  // the block and its header
    } else {
      EXPECT_LE(parsed->document()->bytes_allocated(), estimate);
    }
  }
}

}  // namespace
}  // namespace quorvela::json
