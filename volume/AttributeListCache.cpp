#include "AttributeListCache.h"

namespace {

// Past this many bytes kept, lists are read each time they are asked for
// (still within the scan's budget).
constexpr std::uint64_t kMaxKeptBytes = std::uint64_t{64} << 20;

} // namespace

std::shared_ptr<const TAttributeListCache::TList> TAttributeListCache::Find(const TKey &key) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = lists_.find(key);
    return it == lists_.end() ? nullptr : it->second;
}

bool TAttributeListCache::Spend(std::uint64_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    if (size > budget_) return false;
    budget_ -= size;
    read_ += size;
    return true;
}

std::uint64_t TAttributeListCache::BytesRead() const {
    std::lock_guard<std::mutex> guard(lock_);
    return read_;
}

std::shared_ptr<const TAttributeListCache::TList> TAttributeListCache::Keep(const TKey &key, TList list) {
    auto kept = std::make_shared<const TList>(std::move(list));
    std::lock_guard<std::mutex> guard(lock_);
    if (kept_ + kept->Bytes.size() <= kMaxKeptBytes) {
        kept_ += kept->Bytes.size();
        lists_.emplace(key, kept);
    }
    return kept;
}
