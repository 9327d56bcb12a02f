/*
 * Translates interface texts by looking them up in a table keyed by section and source text.
 * loadLanguage fills the table from an XML file; translate, translateUtf8, setDialogLanguage and
 * setMenuLanguage read it through lookup, which hands back the source text when there is no entry.
 * Section names are lower case in the table, so callers' names are lowered before the lookup. Qt's
 * own texts take a separate path: loadToolkitTranslations installs a QTranslator, which
 * clearLanguage does not touch.
 */
#include "platform/ylvero.h"

#include "platform/logger.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QPointer>
#include <QTranslator>
#include <QWidget>
#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <mutex>

// File format:
//   <language name="en-US">
//     <section name="quorvane3dlg">
//       <text src="退出">Quit</text>
//     </section>
//   </language>
namespace {

using Section = std::map<QString, QString>;

struct Table {
    std::mutex mutex;  // the UI thread is the only caller; the lock keeps tests honest
    std::map<QString, Section> sections;
};

Table& table()
{
    static Table t;
    return t;
}

// Returns a copy made under the lock, so the result stays valid if the table is cleared
// afterwards. Source texts must match exactly, including case and spaces.
QString lookup(const QString& text, const QString& section)
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto s = t.sections.find(section);
    if (s == t.sections.end())
        return text;
    auto hit = s->second.find(text);
    return hit == s->second.end() ? text : hit->second;
}

}  // namespace

std::string getCompatibleLanguageName(const std::string& language)
{
    // Normalizing first lets " EN_gb" and "en-US" both give "en-US", while "zh_TW" and "fr" give
    // "zh-CN".
    QString l = QString::fromStdString(language).trimmed().toLower().replace('_', '-');
    if (l.startsWith("en"))
        return "en-US";
    return "zh-CN";  // every Chinese variant and anything unknown
}

bool loadLanguage(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Parsed into a local map first, so a file that breaks off halfway leaves the shared table as
    // it was.
    std::map<QString, Section> loaded;
    QXmlStreamReader xml(&file);
    QString current;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"section") {
            current = xml.attributes().value("name").toString().toLower();
        } else if (xml.name() == u"text" && !current.isEmpty()) {
            QString source = xml.attributes().value("src").toString();
            // Moves the reader on to the closing tag. A child element inside the text is an error
            // here and makes the whole load fail.
            QString translated = xml.readElementText();
            if (!source.isEmpty())
                loaded[current][source] = translated;
        }
    }
    if (xml.hasError())
        return false;
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Merges into what is already there: a later file overrides equal keys and keeps the rest. To
    // switch languages without leftovers, call clearLanguage first.
    for (auto& [name, section] : loaded)
        for (auto& [source, translated] : section)
            t.sections[name][source] = translated;
    return true;
}

bool loadToolkitTranslations(const std::string& languageName, const std::string& folder)
{
    static QPointer<QTranslator> installed;  // owned by the application; UI thread
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString dir =
        folder.empty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : QString::fromStdString(folder);
    // "qtbase_zh_CN"; QTranslator falls back from "qtbase_en_US" to "qtbase_en".
    const QString base = QStringLiteral("qtbase_") + QString::fromStdString(languageName).replace('-', '_');
    auto translator = std::make_unique<QTranslator>(app);
    // Loaded before the old translator is deleted, so a failure keeps the previous texts
    // installed.
    if (!translator->load(base, dir)) {
        logout("language: Qt's own texts %s.qm are not in %s; its dialogs stay in English",
               base.toUtf8().constData(), dir.toUtf8().constData());
        return false;
    }
    // The QPointer turns null if the application has already destroyed the translator, and
    // deleting null does nothing.
    delete installed.data();  // removes itself from the application
    installed = translator.release();
    app->installTranslator(installed);
    return true;
}

std::wstring translate(const std::wstring& text, const char* section)
{
    return lookup(QString::fromStdWString(text), QString::fromUtf8(section ? section : "").toLower()).toStdWString();
}

std::string translateUtf8(const std::string& text, const char* section)
{
    return lookup(QString::fromStdString(text), QString::fromUtf8(section ? section : "").toLower()).toStdString();
}

// Looks up the texts the widgets show now, so it has to run while they still hold the source
// texts; one already translated is usually not a key and stays as it is.
void setDialogLanguage(QWidget* dialog, int templateId)
{
    if (!dialog)
        return;
    const QString section = QStringLiteral("dialog%1").arg(templateId);
    if (!dialog->windowTitle().isEmpty())
        dialog->setWindowTitle(lookup(dialog->windowTitle(), section));
    for (QLabel* label : dialog->findChildren<QLabel*>())
        label->setText(lookup(label->text(), section));
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        button->setText(lookup(button->text(), section));
    for (QGroupBox* box : dialog->findChildren<QGroupBox*>())
        box->setTitle(lookup(box->title(), section));
}

void setMenuLanguage(QMenu* menu)
{
    if (!menu)
        return;
    const QString section = QStringLiteral("menu");
    // The source text is kept in the action's data so that a menu translated
    // before each display still finds its key the second time.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        QString source = action->property("qvSourceText").toString();
        if (source.isEmpty()) {
            source = action->text();
            action->setProperty("qvSourceText", source);
        }
        // Starting from the kept source and not from the shown text also lets the menu follow a
        // change of language, or return to the source text once the table is cleared.
        action->setText(lookup(source, section));
        if (action->menu())
            setMenuLanguage(action->menu());
    }
}

// Widgets already translated keep their texts; only later lookups fall back to the source.
void clearLanguage()
{
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.sections.clear();
}
