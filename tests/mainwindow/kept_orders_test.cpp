// The orders list's memory on its own: what a fetch result makes of the kept
// orders and the exported numbers, and the file's entry of each shop. Plain
// data, no window and no engine.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/QtPrinters.h"
#include "forms/FormFiles.h"
#include "mainwindow/KeptOrdersFixture.h"
#include "mainwindow/behaviour/KeptOrders.h"

using Json = KeptOrders::Json;

using namespace keptfixture;

namespace {

const QString kShop = QStringLiteral("shop.example.de");

} // namespace

TEST(KeptOrdersMerge, AFetchResultAddedToTheKeptOrders)
{
    struct Case {
        const char* what;
        std::vector<std::string> keptRows, keptExported; // the shop's entry in the file
        Json fetched;                                    // the engine's fetch result
        bool closedFetched;
        std::vector<std::string> rows, exported;         // listed, and the numbers kept
    } cases[] = {
        {"a first fetch", {}, {}, {{"rows", orders({"101", "102"})}}, false, {"101", "102"}, {}},
        {"fetched again: in its place with the shop's data, new ones after",
         {"101", "102 alt", "103"}, {}, {{"rows", orders({"104", "102 neu"})}}, false,
         {"101", "102 neu", "103", "104"}, {}},
        {"the kept ones read again: changed, or gone when the shop no longer lists them",
         {"101 alt", "102", "103"}, {},
         {{"rows", orders({"104"})}, {"kept", orders({"101 neu", "103"})}, {"openExported", Json::array()}}, false,
         {"101 neu", "103", "104"}, {}},
        {"not read again (no \"kept\"): the kept ones stay as they are",
         {"101", "102"}, {}, {{"rows", Json::array()}}, false, {"101", "102"}, {}},
        {"an exported order is not listed again", {"101"}, {"105"},
         {{"rows", orders({"105", "106"})}, {"kept", orders({"101"})}, {"openExported", Json::array({"105"})}}, false,
         {"101", "106"}, {"105"}},
        {"a fetch of the closed orders lists it, and its number stays", {"101"}, {"105"},
         {{"rows", orders({"105", "106"})}, {"kept", orders({"101"})}, {"openExported", Json::array({"105"})}}, true,
         {"101", "105", "106"}, {"105"}},
        {"an exported number is forgotten when the shop no longer has its order open", {}, {"105", "107"},
         {{"rows", orders({"107"})}, {"kept", Json::array()}, {"openExported", Json::array({"105"})}}, false, {"107"}, {"105"}},
        {"no open exported order named: none is open", {}, {"105"},
         {{"rows", orders({"105"})}, {"kept", Json::array()}}, false, {"105"}, {}},
        {"not read again: the exported numbers stay", {}, {"105"}, {{"rows", orders({"105"})}}, false, {}, {"105"}},
        {"an order the list and the overlap give twice is listed once", {"101"}, {},
         {{"rows", orders({"102", "101 neu", "102"})}, {"kept", Json::array()}, {"openExported", Json::array()}},
         false, {"101 neu", "102"}, {}},
        {"a result without rows changes nothing but what was read again", {"101"}, {},
         Json::object(), false, {"101"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptFolder folder;
        Json entry = {{"shop", kShop.toStdString()}, {"rows", orders(c.keptRows)}, {"exported", c.keptExported}};
        ASSERT_TRUE(folder.write({{"shops", {{"shop.example.de", entry}}}}));
        const Json shown = folder.kept.load(kShop);
        const Json merged = folder.kept.merge(shown, c.fetched, c.closedFetched);
        EXPECT_EQ(listed(merged), c.rows);
        EXPECT_EQ(sorted(folder.kept.exported()), c.exported);
    }
}

// The numbers the engine reads again before a fetch, and an export's orders
// taken out of the list for good.
TEST(KeptOrdersMerge, AnExportTakesOnlyItsOrdersOutAndKeepsTheirNumbers)
{
    KeptFolder folder;
    Json shown = folder.kept.load(kShop);
    shown = folder.kept.merge(shown, {{"rows", orders({"101", "102", "103", "104"})}}, false);
    shown = folder.kept.takeOut(shown, {QStringLiteral("103"), QStringLiteral("101")});
    EXPECT_EQ(listed(shown), (std::vector<std::string>{"102", "104"}));
    EXPECT_EQ(KeptOrders::listedNumbers(shown), QStringLiteral("102,104"));
    EXPECT_EQ(folder.kept.exportedNumbers(), QStringLiteral("101,103"));
    // The next fetch that lists them again leaves them out.
    shown = folder.kept.merge(shown, {{"rows", orders({"101", "105"})}}, false);
    EXPECT_EQ(listed(shown), (std::vector<std::string>{"102", "104", "105"}));
}

// One file, an entry per shop: each shop gets back its own orders and
// exported numbers, whatever the other shops did meanwhile.
TEST(KeptOrdersFile, EachShopHasAnEntryOfItsOwn)
{
    KeptFolder folder;
    KeptOrders& kept = folder.kept;
    const QString shopA = QStringLiteral("shop-a.example.de"), shopB = QStringLiteral("shop-b.example.de/laden");

    Json shown = kept.load(shopA);
    shown = kept.takeOut(kept.merge(shown, {{"rows", orders({"101", "102"})}}, false), {QStringLiteral("102")});
    ASSERT_EQ(kept.store(shown), QString());
    shown = kept.load(shopB);
    EXPECT_EQ(listed(shown), std::vector<std::string>{});
    EXPECT_TRUE(kept.exported().isEmpty());
    shown = kept.merge(shown, {{"rows", orders({"7"})}}, false);
    ASSERT_EQ(kept.store(shown), QString());

    const Json file = folder.read();
    ASSERT_EQ(file.at("shops").size(), 2u);
    const Json& a = file.at("shops").at("shop-a.example.de");
    EXPECT_EQ(a.at("shop"), "shop-a.example.de");
    EXPECT_EQ(listed({{"rows", a.at("rows")}}), std::vector<std::string>{"101"});
    EXPECT_EQ(a.at("exported"), Json::array({"102"}));
    EXPECT_EQ(listed({{"rows", file.at("shops").at("shop-b.example.de/laden").at("rows")}}),
              std::vector<std::string>{"7"});

    struct Case {
        QString shop;
        std::vector<std::string> rows, exported;
    } cases[] = {
        {shopA, {"101"}, {"102"}},
        {QStringLiteral("Shop-A.Example.DE"), {"101"}, {"102"}}, // the host's letter case makes no other shop
        {shopB, {"7"}, {}},
        {QStringLiteral("shop-b.example.de/Laden"), {}, {}},     // the path's does
        {QStringLiteral("shop-c.example.de"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shop.toStdString());
        EXPECT_EQ(listed(kept.load(c.shop)), c.rows);
        EXPECT_EQ(sorted(kept.exported()), c.exported);
        EXPECT_EQ(kept.shop(), c.shop);
        EXPECT_TRUE(kept.belongsTo(c.shop));
        EXPECT_EQ(kept.belongsTo(shopA), c.rows == std::vector<std::string>{"101"});
    }

    // A shop with nothing left to keep leaves the file; the others stay.
    kept.load(shopB);
    ASSERT_EQ(kept.store(Json{{"rows", Json::array()}}), QString());
    EXPECT_EQ(folder.read().at("shops").size(), 1u);
    EXPECT_TRUE(folder.read().at("shops").contains("shop-a.example.de"));
}

// An entry written under another key (by an earlier version, or under the
// address as first given) is found by its shop and written back under that
// key; an exported order among its rows is not listed.
TEST(KeptOrdersFile, AnEntryStaysUnderTheKeyItWasFirstWrittenWith)
{
    KeptFolder folder;
    Json entry = {{"shop", "Shop.Example.de"}, {"rows", orders({"100", "101"})}, {"exported", Json::array({"100"})}};
    ASSERT_TRUE(folder.write({{"shops", {{"alter-schluessel", entry}}}}));
    Json shown = folder.kept.load(kShop);
    EXPECT_EQ(listed(shown), std::vector<std::string>{"101"});
    shown = folder.kept.merge(shown, {{"rows", orders({"102"})}}, false);
    ASSERT_EQ(folder.kept.store(shown), QString());
    const Json shops = folder.read().at("shops");
    ASSERT_EQ(shops.size(), 1u);
    EXPECT_EQ(listed({{"rows", shops.at("alter-schluessel").at("rows")}}), (std::vector<std::string>{"101", "102"}));
    EXPECT_EQ(shops.at("alter-schluessel").at("exported"), Json::array({"100"}));
}

// A file that may not be written (damaged, and it could not be put aside)
// stays as it is, and the caller learns why.
TEST(KeptOrdersFile, AFileThatMayNotBeWrittenStaysAsItIs)
{
    KeptFolder folder;
    QFile file(folder.kept.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"shops": []})");
    file.close();
    folder.writable = false;
    const Json shown = folder.kept.merge(folder.kept.load(kShop), {{"rows", orders({"101"})}}, false);
    EXPECT_EQ(folder.kept.store(shown), QStringLiteral("Die bisherige Datei ist beschädigt und wird nicht überschrieben."));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"shops": []})"));
}

TEST(KeptOrdersFile, TheShapeCheckNamesWhatIsWrong)
{
    struct Case {
        const char* json;
        QString problem; // a part of it; empty: the layout is right
    } cases[] = {
        {R"({})", {}},
        {R"({"shops": {}})", {}},
        {R"({"shops": {"a": {"shop": "a", "rows": [], "exported": []}}})", {}},
        {R"({"shops": {"a": {}}})", {}},
        {R"([])", QStringLiteral("kein JSON-Objekt")},
        {R"({"shops": []})", QStringLiteral("„shops“ ist keine Gruppe von Shops.")},
        {R"({"shops": {"a": []}})", QStringLiteral("Der Eintrag des Shops „a“ ist keine Gruppe von Feldern.")},
        {R"({"shops": {"a": {"rows": {}}}})", QStringLiteral("„rows“ des Shops „a“ ist keine Liste.")},
        {R"({"shops": {"a": {"exported": "101"}}})", QStringLiteral("„exported“ des Shops „a“ ist keine Liste.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const QString problem = KeptOrders::shapeProblem(Json::parse(c.json));
        if (c.problem.isEmpty()) EXPECT_EQ(problem, QString());
        else EXPECT_TRUE(problem.contains(c.problem)) << problem.toStdString();
    }
}
