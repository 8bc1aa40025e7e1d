// Further tests of the fast-array store: blocks read from streams that cannot tell their
// size (pipes), where every count from the file must be backed by bytes really delivered
// before it sizes an allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <streambuf>
#include <string>

#include "FastArray.h"
#include "RefCount.h"

using namespace quarbit_private;

namespace {

// A stream that cannot seek, as a pipe: the reader cannot know how many bytes remain.
class PipeBuf : public std::streambuf {
public:
    explicit PipeBuf(std::string bytes) : bytes_(std::move(bytes)) {
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

private:
    std::string bytes_;
};

void PutU32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

TEST(FastArrayReview, PipeBlockWithHugeIdCountAndNoArraysIsDroppedWithoutAllocatingForIt) {
    // The header of a block claims 2^31 - 1 entries; the stream ends right after it. The
    // per-entry records must not be made before the file's arrays are there.
    for (bool withKeys : {true, false}) {
        std::string block;
        PutU32(block, 0);                // base id
        block += withKeys ? 'Y' : 'N';   // key flag
        PutU32(block, 0x7FFFFFFF);       // id count
        PutU32(block, 1);                // live count
        PutU32(block, 1);                // bucket records
        if (withKeys) PutU32(block, 0);  // key data size
        PutU32(block, 0);                // value data size
        RefCountPtr<FastArray> store(FastArray::Make());
        PipeBuf buf(block);
        std::istream in(&buf);
        int result = 0;
        EXPECT_NO_THROW(result = store->Read(in, 0, quarbit::kLittleEndian)) << withKeys;
        EXPECT_EQ(result, kReadDamaged);
        EXPECT_TRUE(store->Faulted());
        EXPECT_EQ(store->NumIds(), 0u);
        EXPECT_EQ(store->NumBlocks(), 0u);
    }
}
