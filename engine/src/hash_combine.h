#pragma once

#include <cstddef>
#include <functional>

namespace talvo::internal {

// Mixes the hash of value into seed (the boost::hash_combine recipe).
template <typename T>
void HashCombine(std::size_t& seed, const T& value) noexcept {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6U) + (seed >> 2U);
}

}  // namespace talvo::internal
