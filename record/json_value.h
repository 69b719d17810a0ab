// A value read out of a JSON document from outside (a completion left beside the record, a row's
// JSON columns): taken only when it is of the type asked for and fits it, so a number too large
// for its field is refused rather than converted (which C++ leaves undefined for floating point).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "record/result_json.h"

namespace record {

template <typename T>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <typename T>
bool JsonValueAs(const Json& json, T* value) {
    if constexpr (IsVector<T>::value) {
        // Every element of the type asked for, or nothing taken.
        if (!json.is_array()) return false;
        T elements;
        elements.reserve(json.size());
        for (const Json& element : json) {
            typename T::value_type read{};
            if (!JsonValueAs(element, &read)) return false;
            elements.push_back(std::move(read));
        }
        *value = std::move(elements);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) return false;
        *value = json.get<bool>();
        return true;
    } else if constexpr (std::is_integral_v<T>) {
        if (json.is_number_unsigned()) {
            const std::uint64_t number = json.get<std::uint64_t>();
            if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
            *value = static_cast<T>(number);
            return true;
        }
        if (!json.is_number_integer()) return false;  // a fraction, or not a number
        const std::int64_t number = json.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) return false;
        } else {
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) return false;
        }
        *value = static_cast<T>(number);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!json.is_number()) return false;
        const double number = json.get<double>();
        if (number > std::numeric_limits<T>::max() || number < std::numeric_limits<T>::lowest()) return false;
        *value = static_cast<T>(number);
        return true;
    } else {
        if (!json.is_string()) return false;
        *value = json.get<std::string>();
        return true;
    }
}

// The member key of an object as T; false (and *value untouched) when it is missing, null, of
// another type or does not fit.
template <typename T>
bool JsonMemberAs(const Json& object, const char* key, T* value) {
    if (!object.is_object()) return false;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return false;
    return JsonValueAs(*found, value);
}

}  // namespace record
