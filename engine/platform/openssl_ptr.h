#pragma once

// unique_ptr ownership of OpenSSL objects, each released by its own free function.

#include <memory>
#include <new>

namespace talvo::platform {

template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};

template <typename T, auto Free>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<Free>>;

// For OpenSSL constructors, whose only failure is a failed allocation.
template <typename T>
[[nodiscard]] T* Allocated(T* object) {
    if (object == nullptr) {
        throw std::bad_alloc();
    }
    return object;
}

}  // namespace talvo::platform
