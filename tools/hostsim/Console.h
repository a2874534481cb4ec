// Line output shared by the host's main thread and the plug-in's playback thread: every line is
// written whole and flushed, so the record reads in the order the events happened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "TextEscape.h"

// One output line of space-separated key=value fields.
class Fields {
public:
    Fields() = default;

    template <typename T>
    Fields(std::string_view key, const T& value) {
        Add(key, value);
    }

    template <typename T>
    Fields& Add(std::string_view key, const T& value) {
        if (!text_.empty()) {
            text_ += ' ';
        }
        text_.append(key);
        text_ += '=';
        if constexpr (std::is_same_v<T, bool>) {
            text_ += value ? '1' : '0';
        } else if constexpr (std::is_integral_v<T>) {
            text_ += std::to_string(value);
        } else {
            text_.append(std::string_view(value));
        }
        return *this;
    }

    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

namespace console {

void Out(const std::string& line);
void Out(const Fields& fields);
void Err(const std::string& line);

}  // namespace console


// "262150 (0x00040006)".
std::string DecimalAndHex(uint32_t value);
