// Element and form helpers: what they send and what the page then reports.
#include <gtest/gtest.h>

#include <QDir>

#include "common/RecordingDialogs.h"
#include "webview_test_support.h"

using namespace wvtest;

namespace {
// Each test starts from useTestRoot() so that page and template paths resolve under root(); js()
// is a shorthand for a synchronous script.
class ElementsTest : public ::testing::Test {
protected:
    void SetUp() override { useTestRoot(); }
    static QString js(JSEngineV2& v, const QString& expr) { return v.ExecuteJavaScriptSync(expr); }
};
}

// With forward off, RecordingEngine collects the generated scripts. Ids, class names and attribute
// names go in single quotes; attribute values go in double quotes with " escaped.
TEST_F(ElementsTest, ScriptTextsForPlainAndAwkwardArguments)
{
    RecordingEngine v;
    v.forward = false;
    struct Case {
        std::function<void()> call;
        QString script;
    };
    // Worked example: an id b'x is written 'b\'x' and a class c\d is written 'c\\d', while the '
    // inside a double-quoted attribute value stays as it is.
    const Case cases[] = {
        {[&] { v.emptyElement("list"); }, "document.getElementById('list').innerHTML=''"},
        {[&] { v.addClass("box", "on"); }, "document.getElementById('box').classList.add('on')"},
        {[&] { v.removeClass("box", "on"); }, "document.getElementById('box').classList.remove('on')"},
        {[&] { v.setAttribute("box", "title", "Hallo Welt"); },
         "document.getElementById('box').setAttribute('title', \"Hallo Welt\")"},
        {[&] { v.removeAttribute("box", "title"); },
         "document.getElementById('box').removeAttribute('title')"},
        {[&] { v.showElement("box"); }, "document.getElementById('box').style.display = ''"},
        {[&] { v.hideElement("box"); }, "document.getElementById('box').style.display = 'none'"},
        {[&] { v.removeElement("box"); }, "document.getElementById('box').remove()"},
        {[&] { v.setCheckbox("agree", "true"); }, "document.getElementById('agree').checked = true"},
        // Values that would end the literal are escaped; the other quote is left alone.
        {[&] { v.addClass("b'x", "c\\d"); }, R"(document.getElementById('b\'x').classList.add('c\\d'))"},
        {[&] { v.setAttribute("box", "data-x", "say \"hi\" it's"); },
         R"(document.getElementById('box').setAttribute('data-x', "say \"hi\" it's"))"},
    };
    for (const Case& c : cases) {
        v.async.clear();
        c.call();
        ASSERT_EQ(v.async.size(), 1) << c.script.toStdString();
        EXPECT_EQ(v.async[0], c.script);
    }

    v.async.clear();
    // designMode(true) sends three scripts (text selection on, a div:focus style, designMode on);
    // designMode(false) sends two (selection none, designMode off).
    v.designMode(true);
    v.designMode(false);
    const QString on = "document.getElementsByTagName('body')[0].style='-webkit-user-select:text;"
                       "-moz-user-select:text;-ms-user-select:text;user-select:text'";
    QString off = on;
    // The off style is the on style with every :text replaced by :none.
    off.replace(":text", ":none");
    ASSERT_EQ(v.async.size(), 5);
    EXPECT_EQ(v.async[0], on);
    EXPECT_TRUE(v.async[1].contains("div:focus"));
    EXPECT_EQ(v.async[2], "document.designMode = 'on'");
    EXPECT_EQ(v.async[3], off);
    EXPECT_EQ(v.async[4], "document.designMode = 'off'");

    v.async.clear();
    v.sync.clear();
    v.getFormData("f1");
    v.getFormData("#f1");
    ASSERT_EQ(v.sync.size(), 2);
    // A leading # on the form id is optional: both calls send the same script.
    EXPECT_EQ(v.sync[0], v.sync[1]);
    EXPECT_EQ(v.sync[0], "JSON.stringify($('#f1').serializeArray().reduce(function(json, {name,value})"
                         "{json[name]=value;return json;},{}))");

    v.sync.clear();
    // The boolean member goes to setCheckbox as an asynchronous script. The rest travel as one
    // synchronous script that fills inputs and textareas by name inside the form, triggers input
    // only on inputs, and deletes _pomu_data afterwards.
    v.setFormData("f1", {{"agree", true}, {"firstName", "Anna"}});
    ASSERT_EQ(v.async, QStringList({"document.getElementById('agree').checked = true"}));
    ASSERT_EQ(v.sync.size(), 1);
    EXPECT_EQ(v.sync[0],
              R"(_pomu_data={"agree":true,"firstName":"Anna"};for (let key in _pomu_data){$('input[name="'+key+'"]','#f1').val(_pomu_data[key]).trigger('input');$('textarea[name="'+key+'"]','#f1').val(_pomu_data[key]);};delete _pomu_data;)");
    v.sync.clear();
    // By id, each key is an element id looked up inside the form, and every matched element gets
    // an input event.
    v.setFormDataById("f1", {{"fn", 1}});
    EXPECT_EQ(v.sync.value(0),
              R"(_pomu_data={"fn":1};for (let key in _pomu_data){$('#'+key,'#f1').val(_pomu_data[key]).trigger('input')};delete _pomu_data;)");

    v.async.clear();
    // setCheckbox refuses any value that is not a word it accepts; "true" is accepted, while
    // "TRUE", "1" and text with appended script are not. A refused value returns false and sends
    // nothing.
    for (const char* bad : {"1", "TRUE", "alert(1)", "", "true;alert(1)"})
        EXPECT_FALSE(v.setCheckbox("agree", bad)) << bad;
    EXPECT_TRUE(v.async.isEmpty()) << "refused values send nothing";
}

TEST_F(ElementsTest, ElementHelpersChangeTheDocument)
{
    // RecordingDialogs catches the message that is shown for a missing template.
    RecordingDialogs dialogs;
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));

    // The members fill placeholders in order: name brings in {{price}}, which the later price
    // member then fills.
    v.insertElement("list", "html/wvtest/row.tpl.html",
                    {{"id", 7}, {"name", "{{price}} Äpfel 'rot'"}, {"price", 1.5}}, "beforeend");
    // Line breaks are dropped (words join), later members fill placeholders
    // that earlier values brought in, unknown placeholders stay.
    EXPECT_EQ(js(v, "document.getElementById('list').innerHTML"),
              "<li class=\"row\" data-id=\"7\">1.5 Äpfel 'rot'and 1.5 {{missing}}</li>");

    // A missing template shows "No such file:" with the native path and inserts nothing, leaving
    // one row.
    v.insertElement("list", "html/wvtest/none.html", {{"a", 1}}, "beforeend");
    const QString missing = QDir::toNativeSeparators(root() + "/html/wvtest/none.html");
    EXPECT_EQ(dialogs.messages(), QStringList({"No such file: " + missing}));
    EXPECT_EQ(js(v, "document.querySelectorAll('#list li').length"), "1");

    v.emptyElement("list");
    EXPECT_EQ(js(v, "document.getElementById('list').innerHTML"), "");

    v.addClass("box", "on");
    v.addClass("box", "it's");
    // addClass accepts a class containing a quote, and removeClass drops only the named class.
    EXPECT_EQ(js(v, "document.getElementById('box').className"), "a on it's");
    v.removeClass("box", "a");
    EXPECT_EQ(js(v, "document.getElementById('box').className"), "on it's");

    const QString value = "x \"y\" 'z' \\ </script>";
    v.setAttribute("box", "title", value);
    // A value with both kinds of quote, a backslash and a closing script tag is stored unchanged.
    EXPECT_EQ(js(v, "document.getElementById('box').getAttribute('title')"), value);
    v.removeAttribute("box", "title");
    EXPECT_EQ(js(v, "String(document.getElementById('box').hasAttribute('title'))"), "false");

    v.hideElement("styled");
    EXPECT_EQ(js(v, "document.getElementById('styled').style.display"), "none");
    v.showElement("styled");
    EXPECT_EQ(js(v, "document.getElementById('styled').style.display"), "");
    // showElement clears the inline display, so the stylesheet's inline-block applies again.
    EXPECT_EQ(js(v, "getComputedStyle(document.getElementById('styled')).display"), "inline-block");

    v.removeElement("gone");
    EXPECT_EQ(js(v, "String(document.getElementById('gone'))"), "null");

    // getDoc returns the inside of the html element, starting at <head>, and reflects the changes
    // above, including the removed element's text being gone.
    const QString doc = v.getDoc();
    EXPECT_TRUE(doc.startsWith("<head>")) << doc.left(40).toStdString();
    EXPECT_TRUE(doc.contains("<body>"));
    EXPECT_FALSE(doc.contains("<html"));
    EXPECT_FALSE(doc.contains("weg"));
    EXPECT_TRUE(doc.contains("class=\"on it's\""));

    // designMode switches both document.designMode and the body's user-select.
    v.designMode(true);
    EXPECT_EQ(js(v, "document.designMode"), "on");
    EXPECT_EQ(js(v, "document.body.style.userSelect"), "text");
    v.designMode(false);
    EXPECT_EQ(js(v, "document.designMode"), "off");
    EXPECT_EQ(js(v, "document.body.style.userSelect"), "none");
}

TEST_F(ElementsTest, FormHelpersReadAndFill)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/form.html"));

    // The expected start values hold the last of the two dup fields and no entry for the unchecked
    // box.
    const nlohmann::ordered_json initial = {
        {"firstName", "Anna"}, {"dup", "two"}, {"count", "7"}, {"notes", "alt"}, {"choice", "a"}};
    EXPECT_EQ(v.getFormData("f1"), initial) << "last of two same-named fields, unchecked box absent";
    EXPECT_EQ(v.getFormData("#f1"), initial);
    // An empty, unknown or quote-breaking form id gives an empty object instead of running
    // anything.
    EXPECT_TRUE(v.getFormData("").empty());
    EXPECT_TRUE(v.getFormData("nope").empty());
    EXPECT_TRUE(v.getFormData("f1')+alert(1)+('").empty());

    const QString awkward = "Ä'b\\c\"d</script>";
    // Unknown fields are skipped; the number 9 is read back as "9", and the textarea's line break
    // as CR LF.
    v.setFormData("f1", {{"firstName", awkward.toStdString()}, {"notes", "neu\nzeile"}, {"agree", true},
                         {"count", 9}, {"nosuchfield", "x"}});
    nlohmann::ordered_json now = v.getFormData("f1");
    EXPECT_EQ(QString::fromStdString(now["firstName"].get<std::string>()), awkward);
    EXPECT_EQ(now["notes"], "neu\r\nzeile") << "jQuery reports textarea breaks as CR LF";
    EXPECT_EQ(now["count"], "9");
    EXPECT_EQ(now["agree"], "true") << "checked by setCheckbox, value set by the filling script";
    // Input events fire in member order, for the inputs and the checkbox but not for the textarea.
    EXPECT_EQ(js(v, "window.inputEvents.join(',')"), "firstName,agree,count") << "no event for textareas";
    EXPECT_EQ(js(v, "typeof _pomu_data"), "undefined");

    v.ExecuteJavaScriptSync("window.inputEvents = []");
    // By id, false unchecks the box so it drops out of the form data, and the textarea fires an
    // input event too.
    v.setFormDataById("#f1", {{"fn", "Clara"}, {"notes", "x"}, {"choice", "b"}, {"agree", false}});
    now = v.getFormData("f1");
    EXPECT_EQ(now["firstName"], "Clara");
    EXPECT_EQ(now["notes"], "x");
    EXPECT_EQ(now["choice"], "b");
    EXPECT_FALSE(now.contains("agree"));
    EXPECT_EQ(js(v, "window.inputEvents.join(',')"), "firstName,notes,choice,agree");
    EXPECT_EQ(js(v, "typeof _pomu_data"), "undefined");

    EXPECT_TRUE(v.setCheckbox("agree", "true"));
    EXPECT_EQ(js(v, "document.getElementById('agree').checked"), "true");
    // A refused value leaves the box checked and runs nothing, so the title stays "form".
    EXPECT_FALSE(v.setCheckbox("agree", "false || (document.title='x')"));
    EXPECT_EQ(js(v, "document.getElementById('agree').checked"), "true");
    EXPECT_EQ(js(v, "document.title"), "form");
}

// bridge.html has no jQuery, so reading yields an empty object and filling throws inside the page,
// while the bridge goes on answering.
TEST_F(ElementsTest, FormReadWithoutJQueryIsEmpty)
{
    JSEngineV2 v;
    ASSERT_TRUE(loadAndWait(v, "html/wvtest/bridge.html"));
    EXPECT_TRUE(v.getFormData("f1").empty());
    v.setFormData("f1", {{"a", "b"}}); // fails inside the page only
    EXPECT_EQ(v.runSynced("echo", "still alive", false), "still alive");
}
