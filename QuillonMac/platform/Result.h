/*
 * Keeps either a value or an error in one variant whose index says which, so callers test ok()
 * before reading either side.
 */
#pragma once

#include <utility>
#include <variant>

// A value or the error that stands in its place.
template <typename T, typename E> class Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) { }
    Result(E error) : m_data(std::in_place_index<1>, std::move(error)) { }

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Reading the side that is not held throws std::bad_variant_access.
    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const E &error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};
