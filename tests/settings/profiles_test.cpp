// The text forms of a shop profile.
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/Bound.h"
#include "common/QtPrinters.h"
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

// User info in a shop address is never shown; every other address is shown
// exactly as it is.
TEST(ShopProfiles, ShownAddressMasksUserInfoOnly)
{
    const QString mask(8, QChar(0x2022));
    const struct {
        const char* address;
        QString shown;
    } cases[] = {
        {"admin:geheim@shop.de", mask + "@shop.de"},
        {"admin@shop.de/de", mask + "@shop.de/de"},
        {"a:b@c@Shop.de:8443/x@y", mask + "@Shop.de:8443/x@y"}, // the last "@" before the path
        {"admin:a=b@shop.de", mask + "@shop.de"},
        {"shop.de", "shop.de"},
        {"Shop.Example.com/de", "Shop.Example.com/de"},
        {"127.0.0.1:18601", "127.0.0.1:18601"},
        {"shop.de/@team", "shop.de/@team"},                    // an "@" in the path stays
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShopProfiles::shownAddress(QString::fromUtf8(c.address)), c.shown) << c.address;
}

// A chooser row built from a profile's name never shows user info, also where
// a "=" of the password reads as a "/"; a name without user info is shown as
// its address.
TEST(ShopProfiles, ShownProfileMasksUserInfoAlsoWithAnEqualsSign)
{
    const QString mask(8, QChar(0x2022));
    const struct {
        const char* name;
        QString shown;
    } cases[] = {
        {"config-admin:a=b@shop_de=de.json", mask + "@shop.de/de"},
        {"config-admin:geheim@shop_de.json", mask + "@shop.de"},
        {"config-ck:c2VjcmV0==@shop_de=wp.json", mask + "@shop.de/wp"},
        {"config-shop_de=de=x.json", "shop.de/de/x"},
        {"config-127_0_0_1:18601.json", "127.0.0.1:18601"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShopProfiles::shownProfile(QString::fromUtf8(c.name)), c.shown) << c.name;
}

// One rule for "the same shop" on both sides: each pair is checked against the
// expected answer, against the C++ rule (both ways, and as the chooser's
// current-row test) and against the engine's own rule run by Python.
TEST(ShopProfiles, SameShopIsTheEnginesRule)
{
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"x.de/A", "x.de/a", false},                 // the path keeps its letter case
        {"X.DE/a", "x.de/a", true},                  // the host does not
        {"a.b/c", "A.B/C", false},
        {"Shop.Example.COM", "shop.example.com", true},
        {"x.de:8080/A", "X.DE:8080/A", true},        // the port belongs to the host
        {"x.de:8080", "x.de:8081", false},
        {"x.de:8080", "x.de", false},
        {"127.0.0.1:18601", "127.0.0.1:18601", true},
        {"x.de/a/B", "x.de/a/b", false},
        {"x.de/a/", "x.de/a", false},                // a trailing "/" is another profile name
        {" x.de/a ", "x.de/a", true},                // surrounding blanks do not count
        {"x_de/a", "x.de/a", true},                  // the profile file writes "." as "_"
        {"x.de=a", "x.de/a", true},                  // ... and "/" as "="
        {"X.DE=a/B", "x.de/a/B", true},              // the host ends at the first "=" too
        {"m\u00fcller.de", "M\u00dcLLER.DE", true},   // any letter of the host, not only A-Z
        {"x.de/\u00fc", "x.de/\u00dc", false},
        {"", "", true},                              // no profile name: only equal texts
        {"#x.de", "#X.DE", false},
        {"x.de/a|b", "X.DE/a|b", false},
        {"", "x.de", false},
    };
    QJsonArray pairs;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        EXPECT_EQ(ShopProfiles::sameShop(a, b), c.same);
        EXPECT_EQ(ShopProfiles::sameShop(b, a), c.same);
        EXPECT_EQ(ShopProfiles::isCurrentShop(a, b), c.same);
        EXPECT_EQ(ShopProfiles::shopKey(a) == ShopProfiles::shopKey(b), c.same);
        pairs.append(QJsonArray{a, b});
    }

    QProcess python;
    python.setProgram(QStringLiteral("python3"));
    python.setArguments({QStringLiteral("-c"),
                         QStringLiteral("import json, sys\n"
                                        "sys.path.insert(0, sys.argv[1])\n"
                                        "from quorix_engine.commands.profiles import _same_shop\n"
                                        "pairs = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
                                        "print(json.dumps([_same_shop(a, b) for a, b in pairs]))\n"),
                         QStringLiteral(QUORIX_SOURCE_DIR "/python")});
    python.start();
    ASSERT_TRUE(python.waitForStarted());
    python.write(QJsonDocument(pairs).toJson());
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(testsupport::kBoundMs));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray engine = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(engine.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < engine.size(); ++i)
        EXPECT_EQ(engine[i].toBool(), cases[i].same) << cases[i].a << " | " << cases[i].b;
}
