#pragma once
// JSON documents of the shapes whose memory the program's value bound
// counts, as text of about a given size: the documents a big shop makes
// (the article sync's memory of its images, an order fetch's rows, the
// kept orders of a busy year) and shapes made only of what is costly to
// hold (short strings, names, numbers, nesting, empty objects, one value
// as long as the text).
#include <QByteArray>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsonshapes {

struct Shape {
    const char* name;
    bool read; // whether a text of the shape is read past the bound's floor (else it is refused)
    QByteArray (*make)(std::size_t bytes);
};

// `head`, then `item(n)` for n = 0, 1, ... separated by commas until the text
// has `bytes`, then `tail`.
template <class Item> QByteArray repeated(std::size_t bytes, const std::string& head, Item item, const std::string& tail)
{
    std::string text = head;
    text.reserve(bytes + 256);
    for (std::size_t n = 0; text.size() < bytes; ++n) {
        if (n) text += ',';
        text += item(n);
    }
    return QByteArray::fromStdString(text + tail);
}

inline std::string number(std::size_t n) { return std::to_string(n); }

// The article sync's memory of its images, as the engine writes it.
inline QByteArray imageMemory(std::size_t bytes)
{
    static const char* const folders[] = {"Tassen", "Teller", "Kannen", "Becher"};
    return repeated(
        bytes, R"({"lastSync":"2026-01-05T10:00:00","lastSyncImages":"2026-01-05T10:00:00","syncedImages":{)",
        [](std::size_t n) {
            return "\"" + std::string(folders[n % 4]) + "/ART-" + number(100000 + n) + "_1.jpg\":{\"sig\":\"" +
                   number(80000 + n * 7 % 900000) + ":17672256" + number(100000000 + n) + "\",\"media\":" +
                   number(20000 + n) + ",\"done\":true,\"at\":" + number(1767225600123ULL + n) + "}";
        },
        R"(},"retryArticles":[],"lockedProducts":[]})");
}

// A row of the orders list as the engine delivers it.
inline std::string orderRow(std::size_t n)
{
    const std::string id = number(100000 + n);
    return "{\"id\":\"" + id + "\",\"datetime\":\"0" + number(1 + n % 9) +
           ".03.2026 11:30\",\"name\":\"Keramikwerkstatt Müller (Hannelore Müller)\",\"total\":\"" + number(10 + n % 990) +
           ",90\",\"payment_method_title\":\"PayPal\",\"status\":\"processing\",\"note\":\"" +
           (n % 3 ? std::string() : std::string("Bitte beim Nachbarn abgeben.")) +
           "\",\"status_DE\":\"In Bearbeitung\",\"url\":\"https://www.beispiel-shop.de/wp-admin/post.php?post=" + id +
           "&action=edit\"}";
}

// An order fetch's reply: {"rows": [...]}.
inline QByteArray orderRows(std::size_t bytes) { return repeated(bytes, R"({"rows":[)", orderRow, "]}"); }

// The kept orders of a busy year: a shop's entry with its rows listed and,
// past a tenth of the text, the numbers of its exported orders still open.
inline QByteArray keptOrders(std::size_t bytes)
{
    const QByteArray numbers = repeated(bytes / 10, "", [](std::size_t n) { return "\"" + number(100000 + n) + "\""; }, "");
    return repeated(bytes - std::size_t(numbers.size()),
                    R"({"shops":{"beispiel-shop.de":{"shop":"https://www.beispiel-shop.de","rows":[)", orderRow,
                    "],\"exported\":[" + numbers.toStdString() + "]}}}");
}

inline const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = {
        {"image memory", true, imageMemory},
        {"order rows", true, orderRows},
        {"kept orders", true, keptOrders},
        {"short strings", false,
         [](std::size_t bytes) { return repeated(bytes, "[", [](std::size_t) { return std::string("\"ab\""); }, "]"); }},
        {"long strings", true,
         [](std::size_t bytes) {
             return repeated(bytes, "[", [](std::size_t n) { return "\"Kaffeebecher Steinzeug " + number(n) + "\""; }, "]");
         }},
        {"short names", false,
         [](std::size_t bytes) {
             return repeated(bytes, "{", [](std::size_t n) { return "\"" + number(n) + "\":0"; }, "}");
         }},
        {"long names", true,
         [](std::size_t bytes) {
             return repeated(bytes, "{", [](std::size_t n) { return "\"Tassen/ART-" + number(1000000 + n) + ".jpg\":0"; }, "}");
         }},
        {"numbers", false,
         [](std::size_t bytes) { return repeated(bytes, "[", [](std::size_t n) { return number(n % 10); }, "]"); }},
        {"nested lists", false,
         [](std::size_t bytes) {
             return repeated(bytes, "[", [](std::size_t) { return std::string(20, '[') + std::string(20, ']'); }, "]");
         }},
        {"nested objects", false,
         [](std::size_t bytes) {
             std::string open, close;
             for (int d = 0; d < 10; ++d) open += "{\"a\":", close += "}";
             return repeated(bytes, "[", [&](std::size_t) { return open + "0" + close; }, "]");
         }},
        {"empty objects", false,
         [](std::size_t bytes) { return repeated(bytes, "[", [](std::size_t) { return std::string("{}"); }, "]"); }},
        // One value as long as the text: its parser keeps it as read and as decoded beside the value.
        {"one string", true,
         [](std::size_t bytes) { return QByteArray::fromStdString("[\"" + std::string(bytes, 'x') + "\"]"); }},
        {"one number", true,
         [](std::size_t bytes) { return QByteArray::fromStdString("[0." + std::string(bytes, '5') + "]"); }},
        {"one name", true,
         [](std::size_t bytes) { return QByteArray::fromStdString("{\"" + std::string(bytes, 'k') + "\":0}"); }},
    };
    return all;
}

inline const Shape& shape(const std::string& name)
{
    for (const Shape& s : shapes())
        if (name == s.name) return s;
    throw std::invalid_argument(name);
}

} // namespace jsonshapes
