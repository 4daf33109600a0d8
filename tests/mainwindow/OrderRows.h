#pragma once
// Two rows of the orders list as the engine delivers them ({"rows": [...]}):
// order 101 with the given customer note, order 102 with a short one.
#include <nlohmann/json.hpp>
#include <string>

inline nlohmann::ordered_json orderRowsWithNote(const std::string& note)
{
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (int i = 0; i < 2; ++i) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["id"] = std::to_string(101 + i);
        o["datetime"] = "01.01.2026 09:30";
        o["name"] = "Erika Muster";
        o["total"] = "12,50";
        o["payment_method_title"] = "PayPal";
        o["status"] = "processing";
        o["note"] = i == 0 ? note : std::string("Bitte klingeln");
        o["status_DE"] = "In Bearbeitung";
        o["url"] = "https://shop.example/wp-admin/post.php?post=" + std::to_string(101 + i) + "&action=edit";
        rows.push_back(std::move(o));
    }
    return nlohmann::ordered_json{{"rows", std::move(rows)}};
}
