#pragma once
#include <QString>
#include <nlohmann/json.hpp>

// A JSON value as text: a string as it is, null as the empty text, anything
// else in its compact JSON form (bytes that are no UTF-8 replaced, never an
// exception).
inline QString jsonText(const nlohmann::ordered_json& v)
{
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    if (v.is_null()) return QString();
    return QString::fromStdString(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
