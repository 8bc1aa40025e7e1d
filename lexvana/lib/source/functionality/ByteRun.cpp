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
// Marks a stripe counter that was folded into the central count: a value far above any
// count a stripe reaches, with room above it so that the shares added to a folded counter by
// threads that then see it folded never bring it back into the range of counts.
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

// Each stripe counts the shares taken on it and the shares dropped on it, both only ever
// growing. A share may be taken on one thread and dropped on another, so a stripe's own
// difference means nothing; only the sums over all stripes do. Reading every dropped count
// before any taken count makes the difference of the sums certain to include each share
// held throughout the reading (a drop seen implies its taking is seen too).
struct RefCountObj::Stripes {
    struct alignas(64) Stripe {
        std::atomic<int64_t> taken{0};
        std::atomic<int64_t> dropped{0};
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
    // which follows the fold of this stripe. A counter already folded takes no count: the
    // share goes to the central count instead (what it added here is ignored).
    Stripes::Stripe& s = stripes->stripe[ThreadStripe()];
    std::atomic<int64_t>& counter = delta > 0 ? s.taken : s.dropped;
    const int64_t before = counter.fetch_add(1, std::memory_order_acq_rel);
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
    // each share goes there and the last one frees the object. A share dropped before its
    // counter is folded was counted there; one dropped after goes to the central count.
    stripes->central.fetch_add(kFoldBias, std::memory_order_relaxed);
    for (Stripes::Stripe& s : stripes->stripe) {
        const int64_t taken = s.taken.exchange(kFolded, std::memory_order_acq_rel);
        stripes->central.fetch_add(taken, std::memory_order_relaxed);
    }
    for (Stripes::Stripe& s : stripes->stripe) {
        const int64_t dropped = s.dropped.exchange(kFolded, std::memory_order_acq_rel);
        stripes->central.fetch_sub(dropped, std::memory_order_relaxed);
    }
    CentralAdd(-kFoldBias);
}

namespace {

// The shares held, from the counters of every stripe: every dropped count read before any
// taken count (see Stripes). False when a counter was folded (the central count then holds
// them all).
bool SumShares(const std::atomic<int64_t>* droppedFirst[], const std::atomic<int64_t>* taken[],
               int64_t& held) {
    int64_t dropped = 0;
    for (unsigned i = 0; i < kStripeCount; ++i) {
        const int64_t v = droppedFirst[i]->load(std::memory_order_acquire);
        if (IsFolded(v)) return false;
        dropped += v;
    }
    int64_t total = 0;
    for (unsigned i = 0; i < kStripeCount; ++i) {
        const int64_t v = taken[i]->load(std::memory_order_acquire);
        if (IsFolded(v)) return false;
        total += v;
    }
    held = total - dropped;
    return true;
}

}  // namespace

int64_t RefCountObj::StripedShares(bool& folded) const {
    const std::atomic<int64_t>* dropped[kStripeCount];
    const std::atomic<int64_t>* taken[kStripeCount];
    for (unsigned i = 0; i < kStripeCount; ++i) {
        dropped[i] = &stripes->stripe[i].dropped;
        taken[i] = &stripes->stripe[i].taken;
    }
    int64_t held = 0;
    folded = !SumShares(dropped, taken, held);
    return held;
}

int32_t RefCountObj::GetRefCount() const {
    const int64_t holders = refCount.load(std::memory_order_acquire);
    if (!stripes) return static_cast<int32_t>(holders);
    bool folded = false;
    const int64_t shares = StripedShares(folded);
    if (folded) return static_cast<int32_t>(stripes->central.load());
    return static_cast<int32_t>(holders + shares);
}

bool RefCountObj::HasShares() const {
    if (!stripes) return refCount.load(std::memory_order_acquire) > 1;
    bool folded = false;
    const int64_t shares = StripedShares(folded);
    return folded || shares != 0;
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
