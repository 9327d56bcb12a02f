// What the settings dialog shows in each language: in English no Chinese
// text is left on any page, and in both languages every label, button, list
// and tree item is wide enough for its text.
#include "settings_test_support.h"
#include "platform/ylvero.h"
#include "ui/settings/set_page.h"
#include "ui/settings/set_wnd.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTextDocument>
#include <QTreeWidget>

#include <fstream>

namespace {

bool hasCjk(const QString& text)
{
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

QString plain(const QString& text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// One shown text of the dialog: where it is and whether it fits.
struct Shown {
    std::string where;
    QString text;
    bool fits;
};

// Every text of the dialog and its pages, hidden controls included (they
// show in some state).
std::vector<Shown> shownTexts(SetWnd& w)
{
    std::vector<Shown> out;
    auto name = [](const QWidget* widget) {
        return std::string(widget->metaObject()->className()) + " " + std::to_string(controlId(widget)) + " on " +
               (widget->parentWidget() ? widget->parentWidget()->metaObject()->className() : "");
    };
    out.push_back({"title", w.windowTitle(), true});
    for (QLabel* l : w.findChildren<QLabel*>()) {
        if (l->text().isEmpty())
            continue;
        const bool fits = l->wordWrap() || l->sizeHint().width() <= l->width();
        out.push_back({name(l), plain(l->text()), fits});
    }
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
        if (!b->text().isEmpty())
            out.push_back({name(b), b->text(), b->sizeHint().width() <= b->width()});
    for (QGroupBox* g : w.findChildren<QGroupBox*>())
        out.push_back({name(g), g->title(), g->minimumSizeHint().width() <= g->width()});
    for (QComboBox* c : w.findChildren<QComboBox*>()) {
        const int room = c->sizeHint().width();
        for (int i = 0; i < c->count(); ++i)
            out.push_back({name(c) + " item " + std::to_string(i), c->itemText(i), room <= c->width()});
    }
    QTreeWidget* tree = w.tree();
    const bool treeFits = static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0) <= tree->viewport()->width();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        out.push_back({"tree item", (*it)->text(0), treeFits});
    return out;
}

class SettingsTextsTest : public ::testing::Test {
protected:
    SettingsTextsTest() { ensureApplication(); }
    ~SettingsTextsTest() override { clearLanguage(); }

    // Every page present: an edition with the hosted network, the download page shown.
    SettingsConfig everyPage()
    {
        const std::string descriptor = (config_.root() / "qv.pd").string();
        std::ofstream(descriptor) << "[info]\nproduct=Hub Pro\nhideQR=0\nandroidUrl=https://example.invalid/a.apk\n";
        SettingsConfig c;
        c.programDir = config_.root().string();
        c.descriptorPath = descriptor;
        c.edition = "marlo";
        c.productName = "Hub Pro";
        return c;
    }

    PrivateConfig config_;
    RecordingHost host_;
};

TEST_F(SettingsTextsTest, EnglishLeavesNoChineseAndEveryTextFitsInBothLanguages)
{
    for (const char* language : {"zh-CN", "en-US"}) {
        SCOPED_TRACE(language);
        clearLanguage();
        ASSERT_TRUE(loadLanguage(std::string(QV_SOURCE_DIR "/resources/language/Quorvane3.") + language + ".xml"));
        SetWnd w(host_, everyPage());
        w.show();  // lays the tree out
        const std::vector<Shown> texts = shownTexts(w);
        EXPECT_GT(texts.size(), 40u);
        for (const Shown& s : texts) {
            EXPECT_TRUE(s.fits) << s.where << ": \"" << s.text.toStdString() << "\" is cut";
            // The language list names each language in its own.
            const bool languageName = s.where.rfind("QComboBox 1024 ", 0) == 0;
            if (std::string(language) == "en-US" && !languageName) {
                EXPECT_FALSE(hasCjk(s.text)) << s.where << ": \"" << s.text.toStdString() << "\"";
            }
        }
    }
}

}  // namespace
