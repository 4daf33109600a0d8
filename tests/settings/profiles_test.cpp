// The text forms of a shop profile.
#include <gtest/gtest.h>

#include "settings/ShopProfiles.h"
#include "mainwindow/settingspages/winSelectShop.h"

TEST(ShopProfiles, BuildURLFromProfileFileNames)
{
    const struct {
        const char* fileName;
        const char* shown;
    } cases[] = {
        {"config-a_b=c.json", "a.b/c"},
        {"config-shop_example_com.json", "shop.example.com"},
        {"config-shop_example_com=de=b2b.json", "shop.example.com/de/b2b"},
        {"CONFIG-Shop_Example_COM.JSON", "Shop.Example.COM"},
        {"Config-x.Json", "x"},
        {"a_b=c", "a.b/c"},                        // no prefix or suffix: only the replacements
        {"config-a_jsonconfig-b.json", "a.jsonb"}, // removed wherever it stands; "_json" survives
        {"config-a.json_b.json", "a.b"},
        {"config-shop_name.json", "shop.name"},    // lossy: a real "_" shows as "."
        {"", ""},
        {"config-.json", ""},
        {"config-m\u00fcller_de.json", "m\u00fcller.de"},
        {"conconfig-fig-x.json", "config-x"},      // one pass, left to right
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(winSelectShop::buildURL(QString::fromUtf8(c.fileName)), QString::fromUtf8(c.shown));
    }
}

TEST(ShopProfiles, ActivationFormReplacesOnlyTheFirstSlash)
{
    const struct {
        const char* address;
        const char* sent;
    } cases[] = {
        {"a.b/c", "a.b=c"},
        {"a/b/c", "a=b/c"},
        {"a.b/c/d", "a.b=c/d"},
        {"shop.example.com", "shop.example.com"},
        {"/x", "=x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ShopProfiles::activationForm(QString::fromUtf8(c.address)), QString::fromUtf8(c.sent));
    }
}

TEST(ShopProfiles, CurrentShopMatchIgnoresOnlyAsciiCase)
{
    EXPECT_TRUE(ShopProfiles::isCurrentShop("a.b/c", "A.B/C"));
    EXPECT_TRUE(ShopProfiles::isCurrentShop("", ""));
    EXPECT_FALSE(ShopProfiles::isCurrentShop("a.b/c", "a.b/c/"));
    EXPECT_FALSE(ShopProfiles::isCurrentShop(QString::fromUtf8("m\u00fcller.de"), QString::fromUtf8("M\u00dcLLER.DE")));
}
