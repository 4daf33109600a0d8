#include "app/BoundedJson.h"

namespace BoundedJson {

bool nestingWithin(const char* data, std::size_t size, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\') ++i; // the escaped character cannot end the string
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > maxDepth) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

std::optional<nlohmann::ordered_json> parse(const QByteArray& text, int maxDepth)
{
    if (!nestingWithin(text, maxDepth)) return std::nullopt;
    nlohmann::ordered_json doc =
        nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

} // namespace BoundedJson
