// SPDX-License-Identifier: MIT
// Reference counting, shared byte runs and the growable buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "Buffer.h"
#include "ByteRun.h"
#include "RefCount.h"

using namespace quarbit_private;

namespace {

// Records its own destruction so that tests can see when the last holder freed it.
class Tracked : public RefCountObj {
public:
    // The flag belongs to the test and has to outlive the object, because the destructor writes to
    // it.
    explicit Tracked(bool* destroyed) : destroyed_(destroyed) {}
    ~Tracked() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

// Only casts the pointer; the bytes still belong to the caller.
const unsigned char* Bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

// A new object has no holders until AddReference is called. The object deletes itself when
// RemoveReference takes the count from 1 to 0, so obj is not touched after the second call.
TEST(RefCount, CountStartsAtZeroAndIsSharedFromTwo) {
    bool destroyed = false;
    Tracked* obj = new Tracked(&destroyed);
    EXPECT_EQ(obj->GetRefCount(), 0);
    EXPECT_FALSE(obj->IsShared());
    obj->AddReference();
    EXPECT_FALSE(obj->IsShared());
    obj->AddReference();
    EXPECT_TRUE(obj->IsShared());
    obj->RemoveReference();
    EXPECT_FALSE(destroyed);
    obj->RemoveReference();
    EXPECT_TRUE(destroyed);
}

TEST(RefCount, PointerFreesBodyWithItsLastHolder) {
    bool destroyed = false;
    {
        // The pointer takes the first reference itself, raising the count from 0 to 1.
        RefCountPtr<Tracked> a(new Tracked(&destroyed));
        EXPECT_EQ(a->GetRefCount(), 1);
        {
            RefCountPtr<Tracked> b(a);
            EXPECT_EQ(a->GetRefCount(), 2);
            RefCountPtr<Tracked> c;
            // Assigning to an empty pointer has no old body to release and only adds a holder, the
            // third. Leaving the inner scope drops b and c, which brings the count back to 1.
            c = b;
            EXPECT_EQ(a->GetRefCount(), 3);
            RefCountPtr<Tracked>& alias = c;
            c = alias;  // same pointer: nothing changes
            EXPECT_EQ(a->GetRefCount(), 3);
        }
        EXPECT_EQ(a->GetRefCount(), 1);
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(RefCount, ReassignmentReleasesTheOldBody) {
    bool firstGone = false, secondGone = false;
    RefCountPtr<Tracked> p(new Tracked(&firstGone));
    RefCountPtr<Tracked> q(new Tracked(&secondGone));
    // p was the only holder of the first body, so that body goes at once, while the second now has
    // two holders.
    p = q;
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    EXPECT_EQ(q->GetRefCount(), 2);
    // Assigning an empty pointer gives up a reference: the second body drops to one holder here
    // and is freed by the next line.
    p = RefCountPtr<Tracked>();
    q = RefCountPtr<Tracked>();
    EXPECT_TRUE(secondGone);
}

// Equal bytes give two separate bodies, whichever last argument is passed. Both come back with a
// count of 0 and no holder, so the test deletes them directly.
TEST(ByteRun, FindOrMakeNeverSharesEqualBytes) {
    ByteRunValue* a = ByteRunValue::FindOrMake(Bytes("abc"), 3, 0);
    ByteRunValue* b = ByteRunValue::FindOrMake(Bytes("abc"), 3, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetRefCount(), 0);
    EXPECT_EQ(a->GetLength(), 3u);
    EXPECT_EQ(std::memcmp(a->GetData(), "abc", 3), 0);
    delete a;
    delete b;
}

TEST(ByteRun, CopiesTheBytesAndSharesTheBodyBetweenHandles) {
    char source[] = "hello";
    ByteRun first(Bytes(source), 5, false);
    source[0] = 'J';  // the run made its own copy
    EXPECT_EQ(first.GetLength(), 5u);
    EXPECT_EQ(std::memcmp(first.GetData(), "hello", 5), 0);
    EXPECT_EQ(first.GetValue()->GetRefCount(), 1);

    ByteRun second(first);
    // Equal addresses show that copying a handle does not copy the bytes.
    EXPECT_EQ(second.GetData(), first.GetData());
    EXPECT_TRUE(first.GetValue()->IsShared());

    ByteRun third(Bytes("x"), 1, true);
    // third gives up its own body "x" and becomes the third holder of "hello". The self-assignment
    // below must neither add nor lose a reference.
    third = first;
    EXPECT_EQ(first.GetValue()->GetRefCount(), 3);
    ByteRun& alias = third;
    third = alias;
    EXPECT_EQ(first.GetValue()->GetRefCount(), 3);
}

TEST(ByteRun, CopyKeepsBodyAliveAfterOriginalGoes) {
    ByteRun* original = new ByteRun(Bytes("shared"), 6, true);
    ByteRun copy(*original);
    delete original;
    // Deleting the original released only its own reference, so the copy is now the sole holder.
    EXPECT_EQ(copy.GetValue()->GetRefCount(), 1);
    EXPECT_EQ(std::memcmp(copy.GetData(), "shared", 6), 0);
}

TEST(ByteRun, EmptyRunHasNullData) {
    // A length of 0 gives null data even though the source pointer is valid, so callers have to
    // check the length before using the pointer.
    ByteRun empty(Bytes("ignored"), 0, true);
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_EQ(empty.GetData(), nullptr);
    ByteRun none(nullptr, 4, true);  // no bytes to copy: empty, nothing read
    EXPECT_EQ(none.GetLength(), 0u);
}

// Supplies and frees the array for a Buffer under test. Grow may replace the array, so the
// destructor frees whatever data points to by then, not the one allocated at the start.
template <class T>
struct OwnedBuffer {
    Buffer<T> b;
    explicit OwnedBuffer(size_t capacity) : b{new T[capacity], capacity, 0} {}
    ~OwnedBuffer() { delete[] b.data; }
};

TEST(Buffer, GrowsByHalfUntilLargeEnoughKeepingElements) {
    OwnedBuffer<unsigned short> ob(4);
    for (unsigned short i = 0; i < 4; ++i) ob.b.data[ob.b.length++] = 100 + i;
    // Capacity counts elements, not bytes. The first step, 4 to 6, is still below 7, so a second
    // one takes it to 9.
    ob.b.Grow(7);
    EXPECT_EQ(ob.b.capacity, 9u);  // 4, 6, 9
    EXPECT_EQ(ob.b.length, 4u);
    for (unsigned short i = 0; i < 4; ++i) EXPECT_EQ(ob.b.data[i], 100 + i);
}

TEST(Buffer, GrowthSequenceFromTwo) {
    struct Case {
        size_t start;
        unsigned long need;
        size_t expected;
    };
    // Each step adds half the capacity, rounded down: 2, 3, 4, 6 for a need of 5, and 9 + 4 = 13
    // for a need of 10. A need that is met exactly stops the growth, as with 2 to 4.
    const Case cases[] = {{2, 3, 3},       {2, 4, 4},       {2, 5, 6},
                          {256, 257, 384}, {256, 400, 576}, {9, 10, 13}};
    for (const Case& c : cases) {
        OwnedBuffer<unsigned char> ob(c.start);
        ob.b.Grow(c.need);
        EXPECT_EQ(ob.b.capacity, c.expected) << "from " << c.start << " to " << c.need;
    }
}

// Half of 0 or 1 rounds down to 0, so adding half alone would never get anywhere. Only the lower
// bound is checked, not the exact capacity.
TEST(Buffer, TinyCapacitiesStillGrow) {
    for (size_t start : {size_t{0}, size_t{1}}) {
        OwnedBuffer<unsigned char> ob(start);
        if (start == 1) ob.b.data[ob.b.length++] = 'z';
        ob.b.Grow(5);
        EXPECT_GE(ob.b.capacity, 5u) << "from " << start;
        if (start == 1) {
            EXPECT_EQ(ob.b.data[0], 'z');
        }
    }
}

TEST(Buffer, HugeRequestFailsWithoutChangingTheBuffer) {
    OwnedBuffer<unsigned short> ob(4);
    ob.b.data[ob.b.length++] = 7;
    unsigned short* before = ob.b.data;
    // ~0ul is the largest unsigned long, and that many two-byte elements cannot be addressed. The
    // failure has to come before the old array is given up, since the owner still frees it and
    // reads its element afterwards.
    EXPECT_THROW(ob.b.Grow(~0ul), std::bad_alloc);
    EXPECT_EQ(ob.b.data, before);
    EXPECT_EQ(ob.b.capacity, 4u);
    EXPECT_EQ(ob.b.data[0], 7);
}
