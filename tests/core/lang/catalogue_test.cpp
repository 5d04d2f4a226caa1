/*
 * Checks the table of Russian and English interface texts, first as a whole for gaps and repeated
 * keys, then by looking up sample rows. The last test covers texts picked at run time by language
 * code, and rounding.
 */
#include "lang/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "lang/texts.h"

namespace sq::test {
namespace {

TEST(Catalogue, EveryRowHasBothTextsAndOneKey) {
    // A key is form, control and property together, as one control may have several texts. A
    // repeated key makes emplace report false.
    std::set<std::tuple<std::string, std::string, std::string>> keys;
    for (const TCatalogueRow& r : Catalogue()) {
        EXPECT_TRUE(*r.Rus && *r.Eng) << r.Form << "." << r.Control;
        EXPECT_TRUE(keys.emplace(r.Form, r.Control, r.Property).second) << r.Form << "." << r.Control;
    }
    // Keeps the loop from passing on an empty or cut table.
    EXPECT_GT(Catalogue().size(), 190u);
}

TEST(Catalogue, TextsAsListed) {
    struct Case {
        const char* form;
        const char* control;
        const char* property;
        const char* rus;
        const char* eng;
    };
    // Compared byte by byte, so trailing blanks count, as in "с " and the two spaces of its
    // English text. An empty control name is a key like the others.
    const Case cases[] = {
        {"MainForm", "CopyToMI", "Caption", "Копировать", "Copy"},
        {"MainForm", "SpeedButton6", "Hint", "Копировать", "Copy"},
        {"MainForm", "UndoMI", "Caption", "Откат на одну операцию", "Undo"},
        {"MainForm", "SpeedButton4", "Hint", "Откат", "Undo"},
        {"MainForm", "SpeedButton1", "Hint", "Создать новый проект", "Сreate new project"},
        {"AddEchoForm", "Label5", "Caption", "% от последнего", "%"},
        {"SelDelSpectraForm", "Label1", "Caption", "с ", "  "},
        {"EqualizeForm", "Label4", "Caption", "Регулируемый диапазон от ", "Equalize range from "},
        {"StatisticForm", "", "Caption", "Статистика", "General analysis"},
        {"SettingsForm", "FolderNameEdit", "Caption", "Папка для временных файлов", "Temp folder"},
    };
    for (const Case& c : cases) {
        const TCatalogueRow* r = FindCatalogueRow(c.form, c.control, c.property);
        ASSERT_NE(r, nullptr) << c.form << "." << c.control;
        EXPECT_STREQ(r->Rus, c.rus);
        EXPECT_STREQ(r->Eng, c.eng);
    }
    EXPECT_STRNE(FindCatalogueRow("MainForm", "SpeedButton1", "Hint")->Eng, "Create new project")
        << "the first letter is Cyrillic";
}

TEST(RunTimeTexts, ChosenByTheCodeAtHand) {
    EXPECT_EQ(Pick("RUS", texts::NewProject), "Новый проект");
    EXPECT_EQ(Pick("ENG", texts::NewProject), "New project");
    EXPECT_EQ(Pick("DEU", texts::NewProject), "") << "other codes show nothing";
    EXPECT_EQ(FormatErrorText("UnknownFormat", "RUS"), "Формат файла не опознан");
    // Ties go to the even neighbour; rounding halves up would give 3 for 2.5.
    EXPECT_EQ(RoundEven(2.5L), 2);
    EXPECT_EQ(RoundEven(3.5L), 4);
}

}  // namespace
}  // namespace sq::test
