// The growable array of fixed-size records that the station list and the
// timer schedule keep in memory: a thin wrapper over std::vector that keeps
// the old container's error codes, so callers can tell "no memory" from "no
// such index" the way the rest of the program expects.
//
// Threads: none of its own; whoever shares an array guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

// Error codes of the last operation (lastError).
inline constexpr std::int32_t kArrayNoError = 0;
inline constexpr std::int32_t kArrayNoMemory = -100;     // append could not grow the storage
inline constexpr std::int32_t kArrayBadIndex = -102;     // index not below the count

// Elements are kept in list order; the storage grows by `growthStep`
// elements at a time (10, as the old lists did), so a list of a few dozen
// stations reallocates only a handful of times.
template <typename T>
struct GrowableArray {
  std::vector<T> items;
  std::size_t growthStep = 10;
  T scratch{};                         // the element last removed or replaced
  std::int32_t lastError = kArrayNoError;

  GrowableArray() { items.reserve(growthStep); }
};

template <typename T>
std::size_t Array_Count(const GrowableArray<T>& array) {
  return array.items.size();
}

// The element at `index`, or nullptr with lastError −102 when index ≥ count.
template <typename T>
T* Array_At(GrowableArray<T>& array, std::size_t index) {
  array.lastError = kArrayNoError;
  if (index >= array.items.size()) {
    array.lastError = kArrayBadIndex;
    return nullptr;
  }
  return &array.items[index];
}

// Appends a copy of `element`. Returns 0, or −100 (also in lastError) when
// the storage cannot grow; the array is then unchanged.
template <typename T>
std::int32_t Array_Append(GrowableArray<T>& array, const T& element) {
  array.lastError = kArrayNoError;
  try {
    if (array.items.size() == array.items.capacity()) {
      array.items.reserve(array.items.capacity() + array.growthStep);
    }
    array.items.push_back(element);
  } catch (const std::bad_alloc&) {
    array.lastError = kArrayNoMemory;
  } catch (const std::length_error&) {
    array.lastError = kArrayNoMemory;
  }
  return array.lastError;
}

// Removes the element at `index`; the later ones move one place forward.
// Returns the removed element (a copy kept in `scratch`), or nullptr with
// lastError −102 when index ≥ count.
template <typename T>
const T* Array_Remove(GrowableArray<T>& array, std::size_t index) {
  array.lastError = kArrayNoError;
  if (index >= array.items.size()) {
    array.lastError = kArrayBadIndex;
    return nullptr;
  }
  array.scratch = array.items[index];
  array.items.erase(array.items.begin() + static_cast<std::ptrdiff_t>(index));
  return &array.scratch;
}

// Puts `element` at `index`. Returns the old element (kept in `scratch`),
// or nullptr with lastError −102 when index ≥ count.
template <typename T>
const T* Array_Replace(GrowableArray<T>& array, std::size_t index, const T& element) {
  array.lastError = kArrayNoError;
  if (index >= array.items.size()) {
    array.lastError = kArrayBadIndex;
    return nullptr;
  }
  array.scratch = array.items[index];
  array.items[index] = element;
  return &array.scratch;
}

// Empties the array (capacity stays).
template <typename T>
void Array_Clear(GrowableArray<T>& array) {
  array.lastError = kArrayNoError;
  array.items.clear();
}
