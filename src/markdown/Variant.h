// Variant: a value of any kind that carries its kind (nil, Boolean, 64-bit
// integer, floating-point number, String, Text or an object), the keys and
// values of the converter's dictionaries. A String holds bytes (UTF-8
// text, std::string); a Text holds characters (std::u32string); a String
// becomes a Text through UTF-8. An object is shared, never copied.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

class Variant {
public:
    enum class Kinds { Nil, Boolean, Int64, Double, String, Text, Object };

    Variant() = default;
    Variant(std::nullptr_t) {}
    Variant(bool value) : mValue(value) {}
    // Any integer but bool and the character types.
    template <std::integral T>
        requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char> && !std::is_same_v<T, char8_t>
                 && !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> && !std::is_same_v<T, wchar_t>)
    Variant(T value) : mValue(static_cast<int64_t>(value)) {}
    Variant(double value) : mValue(value) {}
    Variant(std::string value) : mValue(std::move(value)) {}
    Variant(std::string_view value) : mValue(std::string(value)) {}
    Variant(const char* value) : mValue(std::string(value)) {}
    Variant(std::u32string value) : mValue(std::move(value)) {}
    Variant(std::u32string_view value) : mValue(std::u32string(value)) {}
    Variant(const char32_t* value) : mValue(std::u32string(value)) {}
    Variant(std::shared_ptr<void> object) : mValue(std::move(object)) {}

    Kinds Kind() const { return static_cast<Kinds>(mValue.index()); }
    bool IsNil() const { return Kind() == Kinds::Nil; }

    // The value of the kind asked for; TypeMismatchException for another
    // kind.
    bool BooleanValue() const;
    int64_t Int64Value() const;
    double DoubleValue() const;
    const std::string& StringValue() const;
    const std::u32string& TextValue() const;
    const std::shared_ptr<void>& ObjectValue() const;

    // The value's String form: "" for nil, "True" or "False", the decimal
    // digits of a number, a String itself, a Text in UTF-8.
    // TypeMismatchException for an object, which has none. A Variant that
    // is let go of hands its String over.
    std::string ToString() const&;
    std::string ToString() &&;

    // Equal values of one kind; a String and a Text are equal when they hold
    // the same characters, letter case counting. Objects are equal when
    // they are the same object.
    bool operator==(const Variant& other) const;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, std::u32string, std::shared_ptr<void>> mValue;
};

// Two values given together: the entries that make a dictionary.
struct Pair {
    Variant Left;
    Variant Right;
};
