// What the window reads of the sync jobs' status documents: the dates it
// shows, not the jobs' memory beside them; a document of tiny values is set
// aside as a damaged one is.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "WindowFixture.h"
#include "app/OS.h"
#include "common/RecordingDialogs.h"
#include "common/TestSupport.h"
#include "mainwindow/behaviour/Behaviour.h"

using Json = nlohmann::ordered_json;

namespace {

struct StatusDocuments : ::testing::Test {
    QTemporaryDir folder;
    RecordingDialogs dialogs;
    std::unique_ptr<winMainWindow> w = buildWindow();

    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        OS::setAppResourcesPathForTesting(folder.path());
        w->FrmCtrlLastSyncOrders()->registerByTag(w.get(), QStringLiteral("lastSyncOrders"));
        w->FrmCtrlLastSyncStock()->registerByTag(w.get(), QStringLiteral("lastSyncStock"));
        w->FrmCtrlLastSyncArticles()->registerByTag(w.get(), QStringLiteral("lastSyncArticles"));
    }
    void TearDown() override { OS::setAppResourcesPathForTesting(QStringLiteral(QUORIX_PROGRAM_DIR)); }

    QString file(const QString& name) const { return folder.filePath(name); }
    void write(const QString& name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(testsupport::putFileBytes(file(name), bytes));
    }
    QByteArray read(const QString& name) const { return testsupport::fileBytes(file(name)); }
};

// The article job's memory of its images, as the engine writes it.
Json articlesStatus(int images)
{
    Json doc = {{"lastSync", "2026-01-05T10:00:00"}, {"lastSyncImages", "2026-01-04T09:00:00"}};
    Json& memory = doc["syncedImages"] = Json::object();
    for (int n = 0; n < images; ++n)
        memory["Tassen/A-" + std::to_string(100000 + n) + ".jpg"] = {
            {"sig", std::to_string(120000 + n) + ":1767225600123456789"},
            {"media", 100000 + n},
            {"done", true},
            {"at", 1767225600123}};
    doc["retryArticles"] = {"A-1", "A-2"};
    return doc;
}

} // namespace

// Each form holds the dates it shows and nothing of the memory beside them;
// starting a sync saves the form into the document without losing the memory.
TEST_F(StatusDocuments, TheFormsHoldOnlyTheDatesTheyShow)
{
    const Json articles = articlesStatus(3000);
    write(QStringLiteral("sync-articles-status.json"), QByteArray::fromStdString(articles.dump()));
    Json stock = articlesStatus(10);
    stock["lockedProducts"] = {12, 13};
    write(QStringLiteral("sync-stock-status.json"), QByteArray::fromStdString(stock.dump()));
    write(QStringLiteral("sync-orders-status.json"),
          R"({"woo.api.lastSyncOrders":"2026-01-06T11:00:00","anderes":{"a":[1,2]}})");

    MainWindowBehaviour::loadStatusForm(w.get(), w->FrmCtrlLastSyncArticles(), QStringLiteral("sync-articles-status.json"));
    MainWindowBehaviour::loadStatusForm(w.get(), w->FrmCtrlLastSyncStock(), QStringLiteral("sync-stock-status.json"));
    MainWindowBehaviour::loadStatusForm(w.get(), w->FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));
    EXPECT_EQ(w->FrmCtrlLastSyncArticles()->data, (Json{{"lastSync", "2026-01-05T10:00:00"}}));
    EXPECT_EQ(w->FrmCtrlLastSyncStock()->data,
              (Json{{"lastSync", "2026-01-05T10:00:00"}, {"lastSyncImages", "2026-01-04T09:00:00"}}));
    EXPECT_EQ(w->FrmCtrlLastSyncOrders()->data, (Json{{"woo.api.lastSyncOrders", "2026-01-06T11:00:00"}}));
    EXPECT_EQ(w->JSONTextField1()->text(), QStringLiteral("2026-01-04T09:00:00"));

    ASSERT_TRUE(w->FrmCtrlLastSyncArticles()->saveValue(QStringLiteral("sync-articles-status.json"), true,
                                                        QStringLiteral("lastSync"),
                                                        QStringLiteral("2026-02-01T08:00:00")));
    Json expected = articles;
    expected["lastSync"] = "2026-02-01T08:00:00";
    EXPECT_EQ(Json::parse(read(QStringLiteral("sync-articles-status.json")).toStdString()), expected);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A status document of empty values (31 MB of them took 1.4 GB and 43 s at
// the start) is set aside, and the user told which file and why.
TEST_F(StatusDocuments, ADocumentOfTinyValuesIsSetAsideAsDamaged)
{
    std::string text = R"({"woo.api.lastSyncOrders":"2026-01-06T11:00:00","x":[)";
    while (text.size() < std::size_t(4) * 1024 * 1024) text += "{},";
    text += "{}]}";
    write(QStringLiteral("sync-orders-status.json"), QByteArray::fromStdString(text));
    MainWindowBehaviour::loadStatusForm(w.get(), w->FrmCtrlLastSyncOrders(), QStringLiteral("sync-orders-status.json"));

    const QStringList aside = QDir(folder.path()).entryList({"sync-orders-status.json.*.defekt"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(QFileInfo(folder.filePath(aside.first())).size(), qint64(text.size()));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("sync-orders-status.json"))));
    const QString path = QDir::toNativeSeparators(file(QStringLiteral("sync-orders-status.json")));
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages().first().startsWith(
        QStringLiteral("Die Datei „%1“ kann nicht gelesen werden.\rGrund: Ihre Werte belegten im Speicher mehr als "
                       "das 8-Fache ihrer Größe.\rSie wurde unverändert als „")
            .arg(path)))
        << dialogs.messages().first().toStdString();
    EXPECT_EQ(w->FrmCtrlLastSyncOrders()->data, Json::object());
    // A fresh document takes the next date.
    EXPECT_TRUE(w->FrmCtrlLastSyncOrders()->saveValue(QStringLiteral("sync-orders-status.json"), true,
                                                      QStringLiteral("woo.api.lastSyncOrders"),
                                                      QStringLiteral("2026-01-07T12:00:00")));
    EXPECT_EQ(Json::parse(read(QStringLiteral("sync-orders-status.json")).toStdString()),
              (Json{{"woo.api.lastSyncOrders", "2026-01-07T12:00:00"}}));
}
