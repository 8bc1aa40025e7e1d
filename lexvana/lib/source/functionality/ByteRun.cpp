// SPDX-License-Identifier: MIT
// Shared byte-string bodies and their handles, and the reference counts under them.
// Every body is a fresh copy of its bytes; handles share bodies by reference counting.
#include "ByteRun.h"

#include <cstring>
#include <limits>
#include <new>

#include "LexvanaVersion.h"

namespace quarbit_private {

// ---------------------------------------------------------------------------------------
// Reference counts

namespace {

constexpr unsigned kStripeCount = 16;
// Marks a stripe whose count was folded into the central one: a value far above any count
// a stripe can hold (a stripe's own count may be negative: shares taken on one thread and
// dropped on another), with room on both sides so that the deltas added to a folded stripe
// by threads that then see it folded never bring it back into the range of counts.
constexpr int64_t kFolded = int64_t(1) << 61;
bool IsFolded(int64_t v) { return v >= (int64_t(1) << 60); }
// Keeps the central count above 0 while stripes are being folded into it, so that a share
// dropped on a folded stripe before its own stripe is folded cannot free the object early.
constexpr int64_t kFoldBias = int64_t(1) << 62;

// The stripe of the calling thread: threads take stripes in turn, so up to kStripeCount
// threads never share one. (0 means not taken yet: no guard for a dynamic initialiser.)
std::atomic<unsigned> gNextStripe{0};
thread_local unsigned tStripe = 0;
inline unsigned ThreadStripe() {
    unsigned mine = tStripe;
    if (mine == 0) {
        mine = gNextStripe.fetch_add(1, std::memory_order_relaxed) % kStripeCount + 1;
        tStripe = mine;
    }
    return mine - 1;
}

}  // namespace

struct RefCountObj::Stripes {
    struct alignas(64) Stripe {
        std::atomic<int64_t> count{0};
    };
    Stripe stripe[kStripeCount];
    alignas(64) std::atomic<int64_t> central{0};
};

RefCountObj::~RefCountObj() { delete stripes; }

void RefCountObj::EnableStripedShares() {
    if (!stripes) stripes = new Stripes();
}

void RefCountObj::StripeAdd(int delta) const {
    // Acquire and release: what this thread did with the object happens before its freeing,
    // which follows the fold of this stripe. A stripe already folded takes no count: the
    // delta goes to the central count instead (what it added here is ignored).
    const int64_t before =
        stripes->stripe[ThreadStripe()].count.fetch_add(delta, std::memory_order_acq_rel);
    if (IsFolded(before)) CentralAdd(delta);
}

void RefCountObj::CentralAdd(int64_t delta) const {
    if (delta > 0) {
        stripes->central.fetch_add(delta, std::memory_order_relaxed);
        return;
    }
    if (stripes->central.fetch_sub(-delta, std::memory_order_acq_rel) == -delta) delete this;
}

void RefCountObj::LastReferenceGone() const {
    if (!stripes) {
        delete this;
        return;
    }
    // No holder is left, only shares: fold every stripe into the central count, after which
    // each share goes there and the last one frees the object.
    stripes->central.fetch_add(kFoldBias, std::memory_order_relaxed);
    for (Stripes::Stripe& s : stripes->stripe) {
        const int64_t held = s.count.exchange(kFolded, std::memory_order_acq_rel);
        stripes->central.fetch_add(held, std::memory_order_relaxed);
    }
    CentralAdd(-kFoldBias);
}

int32_t RefCountObj::GetRefCount() const {
    int64_t total = refCount.load(std::memory_order_acquire);
    if (stripes) {
        for (const Stripes::Stripe& s : stripes->stripe) {
            const int64_t v = s.count.load(std::memory_order_acquire);
            if (IsFolded(v)) return static_cast<int32_t>(stripes->central.load());
            total += v;
        }
    }
    return static_cast<int32_t>(total);
}

bool RefCountObj::HasShares() const {
    if (!stripes) return refCount.load(std::memory_order_acquire) > 1;
    int64_t total = 0;
    for (const Stripes::Stripe& s : stripes->stripe) {
        const int64_t v = s.count.load(std::memory_order_acquire);
        if (IsFolded(v)) return true;
        total += v;
    }
    return total != 0;
}

// ---------------------------------------------------------------------------------------
// Bodies and handles

ByteRunValue::ByteRunValue(size_t len, const unsigned char* bytes)
    : length(bytes ? len : 0), data(nullptr) {
    if (length == 0) return;
    // The only allocation of the constructor: when it throws, nothing is left behind (the
    // object's own storage is released by the new-expression that made it).
    data = new unsigned char[length];
    ownsArray = true;
    std::memcpy(data, bytes, length);
}

ByteRunValue::ByteRunValue(InlineTag, size_t len, const unsigned char* bytes) noexcept
    : length(len), data(len ? reinterpret_cast<unsigned char*>(this + 1) : nullptr) {
    if (length != 0) std::memcpy(data, bytes, length);
}

ByteRunValue::ByteRunValue(ImmortalTag) : length(0), data(nullptr) { MakeImmortal(); }

ByteRunValue::~ByteRunValue() {
    if (ownsArray) delete[] data;
}

ByteRunValue* ByteRunValue::FindOrMake(const unsigned char* bytes, unsigned long length, int) {
    const size_t count = bytes ? length : 0;
    if (count > std::numeric_limits<size_t>::max() - sizeof(ByteRunValue)) throw std::bad_alloc();
    // The object and its bytes in one block; sizeof keeps the bytes aligned for UTF-16 units.
    void* block = ::operator new(sizeof(ByteRunValue) + count);
    return new (block) ByteRunValue(InlineTag{}, count, bytes);
}

ByteRun::ByteRun(const unsigned char* bytes, unsigned long length, bool) {
    ByteRunValue* body = ByteRunValue::FindOrMake(bytes, length, 0);
    owner = SharePtr(body);
    data = body->GetData();
    this->length = body->GetLength();
}

}  // namespace quarbit_private
