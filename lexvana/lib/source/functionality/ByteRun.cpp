// Shared byte-string bodies and their handles, and the reference counts under them.
// Every body is a fresh copy of its bytes; handles share bodies by reference counting.
#include "ByteRun.h"

#include <cstring>
#include <new>

#include "LexvanaVersion.h"

namespace quarbit_private {

// ---------------------------------------------------------------------------------------
// Reference counts

namespace {

constexpr unsigned kStripeCount = 16;
// Marks a stripe whose count was folded into the central one.
constexpr int64_t kFolded = INT64_MIN;
// Keeps the central count above 0 while stripes are being folded into it, so that a share
// dropped on a folded stripe before its own stripe is folded cannot free the object early.
constexpr int64_t kFoldBias = int64_t(1) << 62;

// The stripe of the calling thread: threads take stripes in turn, so up to kStripeCount
// threads never share one.
unsigned ThreadStripe() {
    static std::atomic<unsigned> next{0};
    static thread_local unsigned mine = next.fetch_add(1, std::memory_order_relaxed) % kStripeCount;
    return mine;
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
    std::atomic<int64_t>& count = stripes->stripe[ThreadStripe()].count;
    int64_t v = count.load(std::memory_order_relaxed);
    for (;;) {
        if (v == kFolded) {
            CentralAdd(delta);
            return;
        }
        // Release: what this thread did with the object happens before its freeing, which
        // follows the fold of this stripe (acquire).
        if (count.compare_exchange_weak(v, v + delta, std::memory_order_acq_rel,
                                        std::memory_order_relaxed))
            return;
    }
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
            if (v == kFolded) return static_cast<int32_t>(stripes->central.load());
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
        if (v == kFolded) return true;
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
    std::memcpy(data, bytes, length);
}

ByteRunValue::ByteRunValue(ImmortalTag) : length(0), data(nullptr) { MakeImmortal(); }

ByteRunValue::~ByteRunValue() { delete[] data; }

ByteRunValue* ByteRunValue::FindOrMake(const unsigned char* bytes, unsigned long length, int) {
    return new ByteRunValue(length, bytes);
}

const ByteRunValue& ByteRunValue::Empty() {
    // Made once under the language's thread-safe guard, in static storage (no heap) and
    // never destroyed, so that a run released during another unit's static destruction
    // still finds it.
    alignas(ByteRunValue) static unsigned char storage[sizeof(ByteRunValue)];
    static const ByteRunValue* const empty = new (storage) ByteRunValue(ImmortalTag{});
    return *empty;
}

ByteRun::ByteRun(const unsigned char* bytes, unsigned long length, bool) {
    ByteRunValue* body = ByteRunValue::FindOrMake(bytes, length, 0);
    owner = SharePtr(body);
    data = body->GetData();
    this->length = body->GetLength();
}

ByteRun& ByteRun::operator=(const ByteRun& other) {
    if (this != &other) {
        owner = other.owner;
        data = other.data;
        length = other.length;
    }
    return *this;
}

ByteRun& ByteRun::operator=(ByteRun&& other) noexcept {
    if (this != &other) {
        owner = std::move(other.owner);
        data = other.data;
        length = other.length;
        other.data = nullptr;
        other.length = 0;
    }
    return *this;
}

}  // namespace quarbit_private
