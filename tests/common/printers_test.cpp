// What a failed comparison of Qt values shows: JSON as its compact text,
// texts in quotes, never the values' bytes.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <utility>

#include "common/QtPrinters.h"

// Each case pairs what gtest's PrintToString makes of a Qt value with the text expected, so a
// single failing case shows both strings.
TEST(QtPrinters, JsonShowsAsCompactTextAndTextsInQuotes)
{
    // order stays non-const so that order["tags"] below goes through the assignable QJsonValueRef
    // that a non-const QJsonObject hands out, while numbers is const and its iterator gives a
    // read-only element; both reference kinds must print like plain values.
    QJsonObject order{{"id", 103}, {"tags", QJsonArray{"Größe \"M\"", QJsonValue::Null}}};
    const QJsonArray numbers{"103", "110"};
    const std::pair<std::string, std::string> cases[] = {
        {testing::PrintToString(numbers), R"(["103","110"])"},
        {testing::PrintToString(order), R"({"id":103,"tags":["Größe \"M\"",null]})"},
        {testing::PrintToString(order.value("id")), "103"},
        {testing::PrintToString(order.value("missing")), "undefined"},
        {testing::PrintToString(QJsonValue()), "null"},
        {testing::PrintToString(QJsonValue(2.5)), "2.5"},
        {testing::PrintToString(QJsonValue("Größe")), R"("Größe")"},
        {testing::PrintToString(order["tags"]), R"(["Größe \"M\"",null])"}, // a member to assign to
        {testing::PrintToString(*numbers.begin()), R"("103")"}, // an element in place
        {testing::PrintToString(QJsonDocument::fromJson("[1, {\"a\": true}]")), R"([1,{"a":true}])"},
        {testing::PrintToString(QJsonDocument()), "(no JSON document)"},
        {testing::PrintToString(QStringLiteral("Größe")), R"("Größe")"},
        {testing::PrintToString(QStringList{"a", "b"}), R"({ "a" "b" })"},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

TEST(QtPrinters, AFailedComparisonNamesBothValues)
{
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QJsonArray({"103", "110"}), QJsonArray({"103"})),
                            R"(Which is: ["103","110"])");
    // The id is the number 103 and the expected value is the text "103", which would both read 103
    // unquoted; the message must show the text in quotes, so the two types stay apart.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QJsonObject({{"id", 103}}).value("id"), QJsonValue("103")),
                            R"(Which is: "103")");
}
