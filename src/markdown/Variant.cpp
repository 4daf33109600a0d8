#include "markdown/Variant.h"

#include <charconv>
#include <utility>

#include "markdown/MKException.h"
#include "markdown/StringKit.h"

namespace {

[[noreturn]] void mismatch(const char* wanted)
{
    throw TypeMismatchException(std::string("The value is not of the kind ") + wanted + ".");
}

template <class T> const T& valueOf(const std::variant<std::monostate, bool, int64_t, double, std::string,
                                                       std::u32string, std::shared_ptr<void>>& v,
                                    const char* wanted)
{
    if (const T* p = std::get_if<T>(&v))
        return *p;
    mismatch(wanted);
}

} // namespace

bool Variant::BooleanValue() const { return valueOf<bool>(mValue, "Boolean"); }
int64_t Variant::Int64Value() const { return valueOf<int64_t>(mValue, "Int64"); }
double Variant::DoubleValue() const { return valueOf<double>(mValue, "Double"); }
const std::string& Variant::StringValue() const { return valueOf<std::string>(mValue, "String"); }
const std::u32string& Variant::TextValue() const { return valueOf<std::u32string>(mValue, "Text"); }
const std::shared_ptr<void>& Variant::ObjectValue() const
{
    return valueOf<std::shared_ptr<void>>(mValue, "Object");
}

std::string Variant::ToString() &&
{
    // A String is handed over, not copied.
    if (Kind() == Kinds::String)
        return std::move(std::get<std::string>(mValue));
    return std::as_const(*this).ToString();
}

std::string Variant::ToString() const&
{
    switch (Kind()) {
    case Kinds::Nil:
        return std::string();
    case Kinds::Boolean:
        return std::get<bool>(mValue) ? "True" : "False";
    case Kinds::Int64:
        return std::to_string(std::get<int64_t>(mValue));
    case Kinds::Double: {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::get<double>(mValue));
        return std::string(buffer, result.ptr);
    }
    case Kinds::String:
        return std::get<std::string>(mValue);
    case Kinds::Text:
        return StringKit::EncodeUTF8(std::get<std::u32string>(mValue));
    case Kinds::Object:
        break;
    }
    throw TypeMismatchException("An object has no String form.");
}

bool Variant::operator==(const Variant& other) const
{
    const Kinds a = Kind(), b = other.Kind();
    if (a == Kinds::String && b == Kinds::Text)
        return std::get<std::string>(mValue) == StringKit::EncodeUTF8(std::get<std::u32string>(other.mValue));
    if (a == Kinds::Text && b == Kinds::String)
        return other == *this;
    return mValue == other.mValue;
}
