#pragma once

#include <cstdint>

// The keychain's status codes, kept as the plain numbers the keychain uses so that a status read
// in a log means the same on every platform.
using SecureItemStatus = std::int32_t;

namespace SecureItemStatuses {
inline constexpr SecureItemStatus success = 0; // errSecSuccess
inline constexpr SecureItemStatus itemNotFound = -25300; // errSecItemNotFound
inline constexpr SecureItemStatus duplicateItem = -25299; // errSecDuplicateItem
// Failures of the store itself; callers treat every status they do not expect alike.
inline constexpr SecureItemStatus notAvailable = -25291; // errSecNotAvailable: no store answers
inline constexpr SecureItemStatus interactionNotAllowed = -25308; // the store is locked
inline constexpr SecureItemStatus ioError = -36; // errSecIO: the call failed or timed out
} // namespace SecureItemStatuses
